// tessera-cli fit on a letterboxed film authored by ffmpeg (bars drawn with
// pad, a fade to black), spumux and dvdauthor: the picture found in the
// film, each caption sent its own way, and libavcodec's DVD subtitle decoder
// reading every moved caption back with the same pixels at its new rows.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "fixtures/test_util.h"
#include "peer_oracle.h"

namespace {

using namespace fixtures;

// The peer's decode of each SPU, by the LBA of its first pack (one file).
std::map<int64_t, e2e::PeerBitmap> PeerByLba(const std::vector<std::string>& paths)
{
    std::string error;
    std::map<int64_t, e2e::PeerBitmap> out;
    for (const auto& s : e2e::DemuxSubpictures(paths, error)) out[s.pos / 2048] = e2e::PeerDecode(s.bytes);
    EXPECT_TRUE(error.empty()) << error;
    return out;
}

nlohmann::json Fit(const std::string& args, const std::vector<std::string>& paths, int status = 0)
{
    std::string out;
    EXPECT_EQ(e2e::RunCli("fit --json " + args, paths, out), status) << args;
    return nlohmann::json::parse(out, nullptr, false);
}

}  // namespace

#ifdef TESSERA_CLI_PATH
TEST(FitOracle, FindsThePictureAndMovesEachCaptionItsOwnWay)
{
    AuthoredSet cached;
    E2E_AUTHOR_OR_SKIP(LetterboxedCaptions(), cached);
    const AuthoredSet set = CopyAuthoredSet(cached, test_util::ScratchDir("e2e_fit"));
    ASSERT_EQ(set.vobPaths.size(), 1u);
    const auto before = PeerByLba(set.vobPaths);
    ASSERT_EQ(before.size(), 6u);

    const nlohmann::json dry = Fit("", set.vobPaths);
    ASSERT_FALSE(dry.is_discarded());
    const auto& picture = dry["picture"];
    EXPECT_EQ(picture["from"], "detected");
    EXPECT_NEAR(picture["firstRow"].get<int>(), 70, 2);
    EXPECT_NEAR(picture["lastRow"].get<int>(), 505, 2);
    EXPECT_LE(picture["agreed"].get<int>(), picture["pictures"].get<int>());
    EXPECT_GT(picture["agreed"].get<int>(), 12);
    const int first = picture["firstRow"], last = picture["lastRow"];
    // Moved: across the last row, in the lower bar, in the upper bar, across
    // the first row. Kept: inside. Listed, not moved: across the middle.
    EXPECT_EQ(dry["moved"], 4);
    EXPECT_EQ(dry["kept"], 1);
    EXPECT_EQ(dry["middle"], 1);
    EXPECT_EQ(dry["refused"], 0);
    EXPECT_EQ(dry["written"], 0);
    ASSERT_EQ(dry["spus"].size(), 5u);
    for (const auto& s : dry["spus"]) {
        SCOPED_TRACE(s.dump());
        const auto& peer = before.at(s["lba"].get<int64_t>());
        ASSERT_TRUE(peer.found);
        // Our visible rows are the rows the peer draws.
        EXPECT_EQ(s["rowsBefore"][0], peer.y);
        EXPECT_EQ(s["rowsBefore"][1], peer.y + peer.h - 1);
        if (s["result"] == "middle") {
            EXPECT_EQ(s["stream"], "0x21");
            EXPECT_EQ(s["lines"], 0);
            continue;
        }
        EXPECT_EQ(s["result"], "moved");
        EXPECT_EQ(s["place"], s["stream"] == "0x20" ? "bottom" : "top");
        // The least even move that puts it inside: its own edge ends on the
        // picture's edge or one row inside.
        const int a = s["rowsAfter"][0], b = s["rowsAfter"][1];
        EXPECT_GE(a, first);
        EXPECT_LE(b, last);
        if (s["place"] == "bottom") {
            EXPECT_GE(b, last - 1);
        }
        else EXPECT_LE(a, first + 1);
    }
    EXPECT_TRUE(PeerByLba(set.vobPaths).size() == 6u);

    // Written: the peer sees each moved caption's pixels, all of them, at
    // the new rows; the others as they were.
    const nlohmann::json written = Fit("--write", set.vobPaths);
    EXPECT_EQ(written["written"], 4);
    EXPECT_EQ(written["failed"], 0);
    EXPECT_EQ(written["spus"], dry["spus"]);
    const auto after = PeerByLba(set.vobPaths);
    std::map<int64_t, int> lines;
    for (const auto& s : written["spus"]) lines[s["lba"].get<int64_t>()] = s["lines"];
    for (const auto& [lba, was] : before) {
        SCOPED_TRACE(testing::Message() << "LBA " << lba);
        const auto& now = after.at(lba);
        ASSERT_TRUE(now.found);
        EXPECT_EQ(now.x, was.x);
        EXPECT_EQ(now.y, was.y - lines[lba]);
        EXPECT_EQ(now.w, was.w);
        EXPECT_EQ(now.h, was.h);
        EXPECT_TRUE(now.codes == was.codes);
    }
    // Fitted again, nothing moves.
    const nlohmann::json again = Fit("", set.vobPaths);
    EXPECT_EQ(again["moved"], 0);
    EXPECT_EQ(again["kept"], 5);
}

// Into the bars with one baseline and a margin, from the ratio: bottom
// captions end on row 575 - 8 (or one above: moves are even), top ones
// start on row 8 (or one below); the one across the middle stays.
TEST(FitOracle, OutsideAlignedWithAMarginFromTheRatio)
{
    AuthoredSet set;
    E2E_AUTHOR_OR_SKIP(LetterboxedCaptions(), set);
    const nlohmann::json r = Fit("--ratio 2.35 --outside --align --margin 8", set.vobPaths);
    ASSERT_FALSE(r.is_discarded());
    EXPECT_EQ(r["picture"], (nlohmann::json{{"firstRow", 70}, {"lastRow", 505}, {"from", "ratio"}}));
    EXPECT_EQ(r["moved"], 5);
    EXPECT_EQ(r["middle"], 1);
    for (const auto& s : r["spus"]) {
        SCOPED_TRACE(s.dump());
        if (s["result"] == "middle") continue;
        EXPECT_EQ(s["result"], "moved");
        const int a = s["rowsAfter"][0], b = s["rowsAfter"][1];
        if (s["place"] == "bottom") {
            EXPECT_GE(b, 566);
            EXPECT_LE(b, 567);
            EXPECT_GT(a, 505);
        } else {
            EXPECT_GE(a, 8);
            EXPECT_LE(a, 9);
            EXPECT_LT(b, 70);
        }
    }
}

// A white card in the top bar of a 2.39:1 film during its first second: the
// pictures that show it are outvoted and named with their rows and pack.
TEST(FitOracle, ACardInABarIsOutvotedAndNamed)
{
    AuthoringDesc desc = LetterboxedFilm(false, true, 74, 501);
    desc.videoFilter += ",drawbox=x=160:y=22:w=400:h=40:color=white:t=fill:enable=between(t\\,0.2\\,1.4)";
    AuthoredSet set;
    E2E_AUTHOR_OR_SKIP(desc, set);
    const nlohmann::json r = Fit("", set.vobPaths);
    ASSERT_FALSE(r.is_discarded());
    EXPECT_EQ(r["picture"]["firstRow"], 74);
    EXPECT_EQ(r["picture"]["lastRow"], 501);
    const auto& disagreed = r["picture"]["disagreed"];
    ASSERT_GE(disagreed.size(), 1u);
    EXPECT_EQ(r["picture"]["agreed"].get<int>() + static_cast<int>(disagreed.size()), r["picture"]["pictures"]);
    EXPECT_EQ(disagreed[0]["firstRow"], 22);
    std::string text;
    ASSERT_EQ(e2e::RunCli("fit", set.vobPaths, text), 0);
    const std::string line = "  rows 22-501 in the picture at pack " + std::to_string(disagreed[0]["pack"].get<int64_t>());
    EXPECT_NE(text.find(std::to_string(disagreed.size()) + " disagreed:\n" + line + "\n"), std::string::npos) << text;
}

// What the film's frame cannot take is refused with its reason (exit status
// 2) and nothing is written: a ratio too wide for any row, and bars that lie
// wholly in the title-safe margin (a 1.85 film in a 16:9 frame).
TEST(FitOracle, RefusesARatioWithNoRowsAndBarsWithinTheTitleSafeMargin)
{
    AuthoredSet set;
    E2E_AUTHOR_OR_SKIP(LetterboxedCaptions(), set);
    struct Case {
        const char* args;
        const char* error;
    } cases[] = {
        {"--ratio 1e308", "a ratio of 1e308 is so wide that it leaves no picture rows in a frame of 576 lines"},
        {"--ratio 1.85 --outside --write",
         "the bar above the picture (rows 0-10) lies wholly within the margin of 29 lines (the title-safe default; "
         "--margin sets another)"},
    };
    for (const Case& c : cases) {
        const std::string command =
            std::string(TESSERA_CLI_PATH) + " fit " + c.args + " '" + set.vobPaths[0] + "' 2>&1 >/dev/null";
        FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string err;
        char buffer[512];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) err.append(buffer, n);
        const int status = ::pclose(pipe);
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 2) << c.args;
        EXPECT_EQ(err, std::string("Error: ") + c.error + "\nsee tessera-cli fit --help\n") << c.args;
    }
    // The title-safe default into the bars of a 2.35 film: rows 29-69 and 506-546.
    const nlohmann::json r = Fit("--ratio 2.35 --outside", set.vobPaths);
    EXPECT_EQ(r["margin"], 29);
    for (const auto& s : r["spus"]) {
        if (s["result"] != "moved" || s.contains("taller")) continue;
        EXPECT_GE(s["rowsAfter"][0].get<int>(), 29) << s.dump();
        EXPECT_LE(s["rowsAfter"][1].get<int>(), 546) << s.dump();
    }
}
#endif
