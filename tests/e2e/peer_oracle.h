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
    uint32_t startMs = 0;        // when it shows, after the packet's time
    uint32_t endMs = 0;          // when it stops showing, after the packet's time
};

// libavcodec's decode of one SPU; its rectangle is cropped to the pixels that
// are not fully transparent. With an IFO file, the palette holds the colours
// of that file's first title PGC (the decoder's ifo_palette option).
// `colours`, when not empty, is the decoder's palette option instead: 16
// colours "rrggbb,rrggbb,...".
PeerBitmap PeerDecode(const std::vector<uint8_t>& spu, const std::string& ifoPath = "", const std::string& colours = "");

// A subtitle stream as libavformat opens it, and each of its packets: its
// time and bytes, and libavcodec's decode of it with the stream's own codec
// parameters (for a VobSub .idx, the palette and size it gives).
struct PeerSubtitle {
    int64_t ms = 0;  // the packet's time
    std::vector<uint8_t> bytes;
    PeerBitmap bitmap;
};
struct PeerStream {
    std::string language;  // the stream's "language" tag
    int width = 0, height = 0;  // the picture size its decoder takes from them
    std::vector<PeerSubtitle> packets;
};

// Every DVD subtitle stream of a file that libavformat opens (a VobSub .idx,
// a Matroska file), in stream order; empty with `error` set on failure.
std::vector<PeerStream> ReadSubtitleStreams(const std::string& path, std::string& error);

}  // namespace e2e
