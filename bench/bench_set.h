// The large title sets the benchmarks share: built once into TESSERA_BENCH_DIR.
// Two files of 1 GiB each: a NAV pack every 200 packs, video, AC-3 audio every
// 8 packs, and subpicture packs, all as libavformat's MPEG-PS demuxer reads them. The sparse set has an SPU every 1000 packs in
// three streams (about 1,000 SPUs); the dense one an SPU every 70 packs in two
// streams (about 15,000 SPUs, two thirds of them in stream 0x20).
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/mpeg2_encoder.h"
#include "fixtures/spu_encoder.h"
#include "fixtures/vob_writer.h"

namespace bench_set {

constexpr int64_t PACKS_PER_FILE = 524288;  // 1 GiB
constexpr int FILES = 2;

inline std::vector<uint8_t> Spu(int k)
{
    fixtures::SpuDesc d;
    const int w = 360, h = 40;
    d.image = {w, h, std::vector<uint8_t>(w * h, 0)};
    for (int y = 4; y < h - 4; ++y)
        for (int x = 0; x < w; ++x) d.image.codes[y * w + x] = ((x / 7 + y / 5 + k) % 5 == 0) ? 1 : (x % 13 == 0 ? 2 : 0);
    d.sx = 180;
    d.sy = 480;
    return fixtures::EncodeSpu(d);
}

struct SetDesc {
    const char* name;  // folder under TESSERA_BENCH_DIR
    int spuEvery;      // packs from one SPU's start to the next
    int streams;
    int stream0Share;  // of every 3 SPUs, this many in stream 0 (0: round robin)
};
// The folder names carry a version: a set built by an older generator (one
// whose SPUs have no PTS, or whose last SPU packs run on with filler past the
// SPU, say) is not taken for a current one.
constexpr SetDesc SPARSE = {"sparse-4", 1000, 3, 0};
constexpr SetDesc DENSE = {"dense-4", 70, 2, 2};

inline std::vector<std::string> Build(const SetDesc& desc = SPARSE)
{
    const std::string dir = std::string(TESSERA_BENCH_DIR) + "/" + desc.name;
    std::filesystem::create_directories(dir);
    std::vector<std::string> paths;
    bool present = true;
    for (int f = 1; f <= FILES; ++f) {
        const std::string p = dir + "/VTS_01_" + std::to_string(f) + ".VOB";
        paths.push_back(p);
        present = present && std::filesystem::exists(p) && std::filesystem::file_size(p) == PACKS_PER_FILE * 2048;
    }
    if (present) return paths;

    fixtures::VobSetWriter w(dir);
    // One closed GOP of real MPEG-2 video (720 x 576, 4:3, 25 fps), its packs
    // put in turn, over and over: the video packs carry a stream a demuxer
    // can follow.
    fixtures::Mpeg2Options options;
    options.pictures = 12;
    const auto video = fixtures::VideoPacks(fixtures::EncodeMpeg2(options).bytes);
    size_t videoNo = 0;
    const fixtures::Pack audio = fixtures::AudioPack();
    // Three SPU images, each in every stream.
    std::vector<fixtures::Pack> spuPacks[3][3];
    for (int k = 0; k < 3; ++k)
        // The first pack with a real PTS in its header, as DVD muxers write
        // it (and as libavformat needs it to count the SPUs).
        for (int s = 0; s < desc.streams; ++s) spuPacks[k][s] = fixtures::SubpicPacks(Spu(k), s, {5, 0});
    int64_t inFile = 0;
    int64_t n = 0;
    int spuNo = 0;
    auto put = [&](const fixtures::Pack& p) {
        if (inFile == PACKS_PER_FILE) {
            w.NextFile();
            inFile = 0;
        }
        w.Put(p);
        ++inFile;
        ++n;
    };
    const int64_t total = PACKS_PER_FILE * FILES;
    while (n < total) {
        if (n % 200 == 0) {
            put(fixtures::NavPack(static_cast<uint16_t>(1 + n / 100000), static_cast<uint8_t>(1 + (n / 20000) % 5)));
        } else if (n % desc.spuEvery == desc.spuEvery / 2 && total - n > 8) {
            const int s = desc.stream0Share ? (spuNo % 3 < desc.stream0Share ? 0 : 1 + spuNo % 3 - desc.stream0Share)
                                            : spuNo % desc.streams;
            for (const auto& p : spuPacks[spuNo % 3][s]) put(p);
            ++spuNo;
        } else if (n % 8 == 3) {
            put(audio);
        } else {
            put(video[videoNo++ % video.size()]);
        }
    }
    w.Close();
    return paths;
}

inline int64_t SetBytes(const std::vector<std::string>& paths)
{
    int64_t bytes = 0;
    for (const auto& p : paths) bytes += static_cast<int64_t>(std::filesystem::file_size(p));
    return bytes;
}

// Share of the set's pages that sit in the page cache, 0 to 1. Looks without
// touching: the mapping is only asked, never read.
inline double ResidentShare(const std::vector<std::string>& paths)
{
    const long page = ::sysconf(_SC_PAGESIZE);
    int64_t resident = 0, total = 0;
    for (const auto& p : paths) {
        const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        const size_t size = static_cast<size_t>(std::filesystem::file_size(p));
        void* map = size ? ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
        ::close(fd);
        if (map == MAP_FAILED) continue;
        std::vector<unsigned char> in((size + page - 1) / page);
        if (::mincore(map, size, in.data()) == 0)
            for (unsigned char v : in) resident += v & 1;
        total += static_cast<int64_t>(in.size());
        ::munmap(map, size);
    }
    return total ? static_cast<double>(resident) / static_cast<double>(total) : 0.0;
}

// Mean size in KB of the folios that hold sampled pages of the files (a
// page in no large folio counts 4); -1 when the kernel's page tables cannot
// be read (not root). Maps the files and touches one byte per sampled page.
inline double MeanFolioKb(const std::vector<std::string>& paths)
{
    const int pagemap = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    const int flags = ::open("/proc/kpageflags", O_RDONLY | O_CLOEXEC);
    double kb = 0;
    int sampled = 0;
    auto flagsOf = [flags](uint64_t pfn) {
        uint64_t f = 0;
        return ::pread(flags, &f, 8, static_cast<off_t>(pfn * 8)) == 8 ? f : 0;
    };
    constexpr uint64_t HEAD = 1ull << 15, TAIL = 1ull << 16;  // KPF_COMPOUND_HEAD, _TAIL
    for (const auto& p : paths) {
        if (pagemap < 0 || flags < 0) break;
        const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        const off_t size = ::lseek(fd, 0, SEEK_END);
        void* map = size > 0 ? ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
        ::close(fd);
        if (map == MAP_FAILED) continue;
        const auto* bytes = static_cast<const volatile uint8_t*>(map);
        for (off_t at = 0; at < size; at += 4096 * 1021) {
            (void)bytes[at];
            uint64_t entry = 0;
            const auto page = reinterpret_cast<uintptr_t>(bytes + at) / 4096;
            if (::pread(pagemap, &entry, 8, static_cast<off_t>(page * 8)) != 8 || !(entry >> 63)) continue;
            const uint64_t pfn = entry & ((1ull << 55) - 1);
            if (pfn == 0) break;  // hidden: not root
            int64_t pages = 1;
            if (flagsOf(pfn) & (HEAD | TAIL)) {
                uint64_t head = pfn;
                while (!(flagsOf(head) & HEAD) && pfn - head < 1024) --head;
                uint64_t end = head + 1;
                while ((flagsOf(end) & TAIL) && end - head < 1024) ++end;
                pages = static_cast<int64_t>(end - head);
            }
            kb += 4.0 * static_cast<double>(pages);
            ++sampled;
        }
        ::munmap(map, static_cast<size_t>(size));
    }
    if (pagemap >= 0) ::close(pagemap);
    if (flags >= 0) ::close(flags);
    return sampled ? kb / sampled : -1;
}

}  // namespace bench_set
