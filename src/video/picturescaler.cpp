#include "video/picturescaler.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

CPictureScaler::~CPictureScaler() { sws_freeContext(context); }

bool CPictureScaler::Scale(const AVFrame& picture, uint8_t* pixels, int width, int height, int bytesPerLine)
{
    if (picture.width <= 0 || picture.height <= 0 || width <= 0 || height <= 0) return false;
    // Bilinear where the picture is shrunk, as nearest-neighbour shimmers
    // there; the faster bilinear where it is enlarged (a large window), which
    // looks the same there at half the time.
    const bool enlarged = width >= picture.width && height >= picture.height;
    context = sws_getCachedContext(context, picture.width, picture.height, static_cast<AVPixelFormat>(picture.format),
                                   width, height, AV_PIX_FMT_BGRA, enlarged ? SWS_FAST_BILINEAR : SWS_BILINEAR,
                                   nullptr, nullptr, nullptr);
    if (!context) return false;
    uint8_t* dst[4] = {pixels, nullptr, nullptr, nullptr};
    int dstStride[4] = {bytesPerLine, 0, 0, 0};
    return sws_scale(context, picture.data, picture.linesize, 0, picture.height, dst, dstStride) == height;
}
