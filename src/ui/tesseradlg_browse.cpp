// Browsing and editing the current SPU: the selection, the info panel, the
// move controls, the filters and the catalog hooks that follow a scan.
#include <QAbstractItemView>
#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QCoreApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSlider>
#include <QStringList>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/plural.h"
#include "common/sinks.h"
#include "spu/subpic.h"
#include "ui/captiontable.h"
#include "ui/captiontablemodel.h"
#include "ui/tesseradlg.h"
#include "ui/videopreview.h"

namespace {

constexpr int MOVE_NONE = SPU_MOVE_LIMIT;  // move slider position of no move

const QColor INFO_BLUE(0, 0, 255);
const QColor INFO_GREEN(0, 134, 37);
const QColor INFO_RED(255, 0, 0);
const QColor INFO_BLACK(0, 0, 0);

// Item data of the stream and title boxes: the short form of an entry's
// label, which the closed box shows when the whole label does not fit, and
// the title box's title number.
constexpr int SHORT_TEXT_ROLE = Qt::UserRole + 1;
constexpr int TITLE_NUMBER_ROLE = Qt::UserRole + 2;

// The place the window shows of an SPU: the first in `title` (0: the first
// of all); null when that title does not play it.
const TitlePlace* PlaceIn(const std::vector<TitlePlace>& places, int title)
{
    for (const TitlePlace& p : places)
        if (title == 0 || p.title == title) return &p;
    return nullptr;
}

// A title's length as a player's display shows it, to the second.
QString TitleLength(int64_t ticks)
{
    const int64_t seconds = (ticks + TICKS_PER_SECOND / 2) / TICKS_PER_SECOND;
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600)
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// The list's label of a title: "Title 2 (0:42:10, 5 chapters)", its angles
// after the chapters where it has more than one.
QString TitleLabel(const TitleInfo& t)
{
    QString label = QStringLiteral("Title %1 (%2, %3").arg(t.number).arg(TitleLength(t.length),
                                                               QString::fromStdString(Counted(t.chapters, "chapter")));
    if (t.angles > 1) label += QStringLiteral(", %1 angles").arg(t.angles);
    return label + QLatin1Char(')');
}

// How long the window's thread waits for the index bitmap, and how soon it
// tries again when it could not have it.
constexpr int LOCK_PATIENCE_MS = 20;
constexpr int LOCK_RETRY_MS = 100;

}  // namespace

bool CTesseraDlg::LockIndexBitmap(std::unique_lock<std::recursive_mutex>& lock)
{
    if (!CUiQueue::OnUiThread()) {
        lock.lock();
        return true;
    }
    // A Move takes well under a millisecond. A worker that holds the lock
    // longer waits for this thread, maybe for the very box this call runs
    // under: then the caller tries again later.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(LOCK_PATIENCE_MS);
    while (!lock.try_lock()) {
        if (std::chrono::steady_clock::now() > until) return false;
        CUiQueue::DrainAll();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

void CTesseraDlg::ConnectControls()
{
    auto button = [this](int id) { return static_cast<QPushButton*>(Control(id)); };
    connect(button(IDC_PREVIOUS_SPU), &QPushButton::clicked, this, [this] { OnStep(-1); });
    connect(button(IDC_NEXT_SPU), &QPushButton::clicked, this, [this] { OnStep(1); });
    connect(button(IDC_NEXT_STREAM), &QPushButton::clicked, this, [this] { OnNextStream(1); });
    connect(button(IDC_PREVIOUS_STREAM), &QPushButton::clicked, this, [this] { OnNextStream(-1); });
    connect(button(IDC_NEXT_VCID), &QPushButton::clicked, this, [this] { OnNextVcid(1); });
    connect(button(IDC_PREVIOUS_VCID), &QPushButton::clicked, this, [this] { OnNextVcid(-1); });
    connect(button(IDC_NEXT_TITLE), &QPushButton::clicked, this, [this] { OnNextTitle(1); });
    connect(button(IDC_PREVIOUS_TITLE), &QPushButton::clicked, this, [this] { OnNextTitle(-1); });
    connect(button(IDC_REVERT), &QPushButton::clicked, this, &CTesseraDlg::OnRevertCurrent);
    connect(button(IDC_APPLY), &QPushButton::clicked, this, &CTesseraDlg::OnApply);
    connect(button(IDC_REVERT_ALL), &QPushButton::clicked, this, &CTesseraDlg::OnRevertAll);
    connect(button(IDC_SAVE), &QPushButton::clicked, this, &CTesseraDlg::OnSave);
    // Program changes are made under a QSignalBlocker: what arrives here is
    // the user's (every kind of scroll, a drag included).
    connect(streamCombo, &QComboBox::currentIndexChanged, this, [this] {
        ShowFitted(streamCombo);
        RefreshAndShow();
    });
    connect(titleCombo, &QComboBox::currentIndexChanged, this, [this] {
        ShowFitted(titleCombo);
        RefreshAndShow();
    });
    connect(vcidCombo, &QComboBox::currentIndexChanged, this, [this] { RefreshAndShow(); });
    connect(positionSlider, &QSlider::valueChanged, this, &CTesseraDlg::OnPositionScroll);
    connect(moveSlider, &QSlider::valueChanged, this, &CTesseraDlg::OnMoveScroll);
    connect(showVideoCheck, &QCheckBox::clicked, this, [this](bool checked) {
        showVideo = checked ? 1 : 0;
        ShowSpu(positionSlider->value());
    });
    connect(ignoreClutCheck, &QCheckBox::clicked, this, [this] { ShowSpu(positionSlider->value()); });
    // The move field applies its value when it loses the focus (eventFilter).
    Control(IDC_MOVE_FIELD)->installEventFilter(this);
}

void CTesseraDlg::RefreshSelection()
{
    const int p = positionSlider->value();
    const int vcidTotal = vcidCount.load(std::memory_order_acquire);
    // A combo box with typed text keeps its entry; without one it filters nothing.
    const int s = std::clamp(streamCombo->currentIndex(), 0, maxStream.load(std::memory_order_acquire) + 1);
    const int v = std::clamp(vcidCombo->currentIndex(), 0, vcidTotal);
    int vobId = 0, cellId = 0;
    if (v > 0) {
        const int32_t key = Vcid(v - 1);
        vobId = (key >> 8) & 0xFFFF;
        cellId = key & 0xFF;
    }
    const int title = ChosenTitle();
    const int r = Filter(p, s - 1, -1, -1, vobId, cellId, title);
    UpdateTableSelection(s - 1, vobId, cellId, title);
    const int count = selectionCount.load(std::memory_order_acquire);
    {
        QSignalBlocker block(positionSlider);
        positionSlider->setRange(0, std::max(0, count - 1));
        if (r != -1) positionSlider->setValue(r);
    }
    positionSlider->setVisible(count > 1);
    Control(IDC_PREVIOUS_SPU)->setVisible(count > 1);
    Control(IDC_NEXT_SPU)->setVisible(count > 1);
    static_cast<QLineEdit*>(Control(IDC_SPU_COUNT))->setText(QString::fromStdString(Counted(count, "SPU")));
}

void CTesseraDlg::UpdateTableSelection(int stream, int vobId, int cellId, int title)
{
    if (!captionTable) return;
    // A hidden table is made again when it is shown.
    if (!tableShown) {
        tableStream = -2;
        return;
    }
    // The same boxes: only the SPUs listed since come in, as new rows.
    if (stream == tableStream && vobId == tableVobId && cellId == tableCellId && title == tableTitle) {
        captionTable->Model()->Append();
        return;
    }
    tableStream = stream;
    tableVobId = vobId;
    tableCellId = cellId;
    tableTitle = title;
    CSpuSelection boxes;
    boxes.stream = stream;
    boxes.vobId = vobId;
    boxes.cellId = cellId;
    // As --title N takes it: the SPUs of the cells that title plays.
    if (title > 0) boxes.TakeTitles(std::to_string(title).c_str());
    captionTable->Model()->SetSelection(boxes);
}

void CTesseraDlg::OnTableChose(CSubpic* spu)
{
    // The table shows the boxes' selection: the SPU has its place in it.
    const int count = selectionCount.load(std::memory_order_acquire);
    for (int k = 0; k < count; ++k) {
        if (Selected(k) != spu) continue;
        {
            QSignalBlocker block(positionSlider);
            positionSlider->setValue(k);
        }
        ShowSpu(k);
        return;
    }
}

void CTesseraDlg::RefreshAndShow()
{
    RefreshSelection();
    if (selectionCount.load(std::memory_order_acquire) != 0)
        ShowSpu(positionSlider->value());
    else
        infoPanel->clear();
}

void CTesseraDlg::AppendInfoLine(const char* text, const QColor& color)
{
    QTextCursor cursor(infoPanel->document());
    cursor.movePosition(QTextCursor::End);
    QTextCharFormat format;
    format.setForeground(color);
    format.setFontUnderline(false);
    cursor.insertText(QString::fromLocal8Bit(text), format);
}

// Once a position outside the selection has cleared the current SPU, the
// next position inside it shows its SPU again: nothing waits for a new scan.
void CTesseraDlg::ShowSpu(int position)
{
    if (position < 0 || position >= selectionCount.load(std::memory_order_acquire)) {
        currentSpu = nullptr;
        emit CurrentSpuShown(nullptr);
        DrawOverlay(false);
        // Nothing to revert (a job's end enables the button with the others).
        revertButton->setEnabled(false);
        ShowEditControls(nullptr);
        return;
    }
    CSubpic* spu = Selected(position);

    // A job's Move decodes other SPUs into the same bitmap and changes the
    // SPU it moves: reading this one, its decode and its draw go under the
    // bitmap's lock.
    std::unique_lock<std::recursive_mutex> bitmap(IndexBitmapLock(), std::defer_lock);
    if (!LockIndexBitmap(bitmap)) {
        QTimer::singleShot(LOCK_RETRY_MS, this, [this, position] { ShowSpu(position); });
        return;
    }
    currentSpu = spu;
    infoPanel->clear();

    char line[INFO_LINE_SIZE];
    std::snprintf(line, sizeof line, "SPU# = %d\n", spu->number);
    AppendInfoLine(line, INFO_BLUE);
    std::snprintf(line, sizeof line, "StreamID = %s\n",
                  StreamLabel(spu->stream, StreamAttributesOf(spu)).c_str());
    AppendInfoLine(line, INFO_BLUE);
    std::snprintf(line, sizeof line, "LBA = %d\n", spu->packLba[0]);
    AppendInfoLine(line, INFO_BLUE);
    std::snprintf(line, sizeof line, "V/CID = %d/%d\n", spu->vobId, spu->cellId);
    AppendInfoLine(line, INFO_BLUE);
    if (spu->dcsqCount == 1)
        std::snprintf(line, sizeof line, "Duration = infinite\n");
    else
        std::snprintf(line, sizeof line, "Duration = %.3fs\n",
                      spu->dcsq[1].delay * static_cast<double>(SPU_DELAY_SECONDS));
    AppendInfoLine(line, INFO_BLUE);
    const TitleTimes times = TimesOf(spu);
    // The times on the clock of the title chosen in the box, or of the
    // first title that plays the SPU.
    const std::vector<TitlePlace> places = PlacesOf(spu);
    const TitlePlace* place = PlaceIn(places, ChosenTitle());
    if (place) {
        std::snprintf(line, sizeof line, "Title = %d  Chapter = %d", place->title, place->chapter);
        AppendInfoLine(line, INFO_BLUE);
        if (place->angles > 1) {
            std::snprintf(line, sizeof line, "  Angle = %d", place->angle);
            AppendInfoLine(line, INFO_BLUE);
        }
        AppendInfoLine("\n", INFO_BLUE);
        // The other titles that play it, each named once (a title of
        // several angles may play it in more than one).
        std::vector<int> others;
        for (const TitlePlace& p : places)
            if (p.title != place->title && std::find(others.begin(), others.end(), p.title) == others.end())
                others.push_back(p.title);
        if (!others.empty()) {
            std::string named;
            for (const int t : others) named += (named.empty() ? "" : ", ") + std::to_string(t);
            std::snprintf(line, sizeof line, "Also in title%s %.80s\n", others.size() > 1 ? "s" : "", named.c_str());
            AppendInfoLine(line, INFO_BLUE);
        }
    }
    const TitleTimes& shownTimes = place ? place->times : times;
    if (shownTimes.known) {
        std::snprintf(line, sizeof line, "Start = %s  End = %s%s\n", FormatTitleTime(shownTimes.start).c_str(),
                      shownTimes.hasEnd ? FormatTitleTime(shownTimes.end).c_str() : "none (until the next SPU)",
                      shownTimes.relativeToSet ? "  (relative to the set)" : "");
        AppendInfoLine(line, INFO_BLUE);
    }
    for (int i = 0; i < fileCount; ++i)
        if (files[i] == spu->packFile[0]) {
            const char* slash = std::strrchr(filePaths[i], '/');
            std::snprintf(line, sizeof line, "File = %.100s\n", slash ? slash + 1 : filePaths[i]);
            AppendInfoLine(line, INFO_BLUE);
        }
    if (spu->modified) AppendInfoLine("Modified\n", INFO_GREEN);
    if (spu->SequencesOverlap()) AppendInfoLine("Control sequences share bytes: not editable\n", INFO_RED);
    // Command lines start with a blank, sequence headers do not.
    while (NextInfoLine(line) == 0) AppendInfoLine(line, line[0] == ' ' ? INFO_BLACK : INFO_RED);

    const bool movable = spu->Decode() == 0 && !readOnly && spu->CheckMovable(false) == 0;
    SetMoveSlider(spu->moveOffset + MOVE_NONE);
    if (!moveControlsHeldByJob) {
        moveSlider->setEnabled(movable);
        Control(IDC_MOVE_FIELD)->setEnabled(movable);
    }
    const uint64_t composed = OverlayGeneration();
    if (showVideo && preview) {
        // The preview paints the picture; its callback has this thread
        // compose the overlay, which WaitIdle lets run before it returns.
        // The picture at the SPU's start: its PTS plus the start's delay.
        const int64_t startPts = times.known && spu->afterNav ? spu->pts + (times.start - times.ptsTime) : -1;
        preview->ShowFrameAtTime(spu->vobuPack, startPts, true);
        preview->WaitIdle();
    }
    // No picture came (no video opened, or the request was dropped): the SPU
    // is drawn all the same.
    if (!showVideo || OverlayGeneration() == composed) DrawOverlay(false);
    revertButton->setEnabled(spu->modified != 0 && jobRunning.load() == 0);
    ShowEditControls(spu);
    // Its row: the mark of a move, and in sight.
    if (captionTable) captionTable->Model()->Refresh(spu);
    emit CurrentSpuShown(spu);
}

void CTesseraDlg::OnStep(int delta)
{
    {
        QSignalBlocker block(positionSlider);
        positionSlider->setValue(positionSlider->value() + delta);  // the slider keeps its range
    }
    ShowSpu(positionSlider->value());
}

void CTesseraDlg::OnPositionScroll()
{
    // A drag that comes back to the SPU shown shows nothing again: what is
    // shown is the current SPU, however it became current (keys, "Go to",
    // a new set).
    const int p = positionSlider->value();
    if (currentSpu && p < selectionCount.load(std::memory_order_acquire) && Selected(p) == currentSpu) return;
    ShowSpu(p);
}

void CTesseraDlg::OnMoveScroll()
{
    const int position = moveSlider->value();
    static_cast<QLineEdit*>(Control(IDC_MOVE_FIELD))->setText(QString::number(position - MOVE_NONE));
    if (!currentSpu || jobRunning.load()) return;
    currentSpu->Move(position - MOVE_NONE);
    ShowSpu(positionSlider->value());
}

void CTesseraDlg::OnMoveFieldDone()
{
    // Disabling the field at a job's start takes its focus: no move then.
    if (jobRunning.load()) return;
    const QByteArray text = static_cast<QLineEdit*>(Control(IDC_MOVE_FIELD))->text().toLocal8Bit();
    // Read as a signed decimal number; text that is none gives 0.
    const long typed = std::strtol(text.constData(), nullptr, 10);
    const int a = static_cast<int>(std::clamp<long>(typed, -SPU_MOVE_LIMIT, SPU_MOVE_LIMIT));
    SetMoveSlider(a + MOVE_NONE);
    if (!currentSpu) return;
    currentSpu->Move(moveSlider->value() - MOVE_NONE);
    ShowSpu(positionSlider->value());
}

void CTesseraDlg::OnNextStream(int delta)
{
    const int s = streamCombo->currentIndex();
    if (delta > 0) {
        if (s >= maxStream.load(std::memory_order_acquire) + 1 || s >= streamCombo->count() - 1) return;
    } else if (s <= 0) {
        return;
    }
    {
        QSignalBlocker block(streamCombo);
        streamCombo->setCurrentIndex(s + delta);
    }
    ShowFitted(streamCombo);
    RefreshAndShow();
}

void CTesseraDlg::OnNextTitle(int delta)
{
    const int t = titleCombo->currentIndex() + delta;
    if (t < 0 || t >= titleCombo->count()) return;
    {
        QSignalBlocker block(titleCombo);
        titleCombo->setCurrentIndex(t);
    }
    ShowFitted(titleCombo);
    RefreshAndShow();
}

int CTesseraDlg::ChosenTitle() const
{
    const int row = titleCombo ? titleCombo->currentIndex() : -1;
    return row > 0 ? titleCombo->itemData(row, TITLE_NUMBER_ROLE).toInt() : 0;
}

bool CTesseraDlg::ShownPlace(const CSubpic* spu, TitlePlace& place) const
{
    const std::vector<TitlePlace> places = PlacesOf(spu);
    const TitlePlace* found = PlaceIn(places, ChosenTitle());
    if (found) place = *found;
    return found != nullptr;
}

void CTesseraDlg::FillTitles()
{
    const std::shared_ptr<const CNavTables> tables = TitleTables();
    if (tables == titlesListed && titleCombo->count() > 0) return;
    titlesListed = tables;
    const int chosen = ChosenTitle();
    const bool ownNumbers = tables && !tables->discNumbers;
    // Where the numbers are the title set's own, the tips say so.
    const QString numbering =
        !ownNumbers        ? QString()
        : tables->vmgRead ? QStringLiteral(" (numbered in the title set: VIDEO_TS.IFO does not list it)")
                          : QStringLiteral(" (numbered in the title set: no VIDEO_TS.IFO)");
    QStringList labels = {QStringLiteral("All titles")};
    if (tables)
        for (const TitleInfo& t : tables->Titles()) labels << TitleLabel(t);
    QStringList listed;
    for (int k = 0; k < titleCombo->count(); ++k) listed << titleCombo->itemText(k);
    // The IFO is read again for each new V/CID of a scan: the same titles
    // keep their entries, an open list and typed text as they are.
    const QString boxTip = QString::fromUtf8(TITLE_COMBO_TIP) + numbering;
    if (labels == listed && titleCombo->itemData(0, Qt::ToolTipRole).toString() == boxTip) return;
    {
        QSignalBlocker block(titleCombo);
        titleCombo->clear();
        titleCombo->addItems(labels);
        int keep = 0;
        for (int k = 1; k < titleCombo->count(); ++k) {
            const TitleInfo& t = tables->Titles()[static_cast<size_t>(k - 1)];
            titleCombo->setItemData(k, t.number, TITLE_NUMBER_ROLE);
            titleCombo->setItemData(k, QStringLiteral("Title %1").arg(t.number), SHORT_TEXT_ROLE);
            if (t.number == chosen) keep = k;
        }
        titleCombo->setCurrentIndex(keep);
        // The list opens wide enough for the longest label.
        QAbstractItemView* list = titleCombo->view();
        list->setMinimumWidth(list->sizeHintForColumn(0) + list->verticalScrollBar()->sizeHint().width());
    }
    titleCombo->setItemData(0, boxTip, Qt::ToolTipRole);
    for (int k = 1; k < titleCombo->count(); ++k)
        titleCombo->setItemData(k, titleCombo->itemText(k) + numbering, Qt::ToolTipRole);
    const bool any = titleCombo->count() > 1;
    titleCombo->setEnabled(any);
    Control(IDC_NEXT_TITLE)->setEnabled(any);
    Control(IDC_PREVIOUS_TITLE)->setEnabled(any);
    ShowFitted(titleCombo);
    // The title chosen is no longer listed: every title is shown again.
    if (chosen != 0 && ChosenTitle() != chosen) RefreshAndShow();
}

void CTesseraDlg::OnNextVcid(int delta)
{
    const int v = vcidCombo->currentIndex();
    if (delta > 0) {
        if (v >= vcidCount.load(std::memory_order_acquire) || v >= vcidCombo->count() - 1) return;
    } else if (v <= 0) {
        return;
    }
    {
        QSignalBlocker block(vcidCombo);
        vcidCombo->setCurrentIndex(v + delta);
    }
    RefreshAndShow();
}

void CTesseraDlg::OnRevertCurrent()
{
    if (jobRunning.load()) return;
    if (currentSpu) currentSpu->Reload();
    if (currentSpu && !currentSpu->modified) userEdits.remove(currentSpu);
    SetMoveSlider(MOVE_NONE);
    ShowSpu(positionSlider->value());
}

// The hooks run on the scan worker; each change of a control is done on the
// window's thread before the scan goes on.
void CTesseraDlg::OnSpuAdded(int, int)
{
    if (closing.load() || spuCount.load(std::memory_order_acquire) != 1) return;
    RunOnUi([this] { RefreshAndShow(); });
}

void CTesseraDlg::OnNewStream(int stream)
{
    if (closing.load()) return;
    RunOnUi([this, stream] {
        if (stream + 1 < streamCombo->count()) return;  // the stream has its entry
        QSignalBlocker block(streamCombo);
        streamCombo->clear();
        streamCombo->addItem(QStringLiteral("All Streams"));
        const int last = maxStream.load(std::memory_order_acquire);
        for (int k = 0; k <= last; ++k) streamCombo->addItem(StreamItemText(k));
        streamCombo->setCurrentIndex(0);
        RelabelStreams();
    });
}

void CTesseraDlg::OnNewVcid(int32_t key)
{
    if (closing.load()) return;
    RunOnUi([this, key] {
        QSignalBlocker block(vcidCombo);
        vcidCombo->addItem(QStringLiteral("%1/%2").arg(key >> 8).arg(key & 0xFF));
    });
    LoadColorTables();
}

void CTesseraDlg::LoadColorTables()
{
    CSubpicCatalog::LoadColorTables();
    if (closing.load()) return;
    // The titles come with the same tables.
    if (CUiQueue::OnUiThread()) {
        RelabelStreams();
        FillTitles();
    } else {
        uiQueue.Post([this] {
            RelabelStreams();
            FillTitles();
        });
    }
}

void CTesseraDlg::ShowFitted(QComboBox* combo)
{
    const int row = combo->currentIndex();
    if (row < 0) return;
    const QString whole = combo->itemText(row);
    const QVariant tip = combo->itemData(row, Qt::ToolTipRole);
    combo->setToolTip(tip.isValid() ? tip.toString() : whole);
    QLineEdit* edit = combo->lineEdit();
    if (!edit) return;
    // A line edit keeps two pixels free on either side of its text.
    const int room = edit->contentsRect().width() - 4;
    const QString brief = combo->itemData(row, SHORT_TEXT_ROLE).toString();
    const QString shown = brief.isEmpty() || edit->fontMetrics().horizontalAdvance(whole) <= room ? whole : brief;
    if (edit->text() != shown) edit->setText(shown);
    edit->setCursorPosition(0);
}

QString CTesseraDlg::StreamItemText(int stream) const
{
    return QString::fromStdString(StreamLabel(stream, StreamAttributesOf(stream)));
}

void CTesseraDlg::RelabelStreams()
{
    // Entry k + 1 is stream k; typed text and the selection stay.
    QSignalBlocker block(streamCombo);
    for (int k = 0; k + 1 < streamCombo->count() && k < MAX_STREAMS; ++k) {
        streamCombo->setItemText(k + 1, StreamItemText(k));
        streamCombo->setItemData(k + 1, StreamItemText(k), Qt::ToolTipRole);
        // Short: the id and the language, without the roles.
        StreamAttributes brief = StreamAttributesOf(k);
        brief.roles = 0;
        streamCombo->setItemData(k + 1, QString::fromStdString(StreamLabel(k, brief)), SHORT_TEXT_ROLE);
    }
    ShowFitted(streamCombo);
    // The list opens wide enough for the longest name; the box keeps its size.
    QAbstractItemView* list = streamCombo->view();
    list->setMinimumWidth(list->sizeHintForColumn(0) + list->verticalScrollBar()->sizeHint().width());
}

void CTesseraDlg::OnGoToTime()
{
    bool ok = false;
    const int title = ChosenTitle();
    const QString clock = title ? QStringLiteral(" in title %1").arg(title) : QString();
    const QString text = QInputDialog::getText(this, QStringLiteral("Go to time"),
                                               QStringLiteral("Time%1 (H:MM:SS.mmm, MM:SS or seconds):").arg(clock),
                                               QLineEdit::Normal, QString(), &ok);
    if (ok) GoToTime(text);
}

bool CTesseraDlg::GoToTime(const QString& text)
{
    const QByteArray typed = text.trimmed().toUtf8();
    int64_t ticks = 0;
    if (!ParseTitleTime(typed.constData(), ticks)) {
        SendError("\"%s\" is no time: type H:MM:SS.mmm, MM:SS or seconds", typed.left(60).constData());
        return false;
    }
    // To the millisecond, as the info panel shows the starts.
    const int64_t wanted = ticks / TICKS_PER_MS;
    const int count = selectionCount.load(std::memory_order_acquire);
    // On the chosen title's clock; with "All titles" each SPU's own first one.
    const int title = ChosenTitle();
    int best = -1;
    int64_t bestStart = 0;
    for (int k = 0; k < count; ++k) {
        TitlePlace place;
        if (title && !ShownPlace(Selected(k), place)) continue;
        const TitleTimes t = title ? place.times : TimesOf(Selected(k));
        if (!t.known) continue;
        const int64_t start = static_cast<int64_t>(std::llround(TitleSeconds(t.start) * 1000));
        if (start >= wanted && (best < 0 || start < bestStart)) {
            best = k;
            bestStart = start;
        }
    }
    if (best < 0) {
        // Nothing went wrong: an answer, with the information icon.
        QMessageBox::information(this, QStringLiteral("Tessera"),
                                 QStringLiteral("No SPU of the selection starts at %1 or later%2")
                                     .arg(QString::fromStdString(FormatTitleTime(ticks)),
                                          title ? QStringLiteral(" in title %1").arg(title) : QString()));
        return false;
    }
    {
        QSignalBlocker block(positionSlider);
        positionSlider->setValue(best);
    }
    ShowSpu(best);
    return true;
}
