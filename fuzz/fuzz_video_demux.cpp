// The preview's pack demuxer and the decoder feed behind it, on arbitrary
// bytes. The first byte picks how the rest is read:
//   even: the rest is packs as they stand in a VOB file;
//   odd:  the rest is a video elementary stream, wrapped here into well-formed
//         video packs, so that the decoder sees every kind of stream even
//         before the fuzzer has learnt the pack layout.
// Each pack goes to the demuxer alone in a heap block of its own size, so
// that ASan sees any read past it; then the packs are read back through the
// preview's files and fed to the decoder as the preview would.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

#include "common/types.h"
#include "fuzz_reached.h"
#include "video/packdemux.h"
#include "video/previewfiles.h"
#include "video/videodecoder.h"

namespace {

constexpr size_t MAX_PACKS = 64;
constexpr int MAX_PAYLOADS = 8;

void Check(bool ok, const char* what)
{
    if (ok) return;
    std::fprintf(stderr, "fuzz_video_demux: %s\n", what);
    std::abort();
}

// Every payload found lies inside the pack, after its pack header, in order
// and without overlap.
void DemuxOne(const uint8_t* bytes, size_t size)
{
    std::vector<uint8_t> pack(bytes, bytes + size);  // exactly `size` bytes on the heap
    VideoPayload payloads[MAX_PAYLOADS];
    const int n = FindVideoPayloads(ByteView{pack.data(), pack.size()}, payloads, MAX_PAYLOADS);
    Check(n >= 0 && n <= MAX_PAYLOADS, "payload count out of range");
    size_t end = 0;
    for (int i = 0; i < n; ++i) {
        Check(payloads[i].size > 0, "empty payload");
        Check(payloads[i].offset >= end, "payloads overlap or go backwards");
        Check(payloads[i].offset <= size && payloads[i].size <= size - payloads[i].offset, "payload leaves the pack");
        end = payloads[i].offset + payloads[i].size;
    }
    // Fewer slots than payloads must keep the first ones as they were.
    if (n > 1) {
        VideoPayload first[1];
        Check(FindVideoPayloads(ByteView{pack.data(), pack.size()}, first, 1) == 1 &&
                  first[0].offset == payloads[0].offset && first[0].size == payloads[0].size,
              "a smaller capacity changed the first payload");
    }
}

// An elementary stream cut into video packs: pack header, then one video PES
// packet with a 5-byte time stamp, padding up to 2048 bytes where the stream
// runs out.
std::vector<uint8_t> WrapIntoPacks(const uint8_t* es, size_t size)
{
    std::vector<uint8_t> out;
    constexpr size_t HEADER = 14 + 9 + 5;  // pack header, PES header, PTS
    constexpr size_t ROOM = PACK_SIZE - HEADER;
    for (size_t at = 0; at < size && out.size() / PACK_SIZE < MAX_PACKS; at += ROOM) {
        const size_t n = size - at < ROOM ? size - at : ROOM;
        uint8_t pack[PACK_SIZE] = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8};
        uint8_t* p = pack + 14;
        const size_t pesLength = 3 + 5 + n;
        const uint8_t pes[] = {0x00, 0x00, 0x01, 0xE0, static_cast<uint8_t>(pesLength >> 8), static_cast<uint8_t>(pesLength),
                               0x81, 0x80, 0x05, 0x21, 0x00, 0x01, 0x00, 0x01};
        std::memcpy(p, pes, sizeof pes);
        std::memcpy(p + sizeof pes, es + at, n);
        size_t used = 14 + sizeof pes + n;
        if (used + 6 <= PACK_SIZE) {
            // A padding packet fills the rest, as in a real VOB file.
            const size_t pad = PACK_SIZE - used - 6;
            const uint8_t head[] = {0x00, 0x00, 0x01, 0xBE, static_cast<uint8_t>(pad >> 8), static_cast<uint8_t>(pad)};
            std::memcpy(pack + used, head, sizeof head);
            std::memset(pack + used + 6, 0xFF, pad);
        }
        out.insert(out.end(), pack, pack + PACK_SIZE);
    }
    return out;
}

// The bytes as a one-file set on an in-memory file, opened by path as the
// preview opens its files.
bool DecodeSet(const std::vector<uint8_t>& bytes)
{
    static const int fd = memfd_create("fuzz_video_demux", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, 0) != 0) return false;
    if (!bytes.empty() && pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) return false;
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    CPreviewFiles files;
    if (files.Open(path.c_str(), false) != 0) return false;
    Check(files.TotalPacks() == static_cast<int64_t>(bytes.size() / PACK_SIZE), "pack count of the set");
    // A fresh decoder per input, so that a finding does not depend on the
    // inputs before it.
    CVideoDecoder decoder;
    if (!decoder.Ready()) return false;
    for (int64_t first : {int64_t{0}, files.TotalPacks() / 2}) {
        PictureRef picture = decoder.DecodeFirstPicture(files, first);
        if (picture) {
            Check(picture->width > 0 && picture->height > 0 && picture->data[0], "picture without pixels");
            ++g_fuzzReached;
        }
    }
    // The picture at a time: a little after the first NAV pack's start, as
    // the input's first byte says, asked from both places.
    if (bytes.size() >= 64) {
        const int64_t pts = ReadBE32(bytes.data(), 57) + int64_t{bytes[0]} * 1800;
        for (int64_t nav : {int64_t{0}, files.TotalPacks() / 2}) {
            PictureRef picture = decoder.DecodePictureAt(files, nav, pts);
            if (picture) {
                Check(picture->width > 0 && picture->height > 0 && picture->data[0], "picture at a time without pixels");
                if (decoder.lastPictureAt.found) ++g_fuzzReached;
            }
        }
    }
    return true;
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
    const bool wrap = data[0] & 1;
    ++data;
    --size;
    std::vector<uint8_t> set = wrap ? WrapIntoPacks(data, size)
                                    : std::vector<uint8_t>(data, data + std::min(size, MAX_PACKS * PACK_SIZE));
    // The demuxer on whole packs, and on the short last piece as a view that
    // ends early.
    for (size_t at = 0; at < set.size(); at += PACK_SIZE)
        DemuxOne(set.data() + at, set.size() - at < PACK_SIZE ? set.size() - at : PACK_SIZE);
    DecodeSet(set);
    return 0;
}
