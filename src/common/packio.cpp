#include "common/packio.h"

#include <sys/types.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>

#include "common/setfile.h"
#include "common/types.h"

std::function<bool(int)> g_packReadFault;
std::function<bool(int)> g_packWriteFault;
std::function<bool(FILE*)> g_packSyncFault;
std::atomic<int> g_packReadCount{0};
std::atomic<int> g_packWriteCount{0};

namespace {

// The whole pack or nothing: pread and pwrite may move fewer bytes than
// asked, and are asked again for the rest.
template <typename Transfer>
bool WholePack(FILE* file, int64_t lba, Transfer transfer)
{
    if (!file || lba < 0) return false;
    const int fd = fileno(file);
    if (fd < 0) return false;
    // A file inside a disc image: its packs from its span's start, and none
    // past its end (the image's next file).
    const FileSpan span = SpanOf(fd);
    if (span.InImage() && (lba + 1) * PACK_SIZE > span.length) return false;
    const off_t start = static_cast<off_t>(span.base + lba * PACK_SIZE);
    int done = 0;
    while (done < PACK_SIZE) {
        const ssize_t n = transfer(fd, done, start + done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;  // an error, or the end of the file
        done += static_cast<int>(n);
    }
    return true;
}

}  // namespace

bool ReadPackAt(FILE* file, int64_t lba, uint8_t* buffer)
{
    const int index = g_packReadCount.fetch_add(1);
    if (g_packReadFault && g_packReadFault(index)) return false;
    return WholePack(file, lba, [buffer](int fd, int done, off_t at) {
        return ::pread(fd, buffer + done, static_cast<size_t>(PACK_SIZE - done), at);
    });
}

bool WritePackAt(FILE* file, int64_t lba, const uint8_t* buffer)
{
    const int index = g_packWriteCount.fetch_add(1);
    if (g_packWriteFault && g_packWriteFault(index)) return false;
    // One pack per call: the caller stops at the first failure, so the packs
    // after it stay as they were.
    return WholePack(file, lba, [buffer](int fd, int done, off_t at) {
        return ::pwrite(fd, buffer + done, static_cast<size_t>(PACK_SIZE - done), at);
    });
}

bool SyncFile(FILE* file)
{
    if (!file) return false;
    if (g_packSyncFault && g_packSyncFault(file)) return false;
    return fsync(fileno(file)) == 0;
}

namespace {

// Odd 64-bit constants with well-spread bits, as multiply-xorshift hashes use.
constexpr uint64_t MIX1 = 0x9E3779B185EBCA87ull;
constexpr uint64_t MIX2 = 0xC2B2AE3D27D4EB4Full;

// Four lanes, one 8-byte word each from a 32-byte block; words are read
// little-endian whatever the machine.
inline void Block(uint64_t lane[4], const uint8_t* at)
{
    for (int k = 0; k < 4; ++k) {
        uint64_t w;
        std::memcpy(&w, at + 8 * k, 8);
        if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
        lane[k] = (lane[k] ^ (w * MIX2)) * MIX1;
        lane[k] ^= lane[k] >> 29;
    }
}

}  // namespace

uint64_t Digest(const uint8_t* data, size_t size)
{
    // The lanes run independently, so the multiplies overlap: a pack costs a
    // few hundred cycles.
    uint64_t lane[4] = {MIX1, MIX2, MIX1 ^ MIX2, ~MIX1};
    size_t i = 0;
    for (; i + 32 <= size; i += 32) Block(lane, data + i);
    if (i < size) {
        // The rest, zero-filled; the length below keeps it apart from zeros.
        uint8_t last[32] = {};
        std::memcpy(last, data + i, size - i);
        Block(lane, last);
    }
    uint64_t h = static_cast<uint64_t>(size);
    for (uint64_t l : lane) {
        h = (h ^ l) * MIX2;
        h ^= h >> 32;
    }
    return h ^ (h >> 29);
}
