// The plan of an export one title at a time, on a synthetic set whose IFO
// makes each PGC a title: a cell that two titles play, a cell that none
// does, and an SPU without a PTS; and the files ExportSpus writes from it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "catalog/subpiccatalog.h"
#include "export/exportrun.h"
#include "export/titleplan.h"
#include "fixtures/ifo_writer.h"
#include "fixtures/spu_encoder.h"
#include "fixtures/test_util.h"
#include "fixtures/vob_writer.h"
#include "spu/subpic.h"

namespace {

class CCollect : public IExportReport {
public:
    void Note(const std::string& text) override { notes.push_back(text); }
    void Error(const std::string& text) override { errors.push_back(text); }
    void Refused(const std::vector<std::string>& existing) override { refused = existing; }
    void Written(const std::string& path) override { written.push_back(path); }
    std::vector<std::string> notes, errors, refused, written;
};

// Cells 1/1 and 1/2 in title 1, 1/2 in title 2, 1/3 in none. SPU 0 in 1/1
// at 0.1 s; 1 in 1/2 at 0.2 s; 2 in 1/2 without a PTS; 3 in 1/3 at 0.3 s
// (PTS less the NAV packs' start of 0).
struct Set {
    std::string dir;
    std::vector<std::string> paths;
    std::unique_ptr<CSubpicCatalog> catalog;
    std::vector<CSubpic*> all;
};

Set MakeSet(const char* name)
{
    Set set;
    set.dir = test_util::ScratchDir(name);
    fixtures::VobSetWriter w(set.dir);
    fixtures::SpuDesc d;
    d.image = {8, 4, std::vector<uint8_t>(32, 1)};
    d.sx = d.sy = 100;
    const auto put = [&](uint32_t pts) {
        std::vector<fixtures::Pack> packs = fixtures::SubpicPacks(fixtures::EncodeSpu(d), 0, {5});
        fixtures::MarkPts(packs[0], pts);
        w.Put(packs);
    };
    w.Put(fixtures::NavPack(1, 1));
    put(9000);
    w.Put(fixtures::NavPack(1, 2));
    put(18000);
    put(22500);
    w.Put(fixtures::NavPack(1, 3));
    put(27000);
    w.Close();
    fixtures::IfoDescription ifo;
    ifo.titles = true;
    ifo.titlePgcs.resize(2);
    ifo.titlePgcs[0].cells = {{1, 1}, {1, 2}};
    ifo.titlePgcs[1].cells = {{1, 2}};
    EXPECT_TRUE(fixtures::WriteIfo(set.dir + "/VTS_01_0.IFO", ifo));
    set.paths = w.Paths();
    set.catalog = std::make_unique<CSubpicCatalog>();
    EXPECT_EQ(set.catalog->AddFile(set.paths[0].c_str(), false), 0);
    set.catalog->Scan();
    for (int k = 0; k < set.catalog->spuCount.load(); ++k) set.all.push_back(set.catalog->Spu(k));
    // A first pack without a PTS is no SPU's start to the scan: SPU 2 is
    // given none here, as a catalog may hold one.
    if (set.all.size() == 4) set.all[2]->pts = -1;
    return set;
}

// title, SPU numbers in order, their PTS times
struct Expected {
    int title;
    std::vector<int> numbers;
    std::vector<int64_t> times;
};

void ExpectPlan(const std::vector<TitleOutput>& outputs, const std::vector<Expected>& expected)
{
    ASSERT_EQ(outputs.size(), expected.size());
    for (size_t o = 0; o < outputs.size(); ++o) {
        SCOPED_TRACE("output " + std::to_string(o));
        EXPECT_EQ(outputs[o].title, expected[o].title);
        EXPECT_EQ(outputs[o].stream, 0);
        std::vector<int> numbers;
        std::vector<int64_t> times;
        for (const PlannedSpu& p : outputs[o].spus) {
            numbers.push_back(p.spu->number);
            times.push_back(p.times.ptsTime);
            EXPECT_EQ(p.chapter, outputs[o].title ? 1 : 0);
        }
        EXPECT_EQ(numbers, expected[o].numbers);
        EXPECT_EQ(times, expected[o].times);
    }
}

}  // namespace

// The shared cell's SPUs in both titles; the SPU without a PTS follows the
// one before it into each of its titles, at its time; the cell of no title
// on the set's own files, said; a filter keeps what it takes.
TEST(TitlePlan, PlacesSharedUntitledAndUntimedSpus)
{
    Set set = MakeSet("title_plan");
    ASSERT_EQ(set.all.size(), 4u);
    ASSERT_TRUE(set.catalog->TitleTables());
    ASSERT_EQ(set.catalog->TitleTables()->Titles().size(), 2u);
    CCollect report;
    const std::vector<TitleOutput> outputs = PlanTitleOutputs(*set.catalog, set.all, report);
    ExpectPlan(outputs, {{0, {3}, {set.catalog->TimesOf(set.all[3]).ptsTime}},
                         {1, {0, 1, 2}, {9000, 18000, 18000}},
                         {2, {1, 2}, {18000, 18000}}});
    EXPECT_FALSE(outputs[1].spus[2].times.known);
    EXPECT_FALSE(outputs[1].spus[2].times.hasEnd);
    EXPECT_EQ(report.notes,
              (std::vector<std::string>{
                  "1 SPUs have no PTS: each has the time of the SPU before it in its stream",
                  "1 SPU is in no title (menus, or cells that no title plays): their files carry the set's name alone",
                  "some V/CIDs are in no PGC of the IFO: the times are relative to the set's first video picture"}));
    EXPECT_EQ(TitleOutputName("VTS_01", outputs[0]), "VTS_01");
    EXPECT_EQ(TitleOutputName("VTS_01", outputs[2]), "VTS_01_T02");

    // Title 2 only: the untitled SPU is left out, the untimed one follows.
    CCollect narrowed;
    ExpectPlan(PlanTitleOutputs(*set.catalog, set.all, narrowed, [](const TitlePlace& p) { return p.title == 2; }),
               {{2, {1, 2}, {18000, 18000}}});
    // An untimed SPU first in its stream, with nothing before it: title 0 at 0.
    CCollect alone;
    ExpectPlan(PlanTitleOutputs(*set.catalog, {set.all[2]}, alone), {{0, {2}, {0}}});
}

// What ExportSpus writes from that plan: a pair per title beside the set's
// own pair, a BDN folder per title and stream, PNGs named after their title
// with times.tsv; a name taken in any title refuses the whole export.
TEST(TitlePlan, ExportSpusWritesEachTitlesFiles)
{
    Set set = MakeSet("title_plan_export");
    struct Case {
        const char* format;
        std::vector<std::string> written;
    } const cases[] = {
        {"vobsub", {"VTS_01.idx", "VTS_01.sub", "VTS_01_T01.idx", "VTS_01_T01.sub", "VTS_01_T02.idx", "VTS_01_T02.sub"}},
        {"bdn", {"VTS_01_0x20/index.xml", "VTS_01_T01_0x20/index.xml", "VTS_01_T02_0x20/index.xml"}},
        {"png",
         {"T01_0-00-00.100_0x20_0000.png", "T01_0-00-00.200_0x20_0001.png", "T02_0-00-00.200_0x20_0001.png",
          "T01_0-00-00.200_0x20_0002.png", "T02_0-00-00.200_0x20_0002.png", "00003_0x20_6.png", "times.tsv"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        ExportRequest request;
        request.format = c.format;
        request.outDir = set.dir + "/" + c.format;
        request.noClut = true;
        CCollect report;
        ASSERT_EQ(ExportSpus(*set.catalog, set.all, request, report), 0) << report.errors.front();
        std::vector<std::string> written;
        for (const std::string& path : report.written) written.push_back(path.substr(request.outDir.size() + 1));
        if (std::string(c.format) == "png") {
            // In SPU order; times.tsv by title, then time.
            EXPECT_EQ(written, c.written);
            std::ifstream tsv(request.outDir + "/times.tsv");
            std::vector<std::string> rows;
            for (std::string line; std::getline(tsv, line);) rows.push_back(line);
            ASSERT_EQ(rows.size(), 7u);
            EXPECT_EQ(rows[0], "number\tstream\ttitle\tangle\tstart\tend\tfile");
            EXPECT_EQ(rows[1].substr(0, 10), "3\t0x20\t\t\t0");
            EXPECT_EQ(rows[2], "0\t0x20\t1\t1\t0:00:00.100\t0:00:01.238\tT01_0-00-00.100_0x20_0000.png");
            EXPECT_EQ(rows[4], "2\t0x20\t1\t1\t0:00:00.200\t\tT01_0-00-00.200_0x20_0002.png");
            EXPECT_EQ(rows[6].substr(0, 14), "2\t0x20\t2\t1\t0:0");
        } else {
            std::vector<std::string> want = c.written;
            std::sort(written.begin(), written.end());
            std::sort(want.begin(), want.end());
            EXPECT_EQ(written, want);
        }

        // Again, with one title's file taken: refused, naming only it, nothing written.
        const std::string taken = request.outDir + "/" + c.written.back();
        std::filesystem::remove_all(request.outDir);
        std::filesystem::create_directories(std::filesystem::path(taken).parent_path());
        std::ofstream(taken) << "earlier";
        CCollect again;
        EXPECT_EQ(ExportSpus(*set.catalog, set.all, request, again), 1);
        EXPECT_EQ(again.refused, std::vector<std::string>{taken});
        EXPECT_TRUE(again.written.empty());
        EXPECT_TRUE(again.notes.empty()) << again.notes.front();
    }
}
