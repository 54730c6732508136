// CNavTables on IFOs written here and then given attributes, stream tables
// and cell times: roles by the video's shape, the menu's attributes, angle
// blocks, the first PGC winning, and tables that lie about their offsets.
#include "ifo/navtables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/ifo_writer.h"
#include "ifo/ifofile.h"

using fixtures::IfoCellPosition;
using fixtures::IfoDescription;
using fixtures::IfoLayout;
using fixtures::IfoPgc;

namespace {

void Put16(std::vector<uint8_t>& b, int64_t at, uint16_t v)
{
    b[static_cast<size_t>(at)] = static_cast<uint8_t>(v >> 8);
    b[static_cast<size_t>(at) + 1] = static_cast<uint8_t>(v);
}

void Put32(std::vector<uint8_t>& b, int64_t at, uint32_t v)
{
    Put16(b, at, static_cast<uint16_t>(v >> 16));
    Put16(b, at + 2, static_cast<uint16_t>(v));
}

// A language's subpicture attributes at `at`: type 1 (language given), the
// code, the code extension.
void PutLanguage(std::vector<uint8_t>& b, int64_t at, const char* code, uint8_t extension)
{
    b[static_cast<size_t>(at)] = 1;
    b[static_cast<size_t>(at) + 2] = static_cast<uint8_t>(code[0]);
    b[static_cast<size_t>(at) + 3] = static_cast<uint8_t>(code[1]);
    b[static_cast<size_t>(at) + 5] = extension;
}

// Cell c (from 0) of the PGC at `pgc`: its category byte and playback time.
void PutCell(std::vector<uint8_t>& b, int64_t pgc, int c, uint8_t category, uint32_t bcd)
{
    const int64_t table =
        pgc + ((b[static_cast<size_t>(pgc) + 232] << 8) | b[static_cast<size_t>(pgc) + 233]);
    b[static_cast<size_t>(table + 24 * c)] = category;
    Put32(b, table + 24 * c + 4, bcd);
}

CNavTables Build(const std::vector<uint8_t>& bytes, bool menus)
{
    CIfoFile ifo;
    ifo.Adopt(bytes.data(), bytes.size(), false);
    CNavTables tables;
    tables.Build(ifo, menus);
    return tables;
}

int64_t Start(const CNavTables& t, int vobId, int cellId)
{
    int64_t ticks = -1;
    return t.CellStart(vobId * 256 + cellId, ticks) ? ticks : -1;
}

// A title set: a 16:9 title PGC of four cells (the middle two an angle
// block), a second PGC that lists one of its cells again, and a menu unit
// whose 4:3 PGC maps its one French stream to 0x21.
struct TestIfo {
    std::vector<uint8_t> bytes;
    IfoLayout layout;
    TestIfo()
    {
        IfoDescription d;
        d.titlePgcs = {IfoPgc{{}, {{1, 1}, {1, 2}, {1, 3}, {1, 4}}}, IfoPgc{{}, {{1, 4}, {2, 1}}}};
        d.menuUnits = {fixtures::IfoLanguageUnit{{'f', 'r'}, {IfoPgc{{}, {{3, 1}}}}}};
        bytes = fixtures::BuildIfo(d, &layout);
        bytes[0x200] = 0x0C;  // 16:9, letterbox and pan-scan allowed
        bytes[0x255] = 2;
        PutLanguage(bytes, 0x256, "en", 1);
        PutLanguage(bytes, 0x256 + 6, "de", 9);
        const int64_t title = layout.titlePgcs[0];
        // Logical 1: 4:3 0x20 (ignored for 16:9), wide 0x20, letterbox 0x21,
        // pan-scan 0x22. Logical 2: 0x23 in all three.
        Put32(bytes, title + 28, 0x80000102);
        Put32(bytes, title + 32, 0x80030303);
        PutCell(bytes, title, 0, 0x00, 0x00010040);  // 1:00 at 25 fps
        PutCell(bytes, title, 1, 0x50, 0x00003040);  // angle block, first cell: 0:30
        PutCell(bytes, title, 2, 0xD0, 0x00003040);  // its last cell, the other angle
        PutCell(bytes, title, 3, 0x00, 0x00001040);
        PutCell(bytes, layout.titlePgcs[1], 0, 0x00, 0x00000540);  // 0:05
        bytes[0x100] = 0x00;                                       // the menus: 4:3
        bytes[0x155] = 1;
        PutLanguage(bytes, 0x156, "fr", 0);
        Put32(bytes, layout.menuPgcs[0][0] + 28, 0x81000000);
    }
};

TEST(NavTables, RolesFollowTheVideosShapeAndWhatItAllows)
{
    TestIfo t;
    const CNavTables wide = Build(t.bytes, false);
    const struct {
        const char* language;
        uint8_t extension, roles;
        int logical;
    } expected[] = {{"en", 1, ROLE_WIDE, 1},
                    {"en", 1, ROLE_LETTERBOX, 1},
                    {"en", 1, ROLE_PAN_SCAN, 1},
                    {"de", 9, ROLE_WIDE | ROLE_LETTERBOX | ROLE_PAN_SCAN, 2}};
    for (int s = 0; s < 4; ++s) {
        EXPECT_TRUE(wide.Stream(s).listed) << s;
        EXPECT_STREQ(wide.Stream(s).language, expected[s].language) << s;
        EXPECT_EQ(wide.Stream(s).codeExtension, expected[s].extension) << s;
        EXPECT_EQ(wide.Stream(s).roles, expected[s].roles) << s;
        EXPECT_EQ(wide.Stream(s).logical, expected[s].logical) << s;
    }
    EXPECT_FALSE(wide.Stream(4).listed);
    EXPECT_EQ(StreamLabel(3, wide.Stream(3)), "0x23 de (wide, letterbox, pan-scan)");

    // Pan-scan ruled out: 0x22 plays no role, 0x23 two.
    std::vector<uint8_t> noPanScan = t.bytes;
    noPanScan[0x200] = 0x0E;
    const CNavTables ruled = Build(noPanScan, false);
    EXPECT_FALSE(ruled.Stream(2).listed);
    EXPECT_EQ(ruled.Stream(3).roles, ROLE_WIDE | ROLE_LETTERBOX);

    // The same table on 4:3 video: only the 4:3 fields count.
    std::vector<uint8_t> narrow = t.bytes;
    narrow[0x200] = 0x00;
    const CNavTables four = Build(narrow, false);
    EXPECT_EQ(four.Stream(0).roles, ROLE_4_3);
    EXPECT_EQ(four.Stream(0).logical, 1);
    EXPECT_FALSE(four.Stream(1).listed);
    EXPECT_EQ(StreamLabel(0, four.Stream(0)), "0x20 en (4:3)");

    // The menus have attributes of their own.
    const CNavTables menus = Build(t.bytes, true);
    EXPECT_FALSE(menus.Stream(0).listed);
    EXPECT_STREQ(menus.Stream(1).language, "fr");
    EXPECT_EQ(menus.Stream(1).roles, ROLE_4_3);
}

TEST(NavTables, CellStartsSumTheCellsBeforeInTheFirstPgcThatListsThem)
{
    TestIfo t;
    const CNavTables tables = Build(t.bytes, false);
    EXPECT_EQ(Start(tables, 1, 1), 0);
    EXPECT_EQ(Start(tables, 1, 2), 60 * 90000);
    EXPECT_EQ(Start(tables, 1, 3), 60 * 90000) << "the other angle starts with the block";
    EXPECT_EQ(Start(tables, 1, 4), 90 * 90000) << "the block lasts as its first cell; the first PGC wins";
    EXPECT_EQ(Start(tables, 2, 1), 5 * 90000);
    EXPECT_EQ(Start(tables, 3, 1), -1) << "a menu cell is not searched in the titles";
    EXPECT_EQ(Start(Build(t.bytes, true), 3, 1), 0);
}

TEST(NavTables, UpperCaseLanguagesAndCellTimesWithoutARateAreRead)
{
    TestIfo t;
    std::vector<uint8_t> b = t.bytes;
    PutLanguage(b, 0x256, "EN", 1);
    PutLanguage(b, 0x256 + 6, "d3", 0);  // not two letters: no code
    // The first cell's frames without a rate: 1:00 and 12 frames.
    PutCell(b, t.layout.titlePgcs[0], 0, 0x00, 0x00010012);
    const struct {
        uint8_t video;  // the title video attributes' first byte
        int rate;
        int64_t secondCell;
    } cases[] = {
        {0x0C, 30, (60 * 30 + 12) * 3003LL},    // NTSC 16:9
        {0x1C, 25, 60 * 90000LL + 12 * 3600},  // PAL 16:9
    };
    for (const auto& c : cases) {
        b[0x200] = c.video;
        const CNavTables tables = Build(b, false);
        EXPECT_EQ(tables.frameRate, c.rate);
        EXPECT_STREQ(tables.Stream(0).language, "en");
        EXPECT_EQ(StreamLabel(0, tables.Stream(0)), "0x20 en (wide)");
        EXPECT_STREQ(tables.Stream(3).language, "");
        EXPECT_EQ(Start(tables, 1, 2), c.secondCell) << c.rate;
    }
}

TEST(NavTables, TablesThatLieGiveNothingOutsideTheBytes)
{
    TestIfo t;
    // The cell playback table past the end, and 200 subpicture streams.
    std::vector<uint8_t> far = t.bytes;
    Put16(far, t.layout.titlePgcs[0] + 232, 0xFFF0);
    far[0x255] = 200;
    const CNavTables lost = Build(far, false);
    EXPECT_EQ(Start(lost, 1, 1), -1);
    EXPECT_EQ(Start(lost, 2, 1), 5 * 90000) << "the other PGC is intact";
    EXPECT_TRUE(lost.Stream(3).listed);

    // Only the header sector: no PGC, no start, the attributes still read.
    const std::vector<uint8_t> head(t.bytes.begin(), t.bytes.begin() + 2048);
    const CNavTables header = Build(head, false);
    EXPECT_EQ(Start(header, 1, 1), -1);
    for (int s = 0; s < MAX_STREAMS; ++s) EXPECT_FALSE(header.Stream(s).listed) << s;
    EXPECT_EQ(header.aspect, 3);

    // Nothing at all.
    const CNavTables none = Build({}, false);
    EXPECT_EQ(Start(none, 1, 1), -1);
    EXPECT_FALSE(none.Stream(0).listed);
}

}  // namespace
