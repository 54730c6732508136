// CSubpic: run-length decoding of the two fields into the shared index
// bitmap, and rendering of that bitmap into a premultiplied 32-bit surface.
#include <algorithm>
#include <cstring>

#include "spu/subpic.h"

uint8_t g_indexBitmap[INDEX_BITMAP_SIZE];
uint8_t g_renderPalette[4][3];
const uint8_t g_defaultPalette[4][3] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
const CSubpic* g_indexBitmapSpu = nullptr;

std::recursive_mutex& IndexBitmapLock()
{
    static std::recursive_mutex lock;
    return lock;
}

// The area must fit the bitmap (width * height bytes) and the line table
// (entries 0 to height + 1). A display area beyond either is not decoded at
// all rather than clipped: a clipped picture would be moved and written back
// from a partial line table.
bool CSubpic::AreaFits() const
{
    return width > 0 && height > 0 && width <= INDEX_BITMAP_SIZE / height && height + 1 < LINE_START_ENTRIES;
}

// The next 2-bit unit, high bits of each byte first. Past the end of the
// SPU's bytes it answers 0 and sets outOfData: the field then stops.
int CSubpic::Read2()
{
    if (bytePos < 0 || bytePos >= size) {
        outOfData = true;
        return 0;
    }
    const int unit = (bytes[bytePos] >> (bitPos - 1)) & 3;
    if (bitPos == 1) {
        bitPos = 7;
        ++bytePos;
    } else {
        bitPos -= 2;
    }
    return unit;
}

int CSubpic::Read4()
{
    const int high = Read2();
    return high * 4 + Read2();
}

int CSubpic::Read8()
{
    const int high = Read4();
    return high * 16 + Read4();
}

// Stores one run on the current line. A run longer than what is left of the
// line stops at the line's end (the data cannot spill into the next line).
// Lines at or below `height` are read but not stored. Returns -1 once the
// field has reached `height`.
int CSubpic::PutRun(int length, uint8_t code)
{
    const int room = width - lineX;
    if (length == 0 || length > room) length = room;
    if (line < height) std::memset(g_indexBitmap + outPos, code, length);
    // A line is uniform when all its runs share one code: the runs tell it
    // without reading the line back.
    if (lineX == 0) {
        lineCode = code;
        lineMixed = false;
    } else if (code != lineCode) {
        lineMixed = true;
    }
    outPos += length;
    lineX += length;

    if (lineX == width) {
        if (line < height) {
            if (lineMixed) {
                if (firstUsedLine == -1) firstUsedLine = static_cast<int16_t>(line);
                lastSeenLine = static_cast<int16_t>(line);
            }
        }
        outPos += width;  // over the other field's line
        lineX = 0;
        line += 2;
        // Each line's data starts on a byte boundary: skip the filler nibble.
        if (bitPos == 3) {
            bitPos = 7;
            ++bytePos;
        }
        if (!decoded && line < LINE_START_ENTRIES) lineStart[line] = static_cast<uint16_t>(bytePos);
    }
    return line < height ? 0 : -1;
}

// Returns 0 when the field reached `height`, -1 when its data ran out first
// (the lines not reached keep the background that Decode cleared them to).
int CSubpic::DecodeField(bool bottom)
{
    bitPos = 7;
    lineX = 0;
    outOfData = false;
    if (bottom) {
        bytePos = bottomFieldOffset;
        outPos = width;
        line = 1;
    } else {
        bytePos = topFieldOffset;
        outPos = 0;
        line = 0;
    }
    for (;;) {
        int length = Read2();  // form 1: 1 to 3
        if (length == 0) {
            length = Read2();  // form 2: 4 to 15
            if (length != 0) {
                length = length * 4 + Read2();
            } else {
                length = Read2();  // form 3: 16 to 63
                if (length != 0)
                    length = length * 16 + Read4();
                else
                    length = Read8();  // form 4: 0 to 255, 0 to the line's end
            }
        }
        const uint8_t code = static_cast<uint8_t>(Read2());
        if (outOfData) return -1;
        if (PutRun(length, code) != 0) return 0;
    }
}

int CSubpic::Decode()
{
    std::lock_guard<std::recursive_mutex> lock(IndexBitmapLock());
    if (!complete) return -1;
    g_indexBitmapSpu = nullptr;
    if (!AreaFits()) return -1;

    if (!decoded) {
        lineStart[0] = topFieldOffset;
        lineStart[1] = bottomFieldOffset;
    }
    // Lines that a short field never reaches show background, not the
    // pixels of whatever was decoded before.
    std::memset(g_indexBitmap, 0, static_cast<size_t>(width) * height);
    DecodeField(false);
    DecodeField(true);

    decoded = true;
    if (lastUsedLine == -1) lastUsedLine = lastSeenLine;
    if (firstUsedLine == -1) firstUsedLine = 0;
    g_indexBitmapSpu = this;
    return 0;
}

namespace {

// One bitmap row into output pixels through the four-entry table; a surface
// that is not 4-byte aligned takes the bytewise path.
void RenderRow(const uint8_t* row, int columns, const uint32_t lut[4], uint8_t* out)
{
    if (reinterpret_cast<uintptr_t>(out) % alignof(uint32_t) != 0) {
        for (int x = 0; x < columns; ++x) std::memcpy(out + 4 * x, &lut[row[x] & 3], 4);
        return;
    }
    uint32_t* px = reinterpret_cast<uint32_t*>(out);
    for (int x = 0; x < columns; ++x) px[x] = lut[row[x] & 3];
}

}  // namespace

const uint8_t* CSubpic::Render(uint8_t* pixels, const Clut* clut)
{
    std::lock_guard<std::recursive_mutex> lock(IndexBitmapLock());
    int a[4];
    if (clut) {
        for (int k = 0; k < 4; ++k) {
            std::memcpy(g_renderPalette[k], clut->rgb[colorIndex[k] & 15], 3);
            a[k] = alpha[k];
        }
    } else {
        std::memcpy(g_renderPalette, g_defaultPalette, sizeof g_renderPalette);
        for (int k = 0; k < 4; ++k) a[k] = 255;
    }

    // Only this SPU's own decode is drawn; a bitmap that holds another SPU (or
    // nothing, after a refused decode) gives a transparent surface.
    // The four output pixels, premultiplied, in memory order B, G, R, A: one
    // table lookup per pixel instead of three divisions.
    uint8_t quad[4][4];
    for (int i = 0; i < 4; ++i) {
        const uint8_t* rgb = g_renderPalette[i];
        quad[i][0] = static_cast<uint8_t>(rgb[2] * a[i] / 255);
        quad[i][1] = static_cast<uint8_t>(rgb[1] * a[i] / 255);
        quad[i][2] = static_cast<uint8_t>(rgb[0] * a[i] / 255);
        quad[i][3] = static_cast<uint8_t>(a[i]);
    }
    uint32_t lut[4];
    std::memcpy(lut, quad, sizeof lut);

    const bool ours = g_indexBitmapSpu == this && AreaFits();
    const int columns = ours ? std::max(0, std::min(width, stride)) : 0;
    const size_t rowBytes = static_cast<size_t>(stride) * 4;
    uint8_t* out = pixels;
    for (int r = height - 1; r >= 0; --r, out += rowBytes) {
        if (columns > 0) RenderRow(g_indexBitmap + static_cast<size_t>(r) * width, columns, lut, out);
        std::memset(out + 4 * columns, 0, rowBytes - 4 * static_cast<size_t>(columns));
    }
    return &g_renderPalette[0][0];
}
