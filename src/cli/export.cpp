// tessera-cli export: one PNG per selected SPU, of its display area.
#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "cli/cliset.h"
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

// Decodes and renders one SPU, and turns the index bitmap into straight RGBA
// with the palette Render chose: CLUT colors with the SPU's contrast as alpha,
// or the default palette fully opaque.
bool Picture(CSubpicCatalog& catalog, CSubpic* spu, bool noClut, std::vector<uint8_t>& rgba)
{
    std::lock_guard<std::recursive_mutex> lock(IndexBitmapLock());
    if (spu->Decode() != 0) return false;
    const int w = spu->width, h = spu->height;
    if (w <= 0 || h <= 0 || static_cast<int64_t>(w) * h > INDEX_BITMAP_SIZE || spu->stride < w) return false;
    Clut clut;
    const bool withClut = !noClut && catalog.ClutFor(spu, &clut);
    std::vector<uint8_t> surface(static_cast<size_t>(spu->stride) * h * 4);
    const uint8_t* palette = spu->Render(surface.data(), withClut ? &clut : nullptr);
    rgba.resize(static_cast<size_t>(w) * h * 4);
    for (int i = 0; i < w * h; ++i) {
        const int code = g_indexBitmap[i] & 3;
        rgba[i * 4 + 0] = palette[code * 3 + 0];
        rgba[i * 4 + 1] = palette[code * 3 + 1];
        rgba[i * 4 + 2] = palette[code * 3 + 2];
        rgba[i * 4 + 3] = withClut ? spu->alpha[code] : 255;
    }
    return true;
}

}  // namespace

int RunExport(const CliOptions& options)
{
    std::error_code ec;
    std::filesystem::create_directories(options.outDir, ec);
    if (!std::filesystem::is_directory(options.outDir)) {
        std::fprintf(stderr, "Error: cannot make the folder %s\n", options.outDir.c_str());
        return 1;
    }
    CSubpicCatalog catalog;
    if (OpenAndScan(catalog, options.files, false) != 0) return 1;
    SelectFromOptions(catalog, options);
    int failures = 0;
    const int count = catalog.selectionCount.load();
    std::vector<uint8_t> rgba;
    for (int k = 0; k < count; ++k) {
        CSubpic* spu = catalog.Selected(k);
        char name[64];
        std::snprintf(name, sizeof name, "%05d_0x%02x_%d.png", spu->number, 0x20 + spu->stream, spu->packLba[0]);
        const std::string path = options.outDir + "/" + name;
        if (!Picture(catalog, spu, options.noClut, rgba)) {
            std::fprintf(stderr, "Error: SPU %d cannot be decoded\n", spu->number);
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
