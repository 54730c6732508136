// A small set of arbitrary packs through the scan: the input is one title
// VOB file and its IFO (fuzz_set.h: files on disk, since the catalog opens
// them by path), scanned, filtered and listed, with each SPU's colours, times
// and stream attributes from the IFO's tables. It is scanned twice, mapped
// and with pread: the two read paths must list the same SPUs with the same
// bytes. Reached: the SPUs listed, when the IFO (if any) gave the set its
// tables.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "catalog/subpiccatalog.h"
#include "common/sinks.h"
#include "fuzz_reached.h"
#include "fuzz_set.h"
#include "catalog/titletime.h"
#include "spu/subpic.h"

namespace {

void Quiet(const char*) {}

class CFuzzCatalog : public CSubpicCatalog {
public:
    bool mapped = true;

protected:
    bool MayMap(int) const override { return mapped; }
};

// What a scan found, to compare the two read paths.
std::vector<uint8_t> Found(const CSubpicCatalog& c)
{
    std::vector<uint8_t> out;
    auto put32 = [&out](int32_t v) {
        for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
    };
    put32(c.spuCount.load());
    put32(c.filePackCount[0]);
    put32(c.vcidCount.load());
    for (int k = 0; k < c.spuCount.load(); ++k) {
        const CSubpic* spu = c.Spu(k);
        put32(spu->stream);
        put32(spu->vobuPack);
        put32(spu->packCount);
        for (int p = 0; p < spu->packCount; ++p) put32(spu->packLba[p]);
        out.insert(out.end(), spu->bytes, spu->bytes + spu->size);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    g_statusSink = Quiet;
    g_errorSink = Quiet;
    static CFuzzCatalog* catalog = new CFuzzCatalog;
    bool hasIfo = false;
    if (!fuzz_set::Write(data, size, hasIfo)) return 0;
    const char* path = fuzz_set::Folder().vob.c_str();
    catalog->Reset();
    catalog->mapped = false;
    if (catalog->AddFile(path, false) != 0) return 0;
    catalog->Scan();
    const std::vector<uint8_t> read = Found(*catalog);
    catalog->Reset();
    catalog->mapped = true;
    if (catalog->AddFile(path, false) != 0) return 0;
    catalog->Scan();
    if (Found(*catalog) != read) __builtin_trap();
    if (!hasIfo || catalog->HasIfoTables()) g_fuzzReached += catalog->spuCount.load();
    for (int stream = -1; stream <= catalog->maxStream.load(); ++stream) catalog->Filter(0, stream, -1, -1, 0, 0);
    char line[INFO_LINE_SIZE];
    for (int k = 0; k < catalog->spuCount.load(); ++k) {
        catalog->currentSpu = catalog->Spu(k);
        while (catalog->NextInfoLine(line) == 0) {
        }
        Clut clut;
        catalog->ClutFor(catalog->currentSpu, &clut);
        const TitleTimes t = catalog->SpuTimes(k);
        if (t.known) FormatTitleTime(t.start);
    }
    for (int stream = 0; stream < MAX_STREAMS; ++stream) catalog->StreamAttributesOf(stream);
    return 0;
}
