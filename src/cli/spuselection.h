// CSpuSelection: which SPUs a command works on, as its selection options
// give them (--stream, --vcid, --spu, --from, --to). Each option given narrows the
// selection: an SPU is selected when it matches every one. A new selection
// option is a field here, its test in Selects, and its entry in main.cpp's
// option table and selection group.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class CSubpic;
struct TitleTimes;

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
    // "H:MM:SS.mmm", "MM:SS" or seconds: the SPUs that start at or after
    // --from and at or before --to, to the millisecond as list shows them.
    bool TakeFrom(const char* text);
    bool TakeTo(const char* text);
    // Whether Selects needs the SPU's title times; false when --to is before --from.
    bool NeedsTimes() const { return from >= 0 || to >= 0; }
    bool SpanValid() const { return from < 0 || to < 0 || from <= to; }

    // Whether the options select this SPU; `times` are its title times,
    // needed only when NeedsTimes (an SPU without them is then not selected).
    bool Selects(const CSubpic& spu, const TitleTimes* times = nullptr) const;
    // The highest SPU number asked for, -1 when --spu was not given: a
    // number past the set's last SPU is refused before anything is done.
    int64_t HighestSpu() const { return spus.empty() ? -1 : spus.back().second; }

    int stream = -1;  // 0..31, -1 all
    int vobId = 0;    // 0: any
    int cellId = 0;   // 0: any
    int64_t from = -1, to = -1;  // milliseconds, -1 not given

private:
    // Ranges of SPU numbers, first and last, sorted and merged.
    std::vector<std::pair<int64_t, int64_t>> spus;
};
