// Finds the MPEG-2 video payload bytes (stream 0xE0) of one program stream
// pack. Every length read from the pack is checked against the pack.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/bigendian.h"

struct VideoPayload {
    size_t offset = 0;  // within the pack
    size_t size = 0;
};

// Up to `max` payloads of the pack's video PES packets, in order. A pack
// without a pack header, or bytes that are not a packet start code, end the
// search: what was found before stays valid. Returns the number found.
int FindVideoPayloads(ByteView pack, VideoPayload* out, int max);
