// CWidgetPlacement: a top-level Qt window as the settings store sees it.
#pragma once

#include "settings/windowplacement.h"

class QWidget;

class CWidgetPlacement : public CWindowPlacement {
public:
    explicit CWidgetPlacement(QWidget* widget) : window(widget) {}

    // The frame's rectangle: where the window is, title bar included.
    void GetScreenRect(int& x, int& y, int& width, int& height) const override;
    void SetScreenRect(int x, int y, int width, int height, bool moveOnly) override;
    // The client area's size; a smaller one than the window's minimum gives the minimum.
    void GetClientSize(int& width, int& height) const override;
    void SetClientSize(int width, int height) override;

private:
    QWidget* window;
};
