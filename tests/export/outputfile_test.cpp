// The files an export writes: never through a link, never over a file
// unless replacing, and nothing left behind by a failed write (a full disk,
// played by the output room), for COutputFile and each writer over it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "catalog/subpiccatalog.h"
#include "export/bdnwriter.h"
#include "export/outputfile.h"
#include "export/pngexport.h"
#include "export/vobsubwriter.h"
#include "fixtures/spu_encoder.h"
#include "fixtures/test_util.h"
#include "fixtures/vob_writer.h"
#include "spu/subpic.h"

namespace {

std::string Text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Every name in the folder, hidden ones too, sorted.
std::vector<std::string> Names(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Sets the output room for one scope, and puts "no limit" back after it.
struct Room {
    explicit Room(int64_t bytes) { g_outputRoomForTests = bytes; }
    ~Room() { g_outputRoomForTests = -1; }
};

}  // namespace

// What is at the name before, and whether it may be replaced: what the name
// holds after, what the link's target holds, and the error.
TEST(OutputFile, TakesItsNameOnlyWhereAllowedAndNeverWritesThroughALink)
{
    struct Case {
        const char* name;
        const char* before;  // "file", "link", "dangling" or "" (nothing)
        bool replace;
        bool committed;
        int error;
    } const cases[] = {
        {"new name", "", false, true, 0},
        {"a file, kept", "file", false, false, EEXIST},
        {"a file, replaced", "file", true, true, 0},
        {"a link, kept", "link", false, false, EEXIST},
        {"a link, replaced by a file", "link", true, true, 0},
        {"a dangling link, kept", "dangling", false, false, EEXIST},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = test_util::ScratchDir("outputfile_name");
        const std::string outside = test_util::ScratchDir("outputfile_outside") + "/target";
        Put(outside, "target");
        const std::string path = dir + "/VTS_01.idx";
        const std::string before = c.before;
        if (before == "file") Put(path, "old");
        if (before == "link") {
            ASSERT_EQ(::symlink(outside.c_str(), path.c_str()), 0);
        }
        if (before == "dangling") {
            ASSERT_EQ(::symlink((dir + "/nowhere").c_str(), path.c_str()), 0);
        }
        EXPECT_EQ(ExistingOutputs({path, dir + "/other"}), before.empty() ? std::vector<std::string>{}
                                                                           : std::vector<std::string>{path});

        COutputFile f;
        ASSERT_TRUE(f.Open(path, c.replace));
        ASSERT_TRUE(f.Write("new"));
        EXPECT_EQ(f.Commit(), c.committed);
        EXPECT_EQ(f.Error(), c.error);
        EXPECT_EQ(Text(outside), "target") << "the link's target is never written";
        if (c.committed) {
            EXPECT_FALSE(std::filesystem::is_symlink(path));
            EXPECT_EQ(Text(path), "new");
        } else {
            EXPECT_EQ(f.Message(), "cannot write " + path + ": File exists");
            if (before == "file") {
                EXPECT_EQ(Text(path), "old");
            } else {
                EXPECT_TRUE(std::filesystem::is_symlink(path));
            }
        }
        EXPECT_EQ(Names(dir), std::vector<std::string>{"VTS_01.idx"}) << "no temporary file left";
    }
}

// Until Commit the file has only its temporary name; a file never committed
// (dropped, discarded or after a failed write) leaves nothing.
TEST(OutputFile, LeavesNothingUncommitted)
{
    const std::string dir = test_util::ScratchDir("outputfile_drop");
    {
        COutputFile f;
        ASSERT_TRUE(f.Open(dir + "/a.png", false));
        ASSERT_TRUE(f.Write("abc"));
        ASSERT_EQ(Names(dir).size(), 1u);
        EXPECT_EQ(Names(dir)[0].rfind(".a.png.", 0), 0u) << Names(dir)[0];
        EXPECT_FALSE(std::filesystem::exists(dir + "/a.png"));
        COutputFile moved = std::move(f);  // the temporary file goes with it
        f.Discard();
        EXPECT_EQ(Names(dir).size(), 1u);
    }
    EXPECT_TRUE(Names(dir).empty());
    {
        Room room(100);
        COutputFile f;
        ASSERT_TRUE(f.Open(dir + "/b.png", false));
        EXPECT_TRUE(f.Write(std::string(100, 'x')));
        EXPECT_FALSE(f.Write("y"));
        EXPECT_FALSE(f.Commit());
        EXPECT_EQ(f.Error(), ENOSPC);
        EXPECT_EQ(f.Message(), "cannot write " + dir + "/b.png: No space left on device");
    }
    EXPECT_TRUE(Names(dir).empty());
    COutputFile f;
    EXPECT_FALSE(f.Open(dir + "/no-folder/c.png", false));
    EXPECT_EQ(f.Error(), ENOENT);
}

namespace {

// Two noisy SPUs (PNGs of about 10 KB each), scanned.
struct NoisySet {
    std::string dir;
    CSubpicCatalog catalog;
};

void MakeNoisySet(NoisySet& s)
{
    s.dir = test_util::ScratchDir("outputfile_set");
    fixtures::VobSetWriter w(s.dir);
    w.Put(fixtures::NavPack(1, 1));
    fixtures::SpuDesc d;
    d.image = {400, 60, std::vector<uint8_t>(400 * 60)};
    unsigned seed = 5;
    for (uint8_t& code : d.image.codes) code = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 30);
    w.Put(fixtures::SubpicPacks(fixtures::EncodeSpu(d), 0));
    w.Put(fixtures::SubpicPacks(fixtures::EncodeSpu(d), 0));
    w.Close();
    ASSERT_EQ(s.catalog.AddFile(w.Paths()[0].c_str(), false), 0);
    s.catalog.Scan();
    ASSERT_EQ(s.catalog.spuCount.load(), 2);
}

}  // namespace

// A disk that fills at any point of an export: each writer fails with the
// system's reason and leaves no file of any name; with room enough, the same
// writers leave exactly their files.
TEST(OutputFile, EveryWriterLeavesNothingOnAFullDisk)
{
    NoisySet s;
    MakeNoisySet(s);
    // No limit first: it gives the size of one PNG, and room for just one.
    int64_t onePng = 0;
    for (const int step : {0, 1, 2, 3, 4}) {
        const int64_t room = step == 0 ? -1 : step == 1 ? 0 : step == 2 ? 50 : step == 3 ? 5000 : onePng + 100;
        SCOPED_TRACE(room);
        const bool enough = room < 0;
        // PNGs: one per SPU, each taking its name when complete.
        {
            const std::string dir = test_util::ScratchDir("outputfile_png");
            std::vector<PngTask> tasks(2);
            for (int k = 0; k < 2; ++k) {
                tasks[k].spu = s.catalog.Spu(k);
                tasks[k].path = dir + "/" + std::to_string(k) + ".png";
            }
            Room limit(room);
            std::vector<PngOutcome> outcomes;
            WritePngs(tasks, 1, [&](size_t, const PngOutcome& o) { outcomes.push_back(o); });
            ASSERT_EQ(outcomes.size(), 2u);
            std::vector<std::string> expected;
            for (int k = 0; k < 2; ++k) {
                if (outcomes[k].status == PngOutcome::WRITTEN) {
                    expected.push_back(std::to_string(k) + ".png");
                    onePng = static_cast<int64_t>(std::filesystem::file_size(tasks[k].path));
                    EXPECT_GT(onePng, 5000);
                } else {
                    EXPECT_EQ(outcomes[k].status, PngOutcome::WRITE_FAILED);
                    EXPECT_EQ(outcomes[k].error, ENOSPC);
                }
            }
            EXPECT_EQ(Names(dir), expected);
            EXPECT_EQ(expected.size(), enough ? 2u : step == 4 ? 1u : 0u);
        }
        // VobSub: the pair, or nothing.
        {
            const std::string dir = test_util::ScratchDir("outputfile_vobsub");
            Room limit(room);
            CVobSubWriter w;
            bool done = w.Open(dir + "/VTS_01");
            for (int k = 0; k < 2 && done; ++k) done = w.Add(0, s.catalog.Spu(k)->bytes, s.catalog.Spu(k)->size, k);
            done = done && w.Finish(CVobSubWriter::Header{});
            EXPECT_EQ(done, enough) << w.Error();
            EXPECT_EQ(Names(dir), (enough ? std::vector<std::string>{"VTS_01.idx", "VTS_01.sub"}
                                          : std::vector<std::string>{}));
            if (!enough) {
                EXPECT_NE(w.Error().find(": No space left on device"), std::string::npos) << w.Error();
            }
        }
        // BDN's index.xml.
        {
            const std::string dir = test_util::ScratchDir("outputfile_bdn");
            Room limit(room);
            CBdnWriter w("t", "und", false);
            w.Add({0, 9000, true, false, "a.png", 1, 1, 1, 1});
            std::string error;
            const bool done = w.Write(dir + "/index.xml", false, error);
            EXPECT_EQ(done, room < 0 || room >= 1000);
            EXPECT_EQ(Names(dir), done ? std::vector<std::string>{"index.xml"} : std::vector<std::string>{});
            if (!done) {
                EXPECT_EQ(error, "cannot write " + dir + "/index.xml: No space left on device");
            }
        }
    }
}
