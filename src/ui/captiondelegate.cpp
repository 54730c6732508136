/*
 * Paints the cells of the caption table: text from a two-generation cache of laid-out strings,
 * pictures from a cache keyed by SPU pointer. Painting does not decode anything itself. It draws
 * the picture it has, even a stale one, and queues a request when that picture is missing or
 * stale. A timer then runs a short round that takes the bitmap lock, makes the requested pictures,
 * and asks the view to repaint their cells. Edits mark entries stale, a model reset empties both
 * the picture cache and the queue, and each round ends by trimming the cache.
 */
#include "ui/captiondelegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <mutex>
#include <utility>

#include "catalog/subpiccatalog.h"
#include "export/spupicture.h"
#include "spu/subpic.h"
#include "ui/captiontablemodel.h"

namespace {

// Text keeps this far from the cell's edges.
constexpr int MARGIN = 3;
// The ground the pictures are drawn on: most captions are light.
const QColor GROUND(58, 58, 58);
// The widest picture, in row heights.
constexpr int WIDEST = 16;
// Laid-out texts of each of the cache's two generations: about two pages'.
constexpr int TEXTS_KEPT = 1024;
// How soon a round that found the bitmap's lock taken is tried again.
constexpr int RETRY_MS = 100;

// The visible pixels of `spu` in its colours, over GROUND, scaled to
// `height` rows; a null image when none is visible. Under IndexBitmapLock().
QImage MakePicture(CSubpic* spu, const Clut* clut, int height)
{
    // A code of contrast 0 is clear.
    thread_local SpuPicture whole, visible;
    PictureRect rect;
    // The order matters: TakePicture fills `whole`, which VisibleRect then searches for the
    // rectangle to crop.
    if (height <= 0 || !TakePicture(spu, {clut, true}, whole) || !VisibleRect(whole, rect)) return {};
    Crop(whole, rect, visible);
    const int cw = visible.width, ch = visible.height;
    QImage crop(cw, ch, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < ch; ++y) {
        const uint8_t* rgba = visible.rgba.data() + static_cast<size_t>(y) * cw * 4;
        auto* out = reinterpret_cast<QRgb*>(crop.scanLine(y));
        // The image format is premultiplied, so each straight RGBA pixel is converted before it is
        // stored.
        for (int x = 0; x < cw; ++x, rgba += 4) out[x] = qPremultiply(qRgba(rgba[0], rgba[1], rgba[2], rgba[3]));
    }
    // Keeps the aspect ratio within limits. At height 20, a 300x40 crop becomes 150 wide; a 720x20
    // crop would be 720 but is squeezed to 16 * 20 = 320. A very narrow crop that divides to 0
    // still gets one column. The 64-bit product cannot overflow.
    const int width = std::clamp(static_cast<int>(static_cast<int64_t>(cw) * height / ch), 1, WIDEST * height);
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(GROUND);
    QPainter painter(&picture);
    painter.drawImage(0, 0, crop.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    return picture;
}

}  // namespace

CCaptionTableDelegate::CCaptionTableDelegate(const CSubpicCatalog& cat, CCaptionTableModel* tableModel,
                                             QAbstractItemView* itemView)
    : QStyledItemDelegate(itemView), catalog(cat), model(tableModel), view(itemView)
{
    // A new set or selection: the SPUs may be gone. An edit: its rows again.
    connect(model, &QAbstractItemModel::modelReset, this, [this] {
        // Entries are keyed by address, so a new SPU allocated where an old one stood would
        // otherwise show the old picture. The texts can stay, being keyed by content and width.
        pictures.clear();
        queue.clear();
    });
    connect(model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& first, const QModelIndex& last) { Forget(first, last); });
}

// Marks entries stale instead of erasing them, so the old picture stays on screen until a round
// replaces it. Changes that do not touch the picture column are ignored.
void CCaptionTableDelegate::Forget(const QModelIndex& first, const QModelIndex& last)
{
    if (first.column() > CCaptionTableModel::COL_PICTURE || last.column() < CCaptionTableModel::COL_PICTURE) return;
    // When the change spans the whole table, marking every entry saves a lookup per row.
    if (last.row() - first.row() + 1 >= model->rowCount()) {
        for (Picture& p : pictures) p.stale = true;
        return;
    }
    for (int r = first.row(); r <= last.row(); ++r) {
        auto it = pictures.find(model->SpuAt(r));
        if (it != pictures.end()) it->stale = true;
    }
}

// May return a stale picture; the image is null when none was made or the SPU has no visible
// pixels.
QImage CCaptionTableDelegate::PictureOf(const CSubpic* spu) const
{
    auto it = pictures.constFind(spu);
    return it == pictures.constEnd() ? QImage() : it->image;
}

void CCaptionTableDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette::ColorGroup group = !(option.state & QStyle::State_Enabled) ? QPalette::Disabled
                                       : (option.state & QStyle::State_Active) ? QPalette::Active
                                                                               : QPalette::Inactive;
    if (selected) {
        painter->fillRect(option.rect, option.palette.brush(group, QPalette::Highlight));
    } else if (const QVariant ground = index.data(Qt::BackgroundRole); ground.isValid()) {
        painter->fillRect(option.rect, ground.value<QColor>());
    } else if (option.features & QStyleOptionViewItem::Alternate) {
        painter->fillRect(option.rect, option.palette.brush(group, QPalette::AlternateBase));
    }
    if (index.column() == CCaptionTableModel::COL_PICTURE) {
        const CSubpic* spu = model->SpuAt(index.row());
        auto it = pictures.find(spu);
        // Ask only queues and starts a timer, leaving `pictures` untouched, so `it` is still valid
        // below.
        if (it == pictures.end() || it->stale) Ask(spu, index.row());
        if (it != pictures.end() && !it->image.isNull()) {
            // This tick is what Trim sorts by: pictures on screen stay, those scrolled away
            // longest go first.
            it->used = ++clock;
            const QRect room = option.rect.adjusted(1, 1, -1, -1);
            const QImage& image = it->image;
            // Drawn unscaled; a picture wider than the column is cut off at the right.
            painter->drawImage(room.topLeft(), image, QRect(0, 0, std::min(image.width(), room.width()), room.height()));
        }
    } else {
        painter->setPen(option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
        DrawText(painter, option, index);
    }
    if (option.state & QStyle::State_HasFocus) {
        QStyleOptionFocusRect focus;
        focus.QStyleOption::operator=(option);
        focus.backgroundColor = option.palette.color(group, selected ? QPalette::Highlight : QPalette::Base);
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, widget);
    }
}

void CCaptionTableDelegate::DrawText(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QString text = index.data(Qt::DisplayRole).toString();
    if (text.isEmpty()) return;
    const QRect room = option.rect.adjusted(MARGIN, 0, -MARGIN, 0);
    if (room.width() <= 0) return;
    const TextKey key{text, room.width()};
    auto it = texts.find(key);
    if (it == texts.end()) {
        // The older generation goes a little at a time, never the whole cache at once.
        if (texts.size() >= TEXTS_KEPT) oldTexts = std::exchange(texts, {});
        // A text found in the older generation is copied into the new one, so only texts unused
        // since the last swap need laying out again.
        const auto old = oldTexts.constFind(key);
        if (old != oldTexts.constEnd()) it = texts.insert(key, *old);
    }
    if (it == texts.end()) {
        const QFontMetrics metrics(option.font);
        QStaticText laid(metrics.horizontalAdvance(text) > room.width()
                             ? metrics.elidedText(text, Qt::ElideRight, room.width())
                             : text);
        // Without this, text that looks like markup could be rendered as rich text.
        laid.setTextFormat(Qt::PlainText);
        laid.setPerformanceHint(QStaticText::AggressiveCaching);
        laid.prepare(QTransform(), option.font);
        it = texts.insert(key, laid);
    }
    const QSizeF size = it->size();
    const bool right = index.data(Qt::TextAlignmentRole).toInt() & Qt::AlignRight;
    // QRect::right() is the last pixel inside, hence the + 1. With left 3 and width 94, right() is
    // 96, so a text 40 wide starts at 57.
    const qreal x = right ? room.right() + 1 - size.width() : room.left();
    const qreal y = room.top() + (room.height() - size.height()) / 2;
    painter->setFont(option.font);
    painter->drawStaticText(QPointF(x, y), *it);
}

void CCaptionTableDelegate::Ask(const CSubpic* spu, int row) const
{
    if (!spu) return;
    // One request per SPU, however often its cell is painted before the round runs.
    for (const Request& r : queue)
        if (r.spu == spu) return;
    queue.push_back({spu, row});
    ScheduleRound(0);
}

void CCaptionTableDelegate::ScheduleRound(int delayMs) const
{
    if (roundScheduled) return;
    roundScheduled = true;
    auto* self = const_cast<CCaptionTableDelegate*>(this);
    // `self` is also the context object, so the timer does nothing once the delegate is destroyed.
    QTimer::singleShot(delayMs, self, [self] {
        // Cleared first, since MakePictures may itself schedule the next round for what is left.
        self->roundScheduled = false;
        if (!self->MakePictures(ROUND_MS)) self->ScheduleRound(RETRY_MS);
    });
}

bool CCaptionTableDelegate::MakePictures(int ms)
{
    if (queue.empty()) return true;
    // Painting and input share this thread, so it does not wait for a lock held elsewhere; false
    // makes the caller retry later.
    std::unique_lock<std::recursive_mutex> bitmap(IndexBitmapLock(), std::try_to_lock);
    if (!bitmap.owns_lock()) return false;
    QElapsedTimer spent;
    spent.start();
    const QRect sight = view->viewport()->rect();
    // Row 0 gives the height for all rows; the 2 matches the one-pixel border paint leaves above
    // and below.
    const int height = view->visualRect(model->index(0, CCaptionTableModel::COL_PICTURE)).height() - 2;
    size_t done = 0;
    for (; done < queue.size() && spent.elapsed() < ms; ++done) {
        const Request r = queue[done];
        // Only rows still in sight, and still of that SPU (a sort or a
        // search may have moved it).
        const QModelIndex index = model->index(r.row, CCaptionTableModel::COL_PICTURE);
        const QRect cell = view->visualRect(index);
        // A skipped request still counts as done and leaves the queue; painting the cell again
        // will ask anew.
        if (model->SpuAt(r.row) != r.spu || !cell.intersects(sight)) continue;
        CSubpic* spu = const_cast<CSubpic*>(r.spu);
        Clut clut;
        const bool hasClut = catalog.ClutFor(spu, &clut);
        Picture& p = pictures[r.spu];
        // A null image is stored too, so an SPU with nothing visible is not requested at every
        // paint.
        p.image = MakePicture(spu, hasClut ? &clut : nullptr, height);
        p.stale = false;
        p.used = ++clock;
        view->viewport()->update(cell);
    }
    bitmap.unlock();
    queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(done));
    Trim();
    // A delay of 0 returns to the event loop between rounds, so a long queue does not block input.
    if (!queue.empty()) ScheduleRound(0);
    return true;
}

void CCaptionTableDelegate::Trim()
{
    if (pictures.size() <= PICTURES_KEPT) return;
    // The least recently painted go, down to three quarters.
    std::vector<uint64_t> ages;
    ages.reserve(static_cast<size_t>(pictures.size()));
    for (const Picture& p : pictures) ages.push_back(p.used);
    // At least 1 here, as the size exceeds the limit. Were the limit 400, 401 entries would give
    // 101 to drop, leaving 300.
    const size_t drop = static_cast<size_t>(pictures.size()) - PICTURES_KEPT * 3 / 4;
    std::nth_element(ages.begin(), ages.begin() + static_cast<std::ptrdiff_t>(drop - 1), ages.end());
    const uint64_t oldest = ages[drop - 1];
    // Ticks are unique, because each use increments the clock, so exactly `drop` entries are at or
    // below the threshold.
    for (auto it = pictures.begin(); it != pictures.end();) it = it->used <= oldest ? pictures.erase(it) : std::next(it);
}
