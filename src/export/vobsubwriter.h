// CVobSubWriter: a VobSub pair, NAME.sub and NAME.idx. The .sub holds each
// SPU's own bytes, unchanged, in MPEG-2 program stream packs of 2048 bytes
// (pack header, private stream 1 PES packet with the sub-stream ID, the PTS
// in each SPU's first pack, padding), every SPU starting a pack; the .idx
// (version 7) lists per stream the time and file position of each SPU.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/types.h"
#include "export/outputfile.h"

// Appends the packs of one SPU of stream 0..31 to `out`: its PTS (90 kHz) in
// the first pack, `scr` the system clock of the first pack, raised by one
// pack's time at the DVD mux rate for each pack after it (and left past the
// last). The last pack ends its PES packet with the SPU and is filled by a
// padding packet, or, when the gap is too small for one, by stuffing bytes in
// its PES header. At most 65,535 bytes.
void AppendSubPacks(std::vector<uint8_t>& out, int stream, const uint8_t* bytes, size_t size, int64_t pts,
                    int64_t& scr);

// One pack's time at 10.08 Mbit/s, in 90 kHz units.
constexpr int64_t PACK_TICKS = 146;

class CVobSubWriter {
public:
    CVobSubWriter() = default;
    CVobSubWriter(const CVobSubWriter&) = delete;
    CVobSubWriter& operator=(const CVobSubWriter&) = delete;

    // Starts `basePath`.sub, under a temporary name (COutputFile; `replace`
    // an existing pair). False with Error() set on failure. Until Finish
    // succeeds, nothing has the pair's names, and a writer dropped before
    // leaves nothing behind.
    bool Open(const std::string& basePath, bool replace = false);
    // Appends one SPU, shown at `start` (90 kHz on the title's clock; below 0
    // counts as 0), which is also its PTS in the .sub.
    bool Add(int stream, const uint8_t* bytes, size_t size, int64_t start);

    struct Header {
        int width = 720, height = 576;
        uint8_t palette[16][3] = {};
        std::string languages[MAX_STREAMS];  // ISO 639-1, or "" for und
    };
    // Closes the .sub and writes the .idx: one track per stream that got an
    // SPU, in stream order; the first is the one in use (langidx). Both get
    // their names only when both are complete.
    bool Finish(const Header& header);

    const std::string& Error() const { return error; }
    const std::string& SubPath() const { return subPath; }
    const std::string& IdxPath() const { return idxPath; }
    int64_t SubBytes() const { return filePos; }

private:
    struct Entry {
        int64_t start;  // 90 kHz
        int64_t filePos;
    };
    bool Fail(const std::string& what, int error);
    COutputFile sub;
    bool open = false;
    bool replace = false;
    std::string subPath, idxPath, error;
    int64_t filePos = 0;
    int64_t scr = 0;
    std::vector<Entry> entries[MAX_STREAMS];
    std::vector<uint8_t> packs;
};

// "HH:MM:SS:mmm" of a time in 90 kHz units, rounded to the millisecond.
std::string IdxTimestamp(int64_t time);
