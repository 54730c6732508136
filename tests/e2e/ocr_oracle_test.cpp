// The text exports against known text: captions drawn from sentences in
// English, French and German (two fonts, 18 to 36 rows, one and two lines, at
// the top and the bottom, outlined and anti-aliased in four colour sets),
// authored by spumux and dvdauthor, read back by tessera-cli export --format
// srt|vtt|ass. The character error rate of each language is printed and held
// to 0.5 %; FFmpeg reads each file with the same events at the same times,
// and mkvmerge muxes the SRT. Two titles that share a file get an SRT each,
// on that title's clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixtures/authoring.h"
#include "fixtures/test_util.h"
#include "fixtures/textcaption.h"
#include "e2e_util.h"

namespace {

// Also used as the authored length in seconds and as the stride through the planned SPUs: caption
// k of stream s is spus[s * SPUS + k], so the German caption 2 is spus[26].
constexpr int SPUS = 12;  // per language

// The captions' text, per language, in stream order (en, fr, de).
const char* const TEXTS[3][SPUS] = {
    {"The quick brown fox jumps\nover the lazy dog.", "Where were you last night?", "I told you, I was at home\nwith my sister.",
     "Nobody believes that story.", "We have to leave before dawn.", "Keep your voice down!\nThey can hear us.",
     "It's been twelve years, John.", "Take the map and the keys.", "What did the doctor say?\nShe wants more tests.",
     "Don't look back.", "The train leaves at nine.\nWe can still make it.", "Thank you for everything."},
    {"Où étais-tu hier soir?\nJe t'ai cherché partout.", "C'est déjà l'été à Noël.", "Il faut que tu m'écoutes.",
     "Le garçon a reçu une lettre\nde son frère aîné.", "Ça ne se fait pas.", "Nous arrivons à la gare\ndans une heure.",
     "Très bien, je reviendrai.", "Pourquoi es-tu si pâle?", "La forêt était sombre\net silencieuse.",
     "Elle a oublié sa clé.", "Qu'est-ce que tu as vu?\nRien du tout.", "Merci pour ce dîner."},
    {"Wir müssen jetzt gehen.", "Über die Brücke fährt\nein großer Lastwagen.", "Hast du die Schlüssel?",
     "Das Mädchen öffnete die Tür.", "Ärger gibt es immer.\nDas weißt du doch.", "Ich höre dich nicht.",
     "Es ist schön, dich zu sehen.", "Die Straße war völlig leer.", "Öffne das Fenster,\nes ist zu heiß hier.",
     "Morgen früh fahren wir.", "Wo ist der Bahnhof?\nGleich um die Ecke.", "Grüße an deine Mutter."},
};
// Indexed by stream number. The same code goes into the authored lang attribute and is expected in
// the exported file name, so the order must match TEXTS and the stream ids 0x20, 0x21 and 0x22.
const char* const LANGUAGES[3] = {"en", "fr", "de"};

// Absolute paths handed to the caption drawing. Caption k of stream s takes entry (k + s) % 2.
const char* const FONTS[2] = {"/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
                              "/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf"};
// Picked by (k + s) % 6 while the font goes by (k + s) % 2, so each size keeps to one font: 18, 26
// and 36 are drawn in the sans, 22, 30 and 24 in the serif. With the four colour sets the pattern
// repeats after 12, so the 12 captions of a language show each combination once.
const int SIZES[6] = {18, 22, 26, 30, 36, 24};
// Shared by the three streams: one colour table holds them all.
const fixtures::CaptionColours COLOURS[4] = {
    {{255, 255, 255}, {0, 0, 0}, {128, 128, 128}},
    {{255, 255, 0}, {0, 0, 0}, {128, 128, 0}},
    {{255, 255, 255}, {0, 0, 128}, {160, 160, 200}},
    {{230, 230, 230}, {64, 0, 0}, {150, 100, 100}},
};

// Pairs alternate: 0 and 1 at the bottom, 2 and 3 at the top, 4 and 5 at the bottom again. The
// authoring and the check for {\an8} both ask this function, so they cannot disagree about a
// caption's place.
bool Top(int k) { return (k / 2) % 2 == 1; }

// One event of an SRT file, as ReadSrt found it.
struct Cue {
    int64_t startMs = 0, endMs = 0;
    // Lines joined by a newline, none at the end, which is the form of TEXTS and TITLE_TEXTS, so
    // they compare directly.
    std::string text;
};

// Reads fixed columns, so the hours must have two digits. "00:01:02,500" gives ((0 * 60 + 1) * 60
// + 2) * 1000 + 500 = 62500. Column 8, the comma or the dot, is skipped, which is why both forms
// work.
int64_t Ms(const std::string& t)  // "HH:MM:SS,mmm" or "HH:MM:SS.mmm"
{
    return ((std::stoll(t.substr(0, 2)) * 60 + std::stoll(t.substr(3, 2))) * 60 + std::stoll(t.substr(6, 2))) * 1000 +
           std::stoll(t.substr(9, 3));
}

// Finds the cues by their timing lines alone and passes over the counters and blank lines between
// them. A file that cannot be opened gives no cues, which the callers catch by checking the size
// before they index.
std::vector<Cue> ReadSrt(const std::string& path)
{
    std::ifstream in(path);
    std::vector<Cue> cues;
    std::string line;
    while (std::getline(in, line)) {
        if (line.find(" --> ") == std::string::npos) continue;
        Cue c;
        c.startMs = Ms(line.substr(0, 12));
        // The start takes 12 columns and the arrow with its spaces 5, so the end begins at column
        // 17.
        c.endMs = Ms(line.substr(17, 12));
        while (std::getline(in, line) && !line.empty()) c.text += (c.text.empty() ? "" : "\n") + line;
        // Reached after a blank line or at the end of the file, so a last cue with no blank line
        // after it still counts.
        cues.push_back(c);
    }
    return cues;
}

// The standard output of a shell command. The exit status is dropped: a command that cannot run
// shows up as empty output, which the callers' checks on codec, count or JSON then turn into a
// failure.
std::string Output(const std::string& command)
{
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        // Reads until fread returns 0. The length goes along with the buffer, since the bytes have
        // no terminator.
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
        ::pclose(p);
    }
    return out;
}

// The packets FFmpeg reads of a subtitle file: its codec, and each start and
// end in milliseconds.
std::vector<std::pair<int64_t, int64_t>> FfmpegEvents(const std::string& path, std::string& codec)
{
    // The csv output ends in a newline and may carry a trailing comma; both are stripped below so
    // that the name compares exactly.
    codec = Output("ffprobe -v error -select_streams s:0 -show_entries stream=codec_name -of csv=p=0 '" + path + "'");
    while (!codec.empty() && (codec.back() == '\n' || codec.back() == ',')) codec.pop_back();
    std::vector<std::pair<int64_t, int64_t>> events;
    std::stringstream lines(Output("ffprobe -v error -select_streams s:0 -show_entries packet=pts_time,duration_time "
                                   "-of csv=p=0 '" + path + "'"));
    for (std::string line; std::getline(lines, line);) {
        const size_t comma = line.find(',');
        // Passes over lines without both fields, such as an empty one, before the numbers are
        // parsed.
        if (comma == std::string::npos) continue;
        const double start = std::stod(line.substr(0, comma)), duration = std::stod(line.substr(comma + 1));
        // Rounded, not truncated: a decimal such as 1.001 is not exact in binary and its product
        // could fall just under the whole millisecond. The end is summed in seconds first, so only
        // one rounding enters it.
        events.emplace_back(std::llround(start * 1000), std::llround((start + duration) * 1000));
    }
    return events;
}

// A set ready for the command line, or the reason there is none. An empty error means the set is
// usable, one that starts with "skip: " means the authoring tools are missing, and any other text
// fails the test.
struct OcrSet {
    fixtures::AuthoredSet set;
    // The VOB paths, each quoted and with a space before it, so the string can be appended
    // straight to a command.
    std::string files;
    std::string error;
};

// Draws the captions and authors them once per process.
const OcrSet& Authored()
{
    // A static local runs this once, on first use. A failure is kept as well: later tests in the
    // process get the same error without drawing again.
    static OcrSet set = [] {
        OcrSet out;
        // Each test process draws its own (the set made of them is shared).
        const std::string dir = test_util::ScratchDir("e2e_ocr_images_" + std::to_string(::getpid()));
        fixtures::AuthoringDesc d;
        d.streams = 3;
        d.spusPerStream = SPUS;
        d.seconds = SPUS;
        d.chapters = 1;
        // Stream by stream, captions in order within each: the tests look up the planned times by
        // stream * SPUS + k and rely on this order.
        for (int st = 0; st < 3; ++st) {
            const int s = st;
            d.subpictures.push_back(std::string("<subpicture lang=\"") + LANGUAGES[s] + "\"/>");
            for (int k = 0; k < SPUS; ++k) {
                fixtures::CaptionDesc c;
                c.text = TEXTS[s][k];
                c.font = FONTS[(k + s) % 2];
                c.pointSize = SIZES[(k + s) % 6];
                // Thicker from 24 up: sizes 18 and 22 get an outline of 1, the others 2.
                c.outline = c.pointSize < 24 ? 1 : 2;
                c.colours = COLOURS[(k + s) % 4];
                const std::string png = dir + "/c" + std::to_string(s) + "_" + std::to_string(k) + ".png";
                int w = 0, h = 0;
                // Also reports the drawn width and height, which the placing below needs.
                if (!fixtures::DrawCaption(c, png, w, h, out.error)) return out;
                d.spuImages.push_back(png);
                // Centred on the 720 columns, then rounded down to an even one: a width of 301
                // gives 419 / 2 = 209, which becomes 208.
                d.spuLefts.push_back(((720 - w) / 2) & ~1);
                // Row 40 for the top ones, a margin of 40 rows for the bottom ones, rounded down
                // to an even row. A height of 51 gives 576 - 40 - 51 = 485, which becomes 484;
                // rounding down can only widen the bottom margin.
                d.spuTops.push_back((Top(k) ? 40 : 576 - 40 - h) & ~1);
            }
        }
        const auto result = fixtures::AuthorTitleSet(d, out.set, out.error);
        if (result != fixtures::AuthoringResult::Ok) {
            // The prefix is what tells the tests to skip; without it the same message would make
            // them fail.
            if (result == fixtures::AuthoringResult::ToolsMissing) out.error = "skip: " + out.error;
            return out;
        }
        for (const std::string& p : out.set.vobPaths) out.files += " '" + p + "'";
        return out;
    }();
    return set;
}

// A macro and not a function because GTEST_SKIP and ASSERT_EQ return from the function they stand
// in, which must be the test itself. It also declares `s` for the rest of the test, so it expands
// to several statements and cannot be the body of an unbraced if. The skip prefix is tested first,
// since a skip is also a non-empty error.
#define OCR_SET_OR_SKIP(s)                                                            \
    const OcrSet& s = Authored();                                                     \
    if (s.error.rfind("skip: ", 0) == 0) GTEST_SKIP() << s.error;                     \
    ASSERT_EQ(s.error, "");                                                           \
    if (!std::filesystem::exists("/usr/share/tesseract-ocr/5/tessdata/fra.traineddata")) \
        GTEST_SKIP() << "no Tesseract data"

// Gives the status from std::system, 0 when the command succeeded. The redirections come last and
// so apply to the end of the command passed in.
int Quiet(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// FFmpeg reads the SRT as a subrip stream with the cues' events, to the
// millisecond, and mkvmerge muxes it into `mkv`.
void ExpectPeersReadTheSrt(const std::string& path, const std::vector<Cue>& cues, const std::string& mkv)
{
    std::string codec;
    const auto events = FfmpegEvents(path, codec);
    EXPECT_EQ(codec, "subrip");
    // Guards the indexing below. In a helper an ASSERT leaves only the helper, so the calling test
    // goes on with its next stream or title.
    ASSERT_EQ(events.size(), cues.size());
    for (size_t k = 0; k < cues.size(); ++k) {
        // Compared exactly, with no tolerance, because both sides were read from the same file.
        EXPECT_EQ(events[k].first, cues[k].startMs) << k;
        EXPECT_EQ(events[k].second, cues[k].endMs) << k;
    }
    // mkvmerge exits with 1 for warnings and 2 for errors, so a mere warning about the SRT fails
    // here too.
    EXPECT_EQ(Quiet("mkvmerge -o '" + mkv + "' '" + path + "'"), 0);
}

// Two source files, three English captions each; title 1 plays both, title
// 2 the second alone.
const char* const TITLE_TEXTS[] = {"Where were you last night?", "Take the map\nand the keys.",
                                   "Thank you for everything."};

// Same contract as Authored(): built once per process, with the outcome in `error`.
const OcrSet& AuthoredTitles()
{
    static OcrSet set = [] {
        OcrSet out;
        const std::string dir = test_util::ScratchDir("e2e_ocr_title_images_" + std::to_string(::getpid()));
        fixtures::AuthoringDesc d;
        d.streams = 1;
        d.spusPerStream = 3;
        d.seconds = 3;
        d.chapters = 1;
        d.vobFiles = 2;
        // Indexes of source files, one list per title. File 1 is in both, so its captions have a
        // place in each title, at different times.
        d.titles = {{0, 1}, {1}};
        // Three images for six SPUs: both source files show the same three texts, so the test
        // finds the text of SPU i at i % 3.
        for (int k = 0; k < 3; ++k) {
            fixtures::CaptionDesc c;
            c.text = TITLE_TEXTS[k];
            c.font = FONTS[0];
            c.pointSize = 28;
            const std::string png = dir + "/t" + std::to_string(k) + ".png";
            int w = 0, h = 0;
            if (!fixtures::DrawCaption(c, png, w, h, out.error)) return out;
            d.spuImages.push_back(png);
            d.spuLefts.push_back(((720 - w) / 2) & ~1);
            // All of them at the bottom, so the cues carry no {\an8} and their text can be
            // compared whole.
            d.spuTops.push_back((576 - 60 - h) & ~1);
        }
        const auto result = fixtures::AuthorTitleSet(d, out.set, out.error);
        if (result != fixtures::AuthoringResult::Ok) {
            if (result == fixtures::AuthoringResult::ToolsMissing) out.error = "skip: " + out.error;
            return out;
        }
        for (const std::string& p : out.set.vobPaths) out.files += " '" + p + "'";
        return out;
    }();
    return set;
}

}  // namespace

// Every caption comes back, at its time, top ones with {\an8}, and the text
// of each language within 0.5 % of the truth; FFmpeg and mkvmerge read the SRT.
TEST(OcrOracle, SrtHoldsTheTextOfEveryCaption)
{
    OCR_SET_OR_SKIP(s);
    const std::string out = test_util::ScratchDir("e2e_ocr_srt");
    const std::string cli = TESSERA_CLI_PATH;
    // The tool's stderr is kept in a file, which the lambda reads only when the assertion fails,
    // to put it in the message.
    ASSERT_EQ(std::system((cli + " export --format srt --out " + out + s.files + " >" + out + "/stdout.txt 2>" + out +
                           "/stderr.txt")
                              .c_str()),
              0)
        << [&] { const auto b = test_util::ReadAll(out + "/stderr.txt"); return std::string(b.begin(), b.end()); }();
    for (int stream = 0; stream < 3; ++stream) {
        SCOPED_TRACE(LANGUAGES[stream]);
        const std::string path = out + "/VTS_01_T01.0x2" + std::to_string(stream) + "." + LANGUAGES[stream] + ".srt";
        const std::vector<Cue> cues = ReadSrt(path);
        ASSERT_EQ(cues.size(), static_cast<size_t>(SPUS)) << path;
        size_t distance = 0, length = 0;
        for (int k = 0; k < SPUS; ++k) {
            const fixtures::AuthoredSpu& planned = s.set.spus[static_cast<size_t>(stream * SPUS + k)];
            EXPECT_NEAR(cues[k].startMs, planned.start * 1000, 40) << k;
            EXPECT_NEAR(cues[k].endMs, planned.end * 1000, 40) << k;
            std::string text = cues[k].text;
            // Checks both ways: a top caption must begin with the tag and a bottom one must not.
            EXPECT_EQ(text.rfind("{\\an8}", 0) == 0, Top(k)) << k;
            // The tag is six characters long; left in, it would count as reading errors.
            if (Top(k)) text = text.substr(6);
            size_t d = 0, n = 0;
            fixtures::CharacterErrors(TEXTS[stream][k], text, d, n);
            // Prints every misread caption, also when the language stays within the limit, so that
            // a slow decline shows in the log.
            if (d) std::printf("  %s %d: \"%s\" read as \"%s\"\n", LANGUAGES[stream], k, TEXTS[stream][k], text.c_str());
            distance += d;
            length += n;
        }
        // Errors and characters are summed over the language before dividing, so a short caption
        // weighs no more than its length. One error in 250 characters is 0.4 % and passes, two are
        // 0.8 % and fail.
        const double cer = static_cast<double>(distance) / static_cast<double>(length);
        std::printf("CER %s: %.2f %% (%zu of %zu characters)\n", LANGUAGES[stream], cer * 100, distance, length);
        EXPECT_LE(cer, 0.005);

        ExpectPeersReadTheSrt(path, cues, out + "/s" + std::to_string(stream) + ".mkv");
    }
}

// One SRT per title, each with the captions that title plays (the shared
// file's in both) at their times on its clock, strictly in order; --title
// narrows the files to one title.
TEST(OcrOracle, EachTitleHasAnSrtOnItsOwnClock)
{
    const OcrSet& s = AuthoredTitles();
    if (s.error.rfind("skip: ", 0) == 0) GTEST_SKIP() << s.error;
    ASSERT_EQ(s.error, "");
    // These captions are all English, so only that data is needed, unlike in OCR_SET_OR_SKIP.
    if (!std::filesystem::exists("/usr/share/tesseract-ocr/5/tessdata/eng.traineddata"))
        GTEST_SKIP() << "no Tesseract data";
    const std::string out = test_util::ScratchDir("e2e_ocr_titles");
    const std::string cli = TESSERA_CLI_PATH;
    ASSERT_EQ(std::system((cli + " export --format srt --out " + out + s.files + " >" + out + "/stdout.txt 2>/dev/null")
                              .c_str()),
              0);
    const auto listed = test_util::ReadAll(out + "/stdout.txt");
    // Exact match: the tool prints the path of each file it wrote, one per line, title 1 before
    // title 2, and nothing else on stdout.
    EXPECT_EQ(std::string(listed.begin(), listed.end()),
              out + "/VTS_01_T01.0x20.en.srt\n" + out + "/VTS_01_T02.0x20.en.srt\n");
    for (int title = 1; title <= 2; ++title) {
        SCOPED_TRACE(title);
        // The authored places of the title, by time, with their text.
        std::vector<std::pair<fixtures::AuthoredPlace, int>> planned;
        // An SPU lists one place for each time a title plays it. Those of the shared file
        // therefore turn up in both rounds of the loop, each time with the start and end on that
        // title's clock.
        for (size_t i = 0; i < s.set.spus.size(); ++i)
            for (const fixtures::AuthoredPlace& p : s.set.spus[i].places)
                if (p.title == title) planned.push_back({p, static_cast<int>(i % 3)});
        // SPU order need not be the order of a title's clock, while cue k is compared with
        // planned[k].
        std::sort(planned.begin(), planned.end(), [](const auto& a, const auto& b) { return a.first.start < b.first.start; });
        // Title 1 plays 2 files of 3 captions, title 2 one file of 3.
        ASSERT_EQ(planned.size(), title == 1 ? 6u : 3u);
        const std::string path = out + "/VTS_01_T0" + std::to_string(title) + ".0x20.en.srt";
        const std::vector<Cue> cues = ReadSrt(path);
        ASSERT_EQ(cues.size(), planned.size()) << path;
        for (size_t k = 0; k < cues.size(); ++k) {
            EXPECT_NEAR(cues[k].startMs, planned[k].first.start * 1000, 40) << k;
            EXPECT_NEAR(cues[k].endMs, planned[k].first.end * 1000, 40) << k;
            EXPECT_EQ(cues[k].text, TITLE_TEXTS[planned[k].second]) << k;
            if (k > 0) {
                EXPECT_GT(cues[k].startMs, cues[k - 1].startMs) << k;
            }
        }
        ExpectPeersReadTheSrt(path, cues, out + "/t" + std::to_string(title) + ".mkv");
    }
    // A folder apart from the first export's, whose two files would otherwise turn up in the
    // listing below.
    const std::string two = test_util::ScratchDir("e2e_ocr_title_two");
    ASSERT_EQ(Quiet(cli + " export --format srt --title 2 --out " + two + s.files), 0);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(two)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"VTS_01_T02.0x20.en.srt"});
    // Choosing a title must only leave files out, not change the text or the times of the one that
    // stays.
    EXPECT_EQ(test_util::ReadAll(two + "/VTS_01_T02.0x20.en.srt"), test_util::ReadAll(out + "/VTS_01_T02.0x20.en.srt"));
}

// The WebVTT and the ASS hold the same events; FFmpeg reads both.
TEST(OcrOracle, FfmpegReadsTheVttAndTheAss)
{
    OCR_SET_OR_SKIP(s);
    const std::string out = test_util::ScratchDir("e2e_ocr_vtt_ass");
    const std::string cli = TESSERA_CLI_PATH;
    for (const std::string format : {"vtt", "ass"}) {
        SCOPED_TRACE(format);
        // Stream 0x21 is index 1, the French captions; both formats go to one folder and differ in
        // their extension.
        ASSERT_EQ(Quiet(cli + " export --stream 0x21 --format " + format + " --out " + out + s.files), 0);
        std::string codec;
        const auto events = FfmpegEvents(out + "/VTS_01_T01.0x21.fr." + format, codec);
        EXPECT_EQ(codec, format == "vtt" ? "webvtt" : "ass");
        ASSERT_EQ(events.size(), static_cast<size_t>(SPUS));
        for (int k = 0; k < SPUS; ++k) {
            // Skips the SPUS English entries to reach stream 1.
            const fixtures::AuthoredSpu& planned = s.set.spus[static_cast<size_t>(SPUS + k)];
            EXPECT_NEAR(events[k].first, planned.start * 1000, 40) << k;
        }
    }
}

// --json: per caption its SPU, times, text, mean confidence and the words of
// low confidence; the file is written all the same.
TEST(OcrOracle, JsonListsEachCaptionWithItsConfidence)
{
    OCR_SET_OR_SKIP(s);
    const std::string out = test_util::ScratchDir("e2e_ocr_json");
    const std::string cli = TESSERA_CLI_PATH;
    // Parsed with exceptions off: output that is not JSON gives a discarded value, and the
    // is_object check fails the test instead of a throw ending it. The tool's stderr is dropped so
    // that it cannot mix with the document.
    const nlohmann::json doc = nlohmann::json::parse(
        Output(cli + " export --stream 0x22 --format srt --json --out " + out + s.files + " 2>/dev/null"), nullptr, false);
    ASSERT_TRUE(doc.is_object()) << doc;
    ASSERT_EQ(doc["files"].size(), 1u);
    EXPECT_EQ(doc["files"][0]["path"], out + "/VTS_01_T01.0x22.de.srt");
    EXPECT_EQ(doc["files"][0]["title"], 1);
    // The three-letter code here, although the file name has the two-letter "de".
    EXPECT_EQ(doc["files"][0]["language"], "deu");
    ASSERT_EQ(doc["captions"].size(), static_cast<size_t>(SPUS));
    int toCheck = 0;
    for (int k = 0; k < SPUS; ++k) {
        const nlohmann::json& c = doc["captions"][static_cast<size_t>(k)];
        EXPECT_EQ(c["stream"], "0x22");
        EXPECT_EQ(c["text"], TEXTS[2][k]) << k;
        // The same limit of 80 from both sides: a caption as a whole must lie above it, each word
        // listed as low below it. A caption at 83 may still list a word at 60.
        EXPECT_GT(c["confidence"].get<double>(), 80) << k;
        ASSERT_TRUE(c["lowWords"].is_array());
        // The flag and the list must agree: set when there is at least one low word, clear when
        // there is none.
        EXPECT_EQ(c["check"].get<bool>(), !c["lowWords"].empty());
        for (const auto& w : c["lowWords"]) EXPECT_LT(w["confidence"].get<double>(), 80) << w;
        // Adds 1 for each flagged caption, to be held against the document's own total after the
        // loop.
        toCheck += c["check"].get<bool>();
    }
    EXPECT_EQ(doc["toCheck"], toCheck);
    EXPECT_EQ(ReadSrt(out + "/VTS_01_T01.0x22.de.srt").size(), static_cast<size_t>(SPUS));
}
