// CSubpic: construction, assembly from packs, the DCSQT parse and the
// command listing.
#include "spu/subpic.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <type_traits>

#include "common/bigendian.h"
#include "common/bytearena.h"
#include "common/packio.h"
#include "common/sinks.h"

namespace {

// Argument bytes after the code byte; -1 for codes whose length is unknown
// (0x07 among them): the parse cannot step past those.
int ArgumentBytes(uint8_t code)
{
    switch (code) {
    case CMD_FORCED_START:
    case CMD_START:
    case CMD_STOP:
    case CMD_END:
        return 0;
    case CMD_SET_COLOR:
    case CMD_SET_CONTRAST:
        return 2;
    case CMD_SET_DISPLAY_AREA:
        return 6;
    case CMD_SET_FIELD_OFFSETS:
        return 4;
    default:
        return -1;
    }
}

}  // namespace

// 280 bytes take a 288-byte heap block, and the scan holds one per SPU: a
// field that no padding hole can take costs each SPU 16 bytes.
static_assert(sizeof(void*) != 8 || sizeof(CSubpic) <= 280, "CSubpic outgrew its heap block");

CSubpic::CSubpic()
    : packFile(inlinePacks.file), packLba(inlinePacks.lba), packHeaderLength(inlinePacks.headerLength),
      packHash(inlinePacks.hash)
{
}

CSubpic::~CSubpic()
{
    {
        std::lock_guard<std::recursive_mutex> lock(IndexBitmapLock());
        // A later SPU at this address must not pass for the one decoded.
        if (g_indexBitmapSpu == this) g_indexBitmapSpu = nullptr;
    }
    if (!byteArena) delete[] bytes;
    if (!dcsqInArena) delete[] dcsq;
    delete[] lineStart;
    if (packHash != inlinePacks.hash && !packTablesInArena) delete[] reinterpret_cast<uint8_t*>(packHash);
}

void CSubpic::GrowPackTables(CByteArena* arena)
{
    // One block for the four tables, the widest entries first.
    const int capacity = std::min(packCapacity * 2, MAX_PACKS_PER_SPU);
    const size_t n = static_cast<size_t>(capacity);
    const size_t blockBytes = n * (sizeof(uint64_t) + sizeof(FILE*) + sizeof(int32_t) + 1);
    auto* block = arena ? arena->Take(blockBytes) : new uint8_t[blockBytes];
    auto* hash = reinterpret_cast<uint64_t*>(block);
    auto* file = reinterpret_cast<FILE**>(block + n * sizeof(uint64_t));
    auto* lba = reinterpret_cast<int32_t*>(block + n * (sizeof(uint64_t) + sizeof(FILE*)));
    auto* headerLength = block + n * (sizeof(uint64_t) + sizeof(FILE*) + sizeof(int32_t));
    std::copy(packHash, packHash + packCount, hash);
    std::copy(packFile, packFile + packCount, file);
    std::copy(packLba, packLba + packCount, lba);
    std::copy(packHeaderLength, packHeaderLength + packCount, headerLength);
    if (packHash != inlinePacks.hash && !packTablesInArena) delete[] reinterpret_cast<uint8_t*>(packHash);
    packTablesInArena = arena != nullptr;
    packHash = hash;
    packFile = file;
    packLba = lba;
    packHeaderLength = headerLength;
    packCapacity = capacity;
}

int CSubpic::AddPack(const uint8_t* pack, FILE* file, int32_t lba, int32_t navIndex, uint16_t vobIdIn,
                     uint8_t cellIdIn, uint8_t streamIn)
{
    return AddPack(pack, PackHash(pack), nullptr, file, lba, navIndex, vobIdIn, cellIdIn, streamIn);
}

int CSubpic::AddPack(const uint8_t* pack, uint64_t hash, uint8_t* placed, FILE* file, int32_t lba,
                     int32_t navIndex, uint16_t vobIdIn, uint8_t cellIdIn, uint8_t streamIn)
{
    if (complete || refused) return -1;
    if (packCount >= MAX_PACKS_PER_SPU) {
        // Only an SPU above 64 KB minus a few headers can get here: its packs
        // could not all be recorded for the write-back, so it is not taken.
        refused = true;
        SendError("Subpic at LBA %d needs more than %d packs: not loaded", packLba[0], MAX_PACKS_PER_SPU);
        return -1;
    }

    const int h = pack[22];
    const uint8_t* payload = pack + SUBPIC_PAYLOAD_BASE + h;
    const int room = SubpicPayloadSize(pack);
    if (loaded == 0 && bytes == nullptr && room < 2) {
        // No room for the SPU's size: nothing can be assembled from here.
        refused = true;
        return -1;
    }
    if (packCount == packCapacity) GrowPackTables(byteArena);
    packFile[packCount] = file;
    packLba[packCount] = lba;
    packHeaderLength[packCount] = static_cast<uint8_t>(h);
    packHash[packCount] = hash;

    if (bytes == nullptr) {
        size = ReadBE16(payload, 0);
        const int n = std::min<int>(room, size);
        if (placed) {
            bytes = placed;
        } else {
            bytes = byteArena ? byteArena->Take(size) : new uint8_t[size]();
            std::memcpy(bytes, payload, n);
        }
        loaded = n;
        // Below 4 bytes the SPU's own header does not fit: no DCSQT to follow.
        dcsqtOffset = size >= 4 ? ReadBE16(bytes, 2) : 0xFFFF;
        if (size < 4 || dcsqtOffset >= size) {
            SendError("Inconsistent data in subpic at LBA %d. Offset to commands past end of SPU", packLba[0]);
            dcsqtOffset = 0xFFFF;
        }
        vobuPack = navIndex;
        vobId = vobIdIn;
        cellId = cellIdIn;
        stream = streamIn;
    } else {
        const int n = std::min<int>(room, size - loaded);
        if (placed != bytes) std::memcpy(bytes + loaded, payload, n);
        loaded += n;
    }
    ++packCount;

    if (loaded == size) {
        complete = true;
        ParseControlIn(byteArena, 0, 0);
        return 1;
    }
    return 0;
}

int CSubpic::ParseControl(int sequenceIndex, int sequenceOffset)
{
    return ParseControlIn(nullptr, sequenceIndex, sequenceOffset);
}

// With an arena (the assembly's thread only), a new table comes from it.
int CSubpic::ParseControlIn(CByteArena* arena, int sequenceIndex, int sequenceOffset)
{
    if (!complete || sequenceIndex < 0 || sequenceIndex >= MAX_DCSQ) return -1;
    // Parsed into a table of MAX_DCSQ records, then kept in one of the size
    // the chain needs: most SPUs have one or two sequences.
    thread_local Dcsq table[MAX_DCSQ];
    const int kept = std::min(sequenceIndex, std::min(dcsqCount, dcsqCapacity));
    std::copy(dcsq, dcsq + kept, table);
    const int count = ParseInto(table, sequenceIndex, sequenceOffset);
    if (count > dcsqCapacity) {
        static_assert(std::is_trivially_destructible_v<Dcsq>);
        Dcsq* grown;
        if (arena) {
            grown = reinterpret_cast<Dcsq*>(arena->Take(sizeof(Dcsq) * static_cast<size_t>(count)));
            std::uninitialized_default_construct_n(grown, count);
        } else {
            grown = new Dcsq[count];
        }
        if (!dcsqInArena) delete[] dcsq;
        dcsqInArena = arena != nullptr;
        dcsq = grown;
        dcsqCapacity = count;
    }
    std::copy(table, table + count, dcsq);
    dcsqCount = count;
    return 0;
}

// The walk of ParseControl over the chain from record i at `offset`; the
// number of records filled.
int CSubpic::ParseInto(Dcsq* table, int i, int sequenceOffset)
{
    const ByteView view{bytes, size};
    int offset = i == 0 ? dcsqtOffset : sequenceOffset;
    // The table holds MAX_DCSQ records; a longer chain, or one that loops,
    // ends there.
    while (i < MAX_DCSQ) {
        uint16_t delay = 0, next = 0;
        // A sequence whose header lies beyond the SPU's bytes (a DCSQT offset
        // of 0xFFFF among them) ends the table before it.
        if (offset < 0 || !view.BE16(offset, delay) || !view.BE16(offset + 2, next)) return i;
        Dcsq& e = table[i];
        e.offset = static_cast<uint16_t>(offset);
        e.delay = delay;
        e.next = next;
        e.commandCount = 0;
        ParseCommands(e);
        if (e.next == e.offset) return i + 1;
        ++i;
        offset = e.next;
    }
    return i;
}

// Records the commands of one sequence and applies each to the SPU-level
// values. Stops at End of commands, after MAX_COMMANDS records, at a code
// whose length is unknown (recorded, but nothing after it can be found), or
// at a command that does not fit in the SPU's bytes (not recorded).
void CSubpic::ParseCommands(Dcsq& e)
{
    const ByteView view{bytes, size};
    int q = e.offset + 4;
    while (e.commandCount < MAX_COMMANDS) {
        uint8_t code = 0;
        if (!view.U8(q, code)) return;
        const int args = ArgumentBytes(code);
        if (args > 0 && !view.Has(q + 1, args)) return;
        e.commands[e.commandCount] = DcsqCommand{code, static_cast<uint16_t>(q)};
        ++e.commandCount;

        const uint8_t* a = bytes + q + 1;
        switch (code) {
        case CMD_SET_COLOR:
        case CMD_SET_CONTRAST:
            ApplyNibbles(code, a);
            break;
        case CMD_SET_DISPLAY_AREA:
            // Four 12-bit values: sx, ex, sy, ey.
            sx = static_cast<uint16_t>(a[0] * 16 + (a[1] >> 4));
            ex = static_cast<uint16_t>((a[1] & 15) * 256 + a[2]);
            sy = static_cast<uint16_t>(a[3] * 16 + (a[4] >> 4));
            ey = static_cast<uint16_t>((a[4] & 15) * 256 + a[5]);
            // Moves are measured from the area as it was before the first decode.
            if (!decoded) {
                origSy = sy;
                origEy = ey;
                origSx = sx;
                origEx = ex;
            }
            width = ex - sx + 1;
            stride = ((width + 3) / 4) * 4;
            height = ey - sy + 1;
            break;
        case CMD_SET_FIELD_OFFSETS:
            topFieldOffset = ReadBE16(a, 0);
            bottomFieldOffset = ReadBE16(a, 2);
            break;
        default:
            break;
        }
        if (code == CMD_END || args < 0) return;
        q += 1 + args;
    }
}

// Set Color and Set Contrast: e2 e1 | p b, into the listed values (command
// order) and the tables by pixel code (b, p, e1, e2).
void CSubpic::ApplyNibbles(uint8_t code, const uint8_t* a)
{
    uint8_t* listed = code == CMD_SET_COLOR ? listedColor : listedContrast;
    listed[0] = a[0] >> 4;
    listed[1] = a[0] & 15;
    listed[2] = a[1] >> 4;
    listed[3] = a[1] & 15;
    for (int k = 0; k < 4; ++k) {
        if (code == CMD_SET_COLOR)
            colorIndex[3 - k] = listed[k];
        else
            alpha[3 - k] = static_cast<uint8_t>(listed[k] * 16);
    }
}

bool CSubpic::SequencesOverlap() const
{
    if (!complete || dcsqCount < 2) return false;
    // Every byte a sequence owns: its 4-byte header and each recorded
    // command with its arguments (a code of unknown length owns its own
    // byte). Within one sequence these follow each other without a gap, so
    // after a sort by start any span that begins before the furthest end
    // seen so far overlaps another sequence's.
    struct Span {
        int begin, end, sequence;
    };
    Span spans[MAX_DCSQ * (MAX_COMMANDS + 1)];
    int n = 0;
    for (int q = 0; q < dcsqCount; ++q) {
        spans[n++] = Span{dcsq[q].offset, dcsq[q].offset + 4, q};
        for (int c = 0; c < dcsq[q].commandCount; ++c) {
            const DcsqCommand& command = dcsq[q].commands[c];
            spans[n++] = Span{command.offset, command.offset + 1 + std::max(0, ArgumentBytes(command.code)), q};
        }
    }
    std::sort(spans, spans + n, [](const Span& a, const Span& b) { return a.begin < b.begin; });
    int furthest = -1;
    for (int i = 0; i < n; ++i) {
        if (spans[i].begin < furthest) return true;
        furthest = std::max(furthest, spans[i].end);
    }
    return false;
}

int CSubpic::FindCommand(uint8_t code, int sequenceIndex) const
{
    if (!complete || sequenceIndex < 0 || sequenceIndex >= dcsqCount) return -1;
    const Dcsq& e = dcsq[sequenceIndex];
    for (int k = 0; k < e.commandCount; ++k)
        if (e.commands[k].code == code) return e.commands[k].offset;
    return -1;
}

int CSubpic::FindLastCommand(uint8_t code, int sequenceIndex) const
{
    if (!complete || sequenceIndex < 0 || sequenceIndex >= dcsqCount) return -1;
    const Dcsq& e = dcsq[sequenceIndex];
    for (int k = e.commandCount - 1; k >= 0; --k)
        if (e.commands[k].code == code) return e.commands[k].offset;
    return -1;
}

int CSubpic::NextInfoLine(char* buffer, int& sequenceCursor, int& commandCursor) const
{
    const int count = complete ? dcsqCount : 0;
    if (sequenceCursor < 0 || sequenceCursor >= count) {
        sequenceCursor = 0;
        commandCursor = -1;
        return -1;
    }
    const Dcsq& e = dcsq[sequenceCursor];
    // A cursor left over from a longer listing starts this sequence afresh.
    if (commandCursor < -1 || commandCursor >= e.commandCount) commandCursor = -1;

    if (commandCursor == -1) {
        if (sequenceCursor == 0)
            std::snprintf(buffer, INFO_LINE_SIZE, "DCSQT: %d\n", 0);
        else
            std::snprintf(buffer, INFO_LINE_SIZE, "DCSQT: %d -- Delay %.3fs\n", sequenceCursor,
                          e.delay * static_cast<double>(SPU_DELAY_SECONDS));
    } else {
        switch (e.commands[commandCursor].code) {
        case CMD_FORCED_START:
            std::snprintf(buffer, INFO_LINE_SIZE, "  Forced Start\n");
            break;
        case CMD_START:
            std::snprintf(buffer, INFO_LINE_SIZE, "  Start\n");
            break;
        case CMD_STOP:
            std::snprintf(buffer, INFO_LINE_SIZE, "  Stop\n");
            break;
        case CMD_SET_COLOR:
        case CMD_SET_CONTRAST: {
            // Each command's own values: a sequence may hold two, and a later
            // sequence its own. Recorded commands have both argument bytes.
            const uint8_t* a = bytes + e.commands[commandCursor].offset + 1;
            std::snprintf(buffer, INFO_LINE_SIZE, "  %s: e2=%d e1=%d p=%d b=%d\n",
                          e.commands[commandCursor].code == CMD_SET_COLOR ? "Set Color" : "Set Contrast", a[0] >> 4,
                          a[0] & 15, a[1] >> 4, a[1] & 15);
            break;
        }
        case CMD_SET_DISPLAY_AREA:
            std::snprintf(buffer, INFO_LINE_SIZE, "  Set Display Area: sx=%d ex=%d sy=%d ey=%d \n", sx, ex, sy, ey);
            break;
        case CMD_SET_FIELD_OFFSETS:
            std::snprintf(buffer, INFO_LINE_SIZE, "  Set field indexes\n");
            break;
        case CMD_CHG_COLCON:
            std::snprintf(buffer, INFO_LINE_SIZE, "  CHG_COLCON\n");
            break;
        case CMD_END:
            std::snprintf(buffer, INFO_LINE_SIZE, "  End of commands\n");
            break;
        default:
            // Codes without a name have no text; the listing goes on.
            buffer[0] = '\0';
            break;
        }
    }

    ++commandCursor;
    if (commandCursor >= e.commandCount) {
        commandCursor = -1;
        ++sequenceCursor;
    }
    return 0;
}
