/*
 * Decodes an SPU into RGBA pixels, finds and cuts out their visible part, and encodes the result
 * as a PNG into an output file. Decoding goes through a bitmap shared by all threads, so
 * TakePicture copies what it needs under the lock and colours the copy after releasing it. The
 * encoder takes its memory from a cache of blocks owned by the thread, and each encoding failure
 * ends in WritePng returning false.
 */
#include "export/spupicture.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "export/outputfile.h"
#include "spu/subpic.h"

namespace {

// The blocks libpng and zlib ask for, kept per thread for its next PNG. Each
// PNG asks for the same few sizes (zlib's state is a quarter megabyte):
// fresh memory for every one costs page faults and, once given back to the
// system, a TLB flush on every core that runs a worker.
class CBlockCache {
public:
    ~CBlockCache()
    {
        for (void* block : kept) std::free(static_cast<uint8_t*>(block) - HEADER);
    }
    void* Take(size_t size)
    {
        for (size_t i = 0; i < kept.size(); ++i) {
            // Only an exact size is reused. The last block then fills the gap, so removal moves no
            // other entries.
            if (SizeOf(kept[i]) != size) continue;
            void* block = kept[i];
            kept[i] = kept.back();
            kept.pop_back();
            return block;
        }
        uint8_t* raw = static_cast<uint8_t*>(std::malloc(size + HEADER));
        if (!raw) return nullptr;
        // The size is stored in front of the block and the caller gets the address 16 bytes
        // further on. Whatever frees a block must step back by the same amount to reach malloc's
        // pointer.
        std::memcpy(raw, &size, sizeof size);
        return raw + HEADER;
    }
    void Give(void* block)
    {
        if (!block) return;
        // At most 32 blocks stay with a thread; further ones go straight back to the system.
        if (kept.size() < KEPT) kept.push_back(block);
        else std::free(static_cast<uint8_t*>(block) - HEADER);
    }

private:
    static constexpr size_t HEADER = 16;  // the size, and malloc's alignment kept
    static constexpr size_t KEPT = 32;
    static size_t SizeOf(void* block)
    {
        size_t size;
        std::memcpy(&size, static_cast<uint8_t*>(block) - HEADER, sizeof size);
        return size;
    }
    std::vector<void*> kept;
};

// One cache per thread needs no lock. WritePng creates and destroys its PNG on one thread, so the
// blocks return to the cache they came from.
thread_local CBlockCache t_pngBlocks;

png_voidp TakeBlock(png_structp, png_alloc_size_t size) { return t_pngBlocks.Take(size); }
void GiveBlock(png_structp, png_voidp block) { t_pngBlocks.Give(block); }

// libpng's failures come back as WritePng's false (its caller says what
// failed, once, on its own thread): nothing printed from a worker.
[[noreturn]] void PngFailed(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void PngWarned(png_structp, png_const_charp) {}

// The PNG's bytes go through the output file; a failed write ends the PNG.
void PngWrite(png_structp png, png_bytep data, size_t size)
{
    // Jumps to the setjmp in WritePng. Keep objects with destructors out of the functions between
    // the two, as the jump would skip them.
    if (!static_cast<COutputFile*>(png_get_io_ptr(png))->Write(data, size)) png_longjmp(png, 1);
}
// Nothing to do here, since COutputFile::Close flushes the stream.
void PngFlush(png_structp) {}

}  // namespace

bool TakePicture(CSubpic* spu, const PictureColours& colours, SpuPicture& out)
{
    thread_local std::vector<uint8_t> codes;
    uint8_t colorIndex[4], alpha[4];
    int w = 0, h = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(IndexBitmapLock());
        if (spu->Decode() != 0) return false;
        w = spu->width;
        h = spu->height;
        // Multiplied in 64 bits so that large sizes cannot overflow before the comparison; the
        // copy below then stays within the shared bitmap.
        if (w <= 0 || h <= 0 || static_cast<int64_t>(w) * h > INDEX_BITMAP_SIZE) return false;
        codes.assign(g_indexBitmap, g_indexBitmap + static_cast<size_t>(w) * h);
        // Taken under the same lock as the pixels, so that codes and colours come from one decode.
        std::memcpy(colorIndex, spu->colorIndex, 4);
        std::memcpy(alpha, spu->alpha, 4);
    }
    uint8_t palette[4][4];
    for (int code = 0; code < 4; ++code) {
        const uint8_t* rgb = colours.clut ? colours.clut->rgb[colorIndex[code] & 15] : g_defaultPalette[code];
        std::memcpy(palette[code], rgb, 3);
        const bool contrast = colours.clut || colours.contrastAlpha;
        // The contrast is in the upper four bits: 240 / 16 * 17 gives 255, 128 gives 136, and
        // anything below 16 gives 0.
        palette[code][3] = contrast ? static_cast<uint8_t>(alpha[code] / 16 * 17) : 255;
    }
    out.width = w;
    out.height = h;
    out.rgba.resize(static_cast<size_t>(w) * h * 4);
    // The mask keeps each code within the four palette entries.
    for (size_t i = 0; i < codes.size(); ++i) std::memcpy(&out.rgba[i * 4], palette[codes[i] & 3], 4);
    return true;
}

bool VisibleRect(const SpuPicture& picture, PictureRect& out)
{
    // `left` starts past the last column and `right` before the first, so the first visible row
    // sets both.
    int left = picture.width, right = -1, top = -1, bottom = -1;
    for (int y = 0; y < picture.height; ++y) {
        const uint8_t* row = picture.rgba.data() + static_cast<size_t>(y) * picture.width * 4;
        int first = -1, last = -1;
        for (int x = 0; x < picture.width; ++x) {
            if (row[x * 4 + 3] == 0) continue;
            if (first < 0) first = x;
            last = x;
        }
        if (first < 0) continue;
        if (top < 0) top = y;
        bottom = y;
        left = std::min(left, first);
        right = std::max(right, last);
    }
    if (top < 0) return false;
    // Both edges are inclusive, hence the + 1: columns 10 to 19 make a width of 10.
    out = {left, top, right - left + 1, bottom - top + 1};
    return true;
}

// Copies row by row. `out` must not be `picture`, because it is resized before the source is read.
// In a picture 720 wide, a rectangle at x 10, y 2 starts at byte (2 * 720 + 10) * 4 = 5800.
void Crop(const SpuPicture& picture, const PictureRect& rect, SpuPicture& out)
{
    out.width = rect.width;
    out.height = rect.height;
    out.rgba.resize(static_cast<size_t>(rect.width) * rect.height * 4);
    for (int y = 0; y < rect.height; ++y)
        std::memcpy(&out.rgba[static_cast<size_t>(y) * rect.width * 4],
                    &picture.rgba[(static_cast<size_t>(rect.y + y) * picture.width + rect.x) * 4],
                    static_cast<size_t>(rect.width) * 4);
}

bool WritePng(COutputFile& file, const SpuPicture& picture)
{
    png_structp png = png_create_write_struct_2(PNG_LIBPNG_VER_STRING, nullptr, PngFailed, PngWarned, nullptr,
                                                TakeBlock, GiveBlock);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    // Errors raised by the libpng calls below return here with a nonzero value. `png` and `info`
    // are not changed after this point, so they still hold their values after the jump and can be
    // destroyed.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return false;
    }
    png_set_write_fn(png, &file, PngWrite, PngFlush);
    png_set_IHDR(png, info, picture.width, picture.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < picture.height; ++y)
        png_write_row(png, const_cast<png_bytep>(picture.rgba.data() + static_cast<size_t>(y) * picture.width * 4));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered bytes may fail to reach the disk only now, so the result of closing decides whether
    // the PNG was written.
    return file.Close();
}
