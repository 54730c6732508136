// Any SPU bytes with any display area, field offsets and height: Decode and
// Render stay within the SPU, the bitmap, the line table and the surface.
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/bigendian.h"
#include "common/sinks.h"
#include "fuzz_reached.h"
#include "spu/subpic.h"

namespace {
void Quiet(const char*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    g_errorSink.store(&Quiet);
    // 12 bytes of layout, then the SPU's bytes.
    if (size < 12 || size - 12 > 0xFFFF) return 0;
    CSubpic sp;
    sp.size = static_cast<uint16_t>(size - 12);
    sp.bytes = new uint8_t[sp.size];
    std::memcpy(sp.bytes, data + 12, sp.size);
    sp.loaded = sp.size;
    sp.complete = true;
    sp.dcsqtOffset = sp.size >= 4 ? ReadBE16(sp.bytes, 2) : 0xFFFF;
    sp.ParseControl(0, 0);

    // Then a layout of the input's choosing, as a parse or a move could leave it.
    sp.sx = ReadBE16(data, 0) & 0xFFF;
    sp.ex = ReadBE16(data, 2) & 0xFFF;
    sp.width = sp.ex - sp.sx + 1;
    sp.stride = ((sp.width + 3) / 4) * 4;
    sp.height = static_cast<int16_t>(ReadBE16(data, 4));
    sp.topFieldOffset = ReadBE16(data, 6);
    sp.bottomFieldOffset = ReadBE16(data, 8);
    const bool withClut = data[10] & 1;

    if (sp.Decode() == 0) ++g_fuzzReached;
    sp.Decode();  // a second decode keeps the line table of the first
    if (sp.stride > 0 && sp.height > 0 && static_cast<int64_t>(sp.stride) * sp.height <= (1 << 20)) {
        std::vector<uint8_t> pixels(static_cast<size_t>(sp.stride) * sp.height * 4);
        Clut clut;
        for (int i = 0; i < 48; ++i) clut.rgb[i / 3][i % 3] = static_cast<uint8_t>(i * 5);
        sp.Render(pixels.data(), withClut ? &clut : nullptr);
    }
    return 0;
}
