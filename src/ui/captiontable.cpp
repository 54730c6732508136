/*
 * Builds the caption table's widget and ties its search field, view, model and delegate together.
 * Typed text goes to the model, which narrows its rows; a change of the view's current row goes
 * out as SpuChosen. FollowCurrent brings the window's SPU back in the other direction, and the
 * flag it shares with the row handler keeps that from being announced as a user's choice. Presses
 * and moves on the grip come through the event filter and leave as GripDragged steps.
 */
#include "ui/captiontable.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

#include "ui/captiondelegate.h"
#include "ui/captiontablemodel.h"

CCaptionTable::CCaptionTable(const CSubpicCatalog& catalog, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("captionTable"));
    model = new CCaptionTableModel(catalog, this);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    grip = new QWidget(this);
    grip->setFixedWidth(GRIP_WIDTH);
    grip->setCursor(Qt::SplitHCursor);
    grip->installEventFilter(this);
    outer->addWidget(grip);
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 4, 4, 4);
    column->setSpacing(4);
    outer->addLayout(column);

    searchField = new QLineEdit(this);
    searchField->setPlaceholderText(QString::fromUtf8(SEARCH_HINT));
    searchField->setClearButtonEnabled(true);
    column->addWidget(searchField);
    view = new QTableView(this);
    // The model goes in before the selection model is connected below: setModel gives the view a
    // new selection model, and a connection to an earlier one would miss its changes.
    view->setModel(model);
    delegate = new CCaptionTableDelegate(catalog, model, view);
    view->setItemDelegate(delegate);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // No sort until the user asks for one: the scan's order. (Sorting,
    // once enabled, sorts at once by the indicator's column.)
    view->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    view->horizontalHeader()->setSortIndicatorShown(true);
    view->setSortingEnabled(true);
    view->horizontalHeader()->setStretchLastSection(true);
    view->verticalHeader()->hide();
    // One height for every row: scrolling never measures rows.
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 4);
    view->setWordWrap(false);
    view->setAlternatingRowColors(true);
    const int digit = view->fontMetrics().horizontalAdvance(QLatin1Char('0'));
    // Widths in digits, one per model column in the enum's order: with a digit 8 pixels wide, the
    // Picture column gets 20 * 8 = 160. The last column stretches over what room is left.
    const int widths[] = {6, 20, 17, 10, 7, 12, 12, 9, 9, 9, 8, 5, 30};
    for (int c = 0; c < static_cast<int>(std::size(widths)); ++c) view->setColumnWidth(c, digit * widths[c]);
    column->addWidget(view);

    connect(searchField, &QLineEdit::textChanged, this, [this](const QString& text) {
        const bool valid = model->SetSearch(text);
        searchField->setStyleSheet(valid ? QString() : QStringLiteral("QLineEdit { color: #b00000; }"));
    });
    connect(view->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                if (following || !current.isValid()) return;
                if (CSubpic* spu = model->SpuAt(current.row())) emit SpuChosen(spu);
            });
}

std::vector<CSubpic*> CCaptionTable::SelectedSpus() const
{
    QModelIndexList selected = view->selectionModel()->selectedRows();
    // selectedRows promises no order, so the rows are sorted to give the SPUs from top to bottom.
    std::sort(selected.begin(), selected.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    std::vector<CSubpic*> out;
    out.reserve(static_cast<size_t>(selected.size()));
    for (const QModelIndex& i : selected)
        if (CSubpic* spu = model->SpuAt(i.row())) out.push_back(spu);
    return out;
}

void CCaptionTable::FollowCurrent(const CSubpic* spu)
{
    model->SetCurrent(spu);
    const int row = model->RowOf(spu);
    // The search or the boxes may leave this SPU out: the view's current row and scroll position
    // then stay.
    if (row < 0) return;
    const QModelIndex index = model->index(row, 0);
    // Only the row is compared, so a current cell in another column of the same row keeps its
    // column.
    if (view->selectionModel()->currentIndex().row() != row) {
        following = true;
        // NoUpdate leaves the selected rows alone; currentRowChanged fires within this call, while
        // the flag is set.
        view->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        following = false;
    }
    view->scrollTo(index);
}

bool CCaptionTable::eventFilter(QObject* watched, QEvent* event)
{
    const bool mouseEvent = event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseMove;
    if (watched == grip && mouseEvent) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (event->type() == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
            gripFrom = static_cast<int>(mouse->globalPosition().x());
            return true;
        }
        if (event->type() == QEvent::MouseMove && (mouse->buttons() & Qt::LeftButton)) {
            const int x = static_cast<int>(mouse->globalPosition().x());
            if (x != gripFrom) emit GripDragged(x - gripFrom);
            // Each signal carries only the step since the last one: a press at 500, then moves to
            // 490 and 485, give -10 and -5.
            gripFrom = x;
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
