// The overlay: the current SPU drawn over its video picture in the colours of
// its V/CID's CLUT, and the four swatches of those colours.
//
// The window keeps a back buffer of its client area. Each composition puts
// the picture (or black) into the video area and blends the SPU over it
// there, so the screen never shows the picture without its SPU; paintEvent
// only copies the back buffer out. The preview's own window stays hidden.
#include <QCheckBox>
#include <QPaintDevice>
#include <QPainter>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <vector>

#include "spu/subpic.h"
#include "ui/tesseradlg.h"
#include "ui/uiqueue.h"

namespace {

constexpr int SWATCH_IDS[4] = {IDC_SWATCH_B, IDC_SWATCH_P, IDC_SWATCH_E1, IDC_SWATCH_E2};  // by pixel code

// The surface is made only for an area the index bitmap can hold; Render
// draws any other SPU fully transparent, so there is nothing to blend.
bool SurfaceFits(int32_t width, int32_t stride, int32_t height)
{
    return width > 0 && height > 0 && stride >= width && width <= INDEX_BITMAP_SIZE / height &&
           height + 1 < LINE_START_ENTRIES;
}

// A product of an integer and a single-precision factor, in double
// precision, truncated toward zero.
int Scaled(int32_t value, float factor) { return static_cast<int>(static_cast<double>(value) * factor); }

// Blends `src` (srcW x srcH pixels, B, G, R, A premultiplied, rows bottom-up)
// stretched nearest-neighbour onto `to` of `dst` (32-bit, B, G, R, X):
// dst = src + dst * (255 - a) / 255 per channel, truncated, only within
// `within`. Returns the part of `to` that was blended.
QRect BlendStretched(QImage& dst, const uint8_t* src, int srcW, int srcH, const QRect& to, const QRect& within)
{
    const QRect clip = to & within & dst.rect();
    if (clip.isEmpty() || srcW <= 0 || srcH <= 0) return QRect();
    const int64_t w = to.width(), h = to.height();
    // Each destination pixel takes the source pixel under its centre.
    std::vector<int> column(clip.width());
    for (int i = 0; i < clip.width(); ++i) {
        const int64_t u = clip.left() + i - to.left();
        column[i] = static_cast<int>((2 * u + 1) * srcW / (2 * w));
    }
    const size_t srcRowBytes = static_cast<size_t>(srcW) * 4;
    for (int yy = clip.top(); yy <= clip.bottom(); ++yy) {
        const int64_t v = yy - to.top();
        const int line = static_cast<int>((2 * v + 1) * srcH / (2 * h));
        const uint8_t* row = src + static_cast<size_t>(srcH - 1 - line) * srcRowBytes;
        uint8_t* out = dst.scanLine(yy) + 4 * static_cast<size_t>(clip.left());
        for (int i = 0; i < clip.width(); ++i, out += 4) {
            const uint8_t* s = row + 4 * static_cast<size_t>(column[i]);
            const unsigned a = s[3];
            if (a == 0) continue;  // premultiplied: the colour is 0 as well
            if (a == 255) {
                out[0] = s[0];
                out[1] = s[1];
                out[2] = s[2];
                continue;
            }
            const unsigned keep = 255 - a;
            for (int c = 0; c < 3; ++c) out[c] = static_cast<uint8_t>(s[c] + out[c] * keep / 255);
        }
    }
    return clip;
}

// The surface (rows bottom-up) reduced to outW x outH pixels, each of them
// the most opaque pixel of what it covers, where outW is 1 or the stride and
// outH 1 or the height. Only the first `width` columns hold the SPU.
const uint8_t* CollapseSurface(const uint8_t* src, int width, int stride, int height, int outW, int outH)
{
    static thread_local std::vector<uint8_t> out;
    out.assign(static_cast<size_t>(outW) * outH * 4, 0);
    for (int line = 0; line < height; ++line) {
        const uint8_t* row = src + static_cast<size_t>(line) * stride * 4;
        uint8_t* to = out.data() + static_cast<size_t>(outH == 1 ? 0 : line) * outW * 4;
        for (int col = 0; col < width; ++col) {
            uint8_t* pixel = to + 4 * static_cast<size_t>(outW == 1 ? 0 : col);
            if (row[4 * col + 3] > pixel[3]) std::memcpy(pixel, row + 4 * col, 4);
        }
    }
    return out.data();
}

}  // namespace

void CTesseraDlg::DrawOverlay(bool clearOnly)
{
    if (!CUiQueue::OnUiThread()) {
        // Through our queue, which the window's waits serve.
        uiQueue.Post([this, clearOnly] { ComposeOverlay(clearOnly); });
        return;
    }
    ComposeOverlay(clearOnly);
}

void CTesseraDlg::RedrawOverlay() { ComposeOverlay(false); }


void CTesseraDlg::FillSwatch(int control, const uint8_t* entry)
{
    QWidget* swatch = Control(control);
    if (!swatch || !entry) return;
    EnsureBackBuffer();
    // Hidden controls keep their place in the client area.
    const QRect r = swatch->geometry();
    QPainter painter(&backBuffer);
    painter.fillRect(r, QColor(entry[0], entry[1], entry[2]));
    swatchesShown = true;
    update(r);
}

void CTesseraDlg::EnsureBackBuffer()
{
    if (backBuffer.size() == size()) return;
    backBuffer = QImage(size(), QImage::Format_RGB32);
    backBuffer.fill(palette().color(QPalette::Window));
    overlayRect = QRect();
    composedVideoRect = QRect();
    swatchesShown = false;
}

void CTesseraDlg::ComposeOverlay(bool clearOnly)
{
    // A picture's call that arrives while the window goes away draws nothing.
    if (closing.load()) return;

    // The bitmap's lock comes first and stays for the whole composition: a
    // job's Move changes the SPU's place and decodes other SPUs into the same
    // bitmap. Waiting for it serves the workers' calls, which may compose or
    // change the current SPU themselves; so nothing is drawn, and the current
    // SPU is not read, before the lock is ours.
    std::unique_lock<std::recursive_mutex> bitmap(IndexBitmapLock(), std::defer_lock);
    if (!clearOnly && currentSpu && !LockIndexBitmap(bitmap)) {
        // A job holds the bitmap and waits for this thread: the last
        // composition stays on the screen, and this one is tried again.
        if (!composeRetryPending) {
            composeRetryPending = true;
            QTimer::singleShot(100, this, [this] {
                composeRetryPending = false;
                ComposeOverlay(false);
            });
        }
        return;
    }

    const QColor background = palette().color(QPalette::Window);
    EnsureBackBuffer();
    QRegion changed(videoRect);
    // The picture as it is now (a shallow copy); where it covers the whole
    // video area under an SPU, the area needs no black first.
    QImage frame;
    QPoint frameOrigin;
    {
        std::lock_guard<std::mutex> hold(frameLock);
        frame = videoFrame;
        frameOrigin = videoFrameOrigin;
    }
    const bool frameCovers = showVideo && !clearOnly && currentSpu && bitmap.owns_lock() && !frame.isNull() &&
                             QRect(frameOrigin, frame.size()).contains(videoRect);
    {
        QPainter painter(&backBuffer);
        // What the last composition drew outside today's video area goes back
        // to the window's background.
        QRegion stale = QRegion(overlayRect) + QRegion(composedVideoRect);
        stale -= QRegion(videoRect);
        for (const QRect& r : stale) painter.fillRect(r, background);
        changed += stale;
        overlayRect = QRect();
        composedVideoRect = videoRect;
        if (!frameCovers) painter.fillRect(videoRect, Qt::black);
    }

    CSubpic* spu = clearOnly || !bitmap.owns_lock() ? nullptr : currentSpu;
    if (!spu) {
        // A reset: the old set's picture must not show under the new set's SPUs.
        if (clearOnly) {
            std::lock_guard<std::mutex> hold(frameLock);
            videoFrame = QImage();
        }
        if (fileCount == 0) DrawEmptyHint();
        DrawFitRows(changed);
        update(changed);
        return;
    }

    Clut clut;
    bool useClut = ClutFor(spu, &clut);
    ignoreClutCheck->setEnabled(useClut);
    ignoreClutCheck->setText(useClut ? QStringLiteral("Ignore CLUT") : QStringLiteral("No CLUT"));
    if (ignoreClutCheck->isChecked()) useClut = false;

    if (showVideo) {
        QPainter painter(&backBuffer);
        painter.setClipRect(videoRect);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        if (!frame.isNull()) painter.drawImage(frameOrigin, frame);
    }

    const int32_t stride = spu->stride, height = spu->height;
    if (!SurfaceFits(spu->width, stride, height)) {
        DrawFitRows(changed);
        update(changed);
        return;
    }
    // Shown SPUs are decoded already; the bitmap holds another one only when
    // a job decoded in between, and then this one is decoded again.
    if (g_indexBitmapSpu != spu) spu->Decode();
    overlaySurface.resize(static_cast<size_t>(stride) * static_cast<size_t>(height) * 4);
    uint8_t colours[4][3];
    std::memcpy(colours, spu->Render(overlaySurface.data(), useClut ? &clut : nullptr), sizeof colours);

    for (int k = 0; k < 4; ++k) FillSwatch(SWATCH_IDS[k], colours[k]);

    const int x = videoRect.left() + Scaled(spu->sx, scaleX);
    // While the fit's dialog is open, the SPU is shown where the fit would
    // move it (DrawFitRows outlines where it is).
    const int y = videoRect.top() + Scaled(spu->sy - (fitPreview ? fitPreviewLines : 0), scaleY);
    const int w = Scaled(stride, scaleX);
    // A tall SPU is squeezed into the video area's height; an area that
    // reaches past the picture (a malformed one) is cut at the video area's
    // edges, so that nothing is drawn over the controls.
    const int h = std::min(Scaled(height, scaleY), videoRect.height());
    const uint8_t* surface = overlaySurface.data();
    int surfaceW = stride, surfaceH = height;
    if (w <= 1 || h <= 1) {
        // At most one window pixel across or down: drawn one pixel large
        // there, with its most opaque pixel, so that it can be found.
        surfaceW = w <= 1 ? 1 : stride;
        surfaceH = h <= 1 ? 1 : height;
        surface = CollapseSurface(overlaySurface.data(), spu->width, stride, height, surfaceW, surfaceH);
    }
    overlayRect = BlendStretched(backBuffer, surface, surfaceW, surfaceH,
                                 QRect(x, y, std::max(1, w), std::max(1, h)), videoRect);
    changed += overlayRect;
    ++overlayGeneration;
    DrawFitRows(changed);
    update(changed);
}

void CTesseraDlg::DrawEmptyHint()
{
    if (videoRect.isEmpty()) return;
    QPainter painter(&backBuffer);
    painter.setClipRect(videoRect);
    painter.setPen(QColor(200, 200, 200));
    painter.setFont(font());
    painter.drawText(videoRect.adjusted(8, 8, -8, -8), Qt::AlignCenter | Qt::TextWordWrap,
                     QString::fromUtf8(EMPTY_HINT));
}

QRegion CTesseraDlg::OverlayRegion() const
{
    QRegion region = QRegion(composedVideoRect) + QRegion(overlayRect);
    if (swatchesShown)
        for (int id : SWATCH_IDS)
            if (QWidget* swatch = Control(id)) region += swatch->geometry();
    return region;
}

void CTesseraDlg::PaintOverlay(QPainter& painter, const QRegion& region)
{
    // First paint, or the video area moved since the last composition. With
    // an SPU to draw, the composition waits for the bitmap's lock, serving
    // other threads: not inside a paint event, but right after it.
    if (backBuffer.size() != size() || composedVideoRect != videoRect) {
        if (currentSpu)
            QMetaObject::invokeMethod(this, "RedrawOverlay", Qt::QueuedConnection);
        else
            ComposeOverlay(false);
    }
    const QRegion shown = OverlayRegion() & region;
    for (const QRect& r : shown) painter.drawImage(r.topLeft(), backBuffer, r);
    if (QRegion(overlayRect).subtracted(region).isEmpty()) paintedOverlayGeneration = overlayGeneration;
}

// After every picture the preview paints, on its worker or on the thread that
// asked for a repaint: the picture at its place, then the composition on the
// window's thread.
void CTesseraDlg::OverlayPainted(QPainter* painter, void* context)
{
    auto* dlg = static_cast<CTesseraDlg*>(context);
    QImage frame;
    QPoint origin;
    QPaintDevice* device = painter ? painter->device() : nullptr;
    if (device && device->devType() == QInternal::Image) {
        // A shallow copy: the preview paints nothing more into its picture
        // after this callback and hands it on whole (videopreview.cpp, Paint),
        // so no 4 MB copy per picture in a large window.
        frame = *static_cast<QImage*>(device);
        // The painter is set up in the window's client coordinates.
        const QPointF corner = painter->transform().map(QPointF(0, 0));
        origin = QPoint(-qRound(corner.x()), -qRound(corner.y()));
    }
    {
        std::lock_guard<std::mutex> hold(dlg->frameLock);
        dlg->videoFrame = std::move(frame);
        dlg->videoFrameOrigin = origin;
    }
    dlg->DrawOverlay(false);
}
