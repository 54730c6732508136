// The pictures the recogniser reads (which pixel codes are ink, the lines,
// the scaled line picture) and the languages (names, data, packages).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fixtures/test_util.h"
#include "ocr/ocrcache.h"
#include "ocr/ocrlanguage.h"
#include "ocr/ocrpicture.h"

namespace {

// A caption-like picture: background code `b` all round; a box of `outline`
// 2 pixels wide, inside it a ring of `between` 1 pixel wide, inside that a
// solid fill of `fill` (a thick stroke of text as authoring tools draw it).
// Several such strokes side by side.
SpuCodes Strokes(int b, int fill, int outline, int between, std::array<int, 4> contrast = {0, 15, 15, 15})
{
    SpuCodes s;
    s.width = 60;
    s.height = 20;
    s.codes.assign(static_cast<size_t>(s.width) * s.height, static_cast<uint8_t>(b));
    for (int stroke = 0; stroke < 3; ++stroke) {
        const int x0 = 3 + stroke * 19;
        for (int y = 2; y < 18; ++y)
            for (int x = x0; x < x0 + 16; ++x) {
                const int edge = std::min({x - x0, x0 + 15 - x, y - 2, 17 - y});
                const int code = edge < 2 ? outline : edge < 3 ? between : fill;
                if (code >= 0) s.codes[static_cast<size_t>(y) * s.width + x] = static_cast<uint8_t>(code);
            }
    }
    for (int c = 0; c < 4; ++c) s.contrast[c] = static_cast<uint8_t>(contrast[static_cast<size_t>(c)]);
    return s;
}

std::array<int, 4> Shades(const InkShades& s) { return {s.shade[0], s.shade[1], s.shade[2], s.shade[3]}; }

}  // namespace

// Which codes become ink (0), anti-aliasing (128) and paper (255): the
// deepest visible code is the text, whatever code the authoring gave it.
TEST(OcrPicture, TheDeepestVisibleCodeIsInk)
{
    struct Case {
        const char* name;
        SpuCodes spu;
        OcrInk ink;
        std::array<int, 4> shades;  // b, p, e1, e2
    } const cases[] = {
        {"fill p, outline e1, between e2", Strokes(0, 1, 2, 3), OcrInk::AUTO, {255, 0, 255, 128}},
        {"fill e2, outline p, between e1", Strokes(0, 3, 1, 2), OcrInk::AUTO, {255, 255, 128, 0}},
        {"fill e1, outline e2, between p", Strokes(0, 2, 3, 1), OcrInk::AUTO, {255, 128, 0, 255}},
        {"fill p, outline e1, no anti-aliasing", Strokes(0, 1, 2, 2), OcrInk::AUTO, {255, 0, 255, 255}},
        {"fill only", Strokes(0, 2, 2, 2), OcrInk::AUTO, {255, 255, 0, 255}},
        // A visible box behind the text: its code is on the edge, paper.
        {"opaque background", Strokes(0, 1, 2, 3, {15, 15, 15, 15}), OcrInk::AUTO, {255, 0, 255, 128}},
        // Background e2 (the code on the edge), whatever its contrast.
        {"background e2", Strokes(3, 1, 0, 2, {15, 15, 15, 15}), OcrInk::AUTO, {255, 0, 128, 255}},
        // A code with contrast 0 draws nothing: never ink.
        {"hidden outline", Strokes(0, 1, 2, 3, {0, 15, 0, 15}), OcrInk::AUTO, {255, 0, 255, 255}},
        {"everything hidden", Strokes(0, 1, 2, 3, {0, 0, 0, 0}), OcrInk::AUTO, {255, 255, 255, 255}},
        {"named: e1", Strokes(0, 1, 2, 3), OcrInk::EMPHASIS1, {255, 255, 0, 255}},
        {"named: p", Strokes(0, 3, 1, 2), OcrInk::PATTERN, {255, 0, 255, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Shades(ChooseShades(c.spu, c.ink)), c.shades);
    }
    OcrInk ink;
    EXPECT_TRUE(ParseOcrInk("e2", ink));
    EXPECT_EQ(ink, OcrInk::EMPHASIS2);
    EXPECT_FALSE(ParseOcrInk("b", ink));
    EXPECT_FALSE(ParseOcrInk("E1", ink));
}

// Lines are bands of rows with ink apart by empty rows; the dots over an
// umlaut, apart from their letters by an empty row, stay with their line.
TEST(OcrPicture, LinesSplitAtEmptyRowsAndKeepTheirDots)
{
    SpuCodes s;
    s.width = 40;
    s.height = 60;
    s.codes.assign(static_cast<size_t>(s.width) * s.height, 0);
    s.contrast[1] = 15;
    auto fill = [&](int y0, int y1, int x0, int x1) {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) s.codes[static_cast<size_t>(y) * s.width + x] = 1;
    };
    fill(2, 3, 5, 6);      // the dots, 2 rows
    fill(5, 20, 2, 30);    // line 1
    fill(30, 45, 2, 35);   // line 2
    fill(47, 48, 10, 12);  // a comma's tail below an empty row
    InkShades shades;
    shades.shade[1] = 0;
    const std::vector<RowBand> lines = TextLines(s, shades);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].first, 2);
    EXPECT_EQ(lines[0].last, 20);
    EXPECT_EQ(lines[1].first, 30);
    EXPECT_EQ(lines[1].last, 48);

    // The line's picture: cropped to its ink, scaled to the line height,
    // black inside, white all round.
    OcrPicture picture;
    LinePicture(s, shades, lines[1], picture);
    const double scale = static_cast<double>(OCR_LINE_HEIGHT) / lines[1].Height();
    const int border = OCR_LINE_HEIGHT / 3;
    EXPECT_NEAR(picture.height, (lines[1].Height() + 2) * scale + 2 * border, 1);
    EXPECT_NEAR(picture.width, (35 - 2 + 3) * scale + 2 * border, 1);
    auto at = [&](int x, int y) { return picture.grey[static_cast<size_t>(y) * picture.width + x]; };
    EXPECT_EQ(at(picture.width / 2, picture.height / 3), 0);
    for (int x = 0; x < picture.width; ++x) {
        EXPECT_EQ(at(x, 0), 255);
        EXPECT_EQ(at(x, picture.height - 1), 255);
    }
    for (int y = 0; y < picture.height; ++y) EXPECT_EQ(at(0, y), 255);

    // No ink: no lines.
    EXPECT_TRUE(TextLines(s, InkShades{}).empty());
}

TEST(OcrLanguage, DvdCodesMapToTesseractNames)
{
    const std::pair<const char*, const char*> cases[] = {
        {"en", "eng"}, {"fr", "fra"}, {"de", "deu"}, {"EN", "eng"}, {"Fr", "fra"}, {"zh", "chi_sim"},
        {"no", "nor"}, {"iw", "heb"}, {"xx", ""},   {"", ""},      {"eng", ""},   {"e", ""},
    };
    for (const auto& [two, name] : cases) EXPECT_EQ(TesseractLanguage(two), name) << two;
    EXPECT_EQ(TessdataPackage("fra"), "tesseract-ocr-fra");
    EXPECT_EQ(TessdataPackage("chi_sim"), "tesseract-ocr-chi-sim");
    EXPECT_EQ(TessdataPackage("ENG"), "tesseract-ocr-eng");
    for (const char* good : {"eng", "eng+fra", "chi_sim"}) EXPECT_TRUE(ValidTesseractLanguages(good)) << good;
    for (const char* bad : {"", "+eng", "eng+", "eng++fra", "../eng", "eng fra", "/tmp/x"})
        EXPECT_FALSE(ValidTesseractLanguages(bad)) << bad;
}

// The data of each language is looked for in TESSDATA_PREFIX (itself or its
// tessdata folder); the first missing one is named.
TEST(OcrLanguage, MissingDataIsNamed)
{
    const std::string dir = test_util::ScratchDir("ocr_tessdata");
    std::filesystem::create_directories(dir + "/tessdata");
    std::ofstream(dir + "/tessdata/eng.traineddata") << "x";
    const char* before = std::getenv("TESSDATA_PREFIX");
    const std::string saved = before ? before : "";
    ::setenv("TESSDATA_PREFIX", dir.c_str(), 1);
    std::string missing;
    EXPECT_EQ(TessdataFolder(), dir + "/tessdata");
    EXPECT_TRUE(TessdataHas("eng", missing));
    EXPECT_FALSE(TessdataHas("eng+fra", missing));
    EXPECT_EQ(missing, "fra");
    ::setenv("TESSDATA_PREFIX", (dir + "/tessdata/").c_str(), 1);
    EXPECT_EQ(TessdataFolder(), dir + "/tessdata");
    EXPECT_FALSE(TessdataHas("deu", missing));
    EXPECT_EQ(missing, "deu");
    if (before) ::setenv("TESSDATA_PREFIX", saved.c_str(), 1);
    else ::unsetenv("TESSDATA_PREFIX");
    EXPECT_EQ(TessdataFolder(), before ? saved : "/usr/share/tesseract-ocr/5/tessdata");
}

// The text cache: what Save writes Load reads back (lines and backslashes
// too); a file that is not whole is ignored, never half taken.
TEST(OcrTextCache, SavesWholeAndIgnoresADamagedFile)
{
    const std::string dir = test_util::ScratchDir("ocr_text_cache");
    const std::string path = dir + "/sub/ocr-1.txt";
    COcrTextCache cache;
    cache.Put(0x1234, "Two lines\nwith a \\ in them");
    cache.Put(0xfedcba9876543210ull, "");
    std::string error;
    ASSERT_TRUE(cache.Save(path, error)) << error;
    COcrTextCache read;
    ASSERT_TRUE(read.Load(path));
    ASSERT_EQ(read.Size(), 2u);
    ASSERT_NE(read.Find(0x1234), nullptr);
    EXPECT_EQ(*read.Find(0x1234), "Two lines\nwith a \\ in them");
    EXPECT_EQ(*read.Find(0xfedcba9876543210ull), "");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir + "/sub"), std::filesystem::directory_iterator()), 1);

    const std::string key = "0000000000001234\t";
    const struct {
        const char* what;
        std::string body;
    } damaged[] = {
        {"another header", "tessera-ocr 2\n" + key + "a\nend\n"},
        {"cut short", "tessera-ocr 1\n" + key + "a\n"},
        {"a short key", "tessera-ocr 1\n00001234\ta\nend\n"},
        {"a key that is no number", "tessera-ocr 1\n00000000000012x4\ta\nend\n"},
        {"an unknown escape", "tessera-ocr 1\n" + key + "a\\tb\nend\n"},
        {"a lone backslash", "tessera-ocr 1\n" + key + "a\\\nend\n"},
        {"binary", std::string("\x00\xff\x13", 3)},
        {"empty", ""},
    };
    for (const auto& d : damaged) {
        SCOPED_TRACE(d.what);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << d.body;
        COcrTextCache c;
        c.Put(7, "old");
        EXPECT_FALSE(c.Load(path));
        EXPECT_EQ(c.Size(), 0u);
    }
    // A file that is not there, and a folder that cannot be made.
    EXPECT_FALSE(read.Load(dir + "/none.txt"));
    std::ofstream(dir + "/file") << "x";
    EXPECT_FALSE(cache.Save(dir + "/file/ocr-1.txt", error));
    EXPECT_NE(error, "");
}
