// CCaptionTableModel: the SPUs of the window's selection as the rows of a
// table, over the catalog. A row holds only its SPU's index in the catalog,
// so the table keeps no second SPU list. Rows come in as the scan lists SPUs
// (Append), inserted without a reset of the view; the boxes' selection and
// the search field narrow them through CSpuSelection, as the command line's
// options do. User-interface thread only; every read of an SPU's fields goes
// under IndexBitmapLock(), which an editing job holds while it changes them.
#pragma once

#include <QAbstractTableModel>
#include <QString>

#include <vector>

#include "catalog/titletime.h"
#include "cli/spuselection.h"

class COcrTextCache;
class CSubpic;
class CSubpicCatalog;

class CCaptionTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column {
        COL_NUMBER,
        COL_PICTURE,  // drawn by CCaptionTableDelegate; no text
        COL_STREAM,
        COL_TITLE,
        COL_CHAPTER,
        COL_START,
        COL_END,
        COL_DURATION,
        COL_ROWS,
        COL_COLUMNS,
        COL_FORCED,
        COL_MODIFIED,
        COL_TEXT,
        COLUMN_COUNT
    };

    explicit CCaptionTableModel(const CSubpicCatalog& catalog, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // By one column's value (numbers and times as numbers); ties in the scan's order.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // The boxes' selection (stream, V/CID, title); the rows are made again,
    // their title, chapter and times those of the title chosen.
    void SetSelection(const CSpuSelection& boxes);
    // The search field: "1:02" (the SPUs that start in that second; with a
    // fraction, in that tenth or hundredth...), "4" or "2,5-9" (SPU numbers),
    // "rows 400-450" or "row 400" (an area holding one of those rows).
    // Empty: no search. False when the text is none of these: no rows then.
    bool SetSearch(const QString& text);
    // The SPUs the scan listed since the last call, as new rows at the end
    // (in their place once the scan has ended, when the table is sorted).
    void Append();
    // Every row gone (a new set).
    void Clear();
    // The cells of every row again (an edit or a job changed SPUs), or of
    // one SPU's row.
    void Refresh();
    void Refresh(const CSubpic* spu);

    // The recognised texts the Text column shows (none: empty); the caller
    // keeps them and calls Refresh when they change.
    void SetTexts(const COcrTextCache* cache) { texts = cache; }

    // The SPU the window shows: its row is marked (not selected).
    void SetCurrent(const CSubpic* spu);

    CSubpic* SpuAt(int row) const;
    // The row of `spu`, or -1 when the table does not show it.
    int RowOf(const CSubpic* spu) const;

private:
    bool Accepts(int index) const;
    // Whether a column shows what an edit changes (read under the lock).
    bool ReadsEdits(int column) const;
    void Rebuild();
    void SortRows();
    QString Cell(const CSubpic& spu, int column) const;
    // The SPU's times in the title the boxes choose (with none chosen, its
    // first title's), as the info panel shows them.
    TitleTimes ShownTimes(const CSubpic& spu) const;

    const CSubpicCatalog& catalog;
    std::vector<int> rows;  // catalog indices, in the table's order
    int listed = 0;         // catalog SPUs looked at so far
    CSpuSelection boxes;
    CSpuSelection search;
    bool searchValid = true;
    int rowFirst = -1, rowLast = -1;  // the search's rows; -1: none given
    int sortColumn = -1;
    Qt::SortOrder sortOrder = Qt::AscendingOrder;
    bool unsortedTail = false;  // rows appended after the last sort
    const CSubpic* current = nullptr;
    bool rebuildPending = false;
    const COcrTextCache* texts = nullptr;
};
