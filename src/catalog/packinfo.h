// CPackInfo: what kind of pack a 2048-byte VOB pack is, and, for the first
// video packs of a scan, the TV system and aspect code.
#pragma once

#include <cstdint>

enum PackKind : int32_t {
    PACK_OTHER = 0,
    PACK_NAV = 1,
    PACK_VIDEO = 2,
    PACK_AUDIO = 3,
    PACK_SUBPICTURE = 4,
    PACK_PADDING = 5,
    PACK_ZERO = 6,
};

class CPackInfo {
public:
    void Clear();
    // Sets packKind and subStreamId; for a NAV pack also the two outputs.
    void Classify(const uint8_t* pack, uint16_t* vobIdOut, uint8_t* cellIdOut);
    // For a video pack while the format is unknown; aspectOut may be null.
    void DetectVideoFormat(const uint8_t* pack, uint8_t* aspectOut);
    // Whether DetectVideoFormat would find the format in this video pack.
    static bool CarriesVideoFormat(const uint8_t* pack);

    PackKind packKind = PACK_OTHER;
    uint8_t subStreamId = 0;
};
