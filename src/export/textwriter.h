// The text exports of recognised captions: SubRip (.srt), WebVTT (.vtt) and
// Advanced SubStation Alpha (.ass), as UTF-8 text, in the order given.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TextCaption {
    int64_t start = 0, end = 0;  // 90 kHz on the title's clock; end after start
    std::string text;            // lines apart by "\n"; empty: no text was found
    bool top = false;            // shown in the upper half of the frame
    bool forced = false;
    int spu = 0;                 // its number, for a caption without text
};

// "HH:MM:SS,mmm", "HH:MM:SS.mmm" and "H:MM:SS.cc" of a time in 90 kHz units,
// rounded (below 0 counts as 0).
std::string SrtTimestamp(int64_t time);
std::string VttTimestamp(int64_t time);
std::string AssTimestamp(int64_t time);

// What a caption without text shows, so that it can be found and checked.
std::string NoTextPlaceholder(int spu);

// SRT: numbered cues; a top caption begins with {\an8}, as players of SRT
// take it; no empty line inside a cue (it would end it).
std::string SrtText(const std::vector<TextCaption>& captions);
// WebVTT: "&", "<" and ">" as character references; a top caption has the
// cue setting "line:0".
std::string VttText(const std::vector<TextCaption>& captions);
// ASS at the frame's size (PlayResX/Y): styles "Default" and "Forced" (the
// forced captions), bottom-centred; top captions {\an8}; lines joined by \N;
// "{", "}" and "\" escaped so that the text is never read as override tags.
std::string AssText(const std::vector<TextCaption>& captions, int width, int height, const std::string& title);

// Writes `text` to `path` through a COutputFile (`replace` an existing one).
// False with `error` set.
bool WriteTextFile(const std::string& path, const std::string& text, bool replace, std::string& error);
