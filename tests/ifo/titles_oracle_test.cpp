// libdvdread as the oracle of the titles: on sets dvdauthor made (several
// titles, shared cells, an angle block marked in the IFO), the titles, their
// chapters, angles, lengths and every cell's places that CNavTables reads
// from the bytes are those libdvdread reads.
#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>
#include <dvdread/ifo_types.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <tuple>
#include <vector>

#include "fixtures/authoring.h"
#include "fixtures/ifo_writer.h"
#include "fixtures/test_util.h"
#include "ifo/ifofile.h"
#include "ifo/navtables.h"

namespace {

// Reads the same authored title set twice, once with libdvdread and once with CNavTables, and
// compares the results. FromDvdread walks a title's program chains cell by cell on one running
// clock and fills Expected; Compare does this with the disc's title numbers and again with the
// set's own, then checks titles first and cell places second. Playback times are held as packed
// decimal, two digits to a byte (0x59 is 59), and are turned into 90 kHz ticks before they are
// added. The last test has no oracle: it overwrites a few bytes of a good IFO and checks how many
// titles CNavTables still finds.
int Bcd(uint8_t v)
{
    return (v >> 4) * 10 + (v & 15);
}

// 90 kHz ticks of a playback time: 25 fps frames of 3600 ticks, or 30 fps
// code frames of 3003.
int64_t Ticks(const dvd_time_t& t)
{
    // The 60LL makes the sum 64-bit before it is scaled to ticks.
    const int64_t seconds = (Bcd(t.hour) * 60LL + Bcd(t.minute)) * 60 + Bcd(t.second);
    // The two high bits of the frame byte hold the rate, so they are masked off before the digits
    // are decoded.
    const int frames = Bcd(t.frame_u & 0x3F);
    // At rate 3 a labelled second is 30 code frames, 90090 ticks and not 90000. Ten seconds and
    // five frames give (300 + 5) * 3003 = 915915 ticks there, and 900000 + 18000 = 918000 at 25
    // fps.
    return (t.frame_u >> 6) == 3 ? (seconds * 30 + frames) * 3003 : seconds * 90000 + frames * 3600;
}

// One appearance of a cell in a title at one angle: `title` is the zero-based index in the title
// list, `start` is in ticks from the title's beginning.
struct Place {
    int key, title, angle;
    int64_t start;
    // The start is left out of the order on purpose of the stable sort below: a cell played twice
    // in a title keeps its playing order.
    bool operator<(const Place& o) const
    {
        return std::tie(key, title, angle) < std::tie(o.key, o.title, o.angle);
    }
    // Equality does take the start in, so a place with the right cell at the wrong time fails.
    bool operator==(const Place& o) const
    {
        return std::tie(key, title, angle, start) == std::tie(o.key, o.title, o.angle, o.start);
    }
};

// Empty `titles` means that nothing could be read; Compare stops on it.
struct Expected {
    std::vector<TitleInfo> titles;
    std::vector<Place> places;
};

// What libdvdread says of title set 1, numbered by its TT_SRPT when
// `discNumbers`, else by the set's own.
Expected FromDvdread(const std::string& root, bool discNumbers)
{
    Expected out;
    dvd_reader_t* dvd = DVDOpen(root.c_str());
    if (!dvd) return out;
    ifo_handle_t* vmg = ifoOpen(dvd, 0);
    ifo_handle_t* vts = ifoOpen(dvd, 1);
    if (!vmg || !vts || !vts->vts_ptt_srpt || !vts->vts_pgcit) {
        // ADD_FAILURE and not an ASSERT, since an ASSERT can't be used in a function that returns
        // a value.
        ADD_FAILURE() << "libdvdread cannot read " << root;
        return out;
    }
    struct Numbered {
        int number, ttn, angles;
    };
    std::vector<Numbered> numbered;
    if (discNumbers) {
        for (int i = 0; i < vmg->tt_srpt->nr_of_srpts; ++i)
            if (vmg->tt_srpt->title[i].title_set_nr == 1)
                numbered.push_back({i + 1, vmg->tt_srpt->title[i].vts_ttn, vmg->tt_srpt->title[i].nr_of_angles});
    } else {
        // The set's own table gives no angle count, so 1 is the floor and the cells of an angle
        // block may raise it.
        for (int t = 1; t <= vts->vts_ptt_srpt->nr_of_srpts; ++t) numbered.push_back({t, t, 1});
    }
    std::sort(numbered.begin(), numbered.end(), [](const Numbered& a, const Numbered& b) { return a.number < b.number; });
    for (const Numbered& n : numbered) {
        // Title numbers count from 1, the array from 0; the same holds for program chains,
        // programs and cells below.
        const ttu_t& ttu = vts->vts_ptt_srpt->title[n.ttn - 1];
        TitleInfo info;
        info.number = n.number;
        info.setTitle = n.ttn;
        info.chapters = ttu.nr_of_ptts;
        // Keeps each program chain once, in the order the chapters first name it: chapters in
        // chains 1, 1, 2 give {1, 2}. A repeat would count that chain's length twice.
        for (int k = 0; k < ttu.nr_of_ptts; ++k)
            if (std::find(info.pgcs.begin(), info.pgcs.end(), ttu.ptt[k].pgcn) == info.pgcs.end())
                info.pgcs.push_back(ttu.ptt[k].pgcn);
        // `blockCell` is 0 for a cell outside an angle block, else its place in the block from 1,
        // which is the angle that plays it.
        struct Cell {
            int key, blockCell;
            int64_t start;
        };
        std::vector<Cell> cells;
        // -1 marks a chapter whose first cell has not been met yet.
        info.chapterStarts.assign(ttu.nr_of_ptts, -1);
        int largest = 1;
        // `info.length` is not reset between chains, so starts in a later chain go on from the end
        // of the one before.
        for (const int pgcn : info.pgcs) {
            const pgc_t* pgc = vts->vts_pgcit->pgci_srp[pgcn - 1].pgc;
            int blockCell = 0;
            int64_t blockStart = 0;
            for (int c = 1; c <= pgc->nr_of_cells; ++c) {
                const cell_playback_t& p = pgc->cell_playback[c - 1];
                // VOB id and cell id in one number, the key PlacesOf takes: VOB 1, cell 2 is 258.
                const int key = pgc->cell_position[c - 1].vob_id_nr * 256 + pgc->cell_position[c - 1].cell_nr;
                int64_t start = info.length;
                if (p.block_type != BLOCK_TYPE_ANGLE_BLOCK) {
                    cells.push_back({key, 0, start});
                    info.length += Ticks(p.playback_time);
                } else {
                    // The angles of a block play side by side, so its first cell alone adds to the
                    // length. With three cells of 180000 ticks, the last two a block, the starts
                    // are 0, 180000 and 180000 and the length is 360000.
                    if (p.block_mode == BLOCK_MODE_FIRST_CELL) {
                        blockCell = 0;
                        blockStart = info.length;
                        info.length += Ticks(p.playback_time);
                    }
                    start = blockStart;
                    largest = std::max(largest, ++blockCell);
                    cells.push_back({key, blockCell, start});
                }
                // A chapter starts where the first cell of its program starts. Inside a block that
                // is the block's start, so chapters on different angles of one block share a time.
                // The test for a negative value keeps the first start found.
                for (int k = 0; k < ttu.nr_of_ptts; ++k)
                    if (ttu.ptt[k].pgcn == pgcn && pgc->program_map[ttu.ptt[k].pgn - 1] == c &&
                        info.chapterStarts[k] < 0)
                        info.chapterStarts[k] = start;
            }
        }
        // The larger of what the disc's title table says and what the blocks hold.
        info.angles = std::max(largest, n.angles);
        // A cell outside a block has a place in each angle, a block's cell just in its own. In the
        // three-cell example with two angles that makes 2 + 1 + 1 = 4 places.
        for (int a = 1; a <= info.angles; ++a)
            for (const Cell& c : cells)
                if (c.blockCell == 0 || c.blockCell == a)
                    out.places.push_back({c.key, static_cast<int>(out.titles.size()), a, c.start});
        // Added after its places, because they take the list's size as this title's index.
        out.titles.push_back(info);
    }
    std::stable_sort(out.places.begin(), out.places.end());
    // Both IFO handles are closed before the reader they were opened from.
    ifoClose(vts);
    ifoClose(vmg);
    DVDClose(dvd);
    return out;
}

// Ours against the oracle, with VIDEO_TS.IFO and without.
void Compare(const std::string& videoTs)
{
    // libdvdread is given the folder that holds VIDEO_TS, while CIfoFile opens the files by name.
    const std::string root = std::filesystem::path(videoTs).parent_path().string();
    CIfoFile vts((videoTs + "/VTS_01_0.IFO").c_str());
    CIfoFile vmg((videoTs + "/VIDEO_TS.IFO").c_str());
    // A failed ASSERT leaves Compare but not the test that called it.
    ASSERT_TRUE(vts.isOpen && vmg.isOpen) << videoTs;
    for (const bool disc : {true, false}) {
        SCOPED_TRACE(disc ? "disc numbers" : "the set's numbers");
        const Expected expected = FromDvdread(root, disc);
        ASSERT_FALSE(expected.titles.empty());
        CNavTables tables;
        tables.Build(vts, false, disc ? &vmg : nullptr, 1);
        EXPECT_EQ(tables.discNumbers, disc);
        // Must hold before the loop, which indexes both lists with one counter.
        ASSERT_EQ(tables.Titles().size(), expected.titles.size());
        for (size_t t = 0; t < expected.titles.size(); ++t) {
            const TitleInfo &ours = tables.Titles()[t], &theirs = expected.titles[t];
            EXPECT_EQ(ours.number, theirs.number) << t;
            EXPECT_EQ(ours.setTitle, theirs.setTitle) << t;
            EXPECT_EQ(ours.chapters, theirs.chapters) << t;
            EXPECT_EQ(ours.angles, theirs.angles) << t;
            EXPECT_EQ(ours.length, theirs.length) << t;
            EXPECT_EQ(ours.pgcs, theirs.pgcs) << t;
            EXPECT_EQ(ours.chapterStarts, theirs.chapterStarts) << t;
        }
        std::vector<Place> ours;
        for (const Place& p : expected.places) {
            // The expected places are sorted by key, so equal keys are neighbours and a key
            // already answered is skipped; asking again would add its places twice.
            if (!ours.empty() && ours.back().key == p.key) continue;
            const CNavTables::PlaceRange range = tables.PlacesOf(p.key);
            for (const TitleCellPlace* q = range.first; q != range.last; ++q)
                ours.push_back({q->key, q->title, q->angle, q->start});
        }
        ASSERT_EQ(ours.size(), expected.places.size());
        // Compared one by one, so PlacesOf must also give a cell's places by title and then by
        // angle.
        for (size_t i = 0; i < ours.size(); ++i)
            EXPECT_TRUE(ours[i] == expected.places[i])
                << "place " << i << ": V/CID " << ours[i].key / 256 << "/" << ours[i].key % 256 << " title "
                << ours[i].title << " angle " << ours[i].angle << " start " << ours[i].start << " against title "
                << expected.places[i].title << " angle " << expected.places[i].angle << " start "
                << expected.places[i].start;
    }
}

}  // namespace

TEST(TitlesOracle, SharedCellsChaptersAndAnAngleBlockAreReadAsLibdvdreadReadsThem)
{
    // Two titles that share their first source file, each of two files
    // with two chapters.
    fixtures::AuthoringDesc shared;
    shared.vobFiles = 3;
    // Each list names source files by index; file 0 is in both titles.
    shared.titles = {{0, 1}, {0, 2}};
    shared.spusPerStream = 2;
    fixtures::AuthoredSet set;
    std::string why;
    const fixtures::AuthoringResult result = fixtures::AuthorTitleSet(shared, set, why);
    if (result == fixtures::AuthoringResult::ToolsMissing) GTEST_SKIP() << why;
    ASSERT_EQ(result, fixtures::AuthoringResult::Ok) << why;
    Compare(set.videoTs);
    {
        CIfoFile vts(set.ifoPath.c_str());
        CNavTables tables;
        tables.Build(vts, false);
        ASSERT_EQ(tables.Titles().size(), 2u);
        EXPECT_EQ(tables.Titles()[0].chapters, 4);
        // Chapter 2 begins with the first file's second cell; before it, chapter 1 plays.
        const TitleInfo& first = tables.Titles()[0];
        EXPECT_EQ(first.ChapterAt(first.chapterStarts[1] - 1), 1);
        EXPECT_EQ(first.ChapterAt(first.chapterStarts[1]), 2);
        // A time past the end still belongs to the last chapter.
        EXPECT_EQ(first.ChapterAt(first.length + 90000), 4);
        // The shared file's cells are in both titles.
        EXPECT_EQ(tables.PlacesOf(1 * 256 + 1).last - tables.PlacesOf(1 * 256 + 1).first, 2);
    }

    // Cells 2 and 3 of a three-chapter title made an angle block, the
    // title given two angles.
    fixtures::AuthoringDesc angles;
    angles.chapters = 3;
    angles.seconds = 6;
    angles.streams = 1;
    fixtures::AuthoredSet cached;
    // No skip here: the first set has already shown that the tools are there.
    ASSERT_EQ(fixtures::AuthorTitleSet(angles, cached, why), fixtures::AuthoringResult::Ok) << why;
    // The marks go into a copy, so the authored set stays as it was made.
    const fixtures::AuthoredSet copy = fixtures::CopyAuthoredSet(cached, test_util::ScratchDir("ifo_titles_angles"));
    ASSERT_TRUE(fixtures::MarkAngleBlock(copy.ifoPath, 1, 2, 3));
    ASSERT_TRUE(fixtures::SetTitleAngles(copy.videoTs + "/VIDEO_TS.IFO", 1, 2));
    Compare(copy.videoTs);
    CIfoFile vts(copy.ifoPath.c_str());
    CNavTables tables;
    // Built without VIDEO_TS.IFO, so the two angles checked below come from the block's cells and
    // not from the title table.
    tables.Build(vts, false);
    ASSERT_EQ(tables.Titles().size(), 1u);
    EXPECT_EQ(tables.Titles()[0].angles, 2);
    // Chapters 2 and 3 begin with the block, together: its time is chapter 2's.
    const TitleInfo& title = tables.Titles()[0];
    ASSERT_EQ(title.chapterStarts.size(), 3u);
    EXPECT_EQ(title.chapterStarts[1], title.chapterStarts[2]);
    EXPECT_EQ(title.ChapterAt(title.chapterStarts[2]), 2);
}

// Tables that point outside the bytes, or into each other, give what lies
// inside and nothing more; never a read past the data.
TEST(TitlesOracle, DamagedTitleTablesGiveNoPlaceOutsideTheData)
{
    fixtures::AuthoringDesc d;
    d.vobFiles = 3;
    d.titles = {{0, 1}, {0, 2}};
    d.spusPerStream = 2;
    fixtures::AuthoredSet set;
    std::string why;
    const fixtures::AuthoringResult result = fixtures::AuthorTitleSet(d, set, why);
    if (result == fixtures::AuthoringResult::ToolsMissing) GTEST_SKIP() << why;
    ASSERT_EQ(result, fixtures::AuthoringResult::Ok) << why;
    const std::vector<uint8_t> good = test_util::ReadAll(set.ifoPath);
    // A big-endian sector number, times 2048 bytes to a sector: 00 00 00 01 would put the table at
    // byte 2048.
    const size_t ptt = static_cast<size_t>(good[0xC8] << 24 | good[0xC9] << 16 | good[0xCA] << 8 | good[0xCB]) * 2048;
    // The patches below reach to ptt + 11, so they stay inside the file.
    ASSERT_LT(ptt + 16, good.size());
    struct Damage {
        const char* what;
        size_t at;
        std::vector<uint8_t> bytes;
        size_t titles;  // what remains readable
    };
    // The expected counts show how far each damage spreads: a lost table leaves no title, one bad
    // offset loses that title alone, and a wrong count or end leaves both real titles.
    const Damage damages[] = {
        {"the table's sector past the file", 0xC8, {0x00, 0x00, 0x7F, 0xFF}, 0},
        {"a title count far too high", ptt, {0xFF, 0xFF}, 2},
        {"a title's offset past the file", ptt + 8, {0x7F, 0xFF, 0xFF, 0xFF}, 1},
        {"the last byte past the file", ptt + 4, {0xFF, 0xFF, 0xFF, 0xFF}, 2},
        {"the title PGC table's sector past the file", 0xCC, {0x00, 0x00, 0x7F, 0xFF}, 0},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.what);
        std::vector<uint8_t> bytes = good;
        // Overwrites in place, so the size handed to Adopt stays that of the good file.
        std::copy(damage.bytes.begin(), damage.bytes.end(), bytes.begin() + static_cast<long>(damage.at));
        CIfoFile ifo;
        ifo.Adopt(bytes.data(), bytes.size(), false);
        CNavTables tables;
        tables.Build(ifo, false);
        EXPECT_EQ(tables.Titles().size(), damage.titles);
        // Whatever the table claims, a title may not report more than 999 chapters.
        for (const TitleInfo& t : tables.Titles()) EXPECT_LE(t.chapters, 999);
    }
}
