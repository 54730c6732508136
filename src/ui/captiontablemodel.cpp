#include "ui/captiontablemodel.h"

#include <QColor>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <numeric>

#include "catalog/subpiccatalog.h"
#include "catalog/titletime.h"
#include "ocr/ocrcache.h"
#include "spu/subpic.h"

namespace {

// How soon rows that had to wait for the bitmap's lock are made again.
constexpr int RETRY_MS = 100;

const char* const HEADERS[] = {"#",    "Picture", "Stream",  "Title",  "Chapter", "Start", "End",
                               "Duration", "Rows", "Columns", "Forced", "Mod.",  "Text"};

// Milliseconds of a title time, as the info panel and list round them.
int64_t Milliseconds(int64_t ticks) { return static_cast<int64_t>(std::llround(TitleSeconds(ticks) * 1000)); }

// The SPU's display time in seconds, from the sequence that starts it to
// the one that stops it (what the end field edits); -1 when it never stops.
double DurationOf(const CSubpic& spu)
{
    const int q = spu.StopSequence();
    if (q < 0) return -1;
    return static_cast<double>((spu.dcsq[q].delay - spu.StartDelay()) * SPU_DELAY_TICKS) / TICKS_PER_SECOND;
}

// "2", "2 angle 3" in a title of several angles, and "2 (also 3, 4)" where
// other titles play the SPU too: `shown` first, then the others.
QString TitleText(const std::vector<TitlePlace>& places, const TitlePlace* shown)
{
    if (places.empty() || !shown) return QString();
    QString text = QString::number(shown->title);
    if (shown->angles > 1) text += QStringLiteral(" angle %1").arg(shown->angle);
    QString others;
    int last = shown->title;
    for (const TitlePlace& p : places) {
        if (p.title == last || p.title == shown->title) continue;
        last = p.title;
        others += (others.isEmpty() ? QString() : QStringLiteral(", ")) + QString::number(p.title);
    }
    if (!others.isEmpty()) text += QStringLiteral(" (also %1)").arg(others);
    return text;
}

}  // namespace

CCaptionTableModel::CCaptionTableModel(const CSubpicCatalog& cat, QObject* parent)
    : QAbstractTableModel(parent), catalog(cat)
{
}

int CCaptionTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(rows.size());
}

int CCaptionTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : COLUMN_COUNT; }

QVariant CCaptionTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= COLUMN_COUNT) return {};
    if (role == Qt::DisplayRole) return QString::fromUtf8(HEADERS[section]);
    if (role == Qt::ToolTipRole && section == COL_MODIFIED) return QStringLiteral("Modified, not saved yet");
    return {};
}

QString CCaptionTableModel::Cell(const CSubpic& spu, int column) const
{
    switch (column) {
    case COL_NUMBER: return QString::number(spu.number);
    case COL_STREAM: return QString::fromStdString(StreamLabel(spu.stream, catalog.StreamAttributesOf(&spu)));
    case COL_TITLE: {
        const std::vector<TitlePlace> places = catalog.PlacesOf(&spu);
        return TitleText(places, boxes.ShownPlace(places));
    }
    case COL_CHAPTER: {
        const std::vector<TitlePlace> places = catalog.PlacesOf(&spu);
        const TitlePlace* shown = boxes.ShownPlace(places);
        return shown ? QString::number(shown->chapter) : QString();
    }
    case COL_START:
    case COL_END: {
        const TitleTimes t = ShownTimes(spu);
        if (!t.known) return QString();
        if (column == COL_START) return QString::fromStdString(FormatTitleTime(t.start));
        return t.hasEnd ? QString::fromStdString(FormatTitleTime(t.end)) : QString();
    }
    case COL_DURATION: {
        const double d = DurationOf(spu);
        return d < 0 ? QStringLiteral("infinite") : QString::number(d, 'f', 3);
    }
    case COL_ROWS: return QStringLiteral("%1-%2").arg(spu.sy).arg(spu.ey);
    case COL_COLUMNS: return QStringLiteral("%1-%2").arg(spu.sx).arg(spu.ex);
    case COL_FORCED: return spu.IsForced() ? QStringLiteral("forced") : QString();
    case COL_MODIFIED: return spu.modified ? QStringLiteral("*") : QString();
    case COL_TEXT: {
        const std::string* text = texts ? texts->Find(OcrTextKey(spu)) : nullptr;
        return text ? QString::fromUtf8(text->data(), static_cast<qsizetype>(text->size())) : QString();
    }
    default: return QString();
    }
}

QVariant CCaptionTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= static_cast<int>(rows.size())) return {};
    if (role == Qt::TextAlignmentRole)
        return index.column() == COL_STREAM || index.column() == COL_TITLE || index.column() == COL_TEXT ? QVariant()
                                                                          : QVariant(Qt::AlignRight | Qt::AlignVCenter);
    const CSubpic* spu = catalog.Spu(rows[static_cast<size_t>(index.row())]);
    if (!spu) return {};
    if (role == Qt::BackgroundRole) return spu == current ? QVariant(QColor(255, 236, 150)) : QVariant();
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
    // What the scan listed stays as it is; what an edit changes is read
    // under the lock, which a job that edits holds: such a cell comes again
    // once the job has ended (Refresh).
    if (!ReadsEdits(index.column())) return Cell(*spu, index.column());
    std::unique_lock<std::recursive_mutex> bitmap(IndexBitmapLock(), std::try_to_lock);
    if (!bitmap.owns_lock()) return {};
    // A caption of two lines shows on one, its lines parted by " / ".
    if (index.column() == COL_TEXT && role == Qt::DisplayRole)
        return Cell(*spu, COL_TEXT).replace(QLatin1Char('\n'), QStringLiteral(" / "));
    return Cell(*spu, index.column());
}

bool CCaptionTableModel::Accepts(int index) const
{
    const CSubpic* spu = catalog.Spu(index);
    if (!spu || !searchValid) return false;
    TitleTimes times;
    const bool needTimes = boxes.NeedsTimes() || search.NeedsTimes();
    if (needTimes) times = catalog.TimesOf(spu);
    const std::vector<TitlePlace> places = boxes.NeedsPlaces() ? catalog.PlacesOf(spu) : std::vector<TitlePlace>();
    if (!boxes.Selects(*spu, needTimes ? &times : nullptr, &places)) return false;
    // A time searched for counts on the clock the Start column shows.
    if (search.NeedsTimes() && boxes.NeedsPlaces()) times = boxes.ShownPlace(places)->times;
    if (!search.Selects(*spu, needTimes ? &times : nullptr)) return false;
    if (rowFirst >= 0 && (spu->ey < rowFirst || spu->sy > rowLast)) return false;
    return true;
}

TitleTimes CCaptionTableModel::ShownTimes(const CSubpic& spu) const
{
    if (!boxes.NeedsPlaces()) return catalog.TimesOf(&spu);
    const std::vector<TitlePlace> places = catalog.PlacesOf(&spu);
    const TitlePlace* shown = boxes.ShownPlace(places);
    return shown ? shown->times : TitleTimes();
}

bool CCaptionTableModel::ReadsEdits(int column) const
{
    // The times read the control sequences, whose delays an edit changes
    // (and a revert parses again); only the number and stream stay put.
    return column != COL_NUMBER && column != COL_STREAM;
}

void CCaptionTableModel::Rebuild()
{
    // The rows' areas (the search by rows) and the edited fields a sort may
    // read go under the bitmap's lock. A job that edits holds it, maybe
    // while it waits for this thread: then the rows come again a little
    // later, never by waiting here.
    std::unique_lock<std::recursive_mutex> bitmap(IndexBitmapLock(), std::try_to_lock);
    if (!bitmap.owns_lock() && (rowFirst >= 0 || (sortColumn >= 0 && ReadsEdits(sortColumn)))) {
        if (!rebuildPending) {
            rebuildPending = true;
            QTimer::singleShot(RETRY_MS, this, [this] {
                rebuildPending = false;
                Rebuild();
            });
        }
        return;
    }
    beginResetModel();
    rows.clear();
    listed = catalog.spuCount.load(std::memory_order_acquire);
    for (int k = 0; k < listed; ++k)
        if (Accepts(k)) rows.push_back(k);
    if (sortColumn >= 0) SortRows();
    unsortedTail = false;
    endResetModel();
}

void CCaptionTableModel::SetSelection(const CSpuSelection& selection)
{
    boxes = selection;
    Rebuild();
}

bool CCaptionTableModel::SetSearch(const QString& text)
{
    search = CSpuSelection();
    rowFirst = rowLast = -1;
    searchValid = true;
    const QString typed = text.trimmed();
    const QByteArray bytes = typed.toUtf8();
    if (typed.isEmpty()) {
        // no search
    } else if (typed.startsWith(QStringLiteral("row"), Qt::CaseInsensitive)) {
        QString range = typed.mid(typed.startsWith(QStringLiteral("rows"), Qt::CaseInsensitive) ? 4 : 3).trimmed();
        const QStringList ends = range.split(QLatin1Char('-'));
        bool okFirst = false, okLast = false;
        const int first = ends.value(0).trimmed().toInt(&okFirst);
        const int last = ends.size() == 2 ? ends[1].trimmed().toInt(&okLast) : first;
        if (ends.size() == 1) okLast = okFirst;
        searchValid = okFirst && okLast && ends.size() <= 2 && first >= 0 && last >= first;
        if (searchValid) {
            rowFirst = first;
            rowLast = last;
        }
    } else if (typed.contains(QLatin1Char(':')) || typed.contains(QLatin1Char('.'))) {
        // A time: the SPUs that start within its last digit's span.
        int64_t ticks = 0;
        searchValid = ParseTitleTime(bytes.constData(), ticks);
        if (searchValid) {
            const qsizetype dot = typed.indexOf(QLatin1Char('.'));
            const int decimals = dot < 0 ? 0 : static_cast<int>(std::min<qsizetype>(3, typed.size() - dot - 1));
            const int64_t span = decimals == 0 ? 1000 : decimals == 1 ? 100 : decimals == 2 ? 10 : 1;
            search.from = ticks / TICKS_PER_MS;
            search.to = search.from + span - 1;
        }
    } else {
        searchValid = search.TakeSpus(bytes.constData());
    }
    Rebuild();
    return searchValid;
}

void CCaptionTableModel::Append()
{
    const int count = catalog.spuCount.load(std::memory_order_acquire);
    if (count <= listed) {
        // The scan has ended: appended rows go to their sorted places.
        if (unsortedTail && sortColumn >= 0 && catalog.jobState.load() != JOB_SCANNING) {
            std::unique_lock<std::recursive_mutex> bitmap(IndexBitmapLock(), std::try_to_lock);
            if (!bitmap.owns_lock() && ReadsEdits(sortColumn)) return;
            emit layoutAboutToBeChanged();
            SortRows();
            unsortedTail = false;
            emit layoutChanged();
        }
        return;
    }
    std::vector<int> added;
    {
        // A search by rows reads areas that a job may be moving: then the
        // new SPUs come in at a later call.
        std::unique_lock<std::recursive_mutex> bitmap(IndexBitmapLock(), std::try_to_lock);
        if (!bitmap.owns_lock() && rowFirst >= 0) return;
        for (int k = listed; k < count; ++k)
            if (Accepts(k)) added.push_back(k);
    }
    listed = count;
    if (added.empty()) return;
    const int first = static_cast<int>(rows.size());
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(added.size()) - 1);
    rows.insert(rows.end(), added.begin(), added.end());
    endInsertRows();
    unsortedTail = sortColumn >= 0;
}

void CCaptionTableModel::Clear()
{
    beginResetModel();
    current = nullptr;
    rows.clear();
    listed = 0;
    unsortedTail = false;
    endResetModel();
}

void CCaptionTableModel::Refresh()
{
    if (rows.empty()) return;
    emit dataChanged(index(0, 0), index(static_cast<int>(rows.size()) - 1, COLUMN_COUNT - 1));
}

void CCaptionTableModel::SetCurrent(const CSubpic* spu)
{
    const CSubpic* before = current;
    current = spu;
    if (before != spu) Refresh(before);
    Refresh(spu);
}

void CCaptionTableModel::Refresh(const CSubpic* spu)
{
    const int row = RowOf(spu);
    if (row >= 0) emit dataChanged(index(row, 0), index(row, COLUMN_COUNT - 1));
}

CSubpic* CCaptionTableModel::SpuAt(int row) const
{
    if (row < 0 || row >= static_cast<int>(rows.size())) return nullptr;
    return catalog.Spu(rows[static_cast<size_t>(row)]);
}

int CCaptionTableModel::RowOf(const CSubpic* spu) const
{
    if (!spu) return -1;
    for (size_t r = 0; r < rows.size(); ++r)
        if (catalog.Spu(rows[r]) == spu) return static_cast<int>(r);
    return -1;
}

void CCaptionTableModel::sort(int column, Qt::SortOrder order)
{
    if (column >= COLUMN_COUNT) return;
    if (column < 0) {
        // Back to the scan's order.
        if (sortColumn < 0) return;
        sortColumn = -1;
        Rebuild();
        return;
    }
    // A job that edits holds the lock: the order stays as it was.
    std::unique_lock<std::recursive_mutex> bitmap(IndexBitmapLock(), std::try_to_lock);
    if (!bitmap.owns_lock() && ReadsEdits(column)) return;
    sortColumn = column;
    sortOrder = order;
    emit layoutAboutToBeChanged();
    // The persistent indexes (the view's selection and current row) follow
    // their SPUs to the new places.
    const QModelIndexList before = persistentIndexList();
    std::vector<int> spuOf;
    spuOf.reserve(static_cast<size_t>(before.size()));
    for (const QModelIndex& i : before) spuOf.push_back(rows[static_cast<size_t>(i.row())]);
    SortRows();
    unsortedTail = false;
    std::vector<int> placeOf(static_cast<size_t>(listed), -1);
    for (size_t r = 0; r < rows.size(); ++r)
        if (rows[r] < listed) placeOf[static_cast<size_t>(rows[r])] = static_cast<int>(r);
    QModelIndexList after;
    after.reserve(before.size());
    for (qsizetype i = 0; i < before.size(); ++i)
        after.push_back(index(placeOf[static_cast<size_t>(spuOf[static_cast<size_t>(i)])], before[i].column()));
    changePersistentIndexList(before, after);
    emit layoutChanged();
}

void CCaptionTableModel::SortRows()
{
    // One key per row, read once: the comparisons touch no SPU.
    const size_t n = rows.size();
    std::vector<double> key(n);
    std::vector<QString> text;
    const bool byText = sortColumn == COL_STREAM || sortColumn == COL_TEXT;
    if (byText) text.resize(n);
    for (size_t r = 0; r < n; ++r) {
        const CSubpic& spu = *catalog.Spu(rows[r]);
        switch (sortColumn) {
        case COL_NUMBER: key[r] = spu.number; break;
        case COL_TITLE:
        case COL_CHAPTER: {
            // By title, angle, then chapter; an SPU no title plays last.
            const std::vector<TitlePlace> places = catalog.PlacesOf(&spu);
            const TitlePlace* shown = boxes.ShownPlace(places);
            if (!shown) {
                key[r] = 1e300;
                break;
            }
            const TitlePlace& p = *shown;
            key[r] = (static_cast<double>(p.title) * 256 + p.angle) * 1e6 + (sortColumn == COL_CHAPTER ? p.chapter : 0);
            break;
        }
        case COL_STREAM:
        case COL_TEXT: text[r] = Cell(spu, sortColumn); break;
        case COL_START:
        case COL_END: {
            const TitleTimes t = ShownTimes(spu);
            if (!t.known || (sortColumn == COL_END && !t.hasEnd))
                key[r] = 1e300;
            else
                key[r] = static_cast<double>(Milliseconds(sortColumn == COL_START ? t.start : t.end));
            break;
        }
        case COL_DURATION: key[r] = DurationOf(spu) < 0 ? 1e300 : DurationOf(spu); break;
        case COL_ROWS: key[r] = spu.sy * 1024.0 + spu.ey; break;
        case COL_COLUMNS: key[r] = spu.sx * 1024.0 + spu.ex; break;
        case COL_FORCED: key[r] = spu.IsForced() ? 1 : 0; break;
        case COL_MODIFIED: key[r] = spu.modified ? 1 : 0; break;
        default: break;
        }
    }
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t{0});
    const bool down = sortOrder == Qt::DescendingOrder;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (byText) {
            const int c = text[a].compare(text[b]);
            if (c != 0) return down ? c > 0 : c < 0;
        } else if (key[a] != key[b]) {
            return down ? key[a] > key[b] : key[a] < key[b];
        }
        return rows[a] < rows[b];
    });
    std::vector<int> sorted(n);
    for (size_t r = 0; r < n; ++r) sorted[r] = rows[order[r]];
    rows.swap(sorted);
}
