/*
 * Loads an IFO into memory and answers questions about its program chains (PGCs), their cells and
 * their colour tables. Open reads the image from a file, Adopt copies it from a buffer, and the
 * lookups then work on that image alone. They go step by step: a sector number in the header leads
 * to a table, the table to a PGC, the PGC to its cells or CLUT. Each step checks that its target
 * lies in the image and gives -1 if not, which the next step passes on as not found or a count of
 * 0.
 */
#include "ifo/ifofile.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>

#include <cstring>

#include "common/bigendian.h"
#include "common/paths.h"
#include "common/setfile.h"

namespace {

// YCrCb -> RGB factors for the window's colours, in single precision; the
// arithmetic is double. (100, 228, 28) gives green 62 with
// these, 63 with the exact decimals.
constexpr float CR_TO_RED = 1.402f;
constexpr float CB_TO_GREEN = 0.34414f;
constexpr float CR_TO_GREEN = 0.71414f;
constexpr float CB_TO_BLUE = 1.772f;

// Cuts the fraction off rather than rounding, which is why the single-precision factors matter: a
// green just below 63 becomes 62.
uint8_t Limit(double value)
{
    if (value >= 255.0) return 255;
    if (value < 0.0) return 0;
    return static_cast<uint8_t>(value);
}

// Studio-range BT.601: Y 16..235 and Cr, Cb 16..240 (128 neutral) spread
// over 0..255, rounded to the nearest and limited.
void StudioRangeRgb(int y, int cr, int cb, uint8_t rgb[3])
{
    // Black (16) gives 0 and white (235) gives 255; a neutral 126 gives 128.08 and so 128 on all
    // three channels.
    const double luma = (y - 16) * (255.0 / 219.0);
    const double red = (cr - 128) * (255.0 / 224.0), blue = (cb - 128) * (255.0 / 224.0);
    const double v[3] = {luma + 1.402 * red, luma - 0.344136 * blue - 0.714136 * red, luma + 1.772 * blue};
    for (int i = 0; i < 3; ++i) rgb[i] = v[i] <= 0.0 ? 0 : v[i] >= 255.0 ? 255 : static_cast<uint8_t>(v[i] + 0.5);
}

bool IsVideoTs(const char* path)
{
    return strcasecmp(PathBaseName(path), "video_ts") == 0;
}

// Entry k (from 1) of a search table sits at 8 * k; its u32 offset at 8 * k + 4.
constexpr int64_t EntryOffset(int index)
{
    return 8 * static_cast<int64_t>(index) + 4;
}

}  // namespace

// The name is edited in the buffer that PathWithExtension returns, and the caller gets that same
// pointer. An empty string means that no usable name came out.
const char* IfoPathForVob(const char* vobPath)
{
    const bool vmg = IsVideoTs(vobPath);
    char* result = const_cast<char*>(PathWithExtension(vobPath, ".IFO"));
    size_t length = std::strlen(result);
    // A truncated result would name some other file.
    if (length < 5 || std::strcmp(result + length - 4, ".IFO") != 0) {
        result[0] = '\0';
        return result;
    }
    // The title VOBs of a set share one IFO, numbered 0: VTS_01_1.VOB leads to VTS_01_0.IFO.
    // VIDEO_TS.IFO keeps its name.
    if (!vmg) result[length - 5] = '0';
    return result;
}

CIfoFile::CIfoFile(const char* path)
{
    Open(path);
}

CIfoFile::~CIfoFile()
{
    Close();
    FreeImage();
}

void CIfoFile::FreeImage()
{
    delete[] fileImage;
    fileImage = nullptr;
    imageSize = 0;
}

int CIfoFile::Open(const char* path)
{
    Close();
    isOpen = false;
    // The IFO may lie inside a disc image (setfile.h): read through its span.
    const int fd = OpenSetFile(path, O_RDONLY);
    handle = fd >= 0 ? ::fdopen(fd, "rb") : nullptr;
    // Without a stream nothing else owns the descriptor, so it is closed here.
    if (fd >= 0 && !handle) CloseSetFile(fd);
    isVmg = IsVideoTs(path);
    FreeImage();
    const FileSpan span = fd >= 0 && handle ? SpanOf(fd) : FileSpan{};
    const int64_t size = handle ? SetFileSize(fd) : -1;
    // Whole KB only: a file of 5000 bytes counts as 4 KB, and 4096 bytes are read.
    sizeKb = size > 0 ? static_cast<int32_t>(size / 1024) : 0;
    if (!handle) return -1;
    if (sizeKb > 0) {
        const size_t wanted = static_cast<size_t>(sizeKb) * 1024;
        fileImage = new uint8_t[wanted];
        // A trailing part of less than 1024 bytes is not read; a short read
        // (the file shrank) leaves only what came in.
        size_t got = 0;
        while (got < wanted) {
            // The offset is absolute in the underlying file, hence the span's base; pread leaves
            // the stream's own position alone.
            const ssize_t n = ::pread(fd, fileImage + got, wanted - got, static_cast<off_t>(span.base + static_cast<int64_t>(got)));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        imageSize = got;
    }
    isOpen = true;
    return 0;
}

// Takes a copy, so the caller keeps `data`. As in Open, a last part of less than 1024 bytes is
// dropped, and no file handle is held.
void CIfoFile::Adopt(const uint8_t* data, size_t size, bool vmg)
{
    Close();
    FreeImage();
    isVmg = vmg;
    sizeKb = static_cast<int32_t>(size / 1024);
    imageSize = static_cast<size_t>(sizeKb) * 1024;
    if (imageSize > 0) {
        fileImage = new uint8_t[imageSize];
        std::memcpy(fileImage, data, imageSize);
    }
    isOpen = true;
}

// Closes the file only. The image stays, so lookups still work afterwards; Open, Adopt and the
// destructor free it.
void CIfoFile::Close()
{
    if (handle) FcloseSetFile(handle);
    handle = nullptr;
}

namespace {

// Reads from the file image at a 64-bit offset; false outside it.
struct Image {
    ByteView view;
    // The sign is tested before the cast, as -1 would turn into a huge size_t. Callers rely on
    // this and pass a failed lookup's -1 straight in.
    bool U8(int64_t offset, uint8_t& out) const { return offset >= 0 && view.U8(static_cast<size_t>(offset), out); }
    bool U16(int64_t offset, uint16_t& out) const
    {
        return offset >= 0 && view.BE16(static_cast<size_t>(offset), out);
    }
    bool U32(int64_t offset, uint32_t& out) const
    {
        return offset >= 0 && view.BE32(static_cast<size_t>(offset), out);
    }
    bool Has(int64_t offset, int64_t count) const
    {
        return offset >= 0 && view.Has(static_cast<size_t>(offset), static_cast<size_t>(count));
    }
};

// The view points into the image without owning it, so it must not be kept past an Open or Adopt.
Image View(const CIfoFile& ifo)
{
    return Image{ByteView{ifo.fileImage, ifo.imageSize}};
}

}  // namespace

int64_t CIfoFile::MenuPgcUnitTable() const
{
    uint32_t sector;
    // Sector 0 is the header itself: the IFO has no such table.
    if (!View(*this).U32(isVmg ? IFO_VMG_MENU_PGCUT : IFO_VTS_MENU_PGCUT, sector) || sector == 0) return -1;
    // Table addresses in the header count sectors: sector 3 starts at byte 6144. The two bytes
    // checked next are the table's entry count.
    const int64_t start = static_cast<int64_t>(sector) * PACK_SIZE;
    return View(*this).Has(start, 2) ? start : -1;
}

int64_t CIfoFile::TitlePgcTable() const
{
    uint32_t sector;
    if (!View(*this).U32(IFO_VTS_TITLE_PGCT, sector) || sector == 0) return -1;
    const int64_t start = static_cast<int64_t>(sector) * PACK_SIZE;
    return View(*this).Has(start, 2) ? start : -1;
}

int CIfoFile::LanguageUnitCount() const
{
    uint16_t count;
    return View(*this).U16(MenuPgcUnitTable(), count) ? count : 0;
}

// `lu` 0 stands for the title PGCs, 1 and up for the language units of the menus. A unit's offset
// counts from the start of the unit table, not of the file.
int64_t CIfoFile::PgcTable(int lu) const
{
    if (lu < 0) return -1;
    if (lu == 0) return TitlePgcTable();
    const int64_t unitTable = MenuPgcUnitTable();
    uint32_t offset;
    if (unitTable < 0 || !View(*this).U32(unitTable + EntryOffset(lu), offset)) return -1;
    const int64_t start = unitTable + offset;
    return View(*this).Has(start, 2) ? start : -1;
}

int CIfoFile::PgcCount(int lu) const
{
    uint16_t count;
    return View(*this).U16(PgcTable(lu), count) ? count : 0;
}

int64_t CIfoFile::PgcAt(int64_t table, int pgc) const
{
    uint32_t offset;
    if (table < 0 || pgc < 0 || !View(*this).U32(table + EntryOffset(pgc), offset)) return -1;
    const int64_t start = table + offset;
    // Checking the whole fixed part here lets callers read fields inside it, such as the CLUT,
    // without a check of their own.
    return View(*this).Has(start, PGC_FIXED_SIZE) ? start : -1;
}

int64_t CIfoFile::Pgc(int lu, int pgc) const
{
    return PgcAt(PgcTable(lu), pgc);
}

int CIfoFile::CellCount(int lu, int pgc) const
{
    const int64_t start = Pgc(lu, pgc);
    uint8_t count;
    return start >= 0 && View(*this).U8(start + PGC_CELL_COUNT, count) ? count : 0;
}

int64_t CIfoFile::CellPosition(int lu, int pgc, int cell) const
{
    const int64_t start = Pgc(lu, pgc);
    uint8_t count;
    uint16_t table;
    if (start < 0 || cell < 1 || !View(*this).U8(start + PGC_CELL_COUNT, count) || cell > count) return -1;
    if (!View(*this).U16(start + PGC_CELL_POSITIONS, table)) return -1;
    // Cells count from 1 with 4 bytes each, and the table's offset counts from the PGC: cell 3 is
    // 8 bytes into the table.
    const int64_t entry = start + table + 4 * static_cast<int64_t>(cell - 1);
    return View(*this).Has(entry, 4) ? entry : -1;
}

// Adds the matches in one PGC table to the arrays from `count` on. False ends the whole search,
// because the budget is spent or the arrays are full; true means go on with the next table, also
// when this one cannot be read.
bool CIfoFile::SearchTable(int64_t table, uint16_t lu, uint16_t vobId, uint8_t cellId, uint16_t* languageUnits,
                           uint16_t* pgcs, uint16_t* cells, int& count, int64_t& budget) const
{
    const Image image = View(*this);
    uint16_t pgcCount;
    if (!image.U16(table, pgcCount)) return true;
    for (int k = 1; k <= pgcCount; ++k) {
        if (--budget < 0) return false;
        // Entries run on in order: once one leaves the data, all later ones do.
        if (!image.Has(table + EntryOffset(k), 4)) break;
        const int64_t pgc = PgcAt(table, k);
        uint8_t cellCount;
        uint16_t positions;
        if (pgc < 0 || !image.U8(pgc + PGC_CELL_COUNT, cellCount) || !image.U16(pgc + PGC_CELL_POSITIONS, positions))
            continue;
        for (int c = 1; c <= cellCount; ++c) {
            if (--budget < 0) return false;
            const int64_t entry = pgc + positions + 4 * static_cast<int64_t>(c - 1);
            uint16_t entryVob;
            uint8_t entryCell;
            // An entry holds the VOB ID in its first two bytes and the cell ID in its fourth.
            if (!image.U16(entry, entryVob) || !image.U8(entry + 3, entryCell)) break;
            if (entryVob != vobId || entryCell != cellId) continue;
            if (languageUnits) languageUnits[count] = lu;
            pgcs[count] = static_cast<uint16_t>(k);
            cells[count] = static_cast<uint16_t>(c);
            // The arrays must have room for MAX_CELL_MATCHES entries; stopping at that count keeps
            // the next match from being written past them.
            if (++count == MAX_CELL_MATCHES) return false;
        }
    }
    return true;
}

int CIfoFile::FindCell(uint16_t vobId, uint8_t cellId, uint16_t* languageUnits, uint16_t* pgcs,
                       uint16_t* cells) const
{
    int count = 0;
    // A well-formed IFO has fewer PGCs and cells than bytes; more visits can
    // only come from tables that point into each other, so stop there rather
    // than walk them for minutes.
    int64_t budget = static_cast<int64_t>(imageSize) + 1024;
    // A null `languageUnits` asks for the title PGCs; otherwise the menus of each language unit
    // are searched. Numbers in the results count from 1.
    if (!languageUnits) {
        SearchTable(TitlePgcTable(), 0, vobId, cellId, nullptr, pgcs, cells, count, budget);
        return count;
    }
    const int64_t unitTable = MenuPgcUnitTable();
    const int unitCount = LanguageUnitCount();
    for (int j = 1; j <= unitCount; ++j) {
        if (--budget < 0) break;
        if (!View(*this).Has(unitTable + EntryOffset(j), 4)) break;
        const int64_t table = PgcTable(j);
        if (table < 0) continue;
        // `count` and `budget` carry over from unit to unit, so both limits hold for the search as
        // a whole.
        if (!SearchTable(table, static_cast<uint16_t>(j), vobId, cellId, languageUnits, pgcs, cells, count, budget))
            break;
    }
    return count;
}

int CIfoFile::ReadClut(Clut* out, int lu, int pgc, ClutConversion conversion) const
{
    const int64_t start = Pgc(lu, pgc);
    if (start < 0) {
        // A missing PGC still leaves a defined result, 16 black entries, along with the -1.
        std::memset(out, 0, sizeof(Clut));
        return -1;
    }
    // Pgc() has checked the fixed part, CLUT included, lies inside the data.
    const uint8_t* entry = fileImage + start + PGC_CLUT;
    for (int i = 0; i < 16; ++i, entry += 4) {
        if (conversion == CLUT_STUDIO_RANGE) {
            StudioRangeRgb(entry[1], entry[2], entry[3], out->rgb[i]);
            continue;
        }
        // Byte 0 of an entry is not used; Y, Cr and Cb follow it. (100, 228, 28) gives red 240.2,
        // cut to 240, and blue -77.2, limited to 0.
        const double y = entry[1], cr = entry[2] - 128.0, cb = entry[3] - 128.0;
        out->rgb[i][0] = Limit(y + CR_TO_RED * cr);
        out->rgb[i][1] = Limit((y - CB_TO_GREEN * cb) - CR_TO_GREEN * cr);
        out->rgb[i][2] = Limit(y + CB_TO_BLUE * cb);
    }
    return 0;
}
