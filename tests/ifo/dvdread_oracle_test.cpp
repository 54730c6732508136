// libdvdread as an oracle: for IFOs from our writer and from dvdauthor, every
// V/CID that a PGC lists must give the same matches, in the same order, and
// the palettes libdvdread reads, converted to RGB.
#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>
#include <dvdread/ifo_types.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "catalog/subpiccatalog.h"
#include "fixtures/authoring.h"
#include "fixtures/ifo_writer.h"
#include "fixtures/test_util.h"
#include "ifo/ifofile.h"
#include "ifo_test_util.h"
#include "spu/subpic.h"

namespace {

// One place where a PGC lists a cell. All numbers count from 1, except that lu is 0 for the title
// table, which has no language units. The palette is a copy of the raw entries, so it stays usable
// after ifoClose.
struct OracleCell {
    uint16_t lu, pgc, cell;
    uint32_t palette[16];
};

// Cells of every PGC of one table, keyed by V/CID, in search order.
using OracleCells = std::map<int, std::vector<OracleCell>>;

// Appends PGC by PGC and cell by cell, so a V/CID listed more than once has its entries in the
// order FindCell is held to. A missing table adds nothing.
void CollectTable(const pgcit_t* table, uint16_t lu, OracleCells& out)
{
    if (!table) return;
    for (int k = 0; k < table->nr_of_pgci_srp; ++k) {
        const pgc_t* pgc = table->pgci_srp[k].pgc;
        // A skipped PGC still uses up its number k + 1, so the PGCs after it keep their places in
        // the table.
        if (!pgc || !pgc->cell_position) continue;
        for (int c = 0; c < pgc->nr_of_cells; ++c) {
            const cell_position_t& pos = pgc->cell_position[c];
            OracleCell cell{lu, static_cast<uint16_t>(k + 1), static_cast<uint16_t>(c + 1), {}};
            for (int i = 0; i < 16; ++i) cell.palette[i] = pgc->palette[i];
            // The cell number fits in 8 bits, so the key can be split again: 300/200 becomes 300 *
            // 256 + 200 = 77000, and CompareWithOracle gets both back by / and %.
            out[pos.vob_id_nr * 256 + pos.cell_nr].push_back(cell);
        }
    }
}

void CollectMenus(const pgci_ut_t* units, OracleCells& out)
{
    if (!units) return;
    for (int j = 0; j < units->nr_of_lus; ++j) CollectTable(units->lu[j].pgcit, static_cast<uint16_t>(j + 1), out);
}

// What the palette entry 0x00YYCrCb should become.
void Expected(uint32_t entry, uint8_t rgb[3])
{
    const double y = (entry >> 16) & 0xFF, cr = ((entry >> 8) & 0xFF) - 128.0, cb = (entry & 0xFF) - 128.0;
    // The factors are rounded to float, which shows where the exact result is a whole number: Y
    // 100, Cr 228, Cb 28 gives green 100 + 34.414 - 71.414 = 63 in decimals, but just under it
    // here, and that becomes 62.
    const double v[3] = {y + 1.402f * cr, (y - 0.34414f * cb) - 0.71414f * cr, y + 1.772f * cb};
    // The limits come before the cast because converting a double far outside 0 to 255 to uint8_t
    // is undefined. Within them the cast drops the fraction.
    for (int i = 0; i < 3; ++i) rgb[i] = v[i] >= 255.0 ? 255 : v[i] < 0.0 ? 0 : static_cast<uint8_t>(v[i]);
}

// ASSERT_EQ returns from this helper alone, so a wrong palette is reported once, at its first
// wrong channel, and the caller goes on with the next match.
void ExpectSameClut(const Clut& ours, const uint32_t palette[16], const std::string& where)
{
    for (int i = 0; i < 16; ++i) {
        uint8_t rgb[3];
        Expected(palette[i], rgb);
        for (int ch = 0; ch < 3; ++ch) ASSERT_EQ(ours.rgb[i][ch], rgb[ch]) << where << " entry " << i;
    }
}

// Compares CIfoFile's search and conversion, and the catalog's records, with
// the oracle for one search kind.
void CompareWithOracle(const std::string& videoTs, const char* firstVob, const OracleCells& oracle, bool menu)
{
    // With no cells the loops below would compare nothing and pass, so a table that libdvdread
    // could not read has to fail here.
    ASSERT_FALSE(oracle.empty()) << firstVob;
    const std::string vob = videoTs + "/" + firstVob;
    CIfoFile ifo(IfoPathForVob(vob.c_str()));
    ASSERT_TRUE(ifo.isOpen) << vob;
    std::vector<int> keys;
    for (const auto& [key, cells] : oracle) {
        keys.push_back(key);
        std::vector<uint16_t> lus(MAX_CELL_MATCHES), pgcs(MAX_CELL_MATCHES), cs(MAX_CELL_MATCHES);
        // A null unit array makes FindCell search the title table instead of the menus. The
        // buffers end at MAX_CELL_MATCHES, so the folder must not list a V/CID more often than
        // that.
        const int n = ifo.FindCell(static_cast<uint16_t>(key / 256), static_cast<uint8_t>(key % 256),
                                   menu ? lus.data() : nullptr, pgcs.data(), cs.data());
        const std::string where = std::string(firstVob) + " V/CID " + std::to_string(key / 256) + "/" +
                                  std::to_string(key % 256);
        ASSERT_EQ(n, static_cast<int>(cells.size())) << where;
        for (int m = 0; m < n; ++m) {
            if (menu) {
                EXPECT_EQ(lus[m], cells[m].lu) << where;
            }
            EXPECT_EQ(pgcs[m], cells[m].pgc) << where;
            EXPECT_EQ(cs[m], cells[m].cell) << where;
            Clut clut;
            ASSERT_EQ(ifo.ReadClut(&clut, menu ? lus[m] : 0, pgcs[m]), 0);
            ExpectSameClut(clut, cells[m].palette, where);
        }
    }
    CSubpicCatalog catalog;
    ifo_test::SetCatalog(catalog, vob, keys);
    catalog.LoadColorTables();
    // One record for each V/CID, in the order SetCatalog was given them; the indexing by i below
    // relies on this.
    ASSERT_EQ(catalog.clutRecordCount, static_cast<int>(keys.size()));
    const ClutRecord* records = catalog.clutRecords[menu ? CSubpicCatalog::DOMAIN_MENUS : CSubpicCatalog::DOMAIN_TITLES];
    ASSERT_NE(records, nullptr);
    for (size_t i = 0; i < keys.size(); ++i) {
        const std::vector<OracleCell>& cells = oracle.at(keys[i]);
        ASSERT_EQ(records[i].matchCount, static_cast<int>(cells.size()));
        for (size_t m = 0; m < cells.size(); ++m)
            ExpectSameClut(records[i].cluts[m], cells[m].palette, firstVob);
    }
}

// Reads the title set 1 and video manager of a DVD folder with libdvdread and
// checks the three search kinds against it.
void CheckFolder(const std::string& dvdRoot)
{
    const std::string videoTs = dvdRoot + "/VIDEO_TS";
    dvd_reader_t* dvd = DVDOpen(dvdRoot.c_str());
    ASSERT_NE(dvd, nullptr);
    ifo_handle_t* vts = ifoOpenVTSI(dvd, 1);
    ASSERT_NE(vts, nullptr);
    OracleCells titles, vtsMenus, vmgMenus;
    if (ifoRead_PGCIT(vts)) CollectTable(vts->vts_pgcit, 0, titles);
    if (ifoRead_PGCI_UT(vts)) CollectMenus(vts->pgci_ut, vtsMenus);
    ifo_handle_t* vmg = ifoOpenVMGI(dvd);
    ASSERT_NE(vmg, nullptr);
    if (ifoRead_PGCI_UT(vmg)) CollectMenus(vmg->pgci_ut, vmgMenus);

    // The VOB name leads to the IFO and the flag picks the table, so the first two calls read the
    // same VTS_01_0.IFO. A fatal failure ends just its own comparison, and the others still run.
    CompareWithOracle(videoTs, "VTS_01_1.VOB", titles, false);
    CompareWithOracle(videoTs, "VTS_01_0.VOB", vtsMenus, true);
    CompareWithOracle(videoTs, "VIDEO_TS.VOB", vmgMenus, true);

    ifoClose(vmg);
    ifoClose(vts);
    DVDClose(dvd);
}

// Palettes that differ from PGC to PGC and use the whole range.
std::array<fixtures::IfoColor, 16> Palette(unsigned seed)
{
    std::array<fixtures::IfoColor, 16> p;
    for (unsigned i = 0; i < 16; ++i) {
        // Unsigned arithmetic wraps, so a seed gives the same palette on every run. Seed 1 first
        // becomes 0x41C67EA6, which makes entry 0 Y 0x41, Cr 0xC6, Cb 0x7E; the lowest byte, the
        // least random one in such a generator, is not used.
        seed = seed * 1103515245u + 12345u;
        p[i] = {static_cast<uint8_t>(seed >> 24), static_cast<uint8_t>(seed >> 16), static_cast<uint8_t>(seed >> 8)};
    }
    return p;
}

fixtures::IfoPgc Pgc(unsigned seed, std::vector<fixtures::IfoCellPosition> cells)
{
    fixtures::IfoPgc pgc;
    pgc.palette = Palette(seed);
    pgc.cells = std::move(cells);
    return pgc;
}

bool Have(const char* tool)
{
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

bool RunShell(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

}  // namespace

TEST(DvdreadOracle, IfosFromOurWriter)
{
    const std::string root = test_util::ScratchDir("ifo_oracle_writer");
    const std::string videoTs = root + "/VIDEO_TS";
    std::filesystem::create_directories(videoTs);
    fixtures::IfoDescription vts;
    // 1/1 is cell 1 of PGC 1 and cell 2 of PGC 3, and 1/2 is in PGCs 1 and 2, so the order of
    // repeated matches is tested along with their numbers.
    vts.titlePgcs = {Pgc(1, {{1, 1}, {1, 2}, {2, 1}}), Pgc(2, {{1, 2}}), Pgc(3, {{3, 7}, {1, 1}})};
    vts.menuUnits.resize(2);
    vts.menuUnits[0].pgcs = {Pgc(4, {{1, 1}}), Pgc(5, {{2, 2}, {2, 3}})};
    vts.menuUnits[1].language[0] = 'f', vts.menuUnits[1].language[1] = 'r';
    // 2/2 is also in PGC 2 of the first unit, so its matches must come as unit 1, PGC 2 and then
    // unit 2, PGC 1.
    vts.menuUnits[1].pgcs = {Pgc(6, {{2, 2}})};
    ASSERT_TRUE(fixtures::WriteIfo(videoTs + "/VTS_01_0.IFO", vts));
    fixtures::IfoDescription vmg;
    vmg.vmg = true;
    vmg.menuUnits.resize(1);
    // VOB ID 300 does not fit in 8 bits; a search that dropped the high byte would look for 44
    // instead.
    vmg.menuUnits[0].pgcs = {Pgc(7, {{1, 1}}), Pgc(8, {{1, 1}, {300, 200}})};
    ASSERT_TRUE(fixtures::WriteIfo(videoTs + "/VIDEO_TS.IFO", vmg));
    CheckFolder(root);
}

TEST(DvdreadOracle, IfosAuthoredByDvdauthor)
{
    if (!Have("dvdauthor") || !Have("ffmpeg")) GTEST_SKIP() << "dvdauthor or ffmpeg missing";
    const std::string dir = test_util::ScratchDir("ifo_oracle_dvdauthor");
    ASSERT_TRUE(RunShell("ffmpeg -nostdin -v error -f lavfi -i testsrc=size=720x576:rate=25 -t 1 -target pal-dvd -an '" +
                    dir + "/a.mpg'"));
    // One palette file per PGC (YUV, six hex digits an entry).
    for (unsigned f = 0; f < 3; ++f) {
        FILE* out = std::fopen((dir + "/p" + std::to_string(f) + ".yuv").c_str(), "w");
        ASSERT_NE(out, nullptr);
        for (const fixtures::IfoColor& c : Palette(100 + f)) std::fprintf(out, "%02x%02x%02x\n", c.y, c.cr, c.cb);
        std::fclose(out);
    }
    FILE* xml = std::fopen((dir + "/dvd.xml").c_str(), "w");
    ASSERT_NE(xml, nullptr);
    std::fputs("<dvdauthor dest=\"DVD\">\n"
               " <vmgm><menus><pgc palette=\"p0.yuv\"><vob file=\"a.mpg\"/></pgc></menus></vmgm>\n"
               " <titleset>\n"
               "  <menus><pgc palette=\"p1.yuv\"><vob file=\"a.mpg\"/></pgc></menus>\n"
               "  <titles>\n"
               "   <pgc palette=\"p2.yuv\"><vob file=\"a.mpg\"/><vob file=\"a.mpg\"/></pgc>\n"
               "   <pgc palette=\"p1.yuv\"><vob file=\"a.mpg\"/></pgc>\n"
               "  </titles>\n"
               " </titleset>\n"
               "</dvdauthor>\n",
               xml);
    std::fclose(xml);
    // The palette and video names in the XML are relative, so dvdauthor has to run inside dir. The
    // cd affects that shell alone.
    ASSERT_TRUE(RunShell("cd '" + dir + "' && VIDEO_FORMAT=PAL dvdauthor -x dvd.xml >dvdauthor.log 2>&1"))
        << "see " << dir << "/dvdauthor.log";
    CheckFolder(dir + "/DVD");
}

// A title set authored with spumux and dvdauthor, whose PGC carries the
// palette spumux made from the subtitle images: after a scan, the CLUT the
// catalog gives every SPU is the palette libdvdread reads for its V/CID,
// converted, and the colours the SPUs use are not all one.
TEST(DvdreadOracle, SpumuxSetGivesEverySpuThePaletteOfItsCell)
{
    fixtures::AuthoredSet set;
    std::string why;
    const fixtures::AuthoringResult result = fixtures::AuthorTitleSet(fixtures::AuthoringDesc{}, set, why);
    if (result == fixtures::AuthoringResult::ToolsMissing) GTEST_SKIP() << why;
    ASSERT_EQ(result, fixtures::AuthoringResult::Ok) << why;

    const std::string root = std::filesystem::path(set.videoTs).parent_path().string();
    dvd_reader_t* dvd = DVDOpen(root.c_str());
    ASSERT_NE(dvd, nullptr);
    ifo_handle_t* vts = ifoOpenVTSI(dvd, 1);
    ASSERT_NE(vts, nullptr);
    OracleCells titles;
    ASSERT_TRUE(ifoRead_PGCIT(vts));
    CollectTable(vts->vts_pgcit, 0, titles);
    ifoClose(vts);
    DVDClose(dvd);

    CSubpicCatalog catalog;
    for (const std::string& vob : set.vobPaths) ASSERT_EQ(catalog.AddFile(vob.c_str(), false), 0) << vob;
    catalog.Scan();
    // The loop below runs over what the catalog found, so a scan that missed SPUs would pass
    // without this check.
    ASSERT_EQ(catalog.spuCount.load(), set.spuCount);
    ASSERT_EQ(catalog.clutRecordCount, catalog.vcidCount.load());
    std::set<std::vector<uint8_t>> colours;
    for (int k = 0; k < catalog.spuCount.load(); ++k) {
        const CSubpic& spu = *catalog.Spu(k);
        const std::string where = "SPU# " + std::to_string(k) + " V/CID " + std::to_string(spu.vobId) + "/" +
                                  std::to_string(spu.cellId);
        const auto cells = titles.find(spu.vobId * 256 + spu.cellId);
        ASSERT_NE(cells, titles.end()) << where << ": no PGC lists it";
        Clut clut;
        ASSERT_TRUE(catalog.ClutFor(&spu, &clut)) << where;
        // Where several PGCs list the cell, the first in search order decides the palette.
        ExpectSameClut(clut, cells->second.front().palette, where);
        // A pixel code with alpha 0 is invisible, so its colour is left out of the set.
        for (int code = 0; code < 4; ++code)
            if (spu.alpha[code] > 0) {
                const uint8_t* rgb = clut.rgb[spu.colorIndex[code]];
                colours.insert({rgb[0], rgb[1], rgb[2]});
            }
    }
    // Equal palettes prove little if their entries are all alike, since a wrong colour index would
    // then go unnoticed.
    EXPECT_GE(colours.size(), 2u) << "the visible pixels should not share one colour";
}
