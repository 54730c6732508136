// The undo journal: its record format (round trip, every kind of damage) and
// its folder of saves (where it lives, bounds, lock).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "catalog/journalrecord.h"
#include "catalog/undojournal.h"
#include "fixtures/test_util.h"

using test_util::ReadAll;
using test_util::WriteAll;

namespace {

using Pack = std::vector<uint8_t>;

// The bytes depend on the seed alone, so each run tests the same packs. The unsigned arithmetic
// wraps, and the byte comes from bits 16 to 23 because the low bits of such a generator repeat
// after short periods.
Pack Noise(int seed)
{
    Pack p(PACK_SIZE);
    uint32_t x = 0x12345u + static_cast<uint32_t>(seed) * 7919u;
    for (auto& b : p) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return p;
}

// A save of two files and three packs, with changes at the start, in the
// middle (two runs close enough to join, one far), and at the very end.
JournalSave SampleSave(std::vector<Pack>& before, std::vector<Pack>& after)
{
    // Both vectors are overwritten. Callers use them to compare a pack that was put back with its
    // full contents, since the save itself holds just the changed ranges.
    JournalSave s;
    s.time = 1766000000;
    s.spuCount = 2;
    s.files = {{"/media/dvd/VIDEO_TS/VTS_01_1.VOB", 11, 22, 1 << 30}, {"/media/dvd/VIDEO_TS/VTS_01_2.VOB", 11, 23, 4096}};
    before = {Noise(1), Noise(2), Noise(3)};
    after = before;
    // An exclusive or with a nonzero value changes the byte whatever the noise put there; a fixed
    // value could happen to equal it and leave no change.
    after[0][0] ^= 1;
    after[0][100] ^= 0xFF;
    // Bytes 101 and 102 are unchanged but lie inside the joined range, which covers 100 to 103 and
    // so holds four bytes.
    after[0][103] ^= 0x10;  // joins the range at 100
    after[0][1500] ^= 2;    // a range of its own
    after[1][PACK_SIZE - 1] ^= 0x80;
    // Pack 2 is written unchanged: no ranges.
    for (int i = 0; i < 3; ++i)
        s.packs.push_back(DescribePackChange(static_cast<uint16_t>(i == 1), 100 + i, before[i].data(), after[i].data()));
    return s;
}

// A folder with an empty VOB file in it, for the journal's identity.
std::string VobIn(const std::string& dir, const char* name = "VTS_01_1.VOB")
{
    // An existing folder is accepted here, so several VOBs can be put into one folder by repeated
    // calls.
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/" + name;
    WriteAll(path, std::vector<uint8_t>(PACK_SIZE, 0));
    return path;
}

// Puts an environment variable back on leaving the scope, also when an ASSERT returns from the
// test early. `had` tells a variable that was unset from one set to an empty string, which `saved`
// alone could not.
struct EnvGuard {
    std::string name;
    std::string saved;
    bool had;
    explicit EnvGuard(const char* n) : name(n), had(std::getenv(n) != nullptr)
    {
        // The value is copied because a later setenv may invalidate the pointer from getenv. A
        // std::string must not be made from the null pointer that an unset variable gives.
        if (had) saved = std::getenv(n);
    }
    ~EnvGuard()
    {
        if (had)
            setenv(name.c_str(), saved.c_str(), 1);
        else
            unsetenv(name.c_str());
    }
};

}  // namespace

// Takes a save through encoding and parsing, then uses the parsed copy, not the original, to
// change the packs. That way a field lost in the record shows up as wrong pack bytes too.
TEST(JournalRecord, RoundTripsAndPutsEveryPackBackBothWays)
{
    std::vector<Pack> before, after;
    const JournalSave s = SampleSave(before, after);
    // The changes in pack 0 at 0, at 100 with 103, and at 1500 make three ranges.
    ASSERT_EQ(s.packs[0].ranges.size(), 3u);
    EXPECT_EQ(s.packs[0].ranges[1].offset, 100);
    EXPECT_EQ(s.packs[0].ranges[1].before.size(), 4u);
    EXPECT_EQ(s.packs[1].ranges.size(), 1u);
    EXPECT_TRUE(s.packs[2].ranges.empty());

    const std::vector<uint8_t> record = EncodeJournalRecord(s);
    JournalSave back;
    std::string error;
    ASSERT_EQ(ParseJournalRecord(record.data(), record.size(), back, error), 0) << error;
    EXPECT_EQ(back.time, s.time);
    EXPECT_EQ(back.spuCount, 2u);
    ASSERT_EQ(back.files.size(), 2u);
    EXPECT_EQ(back.files[1].path, s.files[1].path);
    EXPECT_EQ(back.files[1].inode, 23u);
    EXPECT_EQ(back.files[0].size, uint64_t(1) << 30);
    ASSERT_EQ(back.packs.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(back.packs[i].lba, 100 + i);
        // File indexes are 0 and 1, so the comparison gives the expected index: pack 1 belongs to
        // the second file, packs 0 and 2 to the first.
        EXPECT_EQ(back.packs[i].file, i == 1);
        Pack p = after[i];
        // With true the change is taken back, from the pack after the save to the one before it.
        // With false it is made again, so the second call needs the result of the first.
        ASSERT_TRUE(ApplyPackChange(back.packs[i], p.data(), true));
        EXPECT_EQ(p, before[i]);
        ASSERT_TRUE(ApplyPackChange(back.packs[i], p.data(), false));
        EXPECT_EQ(p, after[i]);
    }
    // A pack that holds anything else does not come out with the expected hash.
    Pack other = after[0];
    // Byte 700 lies outside the ranges of pack 0, so putting those back cannot repair it, and the
    // mismatch has to be found over the whole pack.
    other[700] ^= 1;
    EXPECT_FALSE(ApplyPackChange(back.packs[0], other.data(), true));
}

// Each case lists the changed offsets and the ranges they should give. Up to four unchanged bytes
// between two changes are taken into one range: 10 and 15 leave 11 to 14 between them and give
// offset 10, length 6. With 10 and 16 the gap is five bytes and two ranges result.
TEST(JournalRecord, ChangedBytesCloseTogetherMakeOneRange)
{
    struct Case {
        const char* name;
        std::vector<int> changed;
        std::vector<std::pair<int, int>> ranges;  // offset, length
    } cases[] = {
        {"gap of 4 joins", {10, 15}, {{10, 6}}},
        {"gap of 5 splits", {10, 16}, {{10, 1}, {16, 1}}},
        {"a word apart", {7, 8, 31, 32}, {{7, 2}, {31, 2}}},
        {"last bytes", {2043, 2047}, {{2043, 5}}},
        {"every byte", {}, {{0, PACK_SIZE}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Pack before = Noise(9);
        Pack after = before;
        // An empty list stands for a change of every byte. The complement differs from the old
        // value for any byte, so the range must cover the whole pack.
        if (c.changed.empty())
            for (auto& b : after) b = static_cast<uint8_t>(~b);
        for (int at : c.changed) after[static_cast<size_t>(at)] ^= 0x11;
        const JournalPack p = DescribePackChange(0, 1, before.data(), after.data());
        std::vector<std::pair<int, int>> got;
        for (const JournalRange& r : p.ranges) got.emplace_back(r.offset, static_cast<int>(r.after.size()));
        EXPECT_EQ(got, c.ranges);
        // The ranges must also be enough to rebuild the old pack, not just have the right offsets
        // and lengths.
        Pack back = after;
        EXPECT_TRUE(ApplyPackChange(p, back.data(), true));
        EXPECT_EQ(back, before);
    }
}

// Damages a good record in one place per case and checks which reason is reported. A wrong length
// must be named as such and not as a bad checksum, so the order of the parser's checks matters
// here.
TEST(JournalRecord, CutOrDamagedRecordIsRefusedWithAClearReason)
{
    std::vector<Pack> before, after;
    const std::vector<uint8_t> good = EncodeJournalRecord(SampleSave(before, after));
    // Flips bits in one byte of a fresh copy, so `good` stays whole for the next case. The
    // expected texts follow from the old value: version 1 with 0x02 flipped reads as 3, and header
    // size 16 with 0x01 flipped reads as 17.
    auto with = [&](size_t at, uint8_t x) {
        std::vector<uint8_t> r = good;
        r[at] ^= x;
        return r;
    };
    // Keeps the first n bytes; n must not exceed the size of the record. Cutting at 10 ends inside
    // the 16-byte header, while cutting one byte off the end leaves the header whole.
    auto cut = [&](size_t n) { return std::vector<uint8_t>(good.begin(), good.begin() + n); };
    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string reason;  // a part of the error text
    } cases[] = {
        {"empty", {}, "cut short: 0 bytes"},
        {"header cut", cut(10), "cut short: 10 bytes"},
        {"body cut", cut(good.size() - 1), "(cut short)"},
        {"half", cut(good.size() / 2), "(cut short)"},
        {"a byte more", longer, "the file holds"},
        {"magic", with(0, 0x20), "wrong magic"},
        {"version", with(5, 0x02), "format version 3"},
        {"header size", with(7, 0x01), "header size 17"},
        {"length", with(11, 0x01), "the file holds"},
        {"body byte", with(good.size() / 2, 0x04), "checksum"},
        {"checksum", with(15, 0x01), "checksum"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JournalSave s;
        std::string error;
        EXPECT_EQ(ParseJournalRecord(c.bytes.data(), c.bytes.size(), s, error), -1);
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

// The encoder writes these contents as they are and computes a matching checksum, so the refusal
// has to come from the parser's own checks of the contents.
TEST(JournalRecord, LengthsInsideAValidChecksumAreCheckedToo)
{
    // A record whose checksum holds but whose contents are wrong: a range past
    // the pack's end, a pack naming a file the save lacks, no file at all.
    std::vector<Pack> before, after;
    JournalSave base = SampleSave(before, after);
    struct Case {
        const char* name;
        // A plain function pointer is enough, as the lambdas in the table capture nothing. Each
        // changes a copy of the base save: for example, the swap puts the range at 1500 before
        // those at 100 and 0.
        void (*change)(JournalSave&);
        std::string reason;
    } cases[] = {
        {"range past the end", [](JournalSave& s) { s.packs[1].ranges[0].offset = PACK_SIZE; }, "outside the pack"},
        {"ranges out of order", [](JournalSave& s) { std::swap(s.packs[0].ranges[0], s.packs[0].ranges[2]); },
         "out of order"},
        {"file index", [](JournalSave& s) { s.packs[2].file = 2; }, "names no file"},
        {"no files", [](JournalSave& s) { s.files.clear(); }, "names 0 files"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JournalSave s = base;
        c.change(s);
        const std::vector<uint8_t> r = EncodeJournalRecord(s);
        JournalSave out;
        std::string error;
        EXPECT_EQ(ParseJournalRecord(r.data(), r.size(), out, error), -1);
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

// Checks the order of choice: an absolute XDG_DATA_HOME first, then HOME, then an empty root. The
// test changes the environment of the whole process, hence the guards.
TEST(UndoJournal, LivesInTheUsersDataFolder)
{
    EnvGuard xdg("XDG_DATA_HOME"), home("HOME");
    setenv("XDG_DATA_HOME", "/data/user", 1);
    setenv("HOME", "/home/user", 1);
    EXPECT_EQ(CUndoJournal::DefaultRoot(), "/data/user/tessera");
    setenv("XDG_DATA_HOME", "relative/data", 1);  // not absolute: ignored
    EXPECT_EQ(CUndoJournal::DefaultRoot(), "/home/user/.local/share/tessera");
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(CUndoJournal::DefaultRoot(), "/home/user/.local/share/tessera");
    unsetenv("HOME");
    EXPECT_EQ(CUndoJournal::DefaultRoot(), "");
    CUndoJournal j;
    std::string error;
    // An empty root, which is what DefaultRoot gives when it finds no folder, makes Open fail with
    // a text naming both variables.
    EXPECT_EQ(j.Open("", "/x/VTS_01_1.VOB", true, error), -1);
    EXPECT_NE(error.find("neither XDG_DATA_HOME nor HOME"), std::string::npos);
}

TEST(UndoJournal, OneFolderPerTitleSetNeverBesideTheVobs)
{
    const std::string dir = test_util::ScratchDir("journal_folders");
    const std::string root = dir + "/data/tessera";
    const std::string a1 = VobIn(dir + "/a/VIDEO_TS"), a2 = VobIn(dir + "/a/VIDEO_TS", "VTS_01_2.VOB");
    const std::string a3 = VobIn(dir + "/a/VIDEO_TS", "VTS_02_1.VOB"), b1 = VobIn(dir + "/b/VIDEO_TS");
    std::string error;
    // The journal ends with each call and releases its folder, so the next call can open the same
    // one. A failed open is returned as text, which matches no folder and shows the result code in
    // the test output.
    auto folderOf = [&](const std::string& vob, bool create) {
        CUndoJournal j;
        const int r = j.Open(root, vob.c_str(), create, error);
        return r == 0 ? j.Folder() : "open gave " + std::to_string(r);
    };
    // A result of 1 means that there is no folder yet, as opposed to -1 for an error.
    EXPECT_EQ(folderOf(a1, false), "open gave 1");  // nothing made without `create`
    EXPECT_FALSE(std::filesystem::exists(root));
    const std::string fa = folderOf(a1, true);
    // Searching backwards from position 0 can match at the start alone, so this tests for a
    // prefix. What follows the dash is left open.
    EXPECT_EQ(fa.rfind(root + "/undo/VTS_01-", 0), 0u) << fa;
    // The second VOB of the same title set finds the folder made for the first, so it opens even
    // without `create`. Another title set, or the same name in another directory, must not share
    // it.
    EXPECT_EQ(folderOf(a2, false), fa);
    EXPECT_NE(folderOf(a3, true), fa);
    EXPECT_NE(folderOf(b1, true), fa);
    // The title set's menu VOB has a folder of its own.
    const std::string menu = VobIn(dir + "/a/VIDEO_TS", "vts_01_0.vob");
    const std::string fm = folderOf(menu, true);
    EXPECT_EQ(fm.rfind(root + "/undo/vts_01_menu-", 0), 0u) << fm;
    for (const char* name : {"VTS_01_0.VOB", "/x/vts_99_0.VoB"}) EXPECT_TRUE(CUndoJournal::IsMenuVob(name)) << name;
    // Each name misses the menu pattern in one respect: a part number other than 0, a part of two
    // digits, no title set number, a single digit in that number, or another prefix.
    for (const char* name : {"VTS_01_1.VOB", "VTS_01_10.VOB", "VIDEO_TS.VOB", "VTS_1_0.VOB", "XTS_01_0.VOB"})
        EXPECT_FALSE(CUndoJournal::IsMenuVob(name)) << name;
    struct stat st;
    ASSERT_EQ(stat(fa.c_str(), &st), 0);
    // The mask drops the file type bits; the folder must be open to its owner and nobody else.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Nothing was written next to the VOB files.
    size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir + "/a/VIDEO_TS")) entries += e.is_regular_file();
    // These are the three title VOBs and the menu VOB that the test itself put there.
    EXPECT_EQ(entries, 4u);

    // A name from outside cannot steer the path.
    const std::string odd = VobIn(dir + "/c", "..%2F_x y.VOB");
    const std::string fo = folderOf(odd, true);
    EXPECT_EQ(fo.rfind(root + "/undo/", 0), 0u) << fo;
    // The search starts behind the root, so dots in the scratch path do not count.
    EXPECT_EQ(fo.find("..", root.size()), std::string::npos) << fo;
}

TEST(UndoJournal, AppendsInOrderAndKeepsTheNewestWithinItsBounds)
{
    const std::string dir = test_util::ScratchDir("journal_bounds");
    const std::string vob = VobIn(dir + "/VIDEO_TS");
    std::vector<Pack> before, after;
    JournalSave s = SampleSave(before, after);
    CUndoJournal j;
    std::string error;
    ASSERT_EQ(j.Open(dir + "/data", vob.c_str(), true, error), 0) << error;
    j.maxSaves = 5;
    // A save cut short while writing its record left a ".part": never a save.
    WriteAll(j.Folder() + "/0000000001.part", {1, 2, 3});
    for (int i = 1; i <= 8; ++i) {
        // The SPU count serves as a mark that tells the saves apart: save i carries i, as does its
        // sequence number. After eight saves with a bound of five, 4 to 8 remain.
        s.spuCount = static_cast<uint32_t>(i);
        ASSERT_EQ(j.Append(s, error), 0) << error;
    }
    auto entries = j.Entries();
    ASSERT_EQ(entries.size(), 5u);
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].sequence, 4 + i);
        JournalSave back;
        ASSERT_EQ(j.Load(entries[i], back, error), 0) << error;
        EXPECT_EQ(back.spuCount, 4 + i);
    }
    EXPECT_FALSE(std::filesystem::exists(j.Folder() + "/0000000001.part"));

    // By size: the newest stays even when it alone is over the bound.
    j.maxBytes = entries[0].bytes * 2;
    // This is save 9. Two records fit the bound, so 8 and 9 stay.
    ASSERT_EQ(j.Append(s, error), 0);
    EXPECT_EQ(j.Entries().size(), 2u);
    j.maxBytes = 1;
    ASSERT_EQ(j.Append(s, error), 0);
    // The list is a copy from before the last two saves, so it has to be read again.
    entries = j.Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].sequence, 10u);

    // Removing the newest: the next append takes the number after the one
    // now newest.
    ASSERT_EQ(j.Remove(entries[0], error), 0);
    EXPECT_TRUE(j.Entries().empty());
    ASSERT_EQ(j.Append(s, error), 0);
    // With no save left, numbering starts again at 1.
    EXPECT_EQ(j.Entries().at(0).sequence, 1u);
}

TEST(UndoJournal, DamagedRecordOnDiskIsNamedWhenRead)
{
    const std::string dir = test_util::ScratchDir("journal_damaged");
    const std::string vob = VobIn(dir + "/VIDEO_TS");
    std::vector<Pack> before, after;
    CUndoJournal j;
    std::string error;
    ASSERT_EQ(j.Open(dir + "/data", vob.c_str(), true, error), 0);
    ASSERT_EQ(j.Append(SampleSave(before, after), error), 0);
    const auto e = j.Entries().at(0);
    std::vector<uint8_t> bytes = ReadAll(e.path);
    // The cut is made behind the journal's back, after the entry was listed. Load has to notice it
    // from the contents, and its message must hold both the path and the parser's reason.
    bytes.resize(bytes.size() - 100);
    WriteAll(e.path, bytes);
    JournalSave s;
    EXPECT_EQ(j.Load(e, s, error), -1);
    EXPECT_NE(error.find(e.path + " is damaged"), std::string::npos) << error;
    EXPECT_NE(error.find("cut short"), std::string::npos) << error;
}

// Two journal objects in one process stand for two programs. The refused one stays usable: its
// second Open succeeds once the first journal is closed.
TEST(UndoJournal, OneProgramAtATime)
{
    const std::string dir = test_util::ScratchDir("journal_lock");
    const std::string vob = VobIn(dir + "/VIDEO_TS");
    CUndoJournal first, second;
    std::string error;
    ASSERT_EQ(first.Open(dir + "/data", vob.c_str(), true, error), 0);
    EXPECT_EQ(second.Open(dir + "/data", vob.c_str(), true, error), -1);
    EXPECT_NE(error.find("in use by another program"), std::string::npos);
    first.Close();
    EXPECT_EQ(second.Open(dir + "/data", vob.c_str(), true, error), 0) << error;
}
