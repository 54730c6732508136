// tessera-cli export: one PNG per selected SPU, of its display area.
#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "cli/cliset.h"
#include "ifo/ifofile.h"
#include "spu/subpic.h"

namespace {

// Writes width x height RGBA pixels, top row first. False on any failure.
bool WritePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgba)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::unique_ptr<FILE, int (*)(FILE*)> file(f, std::fclose);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y)
        png_write_row(png, const_cast<png_bytep>(rgba.data() + static_cast<size_t>(y) * width * 4));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // A write that fails only when the buffers go out is still a failure.
    const bool flushed = std::fflush(f) == 0;
    return std::fclose(file.release()) == 0 && flushed;
}

// Decodes one SPU and turns the index bitmap into straight RGBA: the colours
// of its CLUT (studio range, as players show them) with contrast x 17 as
// alpha, so that contrast 15 is opaque; with clut null, the default palette,
// opaque.
bool Picture(CSubpic* spu, const Clut* clut, std::vector<uint8_t>& rgba)
{
    std::lock_guard<std::recursive_mutex> lock(IndexBitmapLock());
    if (spu->Decode() != 0) return false;
    const int w = spu->width, h = spu->height;
    if (w <= 0 || h <= 0 || static_cast<int64_t>(w) * h > INDEX_BITMAP_SIZE) return false;
    uint8_t palette[4][4];
    for (int code = 0; code < 4; ++code) {
        const uint8_t* rgb = clut ? clut->rgb[spu->colorIndex[code] & 15] : g_defaultPalette[code];
        std::memcpy(palette[code], rgb, 3);
        palette[code][3] = clut ? static_cast<uint8_t>(spu->alpha[code] / 16 * 17) : 255;
    }
    rgba.resize(static_cast<size_t>(w) * h * 4);
    for (int i = 0; i < w * h; ++i) std::memcpy(&rgba[static_cast<size_t>(i) * 4], palette[g_indexBitmap[i] & 3], 4);
    return true;
}

// Says once per export why SPUs come out in the default palette: no IFO file
// to read, or no colour table in it for a V/CID.
class CPaletteNotes {
public:
    explicit CPaletteNotes(const char* ifoPath) : ifo(ifoPath)
    {
        FILE* f = std::fopen(ifoPath, "rb");
        ifoReadable = f != nullptr;
        if (f) std::fclose(f);
    }
    void DefaultFor(const CSubpic* spu)
    {
        if (!ifoReadable) {
            if (!toldNoIfo)
                std::fprintf(stderr, "Note: no IFO file %s to read: the PNGs are in the default palette\n", ifo.c_str());
            toldNoIfo = true;
            return;
        }
        const int key = spu->vobId * 256 + spu->cellId;
        if (std::find(told.begin(), told.end(), key) != told.end()) return;
        told.push_back(key);
        std::fprintf(stderr, "Note: %s has no colour table for V/CID %d/%d: its SPUs are in the default palette\n",
                     ifo.c_str(), spu->vobId, spu->cellId);
    }

private:
    std::string ifo;
    bool ifoReadable = false;
    bool toldNoIfo = false;
    std::vector<int> told;
};

}  // namespace

int RunExport(const CliOptions& options)
{
    std::error_code ec;
    std::filesystem::create_directories(options.outDir, ec);
    if (!std::filesystem::is_directory(options.outDir)) {
        std::fprintf(stderr, "Error: cannot make the folder %s%s%s\n", options.outDir.c_str(), ec ? ": " : "",
                     ec ? ec.message().c_str() : "");
        return 1;
    }
    CSubpicCatalog catalog;
    catalog.clutConversion = CLUT_STUDIO_RANGE;
    if (OpenAndScan(catalog, options.files, false) != 0) return 1;
    std::vector<CSubpic*> selected;
    if (const int r = SelectSpus(catalog, options, selected)) return r;
    CPaletteNotes notes(IfoPathForVob(catalog.filePaths[0]));
    int failures = 0;
    std::vector<uint8_t> rgba;
    for (CSubpic* spu : selected) {
        char name[64];
        std::snprintf(name, sizeof name, "%05d_0x%02x_%d.png", spu->number, 0x20 + spu->stream, spu->packLba[0]);
        const std::string path = options.outDir + "/" + name;
        Clut clut;
        const bool withClut = !options.noClut && catalog.ClutFor(spu, &clut);
        if (!withClut && !options.noClut) notes.DefaultFor(spu);
        if (!Picture(spu, withClut ? &clut : nullptr, rgba)) {
            std::fprintf(stderr, "Error: SPU %d (%s, LBA %d) cannot be decoded\n", spu->number,
                         SpuFileName(catalog, spu).c_str(), spu->packLba[0]);
            ++failures;
            continue;
        }
        if (!WritePng(path, spu->width, spu->height, rgba)) {
            std::fprintf(stderr, "Error: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
            ++failures;
            continue;
        }
        std::printf("%s\n", path.c_str());
    }
    return failures ? 1 : 0;
}
