// The peers our results are checked against: libavformat's program stream
// demuxer (which SPUs lie where) and libavcodec's DVD subtitle decoder (what
// their pixels are).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace e2e {

struct DemuxedSpu {
    int stream = 0;           // 0..31
    int64_t pos = -1;         // byte offset in the concatenated files of the PES packet
    std::vector<uint8_t> bytes;
};

// Every subpicture packet libavformat finds in the files read as one stream.
std::vector<DemuxedSpu> DemuxSubpictures(const std::vector<std::string>& paths, std::string& error);

struct PeerBitmap {
    bool found = false;       // the decoder produced a rectangle
    int x = 0, y = 0, w = 0, h = 0;
    std::vector<uint8_t> codes;  // w * h pixel codes, top row first
    uint32_t palette[4] = {};    // by pixel code: 0xAARRGGBB
    bool forced = false;         // the decoder's forced flag (a Forced Start)
};

// libavcodec's decode of one SPU; its rectangle is cropped to the pixels that
// are not fully transparent. With an IFO file, the palette holds the colours
// of that file's first title PGC (the decoder's ifo_palette option).
// `colours`, when not empty, is the decoder's palette option instead: 16
// colours "rrggbb,rrggbb,...".
PeerBitmap PeerDecode(const std::vector<uint8_t>& spu, const std::string& ifoPath = "", const std::string& colours = "");

}  // namespace e2e
