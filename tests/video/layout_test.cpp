// The layout of the video area, to the pixel.
#include <gtest/gtest.h>

#include "video/videolayout.h"

namespace {

struct LayoutCase {
    const char* name;
    int format;  // 1 PAL, 2 NTSC
    int aspect;
    float scaleX, scaleY;
    int left, top, right, bottom;
};

// Client area 800 wide, videoAreaHeight 400.
const LayoutCase CASES[] = {
    {"PAL 16:9", 1, 3, 0.98765433f, 0.69444442f, 44, 10, 756, 410},
    {"NTSC 4:3", 2, 2, 0.7407407f, 0.8333333f, 133, 10, 667, 410},
    {"PAL 4:3", 1, 2, 0.7407407f, 0.69444442f, 133, 10, 667, 410},
    // Single-precision scaleY: 0.69444442 x 720 is 499.99998, so 499 wide.
    {"PAL square", 1, 1, 0.69444442f, 0.69444442f, 150, 10, 650, 410},
    // Wider than the window: margin -41 on both sides.
    {"PAL 2.21:1", 1, 4, 1.2277777f, 0.69444442f, -41, 10, 841, 410},
    {"unknown format, unknown aspect", 0, 7, 0.8333333f, 0.8333333f, 100, 10, 700, 410},
};

TEST(VideoLayout, EdgeCasesToThePixel)
{
    for (const LayoutCase& c : CASES) {
        SCOPED_TRACE(c.name);
        const VideoLayout l = LayoutVideoArea(800, 600, 400, c.format, c.aspect);
        EXPECT_FLOAT_EQ(l.scaleX, c.scaleX);
        EXPECT_FLOAT_EQ(l.scaleY, c.scaleY);
        EXPECT_EQ(l.left, c.left);
        EXPECT_EQ(l.top, c.top);
        EXPECT_EQ(l.right, c.right);
        EXPECT_EQ(l.bottom, c.bottom);
    }
}

TEST(VideoLayout, WidthIsTruncatedFromTheFloatScale)
{
    // PAL square samples: w must come out 499, which only the float scaleY gives.
    const VideoLayout l = LayoutVideoArea(800, 600, 400, 1, 1);
    EXPECT_EQ(l.right - l.left, 500);  // 800 - 2 x 150
    EXPECT_EQ(static_cast<int>(static_cast<double>(l.scaleX) * 720), 499);
}

TEST(VideoLayout, InitialisationBeforeAnyFormatUsesNtscLines)
{
    const VideoLayout l = LayoutVideoArea(640, 700, 480, 0, 0);
    EXPECT_FLOAT_EQ(l.scaleY, 1.0f);
    EXPECT_FLOAT_EQ(l.scaleX, 1.0f);
    EXPECT_EQ(l.left, -40);  // (640 - 720) / 2
    EXPECT_EQ(l.right, 680);
    EXPECT_EQ(l.top, 10);
    EXPECT_EQ(l.bottom, 490);
}

}  // namespace
