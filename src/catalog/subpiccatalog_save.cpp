// CSubpicCatalog: the save of every modified SPU, with its record in the undo
// journal, and the undo of the newest save.
#include <sys/stat.h>

#include <climits>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "catalog/subpiccatalog.h"
#include "catalog/undojournal.h"
#include "common/plural.h"
#include "common/packio.h"
#include "common/setfile.h"
#include "common/sinks.h"
#include "spu/subpic.h"

namespace {

// Where a message names a pack: the file name without its folder.
std::string NameOf(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

bool Identify(FILE* file, const char* path, JournalFile& out)
{
    struct stat st;
    if (!file || ::fstat(fileno(file), &st) != 0) return false;
    out.device = static_cast<uint64_t>(st.st_dev);
    out.inode = static_cast<uint64_t>(st.st_ino);
    out.size = static_cast<uint64_t>(st.st_size);
    char full[PATH_MAX];
    // A file inside a disc image: the image's file and the span in it, so
    // that the image's files are told apart.
    const FileSpan span = SpanOf(fileno(file));
    std::string image, inner;
    if (span.InImage() && SplitImagePath(path, image, inner)) {
        out.inode = Digest(reinterpret_cast<const uint8_t*>(&span.base), sizeof span.base) ^ out.inode;
        out.size = static_cast<uint64_t>(span.length);
        out.path = (::realpath(image.c_str(), full) ? std::string(full) : image) + "/" + inner;
        return true;
    }
    out.path = ::realpath(path, full) ? full : path;
    return true;
}

// The images still hold what the journal's record says they will write.
bool AsRecorded(const std::vector<CSubpic::PackImage>& images, const JournalPack* recorded)
{
    for (size_t i = 0; i < images.size(); ++i)
        if (PackHash(images[i].before) != recorded[i].beforeHash ||
            PackHash(images[i].after) != recorded[i].afterHash)
            return false;
    return true;
}

// No pack changes: the SPU's packs hold its bytes already.
bool AllAlike(const std::vector<CSubpic::PackImage>& images)
{
    for (const CSubpic::PackImage& image : images)
        if (std::memcmp(image.before, image.after, PACK_SIZE) != 0) return false;
    return true;
}

}  // namespace

int CSubpicCatalog::FileIndexOf(const FILE* file) const
{
    for (int i = 0; i < fileCount; ++i)
        if (files[i] == file) return i;
    return -1;
}

int CSubpicCatalog::SaveModified(int* written, int* failed, const std::function<void(int k, int n)>& progress)
{
    struct Item {
        CSubpic* spu;
        size_t firstPack;  // its packs in the record
        std::vector<CSubpic::PackImage> images;  // empty beyond the budget
    };
    std::vector<Item> items;
    JournalSave record;
    size_t held = 0;
    int bad = 0;
    // SPUs written (or found on disk already), and the files that want a sync.
    std::vector<CSubpic*> done;
    bool touched[MAX_FILES] = {};

    // Step 1: read and check the packs of every modified SPU and build what
    // each will become. Nothing is written yet.
    const int count = spuCount.load(std::memory_order_acquire);
    for (int k = 0; k < count; ++k) {
        CSubpic* spu = Spu(k);
        if (!spu->modified) continue;
        std::vector<CSubpic::PackImage> images;
        if (spu->PreparePacks(images) != 0) {
            ++bad;
            continue;
        }
        // Its packs hold its bytes already (written by a save whose sync
        // failed): nothing to write or record, but its files want the sync.
        if (AllAlike(images)) {
            for (const CSubpic::PackImage& image : images)
                if (const int f = FileIndexOf(image.file); f >= 0) touched[f] = true;
            done.push_back(spu);
            continue;
        }
        Item item{spu, record.packs.size(), {}};
        bool known = true;
        for (const CSubpic::PackImage& image : images) {
            const int f = FileIndexOf(image.file);
            known = known && f >= 0;
            if (undoJournal && f >= 0)
                record.packs.push_back(DescribePackChange(static_cast<uint16_t>(f), image.lba, image.before, image.after));
        }
        if (!known) {
            // Only SPUs of the catalog's own files are saved through it.
            SendError("Subpic at LBA %d lies in no file of the set: not written", spu->packLba[0]);
            record.packs.resize(item.firstPack);
            ++bad;
            continue;
        }
        if (held + images.size() <= saveImageBudget) {
            held += images.size();
            item.images = std::move(images);
        }
        items.push_back(std::move(item));
    }

    if (items.empty() && done.empty() && bad == 0) {
        SendStatus("%s", NOTHING_TO_SAVE);
        if (written) *written = 0;
        if (failed) *failed = 0;
        return 0;
    }

    // Step 2: the record of everything step 3 will write, durable before the
    // first VOB byte changes. The journal stays locked to the end of the save.
    CUndoJournal journal;
    if (undoJournal && !items.empty()) {
        record.time = static_cast<int64_t>(std::time(nullptr));
        record.spuCount = static_cast<uint32_t>(items.size());
        bool identified = true;
        for (int i = 0; i < fileCount; ++i) {
            JournalFile f;
            identified = identified && Identify(files[i], filePaths[i], f);
            record.files.push_back(std::move(f));
        }
        std::string error = "cannot read the identity of the VOB files";
        if (!identified || journal.Open(undoRoot, JournalKey(), true, error) != 0 || journal.Append(record, error) != 0) {
            SendError("Nothing saved: the undo journal cannot be written (%s)", error.c_str());
            bad += static_cast<int>(items.size());
            if (written) *written = 0;
            if (failed) *failed = bad;
            return -1;
        }
    }

    // Step 3: write.
    for (size_t n = 0; n < items.size(); ++n) {
        if (progress) progress(static_cast<int>(n), static_cast<int>(items.size()));
        Item& item = items[n];
        CSubpic* spu = item.spu;
        if (item.images.empty()) {
            // Read again: the same checks, and the bytes must be those the
            // record holds.
            if (spu->PreparePacks(item.images) != 0 ||
                (undoJournal && !AsRecorded(item.images, record.packs.data() + item.firstPack))) {
                if (!item.images.empty())
                    SendError("The VOB file changed since the scan: subpic at LBA %d not written", spu->packLba[0]);
                ++bad;
                continue;
            }
        }
        // Marked before the write: one that fails half way may have
        // rewritten some packs, and those want the sync as well.
        for (const CSubpic::PackImage& image : item.images) touched[FileIndexOf(image.file)] = true;
        const int r = spu->WritePacks(item.images);
        std::vector<CSubpic::PackImage>().swap(item.images);
        if (r == 0)
            done.push_back(spu);
        else
            ++bad;
    }

    // Step 4: every file written to goes to the disk.
    bool syncFailed[MAX_FILES] = {};
    for (int i = 0; i < fileCount; ++i) {
        if (!touched[i] || SyncFile(files[i])) continue;
        syncFailed[i] = true;
        SendError("Failed to save %s to disk", filePaths[i]);
    }
    // An SPU is saved only once every file that carries it is on disk; if
    // not, it stays modified so that the next save tries again.
    int ok = 0;
    for (CSubpic* spu : done) {
        bool lost = false;
        for (int p = 0; p < spu->packCount; ++p)
            if (const int i = FileIndexOf(spu->packFile[p]); i >= 0 && syncFailed[i]) lost = true;
        if (lost) {
            ++bad;
        } else {
            spu->MarkSaved();
            ++ok;
        }
    }
    if (written) *written = ok;
    if (failed) *failed = bad;
    return bad == 0 ? 0 : -1;
}

const char* CSubpicCatalog::JournalKey() const
{
    // The menu VOB's saves are kept apart from the titles': a set that holds
    // a title VOB is journalled as the titles.
    for (int i = 0; i < fileCount; ++i)
        if (!CUndoJournal::IsMenuVob(filePaths[i])) return filePaths[i];
    return filePaths[0];
}

bool CSubpicCatalog::SavesAreOfMenu() const { return fileCount > 0 && CUndoJournal::IsMenuVob(JournalKey()); }

int CSubpicCatalog::UndoLastSave(UndoReport* report, const std::function<void(int k, int n)>& progress)
{
    UndoReport local;
    UndoReport& out = report ? *report : local;
    out = UndoReport{};
    if (fileCount == 0) return -1;

    CUndoJournal journal;
    std::string error;
    const int opened = journal.Open(undoRoot, JournalKey(), false, error);
    std::vector<CUndoJournal::Entry> entries;
    if (opened == 0) entries = journal.Entries();
    if (opened < 0) {
        SendError("Nothing undone: %s", error.c_str());
        return -1;
    }
    if (entries.empty()) {
        SendError("No save of %s is recorded: nothing to undo", NameOf(filePaths[0]).c_str());
        return -1;
    }
    JournalSave save;
    if (journal.Load(entries.back(), save, error) != 0) {
        SendError("Nothing undone: %s", error.c_str());
        return -1;
    }
    out.saveTime = save.time;
    out.saveSpus = save.spuCount;
    // What a refusal leaves undone: every pack the save changed, less those
    // found holding their old bytes already.
    int changedPacks = 0, backAlready = 0;
    for (const JournalPack& p : save.packs) changedPacks += p.beforeHash != p.afterHash;
    const auto refuse = [&](std::string why) {
        out.failedPacks = changedPacks - backAlready;
        out.reason = why;
        SendError("Nothing undone: %s", why.c_str());
        return -1;
    };

    // The files of the save, among those open: same device, inode and size.
    std::vector<int> fileMap(save.files.size(), -1);
    std::vector<bool> used(save.files.size(), false);
    for (const JournalPack& p : save.packs) used[p.file] = true;
    for (size_t f = 0; f < save.files.size(); ++f) {
        for (int i = 0; i < fileCount && fileMap[f] < 0; ++i) {
            JournalFile now;
            if (Identify(files[i], filePaths[i], now) && now.device == save.files[f].device &&
                now.inode == save.files[f].inode && now.size == save.files[f].size)
                fileMap[f] = i;
        }
        if (used[f] && fileMap[f] < 0)
            return refuse("the save also changed " + save.files[f].path + ", which is not open here as the same file");
    }

    // Read every pack first: a pack that cannot be read stops the undo
    // before anything is written.
    struct Restore {
        int file;
        int32_t lba;
        std::vector<uint8_t> bytes;
    };
    std::vector<Restore> restores;
    uint8_t pack[PACK_SIZE];
    for (const JournalPack& p : save.packs) {
        const int f = fileMap[p.file];
        if (!ReadPackAt(files[f], p.lba, pack))
            return refuse("failed to read the pack at LBA " + std::to_string(p.lba) + " of " + NameOf(filePaths[f]));
        const uint64_t now = PackHash(pack);
        // Before first: a pack that the save left as it was needs no write.
        if (now == p.beforeHash) {
            ++out.untouchedPacks;
            backAlready += p.beforeHash != p.afterHash;
        } else if (now == p.afterHash) {
            if (!ApplyPackChange(p, pack, true))
                return refuse(entries.back().path + " does not give back the pack at LBA " + std::to_string(p.lba));
            restores.push_back({f, p.lba, std::vector<uint8_t>(pack, pack + PACK_SIZE)});
        } else {
            out.leftAlone.push_back(NameOf(filePaths[f]) + " LBA " + std::to_string(p.lba));
        }
    }

    bool touched[MAX_FILES] = {};
    bool writeFailed = false;
    std::map<std::pair<int, int32_t>, uint64_t> restored;  // the new hash of each pack put back
    for (const Restore& r : restores) {
        if (progress) progress(out.restoredPacks, static_cast<int>(restores.size()));
        touched[r.file] = true;
        if (!WritePackAt(files[r.file], r.lba, r.bytes.data())) {
            out.reason = "failed to write the pack at LBA " + std::to_string(r.lba) + " of " + NameOf(filePaths[r.file]);
            SendError("Failed to write the pack at LBA %d of %s while undoing; undo again to finish", r.lba,
                      NameOf(filePaths[r.file]).c_str());
            writeFailed = true;
            break;
        }
        restored[{r.file, r.lba}] = PackHash(r.bytes.data());
        ++out.restoredPacks;
    }
    // Packs not put back: those changed since, those a failed write did not
    // reach, and those of a file that could not be synced.
    out.failedPacks = static_cast<int>(out.leftAlone.size() + restores.size()) - out.restoredPacks;
    for (int i = 0; i < fileCount; ++i) {
        if (!touched[i] || SyncFile(files[i])) continue;
        if (out.reason.empty()) out.reason = std::string("failed to save ") + NameOf(filePaths[i]) + " to disk";
        SendError("Failed to save %s to disk while undoing; undo again to finish", filePaths[i]);
        writeFailed = true;
        for (const auto& r : restored) out.failedPacks += r.first.first == i;
    }

    // The SPUs of the restored packs read what the files hold now.
    const int count = spuCount.load(std::memory_order_acquire);
    for (int k = 0; k < count && !restored.empty(); ++k) {
        CSubpic* spu = Spu(k);
        // Its packs now hold what the undo wrote: that is what a reload and
        // the next write check them against.
        bool ours = false;
        {
            std::lock_guard<std::recursive_mutex> lock(IndexBitmapLock());
            for (int p = 0; p < spu->packCount; ++p) {
                const auto r = restored.find({FileIndexOf(spu->packFile[p]), spu->packLba[p]});
                if (r == restored.end()) continue;
                spu->packHash[p] = r->second;
                ours = true;
            }
        }
        if (!ours) continue;
        // An SPU whose other pack changed since keeps its bytes, which its
        // packs no longer hold.
        if (spu->Reload() != 0) spu->MarkPacksUnknown();
        out.reloaded.push_back(spu);
    }
    if (writeFailed) return -1;

    // Done with this save: the next undo takes the one before.
    if (journal.Remove(entries.back(), error) != 0) SendError("%s", error.c_str());
    if (!out.leftAlone.empty()) {
        // One message, kept within the status text: the first packs by name.
        std::string names;
        size_t shown = 0;
        for (; shown < out.leftAlone.size() && names.size() + out.leftAlone[shown].size() < 150; ++shown)
            names += (shown ? ", " : "") + out.leftAlone[shown];
        if (shown < out.leftAlone.size()) names += ", and " + std::to_string(out.leftAlone.size() - shown) + " more";
        const std::string changed = Counted(static_cast<long long>(out.leftAlone.size()), "pack") + " changed";
        SendError("%s since that save and %s left alone: %s", changed.c_str(),
                  out.leftAlone.size() == 1 ? "was" : "were", names.c_str());
        out.reason = changed + " since that save and " + (out.leftAlone.size() == 1 ? "was" : "were") + " left alone";
        return 1;
    }
    return 0;
}

int CSubpicCatalog::SavesRecorded() const
{
    if (fileCount == 0) return 0;
    CUndoJournal journal;
    std::string error;
    const int opened = journal.Open(undoRoot, JournalKey(), false, error);
    if (opened < 0) return -1;
    return opened == 1 ? 0 : static_cast<int>(journal.Entries().size());
}

int CSubpicCatalog::ListSaves(std::vector<SaveSummary>& out)
{
    out.clear();
    if (fileCount == 0) return -1;
    CUndoJournal journal;
    std::string error;
    const int opened = journal.Open(undoRoot, JournalKey(), false, error);
    if (opened < 0) {
        SendError("%s", error.c_str());
        return -1;
    }
    if (opened == 1) return 0;
    const std::vector<CUndoJournal::Entry> entries = journal.Entries();
    for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
        SaveSummary s;
        JournalSave save;
        if (journal.Load(*e, save, s.error) == 0) {
            s.time = save.time;
            s.spus = save.spuCount;
            s.packs = static_cast<uint32_t>(save.packs.size());
        }
        out.push_back(std::move(s));
    }
    return 0;
}
