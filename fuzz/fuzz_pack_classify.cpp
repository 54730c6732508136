// Pack classification and video format detection on arbitrary packs.
#include <cstdint>
#include <cstring>

#include "catalog/packinfo.h"
#include "common/sinks.h"
#include "common/types.h"
#include "fuzz_reached.h"

namespace {
void Quiet(const char*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    g_statusSink = Quiet;
    // The scan hands over exactly one pack: a heap copy lets ASan see any
    // read past its end.
    uint8_t* pack = new uint8_t[PACK_SIZE];
    std::memset(pack, 0, PACK_SIZE);
    std::memcpy(pack, data, size < PACK_SIZE ? size : PACK_SIZE);
    CPackInfo info;
    info.Clear();
    uint16_t vobId = 0;
    uint8_t cellId = 0;
    info.Classify(pack, &vobId, &cellId);
    if (info.packKind != PACK_OTHER && info.packKind != PACK_ZERO) ++g_fuzzReached;
    g_videoFormat = 0;
    uint8_t aspect = 0;
    info.DetectVideoFormat(pack, &aspect);
    delete[] pack;
    return 0;
}
