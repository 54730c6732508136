// The catalog and the user's files: an unwritable file is never opened, a
// file another program holds is not written, and a save tells the SPUs it put
// on disk from those it did not.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "catalog/subpiccatalog.h"
#include "catalog_test_util.h"
#include "common/packio.h"
#include "fixtures/test_util.h"
#include "fixtures/vob_writer.h"
#include "spu/subpic.h"

using catalog_test::CapturedSinks;
using catalog_test::ErrorTexts;
using catalog_test::MinimalSpu;
using fixtures::VobSetWriter;

using test_util::ReadAll;

namespace {

void PutPack(const std::string& path, int64_t lba, const fixtures::Pack& pack)
{
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(lba * PACK_SIZE);
    out.write(reinterpret_cast<const char*>(pack.data()), PACK_SIZE);
}

struct HookGuard {
    ~HookGuard() { g_packSyncFault = nullptr; }
};

// Scans the set and changes one byte of every SPU, as a move would.
void ScanAndChangeAll(CSubpicCatalog& cat, const std::vector<std::string>& paths)
{
    for (const std::string& p : paths) ASSERT_EQ(cat.AddFile(p.c_str()), 0) << p;
    cat.Scan();
    for (int k = 0; k < cat.spuCount.load(); ++k) {
        cat.Spu(k)->bytes[10] = static_cast<uint8_t>(0x70 + k);
        cat.Spu(k)->modified = 1;
    }
}

}  // namespace

TEST(AddFile, UnwritableFileIsRefusedUntouched)
{
    const std::string dir = test_util::ScratchDir("addfile_unwritable");
    VobSetWriter w(dir);
    w.Put(fixtures::NavPack(1, 1));
    w.Put(fixtures::SubpicPacks(MinimalSpu(100), 0));
    w.Close();
    const std::string path = w.Paths()[0];
    const std::vector<uint8_t> before = ReadAll(path);
    CapturedSinks sinks;
    CSubpicCatalog cat;
    {
        test_util::UnwritableFile guard(path);
        if (!guard.Active()) GTEST_SKIP() << "cannot make a file unwritable here (no chattr +i on this file system)";
        EXPECT_EQ(cat.AddFile(path.c_str()), -1);
        EXPECT_EQ(cat.fileCount, 0);
        EXPECT_EQ(cat.files[0], nullptr);

        // Opened for reading only, it scans; a save through it fails, is
        // reported, and leaves the SPU modified.
        ASSERT_EQ(cat.AddFile(path.c_str(), false), 0);
        cat.Scan();
        ASSERT_EQ(cat.spuCount.load(), 1);
        cat.Spu(0)->bytes[10] = 0x55;
        cat.Spu(0)->modified = 1;
        int written = -1, failed = -1;
        EXPECT_EQ(cat.SaveModified(&written, &failed), -1);
        EXPECT_EQ(written, 0);
        EXPECT_EQ(failed, 1);
        EXPECT_NE(cat.Spu(0)->modified, 0);
        EXPECT_EQ(ErrorTexts(), std::vector<std::string>{"Failed to write 0-th subpic pack at LBA 1\n"});
    }
    EXPECT_EQ(ReadAll(path), before);
}

TEST(Save, FailedSyncKeepsTheSpusOfThatFileModified)
{
    const std::string dir = test_util::ScratchDir("save_sync");
    VobSetWriter w(dir);
    w.Put(fixtures::NavPack(1, 1));
    w.Put(fixtures::SubpicPacks(MinimalSpu(100), 0));
    w.NextFile();
    w.Put(fixtures::SubpicPacks(MinimalSpu(100), 0));
    w.Close();
    CapturedSinks sinks;
    HookGuard hooks;
    CSubpicCatalog cat;
    ScanAndChangeAll(cat, w.Paths());
    ASSERT_EQ(cat.spuCount.load(), 2);

    std::vector<FILE*> synced;
    g_packSyncFault = [&](FILE* f) {
        synced.push_back(f);
        return f == cat.files[1];
    };
    int written = -1, failed = -1;
    EXPECT_EQ(cat.SaveModified(&written, &failed), -1);
    EXPECT_EQ(synced, (std::vector<FILE*>{cat.files[0], cat.files[1]}));  // every file written is synced
    EXPECT_EQ(written, 1);
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(cat.Spu(0)->modified, 0);
    EXPECT_NE(cat.Spu(1)->modified, 0);
    EXPECT_EQ(ErrorTexts(), std::vector<std::string>{"Failed to save " + w.Paths()[1] + " to disk"});

    // The next save takes it; a file with nothing to write is not synced.
    synced.clear();
    g_packSyncFault = [&](FILE* f) {
        synced.push_back(f);
        return false;
    };
    EXPECT_EQ(cat.SaveModified(&written, &failed), 0);
    EXPECT_EQ(synced, std::vector<FILE*>{cat.files[1]});
    EXPECT_EQ(written, 1);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(cat.Spu(1)->modified, 0);
}

TEST(Save, FileChangedUnderneathIsRefusedAndTheRestSaved)
{
    const std::string dir = test_util::ScratchDir("save_changed");
    VobSetWriter w(dir);
    w.Put(fixtures::NavPack(1, 1));
    w.Put(fixtures::SubpicPacks(MinimalSpu(100), 0));  // LBA 1
    w.Put(fixtures::SubpicPacks(MinimalSpu(100), 0));  // LBA 2
    w.Close();
    const std::string path = w.Paths()[0];
    CapturedSinks sinks;
    CSubpicCatalog cat;
    ScanAndChangeAll(cat, w.Paths());
    ASSERT_EQ(cat.spuCount.load(), 2);

    // Another program put a padding pack where the first SPU was.
    PutPack(path, 1, fixtures::PaddingPack());
    const std::vector<uint8_t> changed = ReadAll(path);
    int written = -1, failed = -1;
    EXPECT_EQ(cat.SaveModified(&written, &failed), -1);
    EXPECT_EQ(written, 1);
    EXPECT_EQ(failed, 1);
    EXPECT_NE(cat.Spu(0)->modified, 0);
    EXPECT_EQ(cat.Spu(1)->modified, 0);
    EXPECT_EQ(ErrorTexts(),
              std::vector<std::string>{"The VOB file changed since the scan: subpic at LBA 1 not written"});

    const std::vector<uint8_t> after = ReadAll(path);
    ASSERT_EQ(after.size(), changed.size());
    // The padding pack is as the other program left it; only the second
    // SPU's changed byte differs.
    std::vector<size_t> differ;
    for (size_t i = 0; i < after.size(); ++i)
        if (after[i] != changed[i]) differ.push_back(i);
    EXPECT_EQ(differ, std::vector<size_t>{2 * PACK_SIZE + 24 + 10});
}

// A pack changed by a program that ignores the lock after the save read it,
// while the journal was being synced: the save reads each SPU's packs again
// just before writing them, so the change stays and that SPU is not written.
TEST(Save, APackChangedAfterTheJournalIsNotOverwritten)
{
    const std::string dir = test_util::ScratchDir("save_changed_late");
    VobSetWriter w(dir);
    w.Put(fixtures::NavPack(1, 1));
    w.Put(fixtures::SubpicPacks(MinimalSpu(100), 0));  // LBA 1
    w.Put(fixtures::SubpicPacks(MinimalSpu(100), 0));  // LBA 2
    w.Close();
    const std::string path = w.Paths()[0];
    CapturedSinks sinks;
    CSubpicCatalog cat;
    cat.undoRoot = dir + "/data";
    ScanAndChangeAll(cat, w.Paths());
    ASSERT_EQ(cat.spuCount.load(), 2);
    ASSERT_GE(cat.saveImageBudget, 2u) << "both SPUs' images are held from the journal to the writes";
    std::vector<uint8_t> changed;
    int written = -1, failed = -1;
    EXPECT_EQ(cat.SaveModified(&written, &failed,
                               [&](int k, int) {
                                   // The journal is on disk by the first write.
                                   if (k != 0) return;
                                   PutPack(path, 2, fixtures::PaddingPack());
                                   changed = ReadAll(path);
                               }),
              -1);
    EXPECT_EQ(written, 1);
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(cat.Spu(0)->modified, 0);
    EXPECT_NE(cat.Spu(1)->modified, 0);
    EXPECT_EQ(ErrorTexts(),
              std::vector<std::string>{"The VOB file changed since the scan: subpic at LBA 2 not written"});
    const std::vector<uint8_t> after = ReadAll(path);
    ASSERT_EQ(after.size(), changed.size());
    std::vector<size_t> differ;
    for (size_t i = 0; i < after.size(); ++i)
        if (after[i] != changed[i]) differ.push_back(i);
    EXPECT_EQ(differ, std::vector<size_t>{1 * PACK_SIZE + 24 + 10}) << "only the first SPU's byte is written";
}

// Another program's open file stands for a second open file description in
// this process: flock locks belong to the description, so they conflict.
TEST(AddFile, FileLockedByAnotherProgram)
{
    const std::string dir = test_util::ScratchDir("addfile_locked");
    VobSetWriter w(dir);
    w.Put(fixtures::NavPack(1, 1));
    w.Put(fixtures::SubpicPacks(MinimalSpu(100), 0));
    w.Close();
    const std::string path = w.Paths()[0];
    struct Case {
        const char* name;
        int otherLock;  // 0: none
        bool forWriting;
        int result;
        const char* error;  // "" for none
    } cases[] = {
        {"writer meets writer", LOCK_EX, true, -1, " is open for writing in another program"},
        {"writer meets reader", LOCK_SH, true, -1, " is open for reading in another program"},
        {"reader meets writer", LOCK_EX, false, 0, ""},
        {"reader meets reader", LOCK_SH, false, 0, ""},
        {"writer alone", 0, true, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapturedSinks sinks;
        const int other = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(other, 0);
        if (c.otherLock) {
            ASSERT_EQ(::flock(other, c.otherLock | LOCK_NB), 0);
        }
        {
            CSubpicCatalog cat;
            EXPECT_EQ(cat.AddFile(path.c_str(), c.forWriting), c.result);
            EXPECT_EQ(cat.fileCount, c.result == 0 ? 1 : 0);
            if (*c.error) {
                EXPECT_EQ(ErrorTexts(), std::vector<std::string>{path + c.error});
            } else {
                EXPECT_TRUE(ErrorTexts().empty());
            }
            if (c.result == 0 && c.otherLock == 0) {
                // Held now: the other program cannot take the file for writing.
                EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
            }
            if (c.otherLock == LOCK_EX && !c.forWriting) {
                ASSERT_FALSE(catalog_test::StatusTexts().empty());
                EXPECT_EQ(catalog_test::StatusTexts().back(),
                          path + " is open for writing in another program; reading it anyway\n");
            }
        }
        // Closed with the catalog: the lock goes with it.
        EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
        ::close(other);
    }
}

// The one lock policy: the window's open (OPEN_WRITE_OR_READ) reads a set it
// may not write, the CLI's writers (OPEN_WRITE) refuse it with the system's
// reason, and a refused open keeps no file and no lock.
TEST(OpenFiles, ASetThatCannotBeWrittenOpensForReadingOrIsRefused)
{
    const std::string dir = test_util::ScratchDir("openfiles_policy");
    VobSetWriter w(dir);
    w.Put(fixtures::NavPack(1, 1));
    w.Put(fixtures::SubpicPacks(MinimalSpu(100), 0));
    w.NextFile();
    w.Put(fixtures::NavPack(1, 1));
    w.Put(fixtures::SubpicPacks(MinimalSpu(100), 0));
    w.Close();
    const std::vector<std::string> paths = w.Paths();
    ASSERT_EQ(paths.size(), 2u);
    enum Second { FREE, READER, WRITER, UNWRITABLE, MISSING };
    using M = CSubpicCatalog;
    struct Case {
        const char* name;
        Second second;  // what holds the set's second file
        M::OpenMode mode;
        int result;
        const char* reason;  // readOnlyReason
        int error;           // OpenFailure's, when refused
    } const cases[] = {
        {"window, free", FREE, M::OPEN_WRITE_OR_READ, 0, "", 0},
        {"window, a reader holds it", READER, M::OPEN_WRITE_OR_READ, 0, READ_ONLY_HELD, 0},
        {"window, a writer holds it", WRITER, M::OPEN_WRITE_OR_READ, 0, READ_ONLY_HELD, 0},
        {"window, not writable", UNWRITABLE, M::OPEN_WRITE_OR_READ, 0, READ_ONLY_NO_PERMISSION, 0},
        {"window, missing", MISSING, M::OPEN_WRITE_OR_READ, -1, "", ENOENT},
        {"writer, a reader holds it", READER, M::OPEN_WRITE, -1, "", EWOULDBLOCK},
        {"writer, not writable", UNWRITABLE, M::OPEN_WRITE, -1, "", EPERM},
        {"reader, a writer holds it", WRITER, M::OPEN_READ, 0, "", 0},
        {"reader, not writable", UNWRITABLE, M::OPEN_READ, 0, "", 0},
    };
    const std::string hidden = paths[1] + ".away";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapturedSinks sinks;
        std::unique_ptr<test_util::UnwritableFile> unwritable;
        if (c.second == UNWRITABLE) {
            unwritable = std::make_unique<test_util::UnwritableFile>(paths[1]);
            if (!unwritable->Active()) GTEST_SKIP() << "cannot make a file unwritable here";
        }
        if (c.second == MISSING) {
            ASSERT_EQ(std::rename(paths[1].c_str(), hidden.c_str()), 0);
        }
        const int other = ::open(c.second == MISSING ? hidden.c_str() : paths[1].c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(other, 0);
        if (c.second == READER || c.second == WRITER) {
            ASSERT_EQ(::flock(other, (c.second == READER ? LOCK_SH : LOCK_EX) | LOCK_NB), 0);
        }
        {
            CSubpicCatalog cat;
            CSubpicCatalog::OpenFailure failure;
            EXPECT_EQ(cat.OpenFiles(paths, c.mode, &failure), c.result);
            EXPECT_EQ(cat.readOnlyReason, c.reason);
            if (c.result == 0) {
                ASSERT_EQ(cat.fileCount, 2);
                cat.Scan();
                EXPECT_EQ(cat.spuCount.load(), 2);
                // Opened for writing, the first file is held against writers;
                // for reading, a writer can still take the first file when the
                // reading catalog lets go.
                const int probe = ::open(paths[0].c_str(), O_RDONLY | O_CLOEXEC);
                const bool writing = c.mode != M::OPEN_READ && !*c.reason;
                EXPECT_EQ(::flock(probe, LOCK_SH | LOCK_NB) == 0, !writing);
                ::close(probe);
            } else {
                EXPECT_EQ(failure.error, c.error);
                EXPECT_EQ(failure.path, paths[1]);
                EXPECT_EQ(cat.fileCount, 0);
                EXPECT_EQ(cat.files[0], nullptr);
                // The first file's lock went with the failed open.
                const int probe = ::open(paths[0].c_str(), O_RDONLY | O_CLOEXEC);
                EXPECT_EQ(::flock(probe, LOCK_EX | LOCK_NB), 0);
                ::close(probe);
            }
        }
        ::close(other);
        if (c.second == MISSING) {
            ASSERT_EQ(std::rename(hidden.c_str(), paths[1].c_str()), 0);
        }
    }
}

// A file of mode 444 that another user owns: an unprivileged user (a child
// that drops root) may read it and not write it.
TEST(OpenFiles, AFileWithoutWritePermissionOpensForReadingInTheWindow)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
    const std::string dir = test_util::ScratchDir("openfiles_mode");
    VobSetWriter w(dir);
    w.Put(fixtures::NavPack(1, 1));
    w.Put(fixtures::SubpicPacks(MinimalSpu(100), 0));
    w.Close();
    const std::string path = w.Paths()[0];
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // 65534: nobody. The exit status is what the child saw.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
        CSubpicCatalog cat;
        if (cat.OpenFiles({path}, CSubpicCatalog::OPEN_WRITE_OR_READ) != 0) ::_exit(11);
        if (cat.readOnlyReason != READ_ONLY_NO_PERMISSION) ::_exit(12);
        cat.Reset();
        CSubpicCatalog::OpenFailure failure;
        if (cat.OpenFiles({path}, CSubpicCatalog::OPEN_WRITE, &failure) == 0) ::_exit(13);
        if (failure.error != EACCES) ::_exit(14);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod(path.c_str(), 0644);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: cannot drop root; 11: not opened; 12: wrong reason; 13-14: not refused";
}
