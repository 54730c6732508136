// CIfoFile: a throw-away reader that loads one IFO file whole and answers
// lookups on its PGC tables. Every lookup stays inside fileImage: an offset or
// count that would leave it gives no match.
#pragma once

#include <cstdint>
#include <cstdio>

#include "common/types.h"

// VTS_03_2.VOB -> VTS_03_0.IFO; VIDEO_TS.VOB -> VIDEO_TS.IFO (in a scratch buffer).
const char* IfoPathForVob(const char* vobPath);

class CIfoFile {
public:
    explicit CIfoFile(const char* path);
    ~CIfoFile();
    CIfoFile(const CIfoFile&) = delete;
    CIfoFile& operator=(const CIfoFile&) = delete;

    int Open(const char* path);
    void Close();

    // Byte offsets into fileImage; -1 when the lookup leaves the data read.
    int64_t MenuPgcUnitTable() const;
    int64_t TitlePgcTable() const;
    int LanguageUnitCount() const;
    int64_t PgcTable(int lu) const;
    int PgcCount(int lu) const;
    int64_t Pgc(int lu, int pgc) const;
    int CellCount(int lu, int pgc) const;
    int64_t CellPosition(int lu, int pgc, int cell) const;

    // languageUnits null: title search. Lists hold MAX_CELL_MATCHES entries.
    int FindCell(uint16_t vobId, uint8_t cellId, uint16_t* languageUnits, uint16_t* pgcs, uint16_t* cells) const;
    void ReadClut(Clut* out, int lu, int pgc) const;

    bool isOpen = false;
    FILE* handle = nullptr;
    int32_t sizeKb = 0;
    bool isVmg = false;
    uint8_t* fileImage = nullptr;
};
