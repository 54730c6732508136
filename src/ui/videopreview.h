// CVideoPreview: the MPEG-2 video preview. It opens the VOB files of a set,
// decodes the picture found at a pack index on a worker thread of its own,
// paints it scaled into a child window of the main window, and after every
// picture it paints calls the overlay callback, so that the subpicture can be
// drawn over it.
//
// Threads: CreatePreview, SetOverlayCallback, OpenFiles and CloseFiles on the
// user-interface thread; ShowFrameAt, WaitIdle, SetScale, SetPosition and
// ShowWindow on any thread. A decoded picture is painted, and the callback
// run, on the decoding worker; a repaint (OpenFiles, SetScale, SetPosition)
// too, while the caller waits. Whatever other threads do to the window goes
// through a CUiQueue. Constructed and destroyed on the user-interface thread.
#pragma once

#include <QPointer>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ui/uiqueue.h"
#include "video/decodeworker.h"
#include "video/picturescaler.h"
#include "video/videodecoder.h"

class QImage;
class QPainter;
class QWidget;
class CPreviewFiles;
class CPreviewSurface;
class CPreviewWidget;

// The show commands and the style CreatePreview takes.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOW = 5;
constexpr int WS_CHILD = 0x40000000;

// Runs after every picture the preview paints, once the picture is painted.
// `painter` draws on that picture before it reaches the screen. It is set up
// in the parent's client coordinates (the picture's top-left corner is the
// window position given to SetPosition) and clipped to the picture, so that
// an overlay drawn through it at videoRect lands on the video. It is valid
// for the call only. Runs on the decoding worker or on the repainting thread.
using OverlayCallback = void (*)(QPainter* painter, void* context);

class CVideoPreview {
public:
    static constexpr float MIN_SCALE = 0.01f;
    static constexpr float MAX_SCALE = 4.5f;

    CVideoPreview();
    // Waits for the worker; the window goes with its parent.
    ~CVideoPreview();
    CVideoPreview(const CVideoPreview&) = delete;
    CVideoPreview& operator=(const CVideoPreview&) = delete;

    // A child window of `parent` at (x, y), sized to the picture (720 x 480
    // until one is known) times the factors, shown for SW_SHOW. The window
    // never has controls of its own and is always painted plainly, so
    // hideControls, style and gdiOnly change nothing.
    QWidget* CreatePreview(QWidget* parent, float scaleX, float scaleY, int x, int y, int showCommand,
                           bool hideControls, int style, bool gdiOnly);
    void SetOverlayCallback(OverlayCallback callback, void* context);

    // Opens `path` (with followSequence also VTS_nn_2.VOB, _3, ... after
    // VTS_nn_1.VOB while they exist), reads the first picture to learn the
    // picture size, sets the display flag and repaints. 0 when at least one
    // file opened.
    int OpenFiles(const char* path, bool followSequence, bool display);
    // Clamps packIndex to 0..total packs and, when the worker is idle and
    // files are open, decodes there the first picture it can show and paints
    // it. Otherwise the request is dropped. Returns the clamped index.
    int ShowFrameAt(int packIndex, bool display);
    // As ShowFrameAt, the picture a player shows at `pts` (the PES clock):
    // that of the VOBU whose span holds it, near the NAV pack at packIndex
    // (CVideoDecoder::DecodePictureAt); with a negative pts, ShowFrameAt.
    int ShowFrameAtTime(int packIndex, int64_t pts, bool display);
    // Returns when the worker is idle. On the user-interface thread it keeps
    // serving cross-thread calls (Qt's queued and blocking-queued calls) while
    // it waits, so a worker blocked on the window can finish; it dispatches
    // no input, timer or paint events.
    void WaitIdle();
    // Factors within 0.01..4.5; resizes the window, repaints. A repaint waits
    // for a running decode and is the worker's next job, so that the last
    // picture painted is the newest, at the newest size.
    void SetScale(float scaleX, float scaleY);
    // Moves the window's top-left corner in the parent, repaints.
    void SetPosition(int x, int y);
    // Shows or hides the window, from any thread.
    void ShowWindow(bool visible);
    void CloseFiles();

    // What tests and the window may look at.
    int64_t TotalPacks() const;
    std::vector<std::string> FilePaths() const;
    float ScaleX() const;
    float ScaleY() const;
    int PictureWidth() const;
    int PictureHeight() const;
    bool Displaying() const { return display.load(); }
    // The last picture decoded (null when none was found), unscaled.
    PictureRef LastPicture() const;
    // What the window shows: the scaled picture with the overlay on it.
    QImage PaintedPicture() const;
    QWidget* Window() const;

private:
    void Decode(const std::shared_ptr<CPreviewFiles>& files, int64_t pack, bool paint, int64_t pts = -1);
    void Paint(const PictureRef& picture, CPictureScaler& scaler);
    void Repaint();
    void RepaintLast(CPictureScaler& scaler);
    void ApplyGeometry();
    void RequestUpdate();
    void WaitForWorker();

    mutable std::mutex stateLock;  // guards the members up to `decoder`
    std::shared_ptr<CPreviewFiles> files;
    float scaleX = 1.0f;
    float scaleY = 1.0f;
    int posX = 0;
    int posY = 0;
    int pictureWidth = 720;
    int pictureHeight = 480;
    PictureRef lastPicture;
    bool havePicture = false;
    OverlayCallback callback = nullptr;
    void* callbackContext = nullptr;
    QPointer<CPreviewWidget> widget;

    std::atomic<bool> display{false};
    std::shared_ptr<CPreviewSurface> surface;
    CUiQueue uiQueue;              // window work from other threads
    CVideoDecoder decoder;         // worker only
    CPictureScaler workerScaler;   // worker only
    CDecodeWorker worker;          // last: stops before the rest goes
};
