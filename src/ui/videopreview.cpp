#include "ui/videopreview.h"

#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>

extern "C" {
#include <libavutil/frame.h>
}

#include "ui/previewsurface.h"
#include "ui/previewwidget.h"
#include "video/previewfiles.h"

namespace {

float ClampScale(float s)
{
    // NaN counts as too small.
    if (!(s >= CVideoPreview::MIN_SCALE)) return CVideoPreview::MIN_SCALE;
    return std::min(s, CVideoPreview::MAX_SCALE);
}

}  // namespace

CVideoPreview::CVideoPreview() : surface(std::make_shared<CPreviewSurface>()) {}

CVideoPreview::~CVideoPreview()
{
    // A running job uses this object's members, so it has to end before they are torn down.
    WaitForWorker();
    std::lock_guard<std::mutex> hold(stateLock);
    files.reset();
}

QWidget* CVideoPreview::CreatePreview(QWidget* parent, float sx, float sy, int x, int y, int showCommand, bool, int,
                                      bool)
{
    auto* w = new CPreviewWidget(parent, surface);
    {
        std::lock_guard<std::mutex> hold(stateLock);
        scaleX = ClampScale(sx);
        scaleY = ClampScale(sy);
        posX = x;
        posY = y;
        widget = w;
    }
    // The size is applied before the widget is shown; on the user-interface thread the posted task
    // runs at once.
    ApplyGeometry();
    w->setVisible(showCommand != SW_HIDE);
    return w;
}

void CVideoPreview::SetOverlayCallback(OverlayCallback cb, void* context)
{
    std::lock_guard<std::mutex> hold(stateLock);
    callback = cb;
    callbackContext = context;
}

void CVideoPreview::WaitForWorker()
{
    if (CUiQueue::OnUiThread()) {
        // Serve what other threads hand to this one through our queues, and
        // nothing else: no input, timer, paint or call queued with Qt runs
        // inside the wait. What the worker left for the window (its size, a
        // repaint) is done before returning, and so is what the last
        // picture's callback handed over.
        worker.WaitIdle(&CUiQueue::DrainAll);
        CUiQueue::DrainAll();
    } else {
        worker.WaitIdle();
    }
}

void CVideoPreview::WaitIdle() { WaitForWorker(); }

int CVideoPreview::OpenFiles(const char* path, bool followSequence, bool displayFlag)
{
    WaitForWorker();
    {
        std::lock_guard<std::mutex> hold(stateLock);
        files.reset();
    }
    auto opened = std::make_shared<CPreviewFiles>();
    // The old set has been released by now, so a failed open leaves no files: TotalPacks gives 0
    // and ShowFrameAt starts no decode.
    if (opened->Open(path, followSequence) != 0) return -1;
    {
        std::lock_guard<std::mutex> hold(stateLock);
        files = opened;
    }
    // The first picture of the set tells its size. Another thread may slip a
    // request in between the wait and the start: then wait for that one too.
    while (!worker.TryStart([this, opened] { Decode(opened, 0, false); })) WaitForWorker();
    WaitForWorker();
    // Set only now, after the decode that ran with paint false, so that the new set's first
    // picture is painted once, by Repaint, at its own size.
    display = displayFlag;
    Repaint();
    return 0;
}

int CVideoPreview::ShowFrameAt(int packIndex, bool displayFlag)
{
    return ShowFrameAtTime(packIndex, -1, displayFlag);
}

int CVideoPreview::ShowFrameAtTime(int packIndex, int64_t pts, bool displayFlag)
{
    display = displayFlag;
    std::shared_ptr<CPreviewFiles> current;
    {
        std::lock_guard<std::mutex> hold(stateLock);
        current = files;
    }
    const int64_t total = current ? current->TotalPacks() : 0;
    const int64_t pack = std::clamp<int64_t>(packIndex, 0, total);
    if (current) worker.TryStart([this, current, pack, pts] { Decode(current, pack, true, pts); });
    return static_cast<int>(pack);
}

void CVideoPreview::SetScale(float sx, float sy)
{
    {
        std::lock_guard<std::mutex> hold(stateLock);
        scaleX = ClampScale(sx);
        scaleY = ClampScale(sy);
    }
    ApplyGeometry();
    Repaint();
}

void CVideoPreview::SetPosition(int x, int y)
{
    {
        std::lock_guard<std::mutex> hold(stateLock);
        posX = x;
        posY = y;
    }
    ApplyGeometry();
    Repaint();
}

void CVideoPreview::ShowWindow(bool visible)
{
    QPointer<CPreviewWidget> w;
    {
        std::lock_guard<std::mutex> hold(stateLock);
        w = widget;
    }
    // The widget belongs to its parent and may be gone by the time the task runs, hence the second
    // test inside it.
    uiQueue.Post([w, visible] {
        if (w) w->setVisible(visible);
    });
}

void CVideoPreview::CloseFiles()
{
    WaitForWorker();
    std::lock_guard<std::mutex> hold(stateLock);
    files.reset();
}

// On the worker: the picture at `pack` (at `pts` near it, when given), kept
// as the last one; painted when asked and the display flag is set.
void CVideoPreview::Decode(const std::shared_ptr<CPreviewFiles>& source, int64_t pack, bool paint, int64_t pts)
{
    PictureRef picture =
        pts >= 0 ? decoder.DecodePictureAt(*source, pack, pts) : decoder.DecodeFirstPicture(*source, pack);
    bool resized = false;
    {
        std::lock_guard<std::mutex> hold(stateLock);
        if (picture && (picture->width != pictureWidth || picture->height != pictureHeight)) {
            pictureWidth = picture->width;
            pictureHeight = picture->height;
            resized = true;
        }
        lastPicture = picture;
        havePicture = true;
    }
    if (resized) ApplyGeometry();
    if (paint && display) Paint(picture, workerScaler);
}

// Scales the picture to the window's size (black without one), lets the
// overlay draw on it, and hands it to the window.
void CVideoPreview::Paint(const PictureRef& picture, CPictureScaler& scaler)
{
    int x, y, width, height;
    OverlayCallback cb;
    void* context;
    {
        std::lock_guard<std::mutex> hold(stateLock);
        x = posX;
        y = posY;
        // At scale 1.5 a 720 x 480 picture gives 1080 x 720. Fractions are cut off, and the floor
        // of 1 keeps a tiny picture from giving an empty image. ApplyGeometry must use the same
        // formula, or image and widget would differ in size.
        width = std::max(1, static_cast<int>(pictureWidth * scaleX));
        height = std::max(1, static_cast<int>(pictureHeight * scaleY));
        cb = callback;
        context = callbackContext;
    }
    QImage image(width, height, QImage::Format_RGB32);
    if (image.isNull()) return;
    if (!picture || !scaler.Scale(*picture, image.bits(), width, height, static_cast<int>(image.bytesPerLine())))
        image.fill(Qt::black);
    if (cb) {
        // The painter has to be destroyed before the image is moved to the surface, so it lives in
        // this block only.
        QPainter painter(&image);
        // Maps the parent's coordinates onto the image: with x at 100, a point drawn at 130 lands
        // in column 30. The clip set next is in the parent's coordinates too, so it must follow
        // the shift.
        painter.translate(-x, -y);
        painter.setClipRect(QRect(x, y, width, height));
        // The last paint of the picture: the window keeps a shallow copy.
        cb(&painter, context);
    }
    surface->Publish(std::move(image));
    RequestUpdate();
}

// The worker paints every picture, one after another, so that a repaint
// never lands after the picture of a decode that ends later; the caller
// waits for a running decode, then for the repaint.
void CVideoPreview::Repaint()
{
    if (worker.OnWorkerThread()) {
        RepaintLast(workerScaler);
        return;
    }
    while (!worker.TryStart([this] { RepaintLast(workerScaler); })) WaitForWorker();
    WaitForWorker();
}

void CVideoPreview::RepaintLast(CPictureScaler& scaler)
{
    PictureRef picture;
    {
        std::lock_guard<std::mutex> hold(stateLock);
        if (!havePicture) return;
        picture = lastPicture;
    }
    if (!display) return;
    Paint(picture, scaler);
}

void CVideoPreview::ApplyGeometry()
{
    QPointer<CPreviewWidget> w;
    QRect r;
    {
        std::lock_guard<std::mutex> hold(stateLock);
        w = widget;
        r = QRect(posX, posY, std::max(1, static_cast<int>(pictureWidth * scaleX)),
                  std::max(1, static_cast<int>(pictureHeight * scaleY)));
    }
    if (!w) return;
    uiQueue.Post([w, r] {
        if (w) w->setGeometry(r);
    });
}

void CVideoPreview::RequestUpdate()
{
    QPointer<CPreviewWidget> w;
    {
        std::lock_guard<std::mutex> hold(stateLock);
        w = widget;
    }
    if (!w) return;
    uiQueue.Post([w] {
        if (w) w->update();
    });
}

int64_t CVideoPreview::TotalPacks() const
{
    std::lock_guard<std::mutex> hold(stateLock);
    return files ? files->TotalPacks() : 0;
}

std::vector<std::string> CVideoPreview::FilePaths() const
{
    std::lock_guard<std::mutex> hold(stateLock);
    return files ? files->Paths() : std::vector<std::string>{};
}

float CVideoPreview::ScaleX() const
{
    std::lock_guard<std::mutex> hold(stateLock);
    return scaleX;
}

float CVideoPreview::ScaleY() const
{
    std::lock_guard<std::mutex> hold(stateLock);
    return scaleY;
}

int CVideoPreview::PictureWidth() const
{
    std::lock_guard<std::mutex> hold(stateLock);
    return pictureWidth;
}

int CVideoPreview::PictureHeight() const
{
    std::lock_guard<std::mutex> hold(stateLock);
    return pictureHeight;
}

PictureRef CVideoPreview::LastPicture() const
{
    std::lock_guard<std::mutex> hold(stateLock);
    return lastPicture;
}

QImage CVideoPreview::PaintedPicture() const { return surface->Snapshot(); }

QWidget* CVideoPreview::Window() const
{
    std::lock_guard<std::mutex> hold(stateLock);
    // Null before CreatePreview and again once the parent has destroyed the widget.
    return widget.data();
}
