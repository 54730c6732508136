// The catalog's color tables: one ClutRecord per V/CID, from the IFO file of
// the set's first VOB, and the IFO's cell starts and stream attributes.
#include <cstring>
#include <memory>
#include <mutex>

#include "catalog/subpiccatalog.h"
#include "ifo/ifofile.h"
#include "spu/subpic.h"

namespace {

// Rebuilds run one at a time, so that the last one to start (the one that saw
// the most V/CIDs) is also the last to publish.
std::mutex g_rebuildLock;

// VTS_nn_1.VOB .. VTS_nn_9.VOB are title VOBs; VTS_nn_0.VOB and VIDEO_TS.VOB
// belong to menus.
bool IsTitleVob(const char* path)
{
    const size_t length = std::strlen(path);
    if (length < 5) return false;
    const char digit = path[length - 5];
    return digit >= '1' && digit <= '9';
}

}  // namespace

void CSubpicCatalog::LoadColorTables()
{
    std::lock_guard<std::mutex> rebuild(g_rebuildLock);
    if (fileCount < 1) return;
    const char* firstPath = filePaths[0];
    CIfoFile ifo(IfoPathForVob(firstPath));
    const bool titleSearch = IsTitleVob(firstPath);
    if (!ifo.isOpen) return;

    const int32_t count = vcidCount.load(std::memory_order_acquire);
    std::unique_ptr<ClutRecord[]> records(count > 0 ? new ClutRecord[count] : nullptr);
    // Each list holds MAX_CELL_MATCHES entries; on the heap, they are 6 KiB.
    std::unique_ptr<uint16_t[]> lists(new uint16_t[3 * MAX_CELL_MATCHES]);
    uint16_t* languageUnits = titleSearch ? nullptr : lists.get();
    uint16_t* pgcs = lists.get() + MAX_CELL_MATCHES;
    uint16_t* cells = lists.get() + 2 * MAX_CELL_MATCHES;
    for (int32_t i = 0; i < count; ++i) {
        const uint16_t vobId = static_cast<uint16_t>(Vcid(i) / 256);
        const uint8_t cellId = static_cast<uint8_t>(Vcid(i) % 256);
        const int found = ifo.FindCell(vobId, cellId, languageUnits, pgcs, cells);
        // Only the first MAX_CLUTS_PER_RECORD matches have room; matchCount
        // says how many cluts are valid.
        const int kept = found < MAX_CLUTS_PER_RECORD ? found : MAX_CLUTS_PER_RECORD;
        ClutRecord& record = records[i];
        record.matchCount = kept;
        for (int n = 0; n < kept; ++n)
            ifo.ReadClut(&record.cluts[n], languageUnits ? languageUnits[n] : 0, pgcs[n], clutConversion);
    }
    // The cell starts and stream attributes come from the same tables.
    auto tables = std::make_shared<CNavTables>();
    tables->Build(ifo, !titleSearch);
    ifo.Close();

    ClutRecord* old;
    {
        std::lock_guard<std::mutex> lock(clutLock);
        old = clutRecords;
        clutRecords = records.release();
        clutRecordCount = count;
        navTables = std::move(tables);
    }
    delete[] old;
}

bool CSubpicCatalog::ClutFor(const CSubpic* spu, Clut* out) const
{
    if (!spu) return false;
    const int32_t key = spu->vobId * 256 + spu->cellId;
    std::lock_guard<std::mutex> lock(clutLock);
    for (int32_t i = 0; i < clutRecordCount; ++i) {
        if (Vcid(i) != key) continue;
        if (clutRecords[i].matchCount <= 0) return false;
        *out = clutRecords[i].cluts[0];
        return true;
    }
    return false;
}
