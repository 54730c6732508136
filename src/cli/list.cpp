// tessera-cli list: one line (or JSON object) per selected SPU, in SPU# order.
#include <cstdio>

#include <nlohmann/json.hpp>

#include "cli/cliset.h"
#include "spu/subpic.h"

namespace {

// The command listing of one SPU, line by line as the info panel gets it.
std::vector<std::string> Listing(CSubpicCatalog& catalog, CSubpic* spu)
{
    std::vector<std::string> lines;
    catalog.currentSpu = spu;
    char line[INFO_LINE_SIZE];
    while (catalog.NextInfoLine(line) == 0) lines.push_back(line);
    return lines;
}

}  // namespace

int RunList(const CliOptions& options)
{
    CSubpicCatalog catalog;
    if (OpenAndScan(catalog, options.files, false) != 0) return 1;
    SelectFromOptions(catalog, options);
    const int count = catalog.selectionCount.load();
    nlohmann::json out = nlohmann::json::array();
    for (int k = 0; k < count; ++k) {
        CSubpic* spu = catalog.Selected(k);
        const int contrasts[4] = {spu->alpha[0] / 16, spu->alpha[1] / 16, spu->alpha[2] / 16, spu->alpha[3] / 16};
        const uint8_t* colors = spu->colorIndex;
        if (options.json) {
            nlohmann::json o = {{"number", spu->number},
                                {"stream", spu->stream},
                                {"vobId", spu->vobId},
                                {"cellId", spu->cellId},
                                {"vobuPack", spu->vobuPack},
                                {"size", spu->size},
                                {"packCount", spu->packCount},
                                {"sx", spu->sx},
                                {"sy", spu->sy},
                                {"ex", spu->ex},
                                {"ey", spu->ey},
                                {"dcsqCount", spu->dcsqCount},
                                {"file", SpuFileName(catalog, spu)},
                                {"lba", spu->packLba[0]},
                                {"duration", SpuDuration(spu)},
                                {"colors", {colors[0], colors[1], colors[2], colors[3]}},
                                {"contrasts", {contrasts[0], contrasts[1], contrasts[2], contrasts[3]}}};
            if (options.commands) o["commands"] = Listing(catalog, spu);
            out.push_back(o);
            continue;
        }
        std::printf("%d 0x%x %s LBA %d V/CID %d/%d NAV %d size %d packs %d area %d,%d-%d,%d duration %s "
                    "colors %d %d %d %d contrasts %d %d %d %d\n",
                    spu->number, 0x20 + spu->stream, SpuFileName(catalog, spu).c_str(), spu->packLba[0],
                    spu->vobId, spu->cellId, spu->vobuPack, spu->size, spu->packCount, spu->sx, spu->sy, spu->ex,
                    spu->ey, SpuDuration(spu).c_str(), colors[0], colors[1], colors[2], colors[3], contrasts[0],
                    contrasts[1], contrasts[2], contrasts[3]);
        if (options.commands)
            for (const std::string& line : Listing(catalog, spu)) std::fputs(line.c_str(), stdout);
    }
    if (options.json) std::printf("%s\n", out.dump(2).c_str());
    return 0;
}
