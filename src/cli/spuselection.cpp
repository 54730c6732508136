/*
 * Turns the text of the selection options into the fields of CSpuSelection and then tests SPUs
 * against them. A Take method stores its result only once the whole value has been accepted, so a
 * refused value leaves the selection as it was. Selects goes through ShownPlace, TakesPlace and
 * InSpan when a title, chapter or angle is given, and straight to InSpan when only a time is. The
 * number lookups are binary searches that rely on the sorted, merged ranges TakeRanges leaves
 * behind.
 */
#include "cli/spuselection.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "catalog/subpiccatalog.h"
#include "catalog/titletime.h"
#include "spu/subpic.h"

namespace {

// A whole decimal number 0..max at text, ending at *end.
bool ParseCount(const char* text, const char** end, int64_t max, int64_t& out)
{
    // strtoll would skip leading blanks and take a sign; starting on a digit also means v is never
    // negative.
    if (*text < '0' || *text > '9') return false;
    char* stop = nullptr;
    errno = 0;
    const long long v = std::strtoll(text, &stop, 10);
    // On overflow strtoll returns its largest value and reports it only through errno, hence the
    // reset before the call.
    if (errno || v > max) return false;
    *end = stop;
    out = v;
    return true;
}

}  // namespace

bool CSpuSelection::TakeStream(const char* text)
{
    // Hexadecimal with its prefix, else decimal (a leading zero does not
    // make it octal).
    const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* digits = hex ? text + 2 : text;
    // Digits only after the prefix: strtol would take a second "0x", a sign
    // or leading blanks.
    if (*digits == '\0') return false;
    for (const char* p = digits; *p; ++p) {
        const bool decimal = *p >= '0' && *p <= '9';
        const bool letter = (*p >= 'a' && *p <= 'f') || (*p >= 'A' && *p <= 'F');
        if (!decimal && !(hex && letter)) return false;
    }
    char* end = nullptr;
    errno = 0;
    const long id = std::strtol(digits, &end, hex ? 16 : 10);
    // The ID is stored without its 0x20 base: "0x21" and "33" both give stream 1.
    if (*end || errno || id < 0x20 || id > 0x3F) return false;
    stream = static_cast<int>(id) - 0x20;
    return true;
}

bool CSpuSelection::TakeVcid(const char* text)
{
    unsigned v = 0, c = 0;
    char tail = 0;
    // The %c matches only when something follows the second number, so "1/2" gives 2 and "1/2x"
    // gives 3 and is refused.
    if (std::sscanf(text, "%u/%u%c", &v, &c, &tail) != 2 || v > 0xFFFF || c > 0xFF) return false;
    vobId = static_cast<int>(v);
    cellId = static_cast<int>(c);
    return true;
}

namespace {

// "4", "2,5-9": ranges of numbers 0..max added to `ranges`, sorted and merged.
bool TakeRanges(const char* text, int64_t max, std::vector<std::pair<int64_t, int64_t>>& ranges)
{
    std::vector<std::pair<int64_t, int64_t>> taken;
    const char* p = text;
    for (;;) {
        int64_t first = 0, last = 0;
        if (!ParseCount(p, &p, max, first)) return false;
        last = first;
        // A lone "5" stays the range 5-5; a reversed "9-5" is refused.
        if (*p == '-' && (!ParseCount(p + 1, &p, max, last) || last < first)) return false;
        taken.emplace_back(first, last);
        if (*p == '\0') break;
        // After a comma the loop demands another number, so "2," is refused.
        if (*p++ != ',') return false;
    }
    ranges.insert(ranges.end(), taken.begin(), taken.end());
    std::sort(ranges.begin(), ranges.end());
    std::vector<std::pair<int64_t, int64_t>> merged;
    for (const auto& r : ranges) {
        // The + 1 also joins neighbours: 2-4 and 5-9 become 2-9. The max keeps the longer end when
        // one range lies inside another, as 3-4 in 2-9.
        if (!merged.empty() && r.first <= merged.back().second + 1)
            merged.back().second = std::max(merged.back().second, r.second);
        else
            merged.push_back(r);
    }
    ranges.swap(merged);
    return true;
}

}  // namespace

bool CSpuSelection::TakeSpus(const char* text)
{
    // SPU numbers are 32-bit.
    return TakeRanges(text, 0x7FFFFFFF, spus);
}

bool CSpuSelection::TakeTitles(const char* text)
{
    // Title numbers run from 1 to 99 on a disc; 0 names none.
    std::vector<std::pair<int64_t, int64_t>> taken = titles;
    // Works on a copy because TakeRanges accepts 0. The ranges come back sorted, so looking at the
    // first is enough to find it.
    if (!TakeRanges(text, 999, taken) || taken.front().first < 1) return false;
    titles.swap(taken);
    return true;
}

bool CSpuSelection::TakeChapters(const char* text)
{
    std::vector<std::pair<int64_t, int64_t>> taken;
    // The comma needs its own test: "2,3" merges into the single range 2-3 and would pass the size
    // check.
    if (!TakeRanges(text, 999, taken) || taken.size() != 1 || taken[0].first < 1 || std::strchr(text, ','))
        return false;
    firstChapter = static_cast<int>(taken[0].first);
    lastChapter = static_cast<int>(taken[0].second);
    return true;
}

bool CSpuSelection::TakeAngle(const char* text)
{
    if (text[0] < '1' || text[0] > '9' || text[1] != '\0') return false;
    angle = text[0] - '0';
    return true;
}

std::vector<int> CSpuSelection::Titles() const
{
    std::vector<int> out;
    // Merged ranges share no number, so no title comes out twice.
    for (const auto& r : titles)
        for (int64_t t = r.first; t <= r.second; ++t) out.push_back(static_cast<int>(t));
    return out;
}

namespace {

bool TakeTime(const char* text, int64_t& ms)
{
    int64_t ticks = 0;
    if (!ParseTitleTime(text, ticks)) return false;
    ms = ticks / TICKS_PER_MS;
    return true;
}

}  // namespace

bool CSpuSelection::TakeFrom(const char* text) { return TakeTime(text, from); }

bool CSpuSelection::TakeTo(const char* text) { return TakeTime(text, to); }

bool CSpuSelection::InSpan(const TitleTimes& t) const
{
    // Without a span even unknown times pass; with one they fail.
    if (!NeedsTimes()) return true;
    if (!t.known) return false;
    // As list shows the start: rounded to the millisecond.
    const int64_t start = static_cast<int64_t>(std::llround(TitleSeconds(t.start) * 1000));
    // Both ends are inclusive, and a negative bound is not tested.
    return !((from >= 0 && start < from) || (to >= 0 && start > to));
}

bool CSpuSelection::TakesPlace(const TitlePlace& p) const
{
    if (!titles.empty()) {
        // INT64_MAX puts the key behind any range starting at this title, so the range before
        // `after` is the only one that can hold it. With 1-1 and 3-5, title 4 finds 3-5 and is
        // taken; title 2 finds 1-1 and is refused.
        auto after = std::upper_bound(titles.begin(), titles.end(), std::pair<int64_t, int64_t>(p.title, INT64_MAX));
        if (after == titles.begin() || p.title > std::prev(after)->second) return false;
    }
    if (angle > 0 && p.angle != angle) return false;
    if (firstChapter > 0 && (p.chapter < firstChapter || p.chapter > lastChapter)) return false;
    return InSpan(p.times);
}

const TitlePlace* CSpuSelection::ShownPlace(const std::vector<TitlePlace>& places) const
{
    if (!NeedsPlaces()) return places.empty() ? nullptr : &places.front();
    // The pointer returned points into the caller's vector and is valid only as long as that is
    // unchanged.
    for (const TitlePlace& p : places)
        if (TakesPlace(p)) return &p;
    return nullptr;
}

bool CSpuSelection::Selects(const CSubpic& spu, const TitleTimes* times, const std::vector<TitlePlace>* places) const
{
    // One single place must match title, chapter, angle and span together; `times` is not read
    // here.
    if (NeedsPlaces()) {
        if (!places || !ShownPlace(*places)) return false;
    } else if (NeedsTimes() && (!times || !InSpan(*times))) {
        return false;
    }
    if (stream >= 0 && spu.stream != stream) return false;
    if (vobId != 0 && spu.vobId != vobId) return false;
    if (cellId != 0 && spu.cellId != cellId) return false;
    if (spus.empty()) return true;
    const int64_t number = spu.number;
    // The last range that starts at or before the number.
    auto after = std::upper_bound(spus.begin(), spus.end(), std::pair<int64_t, int64_t>(number, INT64_MAX));
    // `after` at the beginning means that the number lies below every range.
    return after != spus.begin() && number <= std::prev(after)->second;
}
