// Moves by arbitrary amounts on arbitrary SPUs, each followed by a decode and
// a render; then a write into the SPU's packs in a memory file, and a reload
// from them. What is counted as reached is a write and a reload that
// succeeded: the file then holds the SPU's bytes, every byte outside the
// payloads as it was, and an SPU assembled from the file again the same.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/bigendian.h"
#include "common/sinks.h"
#include "fuzz_files.h"
#include "fuzz_reached.h"
#include "spu/subpic.h"

namespace {

void Quiet(const char*) {}

// Payload bytes of each pack of `image` (as Packs laid them out).
std::vector<bool> PayloadMask(const std::vector<uint8_t>& image)
{
    std::vector<bool> mask(image.size(), false);
    for (size_t at = 0; at < image.size(); at += PACK_SIZE) {
        const uint8_t* p = image.data() + at;
        const int first = SUBPIC_PAYLOAD_BASE + p[22];
        for (int i = first; i < first + SubpicPayloadSize(p); ++i) mask[at + static_cast<size_t>(i)] = true;
    }
    return mask;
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

    const std::vector<uint8_t> image = fuzz_files::Packs(spu.data(), spu.size(), h);
    if (image.size() / PACK_SIZE > MAX_PACKS_PER_SPU) return 0;
    FILE* file = fuzz_files::MemoryFile(image);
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
                std::lock_guard<std::recursive_mutex> lock(IndexBitmapLock());
                sp.Decode();
                if (sp.stride > 0 && sp.height > 0 && static_cast<int64_t>(sp.stride) * sp.height <= (1 << 20)) {
                    pixels.resize(static_cast<size_t>(sp.stride) * sp.height * 4);
                    sp.Render(pixels.data(), nullptr);
                }
            }
            const std::vector<uint8_t> moved(sp.bytes, sp.bytes + sp.size);
            if (sp.Write() == 0) {
                FUZZ_CHECK(!sp.modified);
                const std::vector<uint8_t> written = fuzz_files::Content(file, image.size());
                const std::vector<bool> payload = PayloadMask(image);
                for (size_t i = 0; i < image.size(); ++i)
                    FUZZ_CHECK(payload[i] || written[i] == image[i]);  // only payload bytes change
                CSubpic again;
                for (size_t i = 0; i * PACK_SIZE < written.size(); ++i)
                    if (again.AddPack(written.data() + i * PACK_SIZE, nullptr, static_cast<int32_t>(i), 0, 0, 0, 0) != 0)
                        break;
                FUZZ_CHECK(again.complete && std::vector<uint8_t>(again.bytes, again.bytes + again.size) == moved);
                FUZZ_CHECK(sp.Reload() == 0 && std::vector<uint8_t>(sp.bytes, sp.bytes + sp.size) == moved);
                ++g_fuzzReached;
            }
            sp.Move(-600);
        }
    }
    std::fclose(file);
    return 0;
}
