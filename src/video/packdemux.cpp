#include "video/packdemux.h"

namespace {

constexpr uint8_t VIDEO_STREAM = 0xE0;

bool StartCodeAt(ByteView pack, size_t at, uint8_t& code)
{
    uint32_t word = 0;
    if (!pack.BE32(at, word) || (word >> 8) != 0x000001) return false;
    code = static_cast<uint8_t>(word);
    return true;
}

// Where the first packet after the pack header starts, or 0 when the pack
// does not start with a pack header.
size_t FirstPacket(ByteView pack)
{
    uint8_t code = 0;
    uint8_t marker = 0;
    if (!StartCodeAt(pack, 0, code) || code != 0xBA || !pack.U8(4, marker)) return 0;
    if ((marker & 0xC0) == 0x40) {
        // MPEG-2: 14 bytes, then 0..7 stuffing bytes.
        uint8_t stuffing = 0;
        if (!pack.U8(13, stuffing)) return 0;
        return 14 + (stuffing & 7);
    }
    if ((marker & 0xF0) == 0x20) return 12;  // MPEG-1
    return 0;
}

// The payload of a video PES packet occupying [at, end): after the
// MPEG-2 header data, or after the MPEG-1 stuffing and optional fields.
bool PayloadOf(ByteView pack, size_t at, size_t end, VideoPayload& out)
{
    size_t p = at + 6;
    uint8_t flags = 0;
    if (!pack.U8(p, flags)) return false;
    if ((flags & 0xC0) == 0x80) {
        uint8_t ptsFlags = 0, headerLength = 0;
        if (!pack.U8(p + 1, ptsFlags) || !pack.U8(p + 2, headerLength)) return false;
        uint8_t t[5];
        if ((ptsFlags & 0x80) && headerLength >= 5 && pack.U8(p + 3, t[0]) && pack.U8(p + 4, t[1]) &&
            pack.U8(p + 5, t[2]) && pack.U8(p + 6, t[3]) && pack.U8(p + 7, t[4]))
            out.pts = (static_cast<int64_t>((t[0] >> 1) & 7) << 30) | (static_cast<int64_t>(t[1]) << 22) |
                      (static_cast<int64_t>(t[2] >> 1) << 15) | (static_cast<int64_t>(t[3]) << 7) | (t[4] >> 1);
        p += 3 + headerLength;
    } else {
        uint8_t b = flags;
        while (b == 0xFF && p < end) {
            ++p;
            if (!pack.U8(p, b)) return false;
        }
        if ((b & 0xC0) == 0x40) {  // buffer size
            p += 2;
            if (!pack.U8(p, b)) return false;
        }
        if ((b & 0xF0) == 0x20) p += 5;
        else if ((b & 0xF0) == 0x30) p += 10;
        else if (b == 0x0F) p += 1;
        else return false;
    }
    if (p > end) return false;
    out.offset = p;
    out.size = end - p;
    return true;
}

}  // namespace

int FindVideoPayloads(ByteView pack, VideoPayload* out, int max)
{
    int found = 0;
    size_t at = FirstPacket(pack);
    if (at == 0) return 0;
    while (found < max) {
        uint8_t code = 0;
        uint16_t length = 0;
        if (!StartCodeAt(pack, at, code) || code < 0xB9 || !pack.BE16(at + 4, length)) break;
        if (code == 0xB9) break;  // program end
        // The packet ends at 6 + its length: a padding packet may follow the
        // video in the same pack. A length beyond the pack is cut at its end.
        size_t end = at + 6 + length;
        if (end > pack.size) end = pack.size;
        VideoPayload payload;
        if (code == VIDEO_STREAM && PayloadOf(pack, at, end, payload) && payload.size > 0) out[found++] = payload;
        at = end;
    }
    return found;
}

bool ReadNavClock(ByteView pack, NavClock& out)
{
    // The PCI packet at 38 (sub-stream 0 at 44, its data from 45), the DSI
    // packet at 1024 (sub-stream 1 at 1030, its data from 1031).
    uint8_t code = 0, pci = 0xFF, dsi = 0xFF;
    if (FirstPacket(pack) == 0 || !StartCodeAt(pack, 38, code) || code != 0xBF || !pack.U8(44, pci) || pci != 0 ||
        !StartCodeAt(pack, 1024, code) || code != 0xBF || !pack.U8(1030, dsi) || dsi != 1)
        return false;
    return pack.BE32(57, out.startPtm) && pack.BE32(61, out.endPtm) && pack.BE32(1039, out.endAddress) &&
           pack.BE16(1055, out.vobId);
}
