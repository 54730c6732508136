// Finds the MPEG-2 video payload bytes (stream 0xE0) of one program stream
// pack. Every length read from the pack is checked against the pack.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/bigendian.h"

struct VideoPayload {
    size_t offset = 0;  // within the pack
    size_t size = 0;
    int64_t pts = -1;   // the PES packet's PTS (33 bits), -1 when it has none
};

// What a NAV pack says of its VOBU: the presentation times it spans (PCI
// vobu_s_ptm and vobu_e_ptm, 90 kHz), its last pack relative to the NAV
// pack (DSI vobu_ea; 0 when not given) and its VOB ID.
struct NavClock {
    uint32_t startPtm = 0;
    uint32_t endPtm = 0;
    uint32_t endAddress = 0;
    uint16_t vobId = 0;
};

// True when the pack is a NAV pack (a PCI and a DSI packet where a NAV
// pack has them), with its clock in `out`.
bool ReadNavClock(ByteView pack, NavClock& out);

// Up to `max` payloads of the pack's video PES packets, in order. A pack
// without a pack header, or bytes that are not a packet start code, end the
// search: what was found before stays valid. Returns the number found.
int FindVideoPayloads(ByteView pack, VideoPayload* out, int max);
