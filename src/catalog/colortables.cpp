// The catalog's color tables: one ClutRecord per V/CID and IFO domain, from
// the IFO file of the domain's first VOB, and the IFO's cell starts and
// stream attributes.
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "catalog/subpiccatalog.h"
#include "catalog/vobname.h"
#include "ifo/ifofile.h"
#include "spu/subpic.h"

namespace {

// Rebuilds run one at a time, so that the last one to start (the one that saw
// the most V/CIDs) is also the last to publish.
std::mutex g_rebuildLock;

}  // namespace

CSubpicCatalog::IfoDomain CSubpicCatalog::DomainOfFile(int fileIndex) const
{
    if (fileIndex < 0 || fileIndex >= fileCount) return DOMAIN_TITLES;
    return VobNameOf(filePaths[fileIndex]).InMenuDomain() ? DOMAIN_MENUS : DOMAIN_TITLES;
}

CSubpicCatalog::IfoDomain CSubpicCatalog::DomainOf(const CSubpic* spu) const
{
    // An SPU of no file of the set (one made by hand) goes by the first file.
    const int file = spu && spu->packCount > 0 ? FileIndexOf(spu->packFile[0]) : -1;
    return DomainOfFile(file >= 0 ? file : 0);
}

void CSubpicCatalog::LoadColorTables()
{
    std::lock_guard<std::mutex> rebuild(g_rebuildLock);
    if (fileCount < 1) return;
    const int32_t count = vcidCount.load(std::memory_order_acquire);
    std::unique_ptr<ClutRecord[]> records[DOMAIN_COUNT];
    std::shared_ptr<CNavTables> tables[DOMAIN_COUNT];
    // Each list holds MAX_CELL_MATCHES entries; on the heap, they are 6 KiB.
    std::unique_ptr<uint16_t[]> lists(new uint16_t[3 * MAX_CELL_MATCHES]);
    bool opened = false;
    for (int d = 0; d < DOMAIN_COUNT; ++d) {
        const auto domain = static_cast<IfoDomain>(d);
        // The IFO of the domain's first file.
        int first = 0;
        while (first < fileCount && DomainOfFile(first) != domain) ++first;
        if (first == fileCount) continue;
        CIfoFile ifo(IfoPathForVob(filePaths[first]));
        if (!ifo.isOpen) continue;
        const bool menus = domain == DOMAIN_MENUS;
        records[d].reset(new ClutRecord[count > 0 ? count : 1]);
        uint16_t* languageUnits = menus ? lists.get() : nullptr;
        uint16_t* pgcs = lists.get() + MAX_CELL_MATCHES;
        uint16_t* cells = lists.get() + 2 * MAX_CELL_MATCHES;
        for (int32_t i = 0; i < count; ++i) {
            const uint16_t vobId = static_cast<uint16_t>(Vcid(i) / 256);
            const uint8_t cellId = static_cast<uint8_t>(Vcid(i) % 256);
            const int found = ifo.FindCell(vobId, cellId, languageUnits, pgcs, cells);
            // Only the first MAX_CLUTS_PER_RECORD matches have room; matchCount
            // says how many cluts are valid.
            const int kept = found < MAX_CLUTS_PER_RECORD ? found : MAX_CLUTS_PER_RECORD;
            ClutRecord& record = records[d][i];
            record.matchCount = kept;
            for (int n = 0; n < kept; ++n)
                ifo.ReadClut(&record.cluts[n], languageUnits ? languageUnits[n] : 0, pgcs[n], clutConversion);
            if (kept > 0)
                ifo.ReadClut(&record.exportClut, languageUnits ? languageUnits[0] : 0, pgcs[0], CLUT_STUDIO_RANGE);
        }
        // The cell starts, titles and stream attributes come from the same
        // tables; VIDEO_TS.IFO beside the titles numbers them as the disc does.
        tables[d] = std::make_shared<CNavTables>();
        if (menus) {
            tables[d]->Build(ifo, true);
        } else {
            CIfoFile vmg(VmgPathBeside(filePaths[first]).c_str());
            tables[d]->Build(ifo, false, vmg.isOpen ? &vmg : nullptr, VobNameOf(filePaths[first]).titleSet);
        }
        opened = true;
    }
    // Without any IFO to read, the tables built before stay.
    if (!opened) return;

    ClutRecord* old[DOMAIN_COUNT];
    {
        std::lock_guard<std::mutex> lock(clutLock);
        for (int d = 0; d < DOMAIN_COUNT; ++d) {
            old[d] = clutRecords[d];
            clutRecords[d] = records[d].release();
            navTables[d] = std::move(tables[d]);
        }
        clutRecordCount = count;
    }
    for (ClutRecord* o : old) delete[] o;
}

bool CSubpicCatalog::ClutFor(const CSubpic* spu, Clut* out) const { return FirstClutFor(spu, out, false); }

bool CSubpicCatalog::ExportClutFor(const CSubpic* spu, Clut* out) const { return FirstClutFor(spu, out, true); }

bool CSubpicCatalog::FirstClutFor(const CSubpic* spu, Clut* out, bool forExport) const
{
    if (!spu) return false;
    const int32_t key = spu->vobId * 256 + spu->cellId;
    const IfoDomain domain = DomainOf(spu);
    std::lock_guard<std::mutex> lock(clutLock);
    const ClutRecord* records = clutRecords[domain];
    if (!records) return false;
    for (int32_t i = 0; i < clutRecordCount; ++i) {
        if (Vcid(i) != key) continue;
        if (records[i].matchCount <= 0) return false;
        *out = forExport ? records[i].exportClut : records[i].cluts[0];
        return true;
    }
    return false;
}
