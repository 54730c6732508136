// The shared index bitmap between a window that decodes and renders the
// current SPU and a job that moves (and so decodes) other SPUs.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "spu_helpers.h"

using namespace spu_test;

namespace {

// Renders `sp` after a decode under the lock; true when every pixel is
// the SPU's own solid color (code `code`, default palette).
bool DecodeAndRenderIsOwn(CSubpic& sp, int code, std::vector<uint8_t>& pixels)
{
    std::lock_guard<std::recursive_mutex> lock(IndexBitmapLock());
    if (sp.Decode() != 0) return false;
    sp.Render(pixels.data(), nullptr);
    const uint8_t* rgb = g_defaultPalette[code];
    for (int r = 0; r < sp.height; ++r)
        for (int x = 0; x < sp.width; ++x) {
            const uint8_t* p = pixels.data() + (r * sp.stride + x) * 4;
            if (p[0] != rgb[2] || p[1] != rgb[1] || p[2] != rgb[0] || p[3] != 255) return false;
        }
    return true;
}

}  // namespace

TEST(Concurrency, DecodeAndRenderUnderTheLockNeverMixPixels)
{
    // Different sizes as well as colors, so a mixed-up bitmap shows either way.
    auto a = Assemble(fixtures::EncodeSpu(Desc(Image(64, 40, [](int, int) { return 1; }), 0, 100)));
    auto b = Assemble(fixtures::EncodeSpu(Desc(Image(40, 64, [](int, int) { return 2; }), 0, 100)));
    std::vector<std::unique_ptr<CSubpic>> jobSpus;
    for (int i = 0; i < 8; ++i)
        jobSpus.push_back(Assemble(fixtures::EncodeSpu(Desc(Image(80, 30, [](int, int) { return 3; }), 0, 200))));

    constexpr int ROUNDS = 300;
    std::atomic<int> mixed{0};
    auto window = [&mixed](CSubpic& sp, int code) {
        std::vector<uint8_t> pixels(static_cast<size_t>(sp.stride) * sp.height * 4);
        for (int i = 0; i < ROUNDS; ++i)
            if (!DecodeAndRenderIsOwn(sp, code, pixels)) ++mixed;
    };
    std::thread first(window, std::ref(*a), 1);
    std::thread second(window, std::ref(*b), 2);
    // The job's first move of each SPU decodes it; Reload makes the next
    // move decode again.
    std::thread job([&jobSpus] {
        for (int i = 0; i < ROUNDS / 3; ++i) {
            CSubpic& sp = *jobSpus[i % jobSpus.size()];
            sp.Move((i % 7) * 2 - 6);
            sp.decoded = false;
        }
    });
    first.join();
    second.join();
    job.join();
    EXPECT_EQ(mixed.load(), 0);
}
