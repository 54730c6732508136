/*
 * Holds the one definition of the atomics that types.h declares.
 */
#include "common/types.h"

std::atomic<int32_t> g_videoFormat{0};
std::atomic<int32_t> g_videoLines{576};
