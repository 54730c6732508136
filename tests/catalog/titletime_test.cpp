// Title times as text: the forms tessera-cli and the window take and show.
#include "catalog/titletime.h"

#include <gtest/gtest.h>

#include "ifo/navtables.h"

namespace {

// Ticks run at 90 per millisecond, and the text is rounded to the nearest one: 44 spare ticks are
// dropped, 45 carry into the next. A negative time is formatted by its magnitude with the sign in
// front.
TEST(TitleTime, FormatsToTheMillisecond)
{
    const struct {
        int64_t ticks;
        const char* text;
    } cases[] = {
        {0, "0:00:00.000"},
        {62345 * 90, "0:01:02.345"},
        {62345 * 90 + 44, "0:01:02.345"},  // below half a millisecond
        {62345 * 90 + 45, "0:01:02.346"},
        {(2 * 3600 + 59 * 60 + 59) * 90000LL + 999 * 90, "2:59:59.999"},
        {-120 * 90, "-0:00:00.120"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatTitleTime(c.ticks), c.text) << c.ticks;
    // The 10 spare ticks are a ninth of a millisecond and must not show: plain division by 90000
    // would give about 62.34511.
    EXPECT_DOUBLE_EQ(TitleSeconds(62345 * 90 + 10), 62.345);
}

TEST(TitleTime, ParsesTheThreeFormsAndRefusesTheRest)
{
    // Only the leading field may pass 59: "75:00" is 75 * 60 s, while "1:60" is refused. Digits
    // past the third decimal are cut, not rounded, so "0.0019" gives 1 ms.
    const struct {
        const char* text;
        int64_t ms;  // -1: refused
    } cases[] = {
        {"1:02:03.456", 3723456},
        {"0:01:02.345", 62345},
        {"1:02:03", 3723000},
        {"01:02", 62000},
        {"75:00", 4500000},
        {"01:02.5", 62500},
        {"62.345", 62345},
        {"62", 62000},
        {"0.0019", 1},
        {"", -1},
        {":", -1},
        {"1:60", -1},
        {"1:00:60", -1},
        {"1:2:3:4", -1},
        {"1.", -1},
        {"-1", -1},
        {"1:02x", -1},
        {"1e3", -1},
        {"9999999999", -1},
    };
    for (const auto& c : cases) {
        // No row expects -7, so a parser that reports success without storing a result fails the
        // comparison below.
        int64_t ticks = -7;
        const bool ok = ParseTitleTime(c.text, ticks);
        EXPECT_EQ(ok, c.ms >= 0) << '"' << c.text << '"';
        if (ok && c.ms >= 0) {
            EXPECT_EQ(ticks, c.ms * 90) << '"' << c.text << '"';
        }
    }
    int64_t ticks = 0;
    EXPECT_FALSE(ParseTitleTime(nullptr, ticks));
}

// The last byte holds the rate in its top two bits and the frame in BCD below: 0xE9 is 11 and 29.
// At 30 fps the seconds count as frames too, so one second is 30 * 3003 = 90090 ticks, not 90000.
TEST(TitleTime, DvdTimesCountTheirFramesAtTheirRate)
{
    const struct {
        uint32_t bcd;
        int videoRate;
        int64_t ticks;
    } cases[] = {
        {0x00000000, 0, 0},
        {0x00010240, 0, 62 * 90000LL},                           // 25 fps, no frames
        {0x00010264, 30, 62 * 90000LL + 24 * 3600},              // 25 fps, frame 24: its own rate wins
        {0x012359C0, 0, ((3600 + 23 * 60 + 59) * 30LL) * 3003},  // 30 fps: frames of 1/29.97 s
        {0x000004E9, 25, (4 * 30 + 29) * 3003LL},                // 30 fps, frame 29
        {0x00000512, 0, 5 * 90000LL},                            // no rate: whole seconds only
        // Rate bits 00 or 10: the frames count at the video's rate.
        {0x00000512, 25, 5 * 90000LL + 12 * 3600},
        {0x00000592, 25, 5 * 90000LL + 12 * 3600},
        {0x00000512, 30, (5 * 30 + 12) * 3003LL},
        {0x00000592, 30, (5 * 30 + 12) * 3003LL},
        {0x00000592, 0, 5 * 90000LL},
    };
    // std::hex stays set on the stream, so std::dec must come before the rate.
    for (const auto& c : cases)
        EXPECT_EQ(DvdTimeTicks(c.bcd, c.videoRate), c.ticks) << std::hex << c.bcd << std::dec << " at " << c.videoRate;
}

}  // namespace
