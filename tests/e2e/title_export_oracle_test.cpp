// The exports one title at a time, on sets that spumux and dvdauthor made:
// the plan gives each title, angle and stream the captions the authoring
// placed there, on that title's clock and in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "catalog/subpiccatalog.h"
#include "e2e_util.h"
#include "export/exportrun.h"
#include "export/titleplan.h"
#include "fixtures/ifo_writer.h"
#include "fixtures/test_util.h"
#include "spu/subpic.h"

namespace {

using namespace fixtures;

constexpr double PAL_FRAME = 1.0 / 25;

// Two titles that share their first source file, each of two source files
// whose PTS start again.
AuthoringDesc TwoTitles()
{
    AuthoringDesc d;
    d.vobFiles = 3;
    d.titles = {{0, 1}, {0, 2}};
    d.streams = 2;
    d.spusPerStream = 3;
    return d;
}

class CNotes : public IExportReport {
public:
    void Note(const std::string& text) override { notes.push_back(text); }
    void Error(const std::string& text) override { notes.push_back("error: " + text); }
    void Refused(const std::vector<std::string>&) override {}
    void Written(const std::string&) override {}
    std::vector<std::string> notes;
};

std::vector<CSubpic*> All(const CSubpicCatalog& catalog)
{
    std::vector<CSubpic*> all;
    for (int k = 0; k < catalog.spuCount.load(); ++k) all.push_back(catalog.Spu(k));
    return all;
}

// (start, end) in seconds of every authored place, per title and stream, in time order.
using Key = std::tuple<int, int>;  // title, stream
std::map<Key, std::vector<std::pair<double, double>>> AuthoredByTitle(const AuthoredSet& set)
{
    std::map<Key, std::vector<std::pair<double, double>>> out;
    for (const AuthoredSpu& spu : set.spus)
        for (const AuthoredPlace& p : spu.places) out[{p.title, spu.stream}].emplace_back(p.start, p.end);
    for (auto& [key, list] : out) std::sort(list.begin(), list.end());
    return out;
}

}  // namespace

// Every title and stream gets the captions the authoring placed in it, the
// shared file's in both titles, at the authored times, strictly in order;
// a filter keeps the places it takes.
TEST(TitleExportOracle, ThePlanGivesEachTitleAndStreamItsOwnCaptionsInOrder)
{
    AuthoredSet set;
    E2E_AUTHOR_OR_SKIP(TwoTitles(), set);
    const auto catalog = e2e::ScanSet(set.vobPaths);
    CNotes report;
    const std::vector<TitleOutput> outputs = PlanTitleOutputs(*catalog, All(*catalog), report);
    EXPECT_TRUE(report.notes.empty()) << report.notes.front();
    const auto authored = AuthoredByTitle(set);
    ASSERT_EQ(outputs.size(), authored.size());
    auto expected = authored.begin();
    for (const TitleOutput& output : outputs) {
        SCOPED_TRACE(TitleOutputName("VTS_01", output) + " stream " + std::to_string(output.stream));
        ASSERT_EQ(Key(output.title, output.stream), expected->first);
        EXPECT_EQ(output.angle, 1);
        EXPECT_EQ(output.angles, 1);
        const auto& places = expected->second;
        ASSERT_EQ(output.spus.size(), places.size());
        for (size_t i = 0; i < places.size(); ++i) {
            const PlannedSpu& p = output.spus[i];
            EXPECT_EQ(p.spu->stream, output.stream);
            EXPECT_NEAR(p.times.start / 90000.0, places[i].first, PAL_FRAME) << i;
            ASSERT_TRUE(p.times.hasEnd);
            EXPECT_NEAR(p.times.end / 90000.0, places[i].second, PAL_FRAME) << i;
            EXPECT_GE(p.chapter, 1);
            if (i) EXPECT_GT(p.times.ptsTime, output.spus[i - 1].times.ptsTime) << i;
        }
        ++expected;
    }
    EXPECT_EQ(TitleOutputName("VTS_01", outputs.front()), "VTS_01_T01");
    EXPECT_EQ(TitleOutputName("VTS_01", outputs.back()), "VTS_01_T02");

    // Title 2 only, chapters 3 and 4: its second source file.
    const std::vector<TitleOutput> two = PlanTitleOutputs(
        *catalog, All(*catalog), report, [](const TitlePlace& p) { return p.title == 2 && p.chapter >= 3; });
    ASSERT_EQ(two.size(), 2u);
    for (const TitleOutput& output : two) {
        EXPECT_EQ(output.title, 2);
        EXPECT_EQ(output.spus.size(), 3u);
        for (const PlannedSpu& p : output.spus) EXPECT_GE(p.times.start, 4 * 90000 - 3600);
    }
}

// Without titles (no IFO) one output per stream on the set's clock, with
// the note that says so; an angle block names each angle.
TEST(TitleExportOracle, ASetWithoutTitlesKeepsTheSetsClockAndAnAngleBlockNamesItsAngles)
{
    AuthoringDesc d;
    d.chapters = 3;
    d.seconds = 6;
    d.streams = 1;
    d.spusPerStream = 6;
    AuthoredSet cached;
    E2E_AUTHOR_OR_SKIP(d, cached);
    const AuthoredSet set = CopyAuthoredSet(cached, test_util::ScratchDir("e2e_title_plan_angles"));
    ASSERT_TRUE(MarkAngleBlock(set.ifoPath, 1, 2, 3));
    ASSERT_TRUE(SetTitleAngles(set.videoTs + "/VIDEO_TS.IFO", 1, 2));
    const auto catalog = e2e::ScanSet(set.vobPaths);
    CNotes report;
    const std::vector<TitleOutput> outputs = PlanTitleOutputs(*catalog, All(*catalog), report);
    ASSERT_EQ(outputs.size(), 2u);
    std::vector<std::string> names;
    size_t placed = 0;
    for (const TitleOutput& o : outputs) {
        names.push_back(TitleOutputName("VTS_01", o));
        placed += o.spus.size();
        EXPECT_EQ(TitleTag(o), "T01_A" + std::to_string(o.angle));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"VTS_01_T01_A1", "VTS_01_T01_A2"}));
    // Outside the block a caption plays in both angles, inside it in one.
    EXPECT_GT(placed, static_cast<size_t>(set.spuCount));
    EXPECT_LT(placed, 2 * static_cast<size_t>(set.spuCount));

    std::filesystem::remove(set.ifoPath);
    const auto bare = e2e::ScanSet(set.vobPaths);
    CNotes bareReport;
    const std::vector<TitleOutput> alone = PlanTitleOutputs(*bare, All(*bare), bareReport);
    ASSERT_EQ(alone.size(), 1u);
    EXPECT_EQ(alone[0].title, 0);
    EXPECT_EQ(TitleOutputName("VTS_01", alone[0]), "VTS_01");
    EXPECT_EQ(alone[0].spus.size(), static_cast<size_t>(set.spuCount));
    EXPECT_EQ(alone[0].spus[0].chapter, 0);
    EXPECT_EQ(bareReport.notes, std::vector<std::string>{"no IFO: the times are relative to the set's first video picture"});
}
