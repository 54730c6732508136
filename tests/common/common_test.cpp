#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/bigendian.h"
#include "common/bytearena.h"
#include "common/packio.h"
#include "common/types.h"
#include "common/paths.h"
#include "common/sinks.h"
#include "fixtures/test_util.h"

TEST(BigEndian, ReadsAndWrites)
{
    uint8_t b[6] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
    EXPECT_EQ(ReadBE16(b, 1), 0x3456);
    EXPECT_EQ(ReadBE32(b, 2), 0x56789ABCu);
    WriteBE16(b, 4, 0xCAFE);
    EXPECT_EQ(b[4], 0xCA);
    EXPECT_EQ(b[5], 0xFE);
}

TEST(BigEndian, ByteViewRefusesReadsPastTheEnd)
{
    uint8_t b[4] = {1, 2, 3, 4};
    ByteView v{b, sizeof b};
    uint32_t u32 = 7;
    uint16_t u16 = 7;
    EXPECT_TRUE(v.BE32(0, u32));
    EXPECT_FALSE(v.BE32(1, u32));
    EXPECT_TRUE(v.BE16(2, u16));
    EXPECT_EQ(u16, 0x0304);
    EXPECT_FALSE(v.BE16(3, u16));
    EXPECT_FALSE(v.BE16(SIZE_MAX, u16));
    EXPECT_EQ(u16, 0x0304);
}

TEST(Paths, SplitLikeThePathSplitter)
{
    struct Case {
        const char* path;
        const char* ext;
        const char* base;
        const char* withIfo;
    } cases[] = {
        {"/dvd/VIDEO_TS/VTS_03_2.VOB", ".VOB", "VTS_03_2", "/dvd/VIDEO_TS/VTS_03_2.IFO"},
        {"VIDEO_TS.vob", ".vob", "VIDEO_TS", "VIDEO_TS.IFO"},
        {"/a.b/noext", "", "noext", "/a.b/noext.IFO"},
        {"/x/name.tar.gz", ".gz", "name.tar", "/x/name.tar.IFO"},
        {"/x/", "", "", "/x/.IFO"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(PathExtension(c.path), c.ext) << c.path;
        EXPECT_STREQ(PathBaseName(c.path), c.base) << c.path;
        EXPECT_STREQ(PathWithExtension(c.path, ".IFO"), c.withIfo) << c.path;
    }
}

TEST(Paths, ScratchResultsSurviveFifteenFurtherCalls)
{
    const char* first = PathBaseName("/a/keep.vob");
    for (int i = 0; i < SCRATCH_BUFFERS - 1; ++i) PathBaseName("/b/other.vob");
    EXPECT_STREQ(first, "keep");
    PathBaseName("/b/other.vob");
    EXPECT_STREQ(first, "other");  // the 16th call takes its buffer again
}

TEST(Paths, ScratchRotationIsPerThread)
{
    // Two threads hammering the helpers never see each other's results.
    auto work = [](const char* path, const char* expected, bool* ok) {
        for (int i = 0; i < 20000; ++i)
            if (std::strcmp(PathBaseName(path), expected) != 0) *ok = false;
    };
    bool ok1 = true, ok2 = true;
    std::thread a(work, "/x/alpha.vob", "alpha", &ok1);
    std::thread b(work, "/y/beta.vob", "beta", &ok2);
    a.join();
    b.join();
    EXPECT_TRUE(ok1);
    EXPECT_TRUE(ok2);
}

TEST(Paths, FileSizeKB)
{
    std::string dir = test_util::ScratchDir("filesize");
    std::string path = dir + "/f.bin";
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::vector<char> data(5000);
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
    EXPECT_EQ(FileSizeKB(path.c_str()), 4);
    EXPECT_EQ(FileSizeKB((dir + "/missing").c_str()), 0);
    // A sparse 1 GiB file: 1,048,576 KB (64-bit size).
    std::string big = dir + "/big.bin";
    f = std::fopen(big.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fseeko(f, (off_t{1} << 32) + 1023, SEEK_SET), 0);  // 4 GiB + 1023
    std::fputc(0, f);
    std::fclose(f);
    EXPECT_EQ(FileSizeKB(big.c_str()), 4 * 1048576 + 1);
}

namespace {
std::vector<std::string> g_seen;
void Recorder(const char* text) { g_seen.emplace_back(text); }
}  // namespace

TEST(Sinks, FormatIntoStatusTextAndHandToTheSink)
{
    SinkFunction oldStatus = g_statusSink.exchange(Recorder);
    SinkFunction oldError = g_errorSink.exchange(Recorder);
    g_seen.clear();
    SendStatus("Found Video Format: %s\n", "PAL");
    SendError("Failed to write %d-th subpic pack at LBA %d\n", 2, 77);
    g_statusSink = oldStatus;
    g_errorSink = oldError;
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[0], "Found Video Format: PAL\n");
    EXPECT_EQ(g_seen[1], "Failed to write 2-th subpic pack at LBA 77\n");
    EXPECT_EQ(StatusTextSnapshot(), g_seen[1]);
}

TEST(Sinks, TheDefaultSinkPrintsOneTextALineAndKeepsItAsSent)
{
    testing::internal::CaptureStdout();
    DefaultSink("12.00 MB scanned (3.00 MB/s) -- 4 subpics");
    DefaultSink("Found Video Format: PAL\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "12.00 MB scanned (3.00 MB/s) -- 4 subpics\nFound Video Format: PAL\n");
    EXPECT_EQ(StatusTextSnapshot(), "Found Video Format: PAL\n");
}

TEST(Sinks, LongTextsAreCutToTheBuffer)
{
    SinkFunction old = g_statusSink.exchange(Recorder);
    g_seen.clear();
    std::string longText(1000, 'x');
    SendStatus("%s", longText.c_str());
    g_statusSink = old;
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].size(), size_t(STATUS_TEXT_SIZE - 1));
}

namespace {
void Quiet(const char*) {}
}  // namespace

// The scan thread and a job send texts while the window reads the latest one:
// every snapshot is one whole text as sent, never a mixture of two.
TEST(Sinks, SendersAndAReaderNeverSeeATornText)
{
    SinkFunction oldStatus = g_statusSink.exchange(Quiet);
    SinkFunction oldError = g_errorSink.exchange(Quiet);
    const std::string a(200, 'a'), b(150, 'b');
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    SendStatus("%s", a.c_str());  // no text of an earlier test is left
    std::thread reader([&] {
        while (!done.load()) {
            const std::string s = StatusTextSnapshot();
            if (s != a && s != b) ++torn;
        }
    });
    std::thread other([&] {
        for (int k = 0; k < 20000; ++k) SendError("%s", b.c_str());
    });
    for (int k = 0; k < 20000; ++k) SendStatus("%s", a.c_str());
    other.join();
    done = true;
    reader.join();
    g_statusSink = oldStatus;
    g_errorSink = oldError;
    EXPECT_EQ(torn.load(), 0);
}

// The write-back's check that a pack is unchanged: any change of a byte or a
// bit anywhere in the pack, or two bytes swapped, gives another digest.
TEST(PackHash, EveryChangeOfThePackShows)
{
    std::vector<uint8_t> pack(PACK_SIZE);
    for (int i = 0; i < PACK_SIZE; ++i) pack[i] = static_cast<uint8_t>(i * 37 + 11);
    const uint64_t base = PackHash(pack.data());
    EXPECT_EQ(PackHash(std::vector<uint8_t>(pack).data()), base);
    for (int at = 0; at < PACK_SIZE; ++at) {
        for (uint8_t bit : {uint8_t{0x01}, uint8_t{0x80}}) {
            std::vector<uint8_t> changed = pack;
            changed[at] ^= bit;
            ASSERT_NE(PackHash(changed.data()), base) << "byte " << at << " bit " << int(bit);
        }
        if (at + 1 < PACK_SIZE && pack[at] != pack[at + 1]) {
            std::vector<uint8_t> swapped = pack;
            std::swap(swapped[at], swapped[at + 1]);
            ASSERT_NE(PackHash(swapped.data()), base) << "bytes " << at << " and " << at + 1 << " swapped";
        }
    }
    // A pack of zeros, and one with the same bytes eight bytes on: both differ.
    std::vector<uint8_t> zeros(PACK_SIZE, 0), shifted(PACK_SIZE, 0);
    std::copy(pack.begin(), pack.end() - 8, shifted.begin() + 8);
    EXPECT_NE(PackHash(zeros.data()), base);
    EXPECT_NE(PackHash(shifted.data()), base);
}

// The undo journal stores pack digests: their values are fixed, whatever the
// machine, and records written by earlier versions still match.
TEST(PackHash, ValuesStayThoseTheJournalRecords)
{
    std::vector<uint8_t> pack(PACK_SIZE), zeros(PACK_SIZE, 0);
    for (int i = 0; i < PACK_SIZE; ++i) pack[i] = static_cast<uint8_t>(i * 7 + 3);
    EXPECT_EQ(PackHash(pack.data()), 0xd4f1d472a5672a6bull);
    EXPECT_EQ(PackHash(zeros.data()), 0xf2bfb759bce89175ull);
}

// Digests of other lengths, as an SPU's bytes are: a byte more or less, even
// a zero, and a changed byte in the last part block all show.
TEST(Digest, LengthAndTailCount)
{
    std::vector<uint8_t> bytes(100);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 13 + 1);
    const uint64_t base = Digest(bytes.data(), 99);
    EXPECT_EQ(Digest(bytes.data(), 99), base);
    bytes[98] ^= 1;
    EXPECT_NE(Digest(bytes.data(), 99), base);
    bytes[98] ^= 1;
    bytes[99] = 0;
    EXPECT_NE(Digest(bytes.data(), 100), base);
    EXPECT_NE(Digest(bytes.data(), 98), base);
    const uint8_t zero[1] = {0};
    EXPECT_NE(Digest(zero, 0), Digest(zero, 1));
}

// Blocks of every size, 8-byte aligned, never overlapping; a block past a
// chunk's size gets a chunk of its own; after Clear the same chunks serve
// again, and nothing written to a block is lost while it is held.
TEST(ByteArena, BlocksDoNotOverlapAndChunksServeAgainAfterClear)
{
    CByteArena arena;
    std::vector<std::pair<uint8_t*, size_t>> blocks;
    for (size_t n : {size_t{0}, size_t{1}, size_t{7}, size_t{3000}, size_t{65535}, size_t{1u << 20}, size_t{100},
                     size_t{3u << 20}, size_t{5}}) {
        uint8_t* b = arena.Take(n);
        ASSERT_NE(b, nullptr) << n;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 8, 0u) << n;
        std::memset(b, static_cast<int>(n & 0xFF), n);
        blocks.emplace_back(b, n);
    }
    for (size_t i = 0; i < blocks.size(); ++i) {
        const auto [b, n] = blocks[i];
        for (size_t k = 0; k < n; k += 997) EXPECT_EQ(b[k], static_cast<uint8_t>(n & 0xFF)) << n;
        for (size_t j = 0; j < i; ++j)
            EXPECT_TRUE(b + n <= blocks[j].first || blocks[j].first + blocks[j].second <= b) << n;
    }
    // Chunks start on a huge-page boundary; a block larger than a chunk gets
    // one of its own, in whole chunks.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(blocks[0].first) % CByteArena::CHUNK, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(blocks[7].first) % CByteArena::CHUNK, 0u);
    for (const auto& [b, n] : blocks) EXPECT_TRUE(arena.Holds(b)) << n;
    int notHeld = 0;
    EXPECT_FALSE(arena.Holds(&notHeld));
    const size_t held = arena.BytesHeld();
    EXPECT_EQ(held, CByteArena::CHUNK + (4u << 20));
    arena.Clear();
    EXPECT_EQ(arena.Take(10), blocks[0].first);  // the first chunk again
    EXPECT_EQ(arena.BytesHeld(), held);
    arena.Release();
    EXPECT_EQ(arena.BytesHeld(), 0u);
}

// A chunk added ahead serves the blocks after the current chunk's, and a
// prefault on another thread, even of a chunk in use, loses no byte written.
TEST(ByteArena, ChunksAddedAheadServeNextAndPrefaultKeepsTheirBytes)
{
    CByteArena arena;
    EXPECT_EQ(arena.BytesAhead(), 0u);
    uint8_t* const first = arena.Take(1000);
    std::memset(first, 0x5A, 1000);
    EXPECT_EQ(arena.BytesAhead(), CByteArena::CHUNK - 1000);
    uint8_t* const ahead = arena.AddChunk();
    EXPECT_EQ(reinterpret_cast<uintptr_t>(ahead) % CByteArena::CHUNK, 0u);
    EXPECT_EQ(arena.BytesAhead(), 2 * CByteArena::CHUNK - 1000);
    std::thread([&] {
        CByteArena::Prefault(ahead);
        CByteArena::Prefault(first);
    }).join();
    for (size_t k = 0; k < 1000; ++k) ASSERT_EQ(first[k], 0x5A) << k;
    // The rest of the first chunk, then the one added.
    uint8_t* const rest = arena.Take(CByteArena::CHUNK - 1000);
    EXPECT_EQ(rest, first + 1000);
    uint8_t* const next = arena.Take(64);
    EXPECT_EQ(next, ahead);
    EXPECT_EQ(arena.BytesHeld(), 2 * CByteArena::CHUNK);
    EXPECT_EQ(arena.BytesAhead(), CByteArena::CHUNK - 64);
    // After Clear every chunk kept lies ahead.
    arena.Clear();
    EXPECT_EQ(arena.BytesAhead(), 2 * CByteArena::CHUNK);
}

// The delay's two forms are one fact: 1024 ticks of the 90 kHz clock.
TEST(Constants, TheDelayFactorIsTheDelayTicksInSeconds)
{
    EXPECT_FLOAT_EQ(SPU_DELAY_SECONDS, static_cast<float>(SPU_DELAY_TICKS / 90000.0));
    EXPECT_EQ(SPU_DELAY_TICKS, 1024);
}
