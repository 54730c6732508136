// When an SPU shows, on the title's clock, and the texts of such times.
#pragma once

#include <cstdint>
#include <string>

// 90 kHz ticks per second, and per millisecond.
constexpr int64_t TICKS_PER_SECOND = 90000;
constexpr int64_t TICKS_PER_MS = 90;

// What CSubpicCatalog::SpuTimes answers for one SPU. Times are 90 kHz ticks
// from the title's start: the cell's start in its PGC, plus the cell elapsed
// time of the NAV pack before the SPU, plus its PTS less that VOBU's start
// PTM. relativeToSet: the set has no IFO, or no PGC lists the SPU's V/CID;
// the times are then on the set's own clock: the PTS less the set's first
// video PTS, carried on across each VOB ID whose PTS start again.
struct TitleTimes {
    bool known = false;  // false: the SPU had no PTS; nothing below holds
    int64_t pts = 0;     // as in the first pack's PES header
    bool relativeToSet = false;
    int64_t ptsTime = 0;  // the PTS on that clock (VobSub timestamps)
    int64_t start = 0;    // ptsTime + the delay of the sequence that starts the display
    bool hasEnd = false;  // false: it shows until the next SPU
    int64_t end = 0;      // ptsTime + the delay of the sequence that stops it
};

// a - b on the 33-bit PTS clock, the short way round.
int64_t PtsDifference(int64_t a, int64_t b);

// "H:MM:SS.mmm", rounded to the millisecond; a minus in front below zero.
std::string FormatTitleTime(int64_t ticks);
// Seconds rounded to the millisecond, for JSON.
double TitleSeconds(int64_t ticks);
// "H:MM:SS.mmm", "H:MM:SS", "MM:SS[.mmm]" or seconds ("62.345"); false for
// anything else, or for minutes or seconds of 60 and more after a colon.
bool ParseTitleTime(const char* text, int64_t& ticks);
