#include "ifo/navtables.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/bigendian.h"
#include "ifo/ifofile.h"

namespace {

// The attributes of the title set's VOBs: video (2 bytes), then the count
// and the 6-byte entries of the subpicture streams. A menu has at most one.
constexpr int64_t TITLE_VIDEO_ATTRIBUTES = 0x200;
constexpr int64_t TITLE_SUBPICTURE_COUNT = 0x255;
constexpr int64_t TITLE_SUBPICTURE_ATTRIBUTES = 0x256;
constexpr int64_t MENU_VIDEO_ATTRIBUTES = 0x100;
constexpr int64_t MENU_SUBPICTURE_COUNT = 0x155;
constexpr int64_t MENU_SUBPICTURE_ATTRIBUTES = 0x156;
constexpr int SUBPICTURE_ATTRIBUTE_SIZE = 6;
int Bcd(uint8_t v)
{
    return (v >> 4) * 10 + (v & 15);
}

struct Image {
    ByteView view;
    bool U8(int64_t at, uint8_t& out) const { return at >= 0 && view.U8(static_cast<size_t>(at), out); }
    bool U16(int64_t at, uint16_t& out) const { return at >= 0 && view.BE16(static_cast<size_t>(at), out); }
    bool U32(int64_t at, uint32_t& out) const { return at >= 0 && view.BE32(static_cast<size_t>(at), out); }
};

// Calls f(logical, physical, role) for each physical stream that a PGC's
// stream control table maps, by the video's shape: a 4:3 title uses the 4:3
// field; a 16:9 title the wide one, and the letterbox and pan-scan ones
// unless the video attributes forbid them.
template <typename F>
void ForEachMapped(const Image& image, int64_t pgc, uint8_t aspect, uint8_t permitted, F f)
{
    for (int i = 0; i < MAX_STREAMS; ++i) {
        uint32_t control = 0;
        if (!image.U32(pgc + PGC_SUBPICTURE_CONTROL + 4 * i, control) || !(control & 0x80000000u)) continue;
        struct Field {
            int shift;
            uint8_t role;
            bool allowed;
        };
        const bool wide = aspect == 3;
        const Field fields[] = {{24, ROLE_4_3, !wide},
                                {16, ROLE_WIDE, wide},
                                {8, ROLE_LETTERBOX, wide && !(permitted & 1)},
                                {0, ROLE_PAN_SCAN, wide && !(permitted & 2)}};
        for (const Field& field : fields)
            if (field.allowed) f(i, static_cast<int>((control >> field.shift) & 0x1F), field.role);
    }
}

}  // namespace

uint32_t PgcStreams(const CIfoFile& ifo, int64_t pgc, uint8_t aspect, uint8_t permitted)
{
    uint32_t bits = 0;
    ForEachMapped(Image{ByteView{ifo.fileImage, ifo.imageSize}}, pgc, aspect, permitted,
                  [&](int, int physical, uint8_t) { bits |= 1u << physical; });
    return bits;
}

int64_t DvdTimeTicks(uint32_t bcd, int videoRate)
{
    const int hours = Bcd(static_cast<uint8_t>(bcd >> 24));
    const int minutes = Bcd(static_cast<uint8_t>(bcd >> 16));
    const int seconds = Bcd(static_cast<uint8_t>(bcd >> 8));
    const uint8_t frameByte = static_cast<uint8_t>(bcd);
    const int frames = ((frameByte >> 4) & 3) * 10 + (frameByte & 15);
    const int64_t wholeSeconds = (hours * 60LL + minutes) * 60 + seconds;
    int rateCode = frameByte >> 6;
    if (rateCode == 0 || rateCode == 2) rateCode = videoRate == 25 ? 1 : videoRate == 30 ? 3 : 0;
    switch (rateCode) {
        case 1:
            return wholeSeconds * 90000 + frames * 3600;
        // 30 frames to the second of the code, each 1/29.97 s: a count of
        // frames, so that the times stay those of the PTS over a whole film.
        case 3:
            return (wholeSeconds * 30 + frames) * 3003;
        default:
            return wholeSeconds * 90000;
    }
}

const char* CodeExtensionName(uint8_t extension)
{
    switch (extension) {
        case 0:
            return nullptr;
        case 1:
            return "normal";
        case 2:
            return "large";
        case 3:
            return "children";
        case 5:
            return "normal captions";
        case 6:
            return "large captions";
        case 7:
            return "children's captions";
        case 9:
            return "forced";
        case 13:
            return "directors' comments";
        case 14:
            return "large directors' comments";
        case 15:
            return "directors' comments for children";
        default:
            return "reserved";
    }
}

std::vector<std::string> RoleNames(uint8_t roles)
{
    static const char* const NAMES[] = {"4:3", "wide", "letterbox", "pan-scan"};
    std::vector<std::string> names;
    for (int bit = 0; bit < 4; ++bit)
        if (roles & (1 << bit)) names.push_back(NAMES[bit]);
    return names;
}

std::string StreamLabel(int stream, const StreamAttributes& a)
{
    char id[8];
    std::snprintf(id, sizeof id, "0x%x", 0x20 + stream);
    std::string label = id;
    if (a.language[0]) label += std::string(" ") + a.language;
    const std::vector<std::string> roles = RoleNames(a.roles);
    for (size_t i = 0; i < roles.size(); ++i) label += (i == 0 ? " (" : ", ") + roles[i];
    if (!roles.empty()) label += ")";
    return label;
}

void CNavTables::Build(const CIfoFile& ifo, bool menus, const CIfoFile* vmg, int titleSet)
{
    *this = CNavTables();
    StreamAttributes logical[MAX_STREAMS];
    ReadAttributes(ifo, menus, logical);
    // A well-formed IFO has fewer PGCs and cells than bytes: a walk beyond
    // that comes from tables that point into each other.
    int64_t budget = static_cast<int64_t>(ifo.imageSize) + 1024;
    const int firstUnit = menus ? 1 : 0;
    const int lastUnit = menus ? ifo.LanguageUnitCount() : 0;
    for (int lu = firstUnit; lu <= lastUnit && budget > 0; ++lu) {
        const int count = ifo.PgcCount(lu);
        for (int k = 1; k <= count && --budget > 0; ++k) {
            const int64_t pgc = ifo.Pgc(lu, k);
            if (pgc >= 0) ReadPgc(ifo, pgc, logical, budget);
        }
    }
    // The first PGC in search order wins: a stable sort keeps it first.
    std::stable_sort(cellStarts.begin(), cellStarts.end(),
                     [](const CellStartEntry& a, const CellStartEntry& b) { return a.key < b.key; });
    cellStarts.erase(
        std::unique(cellStarts.begin(), cellStarts.end(),
                    [](const CellStartEntry& a, const CellStartEntry& b) { return a.key == b.key; }),
        cellStarts.end());
    if (!menus) BuildTitles(ifo, vmg, titleSet);
}

void CNavTables::ReadAttributes(const CIfoFile& ifo, bool menus, StreamAttributes (&logical)[MAX_STREAMS])
{
    const Image image{ByteView{ifo.fileImage, ifo.imageSize}};
    uint8_t video = 0, count = 0;
    if (image.U8(menus ? MENU_VIDEO_ATTRIBUTES : TITLE_VIDEO_ATTRIBUTES, video)) {
        aspect = (video >> 2) & 3;
        permitted = video & 3;
        // Bits 5-4: 0 NTSC, 1 PAL (2 and 3 are not used; taken as NTSC).
        frameRate = ((video >> 4) & 3) == 1 ? 25 : 30;
    }
    if (!image.U8(menus ? MENU_SUBPICTURE_COUNT : TITLE_SUBPICTURE_COUNT, count)) return;
    const int entries = std::min<int>(count, menus ? 1 : MAX_STREAMS);
    const int64_t table = menus ? MENU_SUBPICTURE_ATTRIBUTES : TITLE_SUBPICTURE_ATTRIBUTES;
    for (int i = 0; i < entries; ++i) {
        const int64_t at = table + static_cast<int64_t>(i) * SUBPICTURE_ATTRIBUTE_SIZE;
        uint8_t kind = 0, first = 0, second = 0, extension = 0;
        if (!image.U8(at, kind) || !image.U8(at + 2, first) || !image.U8(at + 3, second) ||
            !image.U8(at + 5, extension))
            break;
        // Type 1 in the low two bits: a language is given. Codes are two
        // letters, lower case as ISO 639 writes them; some discs have them in
        // upper case ("EN"). Anything else is no code we can show.
        const auto letter = [](uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
        const auto lower = [](uint8_t c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); };
        if ((kind & 3) == 1 && letter(first) && letter(second)) {
            logical[i].language[0] = lower(first);
            logical[i].language[1] = lower(second);
        }
        logical[i].codeExtension = extension;
    }
}

void CNavTables::ReadPgc(const CIfoFile& ifo, int64_t pgc, const StreamAttributes (&logical)[MAX_STREAMS],
                         int64_t& budget)
{
    const Image image{ByteView{ifo.fileImage, ifo.imageSize}};
    ForEachMapped(image, pgc, aspect, permitted, [&](int i, int physical, uint8_t role) {
        StreamAttributes& s = streams[physical];
        if (!s.listed) {
            s.listed = true;
            s.logical = i + 1;
            std::memcpy(s.language, logical[i].language, sizeof s.language);
            s.codeExtension = logical[i].codeExtension;
        }
        if (s.logical == i + 1) s.roles |= role;
    });

    uint8_t cellCount = 0;
    uint16_t playback = 0, positions = 0;
    if (!image.U8(pgc + PGC_CELL_COUNT, cellCount) || !image.U16(pgc + PGC_CELL_PLAYBACK, playback) ||
        !image.U16(pgc + PGC_CELL_POSITIONS, positions) || playback == 0 || positions == 0)
        return;
    int64_t elapsed = 0, blockStart = 0;
    for (int c = 0; c < cellCount && --budget > 0; ++c) {
        const int64_t cell = pgc + playback + static_cast<int64_t>(c) * CELL_PLAYBACK_SIZE;
        const int64_t position = pgc + positions + 4 * static_cast<int64_t>(c);
        uint8_t category = 0, cellId = 0;
        uint16_t vobId = 0;
        uint32_t time = 0;
        if (!image.U8(cell, category) || !image.U32(cell + CELL_PLAYBACK_TIME, time) ||
            !image.U16(position, vobId) || !image.U8(position + 3, cellId))
            break;
        // The cells of an angle block play in place of each other: each
        // starts where the block does, and the block lasts as its first.
        const bool angle = (category & BLOCK_TYPE_MASK) == BLOCK_TYPE_ANGLE;
        const bool firstOfBlock = (category & BLOCK_MODE_MASK) == BLOCK_MODE_FIRST;
        if (!angle || firstOfBlock) blockStart = elapsed;
        cellStarts.push_back({vobId * 256 + cellId, angle ? blockStart : elapsed});
        if (!angle || firstOfBlock) elapsed += DvdTimeTicks(time, frameRate);
    }
}

bool CNavTables::CellStart(int32_t key, int64_t& ticks) const
{
    const auto it = std::lower_bound(cellStarts.begin(), cellStarts.end(), key,
                                     [](const CellStartEntry& e, int32_t k) { return e.key < k; });
    if (it == cellStarts.end() || it->key != key) return false;
    ticks = it->ticks;
    return true;
}
