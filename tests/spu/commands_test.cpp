// The in-place edits of control sequence 0 besides the vertical move: forced
// display, horizontal position, colours and contrasts.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "spu_helpers.h"

using namespace spu_test;

namespace {

// 518 x 60 at (100, 480): area bytes 06 42 69 1E 02 1B; colours b p e1 e2 =
// 0 1 2 3, contrasts 0 15 15 15; a second sequence with Stop.
fixtures::SpuDesc EditDesc()
{
    // Runs of three pixels, shifted from row to row, so all four pixel codes occur.
    fixtures::SpuDesc d = Desc(Image(518, 60, [](int x, int y) { return (x / 3 + y) % 4; }), 100, 480);
    return d;
}

// A copy, so a snapshot taken before an edit does not change with the SPU.
std::vector<uint8_t> Bytes(const CSubpic& sp) { return std::vector<uint8_t>(sp.bytes, sp.bytes + sp.size); }

// Offsets at which two byte strings of equal size differ.
std::vector<int> Differing(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    // Compares up to the shorter length only, which is enough because the edits work in place.
    std::vector<int> out;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i]) out.push_back(static_cast<int>(i));
    return out;
}

}  // namespace

TEST(Commands, EachEditChangesOnlyItsCommandAndKeepsTheFieldsInStep)
{
    // Each edit has a window of bytes it may change, and its check runs twice: on the edited
    // object, whose fields must already be up to date, and on a new parse of its bytes.
    struct Case {
        const char* name;
        std::function<int(CSubpic&)> edit;
        uint8_t code;    // the command whose bytes may change
        int firstByte;   // from the code byte: 0 the code itself, 1 the first argument
        int byteCount;
        std::function<void(const CSubpic&)> check;  // on the edited SPU and on a fresh parse of its bytes
    } cases[] = {
        {"forced on", [](CSubpic& s) { return s.SetForced(true); }, CMD_START, 0, 1,
         [](const CSubpic& s) {
             EXPECT_TRUE(s.IsForced());
             // The recorded command has to change along with the byte, as the listing and later
             // searches go by it.
             EXPECT_EQ(s.dcsq[0].commands[0].code, CMD_FORCED_START);
         }},
        {"colours", [](CSubpic& s) { const uint8_t c[4] = {15, 9, 4, 1}; return s.SetColors(c); }, CMD_SET_COLOR, 1, 2,
         [](const CSubpic& s) {
             // SetColors takes its values in the order of the command, e2, e1, p, b; colorIndex
             // holds them reversed.
             EXPECT_EQ(std::vector<int>(s.listedColor, s.listedColor + 4), (std::vector<int>{15, 9, 4, 1}));
             EXPECT_EQ(std::vector<int>(s.colorIndex, s.colorIndex + 4), (std::vector<int>{1, 4, 9, 15}));
         }},
        {"contrasts", [](CSubpic& s) { const uint8_t c[4] = {8, 0, 15, 3}; return s.SetContrasts(c); },
         CMD_SET_CONTRAST, 1, 2,
         [](const CSubpic& s) {
             EXPECT_EQ(std::vector<int>(s.listedContrast, s.listedContrast + 4), (std::vector<int>{8, 0, 15, 3}));
             // The alphas are the contrasts reversed and multiplied by 16: 3 gives 48 and 8 gives
             // 128.
             EXPECT_EQ(std::vector<int>(s.alpha, s.alpha + 4), (std::vector<int>{48, 240, 0, 128}));
         }},
        {"right 7", [](CSubpic& s) { return s.MoveRight(7); }, CMD_SET_DISPLAY_AREA, 1, 3,
         [](const CSubpic& s) {
             // Both columns move by 7 and the width stays. Only the three bytes holding sx and ex
             // may change, not those of the rows.
             EXPECT_EQ(s.sx, 107);
             EXPECT_EQ(s.ex, 624);
             EXPECT_EQ(s.sy, 480);
             EXPECT_EQ(s.ey, 539);
             EXPECT_EQ(s.width, 518);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> original = fixtures::EncodeSpu(EditDesc());
        auto sp = Assemble(original);
        ASSERT_TRUE(sp->complete);
        EXPECT_FALSE(sp->IsForced());
        // Looked up before the edit: forcing the display replaces the Start code, so the search
        // would fail afterwards.
        const int k = sp->FindCommand(c.code, 0);
        ASSERT_GE(k, 0);
        ASSERT_EQ(c.edit(*sp), 0);
        EXPECT_EQ(sp->modified, 1);
        for (int at : Differing(original, Bytes(*sp))) {
            EXPECT_GE(at, k + c.firstByte);
            EXPECT_LT(at, k + c.firstByte + c.byteCount);
        }
        // Without this an edit that did nothing would pass, as the loop above would have no
        // offsets to check.
        EXPECT_FALSE(Differing(original, Bytes(*sp)).empty());
        c.check(*sp);
        auto again = Assemble(Bytes(*sp));
        c.check(*again);
    }
}

TEST(Commands, ForcedDisplayTogglesTheStartCodeAndShowsInTheListing)
{
    fixtures::SpuDesc d = EditDesc();
    d.forced = true;
    auto sp = Assemble(fixtures::EncodeSpu(d));
    EXPECT_TRUE(sp->IsForced());
    char line[INFO_LINE_SIZE];
    // Command 0 skips the "DCSQT: 0" heading that a listing begun at -1 gives first.
    int seq = 0, cmd = 0;
    ASSERT_EQ(sp->NextInfoLine(line, seq, cmd), 0);
    EXPECT_STREQ(line, "  Forced Start\n");
    ASSERT_EQ(sp->SetForced(false), 0);
    EXPECT_FALSE(sp->IsForced());
    // The call above moved the cursor on, so it is set back to read the same command again.
    seq = 0, cmd = 0;
    ASSERT_EQ(sp->NextInfoLine(line, seq, cmd), 0);
    EXPECT_STREQ(line, "  Start\n");
    // The SPU was loaded as forced, so the plain Start now differs from the loaded bytes.
    EXPECT_EQ(sp->modified, 1);
    // Setting what is already there keeps the bytes; back where it started,
    // the SPU holds the bytes loaded and is not modified.
    const auto unforced = Bytes(*sp);
    ASSERT_EQ(sp->SetForced(false), 0);
    EXPECT_EQ(Bytes(*sp), unforced);
    EXPECT_EQ(sp->modified, 1);
    ASSERT_EQ(sp->SetForced(true), 0);
    EXPECT_EQ(sp->modified, 0);
}

TEST(Commands, MoveRightClampsToThePictureAndIsAbsolute)
{
    // The columns run from 0 to 719. The area starts at 100-617, so it can go 719 - 617 = 102 to
    // the right and 100 to the left; larger requests stop there with the width of 518 intact.
    struct Case {
        int requested, sx, ex;
    } cases[] = {
        {0, 100, 617},   {7, 107, 624},    {-7, 93, 610}, {102, 202, 719},
        {103, 202, 719}, {5000, 202, 719}, {-100, 0, 517}, {-5000, 0, 517},
    };
    auto sp = Assemble(fixtures::EncodeSpu(EditDesc()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requested);
        // Each move starts from the area as loaded, whatever came before.
        ASSERT_EQ(sp->MoveRight(c.requested), 0);
        EXPECT_EQ(sp->sx, c.sx);
        EXPECT_EQ(sp->ex, c.ex);
        // The limits must hold in the bytes too, and the rows must not change.
        auto again = Assemble(Bytes(*sp));
        EXPECT_EQ(again->sx, c.sx);
        EXPECT_EQ(again->ex, c.ex);
        EXPECT_EQ(again->sy, 480);
        EXPECT_EQ(again->ey, 539);
    }
}

TEST(Commands, VerticalAndHorizontalMovesKeepEachOther)
{
    auto sp = Assemble(fixtures::EncodeSpu(EditDesc()));
    ASSERT_EQ(sp->MoveRight(-40), 0);
    // A positive value moves up: 480 - 20 = 460.
    ASSERT_EQ(sp->Move(20), 0);
    auto again = Assemble(Bytes(*sp));
    EXPECT_EQ(again->sx, 60);
    EXPECT_EQ(again->sy, 460);
    ASSERT_EQ(sp->MoveRight(10), 0);
    again = Assemble(Bytes(*sp));
    // 100 + 10, not 60 + 10: the earlier move of -40 is replaced, while the vertical move stays.
    EXPECT_EQ(again->sx, 110);
    EXPECT_EQ(again->ex, 627);
    EXPECT_EQ(again->sy, 460);
    EXPECT_EQ(again->ey, 519);
}

TEST(Commands, MissingCommandOrBadValueIsReportedAndChangesNothing)
{
    // Sequence 0 holds only Stop and End: no start, colour, contrast or area.
    auto bare = Assemble(RawSpu({CMD_STOP, CMD_END}));
    ASSERT_TRUE(bare->complete);
    // The number appears in the messages below.
    bare->number = 12;
    const uint8_t good[4] = {1, 2, 3, 4};
    // The bad value comes second, so an edit that wrote values as it checked them would already
    // have stored the first.
    const uint8_t bad[4] = {1, 16, 3, 4};
    auto full = Assemble(fixtures::EncodeSpu(EditDesc()));
    full->number = 3;
    struct Case {
        const char* name;
        CSubpic* sp;
        std::function<int(CSubpic&)> edit;
        std::string message;
    } cases[] = {
        {"no start", bare.get(), [](CSubpic& s) { return s.SetForced(true); },
         "Subpic 12 at LBA 100 has no Start command in its first control sequence: not changed"},
        {"no colour", bare.get(), [&](CSubpic& s) { return s.SetColors(good); },
         "Subpic 12 at LBA 100 has no Set Color command in its first control sequence: not changed"},
        {"no contrast", bare.get(), [&](CSubpic& s) { return s.SetContrasts(good); },
         "Subpic 12 at LBA 100 has no Set Contrast command in its first control sequence: not changed"},
        {"no area", bare.get(), [](CSubpic& s) { return s.MoveRight(4); },
         "Subpic 12 at LBA 100 has no Set Display Area command in its first control sequence: not changed"},
        {"colour 16", full.get(), [&](CSubpic& s) { return s.SetColors(bad); },
         "Set Color values run from 0 to 15, not 16: subpic 3 not changed"},
        {"contrast 16", full.get(), [&](CSubpic& s) { return s.SetContrasts(bad); },
         "Set Contrast values run from 0 to 15, not 16: subpic 3 not changed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new catcher for each case, so the message expected below must be the only one from
        // that edit.
        ErrorCatcher errors;
        const auto before = Bytes(*c.sp);
        // The parsed fields are compared as well as the bytes, as a refused edit must change
        // neither.
        const std::vector<uint8_t> colors(c.sp->colorIndex, c.sp->colorIndex + 4);
        EXPECT_EQ(c.edit(*c.sp), -1);
        EXPECT_EQ(Bytes(*c.sp), before);
        EXPECT_EQ(std::vector<uint8_t>(c.sp->colorIndex, c.sp->colorIndex + 4), colors);
        EXPECT_EQ(c.sp->modified, 0);
        EXPECT_EQ(errors.texts(), std::vector<std::string>{c.message});
    }
    // An SPU without any start command does not count as forced.
    EXPECT_FALSE(bare->IsForced());

    // An SPU still in assembly is refused without a word.
    ErrorCatcher errors;
    // It has received no pack, so there are no commands to edit yet.
    CSubpic empty;
    EXPECT_EQ(empty.SetForced(true), -1);
    EXPECT_EQ(empty.SetColors(good), -1);
    EXPECT_EQ(empty.MoveRight(2), -1);
    EXPECT_TRUE(errors.texts().empty());
}

TEST(Commands, ALaterSequencesOwnColourStillWinsInTheParsedFields)
{
    // Sequence 0: Start, Set Color 12 34; sequence 1 (at 13): Set Color 56 78, Stop.
    std::vector<uint8_t> spu = {0, 0, 0, 4, 0, 0, 0, 13, CMD_START, CMD_SET_COLOR, 0x12, 0x34, CMD_END,
                                0, 50, 0, 13, CMD_SET_COLOR, 0x56, 0x78, CMD_STOP, CMD_END};
    spu[1] = static_cast<uint8_t>(spu.size());
    auto sp = Assemble(spu);
    ASSERT_EQ(sp->dcsqCount, 2);
    // Both sequences set colours, and the fields hold those of the later one, 5 6 7 8.
    EXPECT_EQ(sp->listedColor[0], 5);
    const uint8_t c[4] = {9, 9, 9, 9};
    ASSERT_EQ(sp->SetColors(c), 0);
    // Start is at 8 and Set Color at 9, so its arguments are bytes 10 and 11. Byte 18 is the first
    // argument of the other Set Color, in the sequence at 13, and must stay.
    EXPECT_EQ(sp->bytes[10], 0x99);
    EXPECT_EQ(sp->bytes[11], 0x99);
    EXPECT_EQ(sp->bytes[18], 0x56);
    auto again = Assemble(Bytes(*sp));
    EXPECT_EQ(std::vector<int>(sp->listedColor, sp->listedColor + 4),
              std::vector<int>(again->listedColor, again->listedColor + 4));
    // The edit succeeded, yet the field still shows 5 and not 9, because the untouched later
    // sequence decides it.
    EXPECT_EQ(sp->listedColor[0], 5);
}

// Sequence 0 holds two Set Color and two Set Contrast commands: a player
// applies the later of each, so the edit goes there and the listing shows
// each command's own values. The SPU stops and starts again in sequence 2:
// forced display holds for both starts.
TEST(Commands, TheLastCommandOfAKindIsEditedAndEveryStartIsForced)
{
    std::vector<uint8_t> spu = {
        0, 40, 0, 4,                                                  // size, DCSQT
        0, 0, 0, 22,                                                  // sequence 0
        CMD_SET_COLOR, 0x11, 0x11, CMD_SET_CONTRAST, 0x22, 0x22,      // at 8, 11
        CMD_SET_COLOR, 0x12, 0x34, CMD_SET_CONTRAST, 0x56, 0x78,      // at 14, 17
        CMD_START, CMD_END,                                           // at 20
        0, 50, 0, 28, CMD_STOP, CMD_END,                              // sequence 1 at 22
        0, 100, 0, 34, CMD_START, CMD_END,                            // sequence 2 at 28, Start at 32
        0, 150, 0, 34, CMD_STOP, CMD_END,                             // sequence 3 at 34
    };
    // Guards the size and the offsets written by hand above: adding or removing a byte would shift
    // every one of them.
    ASSERT_EQ(spu.size(), 40u);
    auto sp = Assemble(spu);
    ASSERT_EQ(sp->dcsqCount, 4);
    auto listing = [](const CSubpic& s) {
        std::vector<std::string> lines;
        char line[INFO_LINE_SIZE];
        int seq = 0, cmd = -1;
        while (s.NextInfoLine(line, seq, cmd) == 0) lines.push_back(line);
        return lines;
    };
    const uint8_t colors[4] = {9, 8, 7, 6}, contrasts[4] = {15, 14, 13, 0};
    ASSERT_EQ(sp->SetColors(colors), 0);
    ASSERT_EQ(sp->SetContrasts(contrasts), 0);
    ASSERT_EQ(sp->SetForced(true), 0);
    const std::vector<uint8_t> edited = Bytes(*sp);
    // Starts from the bytes as loaded, so any change beyond those named below fails the
    // comparison.
    std::vector<uint8_t> expected = spu;
    // Arguments of the second Set Color, at 14, and of the second Set Contrast, at 17. The earlier
    // pair at 8 and 11 keeps its values.
    expected[15] = 0x98, expected[16] = 0x76, expected[18] = 0xFE, expected[19] = 0xD0;
    // The starts of sequence 0 and sequence 2; both change together.
    expected[20] = expected[32] = CMD_FORCED_START;
    EXPECT_EQ(edited, expected);
    const auto reparsed = Assemble(edited);
    // The edited object and a new parse of its bytes must give the same answers.
    for (const CSubpic* s : {sp.get(), reparsed.get()}) {
        EXPECT_TRUE(s->IsForced());
        EXPECT_EQ(std::vector<int>(s->listedColor, s->listedColor + 4), (std::vector<int>{9, 8, 7, 6}));
        EXPECT_EQ(std::vector<int>(s->listedContrast, s->listedContrast + 4), (std::vector<int>{15, 14, 13, 0}));
    }
    // The values printed come from each command's own bytes, so the first Set Color still shows 1
    // 1 1 1 although the fields hold 9 8 7 6. The delays follow from 1024 / 90000 s a unit: 50
    // gives 0.569 s.
    EXPECT_EQ(listing(*sp), (std::vector<std::string>{
                                "DCSQT: 0\n", "  Set Color: e2=1 e1=1 p=1 b=1\n", "  Set Contrast: e2=2 e1=2 p=2 b=2\n",
                                "  Set Color: e2=9 e1=8 p=7 b=6\n", "  Set Contrast: e2=15 e1=14 p=13 b=0\n",
                                "  Forced Start\n", "  End of commands\n", "DCSQT: 1 -- Delay 0.569s\n", "  Stop\n",
                                "  End of commands\n", "DCSQT: 2 -- Delay 1.138s\n", "  Forced Start\n",
                                "  End of commands\n", "DCSQT: 3 -- Delay 1.707s\n", "  Stop\n", "  End of commands\n"}));

    // A later plain Start: not forced, and forcing it takes every start.
    ASSERT_EQ(sp->SetForced(false), 0);
    EXPECT_EQ(sp->bytes[20], CMD_START);
    EXPECT_EQ(sp->bytes[32], CMD_START);
    // Written straight into the bytes, as SetForced changes every start and cannot leave a forced
    // one beside a plain one. The object's own fields do not follow such a write, hence the new
    // parse.
    sp->bytes[20] = CMD_FORCED_START;
    auto partly = Assemble(Bytes(*sp));
    // One plain start, the one at 32, is enough to make the answer false.
    EXPECT_FALSE(partly->IsForced());
    ASSERT_EQ(partly->SetForced(true), 0);
    EXPECT_EQ(partly->bytes[32], CMD_FORCED_START);
    EXPECT_TRUE(partly->IsForced());
}

// Control sequences that share bytes: every edit is refused with the SPU's
// bytes as they were, since a write into one sequence's command would
// rewrite the other's delay, pointer or commands.
TEST(Commands, EditsOfAnSpuWhoseSequencesShareBytesAreRefused)
{
    // Sequence 0 at 8 points its next to 32, into its own Set Display Area
    // (26-32): sequence 1's delay and next are area and field offset bytes.
    const std::vector<uint8_t> intoArguments = {
        0x00, 0x51, 0x00, 0x08, 0x90, 0x90, 0x90, 0x80, 0x00, 0x00, 0x00, 0x20, 0x01, 0x03, 0xee, 0xfe, 0x04,
        0x00, 0x20, 0x01, 0x03, 0xee, 0xfe, 0x04, 0x00, 0xf0, 0x05, 0x25, 0x82, 0x59, 0x04, 0xa0, 0x4d, 0x06,
        0x9e, 0x00, 0x04, 0x00, 0x06, 0xff, 0xf0, 0x05, 0x4d, 0x06, 0x20, 0x26, 0x00, 0x46, 0x1d, 0x22, 0x91,
        0xa3, 0xd3, 0x89, 0xf0, 0xf0, 0xf0, 0xf0, 0xf0, 0xf0, 0xf0, 0xf0, 0xf0, 0xf0, 0xf0, 0xf0, 0xf0, 0xf0,
        0xf0, 0xf0, 0xf0, 0xf0, 0x91, 0xa1, 0x11, 0x91, 0xa9, 0xa9, 0x1a, 0x11, 0xef};
    // Sequence 1 at 28 points back to sequence 0 at 4: the chain repeats them.
    std::vector<uint8_t> loop = {0, 38, 0, 4,                                          // size, DCSQT
                                 0, 0, 0, 28,                                          // sequence 0
                                 CMD_START, CMD_SET_COLOR, 0x12, 0x34, CMD_SET_CONTRAST, 0xff, 0xf0,
                                 CMD_SET_DISPLAY_AREA, 0x06, 0x42, 0x69, 0x1e, 0x02, 0x1b,
                                 CMD_SET_FIELD_OFFSETS, 0x00, 0x22, 0x00, 0x24, CMD_END,
                                 0, 50, 0, 4, CMD_STOP, CMD_END,                       // sequence 1
                                 0x88, 0x88, 0x88, 0x88};
    ASSERT_EQ(loop.size(), 38u);
    const uint8_t four[4] = {1, 2, 3, 4};
    const std::vector<std::pair<const char*, std::function<int(CSubpic&)>>> edits = {
        {"move", [](CSubpic& s) { return s.Move(54); }},
        {"right", [](CSubpic& s) { return s.MoveRight(4); }},
        {"forced", [](CSubpic& s) { return s.SetForced(true); }},
        {"colours", [&](CSubpic& s) { return s.SetColors(four); }},
        {"contrasts", [&](CSubpic& s) { return s.SetContrasts(four); }},
    };
    for (const auto& [name, bytes] : {std::pair{"into arguments", intoArguments}, std::pair{"loop", loop}}) {
        auto sp = Assemble(bytes);
        ASSERT_TRUE(sp->complete);
        ASSERT_GE(sp->dcsqCount, 2) << name;
        EXPECT_TRUE(sp->SequencesOverlap()) << name;
        for (const auto& [what, edit] : edits) {
            SCOPED_TRACE(std::string(name) + ", " + what);
            ErrorCatcher errors;
            EXPECT_EQ(edit(*sp), -1);
            EXPECT_EQ(Bytes(*sp), bytes);
            EXPECT_EQ(sp->modified, 0);
            ASSERT_EQ(errors.texts().size(), 1u);
            EXPECT_NE(errors.texts()[0].find("has control sequences that share bytes"), std::string::npos)
                << errors.texts()[0];
        }
    }
    // Sequences one after the other share nothing: the same SPU with a
    // last sequence that points at itself.
    EXPECT_FALSE(Assemble(fixtures::EncodeSpu(EditDesc()))->SequencesOverlap());
    std::vector<uint8_t> apart = loop;
    apart[31] = 28;
    auto separate = Assemble(apart);
    ASSERT_EQ(separate->dcsqCount, 2);
    EXPECT_FALSE(separate->SequencesOverlap());
    EXPECT_EQ(separate->SetForced(true), 0);
}

// An area whose last column lies before its first: a sideways move could
// only wrap one of them below column 0, so none is made.
TEST(Commands, MoveRightRefusesAnInvertedArea)
{
    // sx 600, ex 100, rows 400-401.
    auto sp = Assemble(RawSpu({CMD_START, CMD_SET_DISPLAY_AREA, 0x25, 0x80, 0x64, 0x19, 0x01, 0x91, CMD_END}));
    ASSERT_TRUE(sp->complete);
    ASSERT_EQ(sp->sx, 600);
    ASSERT_EQ(sp->ex, 100);
    sp->number = 5;
    const auto before = Bytes(*sp);
    for (const int right : {-200, 0, 50}) {
        SCOPED_TRACE(right);
        ErrorCatcher errors;
        EXPECT_EQ(sp->MoveRight(right), -1);
        EXPECT_EQ(Bytes(*sp), before);
        EXPECT_EQ(sp->modified, 0);
        EXPECT_EQ(errors.texts(), std::vector<std::string>{"Subpic 5 (stream 0x20) at LBA 100 has a display area that "
                                                           "ends at column 100, before its first column 600: not moved"});
    }
}

namespace {

// An SPU of control sequences only: each its delay and commands (End of
// commands added), chained in order, the last pointing to itself.
std::vector<uint8_t> SequencesSpu(const std::vector<std::pair<int, std::vector<uint8_t>>>& sequences)
{
    std::vector<uint8_t> spu = {0, 0, 0, 4};
    for (size_t i = 0; i < sequences.size(); ++i) {
        const size_t at = spu.size();
        const size_t next = at + 4 + sequences[i].second.size() + 1;
        const size_t link = i + 1 < sequences.size() ? next : at;
        spu.push_back(static_cast<uint8_t>(sequences[i].first >> 8));
        spu.push_back(static_cast<uint8_t>(sequences[i].first));
        spu.push_back(static_cast<uint8_t>(link >> 8));
        spu.push_back(static_cast<uint8_t>(link));
        spu.insert(spu.end(), sequences[i].second.begin(), sequences[i].second.end());
        spu.push_back(0xFF);
    }
    spu[0] = static_cast<uint8_t>(spu.size() >> 8);
    spu[1] = static_cast<uint8_t>(spu.size());
    return spu;
}

}  // namespace

TEST(Commands, TheStopDelayChangesOnlyItsTwoBytesOrIsRefusedWithItsReason)
{
    const std::vector<uint8_t> start = {0x01}, stop = {0x02}, startStop = {0x02, 0x01}, colour = {0x03, 0x12, 0x34};
    struct Case {
        const char* name;
        std::vector<std::pair<int, std::vector<uint8_t>>> sequences;
        int64_t delay;
        int stopSequence;  // -1: none
        const char* refused;  // a part of the reason; null when it is taken
    } cases[] = {
        {"start then stop", {{0, start}, {100, stop}}, 300, 1, nullptr},
        {"shorter", {{0, start}, {100, stop}}, 1, 1, nullptr},
        {"at the 16-bit limit", {{0, start}, {100, stop}}, 65535, 1, nullptr},
        {"the first stop after the start", {{0, start}, {100, stop}, {200, start}, {300, stop}}, 150, 1, nullptr},
        {"a stop before the start does not end it", {{0, stop}, {10, start}, {100, stop}}, 50, 2, nullptr},
        {"no stop", {{0, start}}, 300, -1, "no stop sequence"},
        {"stop and start in one", {{0, start}, {100, startStop}}, 300, 1, "also starts a display"},
        {"past 16 bits", {{0, start}, {100, stop}}, 65536, 1, "16-bit"},
        {"before the start", {{50, start}, {100, stop}}, 50, 1, "before it starts"},
        {"past the next sequence", {{0, start}, {100, stop}, {200, colour}}, 250, 1, "next sequence"},
        {"before the sequence before", {{0, start}, {60, colour}, {100, stop}}, 40, 2, "sequence before"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> original = SequencesSpu(c.sequences);
        auto sp = Assemble(original);
        ASSERT_TRUE(sp->complete);
        ASSERT_EQ(sp->dcsqCount, static_cast<int>(c.sequences.size()));
        ASSERT_EQ(sp->StopSequence(), c.stopSequence);
        std::string why;
        const int r = sp->SetStopDelay(c.delay, &why);
        if (c.refused) {
            EXPECT_EQ(r, -1);
            EXPECT_NE(why.find(c.refused), std::string::npos) << why;
            EXPECT_EQ(Bytes(*sp), original);
            EXPECT_EQ(sp->modified, 0);
            continue;
        }
        ASSERT_EQ(r, 0) << why;
        EXPECT_EQ(sp->modified, 1);
        // The delay's two bytes, where they differ.
        const int at = sp->dcsq[c.stopSequence].offset;
        const std::vector<int> differing = Differing(original, Bytes(*sp));
        EXPECT_FALSE(differing.empty());
        for (int i : differing) {
            EXPECT_TRUE(i == at || i == at + 1) << i;
        }
        auto again = Assemble(Bytes(*sp));
        EXPECT_EQ(again->StopSequence(), c.stopSequence);
        EXPECT_EQ(again->dcsq[c.stopSequence].delay, c.delay);
        for (int q = 0; q < again->dcsqCount; ++q) {
            if (q == c.stopSequence) continue;
            EXPECT_EQ(again->dcsq[q].delay, sp->dcsq[q].delay) << q;
        }
    }
    // The delay it has already: nothing to save.
    auto same = Assemble(SequencesSpu({{0, start}, {100, stop}}));
    EXPECT_EQ(same->SetStopDelay(100), 0);
    EXPECT_EQ(same->modified, 0);
}
