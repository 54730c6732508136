// How often the inputs reached the code that a fuzz target is for: each
// target adds one for each run of it (a move made, a decode done, a record
// applied, an SPU listed). The regression tests (tests/fuzz) feed every
// target its seeds and fail when a seed reaches nothing: a target whose
// inputs all stop before that code tests nothing, however long it runs.
#pragma once

#include <atomic>

inline std::atomic<int> g_fuzzReached{0};

#include <cstdio>
#include <cstdlib>

// A property of the code under test that an input broke: says which, and
// aborts (a crash to libFuzzer, a failed test to the regression tests).
#define FUZZ_CHECK(condition)                                                                          \
    do {                                                                                               \
        if (!(condition)) {                                                                            \
            std::fprintf(stderr, "%s:%d: the input breaks %s\n", __FILE__, __LINE__, #condition);      \
            std::abort();                                                                              \
        }                                                                                              \
    } while (0)
