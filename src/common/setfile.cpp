#include "common/setfile.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <udfread/blockinput.h>
#include <udfread/udfread.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace {

constexpr int64_t SECTOR = 2048;

// The spans of open descriptors, with the file each was registered for.
struct Registered {
    FileSpan span;
    dev_t device;
    ino_t inode;
};
std::mutex g_spanLock;
std::unordered_map<int, Registered> g_spans;

void Forget(int fd)
{
    std::lock_guard<std::mutex> lock(g_spanLock);
    g_spans.erase(fd);
}

// libudfread reads the image through our descriptor, with pread. While
// `runs` is set, a read is only noted there (its first sector and count),
// not made: the walk of a file's extents (FileIsOneRun).
struct BlockRun {
    uint32_t lba;
    uint32_t blocks;
};
struct FdInput {
    udfread_block_input input;
    int fd;
    std::vector<BlockRun>* runs;
};

int ReadBlocks(udfread_block_input* input, uint32_t lba, void* buffer, uint32_t blocks, int)
{
    auto* self = reinterpret_cast<FdInput*>(input);
    if (self->runs) {
        self->runs->push_back({lba, blocks});
        return static_cast<int>(blocks);
    }
    const int fd = self->fd;
    auto* to = static_cast<uint8_t*>(buffer);
    const size_t want = static_cast<size_t>(blocks) * SECTOR;
    size_t done = 0;
    while (done < want) {
        const ssize_t n = ::pread(fd, to + done, want - done, static_cast<off_t>(lba) * SECTOR + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<int>(done / SECTOR);
}

uint32_t InputBlocks(udfread_block_input* input)
{
    struct stat st;
    if (::fstat(reinterpret_cast<FdInput*>(input)->fd, &st) != 0) return 0;
    return static_cast<uint32_t>(st.st_size / SECTOR);
}

// Whether the volume recognition sequence (from sector 16 on) names a UDF
// file system ("NSR02" or "NSR03" at byte 1 of a descriptor): asked before
// libudfread, which reports every other file on stderr.
bool HasUdfVolume(int fd)
{
    uint8_t sector[SECTOR];
    for (int s = 16; s < 16 + 64; ++s) {
        if (::pread(fd, sector, sizeof sector, static_cast<off_t>(s) * SECTOR) != static_cast<ssize_t>(sizeof sector))
            return false;
        const auto is = [&](const char* id) { return std::memcmp(sector + 1, id, 5) == 0; };
        if (is("NSR02") || is("NSR03")) return true;
        // The sequence is over at a descriptor of none of its kinds.
        if (!is("BEA01") && !is("TEA01") && !is("CD001") && !is("CDW02") && !is("BOOT2")) return false;
    }
    return false;
}

// Whether the image open on `fd` is shorter than the volume its ISO 9660
// primary descriptor (sector 16) records: its volume space size, in
// sectors, at byte 80. False where there is no such descriptor.
bool EndsBeforeItsVolume(int fd)
{
    uint8_t sector[SECTOR];
    struct stat st;
    if (::pread(fd, sector, sizeof sector, 16 * SECTOR) != static_cast<ssize_t>(sizeof sector) ||
        ::fstat(fd, &st) != 0)
        return false;
    if (sector[0] != 1 || std::memcmp(sector + 1, "CD001", 5) != 0) return false;
    const uint32_t sectors = static_cast<uint32_t>(sector[80]) | static_cast<uint32_t>(sector[81]) << 8 |
                             static_cast<uint32_t>(sector[82]) << 16 | static_cast<uint32_t>(sector[83]) << 24;
    return static_cast<int64_t>(sectors) * SECTOR > st.st_size;
}

// The UDF file system of an image open on `fd` (not owned).
class CImageReader {
public:
    explicit CImageReader(int fd)
    {
        if (!HasUdfVolume(fd)) return;
        source.input.close = nullptr;
        source.input.read = ReadBlocks;
        source.input.size = InputBlocks;
        source.fd = fd;
        udf = udfread_init();
        if (udf && udfread_open_input(udf, &source.input) < 0) {
            udfread_close(udf);
            udf = nullptr;
        }
    }
    ~CImageReader()
    {
        if (udf) udfread_close(udf);
    }
    CImageReader(const CImageReader&) = delete;
    CImageReader& operator=(const CImageReader&) = delete;
    udfread* Udf() const { return udf; }

    // Whether the file's `blocks` sectors are one run from sector `first`:
    // libudfread reads a file an extent at a time, and each read it asks of
    // the input names its sectors, so that the reads of the whole file, only
    // noted, give its extents without a lookup per sector. A sector of no
    // extent (a hole) is filled with zeros and never read, so the reads then
    // fall short of the file.
    bool FileIsOneRun(UDFFILE* file, uint32_t first, uint32_t blocks)
    {
        constexpr uint32_t STEP = 512;  // 1 MiB a call, into a buffer never read
        std::vector<uint8_t> scratch(static_cast<size_t>(STEP) * SECTOR);
        std::vector<BlockRun> runs;
        source.runs = &runs;
        uint32_t next = first;
        bool whole = true;
        for (uint32_t b = 0; whole && b < blocks; b += STEP) {
            const uint32_t ask = std::min(STEP, blocks - b);
            runs.clear();
            whole = udfread_read_blocks(file, scratch.data(), b, ask, 0) == ask;
            uint32_t seen = 0;
            for (const BlockRun& run : runs) {
                whole = whole && run.lba == next;
                next += run.blocks;
                seen += run.blocks;
            }
            whole = whole && seen == ask;
        }
        source.runs = nullptr;
        return whole;
    }

private:
    FdInput source{};
    udfread* udf = nullptr;
};

std::string NameOf(const std::string& inner)
{
    const size_t slash = inner.rfind('/');
    return slash == std::string::npos ? inner : inner.substr(slash + 1);
}

// Where `inner` lies in the image open on `fd`: one extent of whole
// sectors, within the image. False with errno and `why` when not. Without
// `checkRuns`, the file's first sector and size only (for its size).
bool FindSpan(int fd, const std::string& image, const std::string& inner, FileSpan& span, std::string* why,
              bool checkRuns = true)
{
    const auto refuse = [&](int error, const std::string& text) {
        if (why) *why = text;
        errno = error;
        return false;
    };
    CImageReader reader(fd);
    if (!reader.Udf()) return refuse(EINVAL, image + " holds no UDF file system: it is no DVD-Video disc image");
    UDFFILE* file = udfread_file_open(reader.Udf(), ("/" + inner).c_str());
    if (!file) return refuse(ENOENT, image + " holds no " + inner);
    const int64_t size = udfread_file_size(file);
    const uint32_t blocks = size > 0 ? static_cast<uint32_t>((size + SECTOR - 1) / SECTOR) : 0;
    const uint32_t first = blocks ? udfread_file_lba(file, 0) : 0;
    const bool whole = size >= 0 && (blocks == 0 || (first != 0 && (!checkRuns || reader.FileIsOneRun(file, first, blocks))));
    udfread_file_close(file);
    if (!whole)
        return refuse(EINVAL, NameOf(inner) + " in " + image +
                                  " is not one contiguous run of sectors, as a DVD-Video file must be");
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    span.base = static_cast<int64_t>(first) * SECTOR;
    span.length = size;
    if (span.base + span.length > st.st_size)
        return refuse(EINVAL, image + " ends before " + NameOf(inner) + " does: the image is cut short");
    return true;
}

}  // namespace

bool SplitImagePath(const char* path, std::string& image, std::string& inner)
{
    if (!path || !*path) return false;
    struct stat st;
    if (::stat(path, &st) == 0) return false;  // a file or folder of its own
    const std::string p = path;
    for (size_t slash = p.rfind('/'); slash != std::string::npos && slash > 0; slash = p.rfind('/', slash - 1)) {
        const std::string prefix = p.substr(0, slash);
        if (::stat(prefix.c_str(), &st) != 0) {
            if (errno == ENOTDIR || errno == ENOENT) continue;
            return false;
        }
        if (!S_ISREG(st.st_mode) || slash + 1 >= p.size()) return false;
        image = prefix;
        inner = p.substr(slash + 1);
        return true;
    }
    return false;
}

int OpenSetFile(const char* path, int flags, std::string* why)
{
    flags = (flags & O_ACCMODE) | O_CLOEXEC;
    std::string image, inner;
    if (!SplitImagePath(path, image, inner)) {
        const int fd = ::open(path, flags);
        if (fd >= 0) Forget(fd);
        return fd;
    }
    const int fd = ::open(image.c_str(), flags);
    if (fd < 0) return -1;
    FileSpan span;
    struct stat st;
    if (!FindSpan(fd, image, inner, span, why) || ::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    std::lock_guard<std::mutex> lock(g_spanLock);
    g_spans[fd] = {span, st.st_dev, st.st_ino};
    return fd;
}

void CloseSetFile(int fd)
{
    if (fd < 0) return;
    Forget(fd);
    ::close(fd);
}

void FcloseSetFile(FILE* file)
{
    if (!file) return;
    Forget(::fileno(file));
    std::fclose(file);
}

FileSpan SpanOf(int fd)
{
    Registered entry;
    {
        std::lock_guard<std::mutex> lock(g_spanLock);
        const auto it = g_spans.find(fd);
        if (it == g_spans.end()) return {};
        entry = it->second;
    }
    // A number closed without CloseSetFile and opened again for another file.
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_dev != entry.device || st.st_ino != entry.inode) {
        Forget(fd);
        return {};
    }
    return entry.span;
}

int64_t SetFileSize(int fd)
{
    const FileSpan span = SpanOf(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0) return -1;
    // An image cut short since it was opened ends its file sooner.
    if (span.InImage()) return std::clamp<int64_t>(static_cast<int64_t>(st.st_size) - span.base, 0, span.length);
    return static_cast<int64_t>(st.st_size);
}

int64_t SetFileSizeAt(const char* path)
{
    std::string image, inner;
    if (!SplitImagePath(path, image, inner)) {
        struct stat st;
        return path && ::stat(path, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
    }
    const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    FileSpan span;
    const bool found = FindSpan(fd, image, inner, span, nullptr, false);
    ::close(fd);
    return found ? span.length : -1;
}

bool IsDiscImage(const char* path)
{
    struct stat st;
    if (!path || ::stat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 32 * SECTOR) return false;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool found = false;
    {
        CImageReader reader(fd);
        if (reader.Udf()) {
            if (UDFDIR* dir = udfread_opendir(reader.Udf(), "/VIDEO_TS")) {
                found = true;
                udfread_closedir(dir);
            }
        }
    }
    ::close(fd);
    return found;
}

std::vector<ImageEntry> ImageFolderFiles(const std::string& image, const char* folder)
{
    std::vector<ImageEntry> out;
    const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    {
        CImageReader reader(fd);
        UDFDIR* dir = reader.Udf() ? udfread_opendir(reader.Udf(), (std::string("/") + folder).c_str()) : nullptr;
        if (dir) {
            udfread_dirent entry;
            while (udfread_readdir(dir, &entry)) {
                if (entry.d_type != UDF_DT_REG || !entry.d_name) continue;
                ImageEntry e;
                e.path = image + "/" + folder + "/" + entry.d_name;
                if (UDFFILE* file = udfread_file_openat(dir, entry.d_name)) {
                    e.size = udfread_file_size(file);
                    udfread_file_close(file);
                }
                out.push_back(std::move(e));
            }
            udfread_closedir(dir);
        }
    }
    ::close(fd);
    return out;
}

std::string DiscImageProblem(const char* path)
{
    struct stat st;
    if (!path || ::stat(path, &st) != 0 || !S_ISREG(st.st_mode) || IsDiscImage(path)) return "";
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    const bool udf = HasUdfVolume(fd);
    const bool cut = udf && EndsBeforeItsVolume(fd);
    ::close(fd);
    if (cut) return std::string(path) + " ends before its file system does: the image is cut short";
    if (udf) return std::string(path) + " holds no VIDEO_TS folder: it is no DVD-Video disc image";
    const char* dot = std::strrchr(path, '.');
    const bool imageName = dot && (strcasecmp(dot, ".iso") == 0 || strcasecmp(dot, ".img") == 0 || strcasecmp(dot, ".udf") == 0);
    return imageName ? std::string(path) + " holds no UDF file system: it is no DVD-Video disc image" : "";
}
