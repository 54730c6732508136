/*
 * Builds a scratch VIDEO_TS folder and checks how its VOB files are sorted into title sets, then
 * how a typed choice picks one of those sets. The folder is built first, and the one grouped
 * result serves the later checks: the labels, the lookups by choice and the comparison with the
 * folder above. A lookup is checked by the position of its result within that same vector, so the
 * vector must stay as it is meanwhile.
 */
#include "catalog/vobfolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fixtures/test_util.h"

namespace fs = std::filesystem;

namespace {

// Seeking to the last byte and writing it alone sets the size, so a 700 MB file costs almost no
// disk space where the file system keeps holes. The size must be at least 1.
void MakeFile(const fs::path& p, size_t bytes)
{
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out.seekp(static_cast<std::streamoff>(bytes) - 1);
    out.put('\0');
}

std::vector<std::string> Names(const TitleSetFiles& set)
{
    std::vector<std::string> out;
    for (const std::string& p : set.paths) out.push_back(fs::path(p).filename().string());
    return out;
}

}  // namespace

TEST(VobFolder, GroupsTheFilesOfAFolderByTitleSet)
{
    const fs::path dir = test_util::ScratchDir("vobfolder_groups");
    const fs::path ts = dir / "VIDEO_TS";
    MakeFile(ts / "VIDEO_TS.VOB", 300000);
    MakeFile(ts / "VIDEO_TS.IFO", 2048);
    MakeFile(ts / "VTS_01_0.VOB", 12600000);
    for (const char* n : {"VTS_01_3.VOB", "VTS_01_1.VOB", "VTS_01_2.VOB"}) MakeFile(ts / n, 700000000);
    MakeFile(ts / "vts_02_1.vob", 4096);
    MakeFile(ts / "extra.VOB", 2048);
    fs::create_directories(ts / "folder.VOB");

    const std::vector<TitleSetFiles> sets = TitleSetsInFolder(ts.string());
    // The order is part of the check: titles before the menu of the same set, then the disc menu,
    // then the rest. Sizes are decimal and rounded up, so 4096 bytes read as 5 KB.
    struct Want {
        const char* label;
        std::vector<std::string> names;
    } want[] = {
        {"VTS_01: 3 files, 2.1 GB, titles", {"VTS_01_1.VOB", "VTS_01_2.VOB", "VTS_01_3.VOB"}},
        {"VTS_01 menu: 1 file, 12.6 MB", {"VTS_01_0.VOB"}},
        {"VTS_02: 1 file, 5 KB, titles", {"vts_02_1.vob"}},
        {"VIDEO_TS menu: 1 file, 300 KB", {"VIDEO_TS.VOB"}},
        {"Other VOB files: 1 file, 3 KB", {"extra.VOB"}},
    };
    ASSERT_EQ(sets.size(), std::size(want));
    for (size_t i = 0; i < sets.size(); ++i) {
        EXPECT_EQ(sets[i].label, want[i].label) << i;
        EXPECT_EQ(Names(sets[i]), want[i].names) << i;
    }
    // tessera-cli's --vts names each of them.
    const struct {
        const char* choice;
        int set;  // index into sets, -1 for none
    } choices[] = {{"1", 0}, {"01", 0}, {"1:menu", 1}, {"1:MENU", 1}, {"2", 2}, {"0", 3}, {"other", 4},
                   {"3", -1}, {"2:menu", -1}, {"", -1}, {"1:", -1}, {"x", -1}};
    for (const auto& c : choices) {
        const TitleSetFiles* found = FindTitleSet(sets, c.choice);
        EXPECT_EQ(found ? found - sets.data() : -1, c.set) << c.choice;
    }
    EXPECT_EQ(sets[0].bytes, 2100000000);

    // The disc's top folder stands for its VIDEO_TS folder; a folder without
    // VOB files, or none at all, gives nothing.
    const std::vector<TitleSetFiles> top = TitleSetsInFolder(dir.string());
    ASSERT_EQ(top.size(), sets.size());
    EXPECT_EQ(top[0].paths, sets[0].paths);
    fs::create_directories(dir / "empty");
    EXPECT_TRUE(TitleSetsInFolder((dir / "empty").string()).empty());
    EXPECT_TRUE(TitleSetsInFolder((dir / "missing").string()).empty());
}
