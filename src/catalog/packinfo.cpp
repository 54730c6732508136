#include "catalog/packinfo.h"

#include "common/bigendian.h"
#include "common/sinks.h"
#include "common/types.h"

namespace {

constexpr uint32_t START_VIDEO = 0x000001E0;
constexpr uint32_t START_PRIVATE_1 = 0x000001BD;
constexpr uint32_t START_PADDING = 0x000001BE;
constexpr uint32_t START_PRIVATE_2 = 0x000001BF;
constexpr uint32_t START_PICTURE = 0x00000100;
constexpr uint32_t START_SEQUENCE = 0x000001B3;

// Offsets of a NAV pack: PCI and DSI packets, and the DSI's VOB and Cell ID.
constexpr int NAV_PCI = 38;
constexpr int NAV_DSI = 1024;
constexpr int NAV_VOB_ID = 1055;
constexpr int NAV_CELL_ID = 1058;

// First byte after the PES header: the sub-stream ID of private stream 1,
// the first payload byte of a video packet. At most 23 + 255, so always inside.
int PayloadStart(const uint8_t* pack) { return 23 + pack[22]; }

// First position >= from where the 32-bit code stands with `after` more bytes
// behind it inside the pack; -1 when there is none.
int FindCode(const uint8_t* pack, int from, uint32_t code, int after)
{
    for (int i = from; i + 4 + after <= PACK_SIZE; ++i) {
        if (pack[i] == 0 && ReadBE32(pack, i) == code) return i;
    }
    return -1;
}

}  // namespace

void CPackInfo::Clear()
{
    packKind = PACK_OTHER;
    subStreamId = 0;
}

void CPackInfo::Classify(const uint8_t* pack, uint16_t* vobIdOut, uint8_t* cellIdOut)
{
    const uint32_t code = ReadBE32(pack, 14);
    switch (code) {
    case START_VIDEO:
        packKind = PACK_VIDEO;
        subStreamId = 0;
        return;
    case 0:
        packKind = PACK_ZERO;
        subStreamId = 0;
        return;
    case START_PADDING:
        packKind = PACK_PADDING;
        subStreamId = 0;
        return;
    case START_PRIVATE_1: {
        const uint8_t s = pack[PayloadStart(pack)];
        subStreamId = s;
        if (s >= 0x20 && s <= 0x3F) {
            packKind = PACK_SUBPICTURE;
            return;
        }
        if ((s >= 0x80 && s <= 0x87) || (s >= 0xA0 && s <= 0xA7)) {
            packKind = PACK_AUDIO;
            return;
        }
        break;  // DTS and the like: maybe still a NAV pack below
    }
    default:
        break;
    }
    if (ReadBE32(pack, NAV_PCI) == START_PRIVATE_2 && ReadBE32(pack, NAV_DSI) == START_PRIVATE_2) {
        packKind = PACK_NAV;
        if (vobIdOut) *vobIdOut = ReadBE16(pack, NAV_VOB_ID);
        if (cellIdOut) *cellIdOut = pack[NAV_CELL_ID];
        return;
    }
    packKind = PACK_OTHER;
}

bool CPackInfo::CarriesVideoFormat(const uint8_t* pack)
{
    const int p = PayloadStart(pack);
    return FindCode(pack, p, START_PICTURE, 0) >= 0 && FindCode(pack, p, START_SEQUENCE, 4) >= 0;
}

void CPackInfo::DetectVideoFormat(const uint8_t* pack, uint8_t* aspectOut)
{
    const int p = PayloadStart(pack);
    if (FindCode(pack, p, START_PICTURE, 0) < 0) return;
    if (g_videoFormat.load(std::memory_order_acquire) != 0) return;
    // The four bytes after the sequence header code carry the sizes: a header
    // cut off by the end of the pack is no header for us.
    const int at = FindCode(pack, p, START_SEQUENCE, 4);
    if (at < 0) return;
    const uint32_t v = ReadBE32(pack, at + 4);
    const uint32_t verticalSize = (v >> 8) & 0xFFF;
    // DVD video is 720, 704 or 352 wide by 480 or 240 lines in NTSC, 576 or
    // 288 in PAL; the height alone tells them apart (the frame rate does not:
    // NTSC film is often coded at 23.976).
    const bool ntsc = verticalSize == 480 || verticalSize == 240;
    const char* name = ntsc ? "NTSC" : "PAL";
    g_videoFormat.store(ntsc ? 2 : 1, std::memory_order_release);
    SendStatus("Found Video Format: %s\n", name);
    SendStatus("Format Video: %s\n", name);
    if (aspectOut) *aspectOut = static_cast<uint8_t>((v >> 4) & 0xF);
}
