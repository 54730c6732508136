// The SRT, WebVTT and ASS writers: times, escaping, top and bottom, forced,
// captions without text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "export/textwriter.h"

namespace {

// 1.5 s to 3.25 s at the bottom; a forced top one with markup-like text and
// an empty line; one without text; one past an hour.
std::vector<TextCaption> Captions()
{
    // Times are in 90 kHz ticks: 135000 / 90000 = 1.5 s. The second caption starts 45 ticks, half
    // a millisecond, past 4 s, so its start also tests rounding. The last number appears in the
    // output only when the text is empty, as in "[SPU 7]".
    return {
        {135000, 292500, "Hello, world.\nSecond line", false, false, 3},
        {90000 * 4 + 45, 90000 * 5, "a < b & {c} \\N\n\nx --> y", true, true, 4},
        {90000 * 6, 90000 * 7, "", false, false, 7},
        {int64_t{90000} * 3723 + 90 * 456, int64_t{90000} * 3724, "Late", false, false, 9},
    };
}

}  // namespace

TEST(TextWriters, TimestampsRound)
{
    // Halves round up, at 90 ticks to a millisecond and 900 to a centisecond. ASS must round from
    // the ticks: 449 is 5 ms in SRT, and rounding that again would give 0.01 instead of 0.00.
    // Negative times clamp to zero. The 100-hour product needs int64_t, as it overflows a 32-bit
    // int.
    struct Case {
        int64_t time;
        const char *srt, *vtt, *ass;
    } const cases[] = {
        {0, "00:00:00,000", "00:00:00.000", "0:00:00.00"},
        {44, "00:00:00,000", "00:00:00.000", "0:00:00.00"},
        {45, "00:00:00,001", "00:00:00.001", "0:00:00.00"},
        {449, "00:00:00,005", "00:00:00.005", "0:00:00.00"},
        {450, "00:00:00,005", "00:00:00.005", "0:00:00.01"},
        {-900, "00:00:00,000", "00:00:00.000", "0:00:00.00"},
        {int64_t{90000} * 3723 + 90 * 456, "01:02:03,456", "01:02:03.456", "1:02:03.46"},
        {int64_t{90000} * 3600 * 100, "100:00:00,000", "100:00:00.000", "100:00:00.00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        EXPECT_EQ(SrtTimestamp(c.time), c.srt);
        EXPECT_EQ(VttTimestamp(c.time), c.vtt);
        EXPECT_EQ(AssTimestamp(c.time), c.ass);
    }
}

TEST(TextWriters, SrtAndVtt)
{
    // Cues are numbered from 1, whatever the SPU number. The empty line inside the second caption
    // is dropped, since a blank line ends a cue.
    EXPECT_EQ(SrtText(Captions()),
              "1\n00:00:01,500 --> 00:00:03,250\nHello, world.\nSecond line\n\n"
              "2\n00:00:04,001 --> 00:00:05,000\n{\\an8}a < b & {c} \\N\nx --> y\n\n"
              "3\n00:00:06,000 --> 00:00:07,000\n[SPU 7]\n\n"
              "4\n01:02:03,456 --> 01:02:04,000\nLate\n\n");
    // Here "line:0" marks the top caption, and escaping ">" keeps the text's own "-->" from
    // passing for a timing line.
    EXPECT_EQ(VttText(Captions()),
              "WEBVTT\n\n"
              "1\n00:00:01.500 --> 00:00:03.250\nHello, world.\nSecond line\n\n"
              "2\n00:00:04.001 --> 00:00:05.000 line:0\na &lt; b &amp; {c} \\N\nx --&gt; y\n\n"
              "3\n00:00:06.000 --> 00:00:07.000\n[SPU 7]\n\n"
              "4\n01:02:03.456 --> 01:02:04.000\nLate\n\n");
}

TEST(TextWriters, AssAtTheFrameSize)
{
    const std::string ass = AssText(Captions(), 720, 576, "VTS_01 0x20");
    // The leading newline ties a fragment to the start of a line. A backslash in the text is
    // doubled, so its literal \N stays distinct from the \N written for a real line break.
    for (const char* line : {"[Script Info]\n", "Title: VTS_01 0x20\n", "PlayResX: 720\n", "PlayResY: 576\n",
                             "\nStyle: Default,Arial,36,", "\nStyle: Forced,Arial,36,",
                             "\nDialogue: 0,0:00:01.50,0:00:03.25,Default,,0,0,0,,Hello, world.\\NSecond line\n",
                             "\nDialogue: 0,0:00:04.00,0:00:05.00,Forced,,0,0,0,,{\\an8}a < b & \\{c\\} \\\\N\\Nx --> y\n",
                             "\nDialogue: 0,0:00:06.00,0:00:07.00,Default,,0,0,0,,[SPU 7]\n",
                             "\nDialogue: 0,1:02:03.46,1:02:04.00,Default,,0,0,0,,Late\n"})
        EXPECT_NE(ass.find(line), std::string::npos) << line;
    // With no captions the header is still written.
    EXPECT_NE(AssText({}, 720, 480, "t").find("PlayResY: 480\n"), std::string::npos);
    // Alignment 2 (bottom centre) in both styles.
    EXPECT_NE(ass.find(",1,2,0,2,20,20,24,1\nStyle: Forced"), std::string::npos) << ass;
}
