// Arbitrary packs into AddPack until the SPU completes, then the command
// listing and the command lookups.
#include <cstdint>
#include <cstring>

#include "common/sinks.h"
#include "fuzz_reached.h"
#include "spu/subpic.h"

namespace {
void Quiet(const char*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    g_errorSink.store(&Quiet);
    g_statusSink.store(&Quiet);
    CSubpic sp;
    uint8_t pack[PACK_SIZE];
    size_t at = 0;
    int lba = 0;
    // Each pack takes the next 2048 input bytes (zero-padded); at most 40
    // packs, past the 32 an SPU may have.
    while (at < size && lba < 40) {
        const size_t n = size - at < PACK_SIZE ? size - at : PACK_SIZE;
        std::memset(pack, 0, sizeof pack);
        std::memcpy(pack, data + at, n);
        at += n;
        if (sp.AddPack(pack, nullptr, lba++, 0, 0, 0, 0) != 0) break;
    }
    if (sp.complete) ++g_fuzzReached;
    char line[INFO_LINE_SIZE];
    int seq = 0, cmd = -1, lines = 0;
    while (sp.NextInfoLine(line, seq, cmd) == 0 && lines < 1000) {
        if (std::strlen(line) >= sizeof line) __builtin_trap();
        ++lines;
    }
    // At most 4 sequences of 1 header and 16 command lines each.
    if (lines > MAX_DCSQ * (1 + MAX_COMMANDS)) __builtin_trap();
    for (int code : {0, 1, 2, 3, 4, 5, 6, 7, 0xFF})
        for (int s = -1; s <= MAX_DCSQ; ++s) {
            const int k = sp.FindCommand(static_cast<uint8_t>(code), s);
            if (k >= 0 && (k >= sp.size || sp.bytes[k] != code)) __builtin_trap();
        }
    if (sp.complete) sp.ParseControl(0, 0);
    return 0;
}
