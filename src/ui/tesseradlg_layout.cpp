// The window's size: it grows beyond its template's size, and the extra room
// goes to the picture. The controls keep their layout below the video area,
// shifted down by the extra height and across by half the extra width (the
// info panel widens into the room on its left instead); the video area is
// laid out again with the larger height (tesseradlg_video.cpp).
#include <QComboBox>
#include <QLineEdit>
#include <QResizeEvent>
#include <QSlider>
#include <QTableView>
#include <QTextEdit>

#include "ui/captiontable.h"

#include <algorithm>

#include "ui/templates.h"
#include "ui/tesseradlg.h"
#include "video/videolayout.h"

namespace {

// The table's width when it is first shown.
constexpr int TABLE_FIRST_WIDTH = 560;
// The most the selection's frame and its boxes widen in a large window:
// enough for the longest stream and title labels.
constexpr int SELECTION_WIDER_DLU = 64;

}  // namespace

int CTesseraDlg::ContentWidth() const
{
    return tableShown && captionTable ? std::max(0, width() - tableWidth) : width();
}

void CTesseraDlg::PlaceCaptionTable()
{
    if (!captionTable) return;
    const QSize base = layout.MapSize(MAIN_WIDTH_DLU, MAIN_HEIGHT_DLU);
    if (tableWidth < CCaptionTable::MINIMUM_WIDTH) tableWidth = TABLE_FIRST_WIDTH;
    if (!tableShown) {
        captionTable->hide();
        setMinimumSize(base);
        return;
    }
    // The picture and the controls keep at least the template's width.
    tableWidth = std::clamp(tableWidth, static_cast<int>(CCaptionTable::MINIMUM_WIDTH),
                            std::max(static_cast<int>(CCaptionTable::MINIMUM_WIDTH), width() - base.width()));
    setMinimumSize(base.width() + CCaptionTable::MINIMUM_WIDTH, base.height());
    captionTable->setGeometry(ContentWidth(), 0, tableWidth, height());
    captionTable->show();
}

void CTesseraDlg::ToggleCaptionTable()
{
    const int before = ContentWidth();
    tableShown = tableShown ? 0 : 1;
    if (tableWidth < CCaptionTable::MINIMUM_WIDTH) tableWidth = TABLE_FIRST_WIDTH;
    // The picture and the controls keep their width: the window grows by
    // the table's, or gives it back (a maximised window keeps its size).
    if (!isMaximized() && !isFullScreen()) {
        if (tableShown) setMinimumSize(layout.MapSize(MAIN_WIDTH_DLU, MAIN_HEIGHT_DLU).width() + CCaptionTable::MINIMUM_WIDTH, minimumHeight());
        else setMinimumSize(layout.MapSize(MAIN_WIDTH_DLU, MAIN_HEIGHT_DLU));
        resize(tableShown ? before + tableWidth : before, height());
    }
    PlaceCaptionTable();
    PlaceControls();
    LayOutVideoArea();
    if (tableShown) {
        RefreshSelection();
        captionTable->FollowCurrent(currentSpu);
        captionTable->View()->setFocus();
    }
}

void CTesseraDlg::OnTableGrip(int dx)
{
    const int before = tableWidth;
    tableWidth -= dx;
    PlaceCaptionTable();
    if (tableWidth == before) return;
    PlaceControls();
    LayOutVideoArea();
}

void CTesseraDlg::PlaceControls()
{
    const QSize base = layout.MapSize(MAIN_WIDTH_DLU, MAIN_HEIGHT_DLU);
    const QPoint shift((ContentWidth() - base.width()) / 2, height() - base.height());
    // The info panel's frame and what it holds keep their left edge, and
    // the frame and the panel take the room the shift leaves on their left:
    // the panel's long lines need the width.
    //
    // The "Subpic selection" frame takes a quarter of the extra width (at
    // most SELECTION_WIDER_DLU) from that room, on its left: its boxes widen
    // by as much and show more of their labels; its arrows keep their place.
    // The frame below it widens with it, what it holds in its middle.
    QRect infoFrame, selectionFrame, belowFrame;
    QRect streamRect;
    for (const CDialogTemplate::Placed& p : layout.Built())
        if (p.widget == streamCombo) streamRect = p.rect;
    for (const CDialogTemplate::Placed& p : layout.Built()) {
        if (!p.widget->inherits("QGroupBox")) continue;
        if (p.rect.left() < base.width() / 4) infoFrame = p.rect;
        if (p.rect.contains(streamRect)) selectionFrame = p.rect;
    }
    for (const CDialogTemplate::Placed& p : layout.Built())
        if (p.widget->inherits("QGroupBox") && !selectionFrame.isEmpty() && p.rect.top() > selectionFrame.bottom() &&
            p.rect.left() <= selectionFrame.left() && p.rect.right() > selectionFrame.left())
            belowFrame = p.rect;
    const int extra = std::max(0, shift.x());
    const int selectionWider = std::min(extra / 2, layout.MapSize(SELECTION_WIDER_DLU, 0).width());
    const int wider = extra - selectionWider;
    for (const CDialogTemplate::Placed& p : layout.Built()) {
        const bool leftColumn = !infoFrame.isEmpty() && infoFrame.contains(p.rect);
        if (leftColumn) {
            const bool widens = p.widget == infoPanel || p.rect == infoFrame;
            p.widget->setGeometry(QRect(p.rect.topLeft() + QPoint(0, shift.y()),
                                        QSize(p.rect.width() + (widens ? wider : 0), p.rect.height())));
            continue;
        }
        QPoint left(0, 0);
        int grow = 0;
        if (!selectionFrame.isEmpty() && selectionFrame.contains(p.rect)) {
            const bool widens = p.rect == selectionFrame || p.widget->inherits("QComboBox");
            grow = widens ? selectionWider : 0;
            if (widens || p.widget == Control(IDC_SPU_COUNT)) left.setX(selectionWider);
        } else if (p.rect == belowFrame) {
            grow = selectionWider;
            left.setX(selectionWider);
        } else if (!belowFrame.isEmpty() && belowFrame.contains(p.rect)) {
            left.setX(selectionWider / 2);
        }
        p.widget->setGeometry(QRect(p.rect.topLeft() + shift - left, QSize(p.rect.width() + grow, p.rect.height())));
    }
    laidOutSize = size();
    // The boxes' fields show as much of their labels as they now hold; a
    // field being typed in keeps its text.
    for (QComboBox* combo : {streamCombo, titleCombo})
        if (combo && !combo->lineEdit()->hasFocus()) ShowFitted(combo);
}

void CTesseraDlg::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    if (size() == laidOutSize) return;
    PlaceCaptionTable();
    PlaceControls();
    // A size the user gave the window by hand ends the display size.
    if (displaySizeActive && size() != DisplaySizeWindow()) displaySizeActive = false;
    LayOutVideoArea();
}

QSize CTesseraDlg::DisplaySizeWindow() const
{
    const QSize base = layout.MapSize(MAIN_WIDTH_DLU, MAIN_HEIGHT_DLU);
    // The template's video area, and the lines of the picture at scale 1.
    const int baseArea = positionSlider->geometry().top() - (height() - base.height()) - 20;
    const int lines = g_videoFormat.load() == 1 ? 576 : 480;
    const VideoLayout l = LayoutVideoArea(0, 0, lines, g_videoFormat.load(), aspectCode.load(std::memory_order_acquire));
    const int pictureWidth = static_cast<int>(static_cast<double>(l.scaleX) * 720);
    return QSize(std::max(base.width(), pictureWidth + 20) + (tableShown ? tableWidth : 0),
                 base.height() + std::max(0, lines - baseArea));
}

void CTesseraDlg::ToggleDisplaySize()
{
    if (isMaximized()) showNormal();
    if (displaySizeActive) {
        displaySizeActive = false;
        resize(sizeBeforeDisplaySize);
        return;
    }
    sizeBeforeDisplaySize = size();
    const QSize want = DisplaySizeWindow();
    resize(want);
    displaySizeActive = size() == want;
}
