// CNavTables: what an IFO file says about time and subpicture streams: where
// each cell starts in the first PGC that lists it, and for each physical
// subpicture stream its language and the roles the PGCs give it. Built whole
// from a CIfoFile, then only read (several threads may read one).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/types.h"

class CIfoFile;

// 90 kHz ticks of a BCD time of the IFO and the NAV packs: hours, minutes,
// seconds, then frames with the frame rate in the top two bits (01: 25 fps,
// 11: 30 fps). At 30 fps the code counts frames of 1/29.97 s, 30 to its
// second (3003 ticks each); at 25 fps a frame is 3600 ticks. Some muxers
// write 00 or 10 there: the frames then count at `videoRate` (25 or 30, the
// video's), and with no such rate the time is whole seconds only.
int64_t DvdTimeTicks(uint32_t bcd, int videoRate = 0);

// Roles a physical stream plays for one logical stream, as bits.
enum StreamRole : uint8_t {
    ROLE_4_3 = 1,
    ROLE_WIDE = 2,
    ROLE_LETTERBOX = 4,
    ROLE_PAN_SCAN = 8,
};

struct StreamAttributes {
    bool listed = false;        // some PGC maps a logical stream to it
    int logical = 0;            // that logical stream, from 1 (the first one met)
    uint8_t roles = 0;          // StreamRole bits, those the video allows
    char language[3] = {};      // ISO 639 code, "" when not given
    uint8_t codeExtension = 0;  // 0 when not given
};

// "normal", "large", "children", "directors' comments", "forced"...; null for 0.
const char* CodeExtensionName(uint8_t extension);
// The role names in bit order: "4:3", "wide", "letterbox", "pan-scan".
std::vector<std::string> RoleNames(uint8_t roles);
// "0x20 en (wide)", "0x21 (letterbox, pan-scan)", "0x22": what a stream box shows.
std::string StreamLabel(int stream, const StreamAttributes& attributes);

class CNavTables {
   public:
    // Reads the title PGC table (menus false) or every language unit of the
    // menu PGC unit table, with the attributes of the title set's title or
    // menu VOBs. Offsets outside the bytes read give nothing.
    void Build(const CIfoFile& ifo, bool menus);

    // The start of the cell with this V/CID key in the first PGC that lists
    // it (the sum of the playback times of the cells before it), in 90 kHz;
    // false when no PGC lists it.
    bool CellStart(int32_t key, int64_t& ticks) const;
    const StreamAttributes& Stream(int stream) const { return streams[stream & (MAX_STREAMS - 1)]; }
    // The video attributes: 0 4:3, 3 16:9; bit 0 letterbox not allowed, bit 1 pan-scan not allowed.
    uint8_t aspect = 0;
    uint8_t permitted = 0;
    // Frames a second of the video attributes' format: 30 NTSC, 25 PAL; 0
    // when the attributes lie outside the bytes read.
    int frameRate = 0;

   private:
    struct CellStartEntry {
        int32_t key;
        int64_t ticks;
    };
    std::vector<CellStartEntry> cellStarts;  // by key, the first PGC's start of each
    StreamAttributes streams[MAX_STREAMS];
    void ReadAttributes(const CIfoFile& ifo, bool menus, StreamAttributes (&logical)[MAX_STREAMS]);
    void ReadPgc(const CIfoFile& ifo, int64_t pgc, const StreamAttributes (&logical)[MAX_STREAMS],
                 int64_t& budget);
};
