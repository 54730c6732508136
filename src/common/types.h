// Shared types and fixed capacities of the whole program.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// One pack (sector) of a VOB file, and one IFO sector.
constexpr int PACK_SIZE = 2048;

// Fixed capacities. The lists of SPUs and V/CIDs have none: they grow as
// the set needs.
constexpr int MAX_FILES = 10;              // open VOB files of one set
constexpr int MAX_STREAMS = 32;            // subpicture streams 0x20..0x3F
constexpr int MAX_PACKS_PER_SPU = 32;
constexpr int MAX_DCSQ = 4;                // control sequences recorded per SPU
constexpr int MAX_COMMANDS = 16;           // commands recorded per sequence
constexpr int INDEX_BITMAP_SIZE = 480000;  // bytes of the shared index bitmap
constexpr int LINE_START_ENTRIES = 600;
constexpr int FILE_PATH_SIZE = 1024;
constexpr int STATUS_TEXT_SIZE = 260;
constexpr int TITLE_TEXT_SIZE = 512;
constexpr int MAX_CLUTS_PER_RECORD = 256;
constexpr int MAX_CELL_MATCHES = 1024;

// A control sequence's delay counts units of 1024 ticks of the 90 kHz clock;
// in seconds, 1024 / 90000, the single-precision factor every duration shown
// is computed with.
constexpr int64_t SPU_DELAY_TICKS = 1024;
constexpr float SPU_DELAY_SECONDS = 0.011377778f;
// The farthest a vertical move goes either way, in lines: the move slider's
// range (its middle is no move) and tessera-cli's --lines.
constexpr int SPU_MOVE_LIMIT = 600;

enum JobState : int32_t {
    JOB_IDLE = 0,
    JOB_SCANNING = 1,
    JOB_DONE = 2,
    JOB_ABORTED = 3,
    JOB_APPLYING = 4,
    JOB_REVERTING = 5,
    JOB_SAVING = 6,
    JOB_UNDOING = 7,  // the undo of the last save
    JOB_FINDING = 8,  // the fit's look at the film; stops at the abort request
    JOB_EXPORTING = 9,  // Export...; stops at the abort request
    JOB_RECOGNISING = 10,  // the captions' text read; stops at the abort request
};

// 16 colors, red, green, blue each; entry i is color index i of an SPU.
struct Clut {
    uint8_t rgb[16][3];
};
static_assert(sizeof(Clut) == 48);

// How a colour table's (Y, Cr, Cb) entries become RGB: with the window's own
// factors, or, for export, studio-range BT.601 as players show them (Y 16 to
// 235 is black to white).
enum ClutConversion { CLUT_WINDOW, CLUT_STUDIO_RANGE };

// The color tables of one V/CID: the CLUT of every PGC cell that lists it.
struct ClutRecord {
    int32_t matchCount;
    Clut cluts[MAX_CLUTS_PER_RECORD];
    Clut exportClut;  // the first, converted as exports take it (studio range)
};

// Video format of the open set: 0 unknown, 1 PAL, 2 NTSC. Written by the scan,
// read by other threads without a lock, so atomic.
extern std::atomic<int32_t> g_videoFormat;
// 576 at start; 576 for PAL, 480 for NTSC once a scan has found the format.
extern std::atomic<int32_t> g_videoLines;
