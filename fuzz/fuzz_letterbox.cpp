// The picture finder on arbitrary pictures and arbitrary video. The first
// byte picks how the rest is read:
//   even: a luma plane (2 bytes width, 2 bytes height, 1 byte of stride
//         beyond the width, then the samples), whose rows RowsOf must give
//         as a plain model of its rule does: the first and last row of the
//         runs of more than STRAY_ROWS rows brighter than BLACK_LUMA;
//   odd:  1 byte (pictures to look at, 1 to 8; bit 7: 480 lines), then
//         packs as they stand in a VOB file, searched with Find twice: both
//         searches agree, the counts are ordered, and the rows found lie
//         within the frame, first before last.
// Reached: rows found.
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "common/bigendian.h"
#include "common/types.h"
#include "fuzz_reached.h"
#include "video/letterboxfinder.h"
#include "video/previewfiles.h"

namespace {

constexpr size_t MAX_PACKS = 64;

void Plane(const uint8_t* data, size_t size)
{
    if (size < 5) return;
    const int width = 1 + ReadBE16(data, 0) % 720;
    const int height = 1 + ReadBE16(data, 2) % 576;
    const int stride = width + data[4] % 32;
    // Exactly the plane's bytes on the heap: the last row ends at its width.
    std::vector<uint8_t> luma(static_cast<size_t>(stride) * (height - 1) + width, 0);
    for (size_t i = 0; i < luma.size() && 5 + i < size; ++i) luma[i] = data[5 + i];
    // The model: a row is bright when its mean is above BLACK_LUMA; a row
    // counts when it and the bright rows next to it make more than
    // STRAY_ROWS rows.
    std::vector<bool> bright(static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) {
        int64_t sum = 0;
        for (int x = 0; x < width; ++x) sum += luma[static_cast<size_t>(y) * stride + x];
        bright[static_cast<size_t>(y)] = sum > int64_t{CLetterboxFinder::BLACK_LUMA} * width;
    }
    int modelFirst = -1, modelLast = -1;
    for (int y = 0; y < height; ++y) {
        if (!bright[static_cast<size_t>(y)]) continue;
        int a = y, b = y;
        while (a > 0 && bright[static_cast<size_t>(a - 1)]) --a;
        while (b + 1 < height && bright[static_cast<size_t>(b + 1)]) ++b;
        if (b - a + 1 <= CLetterboxFinder::STRAY_ROWS) continue;
        if (modelFirst < 0) modelFirst = y;
        modelLast = y;
    }
    int first = 0, last = 0;
    const bool found = CLetterboxFinder::RowsOf(luma.data(), stride, width, height, first, last);
    FUZZ_CHECK(found == (modelFirst >= 0));
    if (!found) return;
    FUZZ_CHECK(first == modelFirst && last == modelLast);
    ++g_fuzzReached;
}

void Video(const uint8_t* data, size_t size)
{
    if (size < 1) return;
    const int pictures = 1 + data[0] % 8;
    const int frameLines = (data[0] & 0x80) ? 480 : 576;
    const std::vector<uint8_t> set(data + 1, data + 1 + std::min(size - 1, MAX_PACKS * PACK_SIZE));
    static const int fd = memfd_create("fuzz_letterbox", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, 0) != 0) return;
    if (!set.empty() && pwrite(fd, set.data(), set.size(), 0) != static_cast<ssize_t>(set.size())) return;
    CPreviewFiles files;
    if (files.Open(("/proc/self/fd/" + std::to_string(fd)).c_str(), false) != 0) return;
    CLetterboxFinder finder;
    const CLetterboxFinder::Result r = finder.Find(files, pictures, frameLines);
    FUZZ_CHECK(r.decoded >= r.used && r.used >= r.agreed && r.agreed >= 0 && r.decoded <= pictures);
    // The same finder again: nothing of the first search stays behind.
    const CLetterboxFinder::Result again = finder.Find(files, pictures, frameLines);
    FUZZ_CHECK(again.decoded == r.decoded && again.used == r.used && again.agreed == r.agreed &&
               again.firstRow == r.firstRow && again.lastRow == r.lastRow);
    if (r.used == 0) return;
    FUZZ_CHECK(r.agreed >= 1);
    FUZZ_CHECK(0 <= r.firstRow && r.firstRow <= r.lastRow && r.lastRow < frameLines);
    ++g_fuzzReached;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    av_log_set_level(AV_LOG_QUIET);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    if (data[0] & 1)
        Video(data + 1, size - 1);
    else
        Plane(data + 1, size - 1);
    return 0;
}
