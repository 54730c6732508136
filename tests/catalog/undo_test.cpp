// Saves through the undo journal and their undo: the files come back byte for
// byte, after several saves and after a save that failed half way; packs
// changed since are left alone; a journal that is damaged or cannot be
// written changes no VOB byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "catalog/subpiccatalog.h"
#include "catalog/undojournal.h"
#include "catalog_test_util.h"
#include "common/packio.h"
#include "fixtures/spu_encoder.h"
#include "fixtures/test_util.h"
#include "fixtures/vob_writer.h"
#include "spu/subpic.h"

using catalog_test::CapturedSinks;
using catalog_test::ErrorTexts;

namespace {

using FileBytes = std::vector<std::vector<uint8_t>>;

FileBytes ReadAll(const std::vector<std::string>& paths)
{
    FileBytes out;
    for (const auto& p : paths) {
        std::ifstream in(p, std::ios::binary);
        out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return out;
}

void PokeByte(const std::string& path, int64_t at, uint8_t value)
{
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(at);
    f.put(static_cast<char>(value));
}

// A noisy picture, so that each SPU takes three or four packs.
std::vector<uint8_t> NoisySpu(int seed, uint16_t sx)
{
    fixtures::SpuDesc d;
    d.image.width = 300;
    d.image.height = 60;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 300; ++x) d.image.codes.push_back(static_cast<uint8_t>((x * 7 + y * 3 + x * y + seed) % 4));
    d.sx = sx;
    d.sy = 400;
    return fixtures::EncodeSpu(d);
}

// Two files, four SPUs of two streams; the journal in the test's own folder.
struct UndoSet {
    std::vector<std::string> paths;
    std::string root;
    FileBytes original;

    explicit UndoSet(const std::string& name)
    {
        const std::string dir = test_util::ScratchDir("undo_" + name);
        root = dir + "/data/tessera";
        std::filesystem::create_directories(dir + "/VIDEO_TS");
        fixtures::VobSetWriter w(dir + "/VIDEO_TS");
        w.Put(fixtures::NavPack(1, 1));
        w.Put(fixtures::SubpicPacks(NoisySpu(1, 100), 0, {5, 0}));
        w.Put(fixtures::PaddingPack());
        w.Put(fixtures::SubpicPacks(NoisySpu(2, 200), 1));
        w.NextFile();
        w.Put(fixtures::NavPack(1, 2));
        w.Put(fixtures::SubpicPacks(NoisySpu(3, 300), 0));
        w.Put(fixtures::SubpicPacks(NoisySpu(4, 400), 1, {3}));
        w.Close();
        paths = w.Paths();
        original = ReadAll(paths);
    }

    void Open(CSubpicCatalog& cat) const
    {
        cat.undoRoot = root;
        for (const auto& p : paths) ASSERT_EQ(cat.AddFile(p.c_str()), 0) << p;
        cat.Scan();
        ASSERT_EQ(cat.spuCount.load(), 4);
        for (int k = 0; k < 4; ++k) ASSERT_GE(cat.Spu(k)->packCount, 3);
    }
};

struct HookGuard {
    ~HookGuard()
    {
        g_packWriteFault = nullptr;
        g_packSyncFault = nullptr;
        g_journalFolderSyncFault = nullptr;
    }
};

// A different edit of every SPU for each step, touching every kind.
void EditAll(CSubpicCatalog& cat, int step)
{
    for (int k = 0; k < cat.spuCount.load(); ++k) {
        CSubpic* spu = cat.Spu(k);
        const uint8_t colors[4] = {static_cast<uint8_t>(step), 1, 2, static_cast<uint8_t>(k)};
        switch (step % 4) {
        case 0: ASSERT_EQ(spu->SetForced(!spu->IsForced()), 0); break;
        case 1: ASSERT_EQ(spu->MoveRight(-step * 3), 0); break;
        case 2: ASSERT_EQ(spu->SetColors(colors), 0); break;
        default: ASSERT_EQ(spu->Move(step * 2), 0); break;
        }
    }
}

}  // namespace

TEST(Undo, SeveralSavesComeOffNewestFirstToTheOriginalFiles)
{
    CapturedSinks sinks;
    UndoSet set("several");
    CSubpicCatalog cat;
    set.Open(cat);
    std::vector<FileBytes> states{set.original};
    for (int step = 0; step < 4; ++step) {
        EditAll(cat, step);
        int written = 0, failed = 0;
        ASSERT_EQ(cat.SaveModified(&written, &failed), 0);
        ASSERT_EQ(written, 4);
        states.push_back(ReadAll(set.paths));
        ASSERT_NE(states.back(), states[states.size() - 2]);
    }
    std::vector<CSubpicCatalog::SaveSummary> saves;
    ASSERT_EQ(cat.ListSaves(saves), 0);
    ASSERT_EQ(saves.size(), 4u);
    for (const auto& s : saves) {
        EXPECT_EQ(s.spus, 4u);
        EXPECT_TRUE(s.error.empty()) << s.error;
        EXPECT_GT(s.time, 0);
    }
    EXPECT_EQ(saves[0].packs, saves[3].packs);

    for (int step = 3; step >= 0; --step) {
        SCOPED_TRACE(step);
        CSubpicCatalog::UndoReport report;
        ASSERT_EQ(cat.UndoLastSave(&report), 0);
        EXPECT_EQ(report.reloaded.size(), 4u);
        EXPECT_EQ(report.leftAlone.size(), 0u);
        EXPECT_GT(report.restoredPacks, 0);
        EXPECT_TRUE(ReadAll(set.paths) == states[static_cast<size_t>(step)]);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(cat.Spu(k)->modified, 0);
    }
    EXPECT_TRUE(ReadAll(set.paths) == set.original);
    // The SPUs were reloaded: they show what the files hold.
    EXPECT_EQ(cat.Spu(0)->sx, 100);
    EXPECT_FALSE(cat.Spu(0)->IsForced());
    EXPECT_EQ(ErrorTexts(), std::vector<std::string>{});

    EXPECT_EQ(cat.UndoLastSave(), -1);
    EXPECT_EQ(ErrorTexts(), std::vector<std::string>{"No save of VTS_01_1.VOB is recorded: nothing to undo"});
    EXPECT_TRUE(ReadAll(set.paths) == set.original);
}

TEST(Undo, ASaveThatFailedAtTheKthPackIsUndoneToo)
{
    // The SPUs' packs are written one after another: failing the k-th write
    // leaves the earlier ones rewritten.
    for (int k : {0, 1, 2, 5, 9}) {
        SCOPED_TRACE(k);
        CapturedSinks sinks;
        HookGuard hooks;
        UndoSet set("failed_" + std::to_string(k));
        CSubpicCatalog cat;
        set.Open(cat);
        EditAll(cat, 3);
        const int base = g_packWriteCount.load();
        g_packWriteFault = [base, k](int index) { return index == base + k; };
        int written = 0, failed = 0;
        EXPECT_EQ(cat.SaveModified(&written, &failed), -1);
        EXPECT_EQ(failed, 1);
        g_packWriteFault = nullptr;
        if (k > 0) {
            EXPECT_FALSE(ReadAll(set.paths) == set.original);
        }

        CSubpicCatalog::UndoReport report;
        EXPECT_EQ(cat.UndoLastSave(&report), 0);
        EXPECT_GT(report.untouchedPacks, 0);
        EXPECT_TRUE(ReadAll(set.paths) == set.original);
        // The SPU that failed keeps its edit only if no pack of it was restored.
        EXPECT_EQ(ErrorTexts().size(), 1u);  // the failed write alone
    }
}

TEST(Undo, APackChangedSinceIsLeftAloneAndNamed)
{
    CapturedSinks sinks;
    UndoSet set("changed");
    CSubpicCatalog cat;
    set.Open(cat);
    EditAll(cat, 2);
    ASSERT_EQ(cat.SaveModified(nullptr), 0);
    // Another program changes a byte of the second pack of SPU 0 and of the
    // first pack of SPU 3.
    const int64_t lba0 = cat.Spu(0)->packLba[1], lba3 = cat.Spu(3)->packLba[0];
    PokeByte(set.paths[0], lba0 * PACK_SIZE + 1000, 0x5A);
    PokeByte(set.paths[1], lba3 * PACK_SIZE + 30, 0xA5);
    const FileBytes changed = ReadAll(set.paths);

    CSubpicCatalog::UndoReport report;
    EXPECT_EQ(cat.UndoLastSave(&report), 1);
    EXPECT_EQ(report.leftAlone,
              (std::vector<std::string>{"VTS_01_1.VOB LBA " + std::to_string(lba0),
                                        "VTS_01_2.VOB LBA " + std::to_string(lba3)}));
    // The two SPUs with a changed pack cannot be reloaded; the rest can.
    EXPECT_EQ(report.reloaded.size(), 4u);
    const std::string notReloaded = "The VOB file changed since the scan: subpic at LBA ";
    EXPECT_EQ(ErrorTexts(),
              (std::vector<std::string>{notReloaded + std::to_string(cat.Spu(0)->packLba[0]) + " not reloaded",
                                        notReloaded + std::to_string(lba3) + " not reloaded",
                                        "2 packs changed since that save and were left alone: " + report.leftAlone[0] +
                                            ", " + report.leftAlone[1]}));
    EXPECT_EQ(cat.Spu(1)->modified, 0);
    EXPECT_EQ(cat.Spu(1)->listedColor[0], 3);
    // Every other pack is back; the two changed ones are as the other program left them.
    FileBytes expected = set.original;
    for (int f = 0; f < 2; ++f) {
        const int64_t lba = f == 0 ? lba0 : lba3;
        std::copy(changed[f].begin() + lba * PACK_SIZE, changed[f].begin() + (lba + 1) * PACK_SIZE,
                  expected[f].begin() + lba * PACK_SIZE);
    }
    EXPECT_TRUE(ReadAll(set.paths) == expected);
    // The record is done with: the next undo finds nothing.
    EXPECT_EQ(cat.UndoLastSave(), -1);
}

TEST(Undo, DamagedJournalOrAFileNotOpenChangesNoVobByte)
{
    struct Case {
        const char* name;
        void (*damage)(const std::string& record);
        std::string message;  // a part of it
    } cases[] = {
        {"cut", [](const std::string& r) { std::filesystem::resize_file(r, std::filesystem::file_size(r) - 7); },
         "is damaged: the record says"},
        {"byte", [](const std::string& r) { PokeByte(r, 40, 0x77); }, "is damaged: checksum does not match"},
        {"empty", [](const std::string& r) { std::filesystem::resize_file(r, 0); }, "is damaged: cut short: 0 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapturedSinks sinks;
        UndoSet set(std::string("damaged_") + c.name);
        CSubpicCatalog cat;
        set.Open(cat);
        EditAll(cat, 0);
        ASSERT_EQ(cat.SaveModified(nullptr), 0);
        const FileBytes saved = ReadAll(set.paths);
        CUndoJournal j;
        std::string error;
        ASSERT_EQ(j.Open(set.root, set.paths[0].c_str(), false, error), 0);
        ASSERT_EQ(j.Entries().size(), 1u);
        c.damage(j.Entries()[0].path);
        j.Close();
        EXPECT_EQ(cat.UndoLastSave(), -1);
        ASSERT_EQ(ErrorTexts().size(), 1u);
        EXPECT_EQ(ErrorTexts()[0].rfind("Nothing undone: the undo journal ", 0), 0u) << ErrorTexts()[0];
        EXPECT_NE(ErrorTexts()[0].find(c.message), std::string::npos) << ErrorTexts()[0];
        EXPECT_TRUE(ReadAll(set.paths) == saved);
    }

    // The save wrote both files; only the first is open now.
    CapturedSinks sinks;
    UndoSet set("not_open");
    {
        CSubpicCatalog cat;
        set.Open(cat);
        EditAll(cat, 1);
        ASSERT_EQ(cat.SaveModified(nullptr), 0);
    }
    const FileBytes saved = ReadAll(set.paths);
    CSubpicCatalog one;
    one.undoRoot = set.root;
    ASSERT_EQ(one.AddFile(set.paths[0].c_str()), 0);
    one.Scan();
    EXPECT_EQ(one.UndoLastSave(), -1);
    ASSERT_EQ(ErrorTexts().size(), 1u);
    EXPECT_NE(ErrorTexts()[0].find("VTS_01_2.VOB, which is not open here"), std::string::npos) << ErrorTexts()[0];
    EXPECT_TRUE(ReadAll(set.paths) == saved);
}

TEST(Undo, NoJournalNoSave)
{
    CapturedSinks sinks;
    UndoSet set("unwritable");
    CSubpicCatalog cat;
    set.Open(cat);
    // The journal's folder cannot be made: a file stands where it would go.
    std::filesystem::create_directories(std::filesystem::path(set.root).parent_path());
    std::ofstream(set.root) << "in the way";
    EditAll(cat, 0);
    int written = -1, failed = -1;
    EXPECT_EQ(cat.SaveModified(&written, &failed), -1);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(failed, 4);
    EXPECT_TRUE(ReadAll(set.paths) == set.original);
    for (int k = 0; k < 4; ++k) EXPECT_NE(cat.Spu(k)->modified, 0);
    ASSERT_EQ(ErrorTexts().size(), 1u);
    EXPECT_EQ(ErrorTexts()[0].rfind("Nothing saved: the undo journal cannot be written (", 0), 0u) << ErrorTexts()[0];

    // Without a journal, by the caller's choice, the save goes ahead.
    cat.undoJournal = false;
    EXPECT_EQ(cat.SaveModified(&written, &failed), 0);
    EXPECT_EQ(written, 4);
    EXPECT_FALSE(ReadAll(set.paths) == set.original);
}

// The record's rename went through and the folder's sync then failed: the
// save begins nothing, and no record of it is left under any name.
TEST(Undo, AFailedFolderSyncAfterTheRenameLeavesNoRecord)
{
    CapturedSinks sinks;
    HookGuard hooks;
    UndoSet set("folder_sync");
    CSubpicCatalog cat;
    set.Open(cat);
    EditAll(cat, 2);
    g_journalFolderSyncFault = [] { return true; };
    int written = -1, failed = -1;
    EXPECT_EQ(cat.SaveModified(&written, &failed), -1);
    g_journalFolderSyncFault = nullptr;
    EXPECT_EQ(written, 0);
    EXPECT_EQ(failed, 4);
    EXPECT_TRUE(ReadAll(set.paths) == set.original);
    ASSERT_EQ(ErrorTexts().size(), 1u);
    EXPECT_EQ(ErrorTexts()[0].rfind("Nothing saved: the undo journal cannot be written (cannot write ", 0), 0u)
        << ErrorTexts()[0];
    std::vector<CSubpicCatalog::SaveSummary> saves;
    ASSERT_EQ(cat.ListSaves(saves), 0);
    EXPECT_TRUE(saves.empty());
    CUndoJournal j;
    std::string error;
    ASSERT_EQ(j.Open(set.root, set.paths[0].c_str(), false, error), 0) << error;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(j.Folder()), std::filesystem::directory_iterator()), 0);
}

TEST(Undo, ASaveBeyondItsImageBudgetWritesTheSameBytes)
{
    CapturedSinks sinks;
    UndoSet held("budget_held"), reread("budget_reread");
    CSubpicCatalog a, b;
    held.Open(a);
    reread.Open(b);
    b.saveImageBudget = 3;  // the first SPU's packs only; the rest are read again
    EditAll(a, 2);
    EditAll(b, 2);
    int written = 0, failed = 0;
    ASSERT_EQ(a.SaveModified(&written, &failed), 0);
    ASSERT_EQ(b.SaveModified(&written, &failed), 0);
    EXPECT_EQ(written, 4);
    EXPECT_TRUE(ReadAll(held.paths) == ReadAll(reread.paths));
    EXPECT_FALSE(ReadAll(reread.paths) == reread.original);
    ASSERT_EQ(b.UndoLastSave(), 0);
    EXPECT_TRUE(ReadAll(reread.paths) == reread.original);
    EXPECT_EQ(ErrorTexts(), std::vector<std::string>{});
}

// Another program changes a pack after the SPU was read again through the
// catalog's handle: the check must see the change, not bytes kept from the
// reload, and neither the save nor the undo may write over it.
TEST(Undo, APackChangedAfterAReloadIsNeitherSavedOverNorUndoneOver)
{
    for (const bool undo : {false, true}) {
        SCOPED_TRACE(undo ? "undo" : "save");
        CapturedSinks sinks;
        // Four SPUs of one pack each, so that a reload reads SPU 3's one
        // pack last.
        const std::string dir = test_util::ScratchDir(undo ? "undo_stale_undo" : "undo_stale_save");
        fixtures::VobSetWriter w(dir);
        w.Put(fixtures::NavPack(1, 1));
        for (int k = 0; k < 4; ++k) w.Put(fixtures::SubpicPacks(catalog_test::MinimalSpu(200 + 10 * k), 0));
        w.Close();
        const std::string path = w.Paths()[0];
        CSubpicCatalog cat;
        cat.undoRoot = dir + "/data";
        ASSERT_EQ(cat.AddFile(path.c_str()), 0);
        cat.Scan();
        ASSERT_EQ(cat.spuCount.load(), 4);
        CSubpic* spu = cat.Spu(3);
        ASSERT_EQ(spu->packCount, 1);
        if (undo) {
            ASSERT_EQ(spu->SetForced(true), 0);
            ASSERT_EQ(cat.SaveModified(nullptr), 0);
        }
        ASSERT_EQ(spu->Reload(), 0);
        const std::string lba = std::to_string(spu->packLba[0]);
        const std::vector<uint8_t> before = test_util::ReadAll(path);
        const int64_t at = int64_t(spu->packLba[0]) * PACK_SIZE + 8;
        PokeByte(path, at, static_cast<uint8_t>(~before[static_cast<size_t>(at)]));
        const std::vector<uint8_t> changed = test_util::ReadAll(path);
        ASSERT_NE(changed, before);

        if (undo) {
            CSubpicCatalog::UndoReport report;
            EXPECT_EQ(cat.UndoLastSave(&report), 1);
            EXPECT_EQ(report.leftAlone, std::vector<std::string>{"VTS_01_1.VOB LBA " + lba});
            EXPECT_EQ(report.restoredPacks, 0);
        } else {
            ASSERT_EQ(spu->SetForced(true), 0);
            int written = -1, failed = -1;
            EXPECT_EQ(cat.SaveModified(&written, &failed), -1);
            EXPECT_EQ(written, 0);
            EXPECT_EQ(failed, 1);
            EXPECT_NE(spu->modified, 0);
            EXPECT_EQ(ErrorTexts(), std::vector<std::string>{"The VOB file changed since the scan: subpic at LBA " +
                                                             lba + " not written"});
        }
        EXPECT_EQ(test_util::ReadAll(path), changed);
    }
}

// An edit that ends where it started leaves the SPU unmodified, and a save
// then writes no pack, records no save and says that nothing needed saving.
TEST(Save, EditsThatEndWhereTheyStartedSaveNothing)
{
    using Edit = void (*)(CSubpic&);
    const struct Case {
        const char* name;
        Edit there, back;
    } cases[] = {
        {"move", [](CSubpic& s) { ASSERT_EQ(s.Move(6), 0); }, [](CSubpic& s) { ASSERT_EQ(s.Move(0), 0); }},
        {"right", [](CSubpic& s) { ASSERT_EQ(s.MoveRight(-8), 0); }, [](CSubpic& s) { ASSERT_EQ(s.MoveRight(0), 0); }},
        {"forced", [](CSubpic& s) { ASSERT_EQ(s.SetForced(true), 0); },
         [](CSubpic& s) { ASSERT_EQ(s.SetForced(false), 0); }},
        {"colors",
         [](CSubpic& s) {
             const uint8_t c[4] = {9, 9, 9, 9};
             ASSERT_EQ(s.SetColors(c), 0);
         },
         [](CSubpic& s) {
             const uint8_t c[4] = {3, 2, 1, 0};  // as loaded, in command order
             ASSERT_EQ(s.SetColors(c), 0);
         }},
    };
    CapturedSinks sinks;
    UndoSet set("nothing_to_save");
    CSubpicCatalog cat;
    set.Open(cat);
    ASSERT_EQ(std::vector<uint8_t>(cat.Spu(1)->listedColor, cat.Spu(1)->listedColor + 4),
              (std::vector<uint8_t>{3, 2, 1, 0}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSubpic& spu = *cat.Spu(1);
        c.there(spu);
        EXPECT_EQ(spu.modified, 1);
        c.back(spu);
        EXPECT_EQ(spu.modified, 0);
        c.back(spu);  // again: still where it was loaded
        EXPECT_EQ(spu.modified, 0);
    }
    // Two SPUs changed there and back, one left as it was.
    cases[0].there(*cat.Spu(2));
    cases[2].there(*cat.Spu(2));
    cases[0].back(*cat.Spu(2));
    cases[2].back(*cat.Spu(2));
    const int writes = g_packWriteCount.load();
    catalog_test::StatusTexts().clear();
    int written = -1, failed = -1;
    EXPECT_EQ(cat.SaveModified(&written, &failed), 0);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(g_packWriteCount.load(), writes);
    EXPECT_TRUE(ReadAll(set.paths) == set.original);
    std::vector<CSubpicCatalog::SaveSummary> saves;
    ASSERT_EQ(cat.ListSaves(saves), 0);
    EXPECT_TRUE(saves.empty());
    EXPECT_EQ(catalog_test::StatusTexts(), std::vector<std::string>{NOTHING_TO_SAVE});
    EXPECT_EQ(ErrorTexts(), std::vector<std::string>{});
}

// After a save, the place saved is the zero point of the next move, as after
// opening the set again; a move back from there is a move like any other.
TEST(Save, TheSavedPlaceIsTheNextMovesZeroPoint)
{
    CapturedSinks sinks;
    UndoSet set("zero_point");
    CSubpicCatalog cat;
    set.Open(cat);
    CSubpic* spu = cat.Spu(0);
    const int sy = spu->sy, sx = spu->sx;
    ASSERT_EQ(spu->Move(20), 0);
    ASSERT_EQ(spu->MoveRight(10), 0);
    ASSERT_EQ(cat.SaveModified(nullptr), 0);
    EXPECT_EQ(spu->moveOffset, 0);
    EXPECT_EQ(spu->modified, 0);
    EXPECT_EQ(spu->sy, sy - 20);
    ASSERT_EQ(spu->Move(0), 0);
    ASSERT_EQ(spu->MoveRight(0), 0);
    EXPECT_EQ(spu->modified, 0);
    EXPECT_EQ(spu->sy, sy - 20);
    EXPECT_EQ(spu->sx, sx + 10);
    ASSERT_EQ(spu->Move(-20), 0);
    ASSERT_EQ(spu->MoveRight(-10), 0);
    EXPECT_EQ(spu->moveOffset, -20);
    EXPECT_EQ(spu->sy, sy);
    EXPECT_EQ(spu->sx, sx);
    ASSERT_EQ(cat.SaveModified(nullptr), 0);
    EXPECT_TRUE(ReadAll(set.paths) == set.original);
}

// The window reads an SPU's edit state under the bitmap's lock while a save
// runs on the job thread (browsing during a save); the save writes `modified`,
// the move's reference and the pack digests under that lock too. Run under
// TSan as well (scripts/test.sh).
TEST(Concurrency, ASaveWhileTheWindowReadsTheSpus)
{
    CapturedSinks sinks;
    UndoSet set("concurrent_save");
    CSubpicCatalog cat;
    set.Open(cat);
    for (int round = 0; round < 4; ++round) {
        EditAll(cat, round);
        std::atomic<bool> done{false};
        std::atomic<int> reads{0}, torn{0};
        std::atomic<uint64_t> digests{0};
        std::thread window([&] {
            char line[INFO_LINE_SIZE];
            while (!done.load()) {
                for (int k = 0; k < cat.spuCount.load(std::memory_order_acquire); ++k) {
                    std::lock_guard<std::recursive_mutex> lock(IndexBitmapLock());
                    const CSubpic* spu = cat.Spu(k);
                    // What ShowSpu reads: the listing, the state, the move.
                    int seq = 0, cmd = -1;
                    while (spu->NextInfoLine(line, seq, cmd) == 0) {}
                    // Saved means saved whole: unmodified, at its zero point.
                    if (spu->modified == 0 && spu->moveOffset != 0) ++torn;
                    digests ^= spu->packHash[spu->packCount - 1];
                    ++reads;
                }
            }
        });
        while (reads.load() == 0) std::this_thread::yield();  // the window is reading
        int written = 0, failed = 0;
        EXPECT_EQ(cat.SaveModified(&written, &failed), 0);
        done = true;
        window.join();
        EXPECT_EQ(written, 4);
        EXPECT_EQ(torn.load(), 0);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(cat.Spu(k)->modified, 0);
    }
}
