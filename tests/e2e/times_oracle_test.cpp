// Title times and stream roles on sets that spumux and dvdauthor made: the
// times are those the authoring XML gave, to within one frame.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "catalog/subpiccatalog.h"
#include "e2e_util.h"
#include "fixtures/test_util.h"
#include "spu/subpic.h"

namespace {

using namespace fixtures;

// Stream by stream, in order, each SPU's start and end against the XML's.
void ExpectAuthoredTimes(const CSubpicCatalog& catalog, const AuthoredSet& set, double frame, bool relative,
                         int files)
{
    std::map<int, std::vector<AuthoredSpu>> planned;
    for (const AuthoredSpu& spu : set.spus)
        if (spu.file < files) planned[spu.stream].push_back(spu);
    for (const auto& [stream, list] : planned) {
        ASSERT_GE(catalog.streamSpuCount[stream].load(), static_cast<int>(list.size())) << "stream " << stream;
        for (size_t j = 0; j < list.size(); ++j) {
            const CSubpic* spu = catalog.StreamSpu(stream, static_cast<int>(j));
            const TitleTimes t = catalog.TimesOf(spu);
            const std::string where = "stream " + std::to_string(stream) + " SPU " + std::to_string(j) + " (file " +
                                      std::to_string(list[j].file) + ", V/CID " + std::to_string(spu->vobId) + "/" +
                                      std::to_string(spu->cellId) + ")";
            ASSERT_TRUE(t.known) << where;
            EXPECT_EQ(t.relativeToSet, relative) << where;
            EXPECT_NEAR(t.start / 90000.0, list[j].start, frame) << where;
            ASSERT_TRUE(t.hasEnd) << where;
            EXPECT_NEAR(t.end / 90000.0, list[j].end, frame) << where;
        }
    }
}

TEST(TimesOracle, TitleTimesAreTheAuthoredOnesAcrossCellsAndVobFiles)
{
    // Two source files in one PGC (two VOB IDs, the PTS start again in the
    // second), two cells each; PAL and NTSC.
    AuthoringDesc pal;
    pal.vobFiles = 2;
    pal.chapters = 2;
    AuthoringDesc ntsc;
    ntsc.ntsc = true;
    ntsc.wide = true;
    ntsc.vobFiles = 2;
    ntsc.chapters = 3;
    ntsc.streams = 1;
    ntsc.seconds = 6;
    for (const AuthoringDesc& d : {pal, ntsc}) {
        SCOPED_TRACE(d.name());
        AuthoredSet set;
        E2E_AUTHOR_OR_SKIP(d, set);
        const auto catalog = e2e::ScanSet(set.vobPaths);
        ASSERT_EQ(catalog->spuCount.load(), set.spuCount);
        ASSERT_TRUE(catalog->HasIfoTables());
        // The SPUs lie in more than one VOB ID and cell.
        std::map<int, int> vcids;
        for (int k = 0; k < catalog->spuCount.load(); ++k)
            ++vcids[catalog->Spu(k)->vobId * 256 + catalog->Spu(k)->cellId];
        EXPECT_GE(vcids.size(), 4u);
        ExpectAuthoredTimes(*catalog, set, d.ntsc ? 1001.0 / 30000 : 1.0 / 25, false, d.vobFiles);
        // The indexed form says the same.
        const TitleTimes byIndex = catalog->SpuTimes(catalog->spuCount.load() - 1);
        const TitleTimes byPointer = catalog->TimesOf(catalog->Spu(catalog->spuCount.load() - 1));
        EXPECT_EQ(byIndex.start, byPointer.start);
        EXPECT_FALSE(catalog->SpuTimes(catalog->spuCount.load()).known);
    }
}

TEST(TimesOracle, WithoutIfoTimesAreRelativeToTheSet)
{
    AuthoringDesc d;
    d.vobFiles = 2;
    AuthoredSet cached;
    E2E_AUTHOR_OR_SKIP(d, cached);
    const AuthoredSet set = CopyAuthoredSet(cached, test_util::ScratchDir("e2e_times_no_ifo"));
    std::filesystem::remove(set.ifoPath);
    const auto catalog = e2e::ScanSet(set.vobPaths);
    ASSERT_EQ(catalog->spuCount.load(), set.spuCount);
    EXPECT_FALSE(catalog->HasIfoTables());
    EXPECT_GE(catalog->firstVideoPts.load(), 0);
    // In the first VOB ID the PTS less the first video PTS is the title's
    // time; past it the PTS start again, and only "relative" holds.
    ExpectAuthoredTimes(*catalog, set, 1.0 / 25, true, 1);
    for (int k = 0; k < catalog->spuCount.load(); ++k) EXPECT_TRUE(catalog->SpuTimes(k).relativeToSet);
}

}  // namespace
