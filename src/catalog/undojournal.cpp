/*
 * Keeps the records of past saves as numbered files in one locked folder per title set. Open finds
 * that folder from the identity of the VOB's folder, takes the lock and sets the descriptor and
 * path that Append, Entries and Prune work on; Close drops both. Append makes a new record durable
 * and only then prunes the oldest. Load and Remove go by the path in an Entry, as Entries returned
 * it. Failures come back as -1 with a text, mostly built from errno, so errno has to be read
 * before another call can change it.
 */
#include "catalog/undojournal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "catalog/vobname.h"
#include "common/setfile.h"

std::function<bool()> g_journalFolderSyncFault;

namespace {

// A variable set to the empty string counts as not set.
const char* NonEmptyEnv(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

std::string ErrnoText() { return std::strerror(errno); }

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    // For a path such as "/x" the part before the slash is empty, so the root is named outright.
    // FolderOf("/") is "/" again, which ends the recursion in MakeFolders.
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool SyncPath(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// mkdir -p with mode 0700; each folder made is synced into its parent.
bool MakeFolders(const std::string& path, std::string& error)
{
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        error = path + " is not a folder";
        return false;
    }
    const std::string parent = FolderOf(path);
    // Parents are made first, since mkdir makes one level only. The recursion stops at an existing
    // folder, or at "/" or ".", which are their own parents.
    if (parent != path && !MakeFolders(parent, error)) return false;
    // EEXIST is accepted because another process may have made the folder since the stat above.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot make " + path + ": " + ErrnoText();
        return false;
    }
    // Without this sync a crash could lose the new folder's entry in its parent, and with it the
    // records written below.
    if (!SyncPath(parent)) {
        error = "cannot sync " + parent + ": " + ErrnoText();
        return false;
    }
    return true;
}

// The title set's part of a file name: "VTS_01" of "VTS_01_1.VOB", the whole
// name without extension otherwise; letters, digits, '_' and '-' only, so
// that no name from outside can steer the path.
std::string SetName(const std::string& fileName)
{
    std::string base = fileName.substr(0, fileName.rfind('.'));
    const bool menu = CUndoJournal::IsMenuVob(fileName.c_str());
    const size_t underscore = base.rfind('_');
    // An underscore in first place is no cut, as it would leave nothing of the name.
    if (underscore != std::string::npos && underscore > 0) base = base.substr(0, underscore);
    // "VTS_01_0.VOB" becomes "VTS_01_menu" and "VTS_01_1.VOB" becomes "VTS_01", so the menu's
    // saves and the titles' saves get separate folders.
    if (menu) base += "_menu";
    std::string out;
    for (char c : base)
        if (out.size() < 32) out += (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-') ? c : '_';
    return out.empty() ? "set" : out;
}

// FNV-1a: xor the byte, then multiply, modulo 2^64. The result is part of folder names on disk, so
// a change here would leave existing journals unfound.
uint64_t Fnv64(const std::string& text)
{
    uint64_t h = 0xCBF29CE484222325ull;
    for (unsigned char c : text) h = (h ^ c) * 0x100000001B3ull;
    return h;
}

// Accepts names such as "0000000012.save" and leaves `sequence` untouched for others. The length
// is tested first, so that name + 10 stays inside the string.
bool ParseRecordName(const char* name, uint64_t& sequence)
{
    // Ten digits and ".save".
    if (std::strlen(name) != 15 || std::strcmp(name + 10, ".save") != 0) return false;
    uint64_t v = 0;
    for (int i = 0; i < 10; ++i) {
        if (name[i] < '0' || name[i] > '9') return false;
        v = v * 10 + static_cast<uint64_t>(name[i] - '0');
    }
    sequence = v;
    return true;
}

bool WriteAllTo(int fd, const uint8_t* data, size_t size)
{
    // write may take fewer bytes than asked, so the loop goes on from where it stopped. A return
    // of 0 counts as failure, or the loop could spin without end.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

CUndoJournal::~CUndoJournal() { Close(); }

bool CUndoJournal::IsMenuVob(const char* path) { return VobNameOf(path).kind == VobName::MENU; }

std::string CUndoJournal::DefaultRoot()
{
    // A relative XDG_DATA_HOME is invalid and ignored.
    if (const char* data = NonEmptyEnv("XDG_DATA_HOME"); data && data[0] == '/') return std::string(data) + "/tessera";
    if (const char* home = NonEmptyEnv("HOME")) return std::string(home) + "/.local/share/tessera";
    return "";
}

int CUndoJournal::Open(const std::string& root, const char* vobPath, bool create, std::string& error)
{
    // The earlier journal is closed and its lock released first, so an Open that fails leaves the
    // object closed.
    Close();
    if (root.empty()) {
        error = "no folder for the undo journal: neither XDG_DATA_HOME nor HOME is set";
        return -1;
    }
    const std::string vob = vobPath ? vobPath : "";
    // A set inside a disc image goes by the image and its folder in it, and
    // its journal's folder says "image": never that of the unpacked files.
    std::string image, inner;
    const bool inImage = SplitImagePath(vob.c_str(), image, inner);
    const std::string vobFolder = inImage ? image : FolderOf(vob);
    struct stat st;
    // Device and inode stand for the folder, or for the image file when the set lies in one. The
    // journal is thus still found after the folder is renamed on its file system, while a copy
    // gets a journal of its own.
    if (::stat(vobFolder.c_str(), &st) != 0) {
        error = "cannot read " + vobFolder + ": " + ErrnoText();
        return -1;
    }
    const std::string name = SetName(vob.substr(vob.rfind('/') == std::string::npos ? 0 : vob.rfind('/') + 1));
    // Sixteen hex digits and the terminating zero.
    char id[17];
    // For a set in an image the inner folder is hashed too, since sets of the same name in two
    // folders of one image share its device and inode.
    std::snprintf(id, sizeof id, "%016llx",
                  static_cast<unsigned long long>(Fnv64(std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) +
                                                        ":" + name + (inImage ? ":image:" + FolderOf(inner) : ""))));
    const std::string path = root + "/undo/" + name + (inImage ? "-image-" : "-") + id;
    if (create && !MakeFolders(path, error)) return -1;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        // A missing journal is a plain answer when nothing may be made, so 1 comes back without an
        // error text.
        if (errno == ENOENT && !create) return 1;
        error = "cannot open " + path + ": " + ErrnoText();
        return -1;
    }
    int r;
    // LOCK_NB makes a lock held elsewhere fail at once instead of waiting; a call cut short by a
    // signal is repeated.
    while ((r = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {}
    if (r != 0 && errno == EWOULDBLOCK) {
        ::close(fd);
        error = "the undo journal " + path + " is in use by another program";
        return -1;
    }
    // A file system without flock gives no protection; the journal still works.
    dirFd = fd;
    // The members are set only after the last step that can fail, so IsOpen never tells true of an
    // Open that returned -1.
    folder = path;
    return 0;
}

void CUndoJournal::Close()
{
    if (dirFd >= 0) ::close(dirFd);  // releases the lock
    dirFd = -1;
    folder.clear();
}

std::vector<CUndoJournal::Entry> CUndoJournal::Entries() const
{
    std::vector<Entry> out;
    if (dirFd < 0) return out;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return out;
    while (const dirent* e = ::readdir(dir)) {
        Entry entry;
        if (!ParseRecordName(e->d_name, entry.sequence)) continue;
        entry.path = folder + "/" + e->d_name;
        struct stat st;
        if (::stat(entry.path.c_str(), &st) != 0) continue;
        entry.bytes = st.st_size;
        out.push_back(std::move(entry));
    }
    ::closedir(dir);
    // readdir promises no order. Append takes the last entry as the newest and Prune takes the
    // first as the oldest, so both rely on this sort.
    std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.sequence < b.sequence; });
    return out;
}

int CUndoJournal::Append(const JournalSave& save, std::string& error)
{
    if (dirFd < 0) {
        error = "the undo journal is not open";
        return -1;
    }
    const std::vector<Entry> entries = Entries();
    // One past the highest number on disk; gaps are not filled. With records 3 and 7 the next is
    // 8, so number order stays save order.
    const uint64_t sequence = entries.empty() ? 1 : entries.back().sequence + 1;
    // A larger number would need eleven digits, and ParseRecordName accepts exactly ten, so
    // Entries would not list the record.
    if (sequence > 9999999999ull) {
        error = "the undo journal " + folder + " has run out of record numbers";
        return -1;
    }
    char name[32];
    std::snprintf(name, sizeof name, "%010llu", static_cast<unsigned long long>(sequence));
    const std::string part = folder + "/" + name + ".part";
    const std::string final = folder + "/" + name + ".save";

    const std::vector<uint8_t> record = EncodeJournalRecord(save);
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = "cannot write " + part + ": " + ErrnoText();
        return -1;
    }
    // The bytes are synced before the rename; otherwise a crash could leave the final name on a
    // record whose contents never reached the disk.
    const bool written = WriteAllTo(fd, record.data(), record.size()) && ::fsync(fd) == 0;
    // close and unlink may change errno, so the value that explains the failure is kept for the
    // message.
    const int writeErrno = errno;
    ::close(fd);
    if (!written) {
        ::unlink(part.c_str());
        errno = writeErrno;
        error = "cannot write " + part + ": " + ErrnoText();
        return -1;
    }
    if (::rename(part.c_str(), final.c_str()) != 0) {
        error = "cannot write " + final + ": " + ErrnoText();
        ::unlink(part.c_str());
        return -1;
    }
    bool synced;
    if (g_journalFolderSyncFault && g_journalFolderSyncFault()) {
        // Set by hand so that the message below reads as it would for a real sync failure.
        errno = EIO;
        synced = false;
    } else {
        synced = ::fsync(dirFd) == 0;
    }
    if (!synced) {
        // The record has its final name now: under that name it goes, or a
        // save that never began would be offered for undo.
        error = "cannot write " + final + ": " + ErrnoText();
        ::unlink(final.c_str());
        ::fsync(dirFd);
        return -1;
    }
    // Older records go only once the new one is durable. What Prune can't remove does not fail the
    // append.
    Prune();
    return 0;
}

void CUndoJournal::Prune()
{
    std::vector<Entry> entries = Entries();
    int64_t bytes = 0;
    for (const Entry& e : entries) bytes += e.bytes;
    size_t first = 0;
    bool removed = false;
    // The newest record stays even if it alone exceeds maxBytes. With 52 records, maxSaves at 50
    // and few bytes, the two oldest go and `first` ends at 2.
    while (entries.size() - first > 1 &&
           (entries.size() - first > static_cast<size_t>(maxSaves) || bytes > maxBytes)) {
        if (::unlink(entries[first].path.c_str()) != 0) break;  // kept, in order: try again next time
        bytes -= entries[first].bytes;
        ++first;
        removed = true;
    }
    if (removed) ::fsync(dirFd);
    // A ".part" is what a save cut short left; its save never began.
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(dir)) {
            const size_t n = std::strlen(e->d_name);
            // Append calls this after its own ".part" has been renamed, so the record just written
            // is not among these files.
            if (n > 5 && std::strcmp(e->d_name + n - 5, ".part") == 0) ::unlinkat(dirFd, e->d_name, 0);
        }
        ::closedir(dir);
    }
}

// Needs just the entry's path, not an open journal.
int CUndoJournal::Load(const Entry& entry, JournalSave& save, std::string& error) const
{
    FILE* f = std::fopen(entry.path.c_str(), "rb");
    if (!f) {
        error = "cannot read " + entry.path + ": " + ErrnoText();
        return -1;
    }
    std::vector<uint8_t> data;
    uint8_t block[65536];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0) data.insert(data.end(), block, block + n);
    // fread returns 0 at the end of the file and on an error alike, so the flag tells them apart;
    // it must be read before fclose.
    const bool readError = std::ferror(f) != 0;
    std::fclose(f);
    if (readError) {
        error = "cannot read " + entry.path;
        return -1;
    }
    std::string why;
    if (ParseJournalRecord(data.data(), data.size(), save, why) != 0) {
        error = "the undo journal " + entry.path + " is damaged: " + why;
        return -1;
    }
    return 0;
}

// The folder is synced so that an undone save does not reappear after a crash. A -1 can also mean
// that the file is gone but the sync failed.
int CUndoJournal::Remove(const Entry& entry, std::string& error)
{
    if (::unlink(entry.path.c_str()) != 0 || (dirFd >= 0 && ::fsync(dirFd) != 0)) {
        error = "cannot remove " + entry.path + ": " + ErrnoText();
        return -1;
    }
    return 0;
}
