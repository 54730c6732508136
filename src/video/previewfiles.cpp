/*
 * Builds one run of bytes out of several files and reads packs from it. Each file added records
 * where it starts in that run, which is the sum of the sizes before it, so the order of adding
 * fixes every pack index. Reads walk the list in that order and turn a pack index into an offset
 * within each file they touch.
 */
#include "video/previewfiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "common/setfile.h"
#include "common/types.h"

CPreviewFiles::~CPreviewFiles() { Close(); }

// VTS_01_9.VOB gives VTS_01_10.VOB, while VTS_01_0.VOB gives "" because its number starts with 0.
std::string CPreviewFiles::NextInSequence(const std::string& path)
{
    const size_t underscore = path.rfind('_');
    if (underscore == std::string::npos || underscore + 1 >= path.size()) return "";
    const char c = path[underscore + 1];
    if (c < '1' || c > '9') return "";
    size_t end = underscore + 1;
    long number = 0;
    // The bound ends the loop after six digits at most, so the number cannot overflow; further
    // digits stay in the tail.
    while (end < path.size() && path[end] >= '0' && path[end] <= '9' && number < 100000) {
        number = number * 10 + (path[end] - '0');
        ++end;
    }
    return path.substr(0, underscore + 1) + std::to_string(number + 1) + path.substr(end);
}

bool CPreviewFiles::Add(const std::string& name)
{
    // A file inside a disc image is read through its span (setfile.h).
    const int fd = OpenSetFile(name.c_str(), O_RDONLY);
    if (fd < 0) return false;
    struct stat st {};
    const int64_t size = SetFileSize(fd);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || size < 0) {
        CloseSetFile(fd);
        return false;
    }
    // The start is the total before this file is added: sizes 5000 and 3000 give starts 0 and
    // 5000. From here on Close releases the descriptor.
    files.push_back({fd, totalBytes, size, SpanOf(fd).base});
    paths.push_back(name);
    totalBytes += size;
    return true;
}

int CPreviewFiles::Open(const char* path, bool followSequence)
{
    Close();
    if (!path) return -1;
    std::string name = path;
    // A title set has at most 9 VOB files; MAX_FILES bounds a strange one.
    while (!name.empty() && static_cast<int>(files.size()) < MAX_FILES && Add(name)) {
        if (!followSequence) break;
        name = NextInSequence(name);
    }
    return files.empty() ? -1 : 0;
}

int CPreviewFiles::OpenAll(const std::vector<std::string>& names)
{
    Close();
    for (const std::string& name : names) {
        if (!Add(name)) {
            Close();
            return -1;
        }
    }
    return files.empty() ? -1 : 0;
}

void CPreviewFiles::Close()
{
    for (const File& f : files) CloseSetFile(f.fd);
    files.clear();
    paths.clear();
    totalBytes = 0;
}

int CPreviewFiles::ReadPacks(int64_t first, int count, uint8_t* buffer) const
{
    if (first < 0 || count <= 0 || first >= TotalPacks()) return 0;
    count = static_cast<int>(std::min<int64_t>(count, TotalPacks() - first));
    int64_t at = first * 2048;
    const int64_t want = static_cast<int64_t>(count) * 2048;
    int64_t done = 0;
    // A pack may straddle two files when one ends in a part pack.
    for (const File& f : files) {
        if (done == want) break;
        if (at >= f.start + f.size) continue;
        // With those sizes, pack 2 starts at 4096 and takes 904 bytes from the first file, then
        // 1144 from the second.
        const int64_t n = std::min(want - done, f.start + f.size - at);
        int64_t got = 0;
        while (got < n) {
            // pread may return fewer bytes than asked, so the loop goes on from `got`.
            const ssize_t r = ::pread(f.fd, buffer + done + got, static_cast<size_t>(n - got), f.base + at - f.start + got);
            // On an error or early end, a part pack may be in the buffer but is not counted.
            if (r <= 0) return static_cast<int>((done + got) / 2048);
            got += r;
        }
        done += n;
        at += n;
    }
    return static_cast<int>(done / 2048);
}
