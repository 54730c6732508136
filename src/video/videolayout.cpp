#include "video/videolayout.h"

namespace {

// The factors are single-precision constants; the products are formed in
// double precision and stored as floats. Results depend on this to the pixel
// (aspect code 1 on PAL gives a 499-pixel picture, not 500).
constexpr float ASPECT_4_3 = 1.0f / 540;
constexpr float ASPECT_16_9 = 1.0f / 405;
constexpr float ASPECT_221 = 2.21f / 720;

}  // namespace

VideoLayout LayoutVideoArea(int clientWidth, int clientHeight, int videoAreaHeight, int videoFormat, int aspectCode)
{
    VideoLayout layout;
    layout.left = 0;
    layout.top = 0;
    layout.right = clientWidth;
    layout.bottom = clientHeight;

    const int lines = videoFormat == 1 ? 576 : 480;
    layout.scaleY = static_cast<float>(static_cast<double>(videoAreaHeight) / lines);
    const double tall = static_cast<double>(layout.scaleY) * lines;
    switch (aspectCode) {
    case 2: layout.scaleX = static_cast<float>(tall * ASPECT_4_3); break;
    case 3: layout.scaleX = static_cast<float>(tall * ASPECT_16_9); break;
    case 4: layout.scaleX = static_cast<float>(tall * ASPECT_221); break;
    default: layout.scaleX = layout.scaleY; break;
    }

    const int w = static_cast<int>(static_cast<double>(layout.scaleX) * 720);
    // Negative when the picture is wider than the window: it then overhangs
    // both sides equally.
    const int margin = (clientWidth - w) / 2;
    layout.left += margin;
    layout.right -= margin;
    layout.top += 10;
    layout.bottom = layout.top + videoAreaHeight;
    return layout;
}
