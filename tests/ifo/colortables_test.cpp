// The catalog's color tables: which IFO and which search a set uses, what
// each record holds, ClutFor, and rebuilds racing with readers.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "catalog/subpiccatalog.h"
#include "fixtures/ifo_writer.h"
#include "fixtures/spu_encoder.h"
#include "fixtures/title_set.h"
#include "fixtures/test_util.h"
#include "ifo/ifofile.h"
#include "ifo_test_util.h"
#include "spu/subpic.h"

using fixtures::IfoDescription;
using ifo_test::GreyPgc;
using ifo_test::IsGreyRamp;
using ifo_test::Key;
using ifo_test::SetCatalog;

namespace {

// VTS_01_0.IFO with distinct title and menu PGCs (ramps 10.. for titles,
// 100.. for menus), and VIDEO_TS.IFO with menu ramps from 200.
struct TitleSetDir {
    std::string dir;
    explicit TitleSetDir(const std::string& name) : dir(test_util::ScratchDir(name))
    {
        IfoDescription vts;
        vts.titlePgcs = {GreyPgc(10, {{1, 1}, {1, 2}}), GreyPgc(30, {{1, 2}})};
        vts.menuUnits.resize(2);
        vts.menuUnits[0].pgcs = {GreyPgc(100, {{5, 1}})};
        vts.menuUnits[1].language[0] = 'd', vts.menuUnits[1].language[1] = 'e';
        vts.menuUnits[1].pgcs = {GreyPgc(120, {{1, 1}}), GreyPgc(140, {{5, 1}})};
        EXPECT_TRUE(fixtures::WriteIfo(dir + "/VTS_01_0.IFO", vts));
        IfoDescription vmg;
        vmg.vmg = true;
        vmg.menuUnits.resize(1);
        vmg.menuUnits[0].pgcs = {GreyPgc(200, {{1, 1}})};
        EXPECT_TRUE(fixtures::WriteIfo(dir + "/VIDEO_TS.IFO", vmg));
    }
    std::string Vob(const char* name) const { return dir + "/" + name; }
};

void SetVcid(CSubpic& spu, int vobId, int cellId)
{
    spu.vobId = static_cast<uint16_t>(vobId);
    spu.cellId = static_cast<uint8_t>(cellId);
}

// The base of the ramp ClutFor gives for a V/CID, -1 for none.
int RampFor(const CSubpicCatalog& catalog, int vobId, int cellId)
{
    CSubpic spu;
    SetVcid(spu, vobId, cellId);
    Clut clut;
    if (!catalog.ClutFor(&spu, &clut)) return -1;
    return IsGreyRamp(clut, clut.rgb[0][0]) ? clut.rgb[0][0] : -2;
}

}  // namespace

TEST(ColorTables, TheFirstVobChoosesTheIfoAndTheSearch)
{
    TitleSetDir set("clut_search_kinds");
    struct Case {
        const char* vob;
        int ramp11, ramp12, ramp51;  // ClutFor of 1/1, 1/2, 5/1
    } cases[] = {
        {"VTS_01_1.VOB", 10, 10, -1},    // title table of VTS_01_0.IFO
        {"VTS_01_7.VOB", 10, 10, -1},
        {"VTS_01_0.VOB", 120, -1, 100},  // every language unit, through 208
        {"VIDEO_TS.VOB", 200, -1, -1},   // VIDEO_TS.IFO, through 200
    };
    for (const Case& c : cases) {
        CSubpicCatalog catalog;
        SetCatalog(catalog, set.Vob(c.vob), {Key(1, 1), Key(1, 2), Key(5, 1)});
        catalog.LoadColorTables();
        EXPECT_EQ(catalog.clutRecordCount, 3) << c.vob;
        EXPECT_EQ(RampFor(catalog, 1, 1), c.ramp11) << c.vob;
        EXPECT_EQ(RampFor(catalog, 1, 2), c.ramp12) << c.vob;
        EXPECT_EQ(RampFor(catalog, 5, 1), c.ramp51) << c.vob;
    }
}

// A set of a title set's menu VOB and title VOBs, both with V/CID 1/1: the
// SPUs of each file take the tables of their own domain, whichever file
// comes first.
TEST(ColorTables, EachFileTakesTheTablesOfItsDomain)
{
    const std::string dir = test_util::ScratchDir("clut_mixed_domains");
    fixtures::TitleSetDesc d;
    d.cells = {{1, 1, 4}};
    d.maxPacksPerFile = 20;
    d.ifo = false;
    for (int vobu : {0, 3}) {
        fixtures::SpuDesc sd;
        sd.image = {8, 4, std::vector<uint8_t>(32, 1)};
        sd.sx = sd.sy = 100;
        fixtures::SpuPlacement p;
        p.vobu = vobu;
        p.bytes = fixtures::EncodeSpu(sd);
        d.spus.push_back(p);
    }
    const fixtures::TitleSetRecord rec = fixtures::WriteTitleSet(dir, d);
    ASSERT_GE(rec.vobPaths.size(), 2u);
    ASSERT_EQ(rec.spus.size(), 2u);
    ASSERT_EQ(rec.spus[0].file, 0);
    ASSERT_GT(rec.spus[1].file, 0);
    // The first file becomes the menu VOB.
    const std::string menuVob = dir + "/VTS_01_0.VOB";
    ASSERT_EQ(std::rename(rec.vobPaths[0].c_str(), menuVob.c_str()), 0);
    IfoDescription vts;
    vts.titlePgcs = {GreyPgc(10, {{1, 1}})};
    vts.menuUnits.resize(1);
    vts.menuUnits[0].pgcs = {GreyPgc(100, {{1, 1}})};
    // Stream 0x20 is English in the titles and German in the menu.
    fixtures::IfoLayout layout;
    std::vector<uint8_t> ifo = fixtures::BuildIfo(vts, &layout);
    const auto language = [&](int64_t count, int64_t attributes, int64_t pgc, const char* code) {
        ifo[static_cast<size_t>(count)] = 1;
        ifo[static_cast<size_t>(attributes)] = 1;
        ifo[static_cast<size_t>(attributes) + 2] = static_cast<uint8_t>(code[0]);
        ifo[static_cast<size_t>(attributes) + 3] = static_cast<uint8_t>(code[1]);
        ifo[static_cast<size_t>(pgc) + 28] = 0x80;  // stream control 0: shown, 4:3 stream 0
    };
    language(0x255, 0x256, layout.titlePgcs[0], "en");
    language(0x155, 0x156, layout.menuPgcs[0][0], "de");
    {
        std::FILE* f = std::fopen((dir + "/VTS_01_0.IFO").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(ifo.data(), 1, ifo.size(), f), ifo.size());
        ASSERT_EQ(std::fclose(f), 0);
    }

    CSubpicCatalog catalog;
    ASSERT_EQ(catalog.AddFile(menuVob.c_str(), false), 0);
    for (size_t f = 1; f < rec.vobPaths.size(); ++f) ASSERT_EQ(catalog.AddFile(rec.vobPaths[f].c_str(), false), 0);
    catalog.Scan();
    ASSERT_EQ(catalog.spuCount.load(), 2);
    EXPECT_EQ(catalog.DomainOf(catalog.Spu(0)), CSubpicCatalog::DOMAIN_MENUS);
    EXPECT_EQ(catalog.DomainOf(catalog.Spu(1)), CSubpicCatalog::DOMAIN_TITLES);
    Clut clut{};
    ASSERT_TRUE(catalog.ClutFor(catalog.Spu(0), &clut));
    EXPECT_TRUE(IsGreyRamp(clut, 100));
    ASSERT_TRUE(catalog.ClutFor(catalog.Spu(1), &clut));
    EXPECT_TRUE(IsGreyRamp(clut, 10));
    // Each SPU's stream speaks its own domain's language.
    ASSERT_EQ(catalog.Spu(0)->stream, 0);
    EXPECT_STREQ(catalog.StreamAttributesOf(catalog.Spu(0)).language, "de");
    EXPECT_STREQ(catalog.StreamAttributesOf(catalog.Spu(1)).language, "en");
}

TEST(ColorTables, RecordsHoldEveryMatchInSearchOrder)
{
    TitleSetDir set("clut_records");
    CSubpicCatalog catalog;
    SetCatalog(catalog, set.Vob("VTS_01_1.VOB"), {Key(1, 2), Key(9, 9), Key(1, 1)});
    catalog.LoadColorTables();
    ASSERT_EQ(catalog.clutRecordCount, 3);
    // 1/2 is listed by PGC 1 (cell 2) and by PGC 2: two matches, the first intact.
    EXPECT_EQ(catalog.clutRecords[CSubpicCatalog::DOMAIN_TITLES][0].matchCount, 2);
    EXPECT_TRUE(IsGreyRamp(catalog.clutRecords[CSubpicCatalog::DOMAIN_TITLES][0].cluts[0], 10));
    EXPECT_TRUE(IsGreyRamp(catalog.clutRecords[CSubpicCatalog::DOMAIN_TITLES][0].cluts[1], 30));
    EXPECT_EQ(catalog.clutRecords[CSubpicCatalog::DOMAIN_TITLES][1].matchCount, 0);
    EXPECT_EQ(catalog.clutRecords[CSubpicCatalog::DOMAIN_TITLES][2].matchCount, 1);
    EXPECT_EQ(RampFor(catalog, 9, 9), -1);

    // Menu search: 5/1 in unit 1 and in unit 2, unit order first.
    CSubpicCatalog menu;
    SetCatalog(menu, set.Vob("VTS_01_0.VOB"), {Key(5, 1)});
    menu.LoadColorTables();
    ASSERT_EQ(menu.clutRecordCount, 1);
    EXPECT_EQ(menu.clutRecords[CSubpicCatalog::DOMAIN_MENUS][0].matchCount, 2);
    EXPECT_TRUE(IsGreyRamp(menu.clutRecords[CSubpicCatalog::DOMAIN_MENUS][0].cluts[0], 100));
    EXPECT_TRUE(IsGreyRamp(menu.clutRecords[CSubpicCatalog::DOMAIN_MENUS][0].cluts[1], 140));
}

TEST(ColorTables, ClutForTakesTheFirstEntryOfARepeatedVcid)
{
    TitleSetDir set("clut_repeated");
    CSubpicCatalog catalog;
    SetCatalog(catalog, set.Vob("VTS_01_1.VOB"), {Key(1, 1), Key(1, 2), Key(1, 1)});
    catalog.LoadColorTables();
    CSubpic spu;
    SetVcid(spu, 1, 1);
    Clut clut{};
    ASSERT_TRUE(catalog.ClutFor(&spu, &clut));
    EXPECT_TRUE(IsGreyRamp(clut, 10));
    EXPECT_FALSE(catalog.ClutFor(nullptr, &clut));
}

TEST(ColorTables, NoVcidsAndNoIfo)
{
    TitleSetDir set("clut_empty");
    CSubpicCatalog catalog;
    SetCatalog(catalog, set.Vob("VTS_01_1.VOB"), {});
    catalog.LoadColorTables();
    EXPECT_EQ(catalog.clutRecordCount, 0);

    // A missing IFO keeps what was built before, and also the count after a Reset.
    SetCatalog(catalog, set.Vob("VTS_01_1.VOB"), {Key(1, 1)});
    catalog.LoadColorTables();
    ASSERT_EQ(catalog.clutRecordCount, 1);
    SetCatalog(catalog, set.Vob("VTS_02_1.VOB"), {Key(1, 1), Key(1, 2)});
    catalog.LoadColorTables();
    EXPECT_EQ(catalog.clutRecordCount, 1);
    EXPECT_EQ(RampFor(catalog, 1, 1), 10);
    catalog.Reset();
    SetCatalog(catalog, set.Vob("VTS_02_1.VOB"), {Key(1, 1)});
    catalog.LoadColorTables();
    EXPECT_EQ(catalog.clutRecordCount, 0);
    EXPECT_EQ(RampFor(catalog, 1, 1), -1);
}

// IFOs copied from a disc are read-only; their colors must still be read.
TEST(ColorTables, ReadOnlyIfoIsStillRead)
{
    TitleSetDir set("clut_read_only");
    const std::string ifo = set.dir + "/VTS_01_0.IFO";
    ASSERT_EQ(chmod(ifo.c_str(), 0444), 0);
    // Root writes to any mode; an immutable file it cannot open for writing.
    bool immutable = false;
    if (geteuid() == 0) {
        int fd = open(ifo.c_str(), O_RDONLY);
        int flags = 0;
        if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags |= FS_IMMUTABLE_FL;
            immutable = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        if (fd >= 0) close(fd);
    }
    FILE* writable = std::fopen(ifo.c_str(), "rb+");
    if (writable) std::fclose(writable);
    CSubpicCatalog catalog;
    SetCatalog(catalog, set.Vob("VTS_01_1.VOB"), {Key(1, 1)});
    catalog.LoadColorTables();
    if (immutable) {
        int fd = open(ifo.c_str(), O_RDONLY);
        int flags = 0;
        if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~FS_IMMUTABLE_FL;
            ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        if (fd >= 0) close(fd);
    }
    if (writable) GTEST_SKIP() << "cannot make a file unwritable here";
    EXPECT_EQ(catalog.clutRecordCount, 1);
    EXPECT_EQ(RampFor(catalog, 1, 1), 10);
}

// One thread rebuilds again and again (as the scan and F5 do) while two read;
// run under ThreadSanitizer to see the publication is sound.
TEST(ColorTables, RebuildsRaceWithReaders)
{
    TitleSetDir set("clut_race");
    CSubpicCatalog catalog;
    SetCatalog(catalog, set.Vob("VTS_01_1.VOB"), {Key(1, 1)});
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0}, seen{0};
    auto reader = [&] {
        CSubpic spu;
        SetVcid(spu, 1, 2);
        while (!done.load()) {
            Clut clut;
            if (catalog.ClutFor(&spu, &clut)) {
                seen.fetch_add(1);
                if (!IsGreyRamp(clut, 10)) wrong.fetch_add(1);
            }
        }
    };
    std::thread r1(reader), r2(reader);
    std::thread second([&] {
        for (int i = 0; i < 50; ++i) catalog.LoadColorTables();
    });
    for (int i = 0; i < 50; ++i) {
        // The scan appends V/CIDs as it goes: entry first, then the count.
        if (i == 5) {
            catalog.AppendVcid(Key(1, 2));
        }
        catalog.LoadColorTables();
    }
    second.join();
    while (seen.load() == 0) std::this_thread::yield();
    done.store(true);
    r1.join();
    r2.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(catalog.clutRecordCount, 2);
}
