// Helpers of the SPU tests: assembling CSubpic from encoded SPUs, hand-made
// SPUs from command bytes, and catching what goes to the error sink.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/sinks.h"
#include "fixtures/spu_encoder.h"
#include "fixtures/vob_writer.h"
#include "spu/subpic.h"

namespace spu_test {

// Collects every error text while alive; the default sink comes back after.
class ErrorCatcher {
public:
    ErrorCatcher()
    {
        std::lock_guard<std::mutex> lock(Mutex());
        Texts().clear();
        g_errorSink.store(&Catch);
    }
    ~ErrorCatcher() { g_errorSink.store(&DefaultSink); }
    std::vector<std::string> texts() const
    {
        std::lock_guard<std::mutex> lock(Mutex());
        return Texts();
    }

private:
    static std::mutex& Mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& Texts()
    {
        static std::vector<std::string> t;
        return t;
    }
    static void Catch(const char* text)
    {
        std::lock_guard<std::mutex> lock(Mutex());
        Texts().push_back(text);
    }
};

// Feeds the packs of `spu` to a fresh CSubpic; the results of AddPack are
// appended to `results` when given.
inline std::unique_ptr<CSubpic> Assemble(const std::vector<uint8_t>& spu, const std::vector<uint8_t>& headerLengths = {0},
                                         std::vector<int>* results = nullptr, int stream = 0)
{
    auto sp = std::make_unique<CSubpic>();
    int lba = 100;
    for (const fixtures::Pack& pack : fixtures::SubpicPacks(spu, stream, headerLengths)) {
        const int r = sp->AddPack(pack.data(), nullptr, lba++, 7, 0x0102, 3, static_cast<uint8_t>(stream));
        if (results) results->push_back(r);
    }
    return sp;
}

// An SPU of a header and one self-pointing control sequence at offset 4
// holding `commands` (End of commands is not added). Its pixel data, if
// any, goes after the sequence: `pixels` at offset 4 + 4 + commands.size().
inline std::vector<uint8_t> RawSpu(const std::vector<uint8_t>& commands, const std::vector<uint8_t>& pixels = {})
{
    std::vector<uint8_t> spu = {0, 0, 0, 4, 0, 0, 0, 4};
    spu.insert(spu.end(), commands.begin(), commands.end());
    spu.insert(spu.end(), pixels.begin(), pixels.end());
    spu[0] = static_cast<uint8_t>(spu.size() >> 8);
    spu[1] = static_cast<uint8_t>(spu.size());
    return spu;
}

// An image of `height` lines of `width` pixels, code (x, y) from a function.
template <class F>
fixtures::SpuImage Image(int width, int height, F code)
{
    fixtures::SpuImage image;
    image.width = width;
    image.height = height;
    image.codes.resize(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.codes[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(code(x, y));
    return image;
}

inline fixtures::SpuDesc Desc(fixtures::SpuImage image, uint16_t sx = 0, uint16_t sy = 0)
{
    fixtures::SpuDesc d;
    d.image = std::move(image);
    d.sx = sx;
    d.sy = sy;
    return d;
}

// The bitmap rows of the last decode, as codes.
inline std::vector<uint8_t> BitmapRows(int width, int height)
{
    return std::vector<uint8_t>(g_indexBitmap, g_indexBitmap + static_cast<size_t>(width) * height);
}

}  // namespace spu_test
