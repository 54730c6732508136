// A DVD-Video disc image, made at test time from a real title set with
// genisoimage: the scan of the image is the scan of its folder, an edit saved
// in the image is the same edit made on the folder byte for byte (the image
// unpacked with xorriso), libdvdread still reads the edited image, undo gives
// back the original image, and an image that cannot be edited safely is
// refused or read with its reason.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>
#include <gtest/gtest.h>
#include <udfread/udfread.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "catalog/subpiccatalog.h"
#include "catalog/vobfolder.h"
#include "common/setfile.h"
#include "e2e_util.h"
#include "peer_oracle.h"
#include "fixtures/authoring.h"
#include "fixtures/test_util.h"
#include "spu/subpic.h"

#ifdef TESSERA_CLI_PATH

namespace fs = std::filesystem;

namespace {

bool Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

bool HaveTools() { return Shell("command -v genisoimage") && Shell("command -v xorriso") && Shell("command -v 7z"); }

// The title set of the tests: two cells, two streams.
fixtures::AuthoringDesc Desc()
{
    fixtures::AuthoringDesc d;
    d.seconds = 4.0;
    d.streams = 2;
    d.spusPerStream = 3;
    return d;
}

// The authored VIDEO_TS with its title VOB cut in two at a pack in its middle
// (VTS_01_1.VOB and VTS_01_2.VOB, as a longer title has them: the IFO counts
// sectors from the first title VOB's start, so it holds as it is).
std::string SplitCopy(const std::string& videoTs, const std::string& to)
{
    fs::create_directories(to);
    for (const auto& e : fs::directory_iterator(videoTs))
        if (e.path().filename() != "VTS_01_1.VOB") fs::copy_file(e.path(), to + "/" + e.path().filename().string());
    const std::vector<uint8_t> vob = e2e::ReadFile(videoTs + "/VTS_01_1.VOB");
    const size_t half = vob.size() / 2 / 2048 * 2048;
    test_util::WriteAll(to + "/VTS_01_1.VOB", std::vector<uint8_t>(vob.begin(), vob.begin() + static_cast<long>(half)));
    test_util::WriteAll(to + "/VTS_01_2.VOB", std::vector<uint8_t>(vob.begin() + static_cast<long>(half), vob.end()));
    return to;
}

// An image of the disc folder above `videoTs`; with `others`, files and a
// folder beside VIDEO_TS so that its files lie elsewhere in the image.
std::string MakeImage(const std::string& dir, const std::string& videoTs, bool others)
{
    const std::string root = dir + "/root";
    fs::remove_all(root);
    fs::create_directories(root);
    fs::copy(videoTs, root + "/VIDEO_TS");
    fs::create_directories(root + "/AUDIO_TS");
    if (others) {
        fs::create_directories(root + "/EXTRAS");
        test_util::WriteAll(root + "/EXTRAS/NOTES.BIN", std::vector<uint8_t>(300001, 0x5a));
        test_util::WriteAll(root + "/A_FIRST.TXT", std::vector<uint8_t>(5000, 'a'));
    }
    const std::string image = dir + (others ? "/others.iso" : "/plain.iso");
    EXPECT_TRUE(Shell("genisoimage -quiet -dvd-video -udf -o '" + image + "' '" + root + "'")) << image;
    return image;
}

std::vector<std::string> TitlesOf(const std::string& place)
{
    const std::vector<TitleSetFiles> sets = TitleSetsInFolder(place);
    const TitleSetFiles* titles = FindTitleSet(sets, "1");
    return titles ? titles->paths : std::vector<std::string>{};
}

std::unique_ptr<CSubpicCatalog> Open(const std::vector<std::string>& paths, ScanWay way = SCAN_WAY_AUTO, int threads = 0)
{
    auto catalog = std::make_unique<CSubpicCatalog>();
    catalog->scanWay = way;
    catalog->scanThreads = threads;
    if (catalog->OpenFiles(paths, CSubpicCatalog::OPEN_READ) == 0) catalog->Scan();
    return catalog;
}

// UDF descriptors (ECMA-167): a 16-byte tag (identifier at 0, checksum of
// the tag's other bytes at 4, CRC of the body at 8 over the length at 10,
// the descriptor's own block at 12). A Partition Descriptor (5) has its
// start block at 188; a File Entry (261) its information length at 56, the
// lengths of its extended attributes and allocation descriptors at 168 and
// 172, and the descriptors after the attributes from 176, short_ad (8
// bytes: length, partition block) when the ICB tag's flags (34) say 0.
constexpr size_t UDF_BLOCK = 2048;

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) { return Le16(p) | static_cast<uint32_t>(Le16(p + 2)) << 16; }
void PutLe16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void PutLe32(uint8_t* p, uint32_t v)
{
    PutLe16(p, v);
    PutLe16(p + 2, v >> 16);
}

uint8_t TagChecksum(const uint8_t* tag)
{
    unsigned sum = 0;
    for (int i = 0; i < 16; ++i)
        if (i != 4) sum += tag[i];
    return static_cast<uint8_t>(sum);
}

// CRC-CCITT (polynomial 0x1021, starting at 0), as UDF tags carry it.
uint16_t TagCrc(const uint8_t* data, size_t size)
{
    uint16_t crc = 0;
    for (size_t i = 0; i < size; ++i) {
        crc ^= static_cast<uint16_t>(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

bool TagAt(const std::vector<uint8_t>& image, size_t block, uint16_t id)
{
    const uint8_t* tag = image.data() + block * UDF_BLOCK;
    return Le16(tag) == id && TagChecksum(tag) == tag[4];
}

// The first sector of `inner` ("/VIDEO_TS/X") in the image and its size, as
// libudfread reads them, and how many runs of consecutive sectors it spans.
struct UdfFile {
    bool found = false;
    uint32_t first = 0;
    int64_t size = 0;
    int runs = 0;
    std::vector<uint8_t> bytes;
};
UdfFile ReadWithUdfread(const std::string& image, const std::string& inner)
{
    UdfFile out;
    udfread* udf = udfread_init();
    if (!udf || udfread_open(udf, image.c_str()) < 0) {
        if (udf) udfread_close(udf);
        return out;
    }
    if (UDFFILE* file = udfread_file_open(udf, inner.c_str())) {
        out.found = true;
        out.size = udfread_file_size(file);
        const auto blocks = static_cast<uint32_t>((out.size + UDF_BLOCK - 1) / UDF_BLOCK);
        out.first = udfread_file_lba(file, 0);
        for (uint32_t b = 0; b < blocks; ++b)
            out.runs += b == 0 || udfread_file_lba(file, b) != udfread_file_lba(file, b - 1) + 1;
        out.bytes.resize(static_cast<size_t>(out.size));
        if (udfread_file_read(file, out.bytes.data(), out.bytes.size()) != static_cast<ssize_t>(out.bytes.size()))
            out.bytes.clear();
        udfread_file_close(file);
    }
    udfread_close(udf);
    return out;
}

// Makes `inner` of the image two extents, as a file written in two goes
// lies on a disc: its first `firstBlocks` sectors stay, the rest is copied to
// the image's end and the file's File Entry names both (its tag's checksum
// and CRC made anew). False when the image has no such single extent file.
bool FragmentFile(const std::string& image, const std::string& inner, uint32_t firstBlocks)
{
    const UdfFile file = ReadWithUdfread(image, inner);
    std::vector<uint8_t> bytes = e2e::ReadFile(image);
    const size_t blocks = bytes.size() / UDF_BLOCK;
    const auto fileBlocks = static_cast<uint32_t>((file.size + UDF_BLOCK - 1) / UDF_BLOCK);
    if (!file.found || file.runs != 1 || firstBlocks == 0 || firstBlocks >= fileBlocks) return false;
    size_t partition = 0;
    for (size_t b = 16; b < 512 && b < blocks && !partition; ++b)
        if (TagAt(bytes, b, 5)) partition = Le32(bytes.data() + b * UDF_BLOCK + 188);
    if (!partition) return false;
    for (size_t b = partition; b < blocks; ++b) {
        uint8_t* fe = bytes.data() + b * UDF_BLOCK;
        if (!TagAt(bytes, b, 261) || Le32(fe + 12) != b - partition || (Le16(fe + 34) & 7) != 0) continue;
        const uint32_t attributes = Le32(fe + 168), descriptors = Le32(fe + 172);
        uint8_t* ad = fe + 176 + attributes;
        if (descriptors != 8 || Le32(fe + 56) != file.size || Le32(ad + 4) + partition != file.first) continue;
        // The rest of the file at the image's end, a sector apart from the image's last.
        const size_t tail = blocks + 1;
        bytes.resize((tail + fileBlocks - firstBlocks) * UDF_BLOCK, 0);
        std::copy_n(bytes.begin() + static_cast<long>((file.first + firstBlocks) * UDF_BLOCK),
                    (fileBlocks - firstBlocks) * UDF_BLOCK, bytes.begin() + static_cast<long>(tail * UDF_BLOCK));
        PutLe32(ad, firstBlocks * UDF_BLOCK);
        PutLe32(ad + 8, static_cast<uint32_t>(file.size - firstBlocks * UDF_BLOCK));
        PutLe32(ad + 12, static_cast<uint32_t>(tail - partition));
        PutLe32(fe + 172, 16);
        const uint16_t crcLength = static_cast<uint16_t>(Le16(fe + 10) + 8);
        PutLe16(fe + 10, crcLength);
        PutLe16(fe + 8, TagCrc(fe + 16, crcLength));
        fe[4] = TagChecksum(fe);
        test_util::WriteAll(image, bytes);
        return true;
    }
    return false;
}

class DiscImage : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!HaveTools()) GTEST_SKIP() << "genisoimage, xorriso or 7z missing";
        E2E_AUTHOR_OR_SKIP(Desc(), authored);
        dir = test_util::ScratchDir(std::string("e2e_image_") +
                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        videoTs = SplitCopy(authored.videoTs, dir + "/set/VIDEO_TS");
        setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
    }
    void TearDown() override { unsetenv("XDG_DATA_HOME"); }
    fixtures::AuthoredSet authored;
    std::string dir, videoTs;
};

}  // namespace

TEST_F(DiscImage, TheScanOfAnImageIsTheScanOfItsFolder)
{
    for (bool others : {false, true}) {
        SCOPED_TRACE(others ? "files beside VIDEO_TS" : "plain");
        const std::string image = MakeImage(dir, videoTs, others);
        ASSERT_TRUE(IsDiscImage(image.c_str()));
        const std::vector<std::string> inImage = TitlesOf(image), inFolder = TitlesOf(videoTs);
        ASSERT_EQ(inImage.size(), 2u);
        EXPECT_EQ(inImage[0], image + "/VIDEO_TS/VTS_01_1.VOB");
        ASSERT_EQ(inFolder.size(), 2u);
        const auto b = Open(inFolder);
        // Mapped and read, on one thread and on several: the image's files
        // start where a page need not.
        for (const auto& [way, threads] : {std::pair{SCAN_WAY_MAP, 1}, std::pair{SCAN_WAY_READ, 1},
                                           std::pair{SCAN_WAY_READ, 3}, std::pair{SCAN_WAY_MAP, 3}}) {
        SCOPED_TRACE(std::to_string(way) + " on " + std::to_string(threads));
        const auto a = Open(inImage, way, threads);
        ASSERT_EQ(a->fileCount, 2);
        ASSERT_GT(b->spuCount.load(), 0);
        ASSERT_EQ(a->spuCount.load(), b->spuCount.load());
        EXPECT_EQ(a->scanErrors.load(), 0);
        ASSERT_TRUE(a->HasIfoTables());
        for (int s = 0; s < 2; ++s)
            EXPECT_EQ(std::string(a->StreamAttributesOf(s).language), std::string(b->StreamAttributesOf(s).language));
        for (int k = 0; k < a->spuCount.load(); ++k) {
            SCOPED_TRACE(k);
            const CSubpic& x = *a->Spu(k);
            const CSubpic& y = *b->Spu(k);
            EXPECT_EQ(x.stream, y.stream);
            EXPECT_EQ(x.packLba[0], y.packLba[0]);
            EXPECT_EQ(x.vobId * 256 + x.cellId, y.vobId * 256 + y.cellId);
            EXPECT_EQ(e2e::Bytes(x), e2e::Bytes(y));
            Clut cx{}, cy{};
            ASSERT_TRUE(a->ClutFor(&x, &cx));
            ASSERT_TRUE(b->ClutFor(&y, &cy));
            EXPECT_EQ(std::memcmp(cx.rgb, cy.rgb, sizeof cx.rgb), 0);
            const TitleTimes tx = a->TimesOf(&x), ty = b->TimesOf(&y);
            EXPECT_EQ(tx.start, ty.start);
            EXPECT_EQ(tx.end, ty.end);
            EXPECT_FALSE(tx.relativeToSet);
        }
        }
    }
}

// Files of many mapping windows, at no multiple of 2 MiB of the image: each
// way of the scan reads every pack once, as from the folder.
TEST_F(DiscImage, FilesOfManyWindowsScanAsTheirFolderDoes)
{
    const std::vector<uint8_t> vob = e2e::ReadFile(authored.videoTs + "/VTS_01_1.VOB");
    const std::string root = dir + "/large", folder = root + "/VIDEO_TS";
    fs::create_directories(folder);
    for (const auto& [name, copies] : {std::pair{"VTS_01_1.VOB", 70}, std::pair{"VTS_01_2.VOB", 31}}) {
        std::vector<uint8_t> bytes;
        for (int k = 0; k < copies; ++k) bytes.insert(bytes.end(), vob.begin(), vob.end());
        test_util::WriteAll(folder + "/" + name, bytes);
    }
    test_util::WriteAll(root + "/A_FIRST.TXT", std::vector<uint8_t>(300001, 'a'));
    const std::string image = dir + "/large.iso";
    ASSERT_TRUE(Shell("genisoimage -quiet -udf -o '" + image + "' '" + root + "'"));
    fs::remove(root + "/A_FIRST.TXT");
    const std::vector<std::string> inImage = TitlesOf(image), inFolder = TitlesOf(folder);
    ASSERT_EQ(inImage.size(), 2u);
    const int fd = OpenSetFile(inImage[0].c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_NE(SpanOf(fd).base % (2 << 20), 0);
    CloseSetFile(fd);
    const auto b = Open(inFolder);
    ASSERT_GT(b->spuCount.load(), 100);
    for (const auto& [way, threads] : {std::pair{SCAN_WAY_MAP, 1}, std::pair{SCAN_WAY_MAP, 3},
                                       std::pair{SCAN_WAY_READ, 1}, std::pair{SCAN_WAY_READ, 3}}) {
        SCOPED_TRACE(std::to_string(way) + " on " + std::to_string(threads));
        const auto a = Open(inImage, way, threads);
        EXPECT_EQ(a->scanErrors.load(), 0);
        for (int i = 0; i < 2; ++i) EXPECT_EQ(a->filePackCount[i], b->filePackCount[i]);
        ASSERT_EQ(a->spuCount.load(), b->spuCount.load());
        for (int k = 0; k < a->spuCount.load(); ++k) {
            ASSERT_EQ(a->Spu(k)->packLba[0], b->Spu(k)->packLba[0]) << k;
            ASSERT_EQ(e2e::Bytes(*a->Spu(k)), e2e::Bytes(*b->Spu(k))) << k;
        }
    }
}

TEST_F(DiscImage, AnEditSavedInTheImageIsTheEditOfTheFolderAndUndoGivesTheImageBack)
{
    const std::string image = MakeImage(dir, videoTs, true);
    const std::string folder = dir + "/folder";
    fs::copy(videoTs, folder);
    const std::vector<uint8_t> original = e2e::ReadFile(image);
    std::string out;
    const char* const edits[] = {"move --lines 8 --spu 0 --write", "set --colors 1,2,3,0 --spu 1 --write",
                                 "fit --rows 100-400 --write"};
    for (const char* edit : edits) {
        SCOPED_TRACE(edit);
        ASSERT_EQ(e2e::RunCli(edit, {image}, out), 0) << out;
        ASSERT_EQ(e2e::RunCli(edit, {folder}, out), 0) << out;
    }
    // Unpacked, the image's VOB files are the folder's.
    const std::string unpacked = dir + "/unpacked";
    ASSERT_TRUE(Shell("xorriso -osirrox on -indev '" + image + "' -extract /VIDEO_TS '" + unpacked + "'"));
    for (const char* name : {"VTS_01_1.VOB", "VTS_01_2.VOB", "VTS_01_0.IFO"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> edited = e2e::ReadFile(folder + "/" + name);
        ASSERT_FALSE(edited.empty());
        EXPECT_TRUE(e2e::ReadFile(unpacked + "/" + name) == edited);
    }
    EXPECT_FALSE(e2e::ReadFile(folder + "/VTS_01_1.VOB") == e2e::ReadFile(videoTs + "/VTS_01_1.VOB"));
    // 7z, which reads the UDF side, unpacks the same files as xorriso.
    const std::string by7z = dir + "/unpacked-7z";
    ASSERT_TRUE(Shell("7z x -y '-o" + by7z + "' '" + image + "' VIDEO_TS"));
    size_t compared = 0;
    for (const auto& e : fs::directory_iterator(unpacked)) {
        SCOPED_TRACE(e.path().filename().string());
        EXPECT_TRUE(e2e::ReadFile(by7z + "/VIDEO_TS/" + e.path().filename().string()) == e2e::ReadFile(e.path()));
        ++compared;
    }
    EXPECT_EQ(compared, 6u);
    EXPECT_EQ(static_cast<size_t>(std::distance(fs::directory_iterator(by7z + "/VIDEO_TS"), fs::directory_iterator())),
              compared);
    // FFmpeg's demuxer and DVD subtitle decoder find each caption of the
    // unpacked files at the rows the edits moved it to.
    std::string error;
    const std::vector<std::string> before = {videoTs + "/VTS_01_1.VOB", videoTs + "/VTS_01_2.VOB"};
    const std::vector<std::string> after = {unpacked + "/VTS_01_1.VOB", unpacked + "/VTS_01_2.VOB"};
    const auto peerBefore = e2e::DemuxSubpictures(before, error), peerAfter = e2e::DemuxSubpictures(after, error);
    ASSERT_TRUE(error.empty()) << error;
    ASSERT_EQ(peerAfter.size(), peerBefore.size());
    const auto wasSet = e2e::ScanSet(before), nowSet = e2e::ScanSet(after);
    ASSERT_EQ(static_cast<size_t>(nowSet->spuCount.load()), peerAfter.size());
    int moved = 0;
    for (int k = 0; k < nowSet->spuCount.load(); ++k) {
        SCOPED_TRACE(k);
        const CSubpic& was = *wasSet->Spu(k);
        const CSubpic& now = *nowSet->Spu(k);
        const int64_t pack = e2e::SetOffset(*nowSet, now) / 2048;
        const auto peer = std::find_if(peerAfter.begin(), peerAfter.end(), [&](const e2e::DemuxedSpu& d) {
            return d.pos / 2048 == pack && d.stream == now.stream;
        });
        ASSERT_NE(peer, peerAfter.end());
        const e2e::PeerBitmap a = e2e::PeerDecode(peerBefore[static_cast<size_t>(peer - peerAfter.begin())].bytes);
        const e2e::PeerBitmap b = e2e::PeerDecode(peer->bytes);
        ASSERT_TRUE(a.found && b.found);
        EXPECT_EQ(b.y - a.y, now.sy - was.sy);
        EXPECT_EQ(b.x, a.x);
        EXPECT_EQ(b.h, a.h);
        EXPECT_GE(b.y, 100);
        EXPECT_LE(b.y + b.h - 1, 400);
        moved += b.y != a.y;
    }
    EXPECT_GT(moved, 0);
    // The image keeps its size, and only bytes of its VOB files changed.
    const std::vector<uint8_t> edited = e2e::ReadFile(image);
    ASSERT_EQ(edited.size(), original.size());
    std::vector<FileSpan> vobs;
    for (const std::string& p : TitlesOf(image)) {
        const int fd = OpenSetFile(p.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        vobs.push_back(SpanOf(fd));
        CloseSetFile(fd);
    }
    size_t changed = 0, outside = 0;
    for (size_t i = 0; i < edited.size(); ++i) {
        if (edited[i] == original[i]) continue;
        ++changed;
        bool inVob = false;
        for (const FileSpan& s : vobs) inVob |= static_cast<int64_t>(i) >= s.base && static_cast<int64_t>(i) < s.base + s.length;
        outside += !inVob;
    }
    EXPECT_GT(changed, 0u);
    EXPECT_EQ(outside, 0u);
    // libdvdread reads the edited image and its IFOs.
    dvd_reader_t* dvd = DVDOpen(image.c_str());
    ASSERT_NE(dvd, nullptr);
    ifo_handle_t* vmg = ifoOpen(dvd, 0);
    ifo_handle_t* vts = ifoOpen(dvd, 1);
    EXPECT_NE(vmg, nullptr);
    EXPECT_NE(vts, nullptr);
    if (vts) ifoClose(vts);
    if (vmg) ifoClose(vmg);
    DVDClose(dvd);
    // Each undo takes one save back; after three the image is as it was.
    for (int u = 0; u < 3; ++u) ASSERT_EQ(e2e::RunCli("undo", {image}, out), 0) << u;
    EXPECT_TRUE(e2e::ReadFile(image) == original);
    // The image's saves and the folder's are kept apart.
    std::vector<std::string> journals;
    for (const auto& e : fs::directory_iterator(dir + "/data/tessera/undo")) journals.push_back(e.path().filename());
    EXPECT_EQ(journals.size(), 2u);
}

TEST_F(DiscImage, AnImageThatCannotBeEditedSafelyIsRefusedOrReadWithItsReason)
{
    const std::string image = MakeImage(dir, videoTs, false);
    const std::string cli = TESSERA_CLI_PATH;
    const auto run = [&](const std::string& args, std::string& err) {
        const std::string errFile = dir + "/stderr.txt";
        const int status = std::system((cli + " " + args + " >/dev/null 2>'" + errFile + "'").c_str());
        const std::vector<uint8_t> bytes = e2e::ReadFile(errFile);
        err.assign(bytes.begin(), bytes.end());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    std::string err;
    // Another program writes the image: read, not written.
    {
        const int other = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
        EXPECT_EQ(run("list '" + image + "'", err), 0) << err;
        const std::vector<uint8_t> before = e2e::ReadFile(image);
        EXPECT_EQ(run("move --lines 2 --write '" + image + "'", err), 1);
        EXPECT_EQ(err, image + "/VIDEO_TS/VTS_01_1.VOB is open for writing in another program\n");
        EXPECT_TRUE(e2e::ReadFile(image) == before);
        // The window's policy: the set opens for reading.
        CSubpicCatalog catalog;
        ASSERT_EQ(catalog.OpenFiles(TitlesOf(image), CSubpicCatalog::OPEN_WRITE_OR_READ), 0);
        EXPECT_EQ(catalog.readOnlyReason, READ_ONLY_HELD);
        ::close(other);
    }
    // Cut short inside its last VOB file.
    const std::string cut = dir + "/cut.iso";
    fs::copy_file(image, cut);
    const int fd = OpenSetFile((image + "/VIDEO_TS/VTS_01_2.VOB").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const FileSpan last = SpanOf(fd);
    CloseSetFile(fd);
    fs::resize_file(cut, static_cast<uintmax_t>(last.base + last.length / 2));
    EXPECT_EQ(run("list '" + cut + "'", err), 1);
    EXPECT_EQ(err, "Error: " + cut + " ends before VTS_01_2.VOB does: the image is cut short\n");
    // Cut short before its directory: said so, not taken for a disc without VIDEO_TS.
    fs::resize_file(cut, 100 * 2048);
    EXPECT_FALSE(IsDiscImage(cut.c_str()));
    EXPECT_EQ(DiscImageProblem(cut.c_str()), cut + " ends before its file system does: the image is cut short");
    // No VIDEO_TS folder: no disc image to open.
    const std::string bare = dir + "/bare";
    fs::create_directories(bare + "/DATA");
    test_util::WriteAll(bare + "/DATA/FILE.BIN", std::vector<uint8_t>(100000, 1));
    const std::string noVideo = dir + "/novideo.iso";
    ASSERT_TRUE(Shell("genisoimage -quiet -udf -o '" + noVideo + "' '" + bare + "'"));
    EXPECT_FALSE(IsDiscImage(noVideo.c_str()));
    EXPECT_EQ(run("list '" + noVideo + "'", err), 1);
    EXPECT_EQ(err, "Error: " + noVideo + " holds no VIDEO_TS folder: it is no DVD-Video disc image\n");
}

TEST_F(DiscImage, AnImageWhoseVobFileIsTwoExtentsIsRefusedNamingItAndNothingIsWritten)
{
    const std::string plain = MakeImage(dir, videoTs, false);
    const std::string image = dir + "/fragmented.iso";
    fs::copy_file(plain, image);
    const UdfFile before = ReadWithUdfread(image, "/VIDEO_TS/VTS_01_1.VOB");
    ASSERT_TRUE(before.found);
    ASSERT_TRUE(FragmentFile(image, "/VIDEO_TS/VTS_01_1.VOB", 40));
    // libudfread reads the file as two runs of sectors, with all its bytes.
    const UdfFile after = ReadWithUdfread(image, "/VIDEO_TS/VTS_01_1.VOB");
    ASSERT_TRUE(after.found);
    EXPECT_EQ(before.runs, 1);
    EXPECT_EQ(after.runs, 2);
    EXPECT_EQ(after.size, before.size);
    EXPECT_TRUE(after.bytes == e2e::ReadFile(videoTs + "/VTS_01_1.VOB"));
    // The other VOB file is as it was.
    EXPECT_EQ(ReadWithUdfread(image, "/VIDEO_TS/VTS_01_2.VOB").runs, 1);

    const std::string why =
        "VTS_01_1.VOB in " + image + " is not one contiguous run of sectors, as a DVD-Video file must be";
    const std::vector<uint8_t> original = e2e::ReadFile(image);
    const std::string cli = TESSERA_CLI_PATH;
    for (const char* command : {"list", "info", "move --lines 2 --write"}) {
        SCOPED_TRACE(command);
        const std::string errFile = dir + "/stderr.txt";
        const int status = std::system((cli + " " + command + " '" + image + "' >/dev/null 2>'" + errFile + "'").c_str());
        const std::vector<uint8_t> err = e2e::ReadFile(errFile);
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1);
        EXPECT_EQ(std::string(err.begin(), err.end()), "Error: " + why + "\n");
    }
    CSubpicCatalog catalog;
    CSubpicCatalog::OpenFailure failure;
    EXPECT_NE(catalog.OpenFiles(TitlesOf(image), CSubpicCatalog::OPEN_WRITE_OR_READ, &failure), 0);
    EXPECT_EQ(failure.reason, why);
    EXPECT_EQ(catalog.fileCount, 0);
    // Nothing written: the image as it was, and no undo journal.
    EXPECT_TRUE(e2e::ReadFile(image) == original);
    EXPECT_FALSE(fs::exists(dir + "/data/tessera/undo"));
}

// A disc of two title sets (the second a copy under another number, which
// VIDEO_TS.IFO does not list) and a menu without menu tables: the refusal
// of a command without --vts lists each with what its IFO says, the same
// for the folder, the disc's folder above it and its image; info shows each
// title set with its titles, lengths and streams.
TEST_F(DiscImage, TheTitleSetsOfADiscAreListedWithTheirTitlesLengthsAndSubtitles)
{
    fixtures::AuthoringDesc d;
    d.seconds = 2.0;
    d.vobFiles = 2;
    d.titles = {{0}, {0, 1}};
    d.spusPerStream = 2;
    d.subpictures = {R"(<subpicture lang="en"/>)", R"(<subpicture lang="fr"/>)"};
    fixtures::AuthoredSet two;
    E2E_AUTHOR_OR_SKIP(d, two);
    const std::string root = dir + "/disc", folder = root + "/VIDEO_TS";
    fs::create_directories(root);
    fs::copy(two.videoTs, folder);
    for (const auto& e : fs::directory_iterator(authored.videoTs)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("VTS_01_", 0) == 0) fs::copy_file(e.path(), folder + "/VTS_02_" + name.substr(7));
    }
    fs::copy_file(folder + "/VTS_01_1.VOB", folder + "/VTS_01_0.VOB");
    const std::string image = dir + "/disc.iso";
    ASSERT_TRUE(Shell("genisoimage -quiet -udf -o '" + image + "' '" + root + "'"));

    const std::vector<std::string> want = {
        "VTS_01: 1",
        "Title 1: 0:00:02.000, 2 chapters, subtitles 0x20, 0x21",
        "Title 2: 0:00:04.000, 4 chapters, subtitles 0x20, 0x21",
        "Subtitles: 0x20 en (4:3), 0x21 fr (4:3)",
        "VTS_01 menu: 1",
        "Subtitles: none",
        "VTS_02: 1",
        "Title 1: 0:00:04.000, 2 chapters, subtitles 0x20, 0x21",
        "Subtitles: 0x20 en (4:3), 0x21 en (4:3)",
    };
    for (const std::string& place : {folder, root, image}) {
        SCOPED_TRACE(place);
        std::vector<TitleSetFiles> sets = TitleSetsInFolder(place);
        DescribeTitleSets(sets);
        std::vector<std::string> got;
        for (const TitleSetFiles& set : sets) {
            got.push_back(set.label.substr(0, set.label.find(" file")));
            got.insert(got.end(), set.details.begin(), set.details.end());
        }
        EXPECT_EQ(got, want);
        // The command line's refusal lists the same, under each --vts.
        const std::string errFile = dir + "/stderr.txt";
        const int status = std::system((std::string(TESSERA_CLI_PATH) + " list '" + place + "' >/dev/null 2>'" + errFile + "'").c_str());
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 2);
        const std::vector<uint8_t> bytes = e2e::ReadFile(errFile);
        const std::string err(bytes.begin(), bytes.end());
        EXPECT_EQ(err.substr(0, err.find('\n') + 1), "Error: " + place + " holds 3 title sets: choose one with --vts\n");
        size_t at = 0;
        for (size_t k = 0; k < want.size(); ++k) {
            const char* option = k == 0 ? "--vts 1        " : k == 4 ? "--vts 1:menu   " : k == 6 ? "--vts 2        " : nullptr;
            const std::string line = option ? std::string("  ") + option + want[k] + " file"
                                            : std::string(17, ' ') + want[k] + "\n";
            at = err.find(line, at);
            EXPECT_NE(at, std::string::npos) << line << " in\n" << err;
            if (at == std::string::npos) break;
        }
    }
    // info: each title set in turn, its titles with their lengths and its
    // streams with their languages.
    std::string out;
    ASSERT_EQ(e2e::RunCli("info", {image}, out), 0);
    for (const char* line : {"Title set --vts 1: VTS_01: 1 file, ", "Title 1: 2 chapters, 1 angle, length 0:00:02.000",
                             "Title 2: 4 chapters, 1 angle, length 0:00:04.000", "Stream 0x21 fr (4:3): ",
                             "Title set --vts 1:menu: VTS_01 menu: ", "Title set --vts 2: VTS_02: 1 file, ",
                             "Stream 0x21 en (4:3): 3 SPUs"})
        EXPECT_NE(out.find(line), std::string::npos) << line << " in\n" << out;
    // VTS_01's titles by the disc's numbers; VTS_02's by its own, as
    // VIDEO_TS.IFO, read, does not list it.
    const size_t second = out.find("Title set --vts 2: ");
    ASSERT_NE(second, std::string::npos) << out;
    EXPECT_NE(out.rfind("Titles (numbered as the disc does):\n", second), std::string::npos) << out;
    EXPECT_NE(out.find("Titles (the title set's own numbers, VIDEO_TS.IFO does not list this title set):\n", second),
              std::string::npos)
        << out;
}

#endif  // TESSERA_CLI_PATH
