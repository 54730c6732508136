// Titles, chapters and angles on sets that spumux and dvdauthor made: every
// caption is placed in each title (and angle) that plays it, with the times
// the authoring XML gave on that title's clock, to within one frame, and
// the chapter whose cells libdvdread says hold it.
#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>
#include <dvdread/ifo_types.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "catalog/subpiccatalog.h"
#include "e2e_util.h"
#include "fixtures/ifo_writer.h"
#include "fixtures/test_util.h"
#include "ifo/ifofile.h"
#include "spu/subpic.h"

namespace {

using namespace fixtures;

constexpr double PAL_FRAME = 1.0 / 25;

int Bcd(uint8_t v)
{
    return (v >> 4) * 10 + (v & 15);
}

double Seconds(const dvd_time_t& t)
{
    return (Bcd(t.hour) * 60.0 + Bcd(t.minute)) * 60 + Bcd(t.second) + Bcd(t.frame_u & 0x3F) / 25.0;
}

// Per title (from 1) as libdvdread reads the IFO of a one-PGC-per-title
// set: its cells (an angle block's starting together) and where each
// chapter begins on its clock.
struct OracleCell {
    double start = 0, length = 0;
    int blockCell = 0;  // place in an angle block, 0 outside one
    uint32_t firstSector = 0, lastSector = 0;
};
struct OracleTitle {
    std::vector<OracleCell> cells;
    std::vector<double> chapterStarts;
    // The chapter playing at `seconds`: the last to begin at or before it,
    // the first of those that begin together.
    int ChapterAt(double seconds) const
    {
        int chapter = 1;
        for (size_t k = 1; k < chapterStarts.size(); ++k)
            if (chapterStarts[k] <= seconds && chapterStarts[k] > chapterStarts[static_cast<size_t>(chapter - 1)])
                chapter = static_cast<int>(k) + 1;
        return chapter;
    }
};
std::map<int, OracleTitle> OracleTitles(const std::string& videoTs)
{
    std::map<int, OracleTitle> out;
    dvd_reader_t* dvd = DVDOpen(std::filesystem::path(videoTs).parent_path().c_str());
    if (!dvd) return out;
    ifo_handle_t* vts = ifoOpen(dvd, 1);
    if (vts && vts->vts_ptt_srpt && vts->vts_pgcit) {
        for (int t = 1; t <= vts->vts_ptt_srpt->nr_of_srpts; ++t) {
            const ttu_t& ttu = vts->vts_ptt_srpt->title[t - 1];
            const pgc_t* pgc = vts->vts_pgcit->pgci_srp[ttu.ptt[0].pgcn - 1].pgc;
            OracleTitle& title = out[t];
            double at = 0, blockStart = 0;
            int blockCell = 0;
            for (int c = 1; c <= pgc->nr_of_cells; ++c) {
                const cell_playback_t& p = pgc->cell_playback[c - 1];
                const double length = Seconds(p.playback_time);
                double start = at;
                if (p.block_type == BLOCK_TYPE_ANGLE_BLOCK) {
                    if (p.block_mode == BLOCK_MODE_FIRST_CELL) blockCell = 0, blockStart = at, at += length;
                    start = blockStart;
                    title.cells.push_back({start, length, ++blockCell, p.first_sector, p.last_sector});
                } else {
                    title.cells.push_back({start, length, 0, p.first_sector, p.last_sector});
                    at += length;
                }
                for (int k = 0; k < ttu.nr_of_ptts; ++k)
                    if (pgc->program_map[ttu.ptt[k].pgn - 1] == c && title.chapterStarts.size() == static_cast<size_t>(k))
                        title.chapterStarts.push_back(start);
            }
        }
    }
    if (vts) ifoClose(vts);
    DVDClose(dvd);
    return out;
}

// The cell whose sectors hold a pack of the title VOBs, and where it began
// on the authored clock (the cells one after another, as the VOB holds
// them); -1 when none does.
int CellHolding(const std::vector<OracleCell>& cells, int64_t sector, double* authoredStart)
{
    double at = 0;
    for (size_t c = 0; c < cells.size(); ++c) {
        if (sector >= cells[c].firstSector && sector <= cells[c].lastSector) {
            *authoredStart = at;
            return static_cast<int>(c);
        }
        at += cells[c].length;
    }
    return -1;
}

// The SPUs of one stream in the order the VOB holds them, with the authored ones.
std::vector<std::pair<const CSubpic*, AuthoredSpu>> Pairs(const CSubpicCatalog& catalog, const AuthoredSet& set)
{
    std::map<int, std::vector<AuthoredSpu>> planned;
    for (const AuthoredSpu& spu : set.spus) planned[spu.stream].push_back(spu);
    std::vector<std::pair<const CSubpic*, AuthoredSpu>> out;
    for (const auto& [stream, list] : planned) {
        EXPECT_EQ(catalog.streamSpuCount[stream].load(), static_cast<int>(list.size())) << "stream " << stream;
        for (size_t j = 0; j < list.size() && j < static_cast<size_t>(catalog.streamSpuCount[stream].load()); ++j)
            out.emplace_back(catalog.StreamSpu(stream, static_cast<int>(j)), list[j]);
    }
    return out;
}

std::string Where(const CSubpic* spu, const AuthoredSpu& a)
{
    return "stream " + std::to_string(a.stream) + " file " + std::to_string(a.file) + " at " +
           std::to_string(a.start) + " s (V/CID " + std::to_string(spu->vobId) + "/" + std::to_string(spu->cellId) +
           ")";
}

// Two titles that share their first source file (its two cells in both
// PGCs), each of two source files whose PTS start again.
AuthoringDesc TwoTitles()
{
    AuthoringDesc d;
    d.vobFiles = 3;
    d.titles = {{0, 1}, {0, 2}};
    d.streams = 2;
    d.spusPerStream = 3;
    return d;
}

// Each SPU's places against the authored ones: same titles, times within a
// frame, the chapter of the cell that holds it.
void ExpectAuthoredPlaces(const CSubpicCatalog& catalog, const AuthoredSet& set)
{
    const auto titles = OracleTitles(set.videoTs);
    ASSERT_FALSE(titles.empty());
    for (const auto& [spu, authored] : Pairs(catalog, set)) {
        const std::string where = Where(spu, authored);
        const std::vector<TitlePlace> places = catalog.PlacesOf(spu);
        ASSERT_EQ(places.size(), authored.places.size()) << where;
        for (size_t i = 0; i < places.size(); ++i) {
            const AuthoredPlace& a = authored.places[i];
            EXPECT_EQ(places[i].title, a.title) << where;
            EXPECT_EQ(places[i].angle, 1) << where;
            EXPECT_NEAR(places[i].times.start / 90000.0, a.start, PAL_FRAME) << where;
            ASSERT_TRUE(places[i].times.hasEnd) << where;
            EXPECT_NEAR(places[i].times.end / 90000.0, a.end, PAL_FRAME) << where;
            EXPECT_EQ(places[i].chapter, titles.at(a.title).ChapterAt(a.start)) << where;
        }
        // The fields of today are the first title's.
        const TitleTimes first = catalog.TimesOf(spu);
        EXPECT_EQ(first.start, places.front().times.start) << where;
        EXPECT_FALSE(first.relativeToSet) << where;
    }
}

}  // namespace

TEST(TitlesOracle, EveryCaptionIsInEachTitleThatPlaysItOnThatTitlesClock)
{
    AuthoredSet set;
    E2E_AUTHOR_OR_SKIP(TwoTitles(), set);
    const auto catalog = e2e::ScanSet(set.vobPaths);
    ASSERT_EQ(catalog->spuCount.load(), set.spuCount);
    const auto tables = catalog->TitleTables();
    ASSERT_TRUE(tables);
    EXPECT_TRUE(tables->discNumbers);
    ASSERT_EQ(tables->Titles().size(), 2u);
    EXPECT_EQ(tables->Titles()[1].chapters, 4);
    ExpectAuthoredPlaces(*catalog, set);
    // The shared file's captions are in both titles; the others in one.
    int shared = 0;
    for (int k = 0; k < catalog->spuCount.load(); ++k) shared += catalog->PlacesOf(catalog->Spu(k)).size() == 2;
    EXPECT_EQ(shared, 6);

    // Without VIDEO_TS.IFO the titles keep the title set's own numbers.
    const AuthoredSet copy = CopyAuthoredSet(set, test_util::ScratchDir("e2e_titles_no_vmg"));
    std::filesystem::remove(copy.videoTs + "/VIDEO_TS.IFO");
    const auto alone = e2e::ScanSet(copy.vobPaths);
    ASSERT_TRUE(alone->TitleTables());
    EXPECT_FALSE(alone->TitleTables()->discNumbers);
    ExpectAuthoredPlaces(*alone, copy);
}

// dvdauthor cuts a long title's VOB into files of 1 GiB wherever it falls:
// here at a pack inside a caption. Its places carry over unchanged.
TEST(TitlesOracle, ATitleSplitOverTwoVobFilesInsideACaptionKeepsItsPlaces)
{
    AuthoredSet cached;
    E2E_AUTHOR_OR_SKIP(TwoTitles(), cached);
    const auto whole = e2e::ScanSet(cached.vobPaths);
    // A caption of the second title's own file: between its packs when it
    // has more than one, else just before it, so that its NAV pack stays
    // in the first file.
    const CSubpic* cut = whole->Spu(whole->spuCount.load() - 2);
    for (int k = whole->spuCount.load() - 1; k >= 0; --k)
        if (whole->Spu(k)->packCount >= 2) {
            cut = whole->Spu(k);
            break;
        }
    const std::string dir = test_util::ScratchDir("e2e_titles_split");
    const AuthoredSet copy = CopyAuthoredSet(cached, dir);
    const std::vector<uint8_t> bytes = test_util::ReadAll(copy.vobPaths[0]);
    const size_t at = static_cast<size_t>(cut->packLba[cut->packCount >= 2 ? 1 : 0]) * PACK_SIZE;
    test_util::WriteAll(copy.vobPaths[0], std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(at)));
    const std::string second = copy.videoTs + "/VTS_01_2.VOB";
    test_util::WriteAll(second, std::vector<uint8_t>(bytes.begin() + static_cast<long>(at), bytes.end()));
    const auto split = e2e::ScanSet({copy.vobPaths[0], second});
    ASSERT_EQ(split->spuCount.load(), whole->spuCount.load());
    bool spans = false;
    for (int k = 0; k < whole->spuCount.load(); ++k) {
        const std::vector<TitlePlace> a = whole->PlacesOf(whole->Spu(k)), b = split->PlacesOf(split->Spu(k));
        ASSERT_EQ(a.size(), b.size()) << k;
        ASSERT_FALSE(b.empty()) << k;
        for (size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(a[i].title, b[i].title) << k;
            EXPECT_EQ(a[i].chapter, b[i].chapter) << k;
            EXPECT_EQ(a[i].times.start, b[i].times.start) << k;
            EXPECT_EQ(a[i].times.end, b[i].times.end) << k;
        }
        const CSubpic* spu = split->Spu(k);
        spans |= spu->packFile[spu->packCount - 1] == split->files[1] && spu->vobuPack < split->filePackCount[0];
    }
    EXPECT_TRUE(spans) << "no caption in the second file after a NAV pack of the first";
}

// dvdauthor writes no angle block: cells 2 and 3 of a title of three are
// marked as one in its IFO, the title given two angles. Cell 3 plays in
// place of cell 2: the captions whose packs it holds (the cell that
// libdvdread gives their sector) start where cell 2 does, on angle 2 only.
TEST(TitlesOracle, TheCaptionsOfAnAngleBlockAreOnTheirAnglesClock)
{
    AuthoringDesc d;
    d.chapters = 3;
    d.seconds = 6;
    d.streams = 1;
    d.spusPerStream = 6;
    AuthoredSet cached;
    E2E_AUTHOR_OR_SKIP(d, cached);
    const AuthoredSet set = CopyAuthoredSet(cached, test_util::ScratchDir("e2e_titles_angles"));
    const auto plain = OracleTitles(set.videoTs).at(1).cells;
    ASSERT_TRUE(MarkAngleBlock(set.ifoPath, 1, 2, 3));
    ASSERT_TRUE(SetTitleAngles(set.videoTs + "/VIDEO_TS.IFO", 1, 2));
    const OracleTitle marked = OracleTitles(set.videoTs).at(1);
    ASSERT_EQ(marked.cells.size(), 3u);
    const auto catalog = e2e::ScanSet(set.vobPaths);
    ASSERT_EQ(catalog->TitleTables()->Titles().at(0).angles, 2);
    int perAngle[3] = {};
    for (const auto& [spu, authored] : Pairs(*catalog, set)) {
        const std::string where = Where(spu, authored);
        double authoredCellStart = 0;
        const int cell = CellHolding(plain, spu->packLba[0], &authoredCellStart);
        ASSERT_GE(cell, 0) << where;
        const OracleCell& inBlock = marked.cells[static_cast<size_t>(cell)];
        const std::vector<TitlePlace> places = catalog->PlacesOf(spu);
        // Outside the block in both angles, inside it in its own.
        std::vector<int> angles;
        for (const TitlePlace& p : places) angles.push_back(p.angle);
        const std::vector<int> expected =
            inBlock.blockCell ? std::vector<int>{inBlock.blockCell} : std::vector<int>{1, 2};
        EXPECT_EQ(angles, expected) << where;
        const double shift = inBlock.start - authoredCellStart;
        for (const TitlePlace& p : places) {
            ++perAngle[p.angle];
            EXPECT_EQ(p.title, 1) << where;
            EXPECT_EQ(p.angles, 2) << where;
            EXPECT_EQ(p.chapter, marked.ChapterAt(authored.start + shift)) << where;
            EXPECT_NEAR(p.times.start / 90000.0, authored.start + shift, PAL_FRAME) << where;
            EXPECT_NEAR(p.times.end / 90000.0, authored.end + shift, PAL_FRAME) << where;
        }
    }
    EXPECT_GT(perAngle[1], 0);
    EXPECT_GT(perAngle[2], 0);
}

#ifdef TESSERA_CLI_PATH
namespace {

std::vector<std::string> Lines(const std::string& out)
{
    std::vector<std::string> lines;
    for (size_t at = 0, next; (next = out.find('\n', at)) != std::string::npos; at = next + 1)
        lines.push_back(out.substr(at, next - at));
    return lines;
}

// The authored captions that `keep` takes of some title's places.
template <typename Keep>
size_t CountPlaced(const AuthoredSet& set, Keep keep)
{
    size_t n = 0;
    for (const AuthoredSpu& spu : set.spus) {
        bool any = false;
        for (const AuthoredPlace& p : spu.places) any |= keep(p);
        n += any;
    }
    return n;
}

}  // namespace

// list and info by title: the places in text and JSON, the selection by
// title, chapter and the title's clock, and the refusals.
TEST(TitlesOracle, CommandLineSelectsAndShowsTitles)
{
    AuthoredSet cached;
    E2E_AUTHOR_OR_SKIP(TwoTitles(), cached);
    const AuthoredSet set = CopyAuthoredSet(cached, test_util::ScratchDir("e2e_titles_cli"));
    // Title 2's PGC leaves logical stream 2 (0x21) out of its stream table.
    {
        CIfoFile ifo(set.ifoPath.c_str());
        const int64_t pgc = ifo.Pgc(0, 2);
        ASSERT_GE(pgc, 0);
        std::vector<uint8_t> bytes = test_util::ReadAll(set.ifoPath);
        std::fill_n(bytes.begin() + pgc + 28 + 4, 4, 0);
        test_util::WriteAll(set.ifoPath, bytes);
    }
    const auto titles = OracleTitles(set.videoTs);
    std::string out;

    ASSERT_EQ(e2e::RunCli("list --json", set.vobPaths, out), 0);
    const nlohmann::json list = nlohmann::json::parse(out);
    ASSERT_EQ(list.size(), set.spus.size());
    const auto catalog = e2e::ScanSet(set.vobPaths);
    for (const auto& [spu, authored] : Pairs(*catalog, set)) {
        const nlohmann::json& o = list.at(static_cast<size_t>(spu->number));
        const std::string where = Where(spu, authored);
        ASSERT_EQ(o["titles"].size(), authored.places.size()) << where;
        for (size_t i = 0; i < authored.places.size(); ++i) {
            const nlohmann::json& p = o["titles"][i];
            EXPECT_EQ(p["title"], authored.places[i].title) << where;
            EXPECT_EQ(p["angle"], 1) << where;
            EXPECT_EQ(p["chapter"], titles.at(authored.places[i].title).ChapterAt(authored.places[i].start)) << where;
            EXPECT_NEAR(p["startSeconds"].get<double>(), authored.places[i].start, PAL_FRAME) << where;
            EXPECT_NEAR(p["endSeconds"].get<double>(), authored.places[i].end, PAL_FRAME) << where;
        }
        // The fields of today are the first title's.
        EXPECT_EQ(o["startSeconds"], o["titles"][0]["startSeconds"]) << where;
    }

    // Text: the place shown, then the other titles; --title shows its own.
    ASSERT_EQ(e2e::RunCli("list --spu 0", set.vobPaths, out), 0);
    EXPECT_NE(out.find(" start 0:00:00.100 end 0:00:00.8"), std::string::npos) << out;
    EXPECT_NE(out.find(" title 1 chapter 1 also in title 2\n"), std::string::npos) << out;
    ASSERT_EQ(e2e::RunCli("list --spu 0 --title 2", set.vobPaths, out), 0);
    EXPECT_NE(out.find(" title 2 chapter 1 also in title 1\n"), std::string::npos) << out;

    // --from and --to on the chosen title's clock: its second file plays
    // from 4 s on, in title 1 the file of its own and in title 2 the other.
    struct Case {
        const char* args;
        size_t lines;
        const char* shows;  // in every line
    };
    const auto inTitle = [&](int t, double from, double to) {
        return CountPlaced(set, [&](const AuthoredPlace& p) { return p.title == t && p.start >= from && p.start <= to; });
    };
    const auto inChapters = [&](int t, int first, int last) {
        return CountPlaced(set, [&](const AuthoredPlace& p) {
            const int c = titles.at(t).ChapterAt(p.start);
            return p.title == t && c >= first && c <= last;
        });
    };
    const Case cases[] = {
        {"--title 2", inTitle(2, 0, 99), " title 2 chapter "},
        {"--title 1,2", set.spus.size(), " title "},
        {"--title 2 --from 4 --to 8", inTitle(2, 4, 8), " title 2 chapter "},
        {"--title 1 --from 4", inTitle(1, 4, 99), " title 1 chapter "},
        {"--title 2 --chapter 3-4", inChapters(2, 3, 4), " title 2 chapter "},
        {"--title 2 --chapter 2", inChapters(2, 2, 2), " title 2 chapter 2"},
        {"--title 1 --angle 1 --stream 0x21", inTitle(1, 0, 99) / 2, " title 1 chapter "},
        {"--angle 2", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        ASSERT_EQ(e2e::RunCli(std::string("list ") + c.args, set.vobPaths, out), 0);
        const std::vector<std::string> lines = Lines(out);
        EXPECT_EQ(lines.size(), c.lines) << out;
        for (const std::string& line : lines) EXPECT_NE(line.find(c.shows), std::string::npos) << line;
    }
    ASSERT_EQ(e2e::RunCli("list --title 2 --from 4 --to 8 --stream 0x20", set.vobPaths, out), 0);
    ASSERT_FALSE(Lines(out).empty());
    EXPECT_NE(Lines(out)[0].find(" start 0:00:04.1"), std::string::npos) << out;
    EXPECT_NE(Lines(out)[0].find(" title 2 chapter 3"), std::string::npos) << out;

    for (const char* refused : {"--title 3", "--title 0", "--chapter 2", "--title 1,2 --chapter 1", "--title 1 --chapter 5",
                                "--angle 0", "--angle 10", "--chapter 3-2 --title 1"}) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(e2e::RunCli(std::string("list ") + refused, set.vobPaths, out), 2);
        EXPECT_EQ(out, "");
    }

    ASSERT_EQ(e2e::RunCli("info --json", set.vobPaths, out), 0);
    const nlohmann::json info = nlohmann::json::parse(out);
    EXPECT_EQ(info["titleNumbers"], "disc");
    ASSERT_EQ(info["titles"].size(), 2u);
    for (int t = 1; t <= 2; ++t) {
        const nlohmann::json& title = info["titles"][static_cast<size_t>(t - 1)];
        EXPECT_EQ(title["title"], t);
        EXPECT_EQ(title["chapters"], 4);
        EXPECT_EQ(title["angles"], 1);
        EXPECT_NEAR(title["lengthSeconds"].get<double>(), 8.0, PAL_FRAME);
        EXPECT_EQ(title["spus"], inTitle(t, 0, 99));
    }
    EXPECT_EQ(info["titles"][0]["streams"], nlohmann::json::array({"0x20", "0x21"}));
    EXPECT_EQ(info["titles"][1]["streams"], nlohmann::json::array({"0x20"}));
    ASSERT_EQ(e2e::RunCli("info", set.vobPaths, out), 0);
    EXPECT_NE(out.find("Titles (numbered as the disc does):\nTitle 1: 4 chapters, 1 angle, length 0:00:08.000, "
                       "streams 0x20, 0x21, 12 SPUs\nTitle 2: 4 chapters, 1 angle, length 0:00:08.000, streams 0x20, 12 SPUs\n"),
              std::string::npos)
        << out;
}

// set --end counts on the clock list shows: with --title 2, that of title 2,
// where a caption of a file it plays last shows later than in title 1; the
// caption ends where list --title 2 then says, and keeps its duration in
// title 1. Without --title, on the first title's clock.
TEST(TitlesOracle, SetEndCountsOnTheClockOfTheTitleGiven)
{
    AuthoringDesc d = TwoTitles();
    d.titles = {{0, 1}, {2, 0}};
    AuthoredSet cached;
    E2E_AUTHOR_OR_SKIP(d, cached);
    const AuthoredSet set = CopyAuthoredSet(cached, test_util::ScratchDir("e2e_titles_set_end"));
    setenv("XDG_DATA_HOME", (test_util::ScratchDir("e2e_titles_set_end_data")).c_str(), 1);
    std::string out;
    ASSERT_EQ(e2e::RunCli("list --json", set.vobPaths, out), 0);
    int shared = -1;
    for (const nlohmann::json& o : nlohmann::json::parse(out))
        if (o["titles"].size() == 2 && shared < 0) shared = o["number"].get<int>();
    ASSERT_GE(shared, 0);
    auto placeIn = [&](int title) {
        std::string listed;
        EXPECT_EQ(e2e::RunCli("list --json --spu " + std::to_string(shared), set.vobPaths, listed), 0);
        const nlohmann::json spu = nlohmann::json::parse(listed).at(0);
        for (const nlohmann::json& p : spu["titles"])
            if (p["title"] == title) return std::make_pair(p["startSeconds"].get<double>(), p["endSeconds"].get<double>());
        ADD_FAILURE() << "no place in title " << title;
        return std::make_pair(0.0, 0.0);
    };
    const auto first = placeIn(1), second = placeIn(2);
    ASSERT_GT(second.first, first.first + 1) << "title 2 plays the file later";
    constexpr double STEP = 1024.0 / 90000;
    const struct {
        const char* title;
        int clock;  // the title whose clock --end counts on
        double duration;
    } cases[] = {{" --title 2", 2, 2.0}, {"", 1, 1.5}};
    for (const auto& c : cases) {
        const double start = c.clock == 2 ? second.first : first.first;
        char end[32];
        std::snprintf(end, sizeof end, "%.3f", start + c.duration);
        ASSERT_EQ(e2e::RunCli("set --write --spu " + std::to_string(shared) + c.title + " --end " + end, set.vobPaths, out), 0)
            << c.title;
        const auto now1 = placeIn(1), now2 = placeIn(2);
        EXPECT_NEAR(now1.second - now1.first, c.duration, STEP) << c.title;
        EXPECT_NEAR(now2.second - now2.first, c.duration, STEP) << c.title;
    }
}
// set --min-duration holds a caption before the next one of its stream on
// the clock of each title that plays it: title 2 plays the first file after
// its own, so its own file's last caption comes before the first file's
// first there, though after it in the files.
TEST(TitlesOracle, MinDurationHoldsEachCaptionBeforeTheNextInEveryTitleThatPlaysIt)
{
    AuthoringDesc d = TwoTitles();
    d.titles = {{0, 1}, {2, 0}};
    AuthoredSet cached;
    E2E_AUTHOR_OR_SKIP(d, cached);
    const AuthoredSet set = CopyAuthoredSet(cached, test_util::ScratchDir("e2e_titles_min_duration"));
    setenv("XDG_DATA_HOME", (test_util::ScratchDir("e2e_titles_min_duration_data")).c_str(), 1);
    std::string out;
    ASSERT_EQ(e2e::RunCli("set --min-duration 1.5 --write", set.vobPaths, out), 0) << out;
    ASSERT_EQ(e2e::RunCli("list --json", set.vobPaths, out), 0);
    // Per title and stream, each caption's end against the next start.
    std::map<std::pair<int, int>, std::vector<std::pair<double, double>>> shown;
    int longer = 0;
    for (const nlohmann::json& o : nlohmann::json::parse(out))
        for (const nlohmann::json& p : o["titles"]) {
            const double start = p["startSeconds"], end = p["endSeconds"];
            shown[{p["title"].get<int>(), o["stream"].get<int>()}].emplace_back(start, end);
            longer += end - start > 1.4;
        }
    EXPECT_GT(longer, 0) << "no caption was made longer";
    constexpr double TWO_FRAMES = 2 * PAL_FRAME;
    for (auto& [key, list] : shown) {
        std::sort(list.begin(), list.end());
        for (size_t i = 0; i + 1 < list.size(); ++i)
            EXPECT_LE(list[i].second, list[i + 1].first - TWO_FRAMES + 0.001)
                << "title " << key.first << " stream " << key.second << " at " << list[i].first;
    }
}
#endif
