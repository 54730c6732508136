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

// One title of the title set, numbered as a player shows it.
struct TitleInfo {
    int number = 0;        // the disc's title number, or the title set's own
    int setTitle = 0;      // its number in the title set, from 1
    int chapters = 0;
    int angles = 1;
    int64_t length = 0;    // 90 kHz: its cells' playback times, an angle block once
    uint32_t streams = 0;  // bit s: physical stream s, named by a stream table of its PGCs
    std::vector<int> pgcs; // the PGCs it plays, in order, from 1
    // Where each chapter begins on the title's clock (its entry cell's
    // start; an angle block's cells start with the block).
    std::vector<int64_t> chapterStarts;
    // The chapter (from 1) that plays at `ticks` on the title's clock: the
    // last to begin at or before it; of chapters that begin together, the
    // first.
    int ChapterAt(int64_t ticks) const;
};

// A cell as one title and angle play it.
struct TitleCellPlace {
    int32_t key = 0;     // VOB ID * 256 + Cell ID
    int title = 0;       // index into CNavTables::Titles()
    int angle = 1;       // 1..angles of the title
    int64_t start = 0;   // the cell's start on the title's clock, 90 kHz
};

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

// The physical streams a PGC's subpicture stream control table names, for
// the video's shape (aspect 3: 16:9; `permitted` as in CNavTables), as
// bits: stream s at bit s. pgc is its byte offset in the IFO.
uint32_t PgcStreams(const CIfoFile& ifo, int64_t pgc, uint8_t aspect, uint8_t permitted);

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
    // For titles (menus false), `vmg` (VIDEO_TS.IFO, may be null) numbers
    // them as the disc does: the titles of its TT_SRPT that name title set
    // `titleSet`.
    void Build(const CIfoFile& ifo, bool menus, const CIfoFile* vmg = nullptr, int titleSet = 0);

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

    // The titles of VTS_PTT_SRPT in number order; empty for menus and when
    // the IFO has no such table.
    const std::vector<TitleInfo>& Titles() const { return titles; }
    // True when the numbers are the disc's (VIDEO_TS.IFO was read), false
    // when they are the title set's own.
    bool discNumbers = false;
    // True when VIDEO_TS.IFO was read, whether or not it lists this set.
    bool vmgRead = false;
    // Every title and angle that plays the cell with this V/CID key, in title
    // then angle order: [first, last), both null when none does.
    struct PlaceRange {
        const TitleCellPlace* first = nullptr;
        const TitleCellPlace* last = nullptr;
    };
    PlaceRange PlacesOf(int32_t key) const;

   private:
    struct CellStartEntry {
        int32_t key;
        int64_t ticks;
    };
    std::vector<CellStartEntry> cellStarts;  // by key, the first PGC's start of each
    std::vector<TitleInfo> titles;
    std::vector<TitleCellPlace> places;      // by key, then title and angle
    void BuildTitles(const CIfoFile& ifo, const CIfoFile* vmg, int titleSet);
    StreamAttributes streams[MAX_STREAMS];
    void ReadAttributes(const CIfoFile& ifo, bool menus, StreamAttributes (&logical)[MAX_STREAMS]);
    void ReadPgc(const CIfoFile& ifo, int64_t pgc, const StreamAttributes (&logical)[MAX_STREAMS],
                 int64_t& budget);
};
