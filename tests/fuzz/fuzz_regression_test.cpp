// One fuzz target (TESSERA_FUZZ_TARGET) run through its own entry point on
// its seeds and on the inputs that once broke it (fuzz/regressions/TARGET/):
// its checks abort on a wrong result, a sanitizer build catches a read past
// a buffer as the fuzzer did, and each seed must reach the code the target
// is for (g_fuzzReached), so that a target whose inputs no longer get there
// fails here instead of fuzzing nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_seeds.h"
#include "fuzz_reached.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

void Initialize()
{
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(nullptr, nullptr);
}

}  // namespace

TEST(FuzzTarget, EverySeedReachesTheCodeUnderTest)
{
    const auto seeds = fuzz_seeds::Seeds(TESSERA_FUZZ_TARGET);
    ASSERT_FALSE(seeds.empty()) << "no seeds for " << TESSERA_FUZZ_TARGET;
    Initialize();
    for (size_t k = 0; k < seeds.size(); ++k) {
        SCOPED_TRACE("seed " + std::to_string(k) + " of " + TESSERA_FUZZ_TARGET);
        g_fuzzReached = 0;
        EXPECT_EQ(LLVMFuzzerTestOneInput(seeds[k].data(), seeds[k].size()), 0);
        EXPECT_GT(g_fuzzReached.load(), 0) << "the seed stops before the code under test";
    }
}

TEST(FuzzTarget, InputsThatOnceBrokeItRunClean)
{
    const std::filesystem::path dir = std::filesystem::path(TESSERA_FUZZ_DIR) / "regressions" / TESSERA_FUZZ_TARGET;
    if (!std::filesystem::exists(dir)) GTEST_SKIP() << "none kept for " << TESSERA_FUZZ_TARGET;
    std::vector<std::filesystem::path> inputs;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.is_regular_file()) inputs.push_back(entry.path());
    std::sort(inputs.begin(), inputs.end());
    ASSERT_FALSE(inputs.empty());
    Initialize();
    for (const auto& path : inputs) {
        SCOPED_TRACE(path.filename().string());
        std::ifstream f(path, std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
    }
}
