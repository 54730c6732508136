#include "common/packio.h"

#include <sys/types.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>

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
    const off_t start = static_cast<off_t>(lba) * PACK_SIZE;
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

// Odd 64-bit constants with well-spread bits, as multiply-rotate hashes use.
constexpr uint64_t MIX1 = 0x9E3779B185EBCA87ull;
constexpr uint64_t MIX2 = 0xC2B2AE3D27D4EB4Full;
constexpr uint64_t MIX3 = 0x165667B19E3779F9ull;

inline uint64_t Word(const uint8_t* at)
{
    uint64_t w;
    std::memcpy(&w, at, 8);
    return w;  // native order: the digest is only ever compared on this machine
}

inline uint64_t Lane(uint64_t lane, uint64_t word) { return std::rotl(lane + word * MIX2, 31) * MIX1; }

}  // namespace

uint64_t PackHash(const uint8_t* pack)
{
    // Four independent lanes over 32-byte strides keep the multiplier busy;
    // a pack costs a few hundred cycles.
    uint64_t a = MIX1 + MIX2, b = MIX2, c = 0, d = 0 - MIX1;
    for (int i = 0; i < PACK_SIZE; i += 32) {
        a = Lane(a, Word(pack + i));
        b = Lane(b, Word(pack + i + 8));
        c = Lane(c, Word(pack + i + 16));
        d = Lane(d, Word(pack + i + 24));
    }
    uint64_t h = std::rotl(a, 1) + std::rotl(b, 7) + std::rotl(c, 12) + std::rotl(d, 18);
    // Final avalanche: every input bit reaches every output bit.
    h ^= h >> 33;
    h *= MIX2;
    h ^= h >> 29;
    h *= MIX3;
    h ^= h >> 32;
    return h;
}
