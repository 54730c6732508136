// The picture the preview window shows: written by whichever thread painted
// last (the decoding worker, or the caller of a repaint), read by the window
// on the user-interface thread. Shared by the window and the preview, so that
// either may go first.
#pragma once

#include <QImage>
#include <mutex>

class CPreviewSurface {
public:
    void Publish(QImage picture)
    {
        std::lock_guard<std::mutex> hold(lock);
        image = std::move(picture);
    }
    // A shallow copy; QImage copies on write, so the copy stays as it is.
    QImage Snapshot() const
    {
        std::lock_guard<std::mutex> hold(lock);
        return image;
    }

private:
    mutable std::mutex lock;
    QImage image;
};
