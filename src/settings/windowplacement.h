// CWindowPlacement: what the settings store needs of a window, so that
// settings/ knows nothing of the window system. Rectangles are in screen
// coordinates and cover the whole window, frame included.
#pragma once

class CWindowPlacement {
public:
    virtual ~CWindowPlacement() = default;

    // Left, top, width and height of the window on the screen.
    virtual void GetScreenRect(int& x, int& y, int& width, int& height) const = 0;
    // Moves the window's top-left corner to (x, y); unless moveOnly, also
    // gives it the size width x height.
    virtual void SetScreenRect(int x, int y, int width, int height, bool moveOnly) = 0;
    // The client area's size, without the frame: what a size entry keeps, so
    // that a frame the window system adds never makes the window grow.
    virtual void GetClientSize(int& width, int& height) const = 0;
    virtual void SetClientSize(int width, int height) = 0;
};
