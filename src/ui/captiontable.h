// CCaptionTable: the caption table beside the picture. A search field over
// a table view of CCaptionTableModel: a click (or Up and Down) makes the SPU
// of the row current, Shift- and Ctrl-clicks select several rows, a click on
// a header sorts; CCaptionTableDelegate paints the cells and the captions'
// pictures. The window hands it the SPU it shows (FollowCurrent); the
// table tells the window which SPU the user chose (SpuChosen). The grip on
// its left edge drags its width (GripDragged).
#pragma once

#include <QWidget>

#include <vector>

class CCaptionTableDelegate;
class CCaptionTableModel;
class CSubpic;
class CSubpicCatalog;
class QLineEdit;
class QTableView;

class CCaptionTable : public QWidget {
    Q_OBJECT
public:
    static constexpr int GRIP_WIDTH = 6;
    static constexpr int MINIMUM_WIDTH = 240;
    // The search field's hint.
    static constexpr const char* SEARCH_HINT = "Search: 1:02, SPU 4 or 2,5-9, rows 400-450";

    CCaptionTable(const CSubpicCatalog& catalog, QWidget* parent);

    CCaptionTableModel* Model() const { return model; }
    CCaptionTableDelegate* Delegate() const { return delegate; }
    QTableView* View() const { return view; }
    QLineEdit* SearchField() const { return searchField; }
    // The SPUs of the selected rows, in the table's order; empty when no
    // row is selected.
    std::vector<CSubpic*> SelectedSpus() const;
    // The window shows `spu`: its row becomes the current one, in sight;
    // the selection stays.
    void FollowCurrent(const CSubpic* spu);

signals:
    void SpuChosen(CSubpic* spu);
    // The grip moved `dx` pixels (negative: the table grows to the left).
    void GripDragged(int dx);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CCaptionTableModel* model = nullptr;
    CCaptionTableDelegate* delegate = nullptr;
    QTableView* view = nullptr;
    QLineEdit* searchField = nullptr;
    QWidget* grip = nullptr;
    int gripFrom = 0;          // the grip's press, in global x
    bool following = false;    // FollowCurrent moves the current row
};
