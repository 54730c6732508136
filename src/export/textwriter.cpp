/*
 * Builds SRT, WebVTT and ASS subtitle texts from a list of captions and writes a finished text to
 * disk. The three builders share the time formatting in Clock and the line splitting in Lines, and
 * differ in their headers, escaping and mark for captions at the top. Each builds the whole text
 * in memory, and WriteTextFile then puts it in place through COutputFile, so a failed write leaves
 * no partial file under the final name.
 */
#include "export/textwriter.h"

#include <algorithm>
#include <cstdio>

#include "export/outputfile.h"

namespace {

// Caption times count 90,000 ticks to the second.
constexpr int64_t TICKS_PER_MS = 90;

std::string Clock(int64_t time, int64_t unitTicks, int digits, const char* format)
{
    // Rounds to the nearest unit, with negative times taken as 0. Rounding before the split lets a
    // carry reach the larger fields: 5399964 ticks are 59999.6 ms, become 60000 and print as
    // 00:01:00,000. The format must take four long long values: hours, minutes, seconds and
    // fraction.
    const int64_t units = (std::max<int64_t>(time, 0) + unitTicks / 2) / unitTicks;
    const int64_t perSecond = digits == 3 ? 1000 : 100;
    const int64_t seconds = units / perSecond;
    char text[48];
    std::snprintf(text, sizeof text, format, static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60),
                  static_cast<long long>(units % perSecond));
    return text;
}

// The caption's lines, without empty ones, or the placeholder.
std::vector<std::string> Lines(const TextCaption& c)
{
    std::vector<std::string> lines;
    size_t from = 0;
    // With <= an empty text still gets one pass, and `from` ends at size + 1. "a\n" gives "a" and
    // an empty line, which is dropped.
    while (from <= c.text.size()) {
        size_t end = c.text.find('\n', from);
        if (end == std::string::npos) end = c.text.size();
        std::string line = c.text.substr(from, end - from);
        // Text with CR LF line ends would otherwise keep the CR.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(' ') != std::string::npos) lines.push_back(line);
        from = end + 1;
    }
    // There is thus at least one line per caption, and none is empty. SRT and WebVTT need this, as
    // a blank line ends a cue there.
    if (lines.empty()) lines.push_back(NoTextPlaceholder(c.spu));
    return lines;
}

}  // namespace

std::string SrtTimestamp(int64_t time) { return Clock(time, TICKS_PER_MS, 3, "%02lld:%02lld:%02lld,%03lld"); }
std::string VttTimestamp(int64_t time) { return Clock(time, TICKS_PER_MS, 3, "%02lld:%02lld:%02lld.%03lld"); }
// ASS counts hundredths, so a unit is 900 ticks, and its hours have no leading zero.
std::string AssTimestamp(int64_t time) { return Clock(time, TICKS_PER_MS * 10, 2, "%lld:%02lld:%02lld.%02lld"); }

std::string NoTextPlaceholder(int spu) { return "[SPU " + std::to_string(spu) + "]"; }

std::string SrtText(const std::vector<TextCaption>& captions)
{
    std::string out;
    for (size_t i = 0; i < captions.size(); ++i) {
        const TextCaption& c = captions[i];
        // Cues are numbered from 1 by their place in the list, not by SPU.
        out += std::to_string(i + 1) + "\n" + SrtTimestamp(c.start) + " --> " + SrtTimestamp(c.end) + "\n";
        bool first = true;
        for (const std::string& line : Lines(c)) {
            // The tag for top centre goes once, before the first line, and holds for the whole
            // cue.
            out += (first && c.top ? "{\\an8}" : "") + line + "\n";
            first = false;
        }
        out += "\n";
    }
    return out;
}

std::string VttText(const std::vector<TextCaption>& captions)
{
    std::string out = "WEBVTT\n\n";
    for (size_t i = 0; i < captions.size(); ++i) {
        const TextCaption& c = captions[i];
        // `line:0` is WebVTT's cue setting for the first line of the video, so the text itself
        // needs no tag.
        out += std::to_string(i + 1) + "\n" + VttTimestamp(c.start) + " --> " + VttTimestamp(c.end) +
               (c.top ? " line:0" : "") + "\n";
        for (const std::string& line : Lines(c)) {
            // WebVTT reads & and < as markup, and escaping > also keeps a caption from containing
            // the --> of a timing line.
            for (const char ch : line) {
                switch (ch) {
                case '&': out += "&amp;"; break;
                case '<': out += "&lt;"; break;
                case '>': out += "&gt;"; break;
                default: out += ch; break;
                }
            }
            out += "\n";
        }
        out += "\n";
    }
    return out;
}

std::string AssText(const std::vector<TextCaption>& captions, int width, int height, const std::string& title)
{
    std::string out = "[Script Info]\nTitle: " + title +
                      "\nScriptType: v4.00+\nPlayResX: " + std::to_string(width) +
                      "\nPlayResY: " + std::to_string(height) +
                      "\nWrapStyle: 2\nScaledBorderAndShadow: yes\n\n[V4+ Styles]\n"
                      "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, "
                      "Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, "
                      "Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n";
    // Both sizes follow the picture height, as PlayResY makes it the script's unit: 576 lines give
    // a font size of 36 and a margin of 24, 480 lines give 30 and 20. The lower limits keep very
    // small pictures readable.
    const std::string size = std::to_string(std::max(8, height / 16));
    const std::string margin = std::to_string(std::max(4, height / 24));
    for (const char* style : {"Default", "Forced"})
        out += std::string("Style: ") + style + ",Arial," + size +
               ",&H00FFFFFF,&H000000FF,&H00000000,&H80000000,0,0,0,0,100,100,0,0,1,2,0,2,20,20," + margin + ",1\n";
    out += "\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";
    for (const TextCaption& c : captions) {
        // At least a hundredth of a second: ASS times go by hundredths.
        const int64_t end = std::max(c.end, c.start + TICKS_PER_MS * 10);
        out += "Dialogue: 0," + AssTimestamp(c.start) + "," + AssTimestamp(end) + "," +
               (c.forced ? "Forced" : "Default") + ",,0,0,0,," + (c.top ? "{\\an8}" : "");
        bool first = true;
        for (const std::string& line : Lines(c)) {
            // An event must stay on one line of the file, so line breaks are written as ASS's \N.
            if (!first) out += "\\N";
            first = false;
            for (const char ch : line) {
                if (ch == '{' || ch == '}' || ch == '\\') out += '\\';
                out += ch;
            }
        }
        out += "\n";
    }
    return out;
}

bool WriteTextFile(const std::string& path, const std::string& text, bool replace, std::string& error)
{
    COutputFile file;
    // A failure at any step leaves its reason in `file`, which removes its temporary file on
    // leaving. `error` is set only on failure.
    if (!file.Open(path, replace) || !file.Write(text) || !file.Commit()) {
        error = file.Message();
        return false;
    }
    return true;
}
