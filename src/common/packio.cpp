#include "common/packio.h"

#include <sys/types.h>
#include <unistd.h>

#include "common/types.h"

std::function<bool(int)> g_packReadFault;
std::function<bool(int)> g_packWriteFault;
std::function<bool(FILE*)> g_packSyncFault;
std::atomic<int> g_packReadCount{0};
std::atomic<int> g_packWriteCount{0};

namespace {

bool SeekToPack(FILE* file, int64_t lba)
{
    if (!file || lba < 0) return false;
    return fseeko(file, static_cast<off_t>(lba) * PACK_SIZE, SEEK_SET) == 0;
}

}  // namespace

bool ReadPackAt(FILE* file, int64_t lba, uint8_t* buffer)
{
    const int index = g_packReadCount.fetch_add(1);
    if (g_packReadFault && g_packReadFault(index)) return false;
    if (!SeekToPack(file, lba)) return false;
    return std::fread(buffer, 1, PACK_SIZE, file) == static_cast<size_t>(PACK_SIZE);
}

bool WritePackAt(FILE* file, int64_t lba, const uint8_t* buffer)
{
    const int index = g_packWriteCount.fetch_add(1);
    if (g_packWriteFault && g_packWriteFault(index)) return false;
    if (!SeekToPack(file, lba)) return false;
    // One pack per call, never a part of one: the caller stops at the first
    // failure, so the packs after it stay as they were.
    if (std::fwrite(buffer, 1, PACK_SIZE, file) != static_cast<size_t>(PACK_SIZE)) return false;
    return std::fflush(file) == 0;
}

bool SyncFile(FILE* file)
{
    if (!file) return false;
    if (std::fflush(file) != 0) return false;
    if (g_packSyncFault && g_packSyncFault(file)) return false;
    return fsync(fileno(file)) == 0;
}
