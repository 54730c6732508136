/*
 * Translates between the stored rectangle, which includes the window's frame, and Qt's resize,
 * which takes the client area alone.
 */
#include "ui/widgetplacement.h"

#include <QWidget>

void CWidgetPlacement::GetScreenRect(int& x, int& y, int& width, int& height) const
{
    QRect frame = window->frameGeometry();
    x = frame.x();
    y = frame.y();
    width = frame.width();
    height = frame.height();
}

void CWidgetPlacement::SetScreenRect(int x, int y, int width, int height, bool moveOnly)
{
    // move() places the frame's corner, as the stored rectangle is the frame's.
    window->move(x, y);
    if (moveOnly) return;
    // With a frame of 810 x 640 around a client area of 800 x 600, the extra is 10 x 40, so a
    // stored 500 x 300 resizes the client area to 490 x 260.
    QSize extra = window->frameGeometry().size() - window->geometry().size();
    window->resize(qMax(1, width - extra.width()), qMax(1, height - extra.height()));
}

void CWidgetPlacement::GetClientSize(int& width, int& height) const
{
    width = window->width();
    height = window->height();
}

void CWidgetPlacement::SetClientSize(int width, int height)
{
    const QSize least = window->minimumSize();
    window->resize(qMax(width, least.width()), qMax(height, least.height()));
}
