// ExportText on a generated set of captions drawn from known text: each
// format writes one file per stream, in order, with top and forced captions
// marked; the cache spares what it holds unless the language or ink is
// overridden; forced only, a stop and a taken name.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "catalog/subpiccatalog.h"
#include "fixtures/spu_encoder.h"
#include "fixtures/test_util.h"
#include "fixtures/textcaption.h"
#include "fixtures/vob_writer.h"
#include "ocr/ocrcache.h"
#include "ocr/textexport.h"
#include "spu/subpic.h"

namespace {

// Draws four known captions into a subtitle stream once per process, then has ExportText recognise
// them and compares files, result and report with the plan. The suite's set-up writes the set and
// leaves its paths, or the reason to skip, in static members; before each test SetUp opens and
// scans the set into a fresh catalog and picks an output folder. Tests change a request and run it
// through Export, which fills the shared `report` and `result`. The plan's order matters: its
// index is the SPU number, sets the caption's time and is what the expected orders refer to.
struct Planned {
    const char* text;
    int stream;
    bool top, forced;
};
// In the set's order: SPU k in VOBU k.
const Planned CAPTIONS[] = {
    {"Where were you last night?", 0, false, false},
    {"Take the map\nand the keys.", 1, false, false},
    {"Keep your voice down!", 0, true, true},
    {"Thank you for everything.", 0, false, false},
};
// Signed, since it is compared with SPU numbers and counter differences that are signed too.
constexpr int COUNT = static_cast<int>(std::size(CAPTIONS));

// Keeps what the export reports so that a test can look at it afterwards. Lists grow from one
// export to the next, so a test that exports again puts a new object in its place first.
class CKeptReport : public IExportReport {
public:
    void Note(const std::string& text) override { notes.push_back(text); }
    void Error(const std::string& text) override { errors.push_back(text); }
    // Replaces the list where the others append: one call brings the full set of taken names.
    void Refused(const std::vector<std::string>& existing) override { refused = existing; }
    void Written(const std::string& path) override { written.push_back(path); }
    void Check(const std::string& text) override { checks.push_back(text); }
    std::vector<std::string> notes, errors, refused, written, checks;
};

// Binary, so line ends are compared as written. A file that can't be opened gives an empty string,
// which then fails the searches made in it.
std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The set is costly to draw and is shared; catalog, report and result belong to one test.
class TextExport : public ::testing::Test {
protected:
    // A reason left in `skip` is acted on in SetUp, before the paths, which are then empty, are
    // used.
    static void SetUpTestSuite()
    {
        if (!std::filesystem::exists("/usr/share/tesseract-ocr/5/tessdata/eng.traineddata")) {
            skip = "no Tesseract data for English";
            return;
        }
        // No IFO: one file per stream, on the set's clock; SPU k at 2 + 3k s.
        // ctest runs each test as a process of its own, at once: a set per process.
        fixtures::VobSetWriter w(test_util::ScratchDir("ocr_text_export_set_" + std::to_string(getpid())));
        w.Put(fixtures::NavPack(1, 1));
        for (int k = 0; k < COUNT; ++k) {
            fixtures::CaptionDesc c;
            c.text = CAPTIONS[k].text;
            c.font = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
            c.pointSize = 28;
            fixtures::SpuDesc s;
            std::string why;
            if (!fixtures::DrawCaptionCodes(c, s.image.codes, s.image.width, s.image.height, why)) {
                skip = why;
                return;
            }
            // Centred on a 720-pixel line with the lowest bit cleared, so that the column is even:
            // a width of 301 gives 209, then 208.
            s.sx = static_cast<uint16_t>(((720 - s.image.width) / 2) & ~1);
            // A top caption begins at row 40; a bottom one is placed by its height so that it ends
            // at row 520.
            s.sy = static_cast<uint16_t>(CAPTIONS[k].top ? 40 : 520 - s.image.height);
            s.forced = CAPTIONS[k].forced;
            s.stopDelay = 200;
            std::vector<fixtures::Pack> packs = fixtures::SubpicPacks(fixtures::EncodeSpu(s), CAPTIONS[k].stream, {5});
            // The time goes on the caption's first pack, in 90 kHz ticks: SPU 2 gets 90000 * 8 =
            // 720000.
            fixtures::MarkPts(packs[0], static_cast<uint32_t>(90000 * (2 + 3 * k)));
            w.Put(packs);
        }
        // Closed before the paths are handed on, so the tests open finished files.
        w.Close();
        paths = w.Paths();
    }

    void SetUp() override
    {
        if (!skip.empty()) GTEST_SKIP() << skip;
        ASSERT_EQ(catalog.OpenFiles(paths, CSubpicCatalog::OPEN_READ), 0);
        catalog.Scan();
        // Checked before the loop asks for SPUs by number; when it fails, the test body does not
        // run.
        ASSERT_EQ(catalog.spuCount.load(), COUNT);
        for (int k = 0; k < COUNT; ++k) all.push_back(catalog.Spu(k));
        // Named after the test, so tests running at once don't find each other's files, which
        // would count as taken names.
        out = test_util::ScratchDir(std::string("ocr_text_export_") +
                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    }

    // Overwrites `result` and adds to `report`; a test must read what it needs before it exports
    // again.
    int Export(const TextExportRequest& r) { return ExportText(catalog, all, r, report, result); }

    TextExportRequest Request(const std::string& format) const
    {
        TextExportRequest r;
        r.format = format;
        r.outDir = out;
        // Two workers may finish captions out of order, so the order the tests expect has to come
        // from the export itself.
        r.workers = 2;
        return r;
    }

    // Static, because SetUpTestSuite runs before a fixture object exists.
    static inline std::string skip;
    static inline std::vector<std::string> paths;
    CSubpicCatalog catalog;
    std::vector<CSubpic*> all;
    std::string out;
    CKeptReport report;
    TextExportResult result;
};

}  // namespace

TEST_F(TextExport, EachFormatWritesAFilePerStreamInOrder)
{
    const struct {
        const char* format;
        const char* mark;   // of a top caption
        const char* top;    // the top caption (forced) as written
        const char* plain;  // a bottom one
    } formats[] = {{"srt", "{\\an8}", "\n{\\an8}Keep your", "\nWhere were"},
                   {"vtt", " line:0", " line:0\nKeep your", "\nWhere were"},
                   {"ass", "{\\an8}", ",Forced,,0,0,0,,{\\an8}Keep your", ",Default,,0,0,0,,Where were"}};
    for (const auto& f : formats) {
        SCOPED_TRACE(f.format);
        // Without a new report, `written` would still hold the files of the format before.
        report = CKeptReport{};
        TextExportRequest r = Request(f.format);
        r.force = true;
        ASSERT_EQ(Export(r), 0) << (report.errors.empty() ? "" : report.errors[0]);
        // The number in the name is 0x20 plus the stream, so streams 0 and 1 give 0x20 and 0x21.
        const std::string first = out + "/VTS_01.0x20." + f.format, second = out + "/VTS_01.0x21." + f.format;
        EXPECT_EQ(report.written, (std::vector<std::string>{first, second}));
        ASSERT_EQ(result.files.size(), 2u);
        EXPECT_EQ(result.files[0].captions, 3u);
        EXPECT_EQ(result.files[1].language, "eng");
        EXPECT_TRUE(result.completed);
        // Stream by stream, each in the set's order, read as drawn.
        ASSERT_EQ(result.captions.size(), static_cast<size_t>(COUNT));
        // Stream 0 holds SPUs 0, 2 and 3 and comes first; SPU 1 is alone in stream 1.
        const int order[COUNT] = {0, 2, 3, 1};
        for (int i = 0; i < COUNT; ++i) {
            const TextExportCaption& c = result.captions[static_cast<size_t>(i)];
            EXPECT_EQ(c.spu, order[i]);
            EXPECT_EQ(c.stream, CAPTIONS[order[i]].stream);
            EXPECT_EQ(c.text, CAPTIONS[order[i]].text);
            EXPECT_GT(c.confidence, 80);
            EXPECT_FALSE(c.cached);
            EXPECT_EQ(c.start, int64_t{90000} * (2 + 3 * order[i]));
            EXPECT_GT(c.end, c.start);
        }
        const std::string text = ReadText(first);
        const size_t a = text.find("Where were you"), b = text.find("Keep your"), c = text.find("Thank you");
        // A text not found gives npos, the largest value, so checking `c` against it covers `a`
        // and `b` through the comparisons.
        EXPECT_TRUE(a < b && b < c && c != std::string::npos) << text;
        EXPECT_NE(text.find(f.top), std::string::npos) << text;
        EXPECT_NE(text.find(f.plain), std::string::npos) << text;
        // First and last find agree when the mark occurs once; that it occurs at all follows from
        // the search for `f.top`, which contains it.
        EXPECT_EQ(text.find(f.mark), text.rfind(f.mark)) << "only the top caption is marked";
        EXPECT_EQ(text.find("Take the map"), std::string::npos);
        EXPECT_NE(ReadText(second).find("Take the map"), std::string::npos);
    }
}

TEST_F(TextExport, TheCacheSparesWhatItHoldsUnlessTheReadingIsOverridden)
{
    COcrTextCache cache;
    // The lock is held just while the key is computed and is released when the lambda returns, so
    // it does not stay held during the export.
    const uint64_t key = [&] {
        std::lock_guard<std::recursive_mutex> bitmap(IndexBitmapLock());
        return OcrTextKey(*all[2]);
    }();
    // A text unlike the drawn one, so it is plain from the output whether the cache or the
    // recogniser supplied it.
    cache.Put(key, "Said before");
    TextExportRequest r = Request("srt");
    r.cache = &cache;
    // The counter is global and is not reset, so the tests compare its value before and after.
    const int64_t before = g_ocrRecognised.load();
    ASSERT_EQ(Export(r), 0);
    // Three of the four are recognised; the fourth comes from the cache.
    EXPECT_EQ(g_ocrRecognised.load() - before, COUNT - 1);
    ASSERT_EQ(result.captions.size(), static_cast<size_t>(COUNT));
    // Index 1 is SPU 2, as captions are listed stream by stream.
    EXPECT_EQ(result.captions[1].spu, 2);
    EXPECT_TRUE(result.captions[1].cached);
    EXPECT_EQ(result.captions[1].text, "Said before");
    EXPECT_EQ(result.captions[1].key, key);
    EXPECT_FALSE(result.captions[0].cached);
    // A caption that was read carries its key as well, not just one found in the cache.
    EXPECT_NE(result.captions[0].key, 0u);
    // The text is cached, but the position is not lost: the top mark is still written before it.
    EXPECT_NE(ReadText(out + "/VTS_01.0x20.srt").find("\n{\\an8}Said before\n"), std::string::npos);

    // Another language, or the ink named: every caption is read.
    for (const bool language : {true, false}) {
        SCOPED_TRACE(language ? "language" : "ink");
        TextExportRequest o = r;
        // The first export left files under the same names; without `force` this one would be
        // refused.
        o.force = true;
        // Naming a language is enough to pass the cache by, though the captions are English
        // anyway.
        if (language) o.ocrLanguage = "eng";
        else o.ink = OcrInk::PATTERN;
        const int64_t start = g_ocrRecognised.load();
        ASSERT_EQ(Export(o), 0);
        EXPECT_EQ(g_ocrRecognised.load() - start, COUNT);
        // The drawn text again, although the cache is still attached to the request.
        EXPECT_EQ(result.captions[1].text, "Keep your voice down!");
    }
}

TEST_F(TextExport, ForcedOnlyAStopAndATakenName)
{
    TextExportRequest r = Request("ass");
    r.forcedOnly = true;
    ASSERT_EQ(Export(r), 0);
    // Stream 1 has no forced caption and so gets no file at all.
    EXPECT_EQ(report.written, std::vector<std::string>{out + "/VTS_01.0x20.ass"});
    ASSERT_EQ(result.captions.size(), 1u);
    EXPECT_EQ(result.captions[0].spu, 2);

    // Taken: refused before anything is read; the file stays.
    report = CKeptReport{};
    // Cut to 3 bytes, a size no real export would have, so that any rewriting shows in the size
    // check below.
    std::filesystem::resize_file(out + "/VTS_01.0x20.ass", 3);
    const int64_t before = g_ocrRecognised.load();
    // `force` is not set in this request, so the existing name refuses the whole export.
    EXPECT_EQ(Export(r), 1);
    EXPECT_EQ(report.refused, std::vector<std::string>{out + "/VTS_01.0x20.ass"});
    EXPECT_EQ(g_ocrRecognised.load(), before);
    EXPECT_EQ(std::filesystem::file_size(out + "/VTS_01.0x20.ass"), 3u);
    EXPECT_FALSE(result.completed);

    // Stopped before it began: no file, nothing read.
    report = CKeptReport{};
    // Set before the export starts, so the first look at it must already stop the work.
    std::atomic<bool> stop{true};
    // Another format, so the file left by the ASS export can't be the reason for the return value
    // of 1.
    TextExportRequest s = Request("vtt");
    s.stop = &stop;
    EXPECT_EQ(Export(s), 1);
    EXPECT_TRUE(result.stopped);
    EXPECT_FALSE(result.completed);
    EXPECT_TRUE(report.written.empty());
    // `before` still serves here because the refused export read nothing.
    EXPECT_EQ(g_ocrRecognised.load(), before);
    EXPECT_FALSE(std::filesystem::exists(out + "/VTS_01.0x20.vtt"));
}
