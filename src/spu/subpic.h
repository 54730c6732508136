// CSubpic: one subpicture unit (SPU): the packs that carry it, its bytes, its
// control sequences, its decoded pixels and its edit state.
//
// Threads: the scan thread assembles an SPU; once complete it is published to
// the other threads (the catalog's counts use release ordering). Decode and
// Render share the process-wide index bitmap: hold IndexBitmapLock() across a
// Decode and the Render that reads it (Move takes it itself when it decodes).
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>

#include "common/types.h"

enum SpuCommand : uint8_t {
    CMD_FORCED_START = 0x00,
    CMD_START = 0x01,
    CMD_STOP = 0x02,
    CMD_SET_COLOR = 0x03,
    CMD_SET_CONTRAST = 0x04,
    CMD_SET_DISPLAY_AREA = 0x05,
    CMD_SET_FIELD_OFFSETS = 0x06,
    CMD_CHG_COLCON = 0x07,
    CMD_END = 0xFF,
};

struct DcsqCommand {
    uint8_t code;
    uint16_t offset;  // where the code byte stands in the SPU
};

struct Dcsq {
    uint16_t delay;
    uint16_t offset;  // where the sequence starts in the SPU
    uint16_t next;
    int32_t commandCount;  // 1 to MAX_COMMANDS
    DcsqCommand commands[MAX_COMMANDS];
};

// Size of a buffer that always holds one line of the command listing.
constexpr int INFO_LINE_SIZE = 128;

// The last decode, whichever SPU it was: line L of the display area at L * width.
extern uint8_t g_indexBitmap[INDEX_BITMAP_SIZE];
// By pixel code: red, green, blue. Render fills it and returns it.
extern uint8_t g_renderPalette[4][3];
// Code 0 black, 1 red, 2 green, 3 blue.
extern const uint8_t g_defaultPalette[4][3];
// Guards g_indexBitmap and g_renderPalette between threads; recursive so
// that a holder may call Move, which decodes.
std::recursive_mutex& IndexBitmapLock();

class CSubpic {
public:
    CSubpic();
    ~CSubpic();
    CSubpic(const CSubpic&) = delete;
    CSubpic& operator=(const CSubpic&) = delete;

    // Assembly and control sequences.
    int AddPack(const uint8_t* pack, FILE* file, int32_t lba, int32_t navIndex, uint16_t vobIdIn,
                uint8_t cellIdIn, uint8_t streamIn);
    int ParseControl(int sequenceIndex, int sequenceOffset);
    int FindCommand(uint8_t code, int sequenceIndex) const;
    // Writes the next listing line (at most INFO_LINE_SIZE bytes with its zero)
    // and returns 0, or returns -1 with nothing written when exhausted.
    int NextInfoLine(char* buffer, int& sequenceCursor, int& commandCursor) const;

    // Pixels.
    int Decode();
    // pixels: stride * height 32-bit pixels (B, G, R, A premultiplied), rows
    // bottom-up; clut may be null. Returns g_renderPalette.
    const uint8_t* Render(uint8_t* pixels, const Clut* clut);

    // Editing and write-back.
    int Move(int requested);
    int SetDisplayArea(uint16_t sxIn, uint16_t syIn, uint16_t exIn, uint16_t eyIn);
    int SetFieldOffsets(uint16_t top, uint16_t bottom);
    int Write();
    int Reload();

    // Fields, in the order of the data model.
    int32_t width = 0, stride = 0, height = 0;
    uint16_t size = 0;
    uint16_t dcsqtOffset = 0;
    uint16_t origSy = 0, origEy = 0;
    uint16_t sx = 0, sy = 0, ex = 0, ey = 0;
    uint16_t topFieldOffset = 0, bottomFieldOffset = 0;
    uint8_t colorIndex[4] = {};      // by pixel code b, p, e1, e2
    uint8_t listedColor[4] = {};     // command order e2, e1, p, b
    uint8_t listedContrast[4] = {};  // command order e2, e1, p, b
    uint8_t alpha[4] = {};           // by pixel code: contrast * 16
    uint8_t* bytes = nullptr;
    Dcsq* dcsq = nullptr;
    int32_t dcsqCount = 0;
    uint16_t vobId = 0;
    uint8_t cellId = 0;
    uint8_t stream = 0;
    int32_t packCount = 0;
    FILE* packFile[MAX_PACKS_PER_SPU] = {};
    int32_t packLba[MAX_PACKS_PER_SPU] = {};
    // PES header data length of each pack, as assembled: Write checks the pack
    // on disk still has it before rewriting.
    uint8_t packHeaderLength[MAX_PACKS_PER_SPU] = {};
    int32_t vobuPack = 0;
    int32_t number = 0;
    int32_t loaded = 0;
    bool complete = false;

    // Decoder state.
    int32_t bitPos = 0, bytePos = 0, outPos = 0, lineX = 0, line = 0;
    uint16_t* lineStart = nullptr;  // LINE_START_ENTRIES entries
    int16_t firstUsedLine = -1, lastUsedLine = -1, lastSeenLine = -1;
    bool decoded = false;

    // Edit state.
    int32_t moveOffset = 0;
    int32_t modified = 0;

private:
    int DecodeField(bool bottom);
    int PutRun(int length, uint8_t code);
    int Read2();
    int Read4();
    int Read8();
};
