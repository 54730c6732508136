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

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "catalog/subpiccatalog.h"
#include "catalog/vobfolder.h"
#include "common/setfile.h"
#include "e2e_util.h"
#include "fixtures/authoring.h"
#include "fixtures/test_util.h"
#include "spu/subpic.h"

#ifdef TESSERA_CLI_PATH

namespace fs = std::filesystem;

namespace {

bool Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

bool HaveTools() { return Shell("command -v genisoimage") && Shell("command -v xorriso"); }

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

class DiscImage : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!HaveTools()) GTEST_SKIP() << "genisoimage or xorriso missing";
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

#endif  // TESSERA_CLI_PATH
