// The titles of a title set: VTS_PTT_SRPT's chapters (PGC and program), each
// PGC's program map and cells, and VIDEO_TS.IFO's TT_SRPT for the disc's
// title numbers and angle counts. Every read is checked against the bytes.
#include <algorithm>

#include "common/bigendian.h"
#include "ifo/ifofile.h"
#include "ifo/navtables.h"

namespace {

// Header fields holding a table's sector: the VMG's title search pointers,
// the title set's chapter search pointers.
constexpr int64_t VMG_TT_SRPT = 0xC4;
constexpr int64_t VTS_PTT_SRPT = 0xC8;
// Both tables: a count, two zero bytes, the table's last byte, then the
// entries. TT_SRPT's are 12 bytes: angles at 1, title set at 6, its title
// number there at 7. VTS_PTT_SRPT's are u32 offsets of each title's list of
// 4-byte chapters (PGC, program).
constexpr int64_t TABLE_ENTRIES = 8;
constexpr int TT_ENTRY_SIZE = 12;
constexpr int MAX_ANGLES = 9;
// A title has at most 99 chapters; a longer list is damage, read no further.
constexpr size_t MAX_CHAPTERS = 999;

struct Image {
    ByteView view;
    bool U8(int64_t at, uint8_t& out) const { return at >= 0 && view.U8(static_cast<size_t>(at), out); }
    bool U16(int64_t at, uint16_t& out) const { return at >= 0 && view.BE16(static_cast<size_t>(at), out); }
    bool U32(int64_t at, uint32_t& out) const { return at >= 0 && view.BE32(static_cast<size_t>(at), out); }
};

Image ViewOf(const CIfoFile& ifo)
{
    return Image{ByteView{ifo.fileImage, ifo.imageSize}};
}

// The byte offset of the table whose sector the header field holds; -1 when
// it lies outside the bytes read.
int64_t TableAt(const Image& image, int64_t field)
{
    uint32_t sector = 0;
    if (!image.U32(field, sector) || sector == 0) return -1;
    const int64_t start = static_cast<int64_t>(sector) * PACK_SIZE;
    uint16_t count = 0;
    return image.U16(start, count) ? start : -1;
}

struct Chapter {
    int pgc;      // from 1
    int program;  // from 1
};

// A cell of a title before the angles are spread: -1 angle when outside a block.
struct RawPlace {
    int32_t key;
    int blockCell;  // 0 outside an angle block, else its place in the block from 1
    int64_t start;
};

// The entry cell of a PGC's program; 0 when the tables do not say.
int ProgramEntryCell(const Image& image, int64_t pgc, int program)
{
    uint8_t programs = 0, cell = 0;
    uint16_t map = 0;
    if (!image.U8(pgc + PGC_PROGRAM_COUNT, programs) || program < 1 || program > programs ||
        !image.U16(pgc + PGC_PROGRAM_MAP, map) || map == 0 || !image.U8(pgc + map + program - 1, cell))
        return 0;
    return cell;
}

}  // namespace

void CNavTables::BuildTitles(const CIfoFile& ifo, const CIfoFile* vmg, int titleSet)
{
    const Image image = ViewOf(ifo);
    // As in Build: more visits than bytes come only from tables that point
    // into each other.
    int64_t budget = static_cast<int64_t>(ifo.imageSize) + 1024;
    const int64_t ptt = TableAt(image, VTS_PTT_SRPT);
    uint16_t titleCount = 0;
    uint32_t lastByte = 0;
    if (ptt < 0 || !image.U16(ptt, titleCount) || !image.U32(ptt + 4, lastByte)) return;
    const int pgcCount = ifo.PgcCount(0);
    // The offsets, and each title's list, lie inside the table: the lists
    // begin after the offsets, so the first list bounds the count.
    const int64_t tableEnd = ptt + static_cast<int64_t>(lastByte) + 1;
    uint32_t firstList = 0;
    if (!image.U32(ptt + TABLE_ENTRIES, firstList)) return;
    titleCount = static_cast<uint16_t>(std::min<int64_t>(
        titleCount, std::max<int64_t>(0, (std::min<int64_t>(tableEnd - ptt, firstList) - TABLE_ENTRIES) / 4)));
    const int64_t listsStart = ptt + TABLE_ENTRIES + 4 * static_cast<int64_t>(titleCount);

    // The disc's numbers of this set's titles, and their angle counts.
    std::vector<int> discNumber(titleCount + 1, 0), discAngles(titleCount + 1, 0);
    vmgRead = vmg != nullptr;
    if (vmg) {
        const Image vmgImage = ViewOf(*vmg);
        const int64_t tt = TableAt(vmgImage, VMG_TT_SRPT);
        uint16_t count = 0;
        if (tt >= 0 && vmgImage.U16(tt, count)) {
            for (int n = 0; n < count && --budget > 0; ++n) {
                const int64_t entry = tt + TABLE_ENTRIES + static_cast<int64_t>(n) * TT_ENTRY_SIZE;
                uint8_t angles = 0, set = 0, setTitle = 0;
                if (!vmgImage.U8(entry + 1, angles) || !vmgImage.U8(entry + 6, set) ||
                    !vmgImage.U8(entry + 7, setTitle))
                    break;
                if (set != titleSet || setTitle < 1 || setTitle > titleCount || discNumber[setTitle]) continue;
                discNumber[setTitle] = n + 1;
                discAngles[setTitle] = std::clamp<int>(angles, 1, MAX_ANGLES);
                discNumbers = true;
            }
        }
    }

    struct Built {
        TitleInfo info;
        std::vector<RawPlace> cells;
        int largestBlock = 1;
    };
    std::vector<Built> built;
    // A title's list runs to the next title's, the last one's to the
    // table's last byte.
    for (int t = 1; t <= titleCount && --budget > 0; ++t) {
        if (discNumbers && !discNumber[t]) continue;  // no disc title plays it
        uint32_t from = 0, to = 0;
        if (!image.U32(ptt + TABLE_ENTRIES + 4 * static_cast<int64_t>(t - 1), from)) break;
        const int64_t listEnd = t < titleCount && image.U32(ptt + TABLE_ENTRIES + 4 * static_cast<int64_t>(t), to)
                                    ? std::min(ptt + to, tableEnd)
                                    : tableEnd;
        if (ptt + from < listsStart) continue;
        std::vector<Chapter> chapters;
        for (int64_t at = ptt + from; at + 4 <= listEnd && chapters.size() < MAX_CHAPTERS && --budget > 0; at += 4) {
            uint16_t pgc = 0, program = 0;
            if (!image.U16(at, pgc) || !image.U16(at + 2, program)) break;
            if (pgc < 1 || pgc > pgcCount || ifo.Pgc(0, pgc) < 0) continue;
            chapters.push_back({pgc, program});
        }
        if (chapters.empty()) continue;

        Built b;
        b.info.setTitle = t;
        b.info.number = discNumbers ? discNumber[t] : t;
        b.info.chapters = static_cast<int>(chapters.size());
        for (const Chapter& c : chapters)
            if (std::find(b.info.pgcs.begin(), b.info.pgcs.end(), c.pgc) == b.info.pgcs.end())
                b.info.pgcs.push_back(c.pgc);
        // The PGCs one after another on the title's clock; a chapter begins
        // where its entry cell does.
        int64_t elapsed = 0;
        std::vector<int64_t> starts(chapters.size(), -1);
        for (const int pgcNumber : b.info.pgcs) {
            const int64_t pgc = ifo.Pgc(0, pgcNumber);
            b.info.streams |= PgcStreams(ifo, pgc, aspect, permitted);
            uint8_t cellCount = 0;
            uint16_t playback = 0, positions = 0;
            if (!image.U8(pgc + PGC_CELL_COUNT, cellCount) || !image.U16(pgc + PGC_CELL_PLAYBACK, playback) ||
                !image.U16(pgc + PGC_CELL_POSITIONS, positions) || playback == 0 || positions == 0)
                continue;
            // The chapters that begin at each cell of this PGC.
            std::vector<std::vector<size_t>> entries(256);
            for (size_t k = 0; k < chapters.size() && --budget > 0; ++k)
                if (chapters[k].pgc == pgcNumber)
                    entries[static_cast<size_t>(ProgramEntryCell(image, pgc, chapters[k].program))].push_back(k);
            const auto chaptersAt = [&](int cell, int64_t start) {
                for (const size_t k : entries[static_cast<size_t>(cell)])
                    if (starts[k] < 0) starts[k] = start;
            };
            int64_t blockStart = 0;
            int blockCell = 0;
            for (int c = 1; c <= cellCount && --budget > 0; ++c) {
                const int64_t cell = pgc + playback + static_cast<int64_t>(c - 1) * CELL_PLAYBACK_SIZE;
                const int64_t position = pgc + positions + 4 * static_cast<int64_t>(c - 1);
                uint8_t category = 0, cellId = 0;
                uint16_t vobId = 0;
                uint32_t time = 0;
                if (!image.U8(cell, category) || !image.U32(cell + CELL_PLAYBACK_TIME, time) ||
                    !image.U16(position, vobId) || !image.U8(position + 3, cellId))
                    break;
                const int32_t key = vobId * 256 + cellId;
                const bool angle = (category & BLOCK_TYPE_MASK) == BLOCK_TYPE_ANGLE;
                if (!angle) {
                    blockCell = 0;
                    chaptersAt(c, elapsed);
                    b.cells.push_back({key, 0, elapsed});
                    elapsed += DvdTimeTicks(time, frameRate);
                    continue;
                }
                // A block's cells start together; it lasts as its first.
                const bool first = (category & BLOCK_MODE_MASK) == BLOCK_MODE_FIRST || blockCell == 0;
                if (first) {
                    blockStart = elapsed;
                    blockCell = 0;
                    elapsed += DvdTimeTicks(time, frameRate);
                }
                ++blockCell;
                chaptersAt(c, blockStart);
                b.largestBlock = std::max(b.largestBlock, blockCell);
                b.cells.push_back({key, blockCell, blockStart});
                if ((category & BLOCK_MODE_MASK) == BLOCK_MODE_LAST) blockCell = 0;
            }
        }
        b.info.length = elapsed;
        // A chapter whose entry cell the tables do not give begins with the one before.
        for (size_t k = 0; k < starts.size(); ++k)
            if (starts[k] < 0) starts[k] = k ? starts[k - 1] : 0;
        b.info.chapterStarts = std::move(starts);
        b.info.angles = std::min(MAX_ANGLES, std::max(b.largestBlock, discNumbers ? discAngles[t] : 1));
        built.push_back(std::move(b));
    }

    std::stable_sort(built.begin(), built.end(),
                     [](const Built& a, const Built& b) { return a.info.number < b.info.number; });
    for (size_t index = 0; index < built.size(); ++index) {
        const Built& b = built[index];
        titles.push_back(b.info);
        // A cell outside an angle block plays in every angle.
        for (int angle = 1; angle <= b.info.angles; ++angle)
            for (const RawPlace& cell : b.cells)
                if (cell.blockCell == 0 || cell.blockCell == angle)
                    places.push_back({cell.key, static_cast<int>(index), angle, cell.start});
    }
    // By key; for one key in title, angle, then clock order.
    std::stable_sort(places.begin(), places.end(), [](const TitleCellPlace& a, const TitleCellPlace& b) {
        if (a.key != b.key) return a.key < b.key;
        if (a.title != b.title) return a.title < b.title;
        return a.angle < b.angle;
    });
}

int TitleInfo::ChapterAt(int64_t ticks) const
{
    int chapter = 1;
    for (size_t k = 1; k < chapterStarts.size(); ++k)
        if (chapterStarts[k] <= ticks && chapterStarts[k] > chapterStarts[chapter - 1])
            chapter = static_cast<int>(k) + 1;
    return chapter;
}

CNavTables::PlaceRange CNavTables::PlacesOf(int32_t key) const
{
    const auto range = std::equal_range(places.begin(), places.end(), TitleCellPlace{key},
                                        [](const TitleCellPlace& a, const TitleCellPlace& b) { return a.key < b.key; });
    if (range.first == range.second) return {};
    return {&*range.first, &*range.first + (range.second - range.first)};
}
