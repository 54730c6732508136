/*
 * Turns a list of timed pictures into the text of a BDN index and writes it to disk. Events
 * gathered through Add stay in call order until Xml sorts a copy, converts their 90 kHz times to
 * frame numbers and settles overlaps in whole frames; only then are timecodes printed. Write
 * builds that text afresh on each call and hands it to a COutputFile, so events must all be added
 * before it.
 */
#include "export/bdnwriter.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "export/outputfile.h"

namespace {

// Works character by character on the input, so the ampersand of an inserted entity is not escaped
// again. Apostrophes pass unchanged, which is valid because Xml puts attribute values in double
// quotes.
std::string Escaped(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c; break;
        }
    }
    return out;
}

}  // namespace

CBdnWriter::CBdnWriter(std::string titleIn, std::string languageIn, bool ntscIn)
    : title(std::move(titleIn)), language(std::move(languageIn)), ntsc(ntscIn)
{
}

int64_t CBdnWriter::FrameAt(int64_t time, bool ntscIn)
{
    // A frame is 3600 ticks at 25 fps and exactly 3003 at 30000/1001, so the integer division
    // loses nothing.
    const int64_t ticks = ntscIn ? TICKS_PER_SECOND * 1001 / 30000 : TICKS_PER_SECOND / 25;  // per frame
    // Half a frame is added to round to nearest: at 25 fps, 1799 ticks give frame 0 and 1800 give
    // frame 1. Negative times count as 0.
    return (std::max<int64_t>(time, 0) + ticks / 2) / ticks;
}

std::string CBdnWriter::Timecode(int64_t frame, bool ntscIn)
{
    // NTSC frame 1800 prints as 00:01:00:00, though it falls at 60.06 seconds of real time.
    const int64_t rate = ntscIn ? 30 : 25;
    const int64_t seconds = frame / rate;
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60),
                  static_cast<long long>(frame % rate));
    return text;
}

std::string CBdnWriter::Xml() const
{
    // In order of their times; each lasts a frame at least and ends at its
    // own end (one without an end where the next begins), cut short where
    // the next one begins: a BDN file never shows two at once. One that
    // begins on or before the frame where the one before ends starts a
    // frame after it.
    std::vector<Event> sorted = events;
    // Stable, so events with equal starts keep the order they were added in.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Event& a, const Event& b) { return a.in < b.in; });
    std::vector<std::pair<int64_t, int64_t>> frames;
    int64_t previousOut = 0;
    for (size_t i = 0; i < sorted.size(); ++i) {
        const int64_t in = std::max(FrameAt(sorted[i].in, ntsc), previousOut);
        const bool last = i + 1 == sorted.size();
        const int64_t end = sorted[i].hasEnd ? sorted[i].out : last ? sorted[i].in + LAST_WITHOUT_END : sorted[i + 1].in;
        int64_t out = std::max(FrameAt(end, ntsc), in + 1);
        // The outer max keeps one frame even when the next event starts no later: two events at
        // frame 10 become 10 to 11 and 11 onwards.
        if (!last) out = std::max(in + 1, std::min(out, FrameAt(sorted[i + 1].in, ntsc)));
        frames.emplace_back(in, out);
        previousOut = out;
    }
    // Without events both timecodes are zero.
    const std::string first = Timecode(frames.empty() ? 0 : frames.front().first, ntsc);
    const std::string last = Timecode(frames.empty() ? 0 : frames.back().second, ntsc);
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<BDN Version=\"0.93\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                      "xsi:noNamespaceSchemaLocation=\"BD-03-006-0093b BDN File Format.xsd\">\n"
                      "  <Description>\n";
    xml += "    <Name Title=\"" + Escaped(title) + "\" Content=\"\"/>\n";
    xml += "    <Language Code=\"" + Escaped(language) + "\"/>\n";
    xml += std::string("    <Format VideoFormat=\"") + (ntsc ? "480i" : "576i") + "\" FrameRate=\"" +
           (ntsc ? "29.97" : "25") + "\" DropFrame=\"False\"/>\n";
    xml += "    <Events Type=\"Graphic\" FirstEventInTC=\"" + first + "\" LastEventOutTC=\"" + last +
           "\" NumberofEvents=\"" + std::to_string(sorted.size()) + "\"/>\n";
    xml += "  </Description>\n  <Events>\n";
    for (size_t i = 0; i < sorted.size(); ++i) {
        const Event& e = sorted[i];
        xml += "    <Event InTC=\"" + Timecode(frames[i].first, ntsc) + "\" OutTC=\"" + Timecode(frames[i].second, ntsc) +
               "\" Forced=\"" + (e.forced ? "True" : "False") + "\">\n";
        xml += "      <Graphic Width=\"" + std::to_string(e.width) + "\" Height=\"" + std::to_string(e.height) +
               "\" X=\"" + std::to_string(e.x) + "\" Y=\"" + std::to_string(e.y) + "\">" + Escaped(e.png) +
               "</Graphic>\n";
        xml += "    </Event>\n";
    }
    xml += "  </Events>\n</BDN>\n";
    return xml;
}

bool CBdnWriter::Write(const std::string& path, bool replace, std::string& error) const
{
    COutputFile file;
    // The chain stops at the first failing step, whose message the caller gets; `error` is
    // untouched on success.
    if (!file.Open(path, replace) || !file.Write(Xml()) || !file.Commit()) {
        error = file.Message();
        return false;
    }
    return true;
}
