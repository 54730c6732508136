// CIfoFile: a throw-away reader that loads one IFO file whole and answers
// lookups on its PGC tables. Every lookup stays inside the bytes actually
// read: an offset or count that would leave them gives no match.
//
// Threads: an instance is used by one thread; LoadColorTables makes its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "common/types.h"

// VTS_03_2.VOB -> VTS_03_0.IFO; VIDEO_TS.VOB -> VIDEO_TS.IFO (in a scratch
// buffer). "" when the result would not fit a scratch buffer.
const char* IfoPathForVob(const char* vobPath);

// Header fields (byte offsets) holding the sector of each table.
constexpr int IFO_VMG_MENU_PGCUT = 200;
constexpr int IFO_VTS_TITLE_PGCT = 204;
constexpr int IFO_VTS_MENU_PGCUT = 208;
// A PGC: its cell count, its CLUT of 16 entries (0, Y, Cr, Cb) and the offset
// of its cell position table; a PGC must hold at least PGC_FIXED_SIZE bytes.
constexpr int PGC_CELL_COUNT = 3;
constexpr int PGC_CLUT = 164;
constexpr int PGC_CELL_POSITIONS = 234;
constexpr int PGC_FIXED_SIZE = 236;
// More of a PGC: its program count, its subpicture stream control table (32
// entries of 4 bytes, one per logical stream), the offsets of its program
// map (a byte per program: its entry cell) and of its cell playback table
// (24-byte entries, the category at 0, the playback time at 4).
constexpr int PGC_PROGRAM_COUNT = 2;
constexpr int PGC_SUBPICTURE_CONTROL = 28;
constexpr int PGC_PROGRAM_MAP = 230;
constexpr int PGC_CELL_PLAYBACK = 232;
constexpr int CELL_PLAYBACK_SIZE = 24;
constexpr int CELL_PLAYBACK_TIME = 4;
// Cell category: block type 1 in bits 5-4 is an angle block, whose cells
// play one instead of another; block mode in bits 7-6: 1 its first cell,
// 3 its last.
constexpr uint8_t BLOCK_TYPE_MASK = 0x30, BLOCK_TYPE_ANGLE = 0x10;
constexpr uint8_t BLOCK_MODE_MASK = 0xC0, BLOCK_MODE_FIRST = 0x40, BLOCK_MODE_LAST = 0xC0;

class CIfoFile {
public:
    explicit CIfoFile(const char* path);
    // An empty reader, for Adopt.
    CIfoFile() = default;
    ~CIfoFile();
    CIfoFile(const CIfoFile&) = delete;
    CIfoFile& operator=(const CIfoFile&) = delete;

    // 0 when the file was opened and read, -1 when it could not be opened.
    // Opens read-only: an IFO copied from a disc is usually not writable.
    int Open(const char* path);
    void Close();
    // Takes the given bytes as if they were the file's (fuzzing, tests):
    // whole kilobytes only, as Open reads them.
    void Adopt(const uint8_t* data, size_t size, bool vmg);

    // Byte offsets into fileImage; -1 when the lookup leaves the data read.
    int64_t MenuPgcUnitTable() const;
    int64_t TitlePgcTable() const;
    int LanguageUnitCount() const;
    // lu 0 is the title PGC table, lu >= 1 a language unit of the menu table.
    int64_t PgcTable(int lu) const;
    int PgcCount(int lu) const;
    // -1 also when the PGC's fixed part does not lie wholly inside the data.
    int64_t Pgc(int lu, int pgc) const;
    int CellCount(int lu, int pgc) const;
    int64_t CellPosition(int lu, int pgc, int cell) const;

    // languageUnits null: title search. The lists hold MAX_CELL_MATCHES
    // entries; the search stops when they are full.
    int FindCell(uint16_t vobId, uint8_t cellId, uint16_t* languageUnits, uint16_t* pgcs, uint16_t* cells) const;
    // 0, or -1 with out zeroed when there is no such PGC.
    int ReadClut(Clut* out, int lu, int pgc, ClutConversion conversion = CLUT_WINDOW) const;

    bool isOpen = false;
    FILE* handle = nullptr;
    int32_t sizeKb = 0;
    bool isVmg = false;
    uint8_t* fileImage = nullptr;
    size_t imageSize = 0;  // bytes of fileImage that hold the file's bytes

private:
    void FreeImage();
    // Walks one PGC table for FindCell; false once the lists are full or the
    // work budget is spent.
    bool SearchTable(int64_t table, uint16_t lu, uint16_t vobId, uint8_t cellId, uint16_t* languageUnits,
                     uint16_t* pgcs, uint16_t* cells, int& count, int64_t& budget) const;
    int64_t PgcAt(int64_t table, int pgc) const;
};
