// The selection options (--stream, --spu, --from, --to) on arbitrary texts,
// against a model of their grammar written with regular expressions: each
// text is taken exactly when the model takes it, and the selection then
// picks exactly the SPUs the model picks.
//
// Input: 1 byte (the number of --spu values, 0 to 3), then the texts of
// --stream, each --spu, --from and --to, each ended by a zero byte (an empty
// text: the option is not given), then SPUs of 9 bytes each: stream (0 to
// 31), number (32 bits), start in 90 kHz ticks (32 bits; top bit set: no
// times known).
#include <cstdint>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "catalog/titletime.h"
#include "cli/spuselection.h"
#include "common/bigendian.h"
#include "fuzz_reached.h"
#include "spu/subpic.h"

namespace {

// A decimal or hexadecimal text's value, or -1 past `max`.
int64_t Value(const std::string& digits, int base, int64_t max)
{
    int64_t v = 0;
    for (const char c : digits) {
        const int d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        v = v * base + d;
        if (v > max) return -1;
    }
    return v;
}

// The stream, 0 to 31, or -1 when refused.
int ModelStream(const std::string& text)
{
    static const std::regex hex("0[xX]([0-9a-fA-F]+)"), decimal("[0-9]+");
    std::smatch m;
    int64_t id = -1;
    if (std::regex_match(text, m, hex))
        id = Value(m[1].str(), 16, 0xFF);
    else if (std::regex_match(text, decimal))
        id = Value(text, 10, 0xFF);
    return id >= 0x20 && id <= 0x3F ? static_cast<int>(id - 0x20) : -1;
}

// The ranges of one --spu text, false when refused.
bool ModelSpus(const std::string& text, std::vector<std::pair<int64_t, int64_t>>& ranges)
{
    static const std::regex list("[0-9]+(-[0-9]+)?(,[0-9]+(-[0-9]+)?)*"), range("([0-9]+)(-([0-9]+))?");
    if (!std::regex_match(text, list)) return false;
    std::vector<std::pair<int64_t, int64_t>> taken;
    size_t at = 0;
    while (at <= text.size()) {
        const size_t comma = std::min(text.find(',', at), text.size());
        std::smatch m;
        const std::string part = text.substr(at, comma - at);
        if (!std::regex_match(part, m, range)) return false;
        const int64_t first = Value(m[1].str(), 10, 0x7FFFFFFF);
        const int64_t last = m[3].matched ? Value(m[3].str(), 10, 0x7FFFFFFF) : first;
        if (first < 0 || last < 0 || last < first) return false;
        taken.emplace_back(first, last);
        at = comma + 1;
    }
    ranges.insert(ranges.end(), taken.begin(), taken.end());
    return true;
}

// Milliseconds, or -1 when refused: seconds, MM:SS or H:MM:SS, numbers of
// at most nine digits, minutes and seconds after a colon below 60, and a
// fraction to the millisecond.
int64_t ModelTime(const std::string& text)
{
    static const std::regex time("([0-9]{1,9})(?::([0-9]{1,9}))?(?::([0-9]{1,9}))?(?:\\.([0-9]+))?");
    std::smatch m;
    if (!std::regex_match(text, m, time)) return -1;
    if (m[3].matched && !m[2].matched) return -1;
    int64_t seconds = 0;
    for (int i = 1; i <= 3; ++i) {
        if (!m[i].matched) continue;
        const int64_t v = Value(m[i].str(), 10, 999999999);
        if (i > 1 && v >= 60) return -1;
        seconds = seconds * 60 + v;
    }
    std::string fraction = m[4].matched ? m[4].str() : "";
    fraction = (fraction + "000").substr(0, 3);
    return seconds * 1000 + Value(fraction, 10, 999);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const int spuTexts = data[0] % 4;
    std::vector<std::string> texts;
    size_t at = 1;
    while (static_cast<int>(texts.size()) < 3 + spuTexts && at < size) {
        size_t end = at;
        while (end < size && data[end] != 0) ++end;
        if (end - at > 64) return 0;  // long texts tell the model nothing more
        texts.emplace_back(reinterpret_cast<const char*>(data + at), end - at);
        at = end + 1;
    }
    if (static_cast<int>(texts.size()) < 3 + spuTexts) return 0;

    CSpuSelection selection;
    int stream = -1;
    std::vector<std::pair<int64_t, int64_t>> ranges;
    bool spusGiven = false;
    int64_t from = -1, to = -1;
    bool refused = false;
    if (!texts[0].empty()) {
        stream = ModelStream(texts[0]);
        FUZZ_CHECK(selection.TakeStream(texts[0].c_str()) == (stream >= 0));
        refused |= stream < 0;
    }
    for (int k = 0; k < spuTexts; ++k) {
        const std::string& text = texts[1 + static_cast<size_t>(k)];
        if (text.empty()) continue;
        const bool taken = ModelSpus(text, ranges);
        FUZZ_CHECK(selection.TakeSpus(text.c_str()) == taken);
        spusGiven |= taken;
        refused |= !taken;
    }
    const std::string& fromText = texts[1 + static_cast<size_t>(spuTexts)];
    const std::string& toText = texts[2 + static_cast<size_t>(spuTexts)];
    if (!fromText.empty()) {
        from = ModelTime(fromText);
        FUZZ_CHECK(selection.TakeFrom(fromText.c_str()) == (from >= 0));
        refused |= from < 0;
    }
    if (!toText.empty()) {
        to = ModelTime(toText);
        FUZZ_CHECK(selection.TakeTo(toText.c_str()) == (to >= 0));
        refused |= to < 0;
    }
    FUZZ_CHECK(!(selection.stream != stream || selection.from != from || selection.to != to));
    FUZZ_CHECK(selection.NeedsTimes() == (from >= 0 || to >= 0));
    int64_t highest = -1;
    for (const auto& r : ranges) highest = std::max(highest, r.second);
    FUZZ_CHECK(selection.HighestSpu() == highest);
    if (refused) return 0;  // a command line with a refused value runs nothing

    CSubpic spu;
    for (; at + 9 <= size; at += 9) {
        spu.stream = static_cast<uint8_t>(data[at] % MAX_STREAMS);
        spu.number = static_cast<int32_t>(ReadBE32(data, at + 1) & 0x7FFFFFFF);
        const uint32_t start = ReadBE32(data, at + 5);
        TitleTimes times;
        times.known = (start & 0x80000000u) == 0;
        times.start = start & 0x7FFFFFFF;
        // As list shows the start: to the millisecond, halves up.
        const int64_t ms = (times.start + TICKS_PER_MS / 2) / TICKS_PER_MS;
        bool model = stream < 0 || spu.stream == stream;
        if (spusGiven) {
            bool in = false;
            for (const auto& r : ranges) in |= spu.number >= r.first && spu.number <= r.second;
            model = model && in;
        }
        if (from >= 0 || to >= 0) model = model && times.known && (from < 0 || ms >= from) && (to < 0 || ms <= to);
        FUZZ_CHECK(selection.Selects(spu, &times) == model);
        ++g_fuzzReached;
    }
    return 0;
}
