// CSpuSelection: which SPUs a command works on, as its selection options
// give them (--stream, --vcid, --spu). Each option given narrows the
// selection: an SPU is selected when it matches every one. A new selection
// option is a field here, its test in Selects, and its entry in main.cpp's
// option table and selection group.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class CSubpic;

class CSpuSelection {
public:
    // Each takes an option's value and answers false when it is refused.
    // "0x21" or "33": a sub-stream ID 0x20 to 0x3F.
    bool TakeStream(const char* text);
    // "1/2": VOB ID and Cell ID, 0 for any.
    bool TakeVcid(const char* text);
    // "4", "2,5-9": SPU numbers as list prints them; each call adds to the
    // numbers of the calls before (--spu may be given more than once).
    bool TakeSpus(const char* text);

    // Whether the options select this SPU.
    bool Selects(const CSubpic& spu) const;
    // The highest SPU number asked for, -1 when --spu was not given: a
    // number past the set's last SPU is refused before anything is done.
    int64_t HighestSpu() const { return spus.empty() ? -1 : spus.back().second; }

    int stream = -1;  // 0..31, -1 all
    int vobId = 0;    // 0: any
    int cellId = 0;   // 0: any

private:
    // Ranges of SPU numbers, first and last, sorted and merged.
    std::vector<std::pair<int64_t, int64_t>> spus;
};
