// The pictures the recogniser reads of one SPU: from its pixel codes, the
// text alone in black on white (outline, background and anything hidden in
// white), one picture per line of text, scaled so that a line's height suits
// the recogniser, with a white border. No Qt, no Tesseract: plain pixels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Which pixel codes carry the text. AUTO decides from the SPU itself (see
// ChooseShades); the others take that one code as ink, every other as paper.
enum class OcrInk { AUTO, PATTERN, EMPHASIS1, EMPHASIS2 };

// "p", "e1", "e2" (and "auto"); false for any other text.
bool ParseOcrInk(const std::string& text, OcrInk& out);

// The grey of each pixel code, 0 (ink) to 255 (paper).
struct InkShades {
    uint8_t shade[4] = {255, 255, 255, 255};
    bool HasInk() const { return shade[0] < 255 || shade[1] < 255 || shade[2] < 255 || shade[3] < 255; }
};

// The SPU's pixel codes (0 background, 1 pattern, 2 emphasis 1, 3 emphasis 2),
// top row first, and each code's contrast (0 transparent .. 15 opaque).
struct SpuCodes {
    int width = 0, height = 0;
    std::vector<uint8_t> codes;
    uint8_t contrast[4] = {};
};

// AUTO: the code most frequent on the picture's edge is the background, and
// paper; so is every code with contrast 0 or no pixel. Of the codes left
// (the visible ones), the text's fill lies deepest inside the shapes: each
// pixel's distance to the nearest background pixel, averaged per code. The
// deepest code is ink (black); of three visible codes the shallowest is the
// outline (paper) and the one between, the anti-aliasing between fill and
// outline, grey (128); of two, the other is the outline. One visible code is
// the ink. A set whose captions are drawn otherwise names its ink code.
InkShades ChooseShades(const SpuCodes& spu, OcrInk ink);

// The rows of one line of text, first..last, within the SPU.
struct RowBand {
    int first = 0, last = -1;
    int Height() const { return last - first + 1; }
};

// The lines of text: bands of rows holding ink, apart by rows without any.
// A band less than 40 % of the tallest one's height (the dots of an umlaut,
// an accent over a capital, a comma's tail cut off) joins its nearest
// neighbour, below first.
std::vector<RowBand> TextLines(const SpuCodes& spu, const InkShades& shades);

struct OcrPicture {
    int width = 0, height = 0;
    std::vector<uint8_t> grey;  // width * height, top row first
};

// The height in pixels that a line of text is scaled to.
constexpr int OCR_LINE_HEIGHT = 48;

// One line's picture: its rows, cropped to the columns holding ink, scaled
// (bilinear, from the shades) so that the band is OCR_LINE_HEIGHT high (at
// most 8 times), with a white border of a third of that all round.
void LinePicture(const SpuCodes& spu, const InkShades& shades, const RowBand& band, OcrPicture& out);
