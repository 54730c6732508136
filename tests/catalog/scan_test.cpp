#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "catalog/subpiccatalog.h"
#include "catalog_test_util.h"
#include "common/packio.h"
#include "common/sinks.h"
#include "fixtures/test_util.h"
#include "fixtures/vob_writer.h"
#include "spu/subpic.h"

using catalog_test::CapturedSinks;
using catalog_test::ErrorTexts;
using catalog_test::MinimalSpu;
using catalog_test::StatusTexts;
using fixtures::VobSetWriter;

namespace {

// A catalog that writes down its hooks, and whose clock and file sizes a
// test may script.
class CRecordingCatalog : public CSubpicCatalog {
public:
    void OnSpuAdded(int stream, int index) override
    {
        events.push_back("spu " + std::to_string(stream) + " " + std::to_string(index));
        if (abortAfterSpus > 0 && spuCount.load() >= abortAfterSpus) abortRequested = true;
    }
    void OnNewStream(int stream) override
    {
        events.push_back("stream " + std::to_string(stream) + " listed " + std::to_string(spuCount.load()) +
                         " max " + std::to_string(maxStream.load()));
    }
    void OnNewVcid(int32_t key) override { events.push_back("vcid " + std::to_string(key)); }
    void OnVideoFormat() override { events.push_back("video " + std::to_string(g_videoLines.load())); }
    void LoadColorTables() override
    {
        events.push_back("colors " + std::to_string(vcidCount.load()));
        CSubpicCatalog::LoadColorTables();
    }

    int64_t NowMs() const override
    {
        if (clock.empty()) return CSubpicCatalog::NowMs();
        const size_t k = std::min(clockCalls++, clock.size() - 1);
        return clock[k];
    }
    int32_t FileSizeKBOf(int i) const override
    {
        return fileSizeKb >= 0 ? fileSizeKb : CSubpicCatalog::FileSizeKBOf(i);
    }
    bool MayMap(int) const override { return mapFiles; }
    double SmoothedRate() const { return smoothedRate; }

    void Open(const std::vector<std::string>& paths)
    {
        scanWay = mapFiles ? SCAN_WAY_MAP : SCAN_WAY_READ;
        for (const std::string& p : paths) ASSERT_EQ(AddFile(p.c_str()), 0) << p;
    }
    int Count(const std::string& prefix) const
    {
        int n = 0;
        for (const std::string& e : events) n += e.rfind(prefix, 0) == 0;
        return n;
    }

    std::vector<std::string> events;
    int abortAfterSpus = 0;
    std::vector<int64_t> clock;
    mutable size_t clockCalls = 0;
    int32_t fileSizeKb = -1;
    bool mapFiles = true;  // false: the pread path
};

void PutSpu(VobSetWriter& w, int stream, uint16_t size = 100, std::vector<uint8_t> headerLengths = {0})
{
    w.Put(fixtures::SubpicPacks(MinimalSpu(size), stream, headerLengths));
}

const std::regex FINAL_TEXT(R"(\d+\.\d\d MB scanned \(\d+\.\d\d MB/s\) -- (\d+) subpics)");

}  // namespace

TEST(Scan, SetWithoutSubpictures)
{
    const std::string dir = test_util::ScratchDir("scan_empty");
    VobSetWriter w(dir);
    w.Put(fixtures::NavPack(1, 1));
    w.Put(fixtures::AudioPack());
    w.Put(fixtures::PaddingPack());
    w.Close();
    CapturedSinks sinks;
    CRecordingCatalog cat;
    cat.Open(w.Paths());
    cat.Scan();
    EXPECT_EQ(cat.spuCount.load(), 0);
    EXPECT_EQ(cat.vcidCount.load(), 0);
    EXPECT_EQ(cat.jobState.load(), JOB_DONE);
    EXPECT_EQ(cat.filePackCount[0], 3);
    EXPECT_EQ(cat.currentSpu, nullptr);
    ASSERT_FALSE(StatusTexts().empty());
    std::smatch m;
    ASSERT_TRUE(std::regex_match(StatusTexts().back(), m, FINAL_TEXT)) << StatusTexts().back();
    EXPECT_EQ(m[1], "0");
    EXPECT_EQ(cat.events, std::vector<std::string>{"colors 0"});
}

TEST(Scan, ListsSpusAndRaisesTheHooks)
{
    const std::string dir = test_util::ScratchDir("scan_hooks");
    VobSetWriter w(dir);
    w.Put(fixtures::NavPack(1, 1));
    PutSpu(w, 2, 3000);  // two packs of stream 0x22
    w.Put(fixtures::NavPack(1, 1));
    PutSpu(w, 0);
    w.Put(fixtures::NavPack(1, 2));
    PutSpu(w, 2);
    w.Put(fixtures::NavPack(1, 1));
    PutSpu(w, 2);
    w.Close();
    CapturedSinks sinks;
    CRecordingCatalog cat;
    cat.Open(w.Paths());
    cat.Scan();

    // OnNewStream(2) comes at the first pack, before its SPU is listed.
    const std::vector<std::string> expected = {
        "stream 2 listed 0 max 2", "vcid 257", "spu 2 0", "stream 0 listed 1 max 2", "spu 0 0",
        "vcid 258",                "spu 2 1",  "vcid 257",                "spu 2 2", "colors 3"};
    EXPECT_EQ(cat.events, expected);
    ASSERT_EQ(cat.spuCount.load(), 4);
    EXPECT_EQ(cat.maxStream.load(), 2);
    EXPECT_EQ(cat.currentSpu, cat.Spu(0));
    EXPECT_EQ(cat.streamSpuCount[2].load(), 3);
    EXPECT_EQ(cat.streamSpuCount[0].load(), 1);
    std::vector<int32_t> vcids;
    for (int k = 0; k < cat.vcidCount.load(); ++k) vcids.push_back(cat.Vcid(k));
    EXPECT_EQ(vcids, (std::vector<int32_t>{257, 258, 257}));
    for (int k = 0; k < 4; ++k) EXPECT_EQ(cat.Spu(k)->number, k);
    // Set-wide NAV index and LBA of each SPU's first pack.
    EXPECT_EQ(cat.Spu(0)->vobuPack, 0);
    EXPECT_EQ(cat.Spu(0)->packCount, 2);
    EXPECT_EQ(cat.Spu(1)->vobuPack, 3);
    EXPECT_EQ(cat.Spu(1)->packLba[0], 4);
    EXPECT_EQ(cat.Spu(2)->vobId, 1);
    EXPECT_EQ(cat.Spu(2)->cellId, 2);
    EXPECT_EQ(cat.StreamSpu(2, 1), cat.Spu(2));
    std::smatch m;
    ASSERT_TRUE(std::regex_match(StatusTexts().back(), m, FINAL_TEXT));
    EXPECT_EQ(m[1], "4");
}

TEST(Scan, VcidOfTheLatestNavWhenTheSpuCompletes)
{
    // A NAV pack between the two packs of an SPU: the SPU keeps the IDs of
    // the NAV before it, the V/CID list gets the later one.
    const std::string dir = test_util::ScratchDir("scan_vcid_between");
    VobSetWriter w(dir);
    w.Put(fixtures::NavPack(1, 1));
    auto packs = fixtures::SubpicPacks(MinimalSpu(3000), 0);
    w.Put(packs[0]);
    w.Put(fixtures::NavPack(2, 5));
    w.Put(packs[1]);
    w.Close();
    CRecordingCatalog cat;
    cat.Open(w.Paths());
    CapturedSinks sinks;
    cat.Scan();
    ASSERT_EQ(cat.spuCount.load(), 1);
    EXPECT_EQ(cat.Spu(0)->vobId, 1);
    EXPECT_EQ(cat.Spu(0)->cellId, 1);
    EXPECT_EQ(cat.Spu(0)->vobuPack, 0);
    EXPECT_EQ(cat.Vcid(0), 2 * 256 + 5);
}

TEST(Scan, ProgressFiguresOfAGigabyte)
{
    // 4000 real packs, but the file claims 1 GiB: T = 524,288.
    const std::string dir = test_util::ScratchDir("scan_progress");
    VobSetWriter w(dir);
    for (int k = 0; k < 4000; ++k) w.Put(fixtures::PaddingPack());
    w.Close();
    CapturedSinks sinks;
    CRecordingCatalog cat;
    cat.Open(w.Paths());
    cat.fileSizeKb = 1048576;
    cat.clock = {10000, 12000, 13000, 14000};  // start, two reports, end
    static CRecordingCatalog* watched;
    static std::vector<float> percents;
    static std::vector<double> smoothed;
    watched = &cat;
    percents.clear();
    smoothed.clear();
    g_statusSink = [](const char* text) {
        StatusTexts().push_back(text);
        percents.push_back(watched->scanPercent.load());
        smoothed.push_back(watched->SmoothedRate());
    };
    cat.Scan();
    ASSERT_EQ(StatusTexts().size(), 3u);
    EXPECT_EQ(StatusTexts()[0], "3.90 MB scanned (1.95 MB/s) -- 0 subpics -- 523 secs to go");
    EXPECT_NEAR(percents[0], 1999 * 100.0 / 524288, 1e-4);
    EXPECT_NEAR(percents[0], 0.381, 1e-3);
    EXPECT_EQ(StatusTexts()[1], "7.81 MB scanned (2.60 MB/s) -- 0 subpics -- 512 secs to go");
    EXPECT_NEAR(smoothed[1], 1.985, 5e-4);
    EXPECT_NEAR(cat.secondsToGo, 1016 / smoothed[1], 1e-3);
    EXPECT_EQ(StatusTexts()[2], "7.81 MB scanned (1.95 MB/s) -- 0 subpics");
}

TEST(Scan, NoTimeAndNoSizeGiveSensibleFigures)
{
    const std::string dir = test_util::ScratchDir("scan_zero");
    VobSetWriter w(dir);
    for (int k = 0; k < 2000; ++k) w.Put(fixtures::PaddingPack());
    w.Close();
    CapturedSinks sinks;
    CRecordingCatalog cat;
    cat.Open(w.Paths());
    cat.fileSizeKb = 0;
    cat.clock = {500};  // no millisecond passes
    cat.Scan();
    ASSERT_EQ(StatusTexts().size(), 2u);
    EXPECT_EQ(StatusTexts()[0], "3.90 MB scanned (0.00 MB/s) -- 0 subpics -- 0 secs to go");
    EXPECT_EQ(StatusTexts()[1], "3.91 MB scanned (0.00 MB/s) -- 0 subpics");
    EXPECT_FLOAT_EQ(cat.scanPercent.load(), 100.0f);
    EXPECT_EQ(cat.secondsToGo, 0.0f);
}

// A file that ends inside a pack, and an SPU that the set ends inside, are
// each reported as a scan error naming the file and where; the part pack is
// not scanned and the SPU is not listed.
TEST(Scan, EndsInsideAPackOrAnSpuAreReported)
{
    const auto spu = MinimalSpu(3000, 0x21);
    const auto packs = fixtures::SubpicPacks(spu, 1);  // 2024 + 976 bytes
    ASSERT_EQ(packs.size(), 2u);
    const struct {
        const char* name;
        bool partPackInFirst;  // 100 bytes after VTS_01_1's last whole pack
        bool splitSpu;         // the SPU's last pack leads VTS_01_2
        bool cutSpu;           // ... or is missing
        int spus;
        std::vector<std::string> errors;  // %1 and %2: the two files
    } cases[] = {
        {"whole", false, true, false, 2, {}},
        {"part pack", true, false, false, 2,
         {"%1 ends inside a pack: its last 100 bytes, from byte 6144 on, are not a whole pack and were not scanned"}},
        // The part pack is not scanned; the SPU goes on in the next file.
        {"part pack inside an SPU", true, true, false, 2,
         {"%1 ends inside a pack: its last 100 bytes, from byte 8192 on, are not a whole pack and were not scanned"}},
        {"set ends inside an SPU", false, false, true, 1,
         {"Subpic of stream 0x21 at LBA 1 of %2 is incomplete at the end of the set (2024 of its 3000 bytes); it "
          "is left out"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = test_util::ScratchDir(std::string("scan_ends_") + c.name);
        VobSetWriter w(dir);
        w.Put(fixtures::NavPack(1, 1));
        PutSpu(w, 0);
        w.Put(fixtures::PaddingPack());
        if (c.splitSpu) w.Put(packs[0]);
        if (c.partPackInFirst) w.TrailingBytes(100);
        w.NextFile();
        if (c.splitSpu) w.Put(packs[1]);
        if (!c.splitSpu) {
            w.Put(fixtures::NavPack(1, 1));
            if (c.cutSpu)
                w.Put(packs[0]);
            else
                PutSpu(w, 1);
        }
        w.Close();
        for (const bool mapped : {true, false}) {
            SCOPED_TRACE(mapped ? "mapped" : "pread");
            CapturedSinks sinks;
            CRecordingCatalog cat;
            cat.mapFiles = mapped;
            cat.Open(w.Paths());
            cat.Scan();
            EXPECT_EQ(cat.jobState.load(), JOB_DONE);
            EXPECT_EQ(cat.spuCount.load(), c.spus);
            EXPECT_EQ(cat.filePackCount[0], c.splitSpu ? 4 : 3);
            std::vector<std::string> errors;
            for (std::string e : c.errors) {
                for (const auto& [mark, path] : {std::pair{"%1", w.Paths()[0]}, std::pair{"%2", w.Paths()[1]}})
                    if (const size_t at = e.find(mark); at != std::string::npos) e.replace(at, 2, path);
                errors.push_back(e);
            }
            EXPECT_EQ(ErrorTexts(), errors);
            EXPECT_EQ(cat.scanErrors.load(), static_cast<int>(errors.size()));
            if (c.splitSpu) {
                ASSERT_EQ(cat.spuCount.load(), 2);
                EXPECT_EQ(std::vector<uint8_t>(cat.Spu(1)->bytes, cat.Spu(1)->bytes + cat.Spu(1)->size), spu);
            }
        }
    }
}

// Where a file's scan breaks off (a read error here), the SPU in assembly
// cannot go on with the next file: it is left out and reported, and its
// packs in the next file are passed over without a word.
TEST(Scan, SpuWhereAFileBreaksOffIsLeftOut)
{
    class CFaultyCatalog : public CRecordingCatalog {
    public:
        int ReadFault(int fileIndex, int64_t offset) const override
        {
            return fileIndex == 0 && offset >= (1 << 20) ? EIO : 0;
        }
    };
    const std::string dir = test_util::ScratchDir("scan_broken_spu");
    VobSetWriter w(dir);
    w.Put(fixtures::NavPack(1, 1));
    while (w.PackCount() < 511) w.Put(fixtures::PaddingPack());
    const auto packs = fixtures::SubpicPacks(MinimalSpu(5000), 0);  // 3 packs: LBA 511 | 512, 513
    ASSERT_EQ(packs.size(), 3u);
    w.Put(packs);
    w.NextFile();
    w.Put(packs[1]);  // as if the rest of the SPU went on here
    w.Put(packs[2]);
    PutSpu(w, 0);
    w.Close();
    for (const bool mapped : {true, false}) {
        SCOPED_TRACE(mapped ? "mapped" : "pread");
        CapturedSinks sinks;
        CFaultyCatalog cat;
        cat.mapFiles = mapped;
        cat.Open(w.Paths());
        cat.Scan();
        EXPECT_EQ(cat.filePackCount[0], 512);
        ASSERT_EQ(cat.spuCount.load(), 1);
        EXPECT_EQ(cat.Spu(0)->packLba[0], 2);
        EXPECT_EQ(cat.Spu(0)->size, 100);
        EXPECT_EQ(cat.scanErrors.load(), 2);
        EXPECT_EQ(ErrorTexts(),
                  (std::vector<std::string>{
                      "Read error in " + w.Paths()[0] +
                          " at byte 1048576: Input/output error; the rest of the file was not scanned",
                      "Subpic of stream 0x20 at LBA 511 of " + w.Paths()[0] + " is incomplete where the scan of " +
                          w.Paths()[0] + " broke off (2024 of its 5000 bytes); it is left out"}));
        for (const std::string& t : StatusTexts()) EXPECT_EQ(t.find("continue a subpic"), std::string::npos) << t;
    }
}

TEST(Scan, SpuAcrossTwoFiles)
{
    const std::string dir = test_util::ScratchDir("scan_two_files");
    VobSetWriter w(dir);
    w.Put(fixtures::NavPack(1, 1));
    w.Put(fixtures::PaddingPack());
    auto packs = fixtures::SubpicPacks(MinimalSpu(5000), 3, {5, 0});
    ASSERT_EQ(packs.size(), 3u);
    w.Put(packs[0]);
    w.NextFile();
    w.Put(packs[1]);
    w.Put(packs[2]);
    w.Close();
    CapturedSinks sinks;
    CRecordingCatalog cat;
    cat.Open(w.Paths());
    cat.Scan();
    ASSERT_EQ(cat.spuCount.load(), 1);
    const CSubpic* spu = cat.Spu(0);
    EXPECT_EQ(spu->packCount, 3);
    EXPECT_EQ(spu->packFile[0], cat.files[0]);
    EXPECT_EQ(spu->packFile[1], cat.files[1]);
    EXPECT_EQ(spu->packFile[2], cat.files[1]);
    EXPECT_EQ(spu->packLba[0], 2);
    EXPECT_EQ(spu->packLba[1], 0);
    EXPECT_EQ(spu->packLba[2], 1);
    EXPECT_EQ(std::vector<uint8_t>(spu->bytes, spu->bytes + spu->size), MinimalSpu(5000));
}

// The scan maps or reads 1 MiB (512 packs) at a time: SPUs whose packs
// straddle those blocks, and a part pack at the end, come out as from
// pack-wise reads, on both paths. The hooks see their pack in packBuffer.
TEST(Scan, PacksAcrossReadBlocks)
{
    class CPackKeepingCatalog : public CRecordingCatalog {
    public:
        void OnNewStream(int stream) override { Keep("stream " + std::to_string(stream)); }
        void OnSpuAdded(int stream, int index) override { Keep("spu " + std::to_string(stream)); }
        void Keep(const std::string& what)
        {
            events.push_back(what);
            seen.emplace_back(packBuffer, packBuffer + PACK_SIZE);
        }
        std::vector<std::vector<uint8_t>> seen;
    };
    const std::string dir = test_util::ScratchDir("scan_blocks");
    VobSetWriter w(dir);
    w.Put(fixtures::NavPack(1, 1));
    auto padTo = [&w](int64_t lba) {
        while (w.PackCount() < lba) w.Put(fixtures::PaddingPack());
    };
    const auto spuA = MinimalSpu(5000, 0xA5);  // 3 packs: 510, 511 | 512
    const auto spuB = MinimalSpu(3000, 0x5A);  // 2 packs: 1023 | 1024
    padTo(510);
    w.Put(fixtures::SubpicPacks(spuA, 0, {0, 7, 0}));
    padTo(1023);
    w.Put(fixtures::SubpicPacks(spuB, 1, {3, 0}));
    padTo(1030);
    w.TrailingBytes(100);
    w.Close();

    for (const bool mapped : {true, false}) {
    SCOPED_TRACE(mapped ? "mapped" : "pread");
    CapturedSinks sinks;
    CPackKeepingCatalog cat;
    cat.mapFiles = mapped;
    cat.Open(w.Paths());
    cat.Scan();
    EXPECT_EQ(cat.jobState.load(), JOB_DONE);
    EXPECT_EQ(cat.filePackCount[0], 1030);
    ASSERT_EQ(cat.spuCount.load(), 2);
    const struct {
        const std::vector<uint8_t>& bytes;
        std::vector<int32_t> lbas;
    } expected[] = {{spuA, {510, 511, 512}}, {spuB, {1023, 1024}}};
    for (int k = 0; k < 2; ++k) {
        const CSubpic* spu = cat.Spu(k);
        EXPECT_EQ(std::vector<uint8_t>(spu->bytes, spu->bytes + spu->size), expected[k].bytes) << k;
        EXPECT_EQ(std::vector<int32_t>(spu->packLba, spu->packLba + spu->packCount), expected[k].lbas) << k;
    }
    // The pack each hook saw: first pack at OnNewStream, last at OnSpuAdded.
    const std::vector<std::string> events = {"stream 0", "spu 0", "stream 1", "spu 1"};
    const int32_t lbas[] = {510, 512, 1023, 1024};
    ASSERT_EQ(cat.events.size(), 6u);  // with one "vcid" and one "colors"
    std::vector<std::string> hooks;
    for (const std::string& e : cat.events)
        if (e.rfind("stream", 0) == 0 || e.rfind("spu", 0) == 0) hooks.push_back(e);
    ASSERT_EQ(hooks, events);
    ASSERT_EQ(cat.seen.size(), 4u);
    for (int k = 0; k < 4; ++k) {
        std::vector<uint8_t> onDisk(PACK_SIZE);
        ASSERT_TRUE(ReadPackAt(cat.files[0], lbas[k], onDisk.data()));
        EXPECT_EQ(cat.seen[k], onDisk) << events[k];
    }
    }
}

TEST(Scan, AbortKeepsWhatWasFound)
{
    const std::string dir = test_util::ScratchDir("scan_abort");
    VobSetWriter w(dir);
    w.Put(fixtures::NavPack(1, 1));
    for (int k = 0; k < 5; ++k) PutSpu(w, 0);
    w.Close();
    CapturedSinks sinks;
    CRecordingCatalog cat;
    cat.Open(w.Paths());
    cat.abortAfterSpus = 2;
    cat.Scan();
    EXPECT_EQ(cat.jobState.load(), JOB_ABORTED);
    EXPECT_EQ(cat.spuCount.load(), 2);
    EXPECT_EQ(cat.events.back(), "colors 1");
    for (const std::string& t : StatusTexts()) EXPECT_FALSE(std::regex_match(t, FINAL_TEXT)) << t;
}

TEST(Scan, VideoFormatSetsTheLines)
{
    const std::string dir = test_util::ScratchDir("scan_video");
    VobSetWriter w(dir);
    fixtures::Pack video{};
    video[3] = 0xBA;
    video[16] = 1;
    video[17] = 0xE0;
    const uint8_t es[] = {0, 0, 1, 0xB3, 0x2D, 0x01, 0xE0, 0x34, 0, 0, 1, 0x00};
    std::memcpy(video.data() + 23, es, sizeof es);
    w.Put(video);
    w.Close();
    CapturedSinks sinks;
    CRecordingCatalog cat;
    cat.Open(w.Paths());
    g_videoLines = 576;
    cat.Scan();
    EXPECT_EQ(g_videoFormat.load(), 2);
    EXPECT_EQ(cat.aspectCode, 3);
    EXPECT_EQ(cat.events.front(), "video 480");
    g_videoLines = 576;
    g_videoFormat = 0;
}

TEST(AddFile, OpensOnlyExistingRegularFilesForWriting)
{
    const std::string dir = test_util::ScratchDir("addfile");
    CapturedSinks sinks;
    CSubpicCatalog cat;
    const std::string missing = dir + "/VTS_01_1.VOB";
    EXPECT_EQ(cat.AddFile(missing.c_str()), -1);
    EXPECT_FALSE(std::filesystem::exists(missing));  // never created
    EXPECT_EQ(cat.AddFile(dir.c_str()), -1);         // a folder
    EXPECT_EQ(cat.fileCount, 0);

    VobSetWriter w(dir);
    w.Put(fixtures::PaddingPack());
    w.Close();
    const std::string path = w.Paths()[0];
    ASSERT_EQ(cat.AddFile(path.c_str()), 0);
    EXPECT_EQ(cat.fileCount, 1);
    EXPECT_STREQ(cat.filePaths[0], path.c_str());
    EXPECT_EQ(std::filesystem::file_size(path), 2048u);  // not truncated

    // Read-only: refused, unless we are root and the system lets us write.
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    const int fd = ::open(path.c_str(), O_RDWR);
    if (fd >= 0) {
        ::close(fd);
    } else {
        EXPECT_EQ(cat.AddFile(path.c_str()), -1);
        EXPECT_EQ(cat.fileCount, 1);
    }
    ::chmod(path.c_str(), 0644);

    // The file table holds ten (ten files: each one is locked for writing).
    for (int k = 1; k <= MAX_FILES; ++k) std::filesystem::copy_file(path, path + std::to_string(k));
    for (int k = 1; k < MAX_FILES; ++k) ASSERT_EQ(cat.AddFile((path + std::to_string(k)).c_str()), 0);
    EXPECT_EQ(cat.AddFile((path + std::to_string(MAX_FILES)).c_str()), -1);
    EXPECT_EQ(cat.fileCount, MAX_FILES);
    ASSERT_EQ(ErrorTexts().size(), 1u);

    cat.Reset();
    EXPECT_EQ(cat.fileCount, 0);
    EXPECT_EQ(cat.files[0], nullptr);
}

// No table caps a stream or the V/CID list: over several of the lists'
// segments and past the old fixed tables (4096 SPUs per stream, 1024
// V/CIDs), everything is listed, in order, without a message.
TEST(Capacity, ListsGrowAsTheSetNeeds)
{
    const std::string dir = test_util::ScratchDir("cap_lists");
    VobSetWriter w(dir);
    constexpr int IN_STREAM_0 = 4096 + 3, VCIDS = 1024 + 2;
    for (int k = 0; k < IN_STREAM_0; ++k) {
        if (k < VCIDS)
            w.Put(fixtures::NavPack(static_cast<uint16_t>(1 + k / 200), static_cast<uint8_t>(1 + k % 200)));
        PutSpu(w, 0, 20);
    }
    PutSpu(w, 1, 20);
    w.Close();
    CapturedSinks sinks;
    CRecordingCatalog cat;
    cat.Open(w.Paths());
    cat.Scan();
    EXPECT_EQ(cat.streamSpuCount[0].load(), IN_STREAM_0);
    EXPECT_EQ(cat.streamSpuCount[1].load(), 1);
    ASSERT_EQ(cat.spuCount.load(), IN_STREAM_0 + 1);
    EXPECT_EQ(cat.StreamSpu(1, 0), cat.Spu(IN_STREAM_0));
    int misplaced = 0;
    for (int k = 0; k < IN_STREAM_0; ++k) misplaced += cat.StreamSpu(0, k) != cat.Spu(k) || cat.Spu(k)->number != k;
    EXPECT_EQ(misplaced, 0);
    EXPECT_EQ(cat.StreamSpu(0, IN_STREAM_0), nullptr);
    ASSERT_EQ(cat.vcidCount.load(), VCIDS);
    EXPECT_EQ(cat.Count("vcid "), VCIDS);
    EXPECT_EQ(cat.Vcid(VCIDS - 1), (1 + (VCIDS - 1) / 200) * 256 + 1 + (VCIDS - 1) % 200);
    EXPECT_TRUE(ErrorTexts().empty());
    EXPECT_EQ(cat.Filter(-1, 0, -1, -1, 0, 0), 0);
    EXPECT_EQ(cat.selectionCount.load(), IN_STREAM_0);
    EXPECT_EQ(cat.Selected(IN_STREAM_0 - 1), cat.Spu(IN_STREAM_0 - 1));
    // Reset empties every slot; a second scan lists the set again.
    cat.Reset();
    EXPECT_EQ(cat.StreamSpu(0, 0), nullptr);
    cat.Open(w.Paths());
    cat.Scan();
    EXPECT_EQ(cat.spuCount.load(), IN_STREAM_0 + 1);
}

TEST(Capacity, SpuOfMoreThan32Packs)
{
    // 65000 bytes at 2024 a pack need 33 packs: dropped, its packs passed
    // over, and the next SPU of the stream assembles as usual.
    const std::string dir = test_util::ScratchDir("cap_packs");
    VobSetWriter w(dir);
    w.Put(fixtures::NavPack(1, 1));
    auto big = fixtures::SubpicPacks(MinimalSpu(65000, 0x11), 0);
    ASSERT_EQ(big.size(), 33u);
    w.Put(big);
    PutSpu(w, 0, 300);
    w.Close();
    CapturedSinks sinks;
    CRecordingCatalog cat;
    cat.Open(w.Paths());
    cat.Scan();
    ASSERT_EQ(cat.spuCount.load(), 1);
    EXPECT_EQ(cat.Spu(0)->size, 300);
    EXPECT_EQ(cat.Spu(0)->packLba[0], 34);
    EXPECT_EQ(cat.Count("stream 0"), 1);
    EXPECT_EQ(ErrorTexts(),
              std::vector<std::string>{"Subpic of stream 0x20 at LBA 1 needs more than 32 packs; it is skipped"});
}

TEST(Catalog, NextInfoLineListsTheCurrentSpu)
{
    CSubpicCatalog cat;
    char line[INFO_LINE_SIZE];
    EXPECT_EQ(cat.NextInfoLine(line), -1);

    const std::string dir = test_util::ScratchDir("info_line");
    VobSetWriter w(dir);
    PutSpu(w, 0);
    w.Close();
    CapturedSinks sinks;
    ASSERT_EQ(cat.AddFile(w.Paths()[0].c_str()), 0);
    cat.Scan();
    std::vector<std::string> lines;
    while (cat.NextInfoLine(line) == 0) lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{"DCSQT: 0\n", "  Start\n", "  End of commands\n"}));
    // The cursors are ready for the next listing.
    EXPECT_EQ(g_listingSequence, 0);
    EXPECT_EQ(g_listingCommand, -1);
}

TEST(Catalog, ResetDestroysEverySpu)
{
    const std::string dir = test_util::ScratchDir("reset");
    VobSetWriter w(dir);
    PutSpu(w, 0);
    PutSpu(w, 5, 3000);
    w.Put(fixtures::SubpicPacks(MinimalSpu(3000), 6)[0]);  // left incomplete
    w.Close();
    CapturedSinks sinks;
    CRecordingCatalog cat;
    cat.Open(w.Paths());
    cat.Scan();
    EXPECT_EQ(cat.spuCount.load(), 2);
    EXPECT_EQ(cat.maxStream.load(), 6);
    EXPECT_NE(cat.StreamSpu(6, 0), nullptr);
    cat.Reset();
    EXPECT_EQ(cat.spuCount.load(), 0);
    EXPECT_EQ(cat.maxStream.load(), 0);
    EXPECT_EQ(cat.currentSpu, nullptr);
    EXPECT_EQ(cat.StreamSpu(6, 0), nullptr);
    EXPECT_EQ(cat.streamSpuCount[5].load(), 0);
    EXPECT_STREQ(cat.titleText, "Tessera -- Beta 0.61 By Odrin");
}

TEST(Save, WritesModifiedSpusAndCountsFailures)
{
    const std::string dir = test_util::ScratchDir("save");
    VobSetWriter w(dir);
    w.Put(fixtures::NavPack(1, 1));
    PutSpu(w, 0);
    PutSpu(w, 0);
    PutSpu(w, 0);
    w.Close();
    CapturedSinks sinks;
    CSubpicCatalog cat;
    ASSERT_EQ(cat.AddFile(w.Paths()[0].c_str()), 0);
    cat.Scan();
    ASSERT_EQ(cat.spuCount.load(), 3);
    cat.Spu(0)->bytes[10] = 0x77;
    cat.Spu(0)->modified = 1;
    cat.Spu(2)->bytes[10] = 0x66;
    cat.Spu(2)->modified = 1;

    // The second write fails: one saved, one still modified.
    const int writesBefore = g_packWriteCount.load();
    g_packWriteFault = [writesBefore](int k) { return k == writesBefore + 1; };
    int written = -1, failed = -1;
    EXPECT_EQ(cat.SaveModified(&written, &failed), -1);
    g_packWriteFault = nullptr;
    EXPECT_EQ(written, 1);
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(cat.Spu(0)->modified, 0);
    EXPECT_NE(cat.Spu(2)->modified, 0);
    EXPECT_FALSE(ErrorTexts().empty());

    // The next save takes the rest.
    EXPECT_EQ(cat.SaveModified(&written, &failed), 0);
    EXPECT_EQ(written, 1);
    EXPECT_EQ(failed, 0);
    cat.Reset();

    CSubpicCatalog again;
    ASSERT_EQ(again.AddFile(w.Paths()[0].c_str()), 0);
    again.Scan();
    ASSERT_EQ(again.spuCount.load(), 3);
    EXPECT_EQ(again.Spu(0)->bytes[10], 0x77);
    EXPECT_EQ(again.Spu(1)->bytes[10], 0x00);
    EXPECT_EQ(again.Spu(2)->bytes[10], 0x66);
}

// Two threads read while the scan appends: one rebuilds the selection as the
// window's timer does, one walks every list below its count. Run under TSan
// as well (scripts/test.sh). The lists grow past several segments meanwhile.
TEST(Concurrency, ReadersWhileTheScanAppends)
{
    const std::string dir = test_util::ScratchDir("concurrency");
    VobSetWriter w(dir);
    constexpr int SPUS = 6000;
    for (int k = 0; k < SPUS; ++k) {
        if (k % 2 == 0) w.Put(fixtures::NavPack(static_cast<uint16_t>(1 + k / 400), static_cast<uint8_t>(1 + k % 200)));
        PutSpu(w, k % 5 == 0 ? 1 + k % 3 : 0, 40);
    }
    w.Close();
    CapturedSinks sinks;
    CSubpicCatalog cat;
    ASSERT_EQ(cat.AddFile(w.Paths()[0].c_str()), 0);
    std::atomic<bool> done{false};
    std::atomic<int> bad{0}, filterRounds{0}, walkRounds{0};
    std::thread filter([&] {
        while (!done.load()) {
            const int stream = filterRounds % 4 - 1;
            cat.Filter(0, stream, -1, -1, 0, 0);
            const int n = cat.selectionCount.load(std::memory_order_acquire);
            const int listed = cat.spuCount.load(std::memory_order_acquire);
            for (int k = 0; k < n; ++k) {
                const CSubpic* s = cat.Selected(k);
                if (!s || !s->complete || s->number >= listed || (stream >= 0 && s->stream != stream)) ++bad;
            }
            ++filterRounds;
        }
    });
    std::thread walk([&] {
        while (!done.load()) {
            const int n = cat.spuCount.load(std::memory_order_acquire);
            for (int k = 0; k < n; ++k) {
                const CSubpic* s = cat.Spu(k);
                if (!s || !s->complete || s->number != k) ++bad;
            }
            for (int st = 0; st < 4; ++st) {
                const int m = cat.streamSpuCount[st].load(std::memory_order_acquire);
                for (int j = 0; j < m; ++j) {
                    const CSubpic* s = cat.StreamSpu(st, j);
                    if (!s || !s->complete || s->stream != st) ++bad;
                }
            }
            const int v = cat.vcidCount.load(std::memory_order_acquire);
            for (int k = 0; k < v; ++k) bad += cat.Vcid(k) == 0;
            ++walkRounds;
        }
    });
    cat.Scan();
    done = true;
    filter.join();
    walk.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_GT(filterRounds.load(), 0);
    EXPECT_GT(walkRounds.load(), 0);
    EXPECT_EQ(cat.spuCount.load(), SPUS);
    EXPECT_EQ(cat.vcidCount.load(), SPUS / 2);
    EXPECT_EQ(cat.Filter(-1, -1, -1, -1, 0, 0), 0);
    EXPECT_EQ(cat.selectionCount.load(), SPUS);
}

// A read that fails ends its file with a message naming the file and the
// byte; the packs read before it are kept, and the next file is scanned.
TEST(Scan, ReadErrorEndsTheFileOnly)
{
    class CFaultyCatalog : public CRecordingCatalog {
    public:
        int ReadFault(int fileIndex, int64_t offset) const override
        {
            return fileIndex == 0 && offset >= failAt ? EIO : 0;
        }
        int64_t failAt = 0;
    };
    const std::string dir = test_util::ScratchDir("scan_read_error");
    VobSetWriter w(dir);
    w.Put(fixtures::NavPack(1, 1));
    PutSpu(w, 0);  // LBA 1
    while (w.PackCount() < 700) w.Put(fixtures::PaddingPack());
    PutSpu(w, 0);  // LBA 700, past the first MiB
    w.NextFile();
    PutSpu(w, 1);
    w.Close();
    for (const bool mapped : {true, false}) {
    SCOPED_TRACE(mapped ? "mapped" : "pread");
    CapturedSinks sinks;
    CFaultyCatalog cat;
    cat.mapFiles = mapped;
    cat.Open(w.Paths());
    cat.failAt = 1 << 20;
    cat.Scan();
    EXPECT_EQ(cat.jobState.load(), JOB_DONE);
    EXPECT_EQ(cat.scanErrors.load(), 1);
    EXPECT_EQ(cat.filePackCount[0], 512);
    EXPECT_EQ(cat.filePackCount[1], 1);
    ASSERT_EQ(cat.spuCount.load(), 2);
    EXPECT_EQ(cat.Spu(0)->packLba[0], 1);
    EXPECT_EQ(cat.Spu(1)->stream, 1);
    EXPECT_EQ(ErrorTexts(), std::vector<std::string>{"Read error in " + w.Paths()[0] +
                                                     " at byte 1048576: Input/output error; the rest of the file "
                                                     "was not scanned"});
    }
}

// An SPU starts only in a packet with a PTS: the tail of an SPU begun before
// the scan's first file, and a stray continuation later, are passed over.
TEST(Scan, PacksWithoutAStartAreSkipped)
{
    const std::string dir = test_util::ScratchDir("scan_no_pts");
    VobSetWriter w(dir);
    const auto earlier = fixtures::SubpicPacks(MinimalSpu(5000, 0x12), 0);  // 3 packs
    w.Put(earlier[1]);
    w.Put(earlier[2]);
    PutSpu(w, 0, 3000);
    PutSpu(w, 0, 100);
    w.Put(earlier[2]);  // a continuation with no SPU in assembly
    PutSpu(w, 0, 200);
    w.Close();
    CapturedSinks sinks;
    CRecordingCatalog cat;
    cat.Open(w.Paths());
    cat.Scan();
    ASSERT_EQ(cat.spuCount.load(), 3);
    const uint16_t sizes[] = {3000, 100, 200};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(cat.Spu(k)->size, sizes[k]) << k;
        EXPECT_EQ(std::vector<uint8_t>(cat.Spu(k)->bytes, cat.Spu(k)->bytes + sizes[k]), MinimalSpu(sizes[k])) << k;
    }
    EXPECT_EQ(cat.Spu(0)->packLba[0], 2);
    int told = 0;
    for (const std::string& t : StatusTexts()) told += t.find("continue a subpic begun before them") != std::string::npos;
    EXPECT_EQ(told, 1);
    EXPECT_TRUE(ErrorTexts().empty());
}

// A short subpicture packet followed by a padding packet in the same pack:
// the SPU's bytes end with the PES packet, on the scan and on a write.
TEST(Scan, PayloadEndsWithItsPesPacket)
{
    const std::string dir = test_util::ScratchDir("scan_short_packet");
    const auto spu = MinimalSpu(3000, 0x3C);
    auto packs = fixtures::SubpicPacks(std::vector<uint8_t>(spu.begin(), spu.begin() + 1000), 0, {5});
    auto rest = fixtures::SubpicPacks(std::vector<uint8_t>(spu.begin() + 1000, spu.end()), 0, {0});
    fixtures::Pack& shortPack = packs[0];
    // 1000 payload bytes from 29: the packet ends at 1029, a padding packet follows.
    const int length = 1029 - 20;
    shortPack[18] = static_cast<uint8_t>(length >> 8);
    shortPack[19] = static_cast<uint8_t>(length);
    const uint8_t padding[] = {0x00, 0x00, 0x01, 0xBE, static_cast<uint8_t>((2048 - 1035) >> 8),
                               static_cast<uint8_t>(2048 - 1035)};
    std::memcpy(shortPack.data() + 1029, padding, sizeof padding);
    std::memset(shortPack.data() + 1035, 0xFF, 2048 - 1035);
    rest[0][21] &= 0x7F;  // a continuation: no PTS
    VobSetWriter w(dir);
    w.Put(fixtures::NavPack(1, 1));
    w.Put(shortPack);
    ASSERT_EQ(rest.size(), 1u);
    w.Put(rest[0]);
    w.Close();
    CapturedSinks sinks;
    {
        CSubpicCatalog cat;
        ASSERT_EQ(cat.AddFile(w.Paths()[0].c_str()), 0);
        cat.Scan();
        ASSERT_EQ(cat.spuCount.load(), 1);
        CSubpic* s = cat.Spu(0);
        EXPECT_EQ(s->packCount, 2);
        ASSERT_EQ(std::vector<uint8_t>(s->bytes, s->bytes + s->size), spu);
        // A write puts the bytes back where they came from, padding untouched.
        s->bytes[999] = 0x99;
        s->bytes[1000] = 0x98;
        ASSERT_EQ(s->Write(), 0);
        std::vector<uint8_t> onDisk(PACK_SIZE);
        ASSERT_TRUE(ReadPackAt(cat.files[0], 1, onDisk.data()));
        EXPECT_EQ(onDisk[1028], 0x99);
        EXPECT_EQ(std::vector<uint8_t>(onDisk.begin() + 1029, onDisk.end()),
                  std::vector<uint8_t>(shortPack.begin() + 1029, shortPack.end()));
        ASSERT_EQ(s->Reload(), 0);
        EXPECT_EQ(s->bytes[1000], 0x98);
    }
    EXPECT_TRUE(ErrorTexts().empty());
}

// Another program cuts a file short while the scan reads it: the scan ends
// that file where it now ends, with one message naming it, keeps what it
// found before, and goes on with the next file. On both read paths; on the
// mapped one the cut turns the read past the end into SIGBUS.
TEST(Scan, FileCutShortDuringTheScan)
{
    class CCuttingCatalog : public CRecordingCatalog {
    public:
        void OnSpuAdded(int stream, int index) override
        {
            CRecordingCatalog::OnSpuAdded(stream, index);
            if (spuCount.load() != 2) return;
            std::thread cutter([this] { cut = ::truncate(filePaths[0], 1500 * PACK_SIZE) == 0; });
            cutter.join();
        }
        bool cut = false;
    };
    const std::string dir = test_util::ScratchDir("scan_cut");
    for (const bool mapped : {true, false}) {
        SCOPED_TRACE(mapped ? "mapped" : "pread");
        VobSetWriter w(dir);
        w.Put(fixtures::NavPack(1, 1));
        PutSpu(w, 0);  // LBA 1
        while (w.PackCount() < 600) w.Put(fixtures::PaddingPack());
        PutSpu(w, 0);  // LBA 600: the cut comes when it is listed
        while (w.PackCount() < 3000) w.Put(fixtures::PaddingPack());
        PutSpu(w, 0);  // LBA 3000: gone
        while (w.PackCount() < 4000) w.Put(fixtures::PaddingPack());
        w.NextFile();
        PutSpu(w, 1);
        w.Close();
        CapturedSinks sinks;
        CCuttingCatalog cat;
        cat.mapFiles = mapped;
        // The cut comes from a hook of the assembly: readers on other
        // threads could have read past it by then.
        cat.scanThreads = 1;
        cat.Open(w.Paths());
        cat.Scan();
        EXPECT_TRUE(cat.cut);
        EXPECT_EQ(cat.jobState.load(), JOB_DONE);
        EXPECT_EQ(cat.filePackCount[0], 1500);
        EXPECT_EQ(cat.filePackCount[1], 1);
        ASSERT_EQ(cat.spuCount.load(), 3);
        EXPECT_EQ(cat.Spu(1)->packLba[0], 600);
        EXPECT_EQ(cat.Spu(2)->stream, 1);
        EXPECT_EQ(cat.scanErrors.load(), 1);
        EXPECT_EQ(ErrorTexts(), std::vector<std::string>{w.Paths()[0] +
                                                         " became shorter during the scan; the rest of it was not read"});
    }
}

// The pack tables start inline and grow while an SPU is assembled: an SPU of
// 30 packs keeps every pack's place, header length and bytes.
TEST(Scan, PackTablesGrowToTheSpusPacks)
{
    const std::string dir = test_util::ScratchDir("scan_many_packs");
    VobSetWriter w(dir);
    w.Put(fixtures::NavPack(1, 1));
    const auto big = MinimalSpu(60000, 0x4D);
    const auto packs = fixtures::SubpicPacks(big, 0, {5, 0, 9});
    ASSERT_EQ(packs.size(), 30u);
    for (const auto& p : packs) {
        w.Put(p);
        w.Put(fixtures::PaddingPack());
    }
    w.Close();
    CapturedSinks sinks;
    CSubpicCatalog cat;
    ASSERT_EQ(cat.AddFile(w.Paths()[0].c_str()), 0);
    cat.Scan();
    ASSERT_EQ(cat.spuCount.load(), 1);
    CSubpic* spu = cat.Spu(0);
    ASSERT_EQ(spu->packCount, 30);
    for (int p = 0; p < 30; ++p) {
        EXPECT_EQ(spu->packLba[p], 1 + 2 * p) << p;
        EXPECT_EQ(spu->packFile[p], cat.files[0]) << p;
        EXPECT_EQ(spu->packHeaderLength[p], p == 0 ? 5 : p == 1 ? 0 : 9) << p;
    }
    EXPECT_EQ(std::vector<uint8_t>(spu->bytes, spu->bytes + spu->size), big);
    // The tables serve the write-back as well.
    spu->bytes[59000] = 0x11;
    ASSERT_EQ(spu->Write(), 0);
    spu->bytes[59000] = 0x22;
    ASSERT_EQ(spu->Reload(), 0);
    EXPECT_EQ(spu->bytes[59000], 0x11);
    EXPECT_TRUE(ErrorTexts().empty());
}

namespace {

// A set with what every way of reading must find alike: NAV packs of
// several V/CIDs, the first video PTS before the pack with the format, SPUs
// of three streams over one to four packs (across 4 KiB, 1 MiB and range
// boundaries, and from the first file into the second), a stray
// continuation, a part pack at the end of the first file, more than 2000
// packs (a progress report) and an SPU that the set ends inside. The first
// file holds 2200 packs: over the 4 MiB that the way's probe takes.
std::vector<std::string> WriteWaysSet(const std::string& dir)
{
    VobSetWriter w(dir);
    std::vector<uint8_t> es(600, 0);
    auto video = fixtures::VideoPacks(es, 5);
    fixtures::MarkPts(video[0], 1000);
    const uint8_t header[] = {0, 0, 1, 0xB3, 0x2D, 0x02, 0x40, 0x34, 0, 0, 1, 0x00};
    std::memcpy(es.data(), header, sizeof header);
    auto formatted = fixtures::VideoPacks(es, 5);
    fixtures::MarkPts(formatted[0], 2000);
    w.Put(fixtures::NavPack(1, 1));
    w.Put(video[0]);
    w.Put(formatted[0]);
    const auto stray = fixtures::SubpicPacks(MinimalSpu(5000, 0x77), 3);
    int k = 0;
    auto filler = [&w](int64_t to) {
        while (w.PackCount() < to) w.Put(w.PackCount() % 5 ? fixtures::PaddingPack() : fixtures::AudioPack());
    };
    while (w.PackCount() < 2190) {
        if (k % 4 == 0) {
            // Each VOBU half a second on; each VOB ID's clock from 0 again.
            auto nav = fixtures::NavPack(static_cast<uint16_t>(1 + k / 40), static_cast<uint8_t>(1 + k % 7));
            const uint32_t start = static_cast<uint32_t>(k % 40 / 4 * 45000);
            for (const auto& [at, value] : {std::pair{57, start}, std::pair{61, start + 45000},
                                            std::pair{1059, static_cast<uint32_t>(k / 4 % 60) << 8 | 0x40}}) {
                WriteBE16(nav.data(), static_cast<size_t>(at), static_cast<uint16_t>(value >> 16));
                WriteBE16(nav.data(), static_cast<size_t>(at) + 2, static_cast<uint16_t>(value));
            }
            w.Put(nav);
        }
        const uint16_t size = static_cast<uint16_t>(100 + (k * 1777) % 7000);
        w.Put(fixtures::SubpicPacks(MinimalSpu(size, static_cast<uint8_t>(k)), k % 3 == 2 ? 3 : k % 3,
                                    {static_cast<uint8_t>(k % 6), 0}));
        if (k == 9) w.Put(stray[1]);
        filler(w.PackCount() + (k * 13) % 29);
        if (w.PackCount() > 500 && w.PackCount() < 511) filler(510);  // an SPU across the first MiB
        ++k;
    }
    filler(2199);
    const auto across = fixtures::SubpicPacks(MinimalSpu(6000, 0x3C), 1, {5, 0});
    w.Put(across[0]);
    w.TrailingBytes(300);
    w.NextFile();
    w.Put(across[1]);
    w.Put(across[2]);
    w.Put(fixtures::NavPack(9, 2));
    for (int j = 0; j < 40; ++j) {
        w.Put(fixtures::SubpicPacks(MinimalSpu(static_cast<uint16_t>(200 + j * 150), 0x11), j % 2));
        filler(w.PackCount() + 23);
    }
    // What a range reader must lay out as the assembly takes it: an SPU over
    // more packs than an SPU may have, one with a PTS inside another (taken
    // into it), and one without room for its size.
    w.Put(fixtures::SubpicPacks(MinimalSpu(64000, 0x44), 7, {200}));
    filler(w.PackCount() + 3);
    const auto outer = fixtures::SubpicPacks(MinimalSpu(5000, 0x55), 8);
    const auto inner = fixtures::SubpicPacks(MinimalSpu(3000, 0x66), 8);
    for (const auto* pack : {&outer[0], &inner[0], &outer[1], &outer[2], &inner[1]}) w.Put(*pack);
    auto cramped = fixtures::SubpicPacks(MinimalSpu(300, 0x77), 9)[0];
    WriteBE16(cramped.data(), 18, static_cast<uint16_t>(5 + cramped[22]));  // 1 byte of payload
    w.Put(cramped);
    w.Put(fixtures::SubpicPacks(MinimalSpu(400, 0x78), 9));
    filler(w.PackCount() + 7);
    w.Put(fixtures::SubpicPacks(MinimalSpu(3000, 0x22), 0)[0]);  // the set ends inside it
    w.Close();
    return w.Paths();
}

// Everything a scan leaves that a user or a caller sees, in order.
std::vector<std::string> ScanResult(const CRecordingCatalog& cat)
{
    std::vector<std::string> out;
    auto add = [&out](const std::string& key, const auto&... values) {
        std::string line = key;
        ((line += " " + std::to_string(values)), ...);
        out.push_back(line);
    };
    add("job", cat.jobState.load(), cat.spuCount.load(), cat.scanErrors.load(), cat.maxStream.load(),
        cat.vcidCount.load());
    add("video", g_videoFormat.load(), g_videoLines.load(), cat.aspectCode.load(), cat.firstVideoPts.load());
    add("percent", cat.scanPercent.load());
    for (int i = 0; i < cat.fileCount; ++i) add("file", i, cat.filePackCount[i]);
    for (int s = 0; s <= cat.maxStream.load(); ++s) add("stream", s, cat.streamSpuCount[s].load());
    for (int v = 0; v < cat.vcidCount.load(); ++v) add("vcid", cat.Vcid(v));
    for (int k = 0; k < cat.clockStepCount.load(); ++k)
        add("clock step", cat.clockStepNav.At(k), cat.clockStepPtm.At(k), cat.clockStepTime.At(k));
    for (int n = 0; n < cat.spuCount.load(); ++n) {
        const CSubpic* spu = cat.Spu(n);
        add("spu", spu->number, spu->stream, spu->size, spu->packCount, spu->vobId, spu->cellId, spu->vobuPack,
            spu->pts, spu->afterNav, spu->vobuStartPtm, spu->cellElapsed, Digest(spu->bytes, spu->size));
        for (int p = 0; p < spu->packCount; ++p)
            add(" pack", spu->packLba[p], spu->packFile[p] == cat.files[0] ? 0 : 1, spu->packHeaderLength[p],
                spu->packHash[p]);
    }
    for (const std::string& e : cat.events) out.push_back("event " + e);
    for (const std::string& t : StatusTexts()) out.push_back("status " + t);
    for (const std::string& t : ErrorTexts()) out.push_back("error " + t);
    return out;
}

// Fails every read of one file from an offset on, or instead cuts that file
// short just before the first such read: from any reader thread, once, and
// before any read of the bytes past the cut.
class CFaultingCatalog : public CRecordingCatalog {
public:
    int ReadFault(int fileIndex, int64_t offset) const override
    {
        if (fileIndex != faultFile || offset < faultAt) return 0;
        if (cutToPacks < 0) return EIO;
        std::call_once(cutOnce, [&] { cut = ::truncate(filePaths[fileIndex], cutToPacks * PACK_SIZE) == 0; });
        return 0;
    }
    int faultFile = -1;
    int64_t faultAt = 0;
    int64_t cutToPacks = -1;
    mutable std::once_flag cutOnce;
    mutable std::atomic<bool> cut{false};
};

}  // namespace

// Mapped or read, on one thread or several, in ranges of any size: the same
// lists, SPUs, hooks, messages, progress and errors, also where a read fails
// in a range or a file is cut short under the readers (a SIGBUS where the
// range is mapped).
TEST(Concurrency, EveryWayOfReadingGivesTheSameScan)
{
    const struct {
        const char* name;
        ScanWay way;
        int threads;
        int64_t range;
    } ways[] = {
        {"one thread, mapped", SCAN_WAY_MAP, 1, 0},    {"one thread, read", SCAN_WAY_READ, 1, 0},
        {"chosen", SCAN_WAY_AUTO, 0, 0},               {"2 threads, mapped 16 KiB", SCAN_WAY_MAP, 2, 16 << 10},
        {"3 threads, read 64 KiB", SCAN_WAY_READ, 3, 64 << 10}, {"4 threads, mapped 1 MiB", SCAN_WAY_MAP, 4, 1 << 20},
        {"8 threads, read 4 KiB", SCAN_WAY_READ, 8, 4 << 10}, {"5 threads, mapped 4 KiB", SCAN_WAY_MAP, 5, 4 << 10},
        {"2 threads, read 4 MiB", SCAN_WAY_READ, 2, 0},
        {"3 threads, mapped 16 MiB", SCAN_WAY_MAP, 3, 0},  {"2 threads, mapped 3 MiB", SCAN_WAY_MAP, 2, 3 << 20},
    };
    const struct {
        const char* name;
        int file;
        int64_t at;
        int64_t cutTo;
        const char* error;  // the start of the first error expected: %1 the first file
    } faults[] = {
        {"no fault", -1, 0, -1, "%1 ends inside a pack"},
        {"read error in the first file", 0, 1 << 20, -1, "Read error in %1 at byte 1048576: Input/output error"},
        {"read error in the second file", 1, 1 << 20, -1, "%1 ends inside a pack"},
        {"first file cut short", 0, 1 << 20, 1501, "%1 became shorter during the scan"},
    };
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.name);
        std::vector<std::string> reference;
        for (const auto& way : ways) {
            SCOPED_TRACE(way.name);
            const std::vector<std::string> paths = WriteWaysSet(test_util::ScratchDir("scan_ways"));
            CapturedSinks sinks;
            CFaultingCatalog cat;
            cat.faultFile = fault.file;
            cat.faultAt = fault.at;
            cat.cutToPacks = fault.cutTo;
            cat.clock = {1000};
            cat.Open(paths);
            cat.scanWay = way.way;
            cat.scanThreads = way.threads;
            cat.scanRangeBytes = way.range;
            cat.Scan();
            EXPECT_EQ(cat.cut.load(), fault.cutTo >= 0);
            if (way.threads > 0) {
                EXPECT_EQ(cat.scanThreadsUsed, way.threads);
            }
            if (way.way != SCAN_WAY_AUTO) {
                EXPECT_EQ(cat.scanWayTaken, way.way);
            }
            EXPECT_NE(cat.scanWayTaken, SCAN_WAY_AUTO);
            const std::vector<std::string> result = ScanResult(cat);
            ASSERT_FALSE(ErrorTexts().empty());
            std::string first = fault.error;
            first.replace(first.find("%1"), 2, paths[0]);
            EXPECT_EQ(ErrorTexts().front().rfind(first, 0), 0u) << ErrorTexts().front();
            if (reference.empty()) {
                reference = result;
                EXPECT_GT(cat.spuCount.load(), 50);
                EXPECT_GT(cat.clockStepCount.load(), 0);
                continue;
            }
            EXPECT_EQ(result, reference);
        }
    }
    g_videoFormat = 0;
    g_videoLines = 576;
}

// The assembly lists the first SPU while the readers are at most two ranges
// a thread ahead of it: the window shows it long before the set is read, and
// the ranges in hand stay few.
TEST(Concurrency, TheFirstSpuIsListedBeforeTheSetIsRead)
{
    class CWatchingCatalog : public CRecordingCatalog {
    public:
        int ReadFault(int, int64_t offset) const override
        {
            int64_t seen = furthest.load();
            while (offset > seen && !furthest.compare_exchange_weak(seen, offset)) {
            }
            return 0;
        }
        void OnSpuAdded(int stream, int index) override
        {
            if (spuCount.load() == 1) atFirst = furthest.load();
            CRecordingCatalog::OnSpuAdded(stream, index);
        }
        mutable std::atomic<int64_t> furthest{-1};
        int64_t atFirst = -1;
    };
    const std::vector<std::string> paths = WriteWaysSet(test_util::ScratchDir("scan_first_early"));
    for (const ScanWay way : {SCAN_WAY_MAP, SCAN_WAY_READ}) {
        CapturedSinks sinks;
        CWatchingCatalog cat;
        cat.Open(paths);
        cat.scanWay = way;
        cat.scanThreads = 3;
        cat.scanRangeBytes = 16 << 10;
        cat.Scan();
        ASSERT_GT(cat.spuCount.load(), 100);
        // The first SPU ends in the first range; six ranges in hand at most.
        EXPECT_GE(cat.atFirst, 0);
        EXPECT_LT(cat.atFirst, 7 * (16 << 10)) << way;
        EXPECT_GT(cat.furthest.load(), 4 << 20);
    }
    g_videoFormat = 0;
    g_videoLines = 576;
}
