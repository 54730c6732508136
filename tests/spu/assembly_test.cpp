// Assembly of SPUs from packs, the DCSQT parse and the command listing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "spu_helpers.h"

using namespace spu_test;

namespace {

// Reads lines until the cursor reaches the end. The cursor belongs to the caller, who can then
// check that it was reset or carry it into another listing. Each line is copied, as the buffer is
// used again.
std::vector<std::string> Listing(const CSubpic& sp, int& seq, int& cmd)
{
    std::vector<std::string> lines;
    char buffer[INFO_LINE_SIZE];
    while (sp.NextInfoLine(buffer, seq, cmd) == 0) lines.emplace_back(buffer);
    return lines;
}

// The size must be at least 9, so that the 5 bytes at the end do not overlap the 4-byte header,
// and at most 65535 to fit the two size bytes. For 5000 the table is at 4995, and the header reads
// 13 88 13 83.
std::vector<uint8_t> PatternSpu(int size)
{
    // A well-formed DCSQT at the end, arbitrary bytes before it.
    std::vector<uint8_t> spu(size);
    // As 31 is odd, the pattern takes 256 different values before it repeats, so a payload copied
    // to the wrong place shows in the comparison.
    for (int i = 0; i < size; ++i) spu[i] = static_cast<uint8_t>(i * 31 + 7);
    const int dcsqt = size - 5;
    spu[0] = static_cast<uint8_t>(size >> 8);
    spu[1] = static_cast<uint8_t>(size);
    spu[2] = static_cast<uint8_t>(dcsqt >> 8);
    spu[3] = static_cast<uint8_t>(dcsqt);
    // Delay 0, a next offset that points to this sequence itself, which marks the last one, and
    // End of commands.
    const uint8_t seq[5] = {0, 0, static_cast<uint8_t>(dcsqt >> 8), static_cast<uint8_t>(dcsqt), 0xFF};
    std::memcpy(spu.data() + dcsqt, seq, 5);
    return spu;
}

// n sequences of End of commands only, each pointing to the one after it,
// the last to itself.
std::vector<uint8_t> ChainOf(int n)
{
    std::vector<uint8_t> spu = {0, 0, 0, 4};
    for (int i = 0; i < n; ++i) {
        const int at = static_cast<int>(spu.size());
        // Each sequence takes 5 bytes: for n = 2 they are at 4 and 9, and both point to 9.
        const int next = i + 1 < n ? at + 5 : at;
        spu.insert(spu.end(), {0, 0, static_cast<uint8_t>(next >> 8), static_cast<uint8_t>(next), 0xFF});
    }
    // Only the low size byte is set, so the total 4 + 5n must stay below 256: n can be 50 at most.
    spu[1] = static_cast<uint8_t>(spu.size());
    return spu;
}

}  // namespace

TEST(Assembly, OnePackSpuCompletesAtOnce)
{
    const auto bytes = fixtures::EncodeSpu(Desc(Image(8, 4, [](int x, int) { return x & 3; })));
    std::vector<int> results;
    auto sp = Assemble(bytes, {0}, &results, 5);
    // One result for each pack added: 0 means more packs are needed, 1 that this pack completed
    // the SPU, -1 that it was refused.
    EXPECT_EQ(results, (std::vector<int>{1}));
    EXPECT_TRUE(sp->complete);
    EXPECT_EQ(sp->packCount, 1);
    EXPECT_EQ(sp->size, bytes.size());
    EXPECT_EQ(0, std::memcmp(sp->bytes, bytes.data(), bytes.size()));
    // The LBA, VOBU pack and ids are the values Assemble passes along; the stream is the 5 given
    // above.
    EXPECT_EQ(sp->packLba[0], 100);
    EXPECT_EQ(sp->vobuPack, 7);
    EXPECT_EQ(sp->vobId, 0x0102);
    EXPECT_EQ(sp->cellId, 3);
    EXPECT_EQ(sp->stream, 5);
    // The encoder writes one sequence that starts the display and one that stops it.
    EXPECT_EQ(sp->dcsqCount, 2);
}

TEST(Assembly, PayloadsFollowTheHeaderLengthOfEachPack)
{
    const auto bytes = PatternSpu(5000);
    auto sp = std::make_unique<CSubpic>();
    const auto packs = fixtures::SubpicPacks(bytes, 0, {5, 0});
    ASSERT_EQ(packs.size(), 3u);
    // A pack holds 2024 payload bytes less its header length: 2024 - 5 = 2019, then 2019 + 2024 =
    // 4043, and the last pack brings the remaining 957.
    const int expectLoaded[3] = {2019, 4043, 5000};
    const int expectResult[3] = {0, 0, 1};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(sp->AddPack(packs[i].data(), nullptr, 10 + i, 0, 0, 0, 0), expectResult[i]) << i;
        // The running total is checked after each pack, so a wrong payload start is caught at the
        // pack that caused it.
        EXPECT_EQ(sp->loaded, expectLoaded[i]) << i;
    }
    EXPECT_EQ(sp->packHeaderLength[0], 5);
    EXPECT_EQ(sp->packHeaderLength[1], 0);
    EXPECT_EQ(sp->packHeaderLength[2], 0);
    EXPECT_EQ(0, std::memcmp(sp->bytes, bytes.data(), bytes.size()));
    EXPECT_EQ(sp->dcsqCount, 1);
}

TEST(Assembly, RefusesAnSpuNeedingMoreThan32Packs)
{
    // 65535 bytes at 1769 a pack (h = 255) need 38 packs.
    ErrorCatcher errors;
    // The largest size the two size bytes can express.
    std::vector<uint8_t> bytes = PatternSpu(65535);
    const auto packs = fixtures::SubpicPacks(bytes, 0, {255});
    ASSERT_GT(packs.size(), 32u);
    CSubpic sp;
    // The first 32 packs fill the pack table without completing the SPU, so each returns 0.
    for (int i = 0; i < 32; ++i) ASSERT_EQ(sp.AddPack(packs[i].data(), nullptr, 40 + i, 0, 0, 0, 0), 0) << i;
    // The 33rd pack finds no room and turns the whole SPU down. The 34th is refused as well but
    // adds no second message, which the count of one text below checks.
    EXPECT_EQ(sp.AddPack(packs[32].data(), nullptr, 72, 0, 0, 0, 0), -1);
    EXPECT_EQ(sp.AddPack(packs[33].data(), nullptr, 73, 0, 0, 0, 0), -1);
    EXPECT_TRUE(sp.refused);
    EXPECT_FALSE(sp.complete);
    EXPECT_EQ(sp.packCount, 32);
    ASSERT_EQ(errors.texts().size(), 1u);
    // The message names the LBA of the SPU's first pack, 40, not that of the pack that did not
    // fit.
    EXPECT_EQ(errors.texts()[0], "Subpic at LBA 40 needs more than 32 packs: not loaded");
}

TEST(Assembly, CompleteSpuTakesNoMorePacks)
{
    const auto bytes = fixtures::EncodeSpu(Desc(Image(4, 2, [](int, int) { return 1; })));
    auto sp = Assemble(bytes);
    // A valid first pack, so the refusal can only come from the SPU being complete.
    const auto pack = fixtures::SubpicPacks(bytes, 0)[0];
    EXPECT_EQ(sp->AddPack(pack.data(), nullptr, 1, 0, 0, 0, 0), -1);
    EXPECT_EQ(sp->packCount, 1);
}

TEST(Assembly, CommandsOffsetAtSizeIsReportedOnceAtTheFirstPack)
{
    ErrorCatcher errors;
    std::vector<uint8_t> bytes = PatternSpu(3000);
    // The offset equals the size, 3000, which is the first value out of range: the last byte is at
    // 2999.
    bytes[2] = bytes[0];
    bytes[3] = bytes[1];  // DCSQT offset = size
    std::vector<int> results;
    auto sp = Assemble(bytes, {0}, &results);
    // The bad offset does not stop the assembly: 2024 bytes come from the first pack and 976 from
    // the second, which completes the SPU.
    EXPECT_EQ(results, (std::vector<int>{0, 1}));
    ASSERT_EQ(errors.texts().size(), 1u);
    EXPECT_EQ(errors.texts()[0], "Inconsistent data in subpic at LBA 100. Offset to commands past end of SPU");
    // 0xFFFF stands for a table that cannot be used, so no sequence is parsed and the searches
    // below find nothing.
    EXPECT_EQ(sp->dcsqtOffset, 0xFFFF);
    EXPECT_EQ(sp->dcsqCount, 0);
    EXPECT_EQ(sp->FindCommand(CMD_SET_DISPLAY_AREA, 0), -1);
    // At the end of a listing the caller's buffer is left untouched, so its text must not be
    // printed after a -1.
    char line[INFO_LINE_SIZE] = "untouched";
    int seq = 0, cmd = -1;
    EXPECT_EQ(sp->NextInfoLine(line, seq, cmd), -1);
    EXPECT_STREQ(line, "untouched");
}

TEST(ControlSequence, DisplayAreaArguments)
{
    // The six bytes pack four 12-bit numbers. 06 42 69 gives sx = 0x064 = 100 and ex = 0x269 =
    // 617; 1E 02 1B gives sy = 0x1E0 = 480 and ey = 0x21B = 539. Both ends are included, so the
    // width is 617 - 100 + 1 = 518, and the stride is the width rounded up to a multiple of 4,
    // 520.
    struct Case {
        uint8_t args[6];
        int sx, ex, sy, ey, width, stride, height;
    } cases[] = {
        {{0x06, 0x42, 0x69, 0x1E, 0x02, 0x1B}, 100, 617, 480, 539, 518, 520, 60},
        {{0x00, 0x02, 0xCF, 0x00, 0x02, 0x3F}, 0, 719, 0, 575, 720, 720, 576},
        {{0x00, 0x02, 0xBC, 0x00, 0x00, 0x00}, 0, 700, 0, 0, 701, 704, 1},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 4095, 4095, 4095, 4095, 1, 4, 1},
        // An area whose end lies before its start: no width, no stride.
        {{0x00, 0xA0, 0x05, 0x00, 0x00, 0x00}, 10, 5, 0, 0, -4, 0, 1},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> cmds = {0x05};
        cmds.insert(cmds.end(), c.args, c.args + 6);
        cmds.push_back(0xFF);
        auto sp = Assemble(RawSpu(cmds));
        SCOPED_TRACE(c.sx);
        EXPECT_EQ(sp->sx, c.sx);
        EXPECT_EQ(sp->ex, c.ex);
        EXPECT_EQ(sp->sy, c.sy);
        EXPECT_EQ(sp->ey, c.ey);
        // The original rows are kept apart from the current ones; they are equal here because
        // nothing has been moved.
        EXPECT_EQ(sp->origSy, c.sy);
        EXPECT_EQ(sp->origEy, c.ey);
        EXPECT_EQ(sp->width, c.width);
        EXPECT_EQ(sp->stride, c.stride);
        EXPECT_EQ(sp->height, c.height);
    }
}

TEST(ControlSequence, ColorsContrastsAndFieldOffsets)
{
    // Set Color 12 34, Set Contrast F0 F0, then field offsets 0102 and 0304.
    auto sp = Assemble(RawSpu({0x03, 0x12, 0x34, 0x04, 0xF0, 0xF0, 0x06, 0x01, 0x02, 0x03, 0x04, 0xFF}));
    EXPECT_EQ(std::vector<int>(sp->listedColor, sp->listedColor + 4), (std::vector<int>{1, 2, 3, 4}));
    // The command lists e2, e1, p, b, while colorIndex goes by pixel code in the order b, p, e1,
    // e2, so the same four values appear reversed.
    EXPECT_EQ(std::vector<int>(sp->colorIndex, sp->colorIndex + 4), (std::vector<int>{4, 3, 2, 1}));
    EXPECT_EQ(std::vector<int>(sp->listedContrast, sp->listedContrast + 4), (std::vector<int>{15, 0, 15, 0}));
    // Reversed like the colours and multiplied by 16: contrast 15 becomes 240, not 255.
    EXPECT_EQ(std::vector<int>(sp->alpha, sp->alpha + 4), (std::vector<int>{0, 240, 0, 240}));
    EXPECT_EQ(sp->topFieldOffset, 0x0102);
    EXPECT_EQ(sp->bottomFieldOffset, 0x0304);
}

TEST(ControlSequence, LastCommandOfEachKindWins)
{
    // Two sequences, each with its own Set Color; the second's values stand.
    std::vector<uint8_t> spu = {0, 0, 0, 4,
                                0, 0, 0, 13, 0x03, 0x11, 0x11, 0x01, 0xFF,  // at 4, next at 13
                                0, 5, 0, 13, 0x03, 0x98, 0x76, 0xFF};       // at 13, the last
    spu[1] = static_cast<uint8_t>(spu.size());
    auto sp = Assemble(spu);
    ASSERT_EQ(sp->dcsqCount, 2);
    EXPECT_EQ(std::vector<int>(sp->listedColor, sp->listedColor + 4), (std::vector<int>{9, 8, 7, 6}));
    // The delay is kept in the units of the command stream, while the offset counts from the start
    // of the SPU.
    EXPECT_EQ(sp->dcsq[1].delay, 5);
    EXPECT_EQ(sp->dcsq[1].offset, 13);
}

TEST(ControlSequence, SixteenOfTwentyCommandsAreKeptAndTheWalkGoesOn)
{
    // With End of commands this makes 21 commands, 5 more than a sequence's table holds.
    std::vector<uint8_t> cmds(20, CMD_START);
    cmds.push_back(0xFF);
    std::vector<uint8_t> spu = RawSpu(cmds);
    const int second = static_cast<int>(spu.size());
    // Bytes 6 and 7 are the next offset of sequence 0, which starts at 4. They now point to the
    // sequence appended below.
    spu[6] = static_cast<uint8_t>(second >> 8);
    spu[7] = static_cast<uint8_t>(second);
    const uint8_t stop[] = {0, 88, static_cast<uint8_t>(second >> 8), static_cast<uint8_t>(second), 0x02, 0xFF};
    spu.insert(spu.end(), stop, stop + sizeof stop);
    // The size is set again after the append; otherwise the second sequence would lie outside the
    // SPU.
    spu[0] = static_cast<uint8_t>(spu.size() >> 8);
    spu[1] = static_cast<uint8_t>(spu.size());

    auto sp = Assemble(spu);
    ASSERT_EQ(sp->dcsqCount, 2);
    EXPECT_EQ(sp->dcsq[0].commandCount, 16);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(sp->dcsq[0].commands[k].code, CMD_START);
    // End of commands is the 21st command, so it was never recorded and cannot be found.
    EXPECT_EQ(sp->FindCommand(CMD_END, 0), -1);
    EXPECT_EQ(sp->dcsq[1].commandCount, 2);
    // The walk follows the next offset in the header, so dropping commands does not lose the next
    // sequence. Its Stop comes right after the 4 header bytes.
    EXPECT_EQ(sp->FindCommand(CMD_STOP, 1), second + 4);
}

TEST(ControlSequence, FindCommand)
{
    auto sp = Assemble(RawSpu({0x01, 0x06, 0, 0, 0, 0, 0xFF}));
    // The result is the offset of the code byte in the SPU: the commands begin at 8, Start takes
    // one byte, so this one is at 9.
    EXPECT_EQ(sp->FindCommand(CMD_SET_FIELD_OFFSETS, 0), 9);
    EXPECT_EQ(sp->FindCommand(CMD_SET_DISPLAY_AREA, 0), -1);  // not in the sequence
    // The index one past the last sequence and a negative one are both answered with -1, not read.
    EXPECT_EQ(sp->FindCommand(CMD_START, sp->dcsqCount), -1);
    EXPECT_EQ(sp->FindCommand(CMD_START, -1), -1);
    CSubpic empty;
    EXPECT_EQ(empty.FindCommand(CMD_START, 0), -1);
    EXPECT_EQ(empty.ParseControl(0, 0), -1);
}

// Chains and commands that leave the SPU's bytes, loop or run long: the parse
// stays within the bytes (ASan checks) and the table, and gives this result.
TEST(ControlSequence, MalformedTablesStaySafe)
{
    // A command is recorded only when its arguments fit: "color cut after start" keeps Start and
    // drops the colour, which has one of its two bytes. The sequence table holds 4, so the loop of
    // two is recorded as 4, 9, 4, 9 and the chain of six is cut. An unknown code and CHG_COLCON
    // are recorded themselves, but nothing after them is.
    struct Case {
        const char* name;
        std::vector<uint8_t> spu;
        int dcsqCount;
        std::vector<int> commandCounts;
    } cases[] = {
        {"size 0", {0, 0}, 0, {}},
        {"size 3", {0, 3, 0}, 0, {}},
        {"header only", {0, 4, 0, 4}, 0, {}},
        {"sequence header cut", {0, 6, 0, 4, 0, 0}, 0, {}},
        {"no command byte", {0, 8, 0, 4, 0, 0, 0, 4}, 1, {0}},
        {"display area cut", {0, 12, 0, 4, 0, 0, 0, 4, 0x05, 1, 2, 3}, 1, {0}},
        {"color cut after start", {0, 11, 0, 4, 0, 0, 0, 4, 0x01, 0x03, 0x12}, 1, {1}},
        {"no end, no next", {0, 10, 0, 4, 0, 0, 0, 4, 0x01, 0x01}, 1, {2}},
        {"next beyond size", {0, 9, 0, 4, 0, 0, 0xFF, 0xF0, 0xFF}, 1, {1}},
        {"loop of two", {0, 14, 0, 4, 0, 0, 0, 9, 0xFF, 0, 0, 0, 4, 0xFF}, 4, {1, 1, 1, 1}},
        {"chain of six", ChainOf(6), 4, {1, 1, 1, 1}},
        {"CHG_COLCON stops the list", {0, 12, 0, 4, 0, 0, 0, 4, 0x07, 0x00, 0x01, 0xFF}, 1, {1}},
        {"unknown code stops the list", {0, 11, 0, 4, 0, 0, 0, 4, 0x01, 0x42, 0xFF}, 1, {2}},
    };
    ErrorCatcher errors;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> results;
        auto sp = Assemble(c.spu, {0}, &results);
        // A malformed table does not keep the SPU from completing; even size 0 ends with its first
        // pack.
        ASSERT_EQ(results, (std::vector<int>{1}));
        EXPECT_EQ(sp->dcsqCount, c.dcsqCount);
        for (int i = 0; i < sp->dcsqCount && i < static_cast<int>(c.commandCounts.size()); ++i)
            EXPECT_EQ(sp->dcsq[i].commandCount, c.commandCounts[i]) << i;
        int seq = 0, cmd = -1, lines = 0;
        char buffer[INFO_LINE_SIZE];
        while (sp->NextInfoLine(buffer, seq, cmd) == 0) ++lines;
        int expected = 0;
        // One heading for a sequence and one line for each of its commands: the loop of two gives
        // 4 x (1 + 1) = 8 lines.
        for (int n : c.commandCounts) expected += 1 + n;
        EXPECT_EQ(lines, expected);
    }
}

TEST(Listing, TextsOfEveryCommand)
{
    std::vector<uint8_t> spu = {0, 0, 0, 4, 0, 0, 0, 0,
                                0x00, 0x01, 0x03, 0x12, 0x34, 0x04, 0xFE, 0xDC,
                                0x05, 0x06, 0x42, 0x69, 0x1E, 0x02, 0x1B,
                                0x06, 0, 4, 0, 4, 0xFF,
                                0, 88, 0, 0, 0x02, 0x07};
    // The offset of the second sequence: a 4-byte header, 4 bytes of sequence header and 21 bytes
    // of commands. Changing the commands above moves it.
    const int second = 29;
    spu[7] = second;
    // The last sequence points to itself, which ends the walk.
    spu[second + 3] = second;
    spu[1] = static_cast<uint8_t>(spu.size());
    auto sp = Assemble(spu);
    ASSERT_EQ(sp->dcsqCount, 2);

    int seq = 0, cmd = -1;
    const std::vector<std::string> expected = {
        "DCSQT: 0\n",
        "  Forced Start\n",
        "  Start\n",
        "  Set Color: e2=1 e1=2 p=3 b=4\n",
        "  Set Contrast: e2=15 e1=14 p=13 b=12\n",
        "  Set Display Area: sx=100 ex=617 sy=480 ey=539 \n",
        "  Set field indexes\n",
        "  End of commands\n",
        "DCSQT: 1 -- Delay 1.001s\n",
        "  Stop\n",
        "  CHG_COLCON\n",
    };
    // A delay unit is 1024 ticks of the 90 kHz clock, so 88 gives 88 x 1024 / 90000 = 1.001 s. The
    // second sequence has no End line, because its list stops at CHG_COLCON.
    EXPECT_EQ(Listing(*sp, seq, cmd), expected);
    EXPECT_EQ(seq, 0);
    EXPECT_EQ(cmd, -1);

    // The next listing, of another SPU, starts again with sequence 0.
    auto other = Assemble(RawSpu({0x02, 0xFF}));
    // The cursor is passed on without a reset, relying on the end of the first listing to have set
    // it back.
    EXPECT_EQ(Listing(*other, seq, cmd), (std::vector<std::string>{"DCSQT: 0\n", "  Stop\n", "  End of commands\n"}));
}

TEST(Listing, EncodedSpuWithSelfPointingFirstSequence)
{
    fixtures::SpuDesc d = Desc(Image(16, 4, [](int x, int) { return x / 4; }), 10, 20);
    // A negative stop delay leaves out the stop sequence, so the only sequence is also the last
    // and points to itself.
    d.stopDelay = -1;
    d.forced = true;
    auto sp = Assemble(fixtures::EncodeSpu(d));
    EXPECT_EQ(sp->dcsqCount, 1);
    EXPECT_EQ(sp->dcsq[0].next, sp->dcsq[0].offset);
    int seq = 0, cmd = -1;
    const auto lines = Listing(*sp, seq, cmd);
    // The heading and six commands.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[1], "  Forced Start\n");
    EXPECT_EQ(lines[4], "  Set Display Area: sx=10 ex=25 sy=20 ey=23 \n");
}

TEST(Listing, CursorLeftFromALongerListingRestartsTheSequence)
{
    auto sp = Assemble(RawSpu({0x01, 0xFF}));
    // The sequence exists but has only two commands, so command 9 is out of range and the listing
    // begins again at the heading.
    int seq = 0, cmd = 9;
    char buffer[INFO_LINE_SIZE];
    ASSERT_EQ(sp->NextInfoLine(buffer, seq, cmd), 0);
    EXPECT_STREQ(buffer, "DCSQT: 0\n");
    // A sequence out of range ends the listing instead, and the cursor is reset as after a normal
    // end.
    seq = 5;
    EXPECT_EQ(sp->NextInfoLine(buffer, seq, cmd), -1);
    EXPECT_EQ(seq, 0);
    EXPECT_EQ(cmd, -1);
}
