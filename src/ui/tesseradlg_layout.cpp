// The window's size: it grows beyond its template's size, and the extra room
// goes to the picture. The controls keep their layout below the video area,
// shifted down by the extra height and across by half the extra width (the
// info panel widens into the room on its left instead); the video area is
// laid out again with the larger height (tesseradlg_video.cpp).
#include <QResizeEvent>
#include <QSlider>
#include <QTextEdit>

#include <algorithm>

#include "ui/templates.h"
#include "ui/tesseradlg.h"
#include "video/videolayout.h"

void CTesseraDlg::PlaceControls()
{
    const QSize base = layout.MapSize(MAIN_WIDTH_DLU, MAIN_HEIGHT_DLU);
    const QPoint shift((width() - base.width()) / 2, height() - base.height());
    for (const CDialogTemplate::Placed& p : layout.Built()) {
        if (p.widget == infoPanel) {
            // The info panel keeps its left edge and takes the room that
            // the shift leaves on its left: its long lines need the width.
            p.widget->setGeometry(QRect(p.rect.topLeft() + QPoint(0, shift.y()),
                                        QSize(p.rect.width() + std::max(0, shift.x()), p.rect.height())));
            continue;
        }
        p.widget->move(p.rect.topLeft() + shift);
    }
    laidOutSize = size();
}

void CTesseraDlg::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    if (size() == laidOutSize) return;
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
    return QSize(std::max(base.width(), pictureWidth + 20), base.height() + std::max(0, lines - baseArea));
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
