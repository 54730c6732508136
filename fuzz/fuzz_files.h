// What the SPU targets share: the packs that carry an SPU, and a memory
// file with a real descriptor (the pack reads and writes go through pread
// and pwrite on it, as on a VOB file).
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/types.h"

namespace fuzz_files {

// Subpicture packs of stream 0 carrying `spu`, with PES header length h, as
// the scan takes them: a PTS flag in the first, and each PES packet ending
// with its part of the SPU (bytes 18-19).
inline std::vector<uint8_t> Packs(const uint8_t* spu, size_t size, uint8_t h)
{
    std::vector<uint8_t> file;
    size_t done = 0;
    do {
        uint8_t p[PACK_SIZE] = {0x00, 0x00, 0x01, 0xBA};
        p[14] = 0x00, p[15] = 0x00, p[16] = 0x01, p[17] = 0xBD;
        if (done == 0) p[21] = 0x80;
        p[22] = h;
        p[23 + h] = 0x20;
        const size_t room = 2024 - h;
        const size_t n = size - done < room ? size - done : room;
        const size_t length = 4 + h + n;  // from byte 20 to the SPU's last byte here
        p[18] = static_cast<uint8_t>(length >> 8);
        p[19] = static_cast<uint8_t>(length);
        std::memcpy(p + 24 + h, spu + done, n);
        done += n;
        file.insert(file.end(), p, p + PACK_SIZE);
    } while (done < size);
    return file;
}

// A read-write stream on a memory file holding `bytes`; null when none
// could be made. Close it with fclose.
inline FILE* MemoryFile(const std::vector<uint8_t>& bytes)
{
    const int fd = memfd_create("fuzz", MFD_CLOEXEC);
    if (fd < 0) return nullptr;
    if (pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
        close(fd);
        return nullptr;
    }
    FILE* file = fdopen(fd, "r+");
    if (!file) close(fd);
    return file;
}

// The whole content of a memory file.
inline std::vector<uint8_t> Content(FILE* file, size_t size)
{
    std::vector<uint8_t> out(size);
    if (pread(fileno(file), out.data(), size, 0) != static_cast<ssize_t>(size)) out.clear();
    return out;
}

}  // namespace fuzz_files
