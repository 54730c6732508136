// Title times and stream roles on sets that spumux and dvdauthor made: the
// times are those the authoring XML gave, to within one frame.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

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
        ASSERT_GE(catalog.streamSpuCount[stream].load(), static_cast<int>(list.size()))
            << "stream " << stream;
        for (size_t j = 0; j < list.size(); ++j) {
            const CSubpic* spu = catalog.StreamSpu(stream, static_cast<int>(j));
            const TitleTimes t = catalog.TimesOf(spu);
            const std::string where = "stream " + std::to_string(stream) + " SPU " + std::to_string(j) +
                                      " (file " + std::to_string(list[j].file) + ", V/CID " +
                                      std::to_string(spu->vobId) + "/" + std::to_string(spu->cellId) + ")";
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

// The same title with its VOB file cut in two at a pack in the middle, as
// dvdauthor cuts a long title: the NAV state and the times carry over.
TEST(TimesOracle, TimesCarryOverFromOneVobFileToTheNext)
{
    AuthoringDesc d;
    d.vobFiles = 2;
    AuthoredSet cached;
    E2E_AUTHOR_OR_SKIP(d, cached);
    ASSERT_EQ(cached.vobPaths.size(), 1u);
    const auto whole = e2e::ScanSet(cached.vobPaths);
    const std::string dir = test_util::ScratchDir("e2e_times_split");
    std::filesystem::copy_file(cached.ifoPath, dir + "/VTS_01_0.IFO");
    const std::vector<uint8_t> bytes = test_util::ReadAll(cached.vobPaths[0]);
    const size_t cut = bytes.size() / PACK_SIZE / 2 * PACK_SIZE;
    const std::vector<std::string> paths = {dir + "/VTS_01_1.VOB", dir + "/VTS_01_2.VOB"};
    test_util::WriteAll(paths[0],
                        std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(cut)));
    test_util::WriteAll(paths[1], std::vector<uint8_t>(bytes.begin() + static_cast<long>(cut), bytes.end()));
    const auto split = e2e::ScanSet(paths);
    ASSERT_EQ(split->spuCount.load(), whole->spuCount.load());
    bool secondFile = false;
    for (int k = 0; k < whole->spuCount.load(); ++k) {
        const TitleTimes a = whole->SpuTimes(k), b = split->SpuTimes(k);
        ASSERT_TRUE(b.known) << k;
        EXPECT_FALSE(b.relativeToSet) << k;
        EXPECT_EQ(a.start, b.start) << k;
        EXPECT_EQ(a.end, b.end) << k;
        secondFile |= split->Spu(k)->packFile[0] == split->files[1];
    }
    EXPECT_TRUE(secondFile) << "no SPU in the second file";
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
    // time; the second starts its PTS again, and its clock continues where
    // the first one's ended: the title's time again, and never back.
    ExpectAuthoredTimes(*catalog, set, 1.0 / 25, true, d.vobFiles);
    std::map<int, int64_t> lastStart;
    for (int k = 0; k < catalog->spuCount.load(); ++k) {
        const CSubpic* spu = catalog->Spu(k);
        const TitleTimes t = catalog->SpuTimes(k);
        EXPECT_TRUE(t.relativeToSet) << k;
        if (lastStart.count(spu->stream)) {
            EXPECT_GT(t.start, lastStart[spu->stream]) << k;
        }
        lastStart[spu->stream] = t.start;
    }
}

#ifdef TESSERA_CLI_PATH
// tessera-cli shows the times and the streams: list's text and JSON, the
// --from/--to span, info's streams.
TEST(TimesOracle, CommandLineShowsTimesAndStreams)
{
    AuthoringDesc d;
    d.vobFiles = 2;
    AuthoredSet set;
    E2E_AUTHOR_OR_SKIP(d, set);
    std::string out;
    ASSERT_EQ(e2e::RunCli("list --json", set.vobPaths, out), 0);
    const nlohmann::json list = nlohmann::json::parse(out);
    ASSERT_EQ(list.size(), static_cast<size_t>(set.spuCount));
    const nlohmann::json& first = list[0];
    EXPECT_TRUE(first["pts"].is_number_integer());
    EXPECT_DOUBLE_EQ(first["startSeconds"].get<double>(), 0.1);
    EXPECT_EQ(first["start"], "0:00:00.100");
    EXPECT_NEAR(first["endSeconds"].get<double>(), 0.58, 0.04);
    EXPECT_EQ(first["relativeToSet"], false);

    ASSERT_EQ(e2e::RunCli("list --stream 0x21 --from 0:00:04.1 --to 5.5", set.vobPaths, out), 0);
    // Stream 0x21 of the second file starts at 4.17, 4.97 and 5.77.
    std::vector<std::string> lines;
    for (size_t at = 0, next; (next = out.find('\n', at)) != std::string::npos; at = next + 1)
        lines.push_back(out.substr(at, next - at));
    ASSERT_EQ(lines.size(), 2u) << out;
    EXPECT_NE(lines[0].find(" start 0:00:04.170 end 0:00:04.64"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(" start 0:00:04.970 end "), std::string::npos) << lines[1];
    ASSERT_EQ(e2e::RunCli("list --from 5 --to 4", set.vobPaths, out), 2);

    AuthoringDesc wide;
    wide.wide = true;
    wide.streams = 2;
    wide.spusPerStream = 2;
    wide.subpictures = {
        R"(<subpicture lang="en"><stream id="0" mode="widescreen"/><stream id="1" mode="letterbox"/></subpicture>)"};
    AuthoredSet wideSet;
    E2E_AUTHOR_OR_SKIP(wide, wideSet);
    ASSERT_EQ(e2e::RunCli("info --json", wideSet.vobPaths, out), 0);
    const nlohmann::json streams = nlohmann::json::parse(out)["streams"];
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[1]["id"], "0x21");
    EXPECT_EQ(streams[1]["language"], "en");
    EXPECT_EQ(streams[1]["roles"], nlohmann::json::array({"letterbox"}));
    EXPECT_EQ(streams[1]["logical"], 1);
    EXPECT_EQ(streams[1]["spus"], 2);
    ASSERT_EQ(e2e::RunCli("info", wideSet.vobPaths, out), 0);
    EXPECT_NE(out.find("Stream 0x21 en (letterbox): 2 SPUs, logical stream 1\n"), std::string::npos) << out;
}
#endif

}  // namespace
