#include "video/picturescaler.h"

#include <cstring>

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
    // An odd width takes libswscale's slow path (five times the time at
    // 1331 pixels): the picture is scaled one column narrower, and the last
    // column repeats the one before it.
    const int scaledWidth = width > 1 && width % 2 == 1 ? width - 1 : width;
    context = sws_getCachedContext(context, picture.width, picture.height, static_cast<AVPixelFormat>(picture.format),
                                   scaledWidth, height, AV_PIX_FMT_BGRA, enlarged ? SWS_FAST_BILINEAR : SWS_BILINEAR,
                                   nullptr, nullptr, nullptr);
    if (!context) return false;
    uint8_t* dst[4] = {pixels, nullptr, nullptr, nullptr};
    int dstStride[4] = {bytesPerLine, 0, 0, 0};
    if (sws_scale(context, picture.data, picture.linesize, 0, picture.height, dst, dstStride) != height) return false;
    if (scaledWidth != width)
        for (int y = 0; y < height; ++y) {
            uint8_t* row = pixels + static_cast<size_t>(y) * bytesPerLine;
            std::memcpy(row + 4 * static_cast<size_t>(scaledWidth), row + 4 * static_cast<size_t>(scaledWidth - 1), 4);
        }
    return true;
}
