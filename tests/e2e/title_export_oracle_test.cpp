// The exports one title at a time, on sets that spumux and dvdauthor made:
// the plan gives each title, angle and stream the captions the authoring
// placed there, on that title's clock and in order; tessera-cli export
// writes a VobSub pair per title that libavformat reads back with those
// times and mkvmerge muxes without a warning, a BDN per title and stream
// whose events libxml2 reads at those times, and PNGs listed in times.tsv.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "catalog/subpiccatalog.h"
#include "e2e_util.h"
#include "export/bdnwriter.h"
#include "export/exportrun.h"
#include "export/titleplan.h"
#include "fixtures/ifo_writer.h"
#include "fixtures/test_util.h"
#include "peer_oracle.h"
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
            if (i) {
                EXPECT_GT(p.times.ptsTime, output.spus[i - 1].times.ptsTime) << i;
            }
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

#ifdef TESSERA_CLI_PATH
namespace {

struct Ran {
    int code = -1;
    std::string out;  // stdout and stderr
};

Ran RunShell(const std::string& command, const std::string& dir)
{
    const std::string log = dir + "/run.txt";
    const int status = std::system((command + " >'" + log + "' 2>&1 </dev/null").c_str());
    const std::vector<uint8_t> text = test_util::ReadAll(log);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(text.begin(), text.end())};
}

Ran Export(const AuthoredSet& set, const std::string& args, const std::string& dir)
{
    std::string command = std::string(TESSERA_CLI_PATH) + " export " + args;
    for (const auto& p : set.vobPaths) command += " '" + p + "'";
    return RunShell(command, dir);
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    for (size_t at = 0, next; (next = text.find('\n', at)) != std::string::npos; at = next + 1)
        lines.push_back(text.substr(at, next - at));
    return lines;
}

int64_t Ms(int64_t ticks)
{
    return (ticks + TICKS_PER_MS / 2) / TICKS_PER_MS;
}

// Each pair of the plan, as libavformat reads its .idx: a stream per
// stream of the pair, a packet per planned SPU with its bytes, at its time
// on the title's clock, the authored start and end within a frame, in
// order; and mkvmerge muxes it with exit status 0 and no warning.
void ExpectPairsReadBack(const std::vector<TitleOutput>& outputs, const std::string& folder, const std::string& dir)
{
    const bool mkvmerge = std::system("command -v mkvmerge >/dev/null 2>&1") == 0;
    for (size_t first = 0, last; first < outputs.size(); first = last) {
        for (last = first + 1; last < outputs.size() && SameTitle(outputs[first], outputs[last]);) ++last;
        const std::string idx = folder + "/" + TitleOutputName("VTS_01", outputs[first]) + ".idx";
        SCOPED_TRACE(idx);
        std::string error;
        const std::vector<e2e::PeerStream> streams = e2e::ReadSubtitleStreams(idx, error);
        ASSERT_EQ(error, "");
        ASSERT_EQ(streams.size(), last - first);
        for (size_t s = 0; s < streams.size(); ++s) {
            const TitleOutput& output = outputs[first + s];
            SCOPED_TRACE("stream " + std::to_string(output.stream));
            ASSERT_EQ(streams[s].packets.size(), output.spus.size());
            for (size_t i = 0; i < output.spus.size(); ++i) {
                const e2e::PeerSubtitle& got = streams[s].packets[i];
                const PlannedSpu& want = output.spus[i];
                EXPECT_EQ(got.bytes, e2e::Bytes(*want.spu)) << i;
                EXPECT_EQ(got.ms, Ms(want.times.ptsTime)) << i;
                ASSERT_TRUE(got.bitmap.found) << i;
                EXPECT_NEAR((got.ms + got.bitmap.startMs) / 1000.0, want.times.start / 90000.0, PAL_FRAME) << i;
                EXPECT_NEAR((got.ms + got.bitmap.endMs) / 1000.0, want.times.end / 90000.0, PAL_FRAME) << i;
                if (i) {
                    EXPECT_GT(got.ms, streams[s].packets[i - 1].ms) << i;
                }
            }
        }
        if (!mkvmerge) continue;
        const Ran mux = RunShell("mkvmerge -o '" + dir + "/out.mkv' '" + idx + "'", dir);
        EXPECT_EQ(mux.code, 0) << mux.out;
        EXPECT_EQ(mux.out.find("Warning"), std::string::npos) << mux.out;
    }
}

// The plan's places against the authored ones: title and stream, times in
// order, the shared file's captions in both titles.
void ExpectAuthoredPlan(const std::vector<TitleOutput>& outputs, const AuthoredSet& set, int onlyTitle = 0)
{
    auto authored = AuthoredByTitle(set);
    if (onlyTitle)
        for (auto it = authored.begin(); it != authored.end();)
            it = std::get<0>(it->first) == onlyTitle ? std::next(it) : authored.erase(it);
    ASSERT_EQ(outputs.size(), authored.size());
    auto expected = authored.begin();
    for (const TitleOutput& output : outputs) {
        ASSERT_EQ(Key(output.title, output.stream), expected->first);
        ASSERT_EQ(output.spus.size(), expected->second.size());
        for (size_t i = 0; i < output.spus.size(); ++i)
            EXPECT_NEAR(output.spus[i].times.start / 90000.0, expected->second[i].first, PAL_FRAME);
        ++expected;
    }
}

std::string Attribute(xmlNode* node, const char* name)
{
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    const std::string text = value ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return text;
}

std::vector<xmlNode*> Children(xmlNode* node, const char* name)
{
    std::vector<xmlNode*> out;
    for (xmlNode* c = node ? node->children : nullptr; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && xmlStrcmp(c->name, reinterpret_cast<const xmlChar*>(name)) == 0)
            out.push_back(c);
    return out;
}

// HH:MM:SS:FF at 25 frames a second.
int64_t Frames(const std::string& timecode)
{
    int h = 0, m = 0, sec = 0, f = 0;
    EXPECT_EQ(std::sscanf(timecode.c_str(), "%d:%d:%d:%d", &h, &m, &sec, &f), 4) << timecode;
    return ((h * 60 + m) * 60 + sec) * 25 + f;
}

}  // namespace

// One VobSub pair per title, each on its title's clock: the shared file's
// captions in both, read back by libavformat and muxed by mkvmerge; --title
// writes its own pair only; a second export is refused, naming every pair.
TEST(TitleExportOracle, VobSubIsOnePairPerTitleThatFfmpegAndMkvmergeReadBack)
{
    AuthoredSet set;
    E2E_AUTHOR_OR_SKIP(TwoTitles(), set);
    const auto catalog = e2e::ScanSet(set.vobPaths);
    CNotes report;
    const std::vector<TitleOutput> outputs = PlanTitleOutputs(*catalog, All(*catalog), report);
    ExpectAuthoredPlan(outputs, set);
    const std::string dir = test_util::ScratchDir("e2e_title_vobsub");
    const Ran r = Export(set, "--format vobsub --out '" + dir + "/all'", dir);
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, dir + "/all/VTS_01_T01.idx\n" + dir + "/all/VTS_01_T01.sub\n" + dir + "/all/VTS_01_T02.idx\n" +
                         dir + "/all/VTS_01_T02.sub\n");
    ExpectPairsReadBack(outputs, dir + "/all", dir);

    const Ran two = Export(set, "--format vobsub --title 2 --out '" + dir + "/two'", dir);
    ASSERT_EQ(two.code, 0) << two.out;
    EXPECT_EQ(two.out, dir + "/two/VTS_01_T02.idx\n" + dir + "/two/VTS_01_T02.sub\n");
    const std::vector<TitleOutput> second(outputs.begin() + 2, outputs.end());
    ASSERT_EQ(second.front().title, 2);
    ExpectPairsReadBack(second, dir + "/two", dir);
    EXPECT_EQ(test_util::ReadAll(dir + "/two/VTS_01_T02.sub"), test_util::ReadAll(dir + "/all/VTS_01_T02.sub"));

    // Taken names: every pair's, before anything is written.
    std::filesystem::remove(dir + "/all/VTS_01_T02.sub");
    const Ran again = Export(set, "--format vobsub --out '" + dir + "/all'", dir);
    EXPECT_EQ(again.code, 1);
    EXPECT_EQ(again.out, "Error: 3 of the files to write exist already (--force replaces them):\n  " + dir +
                             "/all/VTS_01_T01.idx\n  " + dir + "/all/VTS_01_T01.sub\n  " + dir + "/all/VTS_01_T02.idx\n");
    EXPECT_FALSE(std::filesystem::exists(dir + "/all/VTS_01_T02.sub"));
    ASSERT_EQ(Export(set, "--format vobsub --force --out '" + dir + "/all'", dir).code, 0);
    EXPECT_EQ(test_util::ReadAll(dir + "/all/VTS_01_T02.sub"), test_util::ReadAll(dir + "/two/VTS_01_T02.sub"));
}

// dvdauthor cuts a long title into VOB files of 1 GiB wherever it falls:
// here inside a caption of the second title's own file (between its packs
// when it has two, else just before it, its NAV pack in the first file).
// Each title's pair is the one of the set before the cut, byte for byte.
TEST(TitleExportOracle, ATitleSplitOverTwoVobFilesExportsAsBeforeTheCut)
{
    AuthoredSet cached;
    E2E_AUTHOR_OR_SKIP(TwoTitles(), cached);
    const std::string dir = test_util::ScratchDir("e2e_title_split");
    const auto whole = e2e::ScanSet(cached.vobPaths);
    const CSubpic* cut = whole->Spu(whole->spuCount.load() - 2);
    for (int k = whole->spuCount.load() - 1; k >= 0; --k)
        if (whole->Spu(k)->packCount >= 2) {
            cut = whole->Spu(k);
            break;
        }
    const AuthoredSet copy = CopyAuthoredSet(cached, dir + "/set");
    const std::vector<uint8_t> bytes = test_util::ReadAll(copy.vobPaths[0]);
    const size_t at = static_cast<size_t>(cut->packLba[cut->packCount >= 2 ? 1 : 0]) * PACK_SIZE;
    test_util::WriteAll(copy.vobPaths[0], std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(at)));
    AuthoredSet split = copy;
    split.vobPaths.push_back(copy.videoTs + "/VTS_01_2.VOB");
    test_util::WriteAll(split.vobPaths[1], std::vector<uint8_t>(bytes.begin() + static_cast<long>(at), bytes.end()));
    ASSERT_EQ(Export(cached, "--format vobsub --out '" + dir + "/whole'", dir).code, 0);
    ASSERT_EQ(Export(split, "--format vobsub --out '" + dir + "/split'", dir).code, 0);
    for (const char* name : {"VTS_01_T01.idx", "VTS_01_T01.sub", "VTS_01_T02.idx", "VTS_01_T02.sub"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> before = test_util::ReadAll(dir + "/whole/" + name);
        EXPECT_FALSE(before.empty());
        EXPECT_EQ(test_util::ReadAll(dir + "/split/" + name), before);
    }
}

// An angle block: a pair per angle, each read back, --angle 2 its own only.
TEST(TitleExportOracle, AnAngleBlockGetsAPairPerAngle)
{
    AuthoringDesc d;
    d.chapters = 3;
    d.seconds = 6;
    d.streams = 1;
    d.spusPerStream = 6;
    AuthoredSet cached;
    E2E_AUTHOR_OR_SKIP(d, cached);
    const std::string dir = test_util::ScratchDir("e2e_title_angles");
    const AuthoredSet set = CopyAuthoredSet(cached, dir + "/set");
    ASSERT_TRUE(MarkAngleBlock(set.ifoPath, 1, 2, 3));
    ASSERT_TRUE(SetTitleAngles(set.videoTs + "/VIDEO_TS.IFO", 1, 2));
    const auto catalog = e2e::ScanSet(set.vobPaths);
    CNotes report;
    const std::vector<TitleOutput> outputs = PlanTitleOutputs(*catalog, All(*catalog), report);
    ASSERT_EQ(outputs.size(), 2u);
    const Ran r = Export(set, "--format vobsub --out '" + dir + "/all'", dir);
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, dir + "/all/VTS_01_T01_A1.idx\n" + dir + "/all/VTS_01_T01_A1.sub\n" + dir +
                         "/all/VTS_01_T01_A2.idx\n" + dir + "/all/VTS_01_T01_A2.sub\n");
    ExpectPairsReadBack(outputs, dir + "/all", dir);
    const Ran two = Export(set, "--format vobsub --angle 2 --out '" + dir + "/two'", dir);
    ASSERT_EQ(two.code, 0) << two.out;
    EXPECT_EQ(two.out, dir + "/two/VTS_01_T01_A2.idx\n" + dir + "/two/VTS_01_T01_A2.sub\n");
}

// A BDN per title and stream: its events at the captions' own times, to a
// frame, none overlapping, each with its PNG beside it.
TEST(TitleExportOracle, BdnIsOneFolderPerTitleAndStreamAtTheCaptionsOwnTimes)
{
    AuthoredSet set;
    E2E_AUTHOR_OR_SKIP(TwoTitles(), set);
    const auto catalog = e2e::ScanSet(set.vobPaths);
    CNotes report;
    const std::vector<TitleOutput> outputs = PlanTitleOutputs(*catalog, All(*catalog), report);
    const std::string dir = test_util::ScratchDir("e2e_title_bdn");
    const Ran r = Export(set, "--format bdn --out '" + dir + "/bdn'", dir);
    ASSERT_EQ(r.code, 0) << r.out;
    const auto authored = AuthoredByTitle(set);
    ASSERT_EQ(outputs.size(), authored.size());
    std::string listed;
    for (const TitleOutput& output : outputs)
        listed += dir + "/bdn/VTS_01_T0" + std::to_string(output.title) + "_0x2" + std::to_string(output.stream) +
                  "/index.xml\n";
    EXPECT_EQ(r.out, listed);
    for (const TitleOutput& output : outputs) {
        const std::string folder =
            dir + "/bdn/VTS_01_T0" + std::to_string(output.title) + "_0x2" + std::to_string(output.stream);
        SCOPED_TRACE(folder);
        std::unique_ptr<xmlDoc, void (*)(xmlDoc*)> doc(
            xmlReadFile((folder + "/index.xml").c_str(), nullptr, XML_PARSE_NONET), xmlFreeDoc);
        ASSERT_TRUE(doc) << "the XML does not parse";
        xmlNode* root = xmlDocGetRootElement(doc.get());
        EXPECT_EQ(Attribute(Children(Children(root, "Description").at(0), "Name").at(0), "Title"),
                  "VTS_01_T0" + std::to_string(output.title));
        const auto events = Children(Children(root, "Events").at(0), "Event");
        const auto& places = authored.at({output.title, output.stream});
        ASSERT_EQ(events.size(), places.size());
        for (size_t i = 0; i < events.size(); ++i) {
            const int64_t in = Frames(Attribute(events[i], "InTC")), out = Frames(Attribute(events[i], "OutTC"));
            EXPECT_NEAR(in, places[i].first * 25, 1) << i;
            EXPECT_NEAR(out, places[i].second * 25, 1) << i;
            if (i + 1 < events.size()) {
                EXPECT_LE(out, Frames(Attribute(events[i + 1], "InTC"))) << i;
            }
            xmlChar* text = xmlNodeGetContent(Children(events[i], "Graphic").at(0));
            const std::string png = reinterpret_cast<const char*>(text);
            xmlFree(text);
            EXPECT_GT(e2e::ReadPng(folder + "/" + png).width, 0) << png;
        }
    }
}

// PNGs named after their title and start, one per place, and times.tsv
// listing each with its number, stream, title, angle, start and end.
TEST(TitleExportOracle, PngNamesAndTimesTsvGiveEachCaptionsPlaces)
{
    AuthoredSet set;
    E2E_AUTHOR_OR_SKIP(TwoTitles(), set);
    const auto catalog = e2e::ScanSet(set.vobPaths);
    const std::string dir = test_util::ScratchDir("e2e_title_png");
    const Ran r = Export(set, "--out '" + dir + "/png'", dir);
    ASSERT_EQ(r.code, 0) << r.out;
    const std::vector<e2e::TimesRow> rows = e2e::ReadTimesTsv(dir + "/png/times.tsv");
    // Each SPU's places, as rows would give them.
    std::multiset<std::tuple<int, std::string, std::string, std::string, std::string, std::string, std::string>> want;
    size_t shared = 0;
    for (int k = 0; k < catalog->spuCount.load(); ++k) {
        const CSubpic* spu = catalog->Spu(k);
        const std::vector<TitlePlace> places = catalog->PlacesOf(spu);
        shared += places.size() == 2;
        for (const TitlePlace& p : places) {
            char name[96];
            std::string start = FormatTitleTime(p.times.start);
            std::replace(start.begin(), start.end(), ':', '-');
            std::snprintf(name, sizeof name, "T%02d_%s_0x%02x_%04d.png", p.title, start.c_str(), 0x20 + spu->stream,
                          spu->number);
            char stream[8];
            std::snprintf(stream, sizeof stream, "0x%02x", 0x20 + spu->stream);
            want.emplace(spu->number, stream, std::to_string(p.title), "1", FormatTitleTime(p.times.start),
                         FormatTitleTime(p.times.end), name);
        }
    }
    EXPECT_EQ(shared, 6u);
    std::multiset<std::tuple<int, std::string, std::string, std::string, std::string, std::string, std::string>> got;
    for (const e2e::TimesRow& row : rows) {
        got.emplace(row.number, row.stream, row.title, row.angle, row.start, row.end, row.file);
        EXPECT_GT(e2e::ReadPng(dir + "/png/" + row.file).width, 0) << row.file;
    }
    EXPECT_EQ(got, want);
    // Every PNG written is listed, and times.tsv after them.
    const std::vector<std::string> written = Lines(r.out);
    ASSERT_EQ(written.size(), rows.size() + 1);
    EXPECT_EQ(written.back(), dir + "/png/times.tsv");
    // By title, then time.
    for (size_t i = 1; i < rows.size(); ++i)
        EXPECT_LE(std::make_tuple(rows[i - 1].title, rows[i - 1].stream, rows[i - 1].start),
                  std::make_tuple(rows[i].title, rows[i].stream, rows[i].start));
}
#endif
