// Writes the seeds of every fuzz target as a libFuzzer corpus:
//   fuzz_seeds DIR   makes DIR/<target>/seed-<k>.bin
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/fuzz_seeds.h"

// Returns 2 for wrong usage and 1 at the first seed that cannot be written, leaving the files
// written so far.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds DIR\n");
        return 2;
    }
    for (const std::string& target : fuzz_seeds::Targets()) {
        const std::filesystem::path dir = std::filesystem::path(argv[1]) / target;
        // Creates DIR as well if needed and accepts a folder that exists, so a second run
        // overwrites seeds of the same number.
        std::filesystem::create_directories(dir);
        const auto seeds = fuzz_seeds::Seeds(target);
        for (size_t k = 0; k < seeds.size(); ++k) {
            std::ofstream out(dir / ("seed-" + std::to_string(k) + ".bin"), std::ios::binary);
            out.write(reinterpret_cast<const char*>(seeds[k].data()), static_cast<std::streamsize>(seeds[k].size()));
            // Catches a failed open too, because writing to an unopened stream sets its error
            // state.
            if (!out) {
                std::fprintf(stderr, "cannot write %s\n", dir.c_str());
                return 1;
            }
        }
        std::printf("%s: %zu seeds\n", dir.c_str(), seeds.size());
    }
    return 0;
}
