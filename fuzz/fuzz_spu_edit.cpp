// The in-place edits (vertical and sideways moves, forced display, colours,
// contrasts) on arbitrary SPUs, in any order, then a write into the SPU's
// packs in a memory file and a reload. After every edit that was made, only
// the bytes of the commands such an edit rewrites may differ from the SPU as
// loaded, and the same bytes parsed afresh give the same control sequences
// (an edit that rewrote another sequence's delay, pointer or commands fails
// here). Reached: a write and a reload that succeeded after an edit.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/bigendian.h"
#include "common/sinks.h"
#include "fuzz_files.h"
#include "fuzz_reached.h"
#include "spu/subpic.h"

namespace {

void Quiet(const char*) {}

constexpr int EDITS = 6;
constexpr size_t EDIT_BYTES = 3;  // op, then 2 bytes of values

std::vector<uint8_t> Bytes(const CSubpic& sp) { return std::vector<uint8_t>(sp.bytes, sp.bytes + sp.size); }

// The SPU assembled afresh from its packs in `image` (no file behind them).
void Assemble(CSubpic& sp, const std::vector<uint8_t>& image)
{
    for (size_t i = 0; i * PACK_SIZE < image.size(); ++i)
        if (sp.AddPack(image.data() + i * PACK_SIZE, nullptr, static_cast<int32_t>(i), 0, 0, 0, 0) != 0) break;
}

// The control sequences as parsed: where each starts, its delay and next,
// and where each command stands (a start counts as a start, forced or not).
std::vector<int> Table(const CSubpic& sp)
{
    std::vector<int> t = {sp.dcsqCount};
    for (int q = 0; q < sp.dcsqCount; ++q) {
        const Dcsq& e = sp.dcsq[q];
        t.insert(t.end(), {e.offset, e.delay, e.next, e.commandCount});
        for (int c = 0; c < e.commandCount; ++c) {
            const int code = e.commands[c].code == CMD_FORCED_START ? int{CMD_START} : e.commands[c].code;
            t.insert(t.end(), {code, e.commands[c].offset});
        }
    }
    return t;
}

// Marks bytes [from, from + n) of a command at `offset`.
void Allow(std::vector<bool>& mask, int offset, int from, int n)
{
    for (int i = offset + from; i < offset + from + n && i < static_cast<int>(mask.size()); ++i)
        mask[static_cast<size_t>(i)] = true;
}

// The bytes edit `op` may rewrite, from the table as loaded.
void AllowEdit(const CSubpic& sp, int op, std::vector<bool>& mask)
{
    for (int q = 0; q < sp.dcsqCount; ++q)
        for (int c = 0; c < sp.dcsq[q].commandCount; ++c) {
            const DcsqCommand& command = sp.dcsq[q].commands[c];
            switch (op) {
            case 0:  // Move: every area and every field offsets command
                if (command.code == CMD_SET_DISPLAY_AREA) Allow(mask, command.offset, 1, 6);
                if (command.code == CMD_SET_FIELD_OFFSETS) Allow(mask, command.offset, 1, 4);
                break;
            case 1:  // MoveRight: the columns of every area
                if (command.code == CMD_SET_DISPLAY_AREA) Allow(mask, command.offset, 1, 3);
                break;
            case 2:  // SetForced: every start's code
                if (command.code == CMD_START || command.code == CMD_FORCED_START) Allow(mask, command.offset, 0, 1);
                break;
            default:
                break;
            }
        }
    // SetColors, SetContrasts: the last such command of sequence 0.
    if (op == 3 || op == 4) {
        const int k = sp.FindLastCommand(op == 3 ? CMD_SET_COLOR : CMD_SET_CONTRAST, 0);
        if (k >= 0) Allow(mask, k, 1, 2);
    }
}

int Edit(CSubpic& sp, int op, const uint8_t* v)
{
    const int amount = static_cast<int16_t>(ReadBE16(v, 0));
    const uint8_t nibbles[4] = {static_cast<uint8_t>(v[0] >> 4), static_cast<uint8_t>(v[0] & 15),
                                static_cast<uint8_t>(v[1] >> 4), static_cast<uint8_t>(v[1] & 15)};
    switch (op) {
    case 0:
        return sp.Move(amount);
    case 1:
        return sp.MoveRight(amount);
    case 2:
        return sp.SetForced(v[0] & 1);
    case 3:
        return sp.SetColors(nibbles);
    default:
        return sp.SetContrasts(nibbles);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    g_errorSink.store(&Quiet);
    // 1 byte PES header length, 1 byte video lines, EDITS edits, then the SPU.
    constexpr size_t HEAD = 2 + EDITS * EDIT_BYTES;
    if (size < HEAD + 4) return 0;
    const uint8_t h = data[0];
    g_videoLines = (data[1] & 1) ? 480 : 576;
    std::vector<uint8_t> spu(data + HEAD, data + size);
    if (spu.size() > 0xFFFF) return 0;
    spu[0] = static_cast<uint8_t>(spu.size() >> 8);
    spu[1] = static_cast<uint8_t>(spu.size());
    const std::vector<uint8_t> image = fuzz_files::Packs(spu.data(), spu.size(), h);
    if (image.size() / PACK_SIZE > MAX_PACKS_PER_SPU) return 0;

    FILE* file = fuzz_files::MemoryFile(image);
    if (!file) return 0;
    {
        CSubpic sp;
        for (size_t i = 0; i * PACK_SIZE < image.size(); ++i)
            if (sp.AddPack(image.data() + i * PACK_SIZE, file, static_cast<int32_t>(i), 0, 0, 0, 0) != 0) break;
        if (sp.complete) {
            const std::vector<uint8_t> loaded = Bytes(sp);
            const std::vector<int> table = Table(sp);
            std::vector<bool> allowed(loaded.size(), false);
            bool edited = false;
            for (int i = 0; i < EDITS; ++i) {
                const uint8_t* e = data + 2 + i * EDIT_BYTES;
                const int op = e[0] % 5;
                const std::vector<uint8_t> before = Bytes(sp);
                if (Edit(sp, op, e + 1) != 0) {
                    FUZZ_CHECK(Bytes(sp) == before);  // a refused edit changes nothing
                    continue;
                }
                edited = true;
                AllowEdit(sp, op, allowed);
                const std::vector<uint8_t> now = Bytes(sp);
                for (size_t k = 0; k < now.size(); ++k)
                    FUZZ_CHECK(now[k] == loaded[k] || allowed[k]);
                CSubpic fresh;
                Assemble(fresh, fuzz_files::Packs(now.data(), now.size(), h));
                FUZZ_CHECK(fresh.complete && Table(fresh) == table);
                FUZZ_CHECK(sp.modified == (now != loaded ? 1 : 0));
            }
            const std::vector<uint8_t> edits = Bytes(sp);
            if (edited && sp.Write() == 0) {
                CSubpic again;
                Assemble(again, fuzz_files::Content(file, image.size()));
                FUZZ_CHECK(again.complete && Bytes(again) == edits && Table(again) == table);
                FUZZ_CHECK(sp.Reload() == 0 && Bytes(sp) == edits && Table(sp) == table);
                ++g_fuzzReached;
            }
        }
    }
    std::fclose(file);
    return 0;
}
