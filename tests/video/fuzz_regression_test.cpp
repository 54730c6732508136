// Inputs that once broke fuzz_video_demux (fuzz/regressions/fuzz_video_demux/),
// run again through the target's own entry point: its checks abort on a wrong
// result, and under the sanitizer build a read past a buffer fails here as it
// did under the fuzzer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

TEST(FuzzRegressions, VideoDemuxInputsRunClean)
{
    std::vector<std::filesystem::path> inputs;
    for (const auto& entry : std::filesystem::directory_iterator(TESSERA_FUZZ_REGRESSIONS "/fuzz_video_demux"))
        if (entry.is_regular_file()) inputs.push_back(entry.path());
    std::sort(inputs.begin(), inputs.end());
    ASSERT_FALSE(inputs.empty());
    LLVMFuzzerInitialize(nullptr, nullptr);
    for (const auto& path : inputs) {
        SCOPED_TRACE(path.filename().string());
        std::ifstream f(path, std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
    }
}
