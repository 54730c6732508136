// CIfoFile: path derivation, table lookups, search, colour conversion, and
// IFOs that are short or lie about their offsets and counts.
#include "ifo/ifofile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/bigendian.h"
#include "fixtures/ifo_writer.h"
#include "fixtures/test_util.h"
#include "ifo_test_util.h"

using fixtures::IfoDescription;
using fixtures::IfoLayout;
using ifo_test::GreyPgc;
using ifo_test::IsGreyRamp;

namespace {

// The result of one search. The arrays have the full capacity FindCell may fill, and what it does
// not write stays 0, so lus is all 0 after a title search.
struct Matches {
    int count = 0;
    uint16_t lus[MAX_CELL_MATCHES] = {}, pgcs[MAX_CELL_MATCHES] = {}, cells[MAX_CELL_MATCHES] = {};
};

Matches Find(const CIfoFile& ifo, uint16_t vobId, uint8_t cellId, bool menu)
{
    Matches m;
    m.count = ifo.FindCell(vobId, cellId, menu ? m.lus : nullptr, m.pgcs, m.cells);
    return m;
}

// There is no file name here to tell a video manager from a title set, so the caller has to say
// which it is.
void Adopt(CIfoFile& ifo, const std::vector<uint8_t>& bytes, bool vmg = false)
{
    ifo.Adopt(bytes.data(), bytes.size(), vmg);
}

void Poke16(std::vector<uint8_t>& b, int64_t at, uint16_t v)
{
    WriteBE16(b.data(), static_cast<size_t>(at), v);
}

// High half first, as IFO fields are big-endian: 0x00100000 goes in as 0x0010 and then 0x0000.
void Poke32(std::vector<uint8_t>& b, int64_t at, uint32_t v)
{
    WriteBE16(b.data(), static_cast<size_t>(at), static_cast<uint16_t>(v >> 16));
    WriteBE16(b.data(), static_cast<size_t>(at + 2), static_cast<uint16_t>(v));
}

}  // namespace

TEST(IfoPathForVob, DerivesTheInformationFileOfTheSet)
{
    // In a title set name the digit after the last underscore becomes 0, whichever part it was,
    // and the set number stays. The stem keeps its case, while the extension is written as .IFO
    // even after a lower-case .vob.
    struct Case {
        const char* vob;
        const char* ifo;
    } cases[] = {
        {"/dvd/VIDEO_TS/VTS_03_2.VOB", "/dvd/VIDEO_TS/VTS_03_0.IFO"},
        {"/dvd/VIDEO_TS/VTS_01_1.VOB", "/dvd/VIDEO_TS/VTS_01_0.IFO"},
        {"/dvd/VIDEO_TS/VTS_01_0.VOB", "/dvd/VIDEO_TS/VTS_01_0.IFO"},
        {"/dvd/VIDEO_TS/VIDEO_TS.VOB", "/dvd/VIDEO_TS/VIDEO_TS.IFO"},
        {"/dvd/video_ts/video_ts.vob", "/dvd/video_ts/video_ts.IFO"},
        {"vts_12_9.vob", "vts_12_0.IFO"},
        {"/d.x/VTS_02_1", "/d.x/VTS_02_0.IFO"},  // no extension; the dot of the folder is not one
    };
    for (const Case& c : cases) EXPECT_STREQ(IfoPathForVob(c.vob), c.ifo) << c.vob;
}

TEST(IfoPathForVob, PathTooLongForTheResultGivesNoPath)
{
    // 1 + 1016 + 13 = 1030 characters. The result has to be empty and not a shortened path, which
    // could name some other file.
    std::string vob = "/" + std::string(1016, 'a') + "/VTS_01_1.VOB";
    EXPECT_STREQ(IfoPathForVob(vob.c_str()), "");
}

TEST(IfoFile, FindsEveryCellOfTheTitleTableInOrder)
{
    IfoDescription d;
    // 1/1 is cells 1 and 3 of PGC 1 and cell 1 of PGC 3. The ramps run from 10 to 25, 40 to 55 and
    // 70 to 85, so they do not overlap and a palette tells which PGC it came from.
    d.titlePgcs = {GreyPgc(10, {{1, 1}, {1, 2}, {1, 1}}), GreyPgc(40, {{2, 1}}), GreyPgc(70, {{1, 1}})};
    const std::string dir = test_util::ScratchDir("ifo_title_search");
    ASSERT_TRUE(fixtures::WriteIfo(dir + "/VTS_01_0.IFO", d));
    CIfoFile ifo((dir + "/VTS_01_0.IFO").c_str());
    ASSERT_TRUE(ifo.isOpen);
    EXPECT_FALSE(ifo.isVmg);
    // Unit 0 means the title table. PGCs and cells count from 1, so cell 0 below is as invalid as
    // cell 4 of 3.
    EXPECT_EQ(ifo.PgcCount(0), 3);
    EXPECT_EQ(ifo.CellCount(0, 1), 3);
    EXPECT_EQ(ifo.CellPosition(0, 1, 4), -1);
    EXPECT_EQ(ifo.CellPosition(0, 1, 0), -1);

    Matches m = Find(ifo, 1, 1, false);
    ASSERT_EQ(m.count, 3);
    const uint16_t pgcs[] = {1, 1, 3}, cells[] = {1, 3, 1};
    for (int n = 0; n < 3; ++n) {
        EXPECT_EQ(m.pgcs[n], pgcs[n]) << n;
        EXPECT_EQ(m.cells[n], cells[n]) << n;
    }
    EXPECT_EQ(Find(ifo, 2, 1, false).count, 1);
    EXPECT_EQ(Find(ifo, 1, 3, false).count, 0);
    EXPECT_EQ(Find(ifo, 257, 1, false).count, 0);  // VOB ID compared as 16 bits, not 8

    Clut clut;
    ASSERT_EQ(ifo.ReadClut(&clut, 0, 2), 0);
    EXPECT_TRUE(IsGreyRamp(clut, 40));
}

TEST(IfoFile, MenuSearchWalksEveryLanguageUnit)
{
    for (bool vmg : {false, true}) {
        IfoDescription d;
        d.vmg = vmg;
        // A title table that also lists 1/1 must not be searched by the menu search.
        if (!vmg) d.titlePgcs = {GreyPgc(200, {{1, 1}})};
        d.menuUnits.resize(3);
        d.menuUnits[0].pgcs = {GreyPgc(10, {{1, 2}})};
        // An empty unit is passed over but still counts, so the matches of 1/1 are in unit 3 and
        // not 2.
        d.menuUnits[1].pgcs = {};
        d.menuUnits[2].pgcs = {GreyPgc(20, {{3, 3}}), GreyPgc(30, {{1, 1}, {1, 1}})};
        CIfoFile ifo;
        Adopt(ifo, fixtures::BuildIfo(d), vmg);
        EXPECT_EQ(ifo.LanguageUnitCount(), 3) << vmg;
        Matches m = Find(ifo, 1, 1, true);
        ASSERT_EQ(m.count, 2) << vmg;
        for (int n = 0; n < 2; ++n) {
            EXPECT_EQ(m.lus[n], 3);
            EXPECT_EQ(m.pgcs[n], 2);
            EXPECT_EQ(m.cells[n], n + 1);
        }
        Clut clut;
        ASSERT_EQ(ifo.ReadClut(&clut, m.lus[0], m.pgcs[0]), 0);
        EXPECT_TRUE(IsGreyRamp(clut, 30));
        EXPECT_EQ(Find(ifo, 1, 2, true).lus[0], 1);
    }
}

TEST(IfoFile, VideoManagerReadsItsMenuTableFromOffset200Only)
{
    IfoDescription d;
    d.vmg = true;
    d.menuUnits.resize(1);
    d.menuUnits[0].pgcs = {GreyPgc(50, {{1, 1}})};
    IfoLayout layout;
    std::vector<uint8_t> bytes = fixtures::BuildIfo(d, &layout);
    const std::string dir = test_util::ScratchDir("ifo_vmg");
    ASSERT_TRUE(fixtures::WriteBytes(dir + "/VIDEO_TS.IFO", bytes));
    ASSERT_TRUE(fixtures::WriteBytes(dir + "/video_ts_copy.IFO", bytes));
    CIfoFile vmg((dir + "/VIDEO_TS.IFO").c_str());
    EXPECT_TRUE(vmg.isVmg);
    // MenuPgcUnitTable gives a byte offset into the image, not the sector number that the header
    // stores.
    EXPECT_EQ(vmg.MenuPgcUnitTable(), layout.menuPgcUnitTable);
    Matches m = Find(vmg, 1, 1, true);
    ASSERT_EQ(m.count, 1);
    Clut clut;
    ASSERT_EQ(vmg.ReadClut(&clut, m.lus[0], m.pgcs[0]), 0);
    EXPECT_TRUE(IsGreyRamp(clut, 50));
    // Named otherwise, the same bytes are read as a title set's, through
    // 208, which names no table (sector 0 is the header).
    CIfoFile other((dir + "/video_ts_copy.IFO").c_str());
    EXPECT_FALSE(other.isVmg);
    EXPECT_EQ(other.MenuPgcUnitTable(), -1);
    EXPECT_EQ(other.LanguageUnitCount(), 0);
}

TEST(IfoFile, ConvertsYCrCbWithSinglePrecisionFactors)
{
    struct Case {
        uint8_t y, cr, cb;
        uint8_t r, g, b;
    } cases[] = {
        {16, 128, 128, 16, 16, 16},
        {82, 240, 90, 239, 15, 14},
        {100, 228, 28, 240, 62, 0},   // exact decimal factors would give green 63
        {235, 240, 240, 255, 116, 255},  // red and blue limited to 255
        {16, 16, 16, 0, 134, 0},      // red and blue limited to 0
        {255, 255, 0, 255, 208, 28},
        {180, 100, 160, 140, 188, 236},
    };
    // Seven of the 16 entries are set and checked. In the second case Cr is 112 above its zero
    // point and Cb 38 below it: red is 82 + 157.02 = 239.02, green 82 + 13.08 - 79.98, about
    // 15.09, and blue 82 - 67.34 = 14.66. Blue 14 shows that fractions are dropped, not rounded.
    fixtures::IfoPgc pgc;
    int n = 0;
    for (const Case& c : cases) pgc.palette[n++] = {c.y, c.cr, c.cb};
    pgc.cells = {{1, 1}};
    IfoDescription d;
    d.titlePgcs = {pgc};
    CIfoFile ifo;
    Adopt(ifo, fixtures::BuildIfo(d));
    Clut clut;
    ASSERT_EQ(ifo.ReadClut(&clut, 0, 1), 0);
    for (int i = 0; i < n; ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(clut.rgb[i][0], c.r) << i;
        EXPECT_EQ(clut.rgb[i][1], c.g) << i;
        EXPECT_EQ(clut.rgb[i][2], c.b) << i;
    }
}

TEST(IfoFile, OpenFailsForAMissingFileAndReadsOnlyWholeKilobytes)
{
    const std::string dir = test_util::ScratchDir("ifo_open");
    CIfoFile missing((dir + "/VTS_09_0.IFO").c_str());
    EXPECT_FALSE(missing.isOpen);
    EXPECT_EQ(missing.Open((dir + "/none.IFO").c_str()), -1);

    IfoDescription d;
    d.titlePgcs = {GreyPgc(10, {{1, 1}})};
    std::vector<uint8_t> bytes = fixtures::BuildIfo(d);
    bytes.resize(bytes.size() + 700, 0xEE);  // a trailing part of a kilobyte
    ASSERT_TRUE(fixtures::WriteBytes(dir + "/VTS_01_0.IFO", bytes));
    CIfoFile ifo((dir + "/VTS_01_0.IFO").c_str());
    ASSERT_TRUE(ifo.isOpen);
    // Integer division drops the trailing part, and imageSize follows from sizeKb, so the data
    // ends at the last whole kilobyte.
    EXPECT_EQ(ifo.sizeKb, static_cast<int32_t>(bytes.size() / 1024));
    EXPECT_EQ(ifo.imageSize, static_cast<size_t>(ifo.sizeKb) * 1024);
    EXPECT_EQ(Find(ifo, 1, 1, false).count, 1);
    // Reopening on a missing file drops what was read.
    EXPECT_EQ(ifo.Open((dir + "/none.IFO").c_str()), -1);
    EXPECT_FALSE(ifo.isOpen);
    EXPECT_EQ(Find(ifo, 1, 1, false).count, 0);
}

// The data ends exactly after the last byte a lookup needs, or one byte
// earlier: the first still matches, the second gives nothing.
TEST(IfoFile, BoundsAreTheBytesRead)
{
    IfoDescription d;
    d.titlePgcs = {GreyPgc(10, {{1, 1}, {4, 4}})};
    IfoLayout layout;
    std::vector<uint8_t> bytes = fixtures::BuildIfo(d, &layout);
    const int64_t pgc = layout.titlePgcs[0];
    // The PGC holds a 16-bit offset to its cell position table, counted from its own start. An
    // entry takes 4 bytes, so the second and last one ends 8 bytes in.
    const int64_t lastCellEnd = pgc + ReadBE16(bytes.data(), pgc + fixtures::IFO_PGC_CELL_POSITION_OFFSET) + 8;
    CIfoFile ifo;
    Adopt(ifo, bytes);
    // imageSize is the bound that lookups check against. Lowering it moves the end of the data
    // while the bytes stay as they are, so the checks below differ in nothing else.
    ifo.imageSize = static_cast<size_t>(lastCellEnd);
    EXPECT_EQ(Find(ifo, 4, 4, false).count, 1);
    // The byte cut off is the last one of entry 2. Entry 1 is still whole, so 1/1 is found as
    // before.
    ifo.imageSize = static_cast<size_t>(lastCellEnd - 1);
    EXPECT_EQ(Find(ifo, 4, 4, false).count, 0);
    EXPECT_EQ(Find(ifo, 1, 1, false).count, 1);
    EXPECT_EQ(ifo.CellPosition(0, 1, 2), -1);

    // The PGC's fixed part (CLUT and cell table offset) must be there whole.
    ifo.imageSize = static_cast<size_t>(pgc + PGC_FIXED_SIZE);
    Clut clut;
    EXPECT_EQ(ifo.ReadClut(&clut, 0, 1), 0);
    ifo.imageSize = static_cast<size_t>(pgc + PGC_FIXED_SIZE - 1);
    EXPECT_EQ(ifo.Pgc(0, 1), -1);
    EXPECT_EQ(ifo.ReadClut(&clut, 0, 1), -1);
    EXPECT_EQ(Find(ifo, 1, 1, false).count, 0);
}

// Each case damages a title set whose title table and menu both list 1/1:
// nothing may crash, and what the damage cuts off gives no match. A count
// that lies makes later bytes read as entries, so SOME means "1/1 still
// found first, maybe more".
TEST(IfoFile, MalformedFilesGiveNoMatch)
{
    IfoDescription d;
    d.titlePgcs = {GreyPgc(10, {{1, 1}})};
    d.menuUnits.resize(1);
    d.menuUnits[0].pgcs = {GreyPgc(20, {{1, 1}})};
    IfoLayout L;
    const std::vector<uint8_t> good = fixtures::BuildIfo(d, &L);
    constexpr int SOME = -1;

    struct Case {
        const char* what;
        // A plain function pointer accepts only lambdas that capture nothing, so the layout is
        // passed in as an argument.
        void (*damage)(std::vector<uint8_t>&, const IfoLayout&);
        int title, menu;  // matches of 1/1
    } cases[] = {
        {"less than a kilobyte", [](auto& b, auto&) { b.resize(1000); }, 0, 0},
        {"header only", [](auto& b, auto&) { b.resize(2048); }, 0, 0},
        {"cut inside the title PGC",
         [](auto& b, auto& l) { b.resize(static_cast<size_t>(l.titlePgcs[0] + 100)); }, 0, 0},
        {"title table sector far away", [](auto& b, auto&) { Poke32(b, 204, 0xFFFFFFFF); }, 0, 1},
        {"menu table sector far away", [](auto& b, auto&) { Poke32(b, 208, 0x00100000); }, 1, 0},
        {"PGC count beyond the data", [](auto& b, auto& l) { Poke16(b, l.titlePgcTable, 0xFFFF); }, SOME, 1},
        {"PGC offset beyond the data",
         [](auto& b, auto& l) { Poke32(b, l.titlePgcTable + 12, 0xFFFFFFF0); }, 0, 1},
        {"PGC offset leaves too little for its fixed part",
         [](auto& b, auto& l) { Poke32(b, l.titlePgcTable + 12, static_cast<uint32_t>(b.size() - l.titlePgcTable - 200)); },
         0, 1},
        {"cell table offset beyond the data",
         [](auto& b, auto& l) { Poke16(b, l.titlePgcs[0] + fixtures::IFO_PGC_CELL_POSITION_OFFSET, 0xFFFF); }, 0,
         1},
        {"255 cells, table runs past the end",
         [](auto& b, auto& l) {
             // Byte 3 of a PGC is its cell count. The offset below puts the position table 4 bytes
             // before the end of the data, which is room for one entry of the 255 claimed.
             b[static_cast<size_t>(l.menuPgcs[0][0] + 3)] = 255;
             Poke16(b, l.menuPgcs[0][0] + fixtures::IFO_PGC_CELL_POSITION_OFFSET,
                    static_cast<uint16_t>(b.size() - l.menuPgcs[0][0] - 4));
         },
         1, 0},
        {"language unit count beyond the data", [](auto& b, auto& l) { Poke16(b, l.menuPgcUnitTable, 0xFFFF); }, 1,
         SOME},
        {"language unit offset beyond the data",
         [](auto& b, auto& l) { Poke32(b, l.menuPgcUnitTable + 12, 0x7FFFFFFF); }, 1, 0},
        {"negative-looking offsets",
         [](auto& b, auto& l) {
             // Taken as signed 32-bit numbers these would be -1 and -2147483648 and lead to places
             // before the table; taken as unsigned they lie far beyond the data.
             Poke32(b, l.menuPgcUnitTable + 12, 0xFFFFFFFF);
             Poke32(b, l.titlePgcTable + 12, 0x80000000);
         },
         0, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = good;
        c.damage(bytes, L);
        CIfoFile ifo;
        Adopt(ifo, bytes);
        // Damage in one table must not cost the other its match, so a case states a count for
        // both.
        for (bool menu : {false, true}) {
            const int expected = menu ? c.menu : c.title;
            Matches m = Find(ifo, 1, 1, menu);
            if (expected == SOME) {
                ASSERT_GE(m.count, 1) << c.what;
                EXPECT_EQ(m.pgcs[0], 1) << c.what;
                EXPECT_EQ(m.cells[0], 1) << c.what;
            } else {
                EXPECT_EQ(m.count, expected) << c.what << (menu ? " (menu)" : " (title)");
            }
        }
        // Every lookup answers, whatever the indices.
        Clut clut;
        // The values lie below, inside and above the valid range, 65535 being the largest number a
        // 16-bit count can reach. The results are ignored; the calls just have to return.
        for (int lu : {-1, 0, 1, 2, 65535})
            for (int pgc : {-1, 0, 1, 2, 65535}) {
                ifo.ReadClut(&clut, lu, pgc);
                for (int cell : {-1, 0, 1, 255}) ifo.CellPosition(lu, pgc, cell);
            }
    }
}

// Tables that point into each other can list one PGC millions of times; the
// search stops at its capacity, and a V/CID that is not there is not searched
// for ever.
TEST(IfoFile, TablesPointingIntoEachOtherStopTheSearch)
{
    // 3000 language units, all the same unit; its 3000 PGCs, all the same PGC,
    // whose one cell is 1/1.
    const int n = 3000;
    // Both tables have an 8-byte header and 8 bytes per entry. The unit table starts at 2048, the
    // one real unit at 2048 + 8 + 24000 = 26056 and the one real PGC at 26056 + 8 + 24000 = 50064,
    // inside the 65536 bytes.
    const int64_t unitTable = 2048, unit = unitTable + 8 + 8 * n, pgc = unit + 8 + 8 * n;
    std::vector<uint8_t> b(64 * 1024, 0);
    Poke32(b, 208, 1);
    Poke16(b, unitTable, n);
    Poke16(b, unit, n);
    // Entry k begins 8 * k bytes into its table and keeps an offset in its last four bytes,
    // counted from the start of that table. For k = 1 this is the field at 12, which the damaged
    // files above change too.
    for (int k = 1; k <= n; ++k) {
        Poke32(b, unitTable + 8 * k + 4, static_cast<uint32_t>(unit - unitTable));
        Poke32(b, unit + 8 * k + 4, static_cast<uint32_t>(pgc - unit));
    }
    // The PGC claims one cell, and its position table follows directly after the fixed part: VOB
    // ID 1 in the first two bytes, cell number 1 in the fourth.
    b[static_cast<size_t>(pgc + 3)] = 1;
    Poke16(b, pgc + PGC_CELL_POSITIONS, PGC_FIXED_SIZE);
    Poke16(b, pgc + PGC_FIXED_SIZE, 1);
    b[static_cast<size_t>(pgc + PGC_FIXED_SIZE + 3)] = 1;
    CIfoFile ifo;
    Adopt(ifo, b);
    EXPECT_EQ(ifo.LanguageUnitCount(), n);
    Matches m = Find(ifo, 1, 1, true);
    // 3000 units times 3000 PGCs make 9 million listings of 1/1, more than the arrays can hold, so
    // FindCell has to stop when they are full.
    ASSERT_EQ(m.count, MAX_CELL_MATCHES);
    EXPECT_EQ(m.lus[MAX_CELL_MATCHES - 1], 1);
    // The arrays fill up inside the first unit with one match per PGC, so the last match comes
    // from the PGC whose number is the capacity.
    EXPECT_EQ(m.pgcs[MAX_CELL_MATCHES - 1], MAX_CELL_MATCHES);
    // Without a match the arrays stay empty and their capacity cannot end the search, so the walk
    // itself has to come to an end.
    EXPECT_EQ(Find(ifo, 9, 9, true).count, 0);
}
