// CCaptionTableDelegate: paints the cells of the caption table. Each distinct
// text is laid out once per column width (a QStaticText, elided where it is
// too long) instead of at every paint, as the styled delegate would; a page
// scrolled shapes only what it has not shown before. The Picture column shows
// each caption's visible pixels in its colours, scaled to the row height,
// over a dark ground: a small cache of pictures, made for the rows painted a
// few milliseconds at a time once the paint is done, so that scrolling never
// waits for a decode. An edit of an SPU (the model's dataChanged) makes its
// picture again; the old one shows meanwhile.
//
// User-interface thread only. A picture is decoded under IndexBitmapLock(),
// taken with a try: while a job holds it the pictures come a little later.
#pragma once

#include <QHash>
#include <QImage>
#include <QStaticText>
#include <QStyledItemDelegate>

#include <cstdint>
#include <vector>

class CCaptionTableModel;
class CSubpic;
class CSubpicCatalog;
class QAbstractItemView;

class CCaptionTableDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // The most pictures kept, and the time one round of making them may take.
    static constexpr int PICTURES_KEPT = 400;
    static constexpr int ROUND_MS = 4;

    CCaptionTableDelegate(const CSubpicCatalog& catalog, CCaptionTableModel* model, QAbstractItemView* view);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The pictures asked for by a paint and not made yet.
    int PendingPictures() const { return static_cast<int>(queue.size()); }
    // The picture of `spu` as the column shows it (null: none made yet, or
    // no pixel of it is visible).
    QImage PictureOf(const CSubpic* spu) const;
    // One round: pictures made for the rows still in sight, for at most
    // `ms` milliseconds; false when the bitmap's lock was taken.
    bool MakePictures(int ms);

private:
    struct Picture {
        QImage image;
        bool stale = false;  // the SPU changed since: made again, shown meanwhile
        uint64_t used = 0;
    };
    struct Request {
        const CSubpic* spu;
        int row;
    };
    void Ask(const CSubpic* spu, int row) const;
    void ScheduleRound(int delayMs) const;
    void Forget(const QModelIndex& first, const QModelIndex& last);
    void Trim();
    void DrawText(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;

    const CSubpicCatalog& catalog;
    CCaptionTableModel* model;
    QAbstractItemView* view;
    mutable QHash<const CSubpic*, Picture> pictures;
    mutable std::vector<Request> queue;
    mutable bool roundScheduled = false;
    mutable uint64_t clock = 0;
    // Laid-out texts by text and width, in two generations: a text not
    // painted while the newer one filled goes with the older one.
    struct TextKey {
        QString text;
        int width;
        bool operator==(const TextKey& o) const { return width == o.width && text == o.text; }
    };
    friend size_t qHash(const TextKey& key, size_t seed) { return qHash(key.text, seed) ^ static_cast<size_t>(key.width); }
    mutable QHash<TextKey, QStaticText> texts, oldTexts;
};
