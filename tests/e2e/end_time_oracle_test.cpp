// How long each caption shows, edited with tessera-cli set on a real set:
// libavcodec's DVD subtitle decoder reads the new end, list and the exports
// carry it, only the stop delays' bytes change, undo gives the files back
// byte for byte, and a refused end changes nothing.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "e2e_util.h"
#include "catalog/titletime.h"
#include "export/bdnwriter.h"
#include "fixtures/test_util.h"
#include "peer_oracle.h"

#ifdef TESSERA_CLI_PATH
namespace {

using namespace fixtures;
using FileBytes = std::vector<std::vector<uint8_t>>;

FileBytes ReadAll(const std::vector<std::string>& paths)
{
    FileBytes all;
    for (const auto& p : paths) all.push_back(e2e::ReadFile(p));
    return all;
}

// Each SPU's start and end in seconds, by number, as list --json gives them.
std::map<int, std::pair<double, double>> Listed(const std::vector<std::string>& paths)
{
    std::string out;
    std::map<int, std::pair<double, double>> times;
    if (e2e::RunCli("list --json", paths, out) != 0) return times;
    for (const auto& spu : nlohmann::json::parse(out))
        times[spu["number"].get<int>()] = {spu["startSeconds"].get<double>(), spu["endSeconds"].get<double>()};
    return times;
}

// One step of the stop delay, in seconds: the ends read back to within it.
constexpr double STEP = 1024.0 / 90000;

}  // namespace

TEST(EndTimeOracle, NewEndsReadBackThroughThePeerAndTheExportsAndUndoRestoresTheFiles)
{
    AuthoredSet cached;
    E2E_AUTHOR_OR_SKIP(AuthoringDesc{}, cached);
    const std::string dir = test_util::ScratchDir("e2e_end_time");
    setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
    const AuthoredSet set = CopyAuthoredSet(cached, dir + "/set");
    const FileBytes original = ReadAll(set.vobPaths);
    const auto before = Listed(set.vobPaths);
    ASSERT_EQ(static_cast<int>(before.size()), set.spuCount);

    // Stream 0x20 at least 1.5 s, each held 2 frames before the next of its
    // stream; SPU 1 (of 0x21) 0.7 s, which ends before the next of its
    // stream starts (a BDN event would be cut there).
    std::string out;
    // A gap of 1 s holds the captions 0.8 s apart back entirely: the text
    // says so for each, as the JSON does.
    ASSERT_EQ(e2e::RunCli("set --stream 0x20 --min-duration 1.5 --gap 1 --json", set.vobPaths, out), 0);
    const nlohmann::json held = nlohmann::json::parse(out);
    ASSERT_EQ(e2e::RunCli("set --stream 0x20 --min-duration 1.5 --gap 1", set.vobPaths, out), 0);
    int heldBack = 0;
    for (const auto& spu : held["spus"]) {
        if (!spu.contains("cappedBy") || !spu["changes"].empty()) continue;
        ++heldBack;
        const std::string line = std::to_string(spu["number"].get<int>()) + ": end " +
                                 FormatTitleTime(std::llround(before.at(spu["number"].get<int>()).second * TICKS_PER_SECOND)) +
                                 " not changed (held before SPU " + std::to_string(spu["cappedBy"].get<int>()) + ")\n";
        EXPECT_NE(out.find(line), std::string::npos) << line << out;
    }
    EXPECT_GT(heldBack, 0) << out;
    EXPECT_EQ(ReadAll(set.vobPaths), original) << "a dry run writes nothing";
    ASSERT_EQ(e2e::RunCli("set --stream 0x20 --min-duration 1.5 --json --write", set.vobPaths, out), 0);
    const nlohmann::json result = nlohmann::json::parse(out);
    ASSERT_EQ(e2e::RunCli("set --spu 1 --duration 0.7 --write", set.vobPaths, out), 0);
    EXPECT_NE(out.find("1: stop delay"), std::string::npos) << out;

    std::map<int, double> expectedEnd;
    for (const auto& [number, times] : before) expectedEnd[number] = times.second;
    int capped = 0;
    for (const auto& spu : result["spus"]) {
        const int number = spu["number"].get<int>();
        const double start = before.at(number).first, end = spu["changes"]["end"]["new"].get<double>();
        expectedEnd[number] = end;
        if (spu.contains("cappedBy")) {
            // Two frames before the next caption's start, to within a step.
            const double next = before.at(spu["cappedBy"].get<int>()).first;
            EXPECT_LE(end, next - 0.08 + 0.001) << number;
            EXPECT_GT(end, next - 0.08 - STEP) << number;
            ++capped;
        } else {
            EXPECT_NEAR(end - start, 1.5, STEP) << number;
            EXPECT_GE(end - start, 1.5 - 0.001) << number;
        }
    }
    EXPECT_EQ(result["spus"].size(), 5u);
    EXPECT_EQ(capped, 4) << "the captions 0.8 s apart are held back";
    expectedEnd[1] = before.at(1).first + 0.7;

    // list, and the peer decoder on the bytes as saved.
    const auto after = Listed(set.vobPaths);
    auto catalog = e2e::ScanSet(set.vobPaths);
    ASSERT_EQ(catalog->spuCount.load(), set.spuCount);
    std::set<std::pair<int, int64_t>> allowed;
    for (int k = 0; k < catalog->spuCount.load(); ++k) {
        SCOPED_TRACE(testing::Message() << "SPU " << k);
        const CSubpic* spu = catalog->Spu(k);
        EXPECT_NEAR(after.at(k).second, expectedEnd[k], STEP);
        EXPECT_DOUBLE_EQ(after.at(k).first, before.at(k).first);
        const e2e::PeerBitmap peer = e2e::PeerDecode(e2e::Bytes(*spu));
        ASSERT_TRUE(peer.found);
        const TitleTimes t = catalog->TimesOf(spu);
        EXPECT_NEAR((static_cast<double>(peer.endMs) - peer.startMs) / 1000.0, expectedEnd[k] - after.at(k).first,
                    STEP + 0.001);
        // The places of the stop sequence's delay bytes.
        const int q = spu->StopSequence();
        ASSERT_GE(q, 0);
        for (int i = 0; i < 2; ++i) {
            int pack = -1;
            const int64_t at = e2e::FilePosition(*spu, spu->dcsq[q].offset + i, &pack);
            for (int f = 0; f < catalog->fileCount; ++f)
                if (catalog->files[f] == spu->packFile[pack]) allowed.insert({f, at});
        }
        EXPECT_TRUE(t.hasEnd);
    }
    const FileBytes saved = ReadAll(set.vobPaths);
    int differing = 0;
    for (size_t f = 0; f < saved.size(); ++f)
        for (size_t i = 0; i < saved[f].size(); ++i)
            if (saved[f][i] != original[f][i]) {
                ++differing;
                EXPECT_TRUE(allowed.count({static_cast<int>(f), static_cast<int64_t>(i)})) << "file " << f << " byte " << i;
            }
    EXPECT_GT(differing, 0);

    // The VobSub pair, read by libavformat and libavcodec, and the BDN XML.
    ASSERT_EQ(e2e::RunCli("export --format vobsub --out '" + dir + "/vobsub'", set.vobPaths, out), 0);
    std::string error;
    const auto streams = e2e::ReadSubtitleStreams(dir + "/vobsub/VTS_01_T01.idx", error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(streams.size(), 2u);
    for (int s = 0; s < 2; ++s) {
        std::vector<int> numbers;
        for (const auto& [number, times] : after)
            if (catalog->Spu(number)->stream == s) numbers.push_back(number);
        ASSERT_EQ(streams[static_cast<size_t>(s)].packets.size(), numbers.size());
        for (size_t j = 0; j < numbers.size(); ++j) {
            const auto& packet = streams[static_cast<size_t>(s)].packets[j];
            EXPECT_NEAR((static_cast<double>(packet.bitmap.endMs) - packet.bitmap.startMs) / 1000.0,
                        expectedEnd[numbers[j]] - after.at(numbers[j]).first, STEP + 0.001)
                << "stream " << s << " SPU " << numbers[j];
        }
    }
    ASSERT_EQ(e2e::RunCli("export --format bdn --out '" + dir + "/bdn'", set.vobPaths, out), 0);
    const std::vector<uint8_t> xml = e2e::ReadFile(dir + "/bdn/VTS_01_T01_0x21/index.xml");
    const std::string text(xml.begin(), xml.end());
    const TitleTimes one = catalog->TimesOf(catalog->Spu(1));
    const std::string outTc = "OutTC=\"" + CBdnWriter::Timecode(CBdnWriter::FrameAt(one.end, false), false) + "\"";
    EXPECT_NE(text.find(outTc), std::string::npos) << outTc << "\n" << text;
    EXPECT_NEAR(one.end / 90000.0, before.at(1).first + 0.7, STEP);
    // Its lock would keep the writers out.
    catalog.reset();

    // A refused end (past the 16-bit delay) writes nothing.
    ASSERT_EQ(e2e::RunCli("set --spu 0 --end 0:20:00 --write --json", set.vobPaths, out), 1);
    EXPECT_NE(out.find("\"refused\""), std::string::npos) << out;
    EXPECT_EQ(ReadAll(set.vobPaths), saved);

    // Two undos: the files as they were, byte for byte.
    ASSERT_EQ(e2e::RunCli("undo", set.vobPaths, out), 0) << out;
    ASSERT_EQ(e2e::RunCli("undo", set.vobPaths, out), 0) << out;
    EXPECT_EQ(ReadAll(set.vobPaths), original);
    unsetenv("XDG_DATA_HOME");
}
#endif
