// Stream languages and roles, and cell starts, on title sets dvdauthor made
// with several languages and modes: as the XML asked, and as libdvdread
// reads the same IFO.
#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>
#include <dvdread/ifo_types.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "catalog/subpiccatalog.h"
#include "fixtures/authoring.h"
#include "fixtures/test_util.h"
#include "ifo/ifofile.h"
#include "ifo/navtables.h"

namespace {

using namespace fixtures;

// One row per physical stream, matched by position: row 0 stands for 0x20, row 1 for 0x21. A
// stream that nothing plays but that has listed streams after it needs a placeholder row, {"", 0,
// 0, 0}, to keep the later rows in place.
struct Expected {
    const char* language;
    uint8_t extension;
    uint8_t roles;
    int logical;
};

// What libdvdread reads of the title set: for each physical stream, the
// language, extension, roles and logical stream its PGCs give it, ruled by
// the video attributes as libdvdread parses them.
std::vector<StreamAttributes> Oracle(const std::string& videoTs)
{
    // Indexed by physical stream number. On a failed open the entries stay unlisted, so the
    // comparison with the catalog fails on the first stream it lists instead of the helper
    // crashing.
    std::vector<StreamAttributes> out(MAX_STREAMS);
    // DVDOpen wants the disc's root, the folder that holds VIDEO_TS, so the last path component is
    // dropped.
    const std::string root = std::filesystem::path(videoTs).parent_path().string();
    dvd_reader_t* dvd = DVDOpen(root.c_str());
    if (!dvd) return out;
    ifo_handle_t* vts = ifoOpenVTSI(dvd, 1);
    // ifoOpenVTSI reads the header with the attributes but not the program chains; without
    // ifoRead_PGCIT, vts_pgcit would still be null in the loop below.
    if (vts && ifoRead_PGCIT(vts)) {
        const vtsi_mat_t* mat = vts->vtsi_mat;
        const bool wide = mat->vts_video_attr.display_aspect_ratio == 3;
        // permitted_df: 1 pan-scan only, 2 letterbox only, 3 neither.
        const int df = mat->vts_video_attr.permitted_df;
        // With df 1, letterbox is false and panScan true; with df 0 both hold on 16:9 video. On
        // 4:3 video both are false whatever df says.
        const bool letterbox = wide && (df == 0 || df == 2);
        const bool panScan = wide && (df == 0 || df == 1);
        // The order of the PGCs matters: the first one that maps a physical stream fixes its
        // logical number, language and extension.
        for (int k = 0; k < vts->vts_pgcit->nr_of_pgci_srp; ++k) {
            const pgc_t* pgc = vts->vts_pgcit->pgci_srp[k].pgc;
            for (int i = 0; i < 32; ++i) {
                const uint32_t c = pgc->subp_control[i];
                // The top bit says that the logical stream exists in this PGC. Below it each byte
                // holds a physical number in its low five bits. 0x80000100 on 16:9 video gives
                // stream 0 the wide and pan-scan roles and stream 1 the letterbox role.
                if (!(c & 0x80000000u)) continue;
                const struct {
                    int physical;
                    uint8_t role;
                    bool allowed;
                } fields[] = {{static_cast<int>((c >> 24) & 0x1F), ROLE_4_3, !wide},
                              {static_cast<int>((c >> 16) & 0x1F), ROLE_WIDE, wide},
                              {static_cast<int>((c >> 8) & 0x1F), ROLE_LETTERBOX, letterbox},
                              {static_cast<int>(c & 0x1F), ROLE_PAN_SCAN, panScan}};
                for (const auto& f : fields) {
                    // A field for a display the video doesn't permit must not even list its
                    // stream, so the test comes before the entry is touched.
                    if (!f.allowed) continue;
                    StreamAttributes& s = out[static_cast<size_t>(f.physical)];
                    if (!s.listed) {
                        s.listed = true;
                        s.logical = i + 1;
                        const subp_attr_t& a = mat->vts_subp_attr[i];
                        if (a.type == 1 && a.lang_code) {
                            // The code is two letters in one number, the first in the high byte:
                            // 0x656E becomes "en".
                            s.language[0] = static_cast<char>(a.lang_code >> 8);
                            s.language[1] = static_cast<char>(a.lang_code & 0xFF);
                        }
                        s.codeExtension = a.code_extension;
                    }
                    // Roles add up only for the logical stream that claimed the entry first.
                    // Another logical stream mapped to the same physical one changes nothing,
                    // while a later PGC with the same logical number can still add a role.
                    if (s.logical == i + 1) s.roles |= f.role;
                }
            }
        }
    }
    // The IFO handle goes before the reader it was opened from. What the caller needs has been
    // copied into the result by now, since ifoClose frees the PGCs and attributes.
    if (vts) ifoClose(vts);
    DVDClose(dvd);
    return out;
}

// Holds the catalog against two references: libdvdread's reading for every stream, and the test's
// own table. A mistake shared by both IFO readers would still show against the table.
void ExpectStreams(const CSubpicCatalog& catalog, const std::vector<Expected>& expected,
                   const std::vector<StreamAttributes>& oracle)
{
    for (int s = 0; s < MAX_STREAMS; ++s) {
        const StreamAttributes ours = catalog.StreamAttributesOf(s);
        char where[16];
        std::snprintf(where, sizeof where, "stream 0x%x", 0x20 + s);
        EXPECT_EQ(ours.listed, oracle[static_cast<size_t>(s)].listed) << where;
        EXPECT_STREQ(ours.language, oracle[static_cast<size_t>(s)].language) << where;
        EXPECT_EQ(ours.codeExtension, oracle[static_cast<size_t>(s)].codeExtension) << where;
        EXPECT_EQ(ours.roles, oracle[static_cast<size_t>(s)].roles) << where;
        EXPECT_EQ(ours.logical, oracle[static_cast<size_t>(s)].logical) << where;
        // Streams beyond the table must be unlisted, so a short table also claims that nothing
        // else is there. The continue keeps the index below within the table.
        if (s >= static_cast<int>(expected.size())) {
            EXPECT_FALSE(ours.listed) << where;
            continue;
        }
        const Expected& e = expected[static_cast<size_t>(s)];
        EXPECT_STREQ(ours.language, e.language) << where;
        EXPECT_EQ(ours.codeExtension, e.extension) << where;
        EXPECT_EQ(ours.roles, e.roles) << where;
        EXPECT_EQ(ours.logical, e.logical) << where;
    }
}

// Only VOB paths go in, and all of them before Scan. The languages and roles tested later come
// from the IFO, which the catalog has to find by itself.
std::unique_ptr<CSubpicCatalog> Scan(const AuthoredSet& set)
{
    auto catalog = std::make_unique<CSubpicCatalog>();
    for (const std::string& vob : set.vobPaths) EXPECT_EQ(catalog->AddFile(vob.c_str(), false), 0) << vob;
    catalog->Scan();
    return catalog;
}

// A macro and not a function, because GTEST_SKIP and the ASSERT macros return from the function
// they stand in; inside a helper they would leave only the helper and the test would run on
// without a set.
#define AUTHOR_OR_SKIP(desc, set)                                            \
    do {                                                                     \
        std::string why_;                                                    \
        const AuthoringResult result_ = AuthorTitleSet((desc), (set), why_); \
        if (result_ == AuthoringResult::ToolsMissing) GTEST_SKIP() << why_;  \
        ASSERT_EQ(result_, AuthoringResult::Ok) << why_;                     \
    } while (0)

TEST(StreamsOracle, WideSetGivesEachStreamItsLanguageAndRole)
{
    AuthoringDesc d;
    d.wide = true;
    d.streams = 4;
    d.spusPerStream = 2;
    // Each string is one logical stream and each id in it a physical one, so four physical streams
    // share two logical numbers: 0 and 1 belong to logical 1, 2 and 3 to logical 2.
    d.subpictures = {
        R"(<subpicture lang="en" content="normal"><stream id="0" mode="widescreen"/><stream id="1" mode="letterbox"/></subpicture>)",
        R"(<subpicture lang="de" content="forced"><stream id="2" mode="widescreen"/><stream id="3" mode="panscan"/></subpicture>)",
    };
    AuthoredSet set;
    AUTHOR_OR_SKIP(d, set);
    const auto catalog = Scan(set);
    // dvdauthor leaves the pan-scan field of "en" at 0: the IFO says a
    // pan-scan display of it shows 0x20.
    ExpectStreams(*catalog,
                  {{"en", 1, ROLE_WIDE | ROLE_PAN_SCAN, 1},
                   {"en", 1, ROLE_LETTERBOX, 1},
                   {"de", 9, ROLE_WIDE, 2},
                   {"de", 9, ROLE_PAN_SCAN, 2}},
                  Oracle(set.videoTs));
    EXPECT_EQ(StreamLabel(0, catalog->StreamAttributesOf(0)), "0x20 en (wide, pan-scan)");
    EXPECT_EQ(StreamLabel(2, catalog->StreamAttributesOf(2)), "0x22 de (wide)");
    EXPECT_EQ(StreamLabel(3, catalog->StreamAttributesOf(3)), "0x23 de (pan-scan)");
    EXPECT_STREQ(CodeExtensionName(catalog->StreamAttributesOf(2).codeExtension), "forced");

    // The same set with letterbox ruled out in the video attributes: the
    // PGC still maps 0x21, but no player shows it in that role.
    const AuthoredSet copy = CopyAuthoredSet(set, test_util::ScratchDir("streams_no_letterbox"));
    std::vector<uint8_t> ifo = test_util::ReadAll(copy.ifoPath);
    ASSERT_GT(ifo.size(), 0x201u);
    // Only the low two bits, the permitted display modes, change; the aspect ratio in the same
    // byte stays. 0x0C, for one, would become 0x0D: pan-scan only.
    ifo[0x200] = static_cast<uint8_t>((ifo[0x200] & ~3) | 1);
    test_util::WriteAll(copy.ifoPath, ifo);
    const auto ruled = Scan(copy);
    ExpectStreams(*ruled,
                  {{"en", 1, ROLE_WIDE | ROLE_PAN_SCAN, 1},
                   {"", 0, 0, 0},
                   {"de", 9, ROLE_WIDE, 2},
                   {"de", 9, ROLE_PAN_SCAN, 2}},
                  Oracle(copy.videoTs));
    // A stream without a role is labelled by its number alone, with no language.
    EXPECT_EQ(StreamLabel(1, ruled->StreamAttributesOf(1)), "0x21");
}

// On 4:3 video just one field of each entry counts, so logical stream n sits at physical n - 1
// with a single role. A subpicture without a content attribute gets extension 0.
TEST(StreamsOracle, FourByThreeSetListsLanguagesAndExtensions)
{
    AuthoringDesc d;
    d.streams = 3;
    d.spusPerStream = 2;
    d.subpictures = {R"(<subpicture lang="fr"/>)", R"(<subpicture lang="es" content="children"/>)",
                     R"(<subpicture lang="en" content="large_director"/>)"};
    AuthoredSet set;
    AUTHOR_OR_SKIP(d, set);
    const auto catalog = Scan(set);
    ExpectStreams(*catalog, {{"fr", 0, ROLE_4_3, 1}, {"es", 3, ROLE_4_3, 2}, {"en", 14, ROLE_4_3, 3}},
                  Oracle(set.videoTs));
    EXPECT_EQ(StreamLabel(1, catalog->StreamAttributesOf(1)), "0x21 es (4:3)");
}

// Every cell's start in its PGC is the sum of the playback times libdvdread
// reads for the cells before it.
TEST(StreamsOracle, CellStartsAreTheSumsOfTheCellsBefore)
{
    AuthoringDesc d;
    d.vobFiles = 2;
    d.chapters = 2;
    AuthoredSet set;
    AUTHOR_OR_SKIP(d, set);
    CIfoFile ifo(set.ifoPath.c_str());
    ASSERT_TRUE(ifo.isOpen);
    CNavTables tables;
    tables.Build(ifo, false);

    const std::string root = std::filesystem::path(set.videoTs).parent_path().string();
    dvd_reader_t* dvd = DVDOpen(root.c_str());
    ASSERT_NE(dvd, nullptr);
    ifo_handle_t* vts = ifoOpenVTSI(dvd, 1);
    ASSERT_NE(vts, nullptr);
    ASSERT_TRUE(ifoRead_PGCIT(vts));
    const pgc_t* pgc = vts->vts_pgcit->pgci_srp[0].pgc;
    // With a single cell the loop would check nothing but a start of 0; several cells make the
    // summing count.
    ASSERT_GE(pgc->nr_of_cells, 4);
    int64_t sum = 0;
    for (int c = 0; c < pgc->nr_of_cells; ++c) {
        const cell_position_t& position = pgc->cell_position[c];
        int64_t start = -1;
        // The key is the VOB id times 256 plus the cell number, so cell 1 of VOB 2 is 513.
        EXPECT_TRUE(tables.CellStart(position.vob_id_nr * 256 + position.cell_nr, start)) << "cell " << c + 1;
        // Compared before this cell's own time is added, so the first cell must start at 0.
        EXPECT_EQ(start, sum) << "cell " << c + 1;
        const dvd_time_t& t = pgc->cell_playback[c].playback_time;
        // Puts the four BCD bytes back in IFO order, hour first; the frame byte also carries the
        // frame rate in its top two bits. 0x00003040 is 30 seconds at 25 fps, or 2700000 ticks.
        // The hour is widened first so that the shift by 24 is done unsigned.
        sum += DvdTimeTicks((uint32_t{t.hour} << 24) | (t.minute << 16) | (t.second << 8) | t.frame_u);
    }
    // The PGC's own playback time is the sum of its cells.
    const dvd_time_t& total = pgc->playback_time;
    EXPECT_EQ(sum, DvdTimeTicks((uint32_t{total.hour} << 24) | (total.minute << 16) | (total.second << 8) |
                                total.frame_u));
    // Two VOB files of d.seconds each, within 0.04 s, one frame at 25 fps.
    EXPECT_NEAR(sum / 90000.0, 2 * d.seconds, 0.04);
    int64_t none = 0;
    EXPECT_FALSE(tables.CellStart(99 * 256 + 1, none));
    ifoClose(vts);
    DVDClose(dvd);
}

}  // namespace
