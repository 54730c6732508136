// CSubpic: the edits that rewrite commands in place besides the vertical
// move: forced display (every start command), the horizontal position, the
// colour indices and the contrasts (of control sequence 0). Each keeps the
// SPU's size and every byte but its commands' arguments (or, for forced
// display, their codes).
#include <algorithm>
#include <cstdio>
#include <string>

#include "common/sinks.h"
#include "spu/subpic.h"

namespace {

const char* CommandName(uint8_t code)
{
    switch (code) {
    case CMD_SET_COLOR:
        return "Set Color";
    case CMD_SET_CONTRAST:
        return "Set Contrast";
    case CMD_SET_DISPLAY_AREA:
        return "Set Display Area";
    default:
        return "Start";
    }
}

}  // namespace

void CSubpic::ReportMissing(const char* command) const
{
    SendError("Subpic %d at LBA %d has no %s command in its first control sequence: not changed", number,
              packLba[0], command);
}

// Index in sequence 0 of the first Start or Forced Start record, or -1.
int CSubpic::FindStartCommand() const
{
    if (!complete || dcsqCount < 1) return -1;
    const Dcsq& e = dcsq[0];
    for (int k = 0; k < e.commandCount; ++k)
        if (e.commands[k].code == CMD_FORCED_START || e.commands[k].code == CMD_START) return k;
    return -1;
}

bool CSubpic::IsForced() const
{
    // Forced only when every showing is: an SPU that starts again in a later
    // sequence with a plain Start is not.
    if (FindStartCommand() < 0) return false;
    for (int q = 0; q < dcsqCount; ++q)
        for (int c = 0; c < dcsq[q].commandCount; ++c)
            if (dcsq[q].commands[c].code == CMD_START) return false;
    return true;
}

int CSubpic::SetForced(bool forced)
{
    std::lock_guard<std::recursive_mutex> lock(IndexBitmapLock());
    if (FindStartCommand() < 0) {
        if (complete) ReportMissing(CommandName(CMD_START));
        return -1;
    }
    if (CheckEditable(true, "not changed") != 0) return -1;
    BeginEdit();
    // Every start of the SPU, in every sequence, so that each showing is
    // forced. Both commands are a lone code byte: the byte changes, nothing
    // moves.
    const uint8_t code = forced ? CMD_FORCED_START : CMD_START;
    for (int q = 0; q < dcsqCount; ++q)
        for (int c = 0; c < dcsq[q].commandCount; ++c) {
            DcsqCommand& command = dcsq[q].commands[c];
            if (command.code != CMD_START && command.code != CMD_FORCED_START) continue;
            bytes[command.offset] = code;
            command.code = code;
        }
    EndEdit();
    return 0;
}

int CSubpic::MoveRight(int requested)
{
    std::lock_guard<std::recursive_mutex> lock(IndexBitmapLock());
    if (!complete) return -1;
    const int k = FindCommand(CMD_SET_DISPLAY_AREA, 0);
    if (k < 0) {
        ReportMissing(CommandName(CMD_SET_DISPLAY_AREA));
        return -1;
    }
    // A later sequence that shows the picture elsewhere cannot follow.
    if (const int q = OtherPlacement(CMD_SET_DISPLAY_AREA); q >= 0) {
        SendError("Subpic %d (stream 0x%x) at LBA %d sets another display area in control sequence %d: not moved",
                  number, 0x20 + stream, packLba[0], q);
        return -1;
    }
    if (CheckEditable(true, "not moved") != 0) return -1;
    // ex below sx: any move that keeps one column in the picture can push
    // the other below 0, where 12 bits would wrap it.
    if (origEx < origSx) {
        SendError("Subpic %d (stream 0x%x) at LBA %d has a display area that ends at column %d, before its first "
                  "column %d: not moved",
                  number, 0x20 + stream, packLba[0], origEx, origSx);
        return -1;
    }
    // Right until ex reaches the last column, left until sx reaches 0; an
    // area wider than the picture can only go left, and sx wins.
    BeginEdit();
    int r = std::min(requested, MAX_DISPLAY_X - static_cast<int>(origEx));
    r = std::max(r, -static_cast<int>(origSx));
    sx = static_cast<uint16_t>(origSx + r);
    ex = static_cast<uint16_t>(origEx + r);
    // sx and ex fill the first three argument bytes of every sequence's
    // area (all alike); the rows stay as they are.
    for (int q = 0; q < dcsqCount; ++q)
        for (int c = 0; c < dcsq[q].commandCount; ++c) {
            if (dcsq[q].commands[c].code != CMD_SET_DISPLAY_AREA) continue;
            uint8_t* a = bytes + dcsq[q].commands[c].offset;
            a[1] = static_cast<uint8_t>(sx >> 4);
            a[2] = static_cast<uint8_t>(((sx << 4) & 0xF0) | (ex >> 8));
            a[3] = static_cast<uint8_t>(ex & 0xFF);
        }
    EndEdit();
    return 0;
}

int CSubpic::SetColors(const uint8_t listed[4]) { return SetNibbles(CMD_SET_COLOR, listed); }

int CSubpic::SetContrasts(const uint8_t listed[4]) { return SetNibbles(CMD_SET_CONTRAST, listed); }

int CSubpic::SetNibbles(uint8_t code, const uint8_t listed[4])
{
    std::lock_guard<std::recursive_mutex> lock(IndexBitmapLock());
    if (!complete) return -1;
    for (int i = 0; i < 4; ++i)
        if (listed[i] > 15) {
            SendError("%s values run from 0 to 15, not %d: subpic %d not changed", CommandName(code), listed[i],
                      number);
            return -1;
        }
    // The last of its kind in the sequence: the one a player applies.
    const int k = FindLastCommand(code, 0);
    if (k < 0) {
        ReportMissing(CommandName(code));
        return -1;
    }
    if (CheckEditable(true, "not changed") != 0) return -1;
    BeginEdit();
    // The parse recorded the command only when both argument bytes fit.
    bytes[k + 1] = static_cast<uint8_t>(listed[0] << 4 | listed[1]);
    bytes[k + 2] = static_cast<uint8_t>(listed[2] << 4 | listed[3]);
    // The parsed values are those of the last command of the kind in the
    // table, as a fresh parse would give them; a later sequence's own
    // command still wins there, as it does on a player.
    for (int s = 0; s < dcsqCount; ++s)
        for (int c = 0; c < dcsq[s].commandCount; ++c)
            if (dcsq[s].commands[c].code == code) ApplyNibbles(code, bytes + dcsq[s].commands[c].offset + 1);
    EndEdit();
    return 0;
}

namespace {

bool Holds(const Dcsq& sequence, uint8_t code, uint8_t other)
{
    for (int k = 0; k < sequence.commandCount; ++k)
        if (sequence.commands[k].code == code || sequence.commands[k].code == other) return true;
    return false;
}

// The first sequence from `from` on with a command of either code; -1 when none.
int SequenceHolding(const Dcsq* dcsq, int count, int from, uint8_t code, uint8_t other)
{
    for (int s = from; s < count; ++s)
        if (Holds(dcsq[s], code, other)) return s;
    return -1;
}

}  // namespace

int CSubpic::StopSequence() const
{
    if (!complete || !dcsq) return -1;
    const int starts = SequenceHolding(dcsq, dcsqCount, 0, CMD_START, CMD_FORCED_START);
    return SequenceHolding(dcsq, dcsqCount, starts >= 0 ? starts + 1 : 0, CMD_STOP, CMD_STOP);
}

int CSubpic::StartDelay() const
{
    if (!complete || !dcsq) return 0;
    const int starts = SequenceHolding(dcsq, dcsqCount, 0, CMD_START, CMD_FORCED_START);
    return starts >= 0 ? dcsq[starts].delay : 0;
}

int64_t SpuDelaySteps(int64_t ticks, int how)
{
    const int64_t q = ticks / SPU_DELAY_TICKS, r = ticks % SPU_DELAY_TICKS;
    const int64_t down = r < 0 ? q - 1 : q;
    const int64_t rest = ticks - down * SPU_DELAY_TICKS;  // 0 <= rest < SPU_DELAY_TICKS
    if (rest == 0 || how < 0) return down;
    if (how > 0) return down + 1;
    return rest * 2 >= SPU_DELAY_TICKS ? down + 1 : down;
}

int CSubpic::SetStopDelay(int64_t delay, std::string* why)
{
    std::lock_guard<std::recursive_mutex> lock(IndexBitmapLock());
    if (!complete) return -1;
    if (CheckEditable(true, "not changed") != 0) {
        if (why) *why = "its control sequences share bytes";
        return -1;
    }
    const int q = StopSequence();
    char reason[96] = {};
    if (q < 0) {
        std::snprintf(reason, sizeof reason, "it has no stop sequence (it shows until the next SPU)");
    } else if (Holds(dcsq[q], CMD_START, CMD_FORCED_START)) {
        std::snprintf(reason, sizeof reason, "its stop sequence %d also starts a display", q);
    } else if (delay > 0xFFFF) {
        std::snprintf(reason, sizeof reason, "a delay of %lld is past the 16-bit field (at most 65535, %.3f s)",
                      static_cast<long long>(delay), 0xFFFF * SPU_DELAY_SECONDS);
    } else if (delay <= StartDelay()) {
        std::snprintf(reason, sizeof reason, "a delay of %lld would end it before it starts",
                      static_cast<long long>(delay));
    } else if (q > 0 && delay < dcsq[q - 1].delay) {
        std::snprintf(reason, sizeof reason, "a delay of %lld comes before that of its sequence before (%d)",
                      static_cast<long long>(delay), dcsq[q - 1].delay);
    } else if (q + 1 < dcsqCount && delay > dcsq[q + 1].delay) {
        std::snprintf(reason, sizeof reason, "a delay of %lld is past that of its next sequence (%d)",
                      static_cast<long long>(delay), dcsq[q + 1].delay);
    }
    if (reason[0]) {
        SendError("Subpic %d (stream 0x%x) at LBA %d: end not changed: %s", number, 0x20 + stream, packLba[0],
                  reason);
        if (why) *why = reason;
        return -1;
    }
    BeginEdit();
    // The sequence starts with its delay: two bytes, big-endian.
    bytes[dcsq[q].offset] = static_cast<uint8_t>(delay >> 8);
    bytes[dcsq[q].offset + 1] = static_cast<uint8_t>(delay);
    dcsq[q].delay = static_cast<uint16_t>(delay);
    EndEdit();
    return 0;
}
