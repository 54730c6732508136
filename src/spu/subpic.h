// CSubpic: one subpicture unit (SPU): the packs that carry it, its bytes, its
// control sequences, its decoded pixels and its edit state.
//
// Threads: the scan thread assembles an SPU; once complete it is published to
// the other threads (the catalog's counts use release ordering). Decode and
// Render share the process-wide index bitmap: hold IndexBitmapLock() across a
// Decode and the Render that reads it, or a job's Move (which decodes) may
// come between them. Decode, Render and Move take the lock themselves, and
// Write and Reload take it while they touch the SPU's bytes. Render draws
// only the pixels of the SPU whose decode the bitmap holds (g_indexBitmapSpu);
// any other SPU comes out fully transparent, never with foreign pixels.
//
// Malformed data: every offset and length read from the SPU is checked
// against `size` and the fixed tables; what cannot be parsed or decoded
// safely is left out (see the notes at each operation in the sources).
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "common/types.h"

class CByteArena;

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

// Three bytes, packed: each SPU keeps MAX_COMMANDS of them per control sequence.
struct [[gnu::packed]] DcsqCommand {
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

// The last column of a display area: pictures are 720 pixels wide.
constexpr int MAX_DISPLAY_X = 719;

// Size of a buffer that always holds one line of the command listing.
constexpr int INFO_LINE_SIZE = 128;

// The SPU bytes of a subpicture pack start at byte 24 + h (h = byte 22, the
// PES header data length) and end with its PES packet, at byte 20 + the packet
// length of bytes 18-19: a muxer may put a padding packet after a short one.
constexpr int SUBPIC_PAYLOAD_BASE = 24;
inline int SubpicPayloadSize(const uint8_t* pack)
{
    const int packetEnd = 20 + ((pack[18] << 8) | pack[19]);
    const int end = packetEnd < PACK_SIZE ? packetEnd : PACK_SIZE;
    const int n = end - (SUBPIC_PAYLOAD_BASE + pack[22]);
    return n > 0 ? n : 0;
}

// The last decode, whichever SPU it was: line L of the display area at L * width.
extern uint8_t g_indexBitmap[INDEX_BITMAP_SIZE];
// By pixel code: red, green, blue. Render fills it and returns it.
extern uint8_t g_renderPalette[4][3];
// Code 0 black, 1 red, 2 green, 3 blue.
extern const uint8_t g_defaultPalette[4][3];
// Guards g_indexBitmap, g_renderPalette and g_indexBitmapSpu between threads;
// recursive so that a holder may call Move, which decodes.
std::recursive_mutex& IndexBitmapLock();

// `ticks` (90 kHz, from the PTS) in steps of a control sequence's delay
// (SPU_DELAY_TICKS): how < 0 rounds down, 0 to the nearest, > 0 up.
int64_t SpuDelaySteps(int64_t ticks, int how);

class CSubpic;
// The SPU whose last decode g_indexBitmap holds; null after a refused decode
// or when that SPU is gone. Guarded by IndexBitmapLock().
extern const CSubpic* g_indexBitmapSpu;

class CSubpic {
public:
    CSubpic();
    ~CSubpic();
    CSubpic(const CSubpic&) = delete;
    CSubpic& operator=(const CSubpic&) = delete;

    // Assembly and control sequences.
    // 1 when this pack completed the SPU, 0 when more are needed, -1 when the
    // pack was refused: the SPU is complete already, or it would need more
    // than MAX_PACKS_PER_SPU packs (reported once; `refused` is then set, the
    // SPU never completes and should be dropped; so is a first pack with no
    // room for the SPU's size).
    int AddPack(const uint8_t* pack, FILE* file, int32_t lba, int32_t navIndex, uint16_t vobIdIn,
                uint8_t cellIdIn, uint8_t streamIn);
    // The same, with the pack's PackHash taken already, and its payload
    // perhaps laid out already (by the scan's reader threads): `placed`, when
    // not null, is the SPU's `bytes` that hold it (for the first pack, a block
    // of the SPU's size that holds its part; its owner frees it as it does
    // byteArena's blocks).
    int AddPack(const uint8_t* pack, uint64_t hash, uint8_t* placed, FILE* file, int32_t lba, int32_t navIndex,
                uint16_t vobIdIn, uint8_t cellIdIn, uint8_t streamIn);
    // 0 when the SPU is complete (the table holds what could be parsed within
    // its bytes, at most MAX_DCSQ sequences), -1 when it is not or the index
    // lies outside the table.
    int ParseControl(int sequenceIndex, int sequenceOffset);
    // The offset of the first (FindCommand) or last (FindLastCommand)
    // command `code` of a sequence, or -1.
    int FindCommand(uint8_t code, int sequenceIndex) const;
    int FindLastCommand(uint8_t code, int sequenceIndex) const;
    // Writes the next listing line (at most INFO_LINE_SIZE bytes with its zero)
    // and returns 0, or returns -1 with nothing written when exhausted.
    int NextInfoLine(char* buffer, int& sequenceCursor, int& commandCursor) const;

    // Pixels. Decode: 0 when done; -1 when the SPU is not complete, or its
    // area is empty or beyond the capacities (width * height above
    // INDEX_BITMAP_SIZE, height + 1 beyond LINE_START_ENTRIES): then nothing
    // is decoded and a Render draws it transparent.
    int Decode();
    // The first decode's records (the line table, where each code lies, the
    // visible lines) without the pixels: the shared bitmap is not touched
    // and no lock is taken, so threads may measure different SPUs at once;
    // never one SPU on two threads, nor while another thread decodes it. 0
    // when done (or decoded already); -1 when Decode would refuse it.
    int Measure();
    // pixels: stride * height 32-bit pixels (B, G, R, A premultiplied), rows
    // bottom-up; clut may be null. Returns g_renderPalette.
    const uint8_t* Render(uint8_t* pixels, const Clut* clut);

    // Editing. Move by `requested` lines (positive up) from the SPU as first
    // decoded, in even lines, clamped so that every visible line (see
    // firstUsedLine) stays within rows 0 to g_videoLines - 1; lines above the
    // first visible one may be dropped from the top, and rows below the last
    // visible one that would pass the last row leave the area. moveOffset
    // is the move made. 0 when moved; -1, changing nothing, when
    // CheckMovable refuses the SPU or it cannot be decoded (reported, naming
    // the SPU).
    int Move(int requested);
    // The moves Move keeps to: every even move from `down` to `up` (lines,
    // positive up, from the SPU as first decoded) keeps each visible line in
    // the picture; down > up when none does, and Move then stays put.
    // Decodes the SPU when it was not yet and takes the contrasts as they
    // are now. -1 when Move would refuse the SPU (reported when `report`).
    int MoveRange(int& down, int& up, bool report = true);
    // 0 when a move can rewrite the SPU's place: its first control sequence
    // sets both the display area and the field offsets, and every later Set
    // Display Area and Set field indexes repeats the same values. A second
    // picture of another place or size is refused (-1, with a message naming
    // the SPU when `report`): the move's bounds and line table are those of
    // one picture. The window may ask quietly before it offers a move.
    int CheckMovable(bool report = true) const;
    // Whether two control sequences share bytes: a `next` that points into
    // another sequence's commands, or a chain that comes back to an earlier
    // sequence. An edit of one would rewrite the other, so every edit
    // refuses such an SPU (CheckEditable: -1, reported when `report`, with
    // `action` ending the message).
    bool SequencesOverlap() const;
    int CheckEditable(bool report, const char* action) const;
    // Write the values into every Set Display Area (Set field indexes)
    // command of every control sequence, so that all stay alike. The offset
    // of the command in sequence 0, or -1 with nothing written when that
    // sequence has none.
    int SetDisplayArea(uint16_t sxIn, uint16_t syIn, uint16_t exIn, uint16_t eyIn);
    int SetFieldOffsets(uint16_t top, uint16_t bottom);

    // Write-back. Write is PreparePacks then WritePacks, then MarkSaved when
    // both succeed: 0, or -1 (reported; `modified` kept).
    int Write();
    // 0 when every pack still holds the bytes last read or written there and
    // the SPU was read again whole and re-parsed; -1 (reported) otherwise,
    // leaving the SPU as it was.
    int Reload();
    // Whether the SPU's bytes differ from what its packs hold (as last read
    // or written): what every edit sets `modified` from, so that an edit that
    // ends where it started leaves the SPU unmodified. Also true after a
    // write that failed part way, until a write or reload succeeds.
    bool DiffersFromPacks() const;
    // The SPU's bytes are on disk (written and synced, or found there
    // already): clears `modified`, and the SPU as it is becomes the
    // reference of the next Move and MoveRight, as after a reload
    // (moveOffset 0, decoded again before it is drawn).
    void MarkSaved();
    // The packs may hold other bytes than the SPU (an undo restored some of
    // them and the reload failed): modified until a write or reload succeeds.
    void MarkPacksUnknown();

    // One pack of the SPU as a write would change it.
    struct PackImage {
        FILE* file;                // the catalog's handle, not owned
        int32_t lba;               // within that file
        uint8_t before[PACK_SIZE];  // as the file holds it now
        uint8_t after[PACK_SIZE];   // with the SPU's bytes as they are in memory
    };
    // Reads every pack of the SPU and checks that each still holds exactly
    // the bytes last read or written there; then builds `out`, one image per
    // pack in pack order. 0, or -1 with a message and `out` empty: a pack
    // could not be read, or the file changed since ("not written"). Writes
    // nothing. Call with the job lock held (one job at a time on the files).
    int PreparePacks(std::vector<PackImage>& out) const;
    // Writes the `after` image of each entry of `images` (as PreparePacks
    // built them, in pack order) and records it as the pack's content, once
    // every pack, read again just before, still holds the bytes last read or
    // written there (else -1, reported, nothing written). Stops
    // at the first failure: 0, or -1 with a message; the packs before it are
    // written, and the SPU counts as differing from its packs. Does not clear
    // `modified`.
    int WritePacks(const std::vector<PackImage>& images);

    // The other in-place edits (subpic_commands.cpp). Each rewrites only
    // its commands' bytes in memory, keeps the parsed fields in step with
    // them and sets `modified` from DiffersFromPacks; Write saves it and
    // Reload takes it back. Each returns 0, or -1 with nothing changed when
    // the SPU is not complete, a value is out of range, or sequence 0 has no
    // such command (reported, naming the SPU).
    // Forced display: every start command of the SPU, in every sequence, is
    // Forced Start (0x00) rather than Start (0x01); SetForced rewrites them
    // all (sequence 0 must have one). Players show forced SPUs with
    // subtitles off.
    bool IsForced() const;
    int SetForced(bool forced);
    // Moves sx and ex together by `requested` pixels (positive right) from
    // the area as loaded, so that 0 <= sx and ex <= MAX_DISPLAY_X; absolute
    // like Move. The pixel data is not touched. An area whose last column
    // lies before its first is refused (-1): no move keeps both in range.
    int MoveRight(int requested);
    // Four values 0 to 15 in the commands' order e2, e1, p, b: colour table
    // indices (Set Color) or contrasts (Set Contrast), written into the last
    // such command of sequence 0, the one a player applies.
    int SetColors(const uint8_t listed[4]);
    int SetContrasts(const uint8_t listed[4]);
    // How long the SPU shows. StopSequence: the sequence that ends the
    // display, the first with a Stop after the one that starts it (the end
    // the catalog's times give); -1 when there is none. SetStopDelay writes
    // `delay` (in SPU_DELAY_TICKS from the PTS) into that sequence's two
    // delay bytes and nowhere else. -1 with nothing changed, reported and the
    // reason in `why` when given: no stop sequence, a stop sequence that also
    // starts a display, a delay past the 16-bit field, not after the start's
    // delay, or past the delay of the sequence after it.
    int StopSequence() const;
    int SetStopDelay(int64_t delay, std::string* why = nullptr);
    // The delay of the sequence that starts the display (0 when none
    // does): a duration counts from there.
    int StartDelay() const;

    // State of the SPU: its decoded size, its parsed control data, its packs.
    // The scan keeps one CSubpic per SPU: the fields are ordered so that
    // little padding falls between them (see the size check in subpic.cpp).
    int32_t width = 0, stride = 0, height = 0;
    uint16_t size = 0;
    uint16_t dcsqtOffset = 0;
    uint16_t origSy = 0, origEy = 0;
    // sx and ex as parsed while `decoded` was false: MoveRight's reference.
    uint16_t origSx = 0, origEx = 0;
    uint16_t sx = 0, sy = 0, ex = 0, ey = 0;
    uint16_t topFieldOffset = 0, bottomFieldOffset = 0;
    uint8_t colorIndex[4] = {};      // by pixel code b, p, e1, e2
    uint8_t listedColor[4] = {};     // command order e2, e1, p, b
    uint8_t listedContrast[4] = {};  // command order e2, e1, p, b
    uint8_t alpha[4] = {};           // by pixel code: contrast * 16
    int32_t dcsqCount = 0;
    uint8_t* bytes = nullptr;
    // Where AddPack takes `bytes` from: null, a new[] of the SPU's own,
    // freed with it; else this arena (the catalog's), which outlives it, and
    // which then also holds the pack tables and control sequences that the
    // assembly makes (later growth comes from the heap).
    CByteArena* byteArena = nullptr;
    Dcsq* dcsq = nullptr;  // dcsqCount records, null before the first parse
    uint16_t vobId = 0;
    uint8_t cellId = 0;
    uint8_t stream = 0;
    int32_t packCount = 0;
    // The pack tables: packCount entries of room for packCapacity, inline
    // for the first INLINE_PACKS (most SPUs), grown to at most
    // MAX_PACKS_PER_SPU while the SPU is assembled, never after.
    FILE** packFile;
    int32_t* packLba;
    // PES header data length of each pack, as assembled.
    uint8_t* packHeaderLength;
    // PackHash of each pack's bytes as last read (the scan) or written: a
    // write or reload goes ahead only while every pack still holds them.
    uint64_t* packHash;
    int32_t vobuPack = 0;
    int32_t number = 0;
    // Its clock, set by the scan: the PTS of the first pack (33 bits, -1
    // when it had none) and, from the NAV pack before that pack (afterNav),
    // the VOBU's start PTM and the cell elapsed time (BCD). The catalog's
    // SpuTimes makes title times of them.
    int64_t pts = -1;
    uint32_t vobuStartPtm = 0;
    uint32_t cellElapsed = 0;
    bool afterNav = false;
    bool complete = false;
    bool refused = false;  // needed more packs than MAX_PACKS_PER_SPU
    int32_t loaded = 0;

    // Decoder records.
    // LINE_START_ENTRIES entries, made by the first decode (most SPUs of a
    // set are never decoded).
    uint16_t* lineStart = nullptr;
    // The first and last line (in picture order, line 0 at sy) holding a
    // pixel of each code, as the first decode found them; -1 for a code
    // that no line holds.
    int16_t codeFirstLine[4] = {-1, -1, -1, -1}, codeLastLine[4] = {-1, -1, -1, -1};
    // The first and last visible line: one with a pixel whose code has a
    // contrast above 0 in some Set Contrast of the SPU (every code counts
    // when none has, or a sequence changes colours and contrasts by region).
    // 0 and -1 when no line is visible. Set by the first decode and by Move,
    // from the contrasts as they are then.
    int16_t firstUsedLine = -1, lastUsedLine = -1;
    bool decoded = false;

    // Edit state. moveOffset: the last Move, from the SPU as loaded or last
    // saved. modified: the bytes differ from what the packs hold (see
    // DiffersFromPacks). Once the SPU is listed both are written under
    // IndexBitmapLock(), which the window holds while it reads them.
    int32_t moveOffset = 0;
    int32_t modified = 0;

private:
    static constexpr int INLINE_PACKS = 3;
    struct InlinePacks {
        uint64_t hash[INLINE_PACKS];
        FILE* file[INLINE_PACKS];
        int32_t lba[INLINE_PACKS];
        uint8_t headerLength[INLINE_PACKS];
    } inlinePacks = {};
    // Digest of the bytes as the packs hold them, taken by the first edit
    // after a load or save; valid while packsDigestKnown.
    uint64_t packsDigest = 0;
    bool packsDigestKnown = false;
    // The pack tables and the dcsq table lie in byteArena: not freed here.
    bool packTablesInArena = false;
    bool dcsqInArena = false;
    int32_t packCapacity = INLINE_PACKS;
    int32_t dcsqCapacity = 0;
    // Around every edit of the bytes: the reference before, `modified` after.
    void BeginEdit();
    void EndEdit();
    void GrowPackTables(CByteArena* arena);
    int ParseControlIn(CByteArena* arena, int sequenceIndex, int sequenceOffset);
    int ParseInto(Dcsq* table, int i, int sequenceOffset);
    void ParseCommands(Dcsq& sequence);
    void ApplyNibbles(uint8_t code, const uint8_t* arguments);
    bool ReadOwnPacks(std::vector<uint8_t>& packs, const char* action) const;
    bool AreaFits() const;
    uint8_t VisibleCodes() const;  // bit k: code k may show
    // The first later sequence whose command `code` (Set Display Area or Set
    // field indexes) differs from sequence 0's, or -1.
    int OtherPlacement(uint8_t code) const;
    void UpdateUsedLines();
    int FindStartCommand() const;
    int SetNibbles(uint8_t code, const uint8_t listed[4]);
    void ReportMissing(const char* command) const;
    struct FieldCursor;  // the decoder state of the field being decoded
    int DecodeField(bool bottom, bool store);
    void StartRecords();  // a first decode's: line table and code bounds reset
    int PutRun(FieldCursor& c, int length, uint8_t code);
};
