#include "ui/tesseradlg.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QTextEdit>
#include <QTimer>
#include <QUrl>

#include "common/sinks.h"
#include "spu/subpic.h"
#include "ui/aboutdlg.h"
#include "ui/captiontable.h"
#include "ui/captiontablemodel.h"
#include "ui/appicon.h"
#include "ui/errorbox.h"
#include "ui/scandlg.h"
#include "ui/templates.h"
#include "ui/videopreview.h"

namespace {

constexpr int MOVE_NONE = SPU_MOVE_LIMIT;  // move slider position of no move
constexpr int MOVE_RANGE = 2 * SPU_MOVE_LIMIT;

}  // namespace

CTesseraDlg::CTesseraDlg(QWidget* parent)
    // A window with a title, a close box and a maximise box: it grows, the
    // extra room going to the picture, but never below its template's size.
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::WindowMaximizeButtonHint),
      layout(DialogFont())
{
    setFont(DialogFont());
    setMinimumSize(layout.MapSize(MAIN_WIDTH_DLU, MAIN_HEIGHT_DLU));
    resize(minimumSize());
    appIcon = AppIcon();
    CErrorBox::Install(this);
    qApp->installEventFilter(this);
    OnInitDialog();
}

CTesseraDlg::~CTesseraDlg()
{
    StopJob();
    delete scanDlg;
    scanDlg = nullptr;
    DestroyPreview();
}

void CTesseraDlg::StopJob()
{
    qApp->removeEventFilter(this);
    if (timerId) killTimer(timerId);
    timerId = 0;
    closing.store(true);
    abortRequested.store(true);
    // A worker waiting for the window, or for an error box, is let go; from
    // now on it leaves the window alone. The scan stops at the abort request;
    // an editing job runs to its end (a save is never cut short), so the
    // catalog outlives every write.
    {
        std::lock_guard<std::mutex> guard(runLock);
    }
    runDone.notify_all();
    CErrorBox::Uninstall();
    if (jobThread.joinable()) jobThread.join();
}

void CTesseraDlg::BindControls()
{
    showVideoCheck = static_cast<QCheckBox*>(Control(IDC_SHOW_VIDEO));
    saveButton = static_cast<QPushButton*>(Control(IDC_SAVE));
    ignoreClutCheck = static_cast<QCheckBox*>(Control(IDC_IGNORE_CLUT));
    revertButton = static_cast<QPushButton*>(Control(IDC_REVERT));
    moveSlider = static_cast<QSlider*>(Control(IDC_MOVE_SLIDER));
    vcidCombo = static_cast<QComboBox*>(Control(IDC_VCID_COMBO));
    positionSlider = static_cast<QSlider*>(Control(IDC_POSITION_SLIDER));
    streamCombo = static_cast<QComboBox*>(Control(IDC_STREAM_COMBO));
    infoPanel = static_cast<QTextEdit*>(Control(IDC_INFO_PANEL));
    titleCombo = static_cast<QComboBox*>(Control(IDC_TITLE_COMBO));
}

void CTesseraDlg::OnInitDialog()
{
    layout.Build(this, MAIN_TEMPLATE, MAIN_TEMPLATE_COUNT);
    BindControls();
    ConnectControls();
    // The transparency slider: the contrast of the pattern and emphasis pixels.
    contrastSlider = static_cast<QSlider*>(Control(IDC_TRANSPARENCY_SLIDER));
    contrastSlider->setRange(0, 15);
    contrastSlider->setPageStep(1);
    contrastSlider->setToolTip(QStringLiteral("Contrast of the pattern and emphasis pixels, 0 (clear) to 15 (opaque)"));
    connect(contrastSlider, &QSlider::valueChanged, this, &CTesseraDlg::OnContrastScroll);
    connect(static_cast<QPushButton*>(Control(IDC_DEFAULT_BUTTON)), &QPushButton::clicked, this, &CTesseraDlg::OnDefaultButton);
    // The end and duration fields apply what was typed when they lose the
    // focus (eventFilter), as the move field does.
    for (int id : {IDC_END_FIELD, IDC_DURATION_FIELD}) Control(id)->installEventFilter(this);

    // Linux window managers give programs no system menu: the About entry is
    // on the window's context menu, and on F1.
    const QString aboutText = QString::fromUtf8(ABOUT_MENU_TEXT);
    if (!aboutText.isEmpty()) {
        aboutAction = new QAction(aboutText, this);
        aboutAction->setData(IDM_ABOUTBOX);
        connect(aboutAction, &QAction::triggered, this, &CTesseraDlg::ShowAbout);
    }

    setWindowIcon(appIcon);
    setAcceptDrops(true);

    mainPlacement = std::make_unique<CWidgetPlacement>(this);
    settings.RegisterWindowPos(mainPlacement.get(), "MainWindowPos", true);

    closing.store(false);
    jobRunning.store(0);
    moveAmount.store(0);
    {
        std::lock_guard<std::mutex> guard(g_statusTextLock);
        g_statusText[0] = '\0';
    }

    scanDlg = new CScanDlg(this);
    scanDlg->catalog = this;
    scanDlg->forwardKey = [this](QKeyEvent* event) { return PreTranslateMessage(event); };
    scanPlacement = std::make_unique<CWidgetPlacement>(scanDlg);
    settings.RegisterWindowPos(scanPlacement.get(), "ScanWindowPos", true);

    settings.RegisterInt(&showVideo, "ShowVideo", 1);
    showVideoCheck->setChecked(showVideo != 0);
    // Kept with the position: the client area's size, so that the window
    // system's frame never makes the window grow from run to run.
    mainSize = std::make_unique<CWidgetPlacement>(this);
    settings.RegisterWindowSize(mainSize.get(), "MainWindowSize");
    settings.RegisterString(&openFolder, "OpenFolder", "");
    settings.RegisterString(&exportFolder, "ExportFolder", "");

    captionTable = new CCaptionTable(*this, this);
    captionTable->hide();
    connect(captionTable, &CCaptionTable::SpuChosen, this, &CTesseraDlg::OnTableChose);
    connect(captionTable, &CCaptionTable::GripDragged, this, &CTesseraDlg::OnTableGrip);
    connect(this, &CTesseraDlg::CurrentSpuShown, captionTable, &CCaptionTable::FollowCurrent);
    settings.RegisterInt(&tableWidth, "CaptionTableWidth", 0);
    settings.RegisterInt(&tableShown, "CaptionTable", 0);
    PlaceCaptionTable();

    PlaceControls();
    videoAreaHeight = positionSlider->geometry().top() - 20;

    OnVideoFormat();
    Reset();
    CreatePreview();
    EnableJobButtons(false);
}

void CTesseraDlg::Reset()
{
    // The preview's worker may be drawing the current SPU of the old set.
    if (preview) preview->WaitIdle();
    CSubpicCatalog::Reset();
    fitSearched = false;
    setWindowTitle(QString::fromUtf8(titleText));
    titleBaseLength = -1;
    readOnly = false;
    incompleteMark.clear();
    if (captionTable) captionTable->Model()->Clear();
    static_cast<QLineEdit*>(Control(IDC_STATUS))->clear();
    userEdits.clear();
    jobPercent.store(0);
    infoPanel->clear();
    {
        QSignalBlocker block(streamCombo);
        streamCombo->clear();
        streamCombo->addItem(QStringLiteral("All Streams"));
        streamCombo->setCurrentIndex(0);
    }
    {
        QSignalBlocker block(vcidCombo);
        vcidCombo->clear();
        vcidCombo->addItem(QStringLiteral("All VCID"));
        vcidCombo->setCurrentIndex(0);
    }
    // The new set's titles come with its IFO (LoadColorTables).
    {
        QSignalBlocker block(titleCombo);
        titleCombo->clear();
    }
    titlesListed.reset();
    FillTitles();
    {
        QSignalBlocker block(positionSlider);
        positionSlider->setRange(0, 0);
    }
    scaleX = 0;
    scaleY = 0;
    positionSlider->hide();
    {
        QSignalBlocker block(moveSlider);
        moveSlider->setRange(0, MOVE_RANGE);
    }
    SetMoveSlider(MOVE_NONE);
    DrawOverlay(true);
    Control(IDC_REVERT_ALL)->setEnabled(false);
    revertButton->setEnabled(false);
}

void CTesseraDlg::SetMoveSlider(int position)
{
    QSignalBlocker block(moveSlider);
    moveSlider->setValue(position);
    static_cast<QLineEdit*>(Control(IDC_MOVE_FIELD))->setText(QString::number(position - MOVE_NONE));
}

void CTesseraDlg::EnableJobButtons(bool enable)
{
    for (int id : {IDC_APPLY, IDC_REVERT_ALL, IDC_REVERT, IDC_SAVE}) Control(id)->setEnabled(enable && !readOnly);
}

void CTesseraDlg::RememberFiles(const std::vector<std::string>& paths)
{
    if (paths.empty()) return;
    pendingFiles = paths;
    // Opened as a drop once the window runs its event loop.
    QTimer::singleShot(0, this, [this] {
        std::vector<std::string> dropped;
        dropped.swap(pendingFiles);
        if (!dropped.empty()) OnDropFiles(dropped);
    });
}

void CTesseraDlg::ShowAbout()
{
    CAboutDlg about(this);
    about.mainWindow = this;
    about.OnInitDialog();
    about.exec();
}

void CTesseraDlg::OnDefaultButton()
{
    setFocus(Qt::OtherFocusReason);
}

bool CTesseraDlg::PreTranslateMessage(QKeyEvent* event)
{
    // Left, Right, Home and End move the cursor of a time being typed.
    QWidget* focus = QApplication::focusWidget();
    const int key = event->key();
    if ((key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Home || key == Qt::Key_End) &&
        (event->modifiers() & ~Qt::ShiftModifier & ~Qt::KeypadModifier) == Qt::NoModifier && focus &&
        (focus == Control(IDC_END_FIELD) || focus == Control(IDC_DURATION_FIELD)))
        return false;
    if (RunCommandKey(event)) return true;
    // Up and Down in the move slider or field move the SPU two lines.
    if ((event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) && event->modifiers() == Qt::NoModifier &&
        focus && (focus == moveSlider || focus == Control(IDC_MOVE_FIELD))) {
        NudgeMove(event->key() == Qt::Key_Up ? 2 : -2);
        return true;
    }
    switch (event->key()) {
    case Qt::Key_Escape:
        // Esc asks a running scan to stop; it never closes the window.
        abortRequested.store(true);
        return true;
    case Qt::Key_Left:
        OnStep(-1);
        return true;
    case Qt::Key_Right:
        OnStep(1);
        return true;
    case Qt::Key_F5:
        RefreshAndShow();
        LoadColorTables();
        return true;
    case Qt::Key_F1:
        ShowAbout();
        return true;
    default:
        return false;
    }
}

bool CTesseraDlg::eventFilter(QObject* watched, QEvent* event)
{
    // Keys reach the window's handling before the control with the focus,
    // for this window and for the progress dialog.
    if (event->type() == QEvent::FocusOut && watched == Control(IDC_MOVE_FIELD)) OnMoveFieldDone();
    if (event->type() == QEvent::FocusOut && (watched == Control(IDC_END_FIELD) || watched == Control(IDC_DURATION_FIELD)))
        OnTimingFieldDone(watched == Control(IDC_END_FIELD) ? IDC_END_FIELD : IDC_DURATION_FIELD);
    if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
        QWidget* window = static_cast<QWidget*>(watched)->window();
        auto* key = static_cast<QKeyEvent*>(event);
        if (window == this) return PreTranslateMessage(key);
        if (scanDlg && window == scanDlg) return scanDlg->PreTranslateMessage(key);
    }
    return QDialog::eventFilter(watched, event);
}

void CTesseraDlg::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter away from a push button goes to the hidden default button.
        static_cast<QPushButton*>(Control(IDC_DEFAULT_BUTTON))->click();
        return;
    case Qt::Key_Escape:
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

void CTesseraDlg::reject()
{
    // Every way of dismissing the dialog goes through the close request.
    close();
}

bool CTesseraDlg::AnyModified() const
{
    const int count = spuCount.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i)
        if (Spu(i) && Spu(i)->modified) return true;
    return false;
}

bool CTesseraDlg::OnCloseRequest()
{
    // A second request while the first waits for a job is the same request.
    if (waitingToClose) return false;
    // The look at the film stops at once, as Abort! stops it: what it would
    // find is not kept, and its dialog never opens inside the close.
    const bool stoppable = runningJob == &CTesseraDlg::ScanJob || runningJob == &CTesseraDlg::DetectJob ||
                           runningJob == &CTesseraDlg::RecogniseJob;
    if (jobRunning.load() && (runningJob == &CTesseraDlg::DetectJob || runningJob == &CTesseraDlg::RecogniseJob))
        abortRequested.store(true);
    // An editing job (a save above all) runs to its end before the window
    // goes; the scan stops at the abort request of the destruction.
    if (jobRunning.load() && !stoppable) {
        waitingToClose = true;
        WaitForJob();
        waitingToClose = false;
    }
    if (AnyModified()) {
        // Save (the default), Discard or Cancel; a save that leaves SPUs
        // modified keeps the window open, with its error boxes said.
        QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Tessera"), CloseQuestion(),
                        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, this);
        box.setDefaultButton(QMessageBox::Save);
        const int answer = box.exec();
        if (answer == QMessageBox::Cancel || answer == QMessageBox::NoButton) return false;
        if (answer == QMessageBox::Save) {
            waitingToClose = true;
            if (jobRunning.load()) {
                // A scan still running stops first: the save needs the set.
                abortRequested.store(true);
                WaitForJob();
            }
            JoinWorker();
            StartJob(&CTesseraDlg::SaveJob);
            WaitForJob();
            waitingToClose = false;
            if (AnyModified()) return false;
        }
    }
    settings.WriteAll();
    return true;
}

void CTesseraDlg::closeEvent(QCloseEvent* event)
{
    if (!OnCloseRequest()) {
        event->ignore();
        return;
    }
    event->accept();
    QDialog::done(QDialog::Rejected);
}

void CTesseraDlg::dragEnterEvent(QDragEnterEvent* event)
{
    if (!acceptingDrops || jobRunning.load() || !event->mimeData()->hasUrls()) return;
    for (const QUrl& url : event->mimeData()->urls())
        if (!url.isLocalFile()) return;
    event->acceptProposedAction();
}

void CTesseraDlg::dropEvent(QDropEvent* event)
{
    if (!acceptingDrops || jobRunning.load() || !event->mimeData()->hasUrls()) return;
    std::vector<std::string> paths;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) paths.push_back(QFile::encodeName(url.toLocalFile()).toStdString());
    event->acceptProposedAction();
    // Handled once the drop has ended, so that a message box does not hold
    // up the program the files came from.
    QTimer::singleShot(0, this, [this, paths] { OnDropFiles(paths); });
}

void CTesseraDlg::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (videoRect.contains(event->position().toPoint())) {
        ToggleDisplaySize();
        return;
    }
    QDialog::mouseDoubleClickEvent(event);
}

void CTesseraDlg::paintEvent(QPaintEvent* event)
{
    QDialog::paintEvent(event);
    QPainter painter(this);
    PaintOverlay(painter, event->region());
}
