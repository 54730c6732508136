// CBdnWriter: the index.xml of a BDN export (version 0.93): the title, the
// language, the video format and one Event per picture, with its times as
// timecodes HH:MM:SS:FF, its forced flag and its PNG's size and place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalog/titletime.h"

class CBdnWriter {
public:
    struct Event {
        int64_t in = 0, out = 0;  // 90 kHz on the title's clock
        // Without an end the event lasts until the next one; the last one
        // for LAST_WITHOUT_END (the title's end is not known here).
        bool hasEnd = true;
        bool forced = false;
        std::string png;          // file name, beside index.xml
        int width = 0, height = 0, x = 0, y = 0;
    };

    // `language` ISO 639-2 ("eng", "und"); NTSC is 480i at 29.97 fps, else
    // 576i at 25 fps.
    CBdnWriter(std::string title, std::string language, bool ntsc);
    // The XML lists the events in order of their times.
    void Add(const Event& event) { events.push_back(event); }
    // The XML text; Write puts it into `path` (a COutputFile; `replace` an
    // existing file). False with `error` set on a failed write.
    std::string Xml() const;
    bool Write(const std::string& path, bool replace, std::string& error) const;

    static constexpr int64_t LAST_WITHOUT_END = 5 * TICKS_PER_SECOND;

    // The frame at a time (90 kHz), rounded: 25 fps, or 30000/1001 fps.
    static int64_t FrameAt(int64_t time, bool ntsc);
    // HH:MM:SS:FF of a frame number: 25 frames a second, or 30 (29.97 fps
    // timecodes count frames without dropping any, as BDN readers take them).
    static std::string Timecode(int64_t frame, bool ntsc);

private:
    std::string title, language;
    bool ntsc;
    std::vector<Event> events;
};
