// Moves by arbitrary amounts on arbitrary SPUs, each followed by a decode and
// a render; then a write and a reload through packs in a memory file.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/bigendian.h"
#include "common/sinks.h"
#include "fuzz_reached.h"
#include "spu/subpic.h"

namespace {

void Quiet(const char*) {}

// Subpicture packs of stream 0 carrying `spu`, with PES header length h, as
// the scan takes them: a PTS in the first, and each PES packet ending with
// its part of the SPU (bytes 18-19).
std::vector<uint8_t> Packs(const uint8_t* spu, size_t size, uint8_t h)
{
    std::vector<uint8_t> file;
    size_t done = 0;
    do {
        uint8_t p[PACK_SIZE] = {0x00, 0x00, 0x01, 0xBA};
        p[14] = 0x00, p[15] = 0x00, p[16] = 0x01, p[17] = 0xBD;
        if (done == 0) p[21] = 0x80;
        p[22] = h;
        p[23 + h] = 0x20;
        const size_t room = 2024 - h;
        const size_t n = size - done < room ? size - done : room;
        const size_t length = 4 + h + n;  // from byte 20 to the SPU's last byte here
        p[18] = static_cast<uint8_t>(length >> 8);
        p[19] = static_cast<uint8_t>(length);
        std::memcpy(p + 24 + h, spu + done, n);
        done += n;
        file.insert(file.end(), p, p + PACK_SIZE);
    } while (done < size);
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    g_errorSink.store(&Quiet);
    // 1 byte header length, 1 byte video lines, 8 moves of 16 bits, then the SPU.
    if (size < 18 + 4) return 0;
    const uint8_t h = data[0];
    g_videoLines = (data[1] & 1) ? 480 : 576;
    std::vector<uint8_t> spu(data + 18, data + size);
    if (spu.size() > 0xFFFF) return 0;
    spu[0] = static_cast<uint8_t>(spu.size() >> 8);
    spu[1] = static_cast<uint8_t>(spu.size());

    std::vector<uint8_t> image = Packs(spu.data(), spu.size(), h);
    if (image.size() / PACK_SIZE > MAX_PACKS_PER_SPU) return 0;
    FILE* file = fmemopen(image.data(), image.size(), "r+");
    if (!file) return 0;
    {
        CSubpic sp;
        for (size_t i = 0; i * PACK_SIZE < image.size(); ++i)
            if (sp.AddPack(image.data() + i * PACK_SIZE, file, static_cast<int32_t>(i), 0, 0, 0, 0) != 0) break;
        if (sp.complete) {
            std::vector<uint8_t> pixels;
            for (int i = 0; i < 8; ++i) {
                const int amount = static_cast<int16_t>(ReadBE16(data, 2 + 2 * i));
                if (sp.Move(amount) != 0) break;
                ++g_fuzzReached;
                std::lock_guard<std::recursive_mutex> lock(IndexBitmapLock());
                sp.Decode();
                if (sp.stride > 0 && sp.height > 0 && static_cast<int64_t>(sp.stride) * sp.height <= (1 << 20)) {
                    pixels.resize(static_cast<size_t>(sp.stride) * sp.height * 4);
                    sp.Render(pixels.data(), nullptr);
                }
            }
            sp.Write();
            sp.Reload();
            sp.Move(-600);
        }
    }
    std::fclose(file);
    return 0;
}
