// Moving and saving a real set: only the arguments of the two rewritten
// commands change on disk, the peer decoder sees the SPUs moved with their
// pixels intact, and moving back restores the files byte for byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <utility>

#include "e2e_util.h"
#include "fixtures/test_util.h"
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

        // A move by 0 and a second save give back the original files.
        for (int k = 0; k < n; ++k) ASSERT_EQ(catalog->Spu(k)->Move(0), 0);
        ASSERT_EQ(catalog->SaveModified(&written, &failed), 0);
        EXPECT_TRUE(ReadAll(set.vobPaths) == original) << "move by 0 did not restore the files";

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

}  // namespace
