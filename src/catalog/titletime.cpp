/*
 * Turns 90 kHz ticks into text or seconds and back, and measures distances on the wrapping PTS
 * clock. Text and seconds share one rounding to the millisecond, so they agree for the same time.
 */
#include "catalog/titletime.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Rounds halves away from zero. Integer division cuts toward zero, so negatives are rounded by
// magnitude: 135 ticks give 2 ms and -135 give -2.
int64_t RoundedMs(int64_t ticks)
{
    return ticks >= 0 ? (ticks + TICKS_PER_MS / 2) / TICKS_PER_MS
                      : -((-ticks + TICKS_PER_MS / 2) / TICKS_PER_MS);
}

// Digits only, at least one: a number of at most nine digits.
bool ReadNumber(const char*& p, int64_t& out)
{
    int digits = 0;
    out = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        // With nine digits at most, even 999999999 hours come to about 3.2e17 ticks, which fits
        // int64_t.
        if (++digits > 9) return false;
        out = out * 10 + (*p - '0');
    }
    return digits > 0;
}

}  // namespace

int64_t PtsDifference(int64_t a, int64_t b)
{
    constexpr int64_t PTS_WRAP = int64_t{1} << 33;
    // With a = 100 and b = 2^33 - 100 the remainder is 200 - 2^33; adding the wrap gives 200, so a
    // is 200 ticks past b.
    int64_t d = (a - b) % PTS_WRAP;
    if (d < 0) d += PTS_WRAP;
    return d >= PTS_WRAP / 2 ? d - PTS_WRAP : d;
}

std::string FormatTitleTime(int64_t ticks)
{
    const int64_t ms = RoundedMs(ticks);
    // The sign comes from the rounded value, so -44 ticks print as "0:00:00.000" without a minus.
    const int64_t a = ms < 0 ? -ms : ms;
    char text[40];
    std::snprintf(text, sizeof text, "%s%lld:%02lld:%02lld.%03lld", ms < 0 ? "-" : "",
                  static_cast<long long>(a / 3600000), static_cast<long long>(a / 60000 % 60),
                  static_cast<long long>(a / 1000 % 60), static_cast<long long>(a % 1000));
    return text;
}

double TitleSeconds(int64_t ticks)
{
    return static_cast<double>(RoundedMs(ticks)) / 1000.0;
}

bool ParseTitleTime(const char* text, int64_t& ticks)
{
    if (!text) return false;
    const char* p = text;
    int64_t fields[3];
    int count = 0;
    for (;;) {
        // The count is tested before fields[count] is formed, so a fourth number fails instead of
        // being written past the array.
        if (count == 3 || !ReadNumber(p, fields[count])) return false;
        ++count;
        if (*p != ':') break;
        ++p;
    }
    // A fraction of a second, to the millisecond: ".5" is 500 ms.
    int64_t ms = 0;
    if (*p == '.') {
        ++p;
        int digits = 0;
        for (; *p >= '0' && *p <= '9'; ++p, ++digits)
            if (digits < 3) ms = ms * 10 + (*p - '0');
        if (digits == 0) return false;
        for (int d = digits; d < 3; ++d) ms *= 10;
    }
    if (*p != '\0') return false;
    // After a colon, minutes and seconds stay below 60.
    for (int i = 1; i < count; ++i)
        if (fields[i] >= 60) return false;
    int64_t seconds = 0;
    for (int i = 0; i < count; ++i) seconds = seconds * 60 + fields[i];
    // `ticks` is written only here, so a text that fails leaves the caller's value alone.
    ticks = seconds * TICKS_PER_SECOND + ms * TICKS_PER_MS;
    return true;
}
