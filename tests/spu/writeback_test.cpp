// Write-back into the packs and reload from them, with faults and files that
// changed underneath.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/packio.h"
#include "fixtures/test_util.h"
#include "spu_helpers.h"

using namespace spu_test;

using test_util::ReadAll;
using test_util::WriteAll;

namespace {

struct FileCloser {
    void operator()(FILE* f) const
    {
        if (f) std::fclose(f);
    }
};
using File = std::unique_ptr<FILE, FileCloser>;

// A noisy picture: runs of one pixel, so that it takes several packs.
fixtures::SpuDesc NoisyDesc()
{
    return Desc(Image(360, 76, [](int x, int y) { return (x * 7 + y * 3 + x * y) % 4; }), 40, 450);
}

// One VOB file: a NAV pack, the SPU of stream 0 over packs with h = 5 then
// 0, a padding pack between, and an SPU of stream 1 after.
struct VobFixture {
    std::string path;
    std::vector<uint8_t> spu;
    std::vector<int> lbas;  // the packs of the stream-0 SPU
    File file;

    explicit VobFixture(const std::string& name, const fixtures::SpuDesc& desc = NoisyDesc())
    {
        const std::string dir = test_util::ScratchDir("spu_" + name);
        spu = fixtures::EncodeSpu(desc);
        {
            fixtures::VobSetWriter writer(dir);
            writer.Put(fixtures::NavPack(1, 1));
            const auto packs = fixtures::SubpicPacks(spu, 0, {5, 0});
            for (size_t i = 0; i < packs.size(); ++i) {
                lbas.push_back(static_cast<int>(writer.PackCount()));
                writer.Put(packs[i]);
                if (i == 0) writer.Put(fixtures::PaddingPack());
            }
            writer.Put(fixtures::SubpicPacks(fixtures::EncodeSpu(Desc(Image(8, 2, [](int, int) { return 1; })))
                                             , 1));
            writer.Close();
            path = writer.Paths().at(0);
        }
        file.reset(std::fopen(path.c_str(), "rb+"));
    }

    // Assembles the stream-0 SPU from the file, as the scan does.
    std::unique_ptr<CSubpic> Load() const
    {
        auto sp = std::make_unique<CSubpic>();
        for (int lba : lbas) {
            uint8_t pack[PACK_SIZE];
            EXPECT_TRUE(ReadPackAt(file.get(), lba, pack));
            sp->AddPack(pack, file.get(), lba, 0, 1, 1, 0);
        }
        EXPECT_TRUE(sp->complete);
        return sp;
    }

    std::vector<uint8_t> Pack(const std::vector<uint8_t>& data, int lba) const
    {
        return std::vector<uint8_t>(data.begin() + lba * PACK_SIZE, data.begin() + (lba + 1) * PACK_SIZE);
    }
};

// Clears the fault hooks at the end of a test, whatever happens.
struct FaultGuard {
    ~FaultGuard()
    {
        g_packWriteFault = nullptr;
        g_packReadFault = nullptr;
    }
};

}  // namespace

TEST(WriteBack, WritesOnlyThePayloadOfTheSpusPacks)
{
    VobFixture vob("write");
    ASSERT_TRUE(vob.file);
    ASSERT_GE(vob.lbas.size(), 4u);
    const auto before = ReadAll(vob.path);
    auto sp = vob.Load();
    ASSERT_EQ(sp->packHeaderLength[0], 5);
    ASSERT_EQ(sp->Move(-20), 0);
    const std::vector<uint8_t> moved(sp->bytes, sp->bytes + sp->size);
    ASSERT_NE(moved, vob.spu);
    ASSERT_EQ(sp->Write(), 0);
    EXPECT_EQ(sp->modified, 0);
    // The place written is the zero point of the next move, as after a reload.
    EXPECT_EQ(sp->moveOffset, 0);
    EXPECT_EQ(sp->origSy, sp->sy);
    ASSERT_EQ(sp->Move(0), 0);
    EXPECT_EQ(sp->modified, 0);
    EXPECT_EQ(std::vector<uint8_t>(sp->bytes, sp->bytes + sp->size), moved);

    // The expected file: the original with the SPU's bytes put in their places.
    std::vector<uint8_t> expected = before;
    size_t o = 0;
    for (size_t i = 0; i < vob.lbas.size(); ++i) {
        const int h = i == 0 ? 5 : 0;
        const size_t n = std::min<size_t>(2024 - h, moved.size() - o);
        std::memcpy(expected.data() + vob.lbas[i] * PACK_SIZE + 24 + h, moved.data() + o, n);
        o += n;
    }
    EXPECT_EQ(ReadAll(vob.path), expected);
    auto again = vob.Load();
    EXPECT_EQ(std::vector<uint8_t>(again->bytes, again->bytes + again->size), moved);
    EXPECT_TRUE(SyncFile(vob.file.get()));
}

TEST(WriteBack, ReloadRestoresTheBytesOnDisk)
{
    VobFixture vob("reload");
    auto sp = vob.Load();
    ASSERT_EQ(sp->Move(30), 0);
    ASSERT_NE(std::vector<uint8_t>(sp->bytes, sp->bytes + sp->size), vob.spu);
    ASSERT_EQ(sp->Reload(), 0);
    EXPECT_EQ(std::vector<uint8_t>(sp->bytes, sp->bytes + sp->size), vob.spu);
    EXPECT_EQ(sp->modified, 0);
    EXPECT_EQ(sp->moveOffset, 0);
    EXPECT_FALSE(sp->decoded);
    EXPECT_EQ(sp->sy, 450);

    // Saved moves are what a reload finds: they become the new reference.
    ASSERT_EQ(sp->Move(-10), 0);
    ASSERT_EQ(sp->Write(), 0);
    ASSERT_EQ(sp->Reload(), 0);
    EXPECT_EQ(sp->origSy, 460);
    EXPECT_EQ(sp->moveOffset, 0);
}

TEST(WriteBack, EveryKindOfEditIsSavedAndTakenBackByReload)
{
    VobFixture vob("edit_kinds");
    auto sp = vob.Load();
    const uint8_t colors[4] = {7, 6, 5, 4}, contrasts[4] = {1, 2, 3, 4};
    auto editAll = [&](CSubpic& s) {
        ASSERT_EQ(s.SetForced(true), 0);
        ASSERT_EQ(s.MoveRight(-40), 0);
        ASSERT_EQ(s.SetColors(colors), 0);
        ASSERT_EQ(s.SetContrasts(contrasts), 0);
        ASSERT_EQ(s.Move(10), 0);
    };
    editAll(*sp);
    // Unsaved, a reload gives back the SPU as on disk.
    ASSERT_EQ(sp->Reload(), 0);
    EXPECT_EQ(std::vector<uint8_t>(sp->bytes, sp->bytes + sp->size), vob.spu);
    EXPECT_FALSE(sp->IsForced());
    EXPECT_EQ(sp->sx, 40);
    EXPECT_EQ(sp->origSx, 40);
    EXPECT_EQ(sp->listedColor[0], 3);
    EXPECT_EQ(sp->alpha[1], 240);

    // Saved, every edit is what a fresh load finds.
    editAll(*sp);
    ASSERT_EQ(sp->Write(), 0);
    auto again = vob.Load();
    EXPECT_TRUE(again->IsForced());
    EXPECT_EQ(again->sx, 0);
    EXPECT_EQ(again->sy, 440);
    EXPECT_EQ(std::vector<int>(again->listedColor, again->listedColor + 4), (std::vector<int>{7, 6, 5, 4}));
    EXPECT_EQ(std::vector<int>(again->listedContrast, again->listedContrast + 4), (std::vector<int>{1, 2, 3, 4}));
}

// A saved move that dropped lines from the top is the new reference after a
// reload, with its own visible lines: the next move up drops no more.
TEST(WriteBack, ReloadFindsTheVisibleLinesAfresh)
{
    struct VideoLines {
        int saved = g_videoLines.exchange(576);
        ~VideoLines() { g_videoLines = saved; }
    } pal;
    // 360 x 76 at row 450; lines 0..5 transparent, the rest noisy.
    VobFixture vob("reload_bounds", Desc(Image(360, 76, [](int x, int y) { return y < 6 ? 0 : 1 + (x * 7 + y) % 3; }),
                                         40, 450));
    auto sp = vob.Load();
    ASSERT_EQ(sp->Move(600), 0);
    EXPECT_EQ(sp->firstUsedLine, 6);
    EXPECT_EQ(sp->moveOffset, 454);  // the area to row 2, then lines 0..5 dropped
    ASSERT_EQ(sp->Write(), 0);
    ASSERT_EQ(sp->Reload(), 0);
    EXPECT_EQ(sp->origSy, 2);
    ASSERT_EQ(sp->Move(600), 0);
    EXPECT_EQ(sp->firstUsedLine, 0);
    EXPECT_EQ(sp->lastUsedLine, 69);
    EXPECT_EQ(sp->moveOffset, 0);
    EXPECT_EQ(sp->sy, 2);
    EXPECT_EQ(sp->ey, 71);
}

TEST(WriteBack, FailedPackWriteStopsThereAndKeepsModified)
{
    ErrorCatcher errors;
    FaultGuard guard;
    VobFixture vob("write_fault");
    const auto before = ReadAll(vob.path);
    auto sp = vob.Load();
    ASSERT_EQ(sp->Move(-40), 0);
    // A byte changed in the part of every pack, so each rewrite shows.
    for (int i = 0; i < sp->packCount; ++i) sp->bytes[std::min<int>(10 + i * 2024, sp->size - 1)] ^= 0x55;
    const int base = g_packWriteCount.load();
    g_packWriteFault = [base](int index) { return index == base + 2; };
    EXPECT_EQ(sp->Write(), -1);
    EXPECT_EQ(sp->modified, 1);
    ASSERT_EQ(errors.texts().size(), 1u);
    EXPECT_EQ(errors.texts()[0], "Failed to write 2-th subpic pack at LBA " + std::to_string(vob.lbas[2]) + "\n");

    const auto after = ReadAll(vob.path);
    EXPECT_NE(vob.Pack(after, vob.lbas[0]), vob.Pack(before, vob.lbas[0]));
    EXPECT_NE(vob.Pack(after, vob.lbas[1]), vob.Pack(before, vob.lbas[1]));
    EXPECT_EQ(vob.Pack(after, vob.lbas[2]), vob.Pack(before, vob.lbas[2]));
    EXPECT_EQ(vob.Pack(after, vob.lbas[3]), vob.Pack(before, vob.lbas[3]));

    // The next save completes the SPU.
    g_packWriteFault = nullptr;
    EXPECT_EQ(sp->Write(), 0);
    EXPECT_EQ(sp->modified, 0);
    auto again = vob.Load();
    EXPECT_EQ(std::vector<uint8_t>(again->bytes, again->bytes + again->size),
              std::vector<uint8_t>(sp->bytes, sp->bytes + sp->size));
}

TEST(WriteBack, FailedPackReadWritesNothing)
{
    ErrorCatcher errors;
    FaultGuard guard;
    VobFixture vob("read_fault");
    const auto before = ReadAll(vob.path);
    auto sp = vob.Load();
    ASSERT_EQ(sp->Move(-40), 0);
    const std::vector<uint8_t> moved(sp->bytes, sp->bytes + sp->size);
    const int base = g_packReadCount.load();
    g_packReadFault = [base](int index) { return index == base + 1; };
    EXPECT_EQ(sp->Write(), -1);
    EXPECT_EQ(ReadAll(vob.path), before);
    EXPECT_EQ(sp->modified, 1);

    const int reloadBase = g_packReadCount.load();
    g_packReadFault = [reloadBase](int index) { return index == reloadBase + 3; };
    EXPECT_EQ(sp->Reload(), -1);
    // A failed reload leaves the SPU as it was.
    EXPECT_EQ(std::vector<uint8_t>(sp->bytes, sp->bytes + sp->size), moved);
    EXPECT_EQ(sp->modified, 1);
    EXPECT_EQ(sp->moveOffset, -40);
    EXPECT_TRUE(sp->decoded);

    const std::string lba1 = std::to_string(vob.lbas[1]), lba3 = std::to_string(vob.lbas[3]);
    EXPECT_EQ(errors.texts(), (std::vector<std::string>{"Failed to seek/read 1-th subpic pack at LBA " + lba1 + "\n",
                                                        "Failed to seek/read 3-th subpic pack at LBA " + lba3 + "\n"}));
}

TEST(WriteBack, PackChangedUnderneathIsRefusedWhole)
{
    struct Case {
        const char* name;
        int offset;  // in the third pack of the SPU
        uint8_t value;
    } cases[] = {
        {"video instead", 17, 0xE0},
        {"header length", 22, 3},
        {"other stream", 23, 0x21},
        {"audio stream", 23, 0x80},
        // Same stream and header: another SPU re-muxed to this place.
        {"payload byte", 24 + 300, 0x5A},
        {"last byte", PACK_SIZE - 1, 0xA5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ErrorCatcher errors;
        VobFixture vob(std::string("changed_") + std::to_string(c.offset) + "_" + std::to_string(c.value));
        auto sp = vob.Load();
        ASSERT_EQ(sp->Move(-40), 0);
        const std::vector<uint8_t> moved(sp->bytes, sp->bytes + sp->size);
        std::vector<uint8_t> changed = ReadAll(vob.path);
        changed[vob.lbas[2] * PACK_SIZE + c.offset] = c.value;
        WriteAll(vob.path, changed);

        EXPECT_EQ(sp->Write(), -1);
        EXPECT_EQ(ReadAll(vob.path), changed);
        EXPECT_EQ(sp->modified, 1);
        EXPECT_EQ(sp->Reload(), -1);
        EXPECT_EQ(std::vector<uint8_t>(sp->bytes, sp->bytes + sp->size), moved);
        const std::string lba = std::to_string(vob.lbas[0]);
        EXPECT_EQ(errors.texts(),
                  (std::vector<std::string>{"The VOB file changed since the scan: subpic at LBA " + lba + " not written",
                                            "The VOB file changed since the scan: subpic at LBA " + lba +
                                                " not reloaded"}));
    }
}

TEST(WriteBack, IncompleteSpuIsNeitherWrittenNorReloaded)
{
    ErrorCatcher errors;
    VobFixture vob("incomplete");
    CSubpic sp;
    uint8_t pack[PACK_SIZE];
    ASSERT_TRUE(ReadPackAt(vob.file.get(), vob.lbas[0], pack));
    ASSERT_EQ(sp.AddPack(pack, vob.file.get(), vob.lbas[0], 0, 1, 1, 0), 0);
    const auto before = ReadAll(vob.path);
    EXPECT_EQ(sp.Write(), -1);
    EXPECT_EQ(sp.Reload(), -1);
    EXPECT_EQ(ReadAll(vob.path), before);
    EXPECT_TRUE(errors.texts().empty());
}

TEST(PackIo, ShortFileAndClosedStreamFail)
{
    const std::string dir = test_util::ScratchDir("spu_packio");
    const std::string path = dir + "/short.VOB";
    WriteAll(path, std::vector<uint8_t>(PACK_SIZE + 100, 7));
    File f(std::fopen(path.c_str(), "rb+"));
    ASSERT_TRUE(f);
    uint8_t pack[PACK_SIZE];
    EXPECT_TRUE(ReadPackAt(f.get(), 0, pack));
    EXPECT_FALSE(ReadPackAt(f.get(), 1, pack));  // only 100 bytes there
    EXPECT_FALSE(ReadPackAt(f.get(), -1, pack));
    EXPECT_FALSE(ReadPackAt(nullptr, 0, pack));
    EXPECT_FALSE(WritePackAt(nullptr, 0, pack));
    // 64-bit offsets: an LBA whose byte offset is beyond 4 GiB seeks there.
    std::memset(pack, 9, sizeof pack);
    EXPECT_FALSE(ReadPackAt(f.get(), 3'000'000, pack));
    File ro(std::fopen(path.c_str(), "rb"));
    EXPECT_FALSE(WritePackAt(ro.get(), 0, pack));  // the write reports the failure
    EXPECT_EQ(ReadAll(path), std::vector<uint8_t>(PACK_SIZE + 100, 7));
}

TEST(WriteBack, PreparePacksShowsEachPackBeforeAndAfterAndWritesNothing)
{
    VobFixture vob("prepare");
    const auto disk = ReadAll(vob.path);
    auto sp = vob.Load();
    ASSERT_EQ(sp->Move(-20), 0);
    std::vector<CSubpic::PackImage> images;
    ASSERT_EQ(sp->PreparePacks(images), 0);
    EXPECT_EQ(ReadAll(vob.path), disk);
    ASSERT_EQ(images.size(), vob.lbas.size());

    // Each image: the pack as on disk, and the same pack with its part of
    // the moved SPU's bytes in its payload.
    std::vector<uint8_t> payloads;
    for (size_t i = 0; i < images.size(); ++i) {
        const CSubpic::PackImage& image = images[i];
        EXPECT_EQ(image.file, vob.file.get());
        EXPECT_EQ(image.lba, vob.lbas[i]);
        const auto before = vob.Pack(disk, vob.lbas[i]);
        EXPECT_EQ(std::vector<uint8_t>(image.before, image.before + PACK_SIZE), before);
        const int start = 24 + before[22];
        EXPECT_EQ(std::vector<uint8_t>(image.after, image.after + start),
                  std::vector<uint8_t>(before.begin(), before.begin() + start));
        payloads.insert(payloads.end(), image.after + start, image.after + PACK_SIZE);
    }
    payloads.resize(sp->size);
    EXPECT_EQ(payloads, std::vector<uint8_t>(sp->bytes, sp->bytes + sp->size));

    // Written, the images are what the file holds, and what the next write
    // checks against.
    ASSERT_EQ(sp->WritePacks(images), 0);
    const auto written = ReadAll(vob.path);
    for (size_t i = 0; i < images.size(); ++i)
        EXPECT_EQ(vob.Pack(written, vob.lbas[i]), std::vector<uint8_t>(images[i].after, images[i].after + PACK_SIZE));
    EXPECT_EQ(sp->modified, 1);  // WritePacks leaves that to Write
    ASSERT_EQ(sp->Move(0), 0);
    EXPECT_EQ(sp->Write(), 0);
    EXPECT_EQ(ReadAll(vob.path), disk);
}

TEST(WriteBack, WritePacksRefusesImagesOfOtherPacks)
{
    ErrorCatcher errors;
    VobFixture vob("foreign_images");
    const auto disk = ReadAll(vob.path);
    auto sp = vob.Load();
    std::vector<CSubpic::PackImage> images;
    ASSERT_EQ(sp->PreparePacks(images), 0);
    for (auto& image : images) image.after[2000] ^= 1;
    auto shorter = images;
    shorter.pop_back();
    auto moved = images;
    moved[1].lba += 1;
    EXPECT_EQ(sp->WritePacks(shorter), -1);
    EXPECT_EQ(sp->WritePacks(moved), -1);
    EXPECT_EQ(ReadAll(vob.path), disk);
    EXPECT_EQ(errors.texts().size(), 2u);
}
