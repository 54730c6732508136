// Seeds for each fuzz target: small well-formed inputs, made with the test
// fixtures, that reach the code the target is for. The regression test of
// each target runs them; fuzz_seeds (fuzz_seeds_main.cpp) writes them as a
// corpus for libFuzzer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fuzz_seeds {

// The names of the targets that have seeds, and the seeds of one of them.
const std::vector<std::string>& Targets();
std::vector<std::vector<uint8_t>> Seeds(const std::string& target);

}  // namespace fuzz_seeds
