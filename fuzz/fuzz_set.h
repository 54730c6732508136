// A title set on disk for the targets that go through the catalog, which
// opens files by path: one VOB (VTS_01_1.VOB) and, when the input holds
// one, the title set's IFO (VTS_01_0.IFO) beside it, in a folder of the
// target's own under /tmp made once per process.
//
// Input layout: 2 bytes (big-endian) the IFO's length (0: no IFO; cut to
// what the input holds), the IFO's bytes, then the VOB's.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz_set {

struct Paths {
    std::string vob, ifo;
};

inline const Paths& Folder()
{
    static const Paths paths = [] {
        char name[] = "/tmp/fuzz_set_XXXXXX";
        const char* dir = mkdtemp(name);
        const std::string base = dir ? dir : "/tmp";
        return Paths{base + "/VTS_01_1.VOB", base + "/VTS_01_0.IFO"};
    }();
    return paths;
}

inline bool Put(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

// Writes the VOB and the IFO (or removes an IFO left by the input before);
// false when the input is too short or a file could not be written.
// `hasIfo` says whether an IFO was written.
inline bool Write(const uint8_t* data, size_t size, bool& hasIfo)
{
    if (size < 2) return false;
    size_t ifoSize = static_cast<size_t>(data[0] << 8 | data[1]);
    if (ifoSize > size - 2) ifoSize = size - 2;
    const Paths& paths = Folder();
    hasIfo = ifoSize > 0;
    if (hasIfo ? !Put(paths.ifo, data + 2, ifoSize) : (std::remove(paths.ifo.c_str()), false)) return false;
    return Put(paths.vob, data + 2 + ifoSize, size - 2 - ifoSize);
}

}  // namespace fuzz_set
