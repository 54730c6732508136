// Shared by the IFO tests: palettes that name their PGC, and a catalog whose
// V/CID list is set by hand.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "catalog/subpiccatalog.h"
#include "common/types.h"
#include "fixtures/ifo_writer.h"

namespace ifo_test {

// A grey ramp starting at `base`: entry i is (base + i, 128, 128), which
// converts to (base + i) on all three channels.
inline fixtures::IfoPgc GreyPgc(uint8_t base, std::vector<fixtures::IfoCellPosition> cells)
{
    fixtures::IfoPgc pgc;
    for (int i = 0; i < 16; ++i) pgc.palette[i] = {static_cast<uint8_t>(base + i), 128, 128};
    pgc.cells = std::move(cells);
    return pgc;
}

inline bool IsGreyRamp(const Clut& clut, int base)
{
    for (int i = 0; i < 16; ++i)
        for (int ch = 0; ch < 3; ++ch)
            if (clut.rgb[i][ch] != base + i) return false;
    return true;
}

inline int Key(int vobId, int cellId)
{
    return vobId * 256 + cellId;
}

// Points the catalog at one VOB and gives it the V/CID list.
inline void SetCatalog(CSubpicCatalog& catalog, const std::string& firstVob, const std::vector<int>& keys)
{
    std::snprintf(catalog.filePaths[0], FILE_PATH_SIZE, "%s", firstVob.c_str());
    catalog.fileCount = 1;
    catalog.vcidCount.store(0);
    for (int key : keys) catalog.AppendVcid(key);
}

}  // namespace ifo_test
