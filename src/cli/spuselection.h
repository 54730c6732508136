// CSpuSelection: which SPUs a command works on, as its selection options
// give them (--stream, --vcid, --spu, --title, --chapter, --angle, --from,
// --to). Each option given narrows the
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
struct TitlePlace;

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
    // "2", "1,3-5": title numbers as info lists them; each call adds.
    bool TakeTitles(const char* text);
    // "5" or "2-4": chapters of the one title given.
    bool TakeChapters(const char* text);
    // "2": angle 1 to 9.
    bool TakeAngle(const char* text);
    // Whether Selects needs the SPU's title times; false when --to is before --from.
    bool NeedsTimes() const { return from >= 0 || to >= 0; }
    bool SpanValid() const { return from < 0 || to < 0 || from <= to; }
    // Whether Selects needs the SPU's places in the titles.
    bool NeedsPlaces() const { return !titles.empty() || firstChapter > 0 || angle > 0; }
    // The titles given, ascending; empty when --title was not.
    std::vector<int> Titles() const;

    // Whether the options select this SPU; `times` are its title times,
    // needed only when NeedsTimes (an SPU without them is then not
    // selected), `places` its places in the titles, needed when
    // NeedsPlaces. With a title, chapter or angle given, --from and --to
    // count on the clock of a title that plays the SPU and matches them.
    bool Selects(const CSubpic& spu, const TitleTimes* times = nullptr,
                 const std::vector<TitlePlace>* places = nullptr) const;
    // The place that the SPU's line shows: the first that the title,
    // chapter, angle and span options take (the first of all when none is
    // given); null when none does.
    const TitlePlace* ShownPlace(const std::vector<TitlePlace>& places) const;
    // Whether the title, chapter, angle and span options take this place
    // of an SPU (the exports write each place taken).
    bool TakesPlace(const TitlePlace& place) const;
    // The highest SPU number asked for, -1 when --spu was not given: a
    // number past the set's last SPU is refused before anything is done.
    int64_t HighestSpu() const { return spus.empty() ? -1 : spus.back().second; }

    int stream = -1;  // 0..31, -1 all
    int vobId = 0;    // 0: any
    int cellId = 0;   // 0: any
    int64_t from = -1, to = -1;  // milliseconds, -1 not given
    int firstChapter = 0, lastChapter = 0;  // 0: not given
    int angle = 0;                          // 0: not given

private:
    // Ranges of SPU numbers, first and last, sorted and merged.
    std::vector<std::pair<int64_t, int64_t>> spus;
    std::vector<std::pair<int64_t, int64_t>> titles;  // likewise, of title numbers
    bool InSpan(const TitleTimes& times) const;
};
