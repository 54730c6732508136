// A small set of arbitrary packs through the scan: the input is one VOB file
// (in a temporary file, since the catalog opens files by path), scanned,
// filtered and listed.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "catalog/subpiccatalog.h"
#include "common/sinks.h"
#include "spu/subpic.h"

namespace {

void Quiet(const char*) {}

const std::string& TempPath()
{
    static const std::string path = [] {
        char name[] = "/tmp/fuzz_scan_XXXXXX.VOB";
        const int fd = mkstemps(name, 4);
        if (fd >= 0) close(fd);
        return std::string(name);
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    g_statusSink = Quiet;
    g_errorSink = Quiet;
    static CSubpicCatalog* catalog = new CSubpicCatalog;
    FILE* f = std::fopen(TempPath().c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    catalog->Reset();
    if (catalog->AddFile(TempPath().c_str()) != 0) return 0;
    catalog->Scan();
    for (int stream = -1; stream <= catalog->maxStream.load(); ++stream) catalog->Filter(0, stream, -1, -1, 0, 0);
    char line[INFO_LINE_SIZE];
    for (int k = 0; k < catalog->spuCount.load(); ++k) {
        catalog->currentSpu = catalog->Spu(k);
        while (catalog->NextInfoLine(line) == 0) {
        }
    }
    return 0;
}
