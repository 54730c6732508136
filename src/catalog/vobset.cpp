/*
 * Sorts the names of a drop into numbered slots and then checks the files behind them. Add()
 * judges a name by its text alone and never touches the disk; Ordered() reads the slots from low
 * to high and opens each file briefly to look at its start. A refusal in either leaves its reason,
 * path and message in the object, where the caller fetches them. The caller adds its names first,
 * stops at a refusal, and calls Ordered() last.
 */
#include "catalog/vobset.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "catalog/vobname.h"
#include "common/paths.h"
#include "common/setfile.h"
#include "common/types.h"

int CVobSet::Refuse(Refusal reason, const std::string& path, std::string message)
{
    why = reason;
    refusedPath = path;
    error = std::move(message);
    return -1;
}

int CVobSet::Add(const char* path)
{
    // The place counts numbered names too, so a name without numbers that comes third takes slot
    // 2.
    const int g = place++;
    if (strcasecmp(PathExtension(path), ".vob") != 0)
        return Refuse(REFUSED_NOT_VOB, path, std::string("Error: I can only open VOB files: ") + path);
    const VobName name = VobNameOf(path);
    // VIDEO_TS.VOB has no title set of its own and is treated here like a name without numbers.
    const int t = name.kind == VobName::MENU || name.kind == VobName::TITLE ? name.titleSet : -1;
    int slot;
    if (t != -1) {
        if (titleSet == 0) {
            titleSet = t;
            titleSetPath = path;
        } else if (t != titleSet) {
            return Refuse(REFUSED_OTHER_TITLE_SET, path, "All the VOB files must come from the same VTS");
        }
        slot = name.vob;
    } else {
        titleSet = t;
        titleSetPath = path;
        slot = g;
    }
    // A two-digit VOB number can reach 99 and the place has no upper bound, so both are held to 0
    // to 63 before they index the slots.
    if (slot < 0 || slot >= SLOTS)
        return Refuse(REFUSED_BEYOND_SLOTS, path,
                      "Error: " + std::string(path) + " is beyond the " + std::to_string(SLOTS) +
                          " VOB files of a title set");
    // One of the two would be left out of the scan without a word.
    if (!slots[slot].empty() && slots[slot] != path)
        return Refuse(REFUSED_SAME_SLOT, path,
                      "Error: " + slots[slot] + " and " + path + " are both VOB " + std::to_string(slot) +
                          " of the set");
    slots[slot] = path;
    return 0;
}

// Sets the reason on every way out; the path and the message are left for Ordered() to store.
std::string CVobSet::CheckFile(const std::string& path)
{
    // A file inside a disc image is looked at through the image.
    std::string image, inner;
    const bool inImage = SplitImagePath(path.c_str(), image, inner);
    struct stat st;
    if (!inImage && ::stat(path.c_str(), &st) != 0) {
        // ENOTDIR means that a folder part of the path is really a file, so the path counts as
        // missing too.
        if (errno == ENOENT || errno == ENOTDIR) {
            why = REFUSED_MISSING;
            return "Error: cannot find " + path;
        }
        why = REFUSED_UNREADABLE;
        return "Error: cannot read " + path + ": " + std::strerror(errno);
    }
    if (!inImage && !S_ISREG(st.st_mode)) {
        why = REFUSED_NOT_A_FILE;
        return "Error: " + path + " is not a file";
    }
    std::string reason;
    const int fd = OpenSetFile(path.c_str(), O_RDONLY, &reason);
    if (fd < 0) {
        why = errno == ENOENT ? REFUSED_MISSING : REFUSED_UNREADABLE;
        if (!reason.empty()) return "Error: " + reason;
        return errno == ENOENT ? "Error: cannot find " + path : "Error: cannot read " + path + ": " + std::strerror(errno);
    }
    // The file's bytes start at span.base of the descriptor, which need not be 0, so the read
    // below starts there.
    const FileSpan span = SpanOf(fd);
    const int64_t size = SetFileSize(fd);
    // A VOB file is a run of 2048-byte MPEG-2 program stream packs: it holds
    // at least one and begins with a pack start code.
    why = REFUSED_NO_PACKS;
    // This return and the one for a wrong start code share the reason set above; only a failed
    // read replaces it.
    if (size < PACK_SIZE) {
        CloseSetFile(fd);
        return "Error: " + path + " is not a VOB file: it holds no whole pack";
    }
    uint8_t start[4] = {};
    const bool read = ::pread(fd, start, sizeof start, static_cast<off_t>(span.base)) == static_cast<ssize_t>(sizeof start);
    CloseSetFile(fd);
    if (!read) {
        why = REFUSED_UNREADABLE;
        return "Error: cannot read " + path;
    }
    if (start[0] != 0 || start[1] != 0 || start[2] != 1 || start[3] != 0xBA)
        return "Error: " + path + " is not a VOB file: it does not begin with an MPEG-2 pack";
    why = REFUSED_NONE;
    return "";
}

// With no name added the list is empty as well, but without a message; OpenAndScan rules that case
// out beforehand.
std::vector<std::string> CVobSet::Ordered()
{
    std::vector<std::string> paths;
    // Gaps are allowed: with only slots 1 and 3 filled, the list has two paths.
    for (const std::string& p : slots)
        if (!p.empty()) paths.push_back(p);
    if (static_cast<int>(paths.size()) > MAX_FILES) {
        Refuse(REFUSED_TOO_MANY, "",
               "Error: at most " + std::to_string(MAX_FILES) + " VOB files can be opened at once");
        return {};
    }
    for (const std::string& p : paths) {
        std::string message = CheckFile(p);
        if (message.empty()) continue;
        refusedPath = p;
        error = std::move(message);
        return {};
    }
    return paths;
}
