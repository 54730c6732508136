// The exporters fed with arbitrary SPUs: each SPU's picture (decoded,
// coloured, cropped to what is visible) goes into a PNG that reads back with
// the same pixels; every SPU goes into a VobSub pair whose .sub, read back
// pack by pack, gives each SPU's very bytes with its time as PTS, each
// starting where the .idx says; the pictures' events go into a BDN index.
//
// Input: 1 byte of flags (bit 0: a CLUT, bit 1: contrasts as alpha, bit 2:
// NTSC), then up to 4 SPUs, each: 2 bytes its length, 1 byte its stream,
// 4 bytes its time (90 kHz, signed), its bytes (the first two are made its
// size).
#include <png.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/bigendian.h"
#include "common/sinks.h"
#include "export/bdnwriter.h"
#include "export/outputfile.h"
#include "export/spupicture.h"
#include "export/vobsubwriter.h"
#include "fuzz_files.h"
#include "fuzz_reached.h"
#include "spu/subpic.h"

namespace {

void Quiet(const char*) {}

const std::string& Folder()
{
    static const std::string folder = [] {
        char name[] = "/tmp/fuzz_export_XXXXXX";
        const char* dir = mkdtemp(name);
        return std::string(dir ? dir : "/tmp");
    }();
    return folder;
}

std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::vector<uint8_t> out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    uint8_t buffer[8192];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.insert(out.end(), buffer, buffer + n);
    std::fclose(f);
    return out;
}

struct Given {
    int stream;
    int64_t start;
    std::vector<uint8_t> bytes;
};

// The PNG written of `picture` reads back as its pixels.
void CheckPng(const SpuPicture& picture)
{
    const std::string path = Folder() + "/p.png";
    COutputFile file;
    if (!file.Open(path, true) || !WritePng(file, picture) || !file.Commit()) return;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    FUZZ_CHECK(png_image_begin_read_from_file(&image, path.c_str()));
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> back(PNG_IMAGE_SIZE(image));
    FUZZ_CHECK(png_image_finish_read(&image, nullptr, back.data(), 0, nullptr));
    FUZZ_CHECK(!(static_cast<int>(image.width) != picture.width || static_cast<int>(image.height) != picture.height ||
        back != picture.rgba));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    g_errorSink.store(&Quiet);
    if (size < 1) return 0;
    const uint8_t flags = data[0];
    std::vector<Given> spus;
    size_t at = 1;
    while (spus.size() < 4 && at + 7 <= size) {
        size_t length = ReadBE16(data, at);
        const int stream = data[at + 2] % MAX_STREAMS;
        const int64_t start = static_cast<int32_t>(ReadBE32(data, at + 3));
        at += 7;
        if (length > size - at) length = size - at;
        if (length < 4) break;
        Given g{stream, start, std::vector<uint8_t>(data + at, data + at + length)};
        g.bytes[0] = static_cast<uint8_t>(length >> 8);
        g.bytes[1] = static_cast<uint8_t>(length);
        spus.push_back(std::move(g));
        at += length;
    }
    if (spus.empty()) return 0;

    Clut clut;
    for (int i = 0; i < 16; ++i) clut.rgb[i][0] = static_cast<uint8_t>(i * 16), clut.rgb[i][1] = 99, clut.rgb[i][2] = 7;
    PictureColours colours;
    colours.clut = (flags & 1) ? &clut : nullptr;
    colours.contrastAlpha = flags & 2;
    const bool ntsc = flags & 4;
    CBdnWriter bdn("fuzz", "und", ntsc);
    int events = 0;

    const std::string base = Folder() + "/v";
    std::remove((base + ".sub").c_str());
    std::remove((base + ".idx").c_str());
    CVobSubWriter vobsub;
    if (!vobsub.Open(base, true)) return 0;
    for (size_t k = 0; k < spus.size(); ++k) {
        const Given& g = spus[k];
        const std::vector<uint8_t> image = fuzz_files::Packs(g.bytes.data(), g.bytes.size(), 0);
        if (image.size() / PACK_SIZE <= MAX_PACKS_PER_SPU) {
            CSubpic sp;
            for (size_t i = 0; i * PACK_SIZE < image.size(); ++i)
                if (sp.AddPack(image.data() + i * PACK_SIZE, nullptr, static_cast<int32_t>(i), 0, 0, 0, 0) != 0) break;
            SpuPicture picture;
            if (sp.complete && TakePicture(&sp, colours, picture)) {
                FUZZ_CHECK(picture.rgba.size() == static_cast<size_t>(picture.width) * picture.height * 4);
                PictureRect rect;
                if (VisibleRect(picture, rect)) {
                    FUZZ_CHECK(!(rect.x < 0 || rect.y < 0 || rect.width < 1 || rect.height < 1 ||
                        rect.x + rect.width > picture.width || rect.y + rect.height > picture.height));
                    SpuPicture cropped;
                    Crop(picture, rect, cropped);
                    FUZZ_CHECK(cropped.width == rect.width && cropped.height == rect.height);
                    CheckPng(cropped);
                    CBdnWriter::Event e;
                    e.in = g.start;
                    e.out = g.start + 90000;
                    e.forced = sp.IsForced();
                    e.png = "p" + std::to_string(k) + ".png";
                    e.width = rect.width, e.height = rect.height, e.x = sp.sx + rect.x, e.y = sp.sy + rect.y;
                    bdn.Add(e);
                    ++events;
                }
            }
        }
        if (!vobsub.Add(g.stream, g.bytes.data(), g.bytes.size(), g.start)) return 0;
    }
    CVobSubWriter::Header header;
    if (!vobsub.Finish(header)) return 0;

    // The .sub, pack by pack: each SPU's bytes, in the order given.
    const std::vector<uint8_t> sub = ReadFile(base + ".sub");
    FUZZ_CHECK(sub.size() % PACK_SIZE == 0);
    std::vector<int64_t> starts;  // file position of each SPU's first pack
    size_t next = 0;
    CSubpic* current = nullptr;
    for (size_t pos = 0; pos < sub.size(); pos += PACK_SIZE) {
        const uint8_t* p = sub.data() + pos;
        if (p[17] != 0xBD) continue;
        FUZZ_CHECK(next < spus.size());
        if (!current) {
            current = new CSubpic;
            starts.push_back(static_cast<int64_t>(pos));
            // The PTS: 33 bits in 5 bytes after the header's flags.
            FUZZ_CHECK((p[21] & 0x80) && p[22] >= 5);
            const uint8_t* t = p + 23;
            const int64_t pts = (static_cast<int64_t>(t[0] & 0x0E) << 29) | (t[1] << 22) | ((t[2] & 0xFE) << 14) |
                                (t[3] << 7) | (t[4] >> 1);
            FUZZ_CHECK(pts == (std::max<int64_t>(spus[next].start, 0) & ((int64_t{1} << 33) - 1)));
        }
        FUZZ_CHECK(p[23 + p[22]] == 0x20 + spus[next].stream);
        const int r = current->AddPack(p, nullptr, static_cast<int32_t>(pos / PACK_SIZE), 0, 0, 0, 0);
        FUZZ_CHECK(r >= 0);
        if (r == 1) {
            FUZZ_CHECK(std::vector<uint8_t>(current->bytes, current->bytes + current->size) == spus[next].bytes);
            delete current;
            current = nullptr;
            ++next;
        }
    }
    FUZZ_CHECK(!current && next == spus.size());
    // The .idx names each SPU's first pack.
    const std::vector<uint8_t> idx = ReadFile(base + ".idx");
    const std::string text(idx.begin(), idx.end());
    for (const int64_t pos : starts) {
        char filepos[32];
        std::snprintf(filepos, sizeof filepos, "filepos: %09llx\n", static_cast<unsigned long long>(pos));
        FUZZ_CHECK(text.find(filepos) != std::string::npos);
    }
    // One Event per picture in the BDN index.
    const std::string xml = bdn.Xml();
    int found = 0;
    for (size_t p = xml.find("<Event "); p != std::string::npos; p = xml.find("<Event ", p + 1)) ++found;
    FUZZ_CHECK(found == events);
    g_fuzzReached += static_cast<int>(spus.size());
    return 0;
}
