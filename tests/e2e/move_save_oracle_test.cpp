// Moving and saving a real set: only the arguments of the two rewritten
// commands change on disk, the peer decoder sees the SPUs moved with their
// pixels intact, and moving back restores the files byte for byte. Moves as
// far as they go, on every kind of set we have, keep every visible pixel in
// the picture.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <utility>

#include "e2e_util.h"
#include "fixtures/test_util.h"
#include "fixtures/title_set.h"
#include "peer_oracle.h"

namespace {

using namespace fixtures;

using FileBytes = std::vector<std::vector<uint8_t>>;

FileBytes ReadAll(const std::vector<std::string>& paths)
{
    FileBytes all;
    for (const auto& p : paths) all.push_back(e2e::ReadFile(p));
    return all;
}

int FileIndex(const CSubpicCatalog& c, FILE* f)
{
    for (int i = 0; i < c.fileCount; ++i)
        if (c.files[i] == f) return i;
    return -1;
}

// The file bytes a move may change: the arguments of Set Display Area (6) and
// Set field offsets (4) in the first control sequence.
void AddMovableBytes(const CSubpicCatalog& c, const CSubpic& spu, std::set<std::pair<int, int64_t>>& out)
{
    for (auto [code, count] : {std::pair<uint8_t, int>{CMD_SET_DISPLAY_AREA, 6}, {CMD_SET_FIELD_OFFSETS, 4}}) {
        const int k = spu.FindCommand(code, 0);
        ASSERT_GE(k, 0);
        for (int i = 1; i <= count; ++i) {
            int pack = -1;
            const int64_t pos = e2e::FilePosition(spu, k + i, &pack);
            ASSERT_GE(pos, 0);
            out.insert({FileIndex(c, spu.packFile[pack]), pos});
        }
    }
}

// Every byte that differs between the two versions of the set.
std::set<std::pair<int, int64_t>> Differences(const FileBytes& a, const FileBytes& b)
{
    std::set<std::pair<int, int64_t>> out;
    for (size_t f = 0; f < a.size(); ++f)
        for (size_t i = 0; i < a[f].size() && i < b[f].size(); ++i)
            if (a[f][i] != b[f][i]) out.insert({static_cast<int>(f), static_cast<int64_t>(i)});
    return out;
}

// The peer's decode of every SPU of the files, in stream order.
std::vector<e2e::PeerBitmap> PeerPictures(const std::vector<std::string>& paths)
{
    std::string error;
    std::vector<e2e::PeerBitmap> out;
    for (const auto& s : e2e::DemuxSubpictures(paths, error)) out.push_back(e2e::PeerDecode(s.bytes));
    EXPECT_TRUE(error.empty()) << error;
    return out;
}

// `after` shows the visible pixels of `before`, all of them, `lines` rows
// higher.
void ExpectMovedUp(const e2e::PeerBitmap& before, const e2e::PeerBitmap& after, int lines)
{
    ASSERT_TRUE(before.found);
    ASSERT_TRUE(after.found);
    EXPECT_EQ(after.y, before.y - lines);
    EXPECT_EQ(after.x, before.x);
    EXPECT_EQ(after.w, before.w);
    EXPECT_EQ(after.h, before.h);
    EXPECT_EQ(after.codes, before.codes);
}

TEST(MoveSaveOracle, MovedSpusChangeOnlyTheirCommandArguments)
{
    AuthoredSet cached;
    E2E_AUTHOR_OR_SKIP(AuthoringDesc{}, cached);
    const AuthoredSet set = CopyAuthoredSet(cached, test_util::ScratchDir("e2e_move_save"));
    const FileBytes original = ReadAll(set.vobPaths);
    const std::vector<e2e::PeerBitmap> before = PeerPictures(set.vobPaths);
    constexpr int m = 30;

    {
        auto catalog = e2e::ScanSet(set.vobPaths, true);
        const int n = catalog->spuCount;
        ASSERT_EQ(n, set.spuCount);
        // Every SPU by m; the last of stream 0 as high as it goes: to row 2,
        // its first visible line (1, under a clear one) kept.
        CSubpic* far = catalog->StreamSpu(0, catalog->streamSpuCount[0] - 1);
        std::set<std::pair<int, int64_t>> movable;
        for (int k = 0; k < n; ++k) {
            CSubpic* spu = catalog->Spu(k);
            ASSERT_EQ(spu->Move(spu == far ? 600 : m), 0);
            AddMovableBytes(*catalog, *spu, movable);
        }
        const int farMove = far->moveOffset;
        EXPECT_EQ(far->sy, 2);
        EXPECT_EQ(farMove, far->origSy - 2);
        int written = 0, failed = 0;
        ASSERT_EQ(catalog->SaveModified(&written, &failed), 0);
        EXPECT_EQ(written, n);
        EXPECT_EQ(failed, 0);

        const FileBytes saved = ReadAll(set.vobPaths);
        for (size_t f = 0; f < saved.size(); ++f) EXPECT_EQ(saved[f].size(), original[f].size());
        const auto changed = Differences(original, saved);
        EXPECT_FALSE(changed.empty());
        for (const auto& at : changed) EXPECT_TRUE(movable.count(at)) << "file " << at.first << " byte " << at.second;

        const std::vector<e2e::PeerBitmap> after = PeerPictures(set.vobPaths);
        ASSERT_EQ(after.size(), before.size());
        // The demuxer lists stream 0 first when it meets it first; match by stream order.
        std::string error;
        const auto demuxed = e2e::DemuxSubpictures(set.vobPaths, error);
        std::vector<int> seenInStream(MAX_STREAMS, 0);
        for (size_t i = 0; i < after.size(); ++i) {
            const int s = demuxed[i].stream;
            const int j = seenInStream[s]++;
            const bool isFar = catalog->StreamSpu(s, j) == far;
            SCOPED_TRACE(testing::Message() << "stream " << s << " SPU " << j);
            ExpectMovedUp(before[i], after[i], isFar ? farMove : m);
        }

        // The saved place is the zero point now: a move by 0 changes
        // nothing, and the moves back and a second save give back the
        // original files.
        for (int k = 0; k < n; ++k) {
            CSubpic* spu = catalog->Spu(k);
            EXPECT_EQ(spu->moveOffset, 0);
            ASSERT_EQ(spu->Move(0), 0);
            EXPECT_EQ(spu->modified, 0);
            ASSERT_EQ(spu->Move(spu == far ? -farMove : -m), 0);
        }
        ASSERT_EQ(catalog->SaveModified(&written, &failed), 0);
        EXPECT_EQ(written, n);
        EXPECT_TRUE(ReadAll(set.vobPaths) == original) << "the moves back did not restore the files";

    }
}

TEST(MoveSaveOracle, CommandLineMoveBackRestoresTheFiles)
{
#ifndef TESSERA_CLI_PATH
    GTEST_SKIP() << "tessera-cli is not built";
#else
    AuthoredSet cached;
    E2E_AUTHOR_OR_SKIP(AuthoringDesc{}, cached);
    const AuthoredSet set = CopyAuthoredSet(cached, test_util::ScratchDir("e2e_move_cli"));
    const FileBytes original = ReadAll(set.vobPaths);
    constexpr int m = 30;
    {
        auto catalog = e2e::ScanSet(set.vobPaths, true);
        ASSERT_EQ(catalog->spuCount.load(), set.spuCount);
        for (int k = 0; k < catalog->spuCount; ++k) ASSERT_EQ(catalog->Spu(k)->Move(m), 0);
        int written = 0;
        ASSERT_EQ(catalog->SaveModified(&written), 0);
    }
    ASSERT_FALSE(ReadAll(set.vobPaths) == original);
    std::string command = std::string(TESSERA_CLI_PATH) + " move --lines " + std::to_string(-m) + " --write";
    for (const auto& p : set.vobPaths) command += " '" + p + "'";
    command += " > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_TRUE(ReadAll(set.vobPaths) == original) << "the command-line move back did not restore the files";
#endif
}

#ifdef TESSERA_CLI_PATH
using e2e::RunCli;

// Every title set we have: authored by dvdauthor and spumux (PAL, NTSC,
// NTSC 352 x 240), and generated (PAL, NTSC) with boxed subtitles at the top
// and the bottom of the picture, over several packs and across two files.
struct MoveSet {
    std::string name;
    std::vector<std::string> paths;
};

TitleSetDesc BoxedSet(bool ntsc)
{
    TitleSetDesc d;
    d.video.ntsc = ntsc;
    d.video.gopSize = 6;
    d.cells = {{1, 1, 2}, {1, 2, 2}};
    const int bottom = ntsc ? 480 : 576;
    // (height, first row): near the top, the middle, against the last row.
    const int places[][2] = {{40, 3}, {44, 10}, {60, 200}, {40, bottom - 44}, {52, bottom - 52}};
    for (int i = 0; i < 5; ++i) {
        const int h = places[i][0];
        SpuDesc sd;
        // A 4-row solid border, noisy text inside (several packs for i = 2).
        sd.image.width = i == 2 ? 600 : 300;
        sd.image.height = h;
        sd.image.codes.resize(static_cast<size_t>(sd.image.width) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < sd.image.width; ++x)
                sd.image.codes[static_cast<size_t>(y) * sd.image.width + x] = static_cast<uint8_t>(
                    y < 4 || y >= h - 4 || x < 4 || x >= sd.image.width - 4 ? 1
                    : i == 2                                              ? (x * 7 + y * 3 + x * y) % 4
                                                                          : ((x / 9 + y / 5) % 3 == 0 ? 2 : 0));
        sd.sx = 60;
        sd.sy = static_cast<uint16_t>(places[i][1]);
        SpuPlacement p;
        // The middle one alone in cell 1/2, so that a test can select it.
        p.vobu = i == 2 ? 3 : (i < 2 ? 0 : 1);
        p.stream = i % 2;
        p.bytes = EncodeSpu(sd);
        p.headerLengths = {static_cast<uint8_t>(i % 2 ? 5 : 0), 0};
        p.fileBreakInside = i == 2;
        d.spus.push_back(std::move(p));
    }
    return d;
}

// A fresh copy of each set in a folder of its own, named by `tag`.
std::vector<MoveSet> MoveSets(const std::string& tag, std::string& skipped)
{
    std::vector<MoveSet> sets;
    AuthoringDesc ntsc;
    ntsc.ntsc = true;
    ntsc.wide = true;
    ntsc.streams = 1;
    ntsc.spusPerStream = 4;
    ntsc.seconds = 3;
    AuthoringDesc cif;
    cif.ntsc = true;
    cif.cif = true;
    cif.streams = 1;
    cif.spusPerStream = 3;
    cif.seconds = 2;
    for (const AuthoringDesc& d : {AuthoringDesc{}, ntsc, cif}) {
        AuthoredSet cached;
        std::string why;
        if (AuthorTitleSet(d, cached, why) != AuthoringResult::Ok) {
            skipped += d.name() + ": " + why + "\n";
            continue;
        }
        const AuthoredSet copy = CopyAuthoredSet(cached, test_util::ScratchDir("e2e_" + tag + "_" + d.name()));
        sets.push_back({d.name(), copy.vobPaths});
    }
    for (bool isNtsc : {false, true}) {
        const std::string name = isNtsc ? "generated NTSC" : "generated PAL";
        const std::string folder = test_util::ScratchDir("e2e_" + tag + (isNtsc ? "_gen_ntsc" : "_gen_pal"));
        TitleSetDesc d = BoxedSet(isNtsc);
        d.maxPacksPerFile = 40;
        sets.push_back({name, WriteTitleSet(folder, d).vobPaths});
    }
    return sets;
}

struct PeerSpu {
    int stream;
    e2e::PeerBitmap picture;
};

// The peer's decode of every SPU as our scan assembles it (the scan oracle
// checks those bytes against libavformat's), in SPU# order.
std::vector<PeerSpu> PeerSpus(const std::vector<std::string>& paths)
{
    std::vector<PeerSpu> out;
    auto catalog = e2e::ScanSet(paths);
    for (int k = 0; k < catalog->spuCount; ++k)
        out.push_back({catalog->Spu(k)->stream, e2e::PeerDecode(e2e::Bytes(*catalog->Spu(k)))});
    return out;
}

#endif

// tessera-cli move --lines -600 and 600 --write on every set: the peer decoder
// finds each SPU's visible pixels, all of them, within the picture, shifted
// and otherwise unchanged; no display area ends past the last row. A move
// that was not clamped, saved, and the opposite move in a new run give back
// the files byte for byte.
TEST(MoveSaveOracle, MovesAsFarAsTheyGoKeepEveryVisiblePixel)
{
#ifndef TESSERA_CLI_PATH
    GTEST_SKIP() << "tessera-cli is not built";
#else
    for (const int lines : {-600, 600, -599, 599}) {
        std::string skipped;
        const std::vector<MoveSet> sets = MoveSets("move_far" + std::to_string(lines + 1000), skipped);
        if (!skipped.empty()) std::printf("not authored (tools missing?):\n%s", skipped.c_str());
        for (const MoveSet& set : sets) {
            SCOPED_TRACE(testing::Message() << set.name << ", --lines " << lines);
            const std::vector<PeerSpu> before = PeerSpus(set.paths);
            int videoLines = 0;
            {
                auto catalog = e2e::ScanSet(set.paths);
                ASSERT_EQ(catalog->spuCount.load(), static_cast<int>(before.size()));
                videoLines = g_videoLines.load();
            }
            std::string out;
            ASSERT_EQ(RunCli("move --lines " + std::to_string(lines) + " --write", set.paths, out), 0) << out;

            auto catalog = e2e::ScanSet(set.paths);
            for (int k = 0; k < catalog->spuCount; ++k)
                EXPECT_LE(catalog->Spu(k)->ey, videoLines - 1) << "SPU# " << k;
            const std::vector<PeerSpu> after = PeerSpus(set.paths);
            ASSERT_EQ(after.size(), before.size());
            for (size_t i = 0; i < after.size(); ++i) {
                SCOPED_TRACE(testing::Message() << "SPU# " << i << ", stream " << before[i].stream);
                const e2e::PeerBitmap& b = before[i].picture;
                const e2e::PeerBitmap& a = after[i].picture;
                ASSERT_TRUE(b.found);
                ASSERT_TRUE(a.found);
                EXPECT_EQ(a.x, b.x);
                EXPECT_EQ(a.w, b.w);
                EXPECT_EQ(a.h, b.h);
                EXPECT_EQ(a.codes, b.codes);
                EXPECT_GE(a.y, 0);
                EXPECT_LE(a.y + a.h, videoLines);
                EXPECT_EQ((a.y - b.y) % 2, 0);
                if (lines < 0) {
                    EXPECT_GE(a.y, b.y);
                } else {
                    EXPECT_LE(a.y, b.y);
                }
            }
        }
    }
#endif
}

TEST(MoveSaveOracle, AMoveNotClampedIsUndoneByTheOppositeMove)
{
#ifndef TESSERA_CLI_PATH
    GTEST_SKIP() << "tessera-cli is not built";
#else
    std::string skipped;
    for (const MoveSet& set : MoveSets("move_back", skipped)) {
        SCOPED_TRACE(set.name);
        const FileBytes original = ReadAll(set.paths);
        // The generated sets hold SPUs against the edges, which cannot move
        // both ways: cell 1/2 holds only their middle one.
        for (const int lines : {-20, 20}) {
            std::string out;
            ASSERT_EQ(RunCli("move --lines " + std::to_string(lines) + " --vcid 1/2 --write", set.paths, out), 0);
            ASSERT_EQ(out.find("clamped"), std::string::npos) << out;
            ASSERT_NE(out.find(" -> "), std::string::npos) << out;
            ASSERT_FALSE(ReadAll(set.paths) == original);
            ASSERT_EQ(RunCli("move --lines " + std::to_string(-lines) + " --vcid 1/2 --write", set.paths, out), 0);
            EXPECT_TRUE(ReadAll(set.paths) == original) << "--lines " << lines << " and back";
        }
    }
#endif
}

}  // namespace
