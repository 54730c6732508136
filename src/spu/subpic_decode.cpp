// CSubpic: run-length decoding of the two fields into the shared index
// bitmap, and rendering of that bitmap into a premultiplied 32-bit surface.
#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>
#include <iterator>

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

namespace {

// Eight bytes, the first in the high byte: one load where the machine allows.
inline uint64_t ReadBE64(const uint8_t* buffer, size_t offset)
{
    uint64_t value;
    std::memcpy(&value, buffer + offset, 8);
    if constexpr (std::endian::native == std::endian::little) value = __builtin_bswap64(value);
    return value;
}

// 16 bytes of each pixel code, for the stores of a run.
struct RunPattern {
    uint8_t bytes[16];
};
constexpr RunPattern RUN_PATTERNS[4] = {
    {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
    {{2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}},
    {{3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3}},
};

// Size in bits of the code that starts with a given byte: 0, 1, 2 or 3
// leading zero units mean forms 1 to 4, of 4, 8, 12 and 16 bits. A table
// lookup keeps the reader's chain from one code to the next short.
constexpr auto CODE_BITS = [] {
    std::array<uint8_t, 256> bits{};
    for (int first = 0; first < 256; ++first) {
        int zeroUnits = 0;
        while (zeroUnits < 3 && ((first >> (6 - 2 * zeroUnits)) & 3) == 0) ++zeroUnits;
        bits[first] = static_cast<uint8_t>(4 + 4 * zeroUnits);
    }
    return bits;
}();

}  // namespace

// The state of the field being decoded. It lives in locals while the field
// runs, not in the members: the bitmap stores are byte stores, which may
// alias any member as far as the compiler knows, and would force a reload of
// member state after every run. The members take its values at the end.
struct CSubpic::FieldCursor {
    // Reader: the field's next bits, high bits first, in `cache`; `cached` of
    // them are data. Once the data has ended, the bits after those are zero,
    // just as the 2-bit reads answer 0 past the end of the SPU's bytes.
    const uint8_t* bytes;
    int32_t size;
    int32_t nextByte;  // first byte not taken into `cached`
    uint64_t cache;
    int32_t cached;
    // Writer; with `store` false (a measure) no pixel is written.
    bool store;
    int32_t width, height, outPos, lineX, line;
    // Bit k set when a run of code k lies on the current line.
    uint32_t lineCodes;
    // First decode only: the first and last line of each set of codes that
    // a line holds (bit k for code k). Lines come in ascending order, so a
    // line costs one compare and one store; the codes' own bounds follow
    // from these at the end.
    bool recordLines;
    int32_t setFirst[16], setLast[16];

    void RecordLine(int at, uint32_t codes)
    {
        if (setFirst[codes] > at) setFirst[codes] = at;
        setLast[codes] = std::max(setLast[codes], at);
    }

    int32_t BitsRead() const { return nextByte * 8 - cached; }

    void Refill()
    {
        if (nextByte <= size - 8) {
            // Whole bytes only are counted as taken; the low bits may hold the
            // start of the next byte, which the next refill ORs in again.
            cache |= ReadBE64(bytes, static_cast<size_t>(nextByte)) >> cached;
            const int taken = (63 - cached) >> 3;
            nextByte += taken;
            cached += 8 * taken;
        } else {
            for (; cached <= 56 && nextByte < size; ++nextByte, cached += 8)
                cache |= static_cast<uint64_t>(bytes[nextByte]) << (56 - cached);
        }
    }

    // One code: the 2-bit units of its form read at once from the next 16
    // bits. The form's size comes from the first byte (see CODE_BITS); the
    // length is the bits before the 2-bit pixel code that ends the form, its
    // leading zero units included. False when the code does not fit in the
    // data that is left: then nothing is read.
    bool ReadCode(int& length, uint8_t& code)
    {
        if (cached < 16) Refill();
        const int bits = CODE_BITS[cache >> 56];
        if (bits > cached) return false;
        const uint32_t window = static_cast<uint32_t>(cache >> 48);
        length = static_cast<int>(window >> (18 - bits));
        code = static_cast<uint8_t>((window >> (16 - bits)) & 3);
        cache <<= bits;
        cached -= bits;
        return true;
    }

    // Each line's data starts on a byte boundary: skip the filler nibble.
    void SkipFiller()
    {
        if ((cached & 7) == 4) {
            cache <<= 4;
            cached -= 4;
        }
    }
};

namespace {

// Stores a run of `length` (1 or more) pixels at `out`, `room` (at least
// `length`) being what is left of the line. Short runs, the most common, take
// one 16-byte store when the line has room for it: the bytes past the run are
// rewritten by the runs that follow, and a line whose data stops early is
// cleared after the field.
inline void FillRun(uint8_t* out, int length, int room, uint8_t code)
{
    const RunPattern& pattern = RUN_PATTERNS[code & 3];
    if (room >= 16) {
        std::memcpy(out, &pattern, 16);
        if (length > 16) {
            uint8_t* const last = out + length - 16;
            for (uint8_t* at = out + 16; at < last; at += 16) std::memcpy(at, &pattern, 16);
            std::memcpy(last, &pattern, 16);
        }
    } else if (length >= 8) {
        std::memcpy(out, &pattern, 8);
        std::memcpy(out + length - 8, &pattern, 8);
    } else if (length >= 4) {
        std::memcpy(out, &pattern, 4);
        std::memcpy(out + length - 4, &pattern, 4);
    } else {
        out[0] = code;
        out[length >> 1] = code;
        out[length - 1] = code;
    }
}

}  // namespace

// Stores one run on the current line. A run longer than what is left of the
// line stops at the line's end (the data cannot spill into the next line).
// Lines at or below `height` are read but not stored. Returns -1 once the
// field has reached `height`. Inlined into the field's loop, also at -O2.
[[gnu::always_inline]] inline int CSubpic::PutRun(FieldCursor& c, int length, uint8_t code)
{
    const int room = c.width - c.lineX;
    if (length == 0 || length > room) length = room;
    if (c.store && c.line < c.height) FillRun(g_indexBitmap + c.outPos, length, room, code);
    // The codes of a line come from its runs, without reading the line back.
    c.lineCodes |= 1u << code;
    c.outPos += length;
    c.lineX += length;

    if (c.lineX == c.width) {
        if (c.recordLines && c.line < c.height) c.RecordLine(c.line, c.lineCodes);
        c.outPos += c.width;  // over the other field's line
        c.lineX = 0;
        c.lineCodes = 0;
        c.line += 2;
        c.SkipFiller();
        if (c.recordLines && c.line < LINE_START_ENTRIES) lineStart[c.line] = static_cast<uint16_t>(c.BitsRead() >> 3);
    }
    return c.line < c.height ? 0 : -1;
}

// Returns 0 when the field reached `height`, -1 when its data ran out first;
// the lines it did not reach are then cleared to background, so that they
// never show the pixels of an earlier decode.
int CSubpic::DecodeField(bool bottom, bool store)
{
    const int start = bottom ? bottomFieldOffset : topFieldOffset;
    FieldCursor c{};
    c.bytes = bytes;
    c.size = size;
    c.nextByte = start;
    c.store = store;
    c.width = width;
    c.height = height;
    c.outPos = bottom ? width : 0;
    c.line = bottom ? 1 : 0;
    c.recordLines = !decoded;
    if (c.recordLines) {
        std::fill(std::begin(c.setFirst), std::end(c.setFirst), INT32_MAX);
        std::fill(std::begin(c.setLast), std::end(c.setLast), -1);
    }

    int result = 0;
    for (;;) {
        int length;
        uint8_t code;
        if (!c.ReadCode(length, code)) {
            result = -1;
            break;
        }
        if (PutRun(c, length, code) != 0) break;
    }
    if (result != 0) {
        // The unit reads stop at the end of the bytes.
        const int end = std::max(start, c.size);
        int at = c.outPos;
        int count = c.width - c.lineX;  // the rest of the line it stopped in, then whole lines
        for (int l = c.line; l < c.height; l += 2, at += count + c.width, count = c.width) {
            if (store) std::memset(g_indexBitmap + at, 0, static_cast<size_t>(count));
            // Shown as background, so counted as such.
            if (c.recordLines) c.RecordLine(l, l == c.line ? c.lineCodes | 1u : 1u);
        }
        // The lines after it have no data of their own: a move that drops
        // lines finds the end of the field's data there.
        if (c.recordLines)
            for (int l = c.line + 2; l <= c.height + 1 && l < LINE_START_ENTRIES; l += 2)
                lineStart[l] = static_cast<uint16_t>(end);
    }
    if (c.recordLines) {
        for (uint32_t set = 1; set < 16; ++set) {
            if (c.setLast[set] < 0) continue;
            for (int k = 0; k < 4; ++k) {
                if (!(set & (1u << k))) continue;
                if (codeFirstLine[k] < 0 || c.setFirst[set] < codeFirstLine[k])
                    codeFirstLine[k] = static_cast<int16_t>(c.setFirst[set]);
                codeLastLine[k] = static_cast<int16_t>(std::max<int>(codeLastLine[k], c.setLast[set]));
            }
        }
    }
    return result;
}

uint8_t CSubpic::VisibleCodes() const
{
    uint8_t visible = 0;
    bool contrastSet = false;
    for (int q = 0; q < dcsqCount; ++q) {
        for (int c = 0; c < dcsq[q].commandCount; ++c) {
            const DcsqCommand& command = dcsq[q].commands[c];
            // Changes of colour and contrast by region: any code may show.
            if (command.code == CMD_CHG_COLCON) return 15;
            if (command.code != CMD_SET_CONTRAST) continue;
            contrastSet = true;
            // e2 e1 | p b; a recorded command has both argument bytes.
            const uint8_t* a = bytes + command.offset + 1;
            visible |= ((a[1] & 15) ? 1 : 0) | ((a[1] >> 4) ? 2 : 0) | ((a[0] & 15) ? 4 : 0) | ((a[0] >> 4) ? 8 : 0);
        }
    }
    // No contrast of its own, or none above 0 (a menu's highlight takes its
    // contrast from the menu): every code may show.
    return contrastSet && visible != 0 ? visible : 15;
}

void CSubpic::UpdateUsedLines()
{
    const uint8_t visible = VisibleCodes();
    int first = INT32_MAX, last = -1;
    for (int k = 0; k < 4; ++k) {
        if (!(visible & (1 << k)) || codeLastLine[k] < 0) continue;
        first = std::min<int>(first, codeFirstLine[k]);
        last = std::max<int>(last, codeLastLine[k]);
    }
    firstUsedLine = static_cast<int16_t>(last < 0 ? 0 : first);
    lastUsedLine = static_cast<int16_t>(last);
}

void CSubpic::StartRecords()
{
    if (!lineStart) lineStart = new uint16_t[LINE_START_ENTRIES]();
    lineStart[0] = topFieldOffset;
    lineStart[1] = bottomFieldOffset;
    std::fill(std::begin(codeFirstLine), std::end(codeFirstLine), -1);
    std::fill(std::begin(codeLastLine), std::end(codeLastLine), -1);
}

int CSubpic::Measure()
{
    if (decoded) return 0;
    if (!complete || !AreaFits()) return -1;
    StartRecords();
    DecodeField(false, false);
    DecodeField(true, false);
    decoded = true;
    UpdateUsedLines();
    return 0;
}

int CSubpic::Decode()
{
    std::lock_guard<std::recursive_mutex> lock(IndexBitmapLock());
    if (!complete) return -1;
    g_indexBitmapSpu = nullptr;
    if (!AreaFits()) return -1;

    const bool first = !decoded;
    if (first) StartRecords();
    DecodeField(false, true);
    DecodeField(true, true);

    decoded = true;
    if (first) UpdateUsedLines();
    g_indexBitmapSpu = this;
    return 0;
}

namespace {

// Two output pixels side by side: code i & 3 on the left, i >> 2 on the right.
struct PixelPairs {
    uint64_t pair[16];
};

PixelPairs MakePixelPairs(const uint32_t lut[4])
{
    PixelPairs p;
    for (int i = 0; i < 16; ++i) {
        const uint32_t two[2] = {lut[i & 3], lut[i >> 2]};
        std::memcpy(&p.pair[i], two, 8);
    }
    return p;
}

// Eight index bytes, the first in the low byte.
inline uint64_t LoadCodes(const uint8_t* row)
{
    uint64_t codes;
    std::memcpy(&codes, row, 8);
    if constexpr (std::endian::native == std::endian::big) codes = __builtin_bswap64(codes);
    return codes;
}

constexpr uint64_t EVERY_BYTE = 0x0101010101010101ull;

// Eight copies of the pixel pair `two`, in 16-byte stores. The stores are
// written out, not looped, so that -O2 gives the same code as -O3.
inline void StoreSameEight(uint8_t* at, uint64_t two)
{
    const uint64_t four[2] = {two, two};
    std::memcpy(at, four, 16);
    std::memcpy(at + 16, four, 16);
}

// Eight pixels: eight equal codes take two 16-byte stores of one pixel,
// others four stores of a pixel pair.
inline void RenderEight(uint64_t codes, const PixelPairs& pairs, uint8_t* at)
{
    if (codes == EVERY_BYTE * (codes & 0xFF)) {
        StoreSameEight(at, pairs.pair[(codes & 3) * 5]);
    } else {
        // Bits 16k to 16k + 3: code 2k, then code 2k + 1.
        const uint64_t masked = codes & (EVERY_BYTE * 3);
        const uint64_t joined = masked | (masked >> 6);
        std::memcpy(at, &pairs.pair[joined & 15], 8);
        std::memcpy(at + 8, &pairs.pair[(joined >> 16) & 15], 8);
        std::memcpy(at + 16, &pairs.pair[(joined >> 32) & 15], 8);
        std::memcpy(at + 24, &pairs.pair[(joined >> 48) & 15], 8);
    }
}

// One bitmap row into output pixels. Most of a subtitle lies in runs: sixteen
// equal codes are tested for first, then eight. Any alignment of the surface
// is fine.
void RenderRow(const uint8_t* row, int columns, const uint32_t lut[4], const PixelPairs& pairs, uint8_t* out)
{
    int x = 0;
    for (; x + 16 <= columns; x += 16) {
        const uint64_t left = LoadCodes(row + x), right = LoadCodes(row + x + 8);
        const uint64_t same = EVERY_BYTE * (left & 0xFF);
        if (left == same && right == same) {
            const uint64_t two = pairs.pair[(left & 3) * 5];
            StoreSameEight(out + 4 * x, two);
            StoreSameEight(out + 4 * x + 32, two);
        } else {
            RenderEight(left, pairs, out + 4 * x);
            RenderEight(right, pairs, out + 4 * x + 32);
        }
    }
    for (; x + 8 <= columns; x += 8) RenderEight(LoadCodes(row + x), pairs, out + 4 * x);
    for (; x < columns; ++x) std::memcpy(out + 4 * x, &lut[row[x] & 3], 4);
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
    const PixelPairs pairs = MakePixelPairs(lut);

    const bool ours = g_indexBitmapSpu == this && AreaFits();
    const int columns = ours ? std::max(0, std::min(width, stride)) : 0;
    const size_t rowBytes = static_cast<size_t>(stride) * 4;
    uint8_t* out = pixels;
    for (int r = height - 1; r >= 0; --r, out += rowBytes) {
        if (columns > 0) RenderRow(g_indexBitmap + static_cast<size_t>(r) * width, columns, lut, pairs, out);
        // The padding is a few pixels: stored inline, not through a call per row.
        for (uint8_t* pad = out + 4 * static_cast<size_t>(columns); pad < out + rowBytes; pad += 4)
            std::memset(pad, 0, 4);
    }
    return &g_renderPalette[0][0];
}
