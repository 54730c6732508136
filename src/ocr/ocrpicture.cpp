/*
 * Turns an SPU's pixel codes into grey pictures of single text lines. ChooseShades gives each code
 * a grey, TextLines uses those greys to find the bands of rows with ink, and LinePicture crops and
 * enlarges one band. In all three a shade below 255 counts as ink, so the grey anti-aliasing code
 * widens bands and crops just as black does. ChooseShades checks that the codes match the stated
 * size; the other two rely on that.
 */
#include "ocr/ocrpicture.h"

#include <algorithm>
#include <array>
#include <cmath>

bool ParseOcrInk(const std::string& text, OcrInk& out)
{
    // `out` keeps its old value when the text is not known.
    if (text == "auto") out = OcrInk::AUTO;
    else if (text == "p") out = OcrInk::PATTERN;
    else if (text == "e1") out = OcrInk::EMPHASIS1;
    else if (text == "e2") out = OcrInk::EMPHASIS2;
    else return false;
    return true;
}

namespace {

// The code that holds most of the picture's edge pixels.
int EdgeCode(const SpuCodes& spu)
{
    std::array<int64_t, 4> count{};
    const int w = spu.width, h = spu.height;
    for (int x = 0; x < w; ++x) {
        ++count[spu.codes[static_cast<size_t>(x)] & 3];
        ++count[spu.codes[static_cast<size_t>(h - 1) * w + x] & 3];
    }
    // The first and last rows are already counted in full, so only the side pixels of the rows
    // between them are added.
    for (int y = 1; y + 1 < h; ++y) {
        ++count[spu.codes[static_cast<size_t>(y) * w] & 3];
        ++count[spu.codes[static_cast<size_t>(y) * w + w - 1] & 3];
    }
    // On a tie the lowest code wins, as max_element returns the first maximum.
    return static_cast<int>(std::max_element(count.begin(), count.end()) - count.begin());
}

// Each pixel's chessboard distance to the nearest paper pixel (or to the
// picture's edge), in two passes.
std::vector<uint16_t> Depths(const SpuCodes& spu, const std::array<bool, 4>& paper)
{
    const int w = spu.width, h = spu.height;
    std::vector<uint16_t> d(static_cast<size_t>(w) * h);
    auto at = [&](int x, int y) -> uint16_t {
        if (x < 0 || y < 0 || x >= w || y >= h) return 0;
        return d[static_cast<size_t>(y) * w + x];
    };
    // The first pass carries distances from the left and above, the second from the right and
    // below. Across a wide bar three rows high the first gives 1, 2, 3, and the second lowers that
    // to 1, 2, 1.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            if (paper[spu.codes[i] & 3]) {
                d[i] = 0;
                continue;
            }
            d[i] = static_cast<uint16_t>(
                std::min({at(x - 1, y), at(x - 1, y - 1), at(x, y - 1), at(x + 1, y - 1)}) + 1);
        }
    for (int y = h - 1; y >= 0; --y)
        for (int x = w - 1; x >= 0; --x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            if (d[i] == 0) continue;
            const int below = std::min({at(x + 1, y), at(x + 1, y + 1), at(x, y + 1), at(x - 1, y + 1)}) + 1;
            d[i] = static_cast<uint16_t>(std::min<int>(d[i], below));
        }
    return d;
}

bool RowHasInk(const SpuCodes& spu, const InkShades& shades, int y)
{
    const uint8_t* row = spu.codes.data() + static_cast<size_t>(y) * spu.width;
    for (int x = 0; x < spu.width; ++x)
        if (shades.shade[row[x] & 3] < 255) return true;
    return false;
}

}  // namespace

InkShades ChooseShades(const SpuCodes& spu, OcrInk ink)
{
    InkShades shades;
    // A picture whose size and codes disagree gets all paper, so HasInk is false and the pixels
    // are never indexed.
    if (spu.width <= 0 || spu.height <= 0 || spu.codes.size() != static_cast<size_t>(spu.width) * spu.height)
        return shades;
    if (ink != OcrInk::AUTO) {
        // The enum's order is the code's number: PATTERN is 1, EMPHASIS1 is 2, EMPHASIS2 is 3.
        shades.shade[static_cast<int>(ink)] = 0;
        return shades;
    }
    std::array<int64_t, 4> count{};
    for (const uint8_t c : spu.codes) ++count[c & 3];
    const int background = EdgeCode(spu);
    std::array<bool, 4> paper{};
    std::vector<int> visible;
    for (int c = 0; c < 4; ++c) {
        // The background is always paper, so at most three codes stay visible, and each has
        // pixels, which keeps the division for the mean below from dividing by zero.
        paper[c] = c == background || spu.contrast[c] == 0 || count[c] == 0;
        if (!paper[c]) visible.push_back(c);
    }
    if (visible.empty()) return shades;
    const std::vector<uint16_t> depth = Depths(spu, paper);
    std::array<double, 4> sum{};
    for (size_t i = 0; i < depth.size(); ++i) sum[spu.codes[i] & 3] += depth[i];
    std::array<double, 4> mean{};
    for (const int c : visible) mean[c] = sum[c] / static_cast<double>(count[c]);
    // Deepest first; codes with equal means keep their numeric order. With means of 3.0 for code
    // 1, 1.5 for code 3 and 1.0 for code 2, code 1 turns black, code 3 grey, and code 2 stays
    // white.
    std::stable_sort(visible.begin(), visible.end(), [&](int a, int b) { return mean[a] > mean[b]; });
    shades.shade[visible[0]] = 0;
    if (visible.size() == 3) shades.shade[visible[1]] = 128;
    return shades;
}

std::vector<RowBand> TextLines(const SpuCodes& spu, const InkShades& shades)
{
    std::vector<RowBand> bands;
    for (int y = 0; y < spu.height; ++y) {
        if (!RowHasInk(spu, shades, y)) continue;
        if (!bands.empty() && bands.back().last == y - 1) bands.back().last = y;
        else bands.push_back({y, y});
    }
    // Small bands join a neighbour until every band is a line's height.
    for (;;) {
        // Each turn merges one band and measures again, so the loop ends at the latest when a
        // single band is left.
        int tallest = 0;
        for (const RowBand& b : bands) tallest = std::max(tallest, b.Height());
        size_t small = bands.size();
        // `small` equal to the number of bands means none was found. With a tallest band of 30
        // rows, one of 11 is small (110 < 120) and one of 12 is not.
        for (size_t i = 0; i < bands.size() && small == bands.size(); ++i)
            if (bands.size() > 1 && bands[i].Height() * 10 < tallest * 4) small = i;
        if (small == bands.size()) break;
        // The neighbour below, unless the gap above is smaller or there is none below.
        size_t into = small + 1;
        // Both differences are one more than the real gap, so they compare fairly; equal gaps go
        // to the band below.
        if (into == bands.size() ||
            (small > 0 && bands[small].first - bands[small - 1].last < bands[into].first - bands[small].last))
            into = small - 1;
        // The merged band also takes in the empty rows between: 0..3 and 6..35 become 0..35.
        bands[into].first = std::min(bands[into].first, bands[small].first);
        bands[into].last = std::max(bands[into].last, bands[small].last);
        bands.erase(bands.begin() + static_cast<std::ptrdiff_t>(small));
    }
    return bands;
}

void LinePicture(const SpuCodes& spu, const InkShades& shades, const RowBand& band, OcrPicture& out)
{
    // These starting values leave right < left when no ink is found.
    int left = spu.width, right = -1;
    for (int y = band.first; y <= band.last; ++y) {
        const uint8_t* row = spu.codes.data() + static_cast<size_t>(y) * spu.width;
        for (int x = 0; x < spu.width; ++x)
            if (shades.shade[row[x] & 3] < 255) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    }
    if (right < left) {
        out = OcrPicture{};
        return;
    }
    // One paper pixel round the source, so that the scaled edges fade to white.
    const int sw = right - left + 3, sh = band.Height() + 2;
    auto source = [&](int x, int y) -> double {
        if (x <= 0 || y <= 0 || x >= sw - 1 || y >= sh - 1) return 255;
        return shades.shade[spu.codes[static_cast<size_t>(band.first + y - 1) * spu.width + left + x - 1] & 3];
    };
    // A band of 24 rows is doubled; one of 4 would need 12 times and stops at 8; one of 60 keeps
    // its size, as nothing is shrunk.
    const double scale = std::clamp(static_cast<double>(OCR_LINE_HEIGHT) / band.Height(), 1.0, 8.0);
    const int border = OCR_LINE_HEIGHT / 3;
    const int iw = static_cast<int>(std::lround(sw * scale)), ih = static_cast<int>(std::lround(sh * scale));
    out.width = iw + 2 * border;
    out.height = ih + 2 * border;
    // All starts white, and the loops fill only the inside, which leaves the border.
    out.grey.assign(static_cast<size_t>(out.width) * out.height, 255);
    for (int y = 0; y < ih; ++y) {
        // Maps the centre of an output pixel back to the source. At scale 2, row 0 gives -0.25,
        // held at 0, and row 3 gives 1.25: source row 1 with a quarter of row 2.
        const double fy = std::clamp((y + 0.5) / scale - 0.5, 0.0, sh - 1.0);
        const int y0 = static_cast<int>(fy), y1 = std::min(y0 + 1, sh - 1);
        const double ty = fy - y0;
        uint8_t* row = out.grey.data() + static_cast<size_t>(y + border) * out.width + border;
        for (int x = 0; x < iw; ++x) {
            const double fx = std::clamp((x + 0.5) / scale - 0.5, 0.0, sw - 1.0);
            const int x0 = static_cast<int>(fx), x1 = std::min(x0 + 1, sw - 1);
            const double tx = fx - x0;
            // Blends along x in both rows, then between the rows. The weights add up to 1, so the
            // result stays within 0..255.
            const double v = (source(x0, y0) * (1 - tx) + source(x1, y0) * tx) * (1 - ty) +
                             (source(x0, y1) * (1 - tx) + source(x1, y1) * tx) * ty;
            row[x] = static_cast<uint8_t>(std::lround(v));
        }
    }
}
