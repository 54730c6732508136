// Runs the built tessera-cli on generated sets and compares its output.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/ifo_writer.h"
#include "fixtures/spu_encoder.h"
#include "fixtures/test_util.h"
#include "fixtures/title_set.h"
#include "fixtures/vob_writer.h"

namespace {

// What an export of a set without an IFO says of its times.
constexpr const char* RELATIVE_NOTE = "Note: no IFO: the times are relative to the set's first video picture\n";

// The code stays -1 when the program did not exit by itself, which no expected exit status equals.
struct Result {
    int code = -1;
    std::string out, err;
};

// Reads in binary mode so that VOB files can be compared byte for byte. A file that cannot be
// opened gives an empty string, not an error, so a test that must tell a missing file from an
// empty one asks the file system as well.
std::string ReadAll(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Runs the program through the shell with its output caught in two files in dir, which must exist;
// the next run in the same dir overwrites them, so both are read back before returning. The
// arguments go into the command line as they are: a caller quotes what the shell would split or
// change. With stderr in a file the program sees no terminal and prints no progress.
Result RunCli(const std::string& dir, const std::string& args)
{
    const std::string out = dir + "/stdout.txt", err = dir + "/stderr.txt";
    const std::string cmd = std::string(TESSERA_CLI) + " " + args + " >" + out + " 2>" + err + " </dev/null";
    const int status = std::system(cmd.c_str());
    Result r;
    // A program killed by a signal gives -1 here, or the shell's own status above 128, and so
    // cannot pass for one of the exit codes 0, 1 and 2 that the tests expect.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadAll(out);
    r.err = ReadAll(err);
    return r;
}

// An image of w x h with a frame of pattern pixels (1) round background (0)
// and one emphasis-2 pixel (3) at the top left inside.
fixtures::SpuImage Framed(int w, int h)
{
    // Codes are stored row by row, one byte per pixel, so pixel x,y is at y * w + x.
    fixtures::SpuImage img{w, h, std::vector<uint8_t>(w * h, 0)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (y == 0 || y == h - 1 || x == 0 || x == w - 1) img.codes[y * w + x] = 1;
    // At 16 x 6 this is index 17, the second pixel of the second row. It makes the top left corner
    // differ from the others, so a picture that comes out flipped is noticed. The image must be at
    // least 3 x 3 for the pixel to lie inside the frame.
    img.codes[1 * w + 1] = 3;
    return img;
}

// Two files, streams 0x20 and 0x21, V/CIDs 1/1 and 1/2:
//   VTS_01_1: NAV 1/1 | SPU#0 0x20 (2 sequences) | NAV 1/2 | SPU#1 0x21
//   VTS_01_2: NAV 1/2 | SPU#2 0x20 (one sequence, forced)
struct TestSet {
    std::string dir;
    // In VOB number order: index 0 is VTS_01_1.VOB and index 1 is VTS_01_2.VOB.
    std::vector<std::string> paths;
    std::string Files() const { return paths[1] + " " + paths[0]; }  // out of order, on purpose
};

// Many expected values below follow from this layout. The first file has 4 packs with SPUs 0 and 1
// at LBA 1 and 3; the second has 3 packs with SPU 2 at LBA 2. Together they are 7 packs, 14336
// bytes. A 16 x 6 image at 100,450 covers columns 100-115 and rows 450-455. Adding or moving a
// pack here changes what most tests expect.
TestSet MakeSet(const std::string& name)
{
    TestSet set;
    set.dir = test_util::ScratchDir(name);
    fixtures::VobSetWriter w(set.dir);
    fixtures::SpuDesc a;
    a.image = Framed(16, 6);
    a.sx = 100;
    a.sy = 450;
    // The arrays are indexed by pixel code: 0 background, 1 pattern, 2 and 3 the emphasis colours.
    // The entries not set here keep the fixture's defaults, and list then prints b=0 p=5 e1=2
    // e2=3.
    a.colors[1] = 5;
    a.contrasts[0] = 0;
    // The delay counts units of 1024 ticks of the 90 kHz clock, so 100 is 102400 / 90000 = 1.138
    // seconds.
    a.stopDelay = 100;
    // Copied only once a is complete, so that the two differ in nothing but the row, the stop and
    // the force. A stopDelay of -1 leaves out the second control sequence, which makes the
    // duration infinite.
    fixtures::SpuDesc b = a;
    b.sy = 500;
    b.stopDelay = -1;
    b.forced = true;
    w.Put(fixtures::NavPack(1, 1));
    w.Put(fixtures::SubpicPacks(fixtures::EncodeSpu(a), 0));
    w.Put(fixtures::NavPack(1, 2));
    w.Put(fixtures::SubpicPacks(fixtures::EncodeSpu(a), 1));
    w.NextFile();
    // The second file begins with a NAV pack of the same V/CID that ended the first one, so 1/2
    // covers both SPU 1 and SPU 2 although they are in different files.
    w.Put(fixtures::NavPack(1, 2));
    // The padding puts SPU 2 at LBA 2 with its NAV pack at 0, so the two numbers cannot be
    // confused.
    w.Put(fixtures::PaddingPack());
    w.Put(fixtures::SubpicPacks(fixtures::EncodeSpu(b), 0));
    w.Close();
    set.paths = w.Paths();
    return set;
}

// The newline at the end of the text makes no extra empty line, while empty lines in between are
// kept. The counts of lines in the tests rely on that.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::stringstream s(text);
    for (std::string l; std::getline(s, l);) lines.push_back(l);
    return lines;
}

}  // namespace

TEST(Cli, InfoText)
{
    TestSet set = MakeSet("cli_info");
    // The files are passed with the second one first, and the output below still has them in VOB
    // number order: the program sorts them and does not go by the command line.
    Result r = RunCli(set.dir, "info " + set.Files());
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<std::string> expected = {
        "File " + set.paths[0] + ": 4 packs",
        "File " + set.paths[1] + ": 3 packs",
        "Video format: unknown, aspect code 0 (unknown)",
        "Stream 0x20: 2 SPUs",
        "Stream 0x21: 1 SPU",
        "V/CIDs: 1/1 1/2",
        "SPUs: 3",
    };
    EXPECT_EQ(Lines(r.out), expected);
    EXPECT_EQ(r.err, "");  // not a terminal: no progress
}

// info names the aspect ratio beside the code of the first sequence header.
TEST(Cli, InfoNamesTheAspectRatio)
{
    struct Case {
        uint8_t code;
        uint16_t lines;
        const char* text;
        // Held as JSON so that one table can carry both a string and null: nullptr becomes null,
        // which is what the output must have for a code without a known ratio.
        nlohmann::json aspect;
    } cases[] = {
        {2, 576, "Video format: PAL, aspect code 2 (4:3)", "4:3"},
        {3, 480, "Video format: NTSC, aspect code 3 (16:9)", "16:9"},
        {4, 576, "Video format: PAL, aspect code 4 (2.21:1)", "2.21:1"},
        {9, 576, "Video format: PAL, aspect code 9 (unknown)", nullptr},  // reserved
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string dir = test_util::ScratchDir("cli_aspect");
        fixtures::VobSetWriter w(dir);
        // A sequence header (720 wide, its lines, the code, 25 frames/s), then a picture.
        const std::vector<uint8_t> es = {0, 0, 1, 0xB3, 0x2D, static_cast<uint8_t>(c.lines >> 8),
                                         static_cast<uint8_t>(c.lines & 0xFF), static_cast<uint8_t>(c.code << 4 | 3),
                                         0xFF, 0xFF, 0xE0, 0x18, 0, 0, 1, 0, 0, 0x0F, 0xFF, 0xF8};
        // In the header above the 12-bit width and height share a byte: 720 is 0x2D0 and 576 is
        // 0x240, giving 2D 02 40. The next byte has the aspect code in its upper half and the
        // frame rate in its lower, so code 2 gives 0x23. The 480-line case keeps the rate of 25
        // and still reads as NTSC, so the format comes from the lines.
        w.Put(fixtures::NavPack(1, 1));
        w.Put(fixtures::VideoPacks(es));
        w.Close();
        Result r = RunCli(dir, "info " + w.Paths()[0]);
        ASSERT_EQ(r.code, 0) << r.err;
        const std::vector<std::string> lines = Lines(r.out);
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.text), lines.end()) << r.out;
        r = RunCli(dir, "info --json " + w.Paths()[0]);
        ASSERT_EQ(r.code, 0) << r.err;
        const auto j = nlohmann::json::parse(r.out);
        EXPECT_EQ(j["aspectCode"], c.code);
        EXPECT_EQ(j["aspect"], c.aspect);
    }
}

// On a terminal the scan's status texts go to stderr, the progress line
// rewritten in place; stdout keeps the results alone.
TEST(Cli, ProgressOnATerminal)
{
    if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1) to make a terminal";
    TestSet set = MakeSet("cli_terminal");
    const std::string out = set.dir + "/out.txt", tty = set.dir + "/tty.txt";
    // The redirection of stdout is inside the command that script runs, so only stderr reaches the
    // terminal that script makes. script copies what the terminal shows to its own stdout, which
    // goes to tty.txt.
    const std::string inner = std::string(TESSERA_CLI) + " info " + set.Files() + " >" + out;
    // With -e script returns the exit status of the program, which the assertion below depends on.
    // The inner command stands in single quotes, so the scratch path must contain none.
    const std::string cmd = "script -qec '" + inner + "' /dev/null >" + tty + " 2>&1 </dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::string seen = ReadAll(tty);
    // The carriage return in front is what rewrites the line in place. The 14336 bytes of the set
    // show as 0.01 MB; the speed varies from run to run and is left out of the check.
    EXPECT_NE(seen.find("\r0.01 MB scanned ("), std::string::npos) << seen;
    EXPECT_NE(seen.find(" MB/s) -- 3 subpics"), std::string::npos) << seen;
    EXPECT_EQ(Lines(ReadAll(out)).back(), "SPUs: 3");
}

TEST(Cli, InfoJson)
{
    TestSet set = MakeSet("cli_info_json");
    Result r = RunCli(set.dir, "info --json " + set.Files());
    ASSERT_EQ(r.code, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    ASSERT_EQ(j["files"].size(), 2u);
    EXPECT_EQ(j["files"][0]["path"], set.paths[0]);
    // The second entry is VTS_01_2.VOB with its 3 packs, so the JSON is in VOB number order too.
    EXPECT_EQ(j["files"][1]["packs"], 3);
    EXPECT_EQ(j["videoFormat"], "unknown");
    EXPECT_EQ(j["aspectCode"], 0);
    // Code 0 stands for no sequence header found here. The aspect is then null, where the text
    // output says unknown.
    EXPECT_EQ(j["aspect"], nullptr);
    EXPECT_EQ(j["spuCount"], 3);
    // Without an IFO nothing is known of the streams but their SPUs.
    EXPECT_EQ(j["streams"], nlohmann::json::parse(R"([
        {"id":"0x20","stream":0,"streamId":"0x20","language":null,"extension":null,"roles":[],"logical":null,
         "spus":2,"spuCount":2},
        {"id":"0x21","stream":1,"streamId":"0x21","language":null,"extension":null,"roles":[],"logical":null,
         "spus":1,"spuCount":1}])"));
    EXPECT_EQ(j["vcids"], nlohmann::json::parse(R"(["1/1","1/2"])"));
}

TEST(Cli, ListTextAndCommands)
{
    TestSet set = MakeSet("cli_list");
    Result r = RunCli(set.dir, "list " + set.Files());
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 3u);
    // The comparison stops before " size ", as the size depends on how the fixture encodes the
    // pixels. Were that word missing, find would give npos, the whole line would be compared and
    // the check would fail.
    EXPECT_EQ(lines[0].substr(0, lines[0].find(" size ")), "0 0x20 VTS_01_1.VOB LBA 1 V/CID 1/1 NAV 0");
    EXPECT_NE(lines[0].find(" area 100,450-115,455 duration 1.138s colors b=0 p=5 e1=2 e2=3 contrasts b=0 p=15 e1=15 e2=15"),
              std::string::npos)
        << lines[0];
    // SPU 1 belongs to the NAV pack at LBA 2, the nearest one before it, not to the first of the
    // file.
    EXPECT_EQ(lines[1].substr(0, lines[1].find(" size ")), "1 0x21 VTS_01_1.VOB LBA 3 V/CID 1/2 NAV 2");
    // LBA and NAV count within the same file.
    EXPECT_EQ(lines[2].substr(0, lines[2].find(" size ")), "2 0x20 VTS_01_2.VOB LBA 2 V/CID 1/2 NAV 0");
    EXPECT_NE(lines[2].find("duration infinite"), std::string::npos);

    r = RunCli(set.dir, "list --commands " + set.paths[1]);
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<std::string> c = Lines(r.out);
    ASSERT_GE(c.size(), 3u);
    EXPECT_EQ(c[1], "DCSQT: 0");
    // The space at the end is part of the line the program prints.
    EXPECT_NE(std::find(c.begin(), c.end(), "  Set Display Area: sx=100 ex=115 sy=500 ey=505 "), c.end());
    EXPECT_EQ(c.back(), "  End of commands");
}

TEST(Cli, ListJson)
{
    TestSet set = MakeSet("cli_list_json");
    Result r = RunCli(set.dir, "list --json --commands " + set.Files());
    ASSERT_EQ(r.code, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    ASSERT_EQ(j.size(), 3u);
    // SPU 2 is the one checked in full: it is forced, has no stop, and lies in the second file. In
    // its listing further down, the top field starts at byte 4, just after the size and the
    // control offset, and the bottom field follows the encoded bytes of the top one, so that
    // number is computed from the encoder.
    const auto& s = j[2];
    EXPECT_EQ(s["number"], 2);
    EXPECT_EQ(s["stream"], 0);
    EXPECT_EQ(s["vobId"], 1);
    EXPECT_EQ(s["cellId"], 2);
    EXPECT_EQ(s["navFile"], "VTS_01_2.VOB");
    EXPECT_EQ(s["navLba"], 0);
    // The first file has 4 packs, so LBA 0 of the second file is pack 4 of the set.
    EXPECT_EQ(s["navLbaInSet"], 4);
    EXPECT_EQ(s["packCount"], 1);
    EXPECT_EQ(s["sx"], 100);
    EXPECT_EQ(s["sy"], 500);
    EXPECT_EQ(s["ex"], 115);
    EXPECT_EQ(s["ey"], 505);
    EXPECT_EQ(s["dcsqCount"], 1);
    EXPECT_EQ(s["file"], "VTS_01_2.VOB");
    EXPECT_EQ(s["lba"], 2);
    // An array in the order b, p, e1, e2, the same order as the text output.
    EXPECT_EQ(s["colors"], nlohmann::json::parse("[0,5,2,3]"));
    EXPECT_EQ(s["contrasts"], nlohmann::json::parse("[0,15,15,15]"));
    EXPECT_EQ(s["commands"][0], "DCSQT: 0\n");
    EXPECT_EQ(j[0]["dcsqCount"], 2);
    EXPECT_GT(j[0]["size"].get<int>(), 10);

    EXPECT_EQ(s["streamId"], "0x20");
    EXPECT_EQ(j[1]["streamId"], "0x21");
    // JSON has no infinity, so a duration without end is null.
    EXPECT_EQ(s["durationSeconds"], nullptr);
    EXPECT_EQ(j[0]["durationSeconds"], 1.138);  // the text's "1.138s"
    EXPECT_EQ(s["forced"], true);
    EXPECT_EQ(j[0]["forced"], false);
    for (const auto& spu : j) EXPECT_EQ(spu["clutFound"], false);  // no IFO

    // The commands as objects, each with the values of its own bytes.
    EXPECT_EQ(s["sequences"], nlohmann::json::parse(R"([{"sequence": 0, "delay": 0, "commands": [
        {"code": 0, "name": "Forced Start"},
        {"code": 3, "name": "Set Color", "e2": 3, "e1": 2, "p": 5, "b": 0},
        {"code": 4, "name": "Set Contrast", "e2": 15, "e1": 15, "p": 15, "b": 0},
        {"code": 5, "name": "Set Display Area", "sx": 100, "ex": 115, "sy": 500, "ey": 505},
        {"code": 6, "name": "Set field indexes", "top": 4, "bottom": )" +
                                                   std::to_string(4 + fixtures::EncodeField(Framed(16, 6), 0).size()) +
                                                   R"(},
        {"code": 255, "name": "End of commands"}]}])"));
    // SPU 0 has a second sequence, the one that stops it, and its delay is the raw count of 100
    // that durationSeconds gives as 1.138.
    const auto& stop = j[0]["sequences"][1];
    EXPECT_EQ(stop["sequence"], 1);
    EXPECT_EQ(stop["delay"], 100);
    EXPECT_EQ(stop["commands"][0]["name"], "Stop");

    // Without --commands, neither listing.
    r = RunCli(set.dir, "list --json " + set.Files());
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_FALSE(nlohmann::json::parse(r.out)[0].contains("sequences"));
}

// An SPU at the start of a file whose NAV pack stands in the file before:
// the NAV is named with its file, at its LBA there.
TEST(Cli, ListNamesTheFileOfANavPackInAnotherFile)
{
    const std::string dir = test_util::ScratchDir("cli_nav_file");
    fixtures::VobSetWriter w(dir);
    fixtures::SpuDesc d;
    d.image = Framed(8, 4);
    d.sx = d.sy = 100;
    // The padding makes the numbers tell the cases apart: NAV 1/1 is at LBA 1 of a first file of 3
    // packs. The second file has its SPUs at LBA 1 and 3 and NAV 1/2 at LBA 2, which is pack 3 + 2
    // = 5 of the set.
    w.Put(fixtures::PaddingPack());
    w.Put(fixtures::NavPack(1, 1));
    w.Put(fixtures::PaddingPack());
    w.NextFile();
    w.Put(fixtures::PaddingPack());
    w.Put(fixtures::SubpicPacks(fixtures::EncodeSpu(d), 0));
    w.Put(fixtures::NavPack(1, 2));
    w.Put(fixtures::SubpicPacks(fixtures::EncodeSpu(d), 0));
    w.Close();
    const std::string files = w.Paths()[0] + " " + w.Paths()[1];
    Result r = RunCli(dir, "list " + files);
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    // The file name stands before the NAV's LBA only when it is another file than the SPU's; the
    // second SPU has its NAV in its own file and shows the number alone.
    EXPECT_EQ(lines[0].substr(0, lines[0].find(" size ")), "0 0x20 VTS_01_2.VOB LBA 1 V/CID 1/1 NAV VTS_01_1.VOB:1");
    EXPECT_EQ(lines[1].substr(0, lines[1].find(" size ")), "1 0x20 VTS_01_2.VOB LBA 3 V/CID 1/2 NAV 2");
    r = RunCli(dir, "list --json " + files);
    ASSERT_EQ(r.code, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j[0]["navFile"], "VTS_01_1.VOB");
    EXPECT_EQ(j[0]["navLba"], 1);
    EXPECT_EQ(j[0]["navLbaInSet"], 1);
    EXPECT_EQ(j[1]["navFile"], "VTS_01_2.VOB");
    EXPECT_EQ(j[1]["navLba"], 2);
    EXPECT_EQ(j[1]["navLbaInSet"], 5);
}

namespace {

// Pixels are four bytes each, red, green, blue, alpha, top row first and without padding between
// rows.
struct Png {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

// Uses libpng's simplified reading interface. False means the file is missing, is not a PNG or is
// cut short, which is how the full disk test recognises a half-written picture.
bool ReadPng(const std::string& path, Png& out)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    // Reading the header fills in the file's own format, so the wanted one is set after it, and
    // before PNG_IMAGE_SIZE, which computes the buffer from the width, the height and the format.
    image.format = PNG_FORMAT_RGBA;
    out.width = image.width;
    out.height = image.height;
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 asks for rows packed without gaps, which is what the pixel arithmetic in
    // the tests assumes.
    return png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr) != 0;
}

}  // namespace

TEST(Cli, ExportDefaultPalette)
{
    TestSet set = MakeSet("cli_export");
    const std::string out = set.dir + "/png";
    Result r = RunCli(set.dir, "export --out " + out + " --stream 0x20 --no-clut " + set.Files());
    ASSERT_EQ(r.code, 0) << r.err;
    // A PNG's name holds the SPU number, the stream and the LBA: 00002_0x20_2.png is SPU 2 at LBA
    // 2 of its file. With only stream 0x20 chosen, number 1 is missing, as SPUs keep their numbers
    // in the set.
    EXPECT_EQ(Lines(r.out), (std::vector<std::string>{out + "/00000_0x20_1.png", out + "/00002_0x20_2.png",
                                                      out + "/times.tsv"}));
    Png png;
    ASSERT_TRUE(ReadPng(out + "/00000_0x20_1.png", png));
    EXPECT_EQ(png.width, 16);
    EXPECT_EQ(png.height, 6);
    // Gives one pixel as four ints, so that a failed comparison prints numbers and not characters.
    auto px = [&](int x, int y) {
        const uint8_t* p = &png.rgba[(y * png.width + x) * 4];
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(px(0, 0), (std::vector<int>{255, 0, 0, 255}));  // pattern: red, top row first
    EXPECT_EQ(px(1, 1), (std::vector<int>{0, 0, 255, 255}));  // emphasis 2: blue
    EXPECT_EQ(px(2, 2), (std::vector<int>{0, 0, 0, 255}));    // background: black, opaque
    EXPECT_EQ(px(15, 5), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(r.err, std::string(RELATIVE_NOTE));  // no palette note: asked for

    // No IFO beside the files: the same PNGs, and a note, once for all SPUs.
    const std::string plain = set.dir + "/plain";
    r = RunCli(set.dir, "export --out " + plain + " " + set.Files());
    ASSERT_EQ(r.code, 0) << r.err;
    // Three PNGs, as no stream is chosen this time, and times.tsv.
    EXPECT_EQ(Lines(r.out).size(), 4u);
    EXPECT_EQ(r.err, "Note: no IFO file " + set.dir + "/VTS_01_0.IFO to read: the PNGs are in the default palette\n" +
                         RELATIVE_NOTE);
    Png same;
    ASSERT_TRUE(ReadPng(plain + "/00000_0x20_1.png", same));
    EXPECT_EQ(same.rgba, png.rgba);

    // An IFO without a colour table for V/CID 1/2: one note for it.
    fixtures::IfoDescription ifo;
    // The one PGC lists cell 1/1 only, which leaves 1/2, the cell of SPUs 1 and 2, without a
    // palette. Two SPUs are concerned, and the note still comes once.
    ifo.titlePgcs.resize(1);
    ifo.titlePgcs[0].cells = {{1, 1}};
    ASSERT_TRUE(fixtures::WriteIfo(set.dir + "/VTS_01_0.IFO", ifo));
    // The folder holds the PNGs of the run before, so without --force this export would be
    // refused.
    r = RunCli(set.dir, "export --force --out " + plain + " " + set.Files());
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "Note: " + set.dir +
                         "/VTS_01_0.IFO has no colour table for V/CID 1/2: its SPUs are in the default palette\n"
                         "Note: some V/CIDs are in no PGC of the IFO: the times are relative to the set's first video "
                         "picture\n");
}

// An SPU without a display area has no picture: export names it with its
// file and LBA, writes the others and fails.
TEST(Cli, ExportNamesAnSpuItCannotDecode)
{
    const std::string dir = test_util::ScratchDir("cli_export_broken");
    fixtures::VobSetWriter w(dir);
    fixtures::SpuDesc good;
    good.image = Framed(8, 4);
    good.sx = good.sy = 100;
    fixtures::SpuDesc broken = good;
    // Leaves the Set Display Area command out of the SPU, so nothing says how wide or high the
    // picture is. The SPU is still found, counted and numbered by the scan.
    broken.displayArea = false;
    w.Put(fixtures::NavPack(1, 1));
    w.Put(fixtures::SubpicPacks(fixtures::EncodeSpu(broken), 0));
    // The good SPU comes after the broken one, so its PNG shows that the export went on past the
    // failure.
    w.Put(fixtures::SubpicPacks(fixtures::EncodeSpu(good), 0));
    w.Close();
    const std::string out = dir + "/png";
    Result r = RunCli(dir, "export --no-clut --out " + out + " " + w.Paths()[0]);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, RELATIVE_NOTE + std::string("Error: SPU 0 (VTS_01_1.VOB, LBA 1) cannot be decoded\n"));
    // The good SPU keeps its number 1 although SPU 0 gave no file, so a gap in the numbers shows
    // which one is missing.
    EXPECT_EQ(Lines(r.out), (std::vector<std::string>{out + "/00001_0x20_2.png", out + "/times.tsv"}));

    // The folder asked for would lie below a VOB file. The system's own reason ends the message.
    r = RunCli(dir, "export --out " + w.Paths()[0] + "/png " + w.Paths()[0]);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Error: cannot make the folder " + w.Paths()[0] + "/png: Not a directory\n");
}

namespace {

// Every name in a folder, hidden ones too, sorted.
std::vector<std::string> FolderNames(const std::string& dir)
{
    std::vector<std::string> names;
    // The iterator gives names in no fixed order, so they are sorted before being compared. It
    // leaves out . and .. but not other hidden names, so a temporary file left behind would show
    // up. It throws when the folder does not exist.
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// Names already taken in the folder (a link to a file elsewhere, an earlier
// export's file) are refused, each named, before anything is written; with
// --force they are replaced, the link by a file of its own, and the file it
// pointed at is never written.
TEST(Cli, ExportRefusesFilesThatExistAndWritesThroughNoLink)
{
    TestSet set = MakeSet("cli_export_exist");
    for (const std::string format : {"png", "vobsub", "bdn"}) {
        SCOPED_TRACE(format);
        const std::string args = " --format " + format + " --stream 0x20 --no-clut " + set.Files();
        // An export into an empty place comes first, to learn which names this format writes and
        // what the files should contain. The forced export at the end is compared with it.
        const std::string fresh = set.dir + "/fresh-" + format;
        Result r = RunCli(set.dir, "export --out " + fresh + args);
        ASSERT_EQ(r.code, 0) << r.err;
        const std::vector<std::string> names = FolderNames(fresh);
        // Two names are needed below: the first becomes a link and the second an earlier file.
        ASSERT_GE(names.size(), 2u);

        const std::string out = set.dir + "/out-" + format, outside = set.dir + "/outside-" + format;
        std::filesystem::create_directories(out);
        // Lies beside the output folder, not in it. Its text would change if the export opened the
        // link and wrote through it.
        std::ofstream(outside) << "not ours";
        std::filesystem::create_symlink(outside, out + "/" + names[0]);
        std::ofstream(out + "/" + names[1]) << "earlier";
        r = RunCli(set.dir, "export --out " + out + args);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, "Error: 2 of the files to write exist already (--force replaces them):\n  " + out + "/" +
                             names[0] + "\n  " + out + "/" + names[1] + "\n");
        EXPECT_EQ(r.out, "");
        // The names in out are just the two put there. A format with more files than that would
        // have left others behind if it wrote before checking them all.
        EXPECT_EQ(FolderNames(out), (std::vector<std::string>{names[0], names[1]})) << "nothing written";
        EXPECT_EQ(ReadAll(out + "/" + names[1]), "earlier");

        r = RunCli(set.dir, "export --force --out " + out + args);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(FolderNames(out), names);
        EXPECT_EQ(ReadAll(outside), "not ours");
        // Compared by content, a link to the right bytes would pass, so the kind of file is
        // checked as well.
        EXPECT_FALSE(std::filesystem::is_symlink(out + "/" + names[0]));
        // Both exports must agree byte for byte, so the files may not depend on the folder or on
        // the time of the export.
        for (const std::string& name : names) EXPECT_EQ(ReadAll(out + "/" + name), ReadAll(fresh + "/" + name)) << name;
    }
}

// On a full disk (a 24 KiB tmpfs as --out) each failed file is named, the
// exit status is 1, and no file is left half written: the PNGs in the folder
// are whole, VobSub and BDN leave nothing, and no temporary file remains.
TEST(Cli, ExportOnAFullDiskLeavesNoBrokenFile)
{
    const std::string dir = test_util::ScratchDir("cli_export_full");
    const std::string out = dir + "/small";
    std::filesystem::create_directories(out);
    // Mounting needs rights that an ordinary user does not have, so without them the test is
    // skipped, not failed.
    if (std::system(("mount -t tmpfs -o size=24k tmpfs " + out + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    // Unmounts when the test ends, also when an ASSERT returns early. It is made only after the
    // mount succeeded, so a skipped test never unmounts anything.
    struct Unmount {
        std::string at;
        ~Unmount() { std::system(("umount " + at).c_str()); }
    } unmount{out};
    // Six noisy SPUs: a PNG of each takes about 8 KB, their .sub 60 KB.
    fixtures::VobSetWriter w(dir);
    w.Put(fixtures::NavPack(1, 1));
    // A fixed seed keeps the pictures the same in each run. The top two bits of the generator give
    // the codes 0 to 3, and such noise hardly compresses: 360 x 60 pixels of 2 bits are 5400 bytes
    // before anything is added, so six of them cannot fit in 24 KiB.
    unsigned seed = 3;
    for (int k = 0; k < 6; ++k) {
        fixtures::SpuDesc d;
        d.image = {360, 60, std::vector<uint8_t>(360 * 60)};
        for (uint8_t& code : d.image.codes) code = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 30);
        d.sx = 100;
        d.sy = 400;
        w.Put(fixtures::SubpicPacks(fixtures::EncodeSpu(d), 0));
    }
    w.Close();
    for (const std::string format : {"png", "vobsub", "bdn"}) {
        SCOPED_TRACE(format);
        // Frees what the format before has used; otherwise the next one would start on a disk that
        // is already full.
        std::filesystem::remove_all(out + "/x");
        Result r = RunCli(dir, "export --no-clut --format " + format + " --out " + out + "/x " + w.Paths()[0]);
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find(": No space left on device\n"), std::string::npos) << r.err;
        // The folder itself must exist even when nothing could be written in it, since listing a
        // missing one throws.
        const std::vector<std::string> left = FolderNames(out + "/x");
        if (format != "png") {
            EXPECT_EQ(left, std::vector<std::string>{});
        }
        int whole = 0;
        for (const std::string& name : left) {
            if (name == "times.tsv") {  // the list of the PNGs written, when it fitted
                EXPECT_EQ(format, "png");
                EXPECT_NE(r.out.find(out + "/x/times.tsv\n"), std::string::npos);
                // The folder's entries are the PNGs and times.tsv itself, so for n PNGs both sides
                // are n + 1: the list has one line more than there are pictures.
                EXPECT_EQ(Lines(ReadAll(out + "/x/times.tsv")).size(), left.size());
                continue;
            }
            Png png;
            // A leading dot would mark a temporary file that was left behind. Any other name must
            // be a PNG that reads to its end.
            EXPECT_TRUE(name[0] != '.' && ReadPng(out + "/x/" + name, png)) << name;
            EXPECT_NE(r.out.find(out + "/x/" + name + "\n"), std::string::npos) << "listed: " << name;
            // A file must be reported as written or as failed, not as both.
            EXPECT_EQ(r.err.find(name), std::string::npos) << "not named as failed: " << name;
            ++whole;
        }
        // Without this, an export that wrote nothing at all would pass, as the loop above would
        // have nothing to look at.
        if (format == "png") {
            EXPECT_GE(whole, 1);
        }
        // Stdout names one file per line, so together with the checks in the loop this says that
        // it lists the files that exist and no others.
        EXPECT_EQ(Lines(r.out).size(), left.size());
    }
}

// A text export needs Tesseract's data for the stream's language: without
// it, the export is refused before anything is written, naming the package.
// A stream without a language is read as English, and said.
TEST(Cli, TextExportNamesTheMissingLanguagePackage)
{
    TestSet set = MakeSet("cli_export_text");
    // The data folder is made empty and stays so. Only the later run is pointed at it; the first
    // two use the Tesseract data installed on the machine.
    const std::string data = set.dir + "/tessdata", out = set.dir + "/text";
    std::filesystem::create_directories(data);
    Result r = RunCli(set.dir, "export --format srt --stream 0x20 --out " + out + " " + set.Files());
    ASSERT_EQ(r.code, 0) << r.err;  // the real data: the tiny frames have no text
    EXPECT_NE(r.err.find("Note: stream 0x20 has no language: its text is read as English (--ocr-lang chooses)\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, out + "/VTS_01.0x20.srt\n");
    EXPECT_NE(r.err.find("no text found\n"), std::string::npos) << r.err;
    // An SPU in which no text is found still gets its entry, with its number in place of the
    // words, so it can be found in the file and filled in.
    EXPECT_NE(ReadAll(out + "/VTS_01.0x20.srt").find("\n[SPU 0]\n"), std::string::npos);
    // --forced-only: SPU 2 alone is forced.
    r = RunCli(set.dir, "export --format srt --forced-only --force --out " + out + " " + set.Files());
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string forced = ReadAll(out + "/VTS_01.0x20.srt");
    EXPECT_EQ(forced.find("[SPU 0]"), std::string::npos) << forced;
    // A search from the end limited to position 0 asks whether the text starts with "1". The
    // entries are counted from 1 in the file, not by the SPU number, which is 2 here.
    EXPECT_EQ(forced.rfind("1\n", 0), 0u) << forced;
    EXPECT_NE(forced.find("\n[SPU 2]\n"), std::string::npos) << forced;
    // The only SPU of stream 0x21 is not forced, and a stream with nothing to export gets no file.
    EXPECT_FALSE(std::filesystem::exists(out + "/VTS_01.0x21.srt"));

    // The variable has to stand in front of the program's name for the shell to set it for this
    // run alone, so RunCli, which starts its command with the program, does not serve here.
    const std::string cli = std::string("TESSDATA_PREFIX=") + data + " " + TESSERA_CLI;
    const std::string other = set.dir + "/other";
    const std::string cmd = cli + " export --format vtt --ocr-lang eng+fra --out " + other + " " + set.Files() +
                            " >" + set.dir + "/o.txt 2>" + set.dir + "/e.txt";
    const int status = std::system(cmd.c_str());
    EXPECT_EQ(WEXITSTATUS(status), 1);
    // Of eng+fra neither is there, and the first one is named, with the stream that needs it.
    EXPECT_EQ(ReadAll(set.dir + "/e.txt"), "Error: no Tesseract data for eng in " + data +
                                               " (stream 0x20): install the Debian package tesseract-ocr-eng\n");
    // The refusal comes before the text files are opened, so not even an empty one is left.
    EXPECT_FALSE(std::filesystem::exists(other + "/VTS_01.0x20.vtt"));
}

TEST(Cli, MoveReportsAndWrites)
{
    TestSet set = MakeSet("cli_move");
    // Both files joined into one string, so that one comparison covers the set.
    const std::string before = ReadAll(set.paths[0]) + ReadAll(set.paths[1]);
    Result r = RunCli(set.dir, "move --lines 10 --vcid 1/1 " + set.Files());
    ASSERT_EQ(r.code, 0) << r.err;
    // A positive number moves up, toward smaller rows: 450 - 10 = 440. Only SPU 0 is in cell 1/1.
    EXPECT_EQ(Lines(r.out), (std::vector<std::string>{"0: rows 450-455 -> 440-445",
                                                        "1 SPU moved, nothing written (--write saves)"}));
    EXPECT_EQ(ReadAll(set.paths[0]) + ReadAll(set.paths[1]), before);

    // Down by 100 from 500: the last visible line reaches row 575 at most.
    r = RunCli(set.dir, "move --lines -100 --stream 0x20 --write " + set.Files());
    ASSERT_EQ(r.code, 0) << r.err;
    // SPU 0 has room for all 100 lines. SPU 2 would end at row 605, so it stops at 570-575, keeps
    // its height and is marked as clamped, and the command still succeeds.
    EXPECT_EQ(Lines(r.out), (std::vector<std::string>{"0: rows 450-455 -> 550-555", "2: rows 500-505 -> 570-575 clamped",
                                                        "2 SPUs written"}));
    r = RunCli(set.dir, "list --json " + set.Files());
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j[0]["sy"], 550);
    // SPU 1 is of stream 0x21 and was not chosen, so it is still on its old row.
    EXPECT_EQ(j[1]["sy"], 450);
    EXPECT_EQ(j[2]["sy"], 570);
}

// An SPU whose second control sequence starts inside the first one's Set
// Display Area (a file that once had its other sequence rewritten by a
// move): list says so, and no edit touches the file.
TEST(Cli, EditsOfAnSpuWhoseSequencesShareBytesAreRefused)
{
    const std::string dir = test_util::ScratchDir("cli_overlap");
    const std::string path = dir + "/VTS_01_1.VOB";
    std::filesystem::copy_file(std::string(TESSERA_TEST_DATA) + "/spu-sequences-overlap.VOB", path,
                               std::filesystem::copy_options::overwrite_existing);
    // copy_file takes the mode of the source along, and the test data may be read-only. Without
    // the right to write, the edits would fail when opening the file and not for the reason tested
    // here.
    std::filesystem::permissions(path, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
    const std::string before = ReadAll(path);
    Result r = RunCli(dir, "list " + path);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find(" sequences overlap: not editable\n"), std::string::npos) << r.out;
    r = RunCli(dir, "list --json " + path);
    EXPECT_EQ(nlohmann::json::parse(r.out)[0]["sequencesOverlap"], true);
    // One edit for each way of changing an SPU: its rows, its columns, its force, its contrasts,
    // and the move that fit computes. Each would write into the shared bytes.
    for (const char* edit : {"move --lines 54", "move --right 4", "set --forced on", "set --contrasts 1,2,3,4",
                             "fit --rows 100-400"}) {
        SCOPED_TRACE(edit);
        r = RunCli(dir, std::string(edit) + " --write " + path);
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find("Subpic 0 (stream 0x20) at LBA 1 has control sequences that share bytes: not "),
                  std::string::npos)
            << r.err;
        // Checked after each edit and not only at the end, so a failure names the edit that wrote.
        EXPECT_EQ(ReadAll(path), before);
    }
    // A set without such an SPU says nothing of it.
    TestSet set = MakeSet("cli_no_overlap");
    r = RunCli(set.dir, "list " + set.Files());
    EXPECT_EQ(r.out.find("overlap"), std::string::npos) << r.out;
}

// ex below sx: a sideways move is refused rather than wrapping a column
// below 0 into the 12-bit fields.
TEST(Cli, MoveRightRefusesAnInvertedArea)
{
    const std::string dir = test_util::ScratchDir("cli_inverted");
    // Start, area columns 600-100 rows 400-401, field offsets, End.
    std::vector<uint8_t> spu = {0, 0,    0,    8,    0x44, 0x00, 0x44, 0x00, 0,    0,    0,    8,    0x01,
                                0x05, 0x25, 0x80, 0x64, 0x19, 0x01, 0x91, 0x06, 0x00, 0x04, 0x00, 0x06, 0xFF};
    // The last byte of the two-byte size; the SPU has 26 bytes, so one byte is enough. In the
    // display area above, 25 80 64 holds two 12-bit columns, 0x258 = 600 and 0x064 = 100, and 19
    // 01 91 the rows 400 and 401.
    spu[1] = static_cast<uint8_t>(spu.size());
    fixtures::VobSetWriter w(dir);
    w.Put(fixtures::NavPack(1, 1));
    w.Put(fixtures::SubpicPacks(spu, 0));
    w.Close();
    const std::string path = w.Paths()[0];
    const std::string before = ReadAll(path);
    // The last column would become 100 - 200 = -100, which does not fit an unsigned field,
    // although the first one would still be a valid 400. Checking the first column alone would let
    // this through.
    Result r = RunCli(dir, "move --right -200 --write " + path);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("has a display area that ends at column 100, before its first column 600: not moved"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(ReadAll(path), before);
    r = RunCli(dir, "list " + path);
    // Listing shows the area as it is stored, also when it is inverted.
    EXPECT_NE(r.out.find(" area 600,400-100,401 "), std::string::npos) << r.out;
}

// fit on a set without video: the picture given as rows; an SPU that cannot
// be moved is refused whole and fails the run; the picture cannot be found
// nor taken from a ratio without a picture.
TEST(Cli, FitReportsMovesAndRefusals)
{
    const std::string dir = test_util::ScratchDir("cli_fit");
    fixtures::VobSetWriter w(dir);
    fixtures::SpuDesc low;
    low.image = Framed(16, 10);
    low.sx = 100;
    low.sy = 540;
    fixtures::SpuDesc broken = low;
    broken.displayArea = false;
    fixtures::SpuDesc high = low;
    high.sy = 100;
    w.Put(fixtures::NavPack(1, 1));
    // The numbers used below: SPU 0 on rows 540-549 at LBA 1, SPU 1 without a display area at LBA
    // 2, and SPU 2 in stream 0x21 on rows 100-109 at LBA 3.
    w.Put(fixtures::SubpicPacks(fixtures::EncodeSpu(low), 0));
    w.Put(fixtures::SubpicPacks(fixtures::EncodeSpu(broken), 0));
    w.Put(fixtures::SubpicPacks(fixtures::EncodeSpu(high), 1));
    w.Close();
    const std::string file = w.Paths()[0];
    const std::string before = ReadAll(file);

    // The picture ends at row 505 and the low caption at 549, so it goes up by 44 lines to
    // 496-505. The high one already lies within 70-505 and is kept. The broken one makes the exit
    // status 1, and the others are still reported.
    Result r = RunCli(dir, "fit --rows 70-505 " + file);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(Lines(r.out), (std::vector<std::string>{
                                "Picture: rows 70-505, as given",
                                "0: stream 0x20, LBA 1, bottom, rows 540-549 -> 496-505, 44 lines up",
                                "1: stream 0x20, LBA 2, cannot be moved (said above), not moved",
                                "1 moved, 1 kept, 0 across the middle, 1 refused",
                                "1 SPU moved, nothing written (--write saves)"}));
    EXPECT_NE(r.err.find("Subpic 1 (stream 0x20) at LBA 2 has no Set Display Area command"), std::string::npos) << r.err;
    EXPECT_EQ(ReadAll(file), before);

    // The margin is taken off the picture's edge: 505 - 6 = 499 is the last row allowed, so the
    // caption lands on 490-499, 50 lines up. The run before wrote nothing, so the move is again
    // counted from 540.
    r = RunCli(dir, "fit --json --rows 70-505 --margin 6 --write " + file);
    EXPECT_EQ(r.code, 1);
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["picture"], (nlohmann::json{{"firstRow", 70}, {"lastRow", 505}, {"from", "rows"}}));
    // Only two entries: the SPU that is kept where it is has none.
    ASSERT_EQ(j["spus"].size(), 2u);
    EXPECT_EQ(j["spus"][0], (nlohmann::json{{"number", 0}, {"stream", "0x20"}, {"lba", 1}, {"place", "bottom"},
                                            {"rowsBefore", {540, 549}}, {"rowsAfter", {490, 499}}, {"lines", 50},
                                            {"result", "moved"}}));
    EXPECT_EQ(j["spus"][1]["result"], "refused");
    EXPECT_EQ(j["moved"], 1);
    EXPECT_EQ(j["refused"], 1);
    EXPECT_EQ(j["written"], 1);
    EXPECT_EQ(j["failed"], 1);
    r = RunCli(dir, "list --json " + file);
    EXPECT_EQ(nlohmann::json::parse(r.out)[0]["sy"], 490);

    // A one-row picture on the middle row: each caption would end on the
    // other side and move back on the next fit. That is named and refused,
    // and fails nothing: the file and the exit status stay as they were.
    const std::string fitted = ReadAll(file);
    // Ending at row 288 the low caption would cover 279-288, mostly above the middle, and the next
    // fit would treat it as a top one. The broken SPU 1 is left out with --spu, so the exit status
    // speaks of these two alone.
    r = RunCli(dir, "fit --rows 288-288 --spu 0,2 --write " + file);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string crosses = ": moving it would take it across the middle row, and the next fit would move it back; "
                                "not moved";
    // These refusals are a choice and not an error, so they stand in the report on stdout and
    // stderr stays empty.
    EXPECT_EQ(Lines(r.out), (std::vector<std::string>{"Picture: rows 288-288, as given",
                                                      "0: stream 0x20, LBA 1, bottom, rows 490-499" + crosses,
                                                      "2: stream 0x21, LBA 3, top, rows 100-109" + crosses,
                                                      "0 moved, 0 kept, 0 across the middle, 2 refused",
                                                      "0 SPUs written"}));
    EXPECT_EQ(ReadAll(file), fitted);

    // With no rows or ratio given, the picture has to be found in the video, and this set has no
    // video packs. That is a failure of the run, so the exit status is 1 and not 2 as for the
    // command lines below.
    r = RunCli(dir, "fit " + file);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Error: no picture of the film could be decoded: give --ratio or --rows\n");
    // Some limits, in numbers: rows 70-505 are 436 rows, and a margin of 218 at both ends takes
    // 436, leaving none. Rows 384-448 leave 384 rows above, more than the margin of 298, but only
    // 127 below, so that bar is named. Rows 11-564 leave 11 rows above, fewer than the default
    // margin of 29.
    struct Case {
        const char* args;
        const char* error;
    } cases[] = {
        {"--ratio 2.35", "the frame's display aspect is not known (no sequence header found): give --rows"},
        {"--ratio 2.35x", "--ratio needs an aspect ratio such as 2.35 or 21:9"},
        {"--rows 300-200", "--rows must lie within 0-575, the first row before the last"},
        {"--rows 0-576", "--rows must lie within 0-575, the first row before the last"},
        {"--rows 70", "--rows needs the first and last row of the picture, e.g. 70-505"},
        {"--margin -1", "--margin needs a number of lines, 0 or more"},
        {"--rows 70-505 --margin 218", "the margin of 218 lines leaves no row of the picture (rows 70-505)"},
        // Into the bars: no bar, a margin past the bar, or a bar wholly in
        // the title-safe margin (a 1.85 film in a 16:9 frame).
        {"--rows 0-575 --outside", "the picture (rows 0-575) fills the frame: there is no bar to move captions into"},
        {"--rows 70-505 --outside --margin 300",
         "the bar above the picture (rows 0-69) lies wholly within the margin of 300 lines"},
        {"--rows 384-448 --outside --margin 298",
         "the bar below the picture (rows 449-575) lies wholly within the margin of 298 lines"},
        {"--rows 11-564 --outside",
         "the bar above the picture (rows 0-10) lies wholly within the margin of 29 lines (the title-safe default; "
         "--margin sets another)"},
        {"--rows 70-505 --ratio 2.35", "give one of --detect, --ratio and --rows"},
        {"--rows 70-505 --pictures 5", "--pictures goes with --detect"},
    };
    for (const Case& c : cases) {
        r = RunCli(dir, std::string("fit ") + c.args + " " + file);
        // Exit status 2 marks a command line that does not fit, also when that shows only against
        // the set, such as a ratio without a known frame. The hint to the help follows in each
        // case.
        EXPECT_EQ(r.code, 2) << c.args;
        EXPECT_EQ(r.err, std::string("Error: ") + c.error + "\nsee tessera-cli fit --help\n") << c.args;
    }
}

TEST(Cli, Refusals)
{
    TestSet set = MakeSet("cli_errors");
    // A copy under another name is enough here: the title set is read from the name, not from the
    // content.
    const std::string other = set.dir + "/VTS_02_1.VOB";
    std::filesystem::copy_file(set.paths[0], other);
    const std::string mpg = set.dir + "/film.mpg";
    std::filesystem::copy_file(set.paths[0], mpg);
    // Files that carry a VOB name but are none, each in a folder of its own.
    auto named = [&](const std::string& folder, const std::string& bytes) {
        std::filesystem::create_directories(set.dir + "/" + folder);
        const std::string path = set.dir + "/" + folder + "/VTS_01_1.VOB";
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    };
    const std::string empty = named("empty", "");
    const std::string oneByte = named("one", "x");
    // Three packs long, so the length passes and the start code decides. The bytes are computed
    // and so the same each time: the first is 0x00 and the second 0xBB, which is no start code.
    std::string noise(3 * 2048, '\0');
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);
    const std::string random = named("random", noise);
    const std::string folder = set.dir + "/folder/VTS_01_1.VOB";
    std::filesystem::create_directories(folder);
    // Has the same file name as the first file of the set but lies in another folder, so both
    // claim VOB 1.
    const std::string copy = set.dir + "/copy/VTS_01_1.VOB";
    std::filesystem::create_directories(set.dir + "/copy");
    std::filesystem::copy_file(set.paths[0], copy);
    // Only the first two of these names exist. The error is still about the count, so the limit is
    // checked before any file is looked for.
    std::string eleven;
    for (int k = 1; k <= 11; ++k) eleven += " " + set.dir + "/VTS_01_" + std::to_string(k) + ".VOB";
    struct Case {
        std::string args;
        std::string err;
    } cases[] = {
        {"info " + set.paths[0] + " " + mpg, "Error: I can only open VOB files: " + mpg + "\n"},
        {"info " + set.paths[0] + " " + other,
         "Error: all the VOB files must come from the same VTS: " + set.paths[0] + " and " + other + "\n"},
        {"list --json " + other + " " + set.paths[0],
         "Error: all the VOB files must come from the same VTS: " + other + " and " + set.paths[0] + "\n"},
        {"info " + set.dir + "/VTS_01_5.VOB", "Error: cannot find " + set.dir + "/VTS_01_5.VOB\n"},
        {"list --json " + set.dir + "/VTS_01_5.VOB", "Error: cannot find " + set.dir + "/VTS_01_5.VOB\n"},
        {"info " + empty, "Error: " + empty + " is not a VOB file: it holds no whole pack\n"},
        {"list --json " + oneByte, "Error: " + oneByte + " is not a VOB file: it holds no whole pack\n"},
        {"info --json " + random, "Error: " + random + " is not a VOB file: it does not begin with an MPEG-2 pack\n"},
        {"move --lines 2 --write " + random,
         "Error: " + random + " is not a VOB file: it does not begin with an MPEG-2 pack\n"},
        // A folder given alone is looked into, as the window does.
        {"info " + folder, "Error: " + folder + " holds no VOB files\n"},
        {"info " + eleven, "Error: at most 10 VOB files can be opened at once\n"},
        // Two files for one VOB number: the scan would leave one out unseen.
        {"info " + set.paths[0] + " " + copy,
         "Error: " + set.paths[0] + " and " + copy + " are both VOB 1 of the set\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        Result r = RunCli(set.dir, c.args);
        // The exact status is left open here; the message and the empty stdout are what these
        // cases settle.
        EXPECT_NE(r.code, 0);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    // Opening a missing file for writing would have created it.
    EXPECT_FALSE(std::filesystem::exists(set.dir + "/VTS_01_5.VOB"));
    EXPECT_EQ(std::filesystem::file_size(empty), 0u);  // looked at, never written
    // One case above asked for a move with --write on this file, and the refusal must come before
    // that.
    EXPECT_EQ(ReadAll(random), noise);
}

// A set whose last file ends inside a pack and inside an SPU: `info` says
// both on stderr and fails, with what it found on stdout.
TEST(Cli, SetThatEndsInsideAPackAndAnSpuFails)
{
    TestSet set = MakeSet("cli_ends_inside");
    // Too long for one pack, so the fixture splits it over several, and the first of them
    // announces more bytes than the file will hold.
    std::vector<uint8_t> spu(3000, 0);
    spu[0] = 3000 >> 8;  // its size; the set ends after its first pack
    spu[1] = 3000 & 0xFF;
    const auto cut = fixtures::SubpicPacks(spu, 1);
    {
        // Appends the first pack alone and then four loose bytes. The inner block closes the
        // stream, so the bytes are on file before the program reads it.
        std::ofstream f(set.paths[1], std::ios::binary | std::ios::app);
        f.write(reinterpret_cast<const char*>(cut[0].data()), cut[0].size());
        f.write("tail", 4);
    }
    Result r = RunCli(set.dir, "info " + set.Files());
    EXPECT_EQ(r.code, 1);
    // The second file had 3 packs, so the new one is at LBA 3 and whole packs end at 4 x 2048 =
    // 8192, where the loose bytes begin. The first pack carried 2024 of the 3000 bytes.
    EXPECT_EQ(r.err, set.paths[1] + " ends inside a pack: its last 4 bytes, from byte 8192 on, are not a whole pack "
                                    "and were not scanned\n"
                                    "Subpic of stream 0x21 at LBA 3 of " +
                         set.paths[1] + " is incomplete at the end of the set (2024 of its 3000 bytes); it is left out\n");
    // The three whole SPUs are still counted; the incomplete one is not among them.
    EXPECT_NE(r.out.find("SPUs: 3"), std::string::npos) << r.out;
}

// A command line that cannot run: one line that says why, one that says where
// to read more, exit code 2, nothing on stdout and no file opened.
TEST(Cli, RefusesCommandLinesItCannotRun)
{
    const std::string COLORS_NEED =
        "--colors needs four colour indices from 0 to 15 (b,p,e1,e2), or some labelled: e2=2,p=3";
    const std::string CONTRASTS_NEED =
        "--contrasts needs four contrasts from 0 to 15 (b,p,e1,e2), or some labelled: b=0,e2=15";
    const std::string SPU_NEEDS = "--spu needs SPU numbers as list prints them, e.g. 4 or 2,5-9 (a range runs upward)";
    TestSet set = MakeSet("cli_usage");
    const std::string before = ReadAll(set.paths[0]);
    // Begins with a space so that it can follow any option. An empty part of it, as in substr(0,
    // 0), ends the line right after an option that needs a value.
    const std::string f = " " + set.paths[0];
    struct Case {
        // The hint is the command with a space behind it, or empty when no valid command was
        // recognised; it is set between "tessera-cli " and "--help" in the second line expected.
        std::string args, error, hint;
    } cases[] = {
        {"info --lines 5 --write" + f, "info does not take --lines", "info "},
        {"info --stream 0x21" + f, "info does not take --stream", "info "},
        {"list --write" + f, "list does not take --write", "list "},
        {"list --out x" + f, "list does not take --out", "list "},
        {"export --out x --lines 2" + f, "export does not take --lines", "export "},
        {"export --out x --write" + f, "export does not take --write", "export "},
        {"export --out x --json" + f, "--json is for the text formats: srt, vtt, ass", "export "},
        {"export --out x --format bdn --ocr-lang eng" + f, "--ocr-lang is for the text formats: srt, vtt, ass", "export "},
        {"export --out x --format srt --ocr-lang ../x" + f,
         "--ocr-lang needs Tesseract's name of a language, such as eng, fra or deu", "export "},
        {"export --out x --format srt --ocr-ink b" + f, "--ocr-ink needs p, e1 or e2", "export "},
        {"export --out x --format txt" + f, "--format needs png, vobsub, bdn, srt, vtt or ass", "export "},
        {"set --forced on --lines 2" + f, "set does not take --lines", "set "},
        {"undo --write" + f, "undo does not take --write", "undo "},
        {"move --lines 2 --commands" + f, "move does not take --commands", "move "},
        {"list --frob" + f, "unknown option --frob", "list "},
        {"list -x" + f, "unknown option -x", "list "},
        {"move" + f, "move needs --lines or --right", "move "},
        {"move --stream 0x20" + f, "move needs --lines or --right", "move "},
        {"move --right 1.5" + f, "--right needs a number of pixels", "move "},
        {"set --write" + f,
         "set needs --forced, --colors, --contrasts, --end, --duration, --min-duration or --max-duration", "set "},
        {"set --end 1:75" + f, "--end needs a time: H:MM:SS.mmm, MM:SS or seconds, e.g. 1:02:13.5", "set "},
        {"set --duration 0" + f, "--duration needs a length in seconds, e.g. 2.5", "set "},
        {"set --duration -1" + f, "--duration needs a length in seconds, e.g. 2.5", "set "},
        {"set --min-duration x" + f, "--min-duration needs a length in seconds, e.g. 1.5", "set "},
        {"set --max-duration 2s" + f, "--max-duration needs a length in seconds, e.g. 6", "set "},
        {"set --min-duration 1 --gap f" + f, "--gap needs a length in seconds, or frames such as 2f", "set "},
        {"set --min-duration 1 --gap 2.5ff" + f, "--gap needs a length in seconds, or frames such as 2f", "set "},
        {"set --end 2 --duration 1" + f, "give one of --end, --duration and --min-duration/--max-duration", "set "},
        {"set --duration 2 --max-duration 3" + f, "give one of --end, --duration and --min-duration/--max-duration",
         "set "},
        {"set --max-duration 3 --gap 2f" + f, "--gap goes with --min-duration", "set "},
        {"set --min-duration 3 --max-duration 2" + f, "--min-duration is longer than --max-duration", "set "},
        {"set --forced yes" + f, "--forced needs on or off", "set "},
        {"set --colors 1,2,3" + f, COLORS_NEED, "set "},
        {"set --colors 1,2,3,4,5" + f, COLORS_NEED, "set "},
        {"set --colors 1,2,3,16" + f, COLORS_NEED, "set "},
        {"set --colors 1,2,,3" + f, COLORS_NEED, "set "},
        {"set --colors=-1,2,3,4" + f, COLORS_NEED, "set "},
        {"set --colors 3,e2=2" + f, COLORS_NEED, "set "},  // the two forms mixed
        {"set --colors e2=2,3" + f, COLORS_NEED, "set "},
        {"set --colors p=1,p=2" + f, COLORS_NEED, "set "},  // a label twice
        {"set --colors e3=1" + f, COLORS_NEED, "set "},
        {"set --colors b=16" + f, COLORS_NEED, "set "},
        {"set --colors B=1" + f, COLORS_NEED, "set "},
        {"set --colors b=" + f, COLORS_NEED, "set "},
        {"set --colors 'b=1 '" + f, COLORS_NEED, "set "},
        {"set --colors b=1,,p=2" + f, COLORS_NEED, "set "},
        {"set --colors ''" + f, COLORS_NEED, "set "},
        {"set --contrasts 15,15,15,0," + f, CONTRASTS_NEED, "set "},
        {"set --contrasts a,b,c,d" + f, CONTRASTS_NEED, "set "},
        {"export" + f, "export needs --out DIR", "export "},
        {"export --out" + f.substr(0, 0), "--out needs a folder", "export "},
        {"move --lines x" + f, "--lines needs a number of lines from -600 to 600", "move "},
        {"move --lines 602" + f, "--lines needs a number of lines from -600 to 600", "move "},
        {"move --lines 2 --lines 4" + f, "--lines is given twice", "move "},
        {"list --stream 0x40" + f, "--stream needs a sub-stream ID from 0x20 to 0x3f", "list "},
        {"list --stream 0x-21" + f, "--stream needs a sub-stream ID from 0x20 to 0x3f", "list "},
        {"list --stream 0x0x21" + f, "--stream needs a sub-stream ID from 0x20 to 0x3f", "list "},
        {"list --stream 0x+21" + f, "--stream needs a sub-stream ID from 0x20 to 0x3f", "list "},
        {"list --stream" + f.substr(0, 0), "--stream needs a sub-stream ID from 0x20 to 0x3f", "list "},
        {"list --vcid 1-2" + f, "--vcid needs VOB ID/Cell ID, e.g. 1/2", "list "},
        {"list --spu x" + f, SPU_NEEDS, "list "},
        {"move --lines 2 --spu 5-3" + f, SPU_NEEDS, "move "},
        {"set --forced on --spu 1," + f, SPU_NEEDS, "set "},
        {"export --out x --spu ,1" + f, SPU_NEEDS, "export "},
        {"list --spu -1" + f, SPU_NEEDS, "list "},
        {"list --spu 1--2" + f, SPU_NEEDS, "list "},
        {"list --spu 1-" + f, SPU_NEEDS, "list "},
        {"list --spu 0x1" + f, SPU_NEEDS, "list "},
        {"list --spu 1 --spu 2-x" + f, SPU_NEEDS, "list "},
        {"list --spu 99999999999" + f, SPU_NEEDS, "list "},
        {"list --spu=" + f, SPU_NEEDS, "list "},
        {"info --spu 1" + f, "info does not take --spu", "info "},
        {"list --json=yes" + f, "--json takes no value", "list "},
        {"list", "no VOB files given", "list "},
        {"frob" + f, "unknown command frob", ""},
        {"--json info" + f, "the command comes first, before --json", ""},
        {"help frob", "unknown command frob", ""},
    };
    // All the cases share one set: none may change it, so their order does not matter. Status 2
    // sets them apart from a run that started and failed, which gives 1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        Result r = RunCli(set.dir, c.args);
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.err, "Error: " + c.error + "\nsee tessera-cli " + c.hint + "--help\n");
        EXPECT_EQ(r.out, "");
    }
    // Several of the cases carry --write, so an option checked too late would show as a changed
    // file.
    EXPECT_EQ(ReadAll(set.paths[0]), before);
    EXPECT_FALSE(std::filesystem::exists(set.dir + "/x"));
}

// The options take "--name=value" as well, and after "--" every argument is a file.
TEST(Cli, OptionForms)
{
    TestSet set = MakeSet("cli_forms");
    // The two files come after "--" as usual. The two filters together leave SPU 1 alone, the only
    // one of stream 0x21.
    Result r = RunCli(set.dir, "list --stream=0x21 --vcid=1/2 -- " + set.Files());
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_EQ(Lines(r.out).size(), 1u) << r.out;
    EXPECT_EQ(Lines(r.out)[0].rfind("1 0x21 ", 0), 0u) << r.out;
    // After "--" the word --json is taken as a file and refused for its name. The status is 1,
    // since the command line itself was valid.
    r = RunCli(set.dir, "info -- --json");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Error: I can only open VOB files: --json\n");
}

TEST(Cli, HelpAndVersion)
{
    const std::string dir = test_util::ScratchDir("cli_help");
    // Three ways to ask for the general help, which must all go to stdout with status 0.
    for (const char* args : {"--help", "-h", "help"}) {
        SCOPED_TRACE(args);
        Result r = RunCli(dir, args);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.err, "");
        const std::vector<std::string> lines = Lines(r.out);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], "Usage: tessera-cli COMMAND [OPTIONS] FILES...");
        // Looked up as whole lines, so the wrapping and the indentation of a synopsis are checked
        // together with its options.
        for (const char* synopsis :
             {"  tessera-cli info [--json] [--vts N] FILES...",
              "  tessera-cli list [--json] [--commands] [--stream 0x2N] [--vcid V/C] [--spu N,M-K] [--title N,M-K]",
              "                   [--chapter A[-B]] [--angle K] [--from TIME] [--to TIME] [--vts N] FILES...",
              "  tessera-cli export --out DIR [--format FORMAT] [--forced-only] [--stream 0x2N] [--vcid V/C]",
              "                     [--spu N,M-K] [--title N,M-K] [--chapter A[-B]] [--angle K] [--from TIME]",
              "                     [--to TIME] [--ocr-lang LANG] [--ocr-ink p|e1|e2] [--force] [--no-clut]",
              "                     [--json] [--vts N] FILES...",
              "  tessera-cli move [--lines N] [--right N] [--stream 0x2N] [--vcid V/C] [--spu N,M-K]",
              "                   [--title N,M-K] [--chapter A[-B]] [--angle K] [--from TIME] [--to TIME] [--json]",
              "                   [--write] [--vts N] FILES...",
              "  tessera-cli set [--forced on|off] [--colors B,P,E1,E2] [--contrasts B,P,E1,E2] [--end TIME]",
              "                  [--duration D] [--min-duration D] [--max-duration D] [--gap D|Nf] [--stream 0x2N]",
              "                  [--vcid V/C] [--spu N,M-K] [--title N,M-K] [--chapter A[-B]] [--angle K]",
              "                  [--from TIME] [--to TIME] [--json] [--write] [--vts N] FILES...",
              "  tessera-cli undo [--list] [--json] [--vts N] FILES..."})
            EXPECT_NE(std::find(lines.begin(), lines.end(), synopsis), lines.end()) << synopsis;
    }
    // A command's help, whatever else is on the line, and the same through "help".
    Result move = RunCli(dir, "move --lines x --help --frob nothing.VOB");
    // The line has a bad value, an unknown option and a missing file, and --help still wins over
    // them all.
    EXPECT_EQ(move.code, 0);
    // Lines of 100 columns at most, later ones under the first option.
    EXPECT_EQ(Lines(move.out)[0],
              "Usage: tessera-cli move [--lines N] [--right N] [--stream 0x2N] [--vcid V/C] [--spu N,M-K]");
    EXPECT_EQ(Lines(move.out)[1],
              "                        [--title N,M-K] [--chapter A[-B]] [--angle K] [--from TIME] [--to TIME]");
    EXPECT_EQ(Lines(move.out)[2], "                        [--json] [--write] [--vts N] FILES...");
    for (const char* option :
         {"  --lines N ", "  --right N ", "  --stream 0x2N ", "  --vcid V/C ", "  --spu N,M-K ", "  --title N,M-K ",
          "  --chapter A[-B] ", "  --angle K ", "  --from TIME ", "  --to TIME ", "  --write ", "  --help "})
        EXPECT_NE(move.out.find(option), std::string::npos) << option;
    // --commands belongs to list; the help of a command shows only what that command takes.
    EXPECT_EQ(move.out.find("--commands"), std::string::npos);
    EXPECT_EQ(RunCli(dir, "help move").out, move.out);
    EXPECT_EQ(RunCli(dir, "info -h").out, RunCli(dir, "help info").out);

    // Each command's option helps start in one column, past its longest option.
    for (const char* command : {"info", "list", "export", "move", "set", "undo"}) {
        SCOPED_TRACE(command);
        std::vector<size_t> columns;
        // The column is measured from the text itself: the first two spaces in a row after the
        // option's spelling end it, and the next character that is no space begins its
        // explanation. The search starts at index 2 to pass over the indentation.
        for (const std::string& line : Lines(RunCli(dir, std::string("help ") + command).out)) {
            if (line.rfind("  --", 0) != 0) continue;
            const size_t gap = line.find("  ", 2);
            ASSERT_NE(gap, std::string::npos) << line;
            columns.push_back(line.find_first_not_of(' ', gap));
        }
        // With fewer than two options the comparison below would say nothing.
        ASSERT_GE(columns.size(), 2u);
        // If as many entries equal the first as there are entries, all are the same.
        EXPECT_EQ(std::count(columns.begin(), columns.end(), columns[0]), static_cast<long>(columns.size()))
            << ::testing::PrintToString(columns);
    }

    Result version = RunCli(dir, "--version");
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out, std::string("tessera-cli ") + TESSERA_VERSION + "\n");

    // No command at all is an error, so the usage goes to stderr with status 2, unlike the help
    // that was asked for.
    Result bare = RunCli(dir, "");
    EXPECT_EQ(bare.code, 2);
    EXPECT_EQ(Lines(bare.err)[0], "Usage: tessera-cli COMMAND [OPTIONS] FILES...");
}

// list, export and move take the same selection; each option given narrows it.
TEST(Cli, SelectionOptionsSelectAlike)
{
    TestSet set = MakeSet("cli_select");
    struct Case {
        // Different options narrow each other, while repeated --spu options add up: --spu 0-2
        // --stream 0x20 leaves 0 and 2, and --spu 2 --spu 0 gives both. A cell number of 0 stands
        // for any cell of the VOB. A choice that fits the set but selects nothing is not an error.
        std::string filter;
        std::vector<int> numbers;
    } cases[] = {
        {"", {0, 1, 2}},
        {"--stream 0x21", {1}},
        {"--stream 32", {0, 2}},
        {"--stream 033", {1}},  // decimal, not octal
        {"--stream 0X20", {0, 2}},
        {"--vcid 1/2", {1, 2}},
        {"--vcid 1/0", {0, 1, 2}},
        {"--stream 0x20 --vcid 1/2", {2}},
        {"--stream 0x25", {}},
        {"--vcid 2/1", {}},
        {"--spu 1", {1}},
        {"--spu 2,0", {0, 2}},
        {"--spu 1-2", {1, 2}},
        {"--spu 0-0,2-2", {0, 2}},
        {"--spu 2 --spu 0", {0, 2}},    // repeated: the numbers add up
        {"--spu 0-2 --spu 1", {0, 1, 2}},  // overlapping
        {"--spu 0-2 --stream 0x20", {0, 2}},
        {"--spu=1,2 --vcid 1/2 --stream 0x20", {2}},
        {"--spu 0 --vcid 1/2", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        Result list = RunCli(set.dir, "list --json " + c.filter + " " + set.Files());
        ASSERT_EQ(list.code, 0) << list.err;
        std::vector<int> listed;
        // These are the SPUs' numbers in the whole set, not their places in the filtered list, so
        // the three commands can be compared with one another.
        for (const auto& spu : nlohmann::json::parse(list.out)) listed.push_back(spu["number"]);
        EXPECT_EQ(listed, c.numbers);

        // The position of the case in the table gives each its own folder; in a shared one the
        // second export would be refused because of the files already there.
        const std::string out = set.dir + "/png" + std::to_string(&c - cases);
        Result exported = RunCli(set.dir, "export --no-clut --out " + out + " " + c.filter + " " + set.Files());
        ASSERT_EQ(exported.code, 0) << exported.err;
        std::vector<int> pngs;
        std::vector<std::string> written = Lines(exported.out);
        // times.tsv is written even when no SPU is selected, so there is always a last line to
        // look at and take off.
        ASSERT_FALSE(written.empty());
        EXPECT_EQ(written.back(), out + "/times.tsv");
        written.pop_back();
        // Skips the folder and the slash; the conversion then stops at the underscore, so
        // 00002_0x20_2.png gives 2.
        for (const std::string& line : written) pngs.push_back(std::stoi(line.substr(out.size() + 1)));
        EXPECT_EQ(pngs, c.numbers);

        // A dry run, so each case finds the set as it was made.
        Result moved = RunCli(set.dir, "move --lines 2 " + c.filter + " " + set.Files());
        ASSERT_EQ(moved.code, 0) << moved.err;
        std::vector<std::string> lines = Lines(moved.out);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), std::to_string(c.numbers.size()) + (c.numbers.size() == 1 ? " SPU" : " SPUs") +
                                    " moved, nothing written (--write saves)");
        std::vector<int> movedNumbers;
        // The last line is the summary and is left out. In the others the number stands before the
        // colon, where the conversion stops.
        for (size_t i = 0; i + 1 < lines.size(); ++i) movedNumbers.push_back(std::stoi(lines[i]));
        EXPECT_EQ(movedNumbers, c.numbers);
    }
}

// A --spu number past the set's last SPU does not fit the set: one line
// that names it, exit status 2, nothing done.
TEST(Cli, SpuNumbersPastTheLastAreRefused)
{
    TestSet set = MakeSet("cli_spu_past");
    const std::string before = ReadAll(set.paths[0]) + ReadAll(set.paths[1]);
    // A second set with one NAV pack and nothing else, for the message about a set without SPUs,
    // where no range can be named.
    const std::string none = test_util::ScratchDir("cli_spu_none");
    fixtures::VobSetWriter w(none);
    w.Put(fixtures::NavPack(1, 1));
    w.Close();
    // When several numbers are too high, the highest is named: 7-9 gives 9. A list that is only
    // partly too high is refused whole, so --spu 2-3 does not export SPU 2.
    struct Case {
        std::string args, err;
    } cases[] = {
        {"list --spu 3 " + set.Files(), "Error: there is no SPU 3: the SPUs of the set are 0 to 2\n"},
        {"move --lines 2 --write --spu 1,7-9 " + set.Files(), "Error: there is no SPU 9: the SPUs of the set are 0 to 2\n"},
        {"set --forced on --write --spu 0 --spu 4 " + set.Files(),
         "Error: there is no SPU 4: the SPUs of the set are 0 to 2\n"},
        {"export --out " + set.dir + "/png --spu 2-3 " + set.Files(),
         "Error: there is no SPU 3: the SPUs of the set are 0 to 2\n"},
        {"list --json --spu 0 " + w.Paths()[0], "Error: there is no SPU 0: the set has no SPUs\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        Result r = RunCli(set.dir, c.args);
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    // Two of the cases ask for --write and name an SPU that does exist next to the missing one;
    // that SPU may not be changed either.
    EXPECT_EQ(ReadAll(set.paths[0]) + ReadAll(set.paths[1]), before);
    EXPECT_FALSE(std::filesystem::exists(set.dir + "/png")) << "a refused export makes no folder";
}

// An odd --lines moves one line less, toward zero, and says so once.
TEST(Cli, OddLinesSayTheyAreRounded)
{
    TestSet set = MakeSet("cli_odd");
    // The two fields of a frame are alternate lines, so only an even move keeps each line in its
    // own field. 3 becomes 2, -3 becomes -2, and 1 becomes 0, which still succeeds and prints the
    // unchanged rows.
    struct Case {
        int lines;
        const char* note;  // "" when none
        const char* row;
    } cases[] = {
        {3, "moved 2 lines: moves keep each line in its field\n", "0: rows 450-455 -> 448-453"},
        {-3, "moved -2 lines: moves keep each line in its field\n", "0: rows 450-455 -> 452-457"},
        {1, "moved 0 lines: moves keep each line in its field\n", "0: rows 450-455 -> 450-455"},
        {4, "", "0: rows 450-455 -> 446-451"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        // Without --write, so each case starts again from rows 450-455.
        Result r = RunCli(set.dir, "move --vcid 1/1 --lines " + std::to_string(c.lines) + " " + set.Files());
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err, c.note);
        EXPECT_EQ(Lines(r.out)[0], c.row);
    }
}

// A file the user cannot write: info and a dry-run move read it; move --write
// stops at the open, before a single byte of the set is written.
TEST(Cli, UnwritableFile)
{
    TestSet set = MakeSet("cli_unwritable");
    const std::string before = ReadAll(set.paths[0]) + ReadAll(set.paths[1]);
    // The second file is the one made unwritable. If the files were opened and written one after
    // the other, the first would already be changed when the second fails, and the last check
    // would show it. The guard must live until then.
    test_util::UnwritableFile guard(set.paths[1]);
    // Where the file could not be made unwritable, the move would simply succeed, so the test is
    // skipped.
    if (!guard.Active()) GTEST_SKIP() << "cannot make a file unwritable here (no chattr +i on this file system)";

    Result r = RunCli(set.dir, "info --json " + set.Files());
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out)["spuCount"], 3);

    // A dry run only reads; --write stops at the open.
    r = RunCli(set.dir, "move --lines 10 " + set.Files());
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Lines(r.out).back(), "3 SPUs moved, nothing written (--write saves)");
    // The whole set has to be opened for writing before the first change; stdout stays empty
    // because nothing was done.
    r = RunCli(set.dir, "move --lines 10 --write " + set.Files());
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error opening " + set.paths[1] + ": Operation not permitted. Is the file writeable?\n");
    EXPECT_EQ(ReadAll(set.paths[0]) + ReadAll(set.paths[1]), before);
}

namespace {

// What a palette entry (Y, Cr, Cb) looks like on a player: studio-range
// BT.601 in its textbook three-decimal form, so within 2 of the exact result.
std::vector<int> Rgb(const fixtures::IfoColor& c)
{
    // Video levels start at 16, and 128 is zero for the two colour differences. Luma 16 without
    // colour gives 0, and luma 235 gives 1.164 x 219 = 254.9, rounded to 255.
    const double y = 1.164 * (c.y - 16), cr = c.cr - 128.0, cb = c.cb - 128.0;
    const double v[3] = {y + 1.596 * cr, y - 0.392 * cb - 0.813 * cr, y + 2.017 * cb};
    std::vector<int> rgb;
    // Values outside the range are cut off before the conversion to int, and adding 0.5 rounds the
    // rest to the nearest number.
    for (double x : v) rgb.push_back(x >= 255.0 ? 255 : x <= 0.0 ? 0 : static_cast<int>(x + 0.5));
    return rgb;
}

// A palette of its own for each seed, with colours away from grey.
std::array<fixtures::IfoColor, 16> SeededPalette(unsigned seed)
{
    std::array<fixtures::IfoColor, 16> p;
    for (unsigned i = 0; i < 16; ++i) {
        // The seed is stepped for each entry, and its unsigned arithmetic wraps, so a seed gives
        // the same palette on each run. The luma is 40 + 0 to 179, within 40-219 and so clear of
        // both ends of the video range.
        seed = seed * 1103515245u + 12345u;
        p[i] = {static_cast<uint8_t>(40 + (seed >> 24) % 180), static_cast<uint8_t>(seed >> 16),
                static_cast<uint8_t>(seed >> 8)};
    }
    return p;
}

}  // namespace

// A generated set of two cells whose IFO gives each cell a PGC with a palette
// of its own: every PNG pixel is the CLUT colour of its SPU's V/CID (studio
// range, within 2 per channel) with contrast x 17 as straight alpha, so 15 is
// opaque; --no-clut gives the default palette, opaque. (tests/e2e checks the
// colours against libavcodec's.)
TEST(Cli, ExportUsesTheClutOfEachVcidWithContrastAsStraightAlpha)
{
    const std::string dir = test_util::ScratchDir("cli_export_clut");
    fixtures::TitleSetDesc d;
    d.cells = {{1, 1, 1}, {1, 2, 1}};
    // The indices and contrasts are listed by pixel code and differ between the two SPUs, so an
    // exchanged palette, colour or contrast shows in some pixel. The contrasts include 0 and 15,
    // the two ends.
    struct Spu {
        int vobu, stream;
        uint8_t colors[4], contrasts[4];
    } const spus[] = {
        {0, 0, {2, 5, 9, 14}, {0, 7, 11, 15}},
        {1, 3, {15, 3, 4, 1}, {15, 3, 8, 1}},
    };
    std::vector<fixtures::SpuImage> images;
    for (const Spu& s : spus) {
        fixtures::SpuDesc sd;
        // Widths of 37 and 61: odd ones, and different for each SPU, so a row of the wrong length
        // does not go unnoticed.
        const int w = 37 + 8 * s.stream, h = 10;
        sd.image = {w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h)};
        // The code changes every three columns and shifts with each row, so all four codes appear
        // in a row and no row equals the next.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) sd.image.codes[y * w + x] = static_cast<uint8_t>((x / 3 + y + s.stream) % 4);
        sd.sx = 100;
        sd.sy = static_cast<uint16_t>(400 + 2 * s.stream);
        std::copy(std::begin(s.colors), std::end(s.colors), sd.colors);
        std::copy(std::begin(s.contrasts), std::end(s.contrasts), sd.contrasts);
        // Kept in the order of the table: the record of the written set refers to its SPUs by that
        // position, and the comparison below looks up both by it.
        images.push_back(sd.image);
        fixtures::SpuPlacement p;
        p.vobu = s.vobu;
        p.stream = s.stream;
        p.bytes = fixtures::EncodeSpu(sd);
        d.spus.push_back(p);
    }
    const fixtures::TitleSetRecord rec = fixtures::WriteTitleSet(dir, d);
    ASSERT_FALSE(rec.ifoPath.empty());
    fixtures::IfoDescription ifo;
    ifo.titlePgcs.resize(2);
    // The PGC at index k holds cell k + 1, which is why the palette is later found by the cell
    // number less one. Different seeds keep the two palettes apart.
    for (int k = 0; k < 2; ++k) {
        ifo.titlePgcs[k].palette = SeededPalette(7 + k);
        ifo.titlePgcs[k].cells = {{1, static_cast<uint8_t>(k + 1)}};
    }
    ASSERT_TRUE(fixtures::WriteIfo(rec.ifoPath, ifo));
    ASSERT_EQ(rec.spus.size(), 2u);

    std::string files;
    for (const std::string& p : rec.vobPaths) files += " " + p;
    Result listed = RunCli(dir, "list --json" + files);
    ASSERT_EQ(listed.code, 0) << listed.err;
    // Asked before exporting, so that a palette that was not found is reported as such and not as
    // wrong colours.
    for (const auto& spu : nlohmann::json::parse(listed.out)) EXPECT_EQ(spu["clutFound"], true);
    for (bool noClut : {false, true}) {
        SCOPED_TRACE(noClut ? "--no-clut" : "CLUT");
        const std::string out = dir + (noClut ? "/plain" : "/clut");
        Result r = RunCli(dir, "export --out " + out + (noClut ? " --no-clut" : "") + files);
        ASSERT_EQ(r.code, 0) << r.err;
        ASSERT_EQ(Lines(r.out).size(), 3u) << r.out;  // and times.tsv
        for (size_t n = 0; n < rec.spus.size(); ++n) {
            const fixtures::WrittenSpu& written = rec.spus[n];
            const Spu& s = spus[written.placement];
            const fixtures::SpuImage& image = images[written.placement];
            char name[64];
            // Built from the record of what was written, so the number, the stream and the LBA in
            // the name are all checked by the file being there.
            std::snprintf(name, sizeof name, "/%05d_0x%02x_%d.png", static_cast<int>(n), 0x20 + s.stream, written.lba);
            Png png;
            ASSERT_TRUE(ReadPng(out + name, png)) << name;
            ASSERT_EQ(png.width, image.width);
            ASSERT_EQ(png.height, image.height);
            const auto& palette = ifo.titlePgcs[written.cellId - 1].palette;
            // Black, red, green and blue for the codes 0 to 3. This is the palette used with
            // --no-clut, whatever colour indices the SPU holds.
            static const std::vector<int> defaults[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
            int wrong = 0;
            for (int i = 0; i < image.width * image.height; ++i) {
                const int code = image.codes[i];
                // Two steps with the palette: the pixel code picks one of the SPU's four indices,
                // and that index picks one of the sixteen colours. Without it the code alone
                // decides.
                std::vector<int> want = noClut ? defaults[code] : Rgb(palette[s.colors[code]]);
                // A contrast runs from 0 to 15, and 17 x 15 = 255, while 7 gives 119.
                want.push_back(noClut ? 255 : 17 * s.contrasts[code]);
                const uint8_t* p = &png.rgba[static_cast<size_t>(i) * 4];
                const std::vector<int> got{p[0], p[1], p[2], p[3]};
                bool same = got[3] == want[3];
                // Alpha has to be exact, the colours within 2, or exact with the default palette.
                // Colours are compared even where alpha is 0, so a picture with the alpha
                // multiplied into the colours would fail.
                for (int ch = 0; ch < 3; ++ch) same &= std::abs(got[ch] - want[ch]) <= (noClut ? 0 : 2);
                // Counts each wrong pixel but describes only the first three, so that a wrong
                // palette does not fill the output with thousands of lines.
                if (!same && ++wrong <= 3)
                    ADD_FAILURE() << name << " pixel " << i % image.width << "," << i / image.width << " code " << code
                                  << ": " << ::testing::PrintToString(got) << " want "
                                  << ::testing::PrintToString(want);
            }
            EXPECT_EQ(wrong, 0) << name;
        }
    }
}

// The .idx holds one palette: that of the first SPU's V/CID; stderr names
// the V/CIDs exported with it though their own differs. Without an IFO it is
// a grey ramp, and the times are the set's own; both are said.
TEST(Cli, ExportVobSubSaysWhichSpusHaveAnotherPalette)
{
    const std::string dir = test_util::ScratchDir("cli_export_vobsub");
    fixtures::TitleSetDesc d;
    d.cells = {{1, 1, 1}, {1, 2, 1}, {1, 3, 1}};
    for (int vobu = 0; vobu < 3; ++vobu) {
        fixtures::SpuDesc sd;
        sd.image = Framed(12, 4);
        sd.sx = sd.sy = 100;
        fixtures::SpuPlacement p;
        p.vobu = vobu;
        // The third SPU is in another stream and another cell, so the export has more than one
        // stream to put in the same pair of files.
        p.stream = vobu == 2 ? 1 : 0;
        p.bytes = fixtures::EncodeSpu(sd);
        d.spus.push_back(p);
    }
    const fixtures::TitleSetRecord rec = fixtures::WriteTitleSet(dir, d);
    // Cells 1 and 3 share a palette; cell 2 has its own.
    fixtures::IfoDescription ifo;
    ifo.titlePgcs.resize(2);
    ifo.titlePgcs[0].palette = SeededPalette(3);
    // Because 1/3 has the same colours as 1/1, the note must name 1/2 alone: what counts is the
    // colours, not the cell.
    ifo.titlePgcs[0].cells = {{1, 1}, {1, 3}};
    ifo.titlePgcs[1].palette = SeededPalette(4);
    ifo.titlePgcs[1].cells = {{1, 2}};
    ASSERT_TRUE(fixtures::WriteIfo(rec.ifoPath, ifo));
    std::string files;
    for (const std::string& p : rec.vobPaths) files += " " + p;

    auto palette = [&](const std::string& out) {
        const auto bytes = test_util::ReadAll(out + "/VTS_01.idx");
        const std::string idx(bytes.begin(), bytes.end());
        // The line break in front makes sure that the word begins a line. With it the label is 10
        // characters long, which is the offset added below.
        const size_t at = idx.find("\npalette: ");
        std::vector<std::vector<int>> colours;
        // Each entry is six hex digits followed by a comma and a space, 8 characters in all. If
        // the line is missing, the loop does not run and the size check after the call fails.
        for (size_t p = at + 10; at != std::string::npos && colours.size() < 16; p += 8) {
            const unsigned v = static_cast<unsigned>(std::stoul(idx.substr(p, 6), nullptr, 16));
            colours.push_back({static_cast<int>(v >> 16), static_cast<int>(v >> 8 & 255), static_cast<int>(v & 255)});
        }
        return colours;
    };
    Result r = RunCli(dir, "export --format vobsub --out " + dir + "/ifo" + files);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Lines(r.out), (std::vector<std::string>{dir + "/ifo/VTS_01.idx", dir + "/ifo/VTS_01.sub"}));
    EXPECT_NE(r.err.find("Note: the .idx holds the colour table of V/CID 1/1; exported with it, not their own: 1/2\n"),
              std::string::npos)
        << r.err;
    const auto withIfo = palette(dir + "/ifo");
    // Checked before the loop, which would otherwise read past the end of a palette that was not
    // found.
    ASSERT_EQ(withIfo.size(), 16u);
    for (int i = 0; i < 16; ++i)
        for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(withIfo[i][ch], Rgb(ifo.titlePgcs[0].palette[i])[ch], 2) << i;

    // The same set without its IFO, for the fallback; the second export goes to a folder of its
    // own.
    std::filesystem::remove(rec.ifoPath);
    r = RunCli(dir, "export --format vobsub --out " + dir + "/plain" + files);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("Note: no IFO file " + rec.ifoPath + " to read: the .idx has a grey palette\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Note: no IFO: the times are relative to the set's first video picture\n"), std::string::npos)
        << r.err;
    const auto grey = palette(dir + "/plain");
    ASSERT_EQ(grey.size(), 16u);
    // Sixteen even steps from black to white: 17 x 15 = 255.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(grey[i], (std::vector<int>{17 * i, 17 * i, 17 * i}));
}

namespace {

// Points the undo journal of every tessera-cli run at a folder of the test's
// own for the life of the object.
struct DataHome {
    // The value from before, or an empty string when the variable was not set; the destructor puts
    // this back.
    std::string saved;
    explicit DataHome(const std::string& folder) : saved(std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "")
    {
        // The programs started through the shell inherit this process's environment, so the change
        // has to be made here, and before the first run that saves.
        setenv("XDG_DATA_HOME", folder.c_str(), 1);
    }
    ~DataHome() { setenv("XDG_DATA_HOME", saved.c_str(), 1); }
};

}  // namespace

TEST(Cli, SetForcedColoursAndContrastsThenUndo)
{
    TestSet set = MakeSet("cli_set");
    // Has to stand before the first --write, or the saves would go to the journal of whoever runs
    // the tests. The folder starts without saves, so the counts below hold.
    DataHome data(test_util::ScratchDir("cli_set_data"));
    const std::string original = ReadAll(set.paths[0]) + ReadAll(set.paths[1]);

    // A dry run says what would change and writes nothing.
    Result r = RunCli(set.dir, "set --forced on --stream 0x20 " + set.Files());
    ASSERT_EQ(r.code, 0) << r.err;
    // Stream 0x20 has SPUs 0 and 2, but SPU 2 is forced already and would not change, so it is
    // neither listed nor counted.
    EXPECT_EQ(Lines(r.out), (std::vector<std::string>{"0: forced off -> on", "1 SPU changed, nothing written (--write saves)"}));
    // Compared inside EXPECT_TRUE, so that a difference does not print two whole VOB files.
    EXPECT_TRUE(ReadAll(set.paths[0]) + ReadAll(set.paths[1]) == original);

    // The four bare values are b, p, e1, e2. SPU 2 still counts as written because its colours
    // change.
    r = RunCli(set.dir, "set --json --forced on --colors 1,4,9,15 --contrasts 3,15,0,8 --stream 0x20 --write " + set.Files());
    ASSERT_EQ(r.code, 0) << r.err;
    auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["written"], 2);
    EXPECT_EQ(j["failed"], 0);
    ASSERT_EQ(j["spus"].size(), 2u);
    const auto& first = j["spus"][0];
    EXPECT_EQ(first["number"], 0);
    EXPECT_EQ(first["streamId"], "0x20");
    EXPECT_EQ(first["lba"], 1);
    EXPECT_EQ(first["changes"], nlohmann::json::parse(R"({
        "forced": {"old": false, "new": true},
        "colors": {"old": {"e2": 3, "e1": 2, "p": 5, "b": 0}, "new": {"e2": 15, "e1": 9, "p": 4, "b": 1}},
        "contrasts": {"old": {"e2": 15, "e1": 15, "p": 15, "b": 0}, "new": {"e2": 8, "e1": 0, "p": 15, "b": 3}}})"));
    // SPU 2 was forced already: only its colours and contrasts changed.
    EXPECT_FALSE(j["spus"][1]["changes"].contains("forced"));

    r = RunCli(set.dir, "list " + set.Files());
    ASSERT_EQ(Lines(r.out).size(), 3u);
    EXPECT_NE(Lines(r.out)[0].find("colors b=1 p=4 e1=9 e2=15 contrasts b=3 p=15 e1=0 e2=8 forced on"), std::string::npos)
        << r.out;
    // SPU 1 is in stream 0x21 and keeps the values it was made with.
    EXPECT_NE(Lines(r.out)[1].find("colors b=0 p=5 e1=2 e2=3 contrasts b=0 p=15 e1=15 e2=15 forced off"),
              std::string::npos)
        << r.out;

    // A second save, then both undone, newest first.
    const std::string afterSet = ReadAll(set.paths[0]) + ReadAll(set.paths[1]);
    // Cell 1/2 holds SPUs 1 and 2, one in each file, so this save spans both files with one pack
    // in each.
    r = RunCli(set.dir, "move --lines 4 --right -2 --vcid 1/2 --write " + set.Files());
    ASSERT_EQ(r.code, 0) << r.err;
    r = RunCli(set.dir, "undo --list " + set.Files());
    ASSERT_EQ(r.code, 0) << r.err;
    const auto saves = Lines(r.out);
    // A heading and two saves. The newest is the move, with its 2 SPUs and 2 packs.
    ASSERT_EQ(saves.size(), 3u) << r.out;
    EXPECT_EQ(saves[0], "saves of the title VOBs, newest first:");
    EXPECT_NE(saves[1].find("  2 SPUs  2 packs"), std::string::npos) << saves[1];
    r = RunCli(set.dir, "undo --json --list " + set.Files());
    EXPECT_EQ(nlohmann::json::parse(r.out).size(), 2u);

    r = RunCli(set.dir, "undo --json " + set.Files());
    ASSERT_EQ(r.code, 0) << r.err;
    j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["restoredPacks"], 2);
    EXPECT_EQ(j["failed"], 0);
    ASSERT_EQ(j["spus"].size(), 2u);
    // The changes are told from the side of the undo: old is what the move had made, 446 and 98,
    // and new is what is back, 450 and 100.
    EXPECT_EQ(j["spus"][0]["number"], 1);
    EXPECT_EQ(j["spus"][0]["changes"]["sy"], nlohmann::json::parse(R"({"old": 446, "new": 450})"));
    EXPECT_EQ(j["spus"][0]["changes"]["sx"], nlohmann::json::parse(R"({"old": 98, "new": 100})"));
    // One undo takes back one save: the files are as after the set command, not yet as at the
    // start.
    EXPECT_TRUE(ReadAll(set.paths[0]) + ReadAll(set.paths[1]) == afterSet);

    r = RunCli(set.dir, "undo " + set.Files());
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Lines(r.out).back().find("save of "), 0u) << r.out;
    EXPECT_TRUE(ReadAll(set.paths[0]) + ReadAll(set.paths[1]) == original);
    // An undone save leaves the journal, so after two undos there is none left, which is an error
    // for undo and a plain answer for --list.
    r = RunCli(set.dir, "undo " + set.Files());
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "No save of VTS_01_1.VOB is recorded: nothing to undo\n");
    EXPECT_EQ(RunCli(set.dir, "undo --list " + set.Files()).out, "no saves of the title VOBs recorded\n");
}

// A title set's menu VOB keeps its saves apart from the title VOBs': each
// undoes and lists its own, whichever was saved last.
// An SPU forced at its first showing only (its later sequence starts it
// again with a plain Start) reads as not forced; --forced off must still
// take the force off that first showing, and --forced on put it on both.
TEST(Cli, SetForcedActsOnAnSpuForcedAtOnlyOneOfItsStarts)
{
    const std::string dir = test_util::ScratchDir("cli_set_partly_forced");
    fixtures::VobSetWriter w(dir);
    fixtures::SpuDesc d;
    d.image = Framed(16, 6);
    d.sx = 100;
    d.sy = 450;
    d.forced = true;
    d.stopDelay = 100;
    // Made with a stop first, because that gives the SPU a second control sequence, which can then
    // be turned into another start.
    std::vector<uint8_t> spu = fixtures::EncodeSpu(d);
    // The last sequence's Stop becomes a plain Start.
    ASSERT_EQ(spu[spu.size() - 2], 0x02);
    spu[spu.size() - 2] = 0x01;
    w.Put(fixtures::NavPack(1, 1));
    w.Put(fixtures::SubpicPacks(spu, 0));
    w.Close();
    const std::string file = w.Paths()[0];
    DataHome data(test_util::ScratchDir("cli_set_partly_forced_data"));
    // Reads the start commands back through the program, in the order of the sequences. The lines
    // are compared whole, so other commands do not count.
    auto starts = [&] {
        const Result r = RunCli(dir, "list --commands " + file);
        std::vector<std::string> found;
        for (const std::string& l : Lines(r.out))
            if (l == "  Start" || l == "  Forced Start") found.push_back(l.substr(2));
        return found;
    };
    // Makes sure that the SPU is of the mixed kind before anything is set.
    ASSERT_EQ(starts(), (std::vector<std::string>{"Forced Start", "Start"}));

    // The SPU reads as not forced already, so a comparison with that reading alone would find
    // nothing to do and leave the first start forced.
    Result r = RunCli(dir, "set --forced off --write " + file);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(starts(), (std::vector<std::string>{"Start", "Start"}));
    r = RunCli(dir, "set --forced on --write " + file);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(starts(), (std::vector<std::string>{"Forced Start", "Forced Start"}));
}

// The menu is saved first and the titles second, so a journal that looked only for the newest save
// of the title set would undo the wrong file.
TEST(Cli, MenuAndTitleVobsKeepTheirSavesApart)
{
    const std::string dir = test_util::ScratchDir("cli_menu_undo");
    // The journal's folder lies inside the scratch folder, so it is new for this test like the
    // files.
    DataHome data(dir + "/data");
    {
        fixtures::VobSetWriter w(dir, 1, 0);  // VTS_01_0.VOB, then VTS_01_1.VOB
        fixtures::SpuDesc a;
        a.image = Framed(16, 6);
        a.sx = 100;
        a.sy = 450;
        w.Put(fixtures::NavPack(1, 1));
        w.Put(fixtures::SubpicPacks(fixtures::EncodeSpu(a), 0));
        w.NextFile();
        w.Put(fixtures::NavPack(1, 1));
        w.Put(fixtures::SubpicPacks(fixtures::EncodeSpu(a), 0));
        w.Close();
    }
    const std::string menu = dir + "/VTS_01_0.VOB", title = dir + "/VTS_01_1.VOB";
    const std::string menuBefore = ReadAll(menu);
    ASSERT_EQ(RunCli(dir, "move --lines 4 --write " + menu).code, 0);
    const std::string menuSaved = ReadAll(menu);
    // Shows that the move did change the menu; otherwise the comparison after the undo would prove
    // nothing.
    ASSERT_NE(menuSaved, menuBefore);
    ASSERT_EQ(RunCli(dir, "set --forced on --write " + title).code, 0);  // the newer save
    const std::string titleSaved = ReadAll(title);

    Result r = RunCli(dir, "undo --list " + menu);
    ASSERT_EQ(r.code, 0) << r.err;
    // The heading and one save: that of the titles is not counted here.
    ASSERT_EQ(Lines(r.out).size(), 2u) << r.out;
    EXPECT_EQ(Lines(r.out)[0], "saves of the menu VOB, newest first:");
    EXPECT_NE(Lines(r.out)[1].find("  1 SPU  1 pack"), std::string::npos) << r.out;
    r = RunCli(dir, "undo --json --list " + title);
    auto j = nlohmann::json::parse(r.out);
    ASSERT_EQ(j.size(), 1u) << r.out;
    EXPECT_EQ(j[0]["of"], "titles");

    r = RunCli(dir, "undo " + menu);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(Lines(r.out).back().find("save of "), 0u) << r.out;
    EXPECT_NE(r.out.find(" undone: 1 pack restored"), std::string::npos) << r.out;
    EXPECT_EQ(ReadAll(menu), menuBefore);
    // Undoing the menu's save leaves the newer change to the titles as it is.
    EXPECT_EQ(ReadAll(title), titleSaved);
    EXPECT_EQ(RunCli(dir, "undo --list " + menu).out, "no saves of the menu VOB recorded\n");
    ASSERT_EQ(RunCli(dir, "undo " + title).code, 0);
    // The titles' save could still be undone after the menu's, so neither undo used up the other's
    // entry.
    EXPECT_NE(ReadAll(title), titleSaved);
}

// An undo that restores nothing says so and why, and counts what it could
// not put back: here the save changed a file that is not open.
TEST(Cli, AnUndoThatRestoresNothingSaysSoAndCountsTheFailure)
{
    TestSet set = MakeSet("cli_undo_nothing");
    DataHome data(test_util::ScratchDir("cli_undo_nothing_data"));
    // Changes the colours of all three SPUs: two packs in the first file and one in the second.
    // Undoing with the first file alone could put back only two of them.
    ASSERT_EQ(RunCli(set.dir, "set --forced off --colors 1,2,3,4 --write " + set.Files()).code, 0);
    const std::string saved = ReadAll(set.paths[0]);

    Result r = RunCli(set.dir, "undo " + set.paths[0]);
    EXPECT_EQ(r.code, 1);
    // The journal knows the file by its canonical path, with links resolved, so the expected text
    // is built the same way.
    const std::string why = "the save also changed " + std::filesystem::canonical(set.paths[1]).string() +
                            ", which is not open here as the same file";
    ASSERT_EQ(Lines(r.out).size(), 1u) << r.out;
    // All 3 packs count as not restored, including the two in the file that is open: the save is
    // undone as a whole or not at all.
    EXPECT_NE(Lines(r.out)[0].find(" not undone: " + why + "; 3 packs not restored"), std::string::npos) << r.out;
    // The same answer a second time shows that the refused undo left the save in the journal.
    r = RunCli(set.dir, "undo --json " + set.paths[0]);
    EXPECT_EQ(r.code, 1);
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["undone"], false);
    EXPECT_EQ(j["failed"], 3);
    EXPECT_EQ(j["restoredPacks"], 0);
    EXPECT_EQ(j["reason"], why);
    EXPECT_EQ(ReadAll(set.paths[0]), saved);
}

// set takes colours and contrasts in the order list prints them, labelled
// or bare; labelled, any of the four, and the others stay as each SPU has
// them. What list prints, pasted into set, changes nothing.
TEST(Cli, SetTakesColoursAsListPrintsThem)
{
    TestSet set = MakeSet("cli_colors");
    // SPU 0 has colors b=0 p=5 e1=2 e2=3, contrasts b=0 p=15 e1=15 e2=15.
    struct Case {
        std::string args;
        // What the SPU has afterwards, including the values that the options do not mention:
        // --colors e1=7 turns 0,5,2,3 into 0,5,7,3.
        std::array<int, 4> colors, contrasts;  // b, p, e1, e2 after
    } cases[] = {
        {"--colors 1,4,9,15", {1, 4, 9, 15}, {0, 15, 15, 15}},
        {"--colors b=1,p=4,e1=9,e2=15", {1, 4, 9, 15}, {0, 15, 15, 15}},
        {"--colors 'e2=15 b=1'", {1, 5, 2, 15}, {0, 15, 15, 15}},
        {"--colors e1=7", {0, 5, 7, 3}, {0, 15, 15, 15}},
        {"--colors='1, 4 ,9 15'", {1, 4, 9, 15}, {0, 15, 15, 15}},
        {"--contrasts e2=8,b=3", {0, 5, 2, 3}, {3, 15, 15, 8}},
        {"--colors e2=0 --contrasts 1,2,3,4", {0, 5, 2, 0}, {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        // Without --write, so each case starts from the same values.
        Result r = RunCli(set.dir, "set --json --spu 0 " + c.args + " " + set.Files());
        ASSERT_EQ(r.code, 0) << r.err;
        const auto changes = nlohmann::json::parse(r.out)["spus"][0]["changes"];
        auto named = [](const std::array<int, 4>& v) {
            return nlohmann::json{{"b", v[0]}, {"p", v[1]}, {"e1", v[2]}, {"e2", v[3]}};
        };
        // A group that keeps its values must be missing from the changes, not be listed with old
        // equal to new.
        if (c.colors != std::array<int, 4>{0, 5, 2, 3}) {
            EXPECT_EQ(changes["colors"]["new"], named(c.colors));
        }
        else EXPECT_FALSE(changes.contains("colors"));
        if (c.contrasts != std::array<int, 4>{0, 15, 15, 15}) {
            EXPECT_EQ(changes["contrasts"]["new"], named(c.contrasts));
        }
        else EXPECT_FALSE(changes.contains("contrasts"));
    }

    // Written, listed, pasted back: nothing to change.
    Result r = RunCli(set.dir, "set --spu 2 --colors 9,8,7,6 --contrasts e1=4 --write " + set.Files());
    ASSERT_EQ(r.code, 0) << r.err;
    // A group is printed with its four values even when only one was given: here e1 alone changes
    // among the contrasts.
    EXPECT_EQ(Lines(r.out)[0],
              "2: colors b=0 p=5 e1=2 e2=3 -> b=9 p=8 e1=7 e2=6, contrasts b=0 p=15 e1=15 e2=15 -> b=0 p=15 e1=4 e2=15");
    const std::string line = Lines(RunCli(set.dir, "list --spu 2 " + set.Files()).out)[0];
    // The words are searched with a space on either side, so they match only as words of their
    // own. forced follows the contrasts and marks where they end.
    const size_t colors = line.find(" colors "), contrasts = line.find(" contrasts "), forced = line.find(" forced ");
    ASSERT_TRUE(colors != std::string::npos && contrasts != std::string::npos && forced != std::string::npos) << line;
    EXPECT_EQ(line.substr(colors + 1, forced - colors - 1),
              "colors b=9 p=8 e1=7 e2=6 contrasts b=0 p=15 e1=4 e2=15");
    // " colors " is 8 characters and " contrasts " is 11, so what remains is just the values as
    // list prints them. They contain spaces, hence the quotes for the shell.
    const std::string pasted = "--colors '" + line.substr(colors + 8, contrasts - colors - 8) + "' --contrasts '" +
                               line.substr(contrasts + 11, forced - contrasts - 11) + "'";
    r = RunCli(set.dir, "set " + pasted + " --spu 2 " + set.Files());
    ASSERT_EQ(r.code, 0) << r.err;
    // Values that are the same as before count as no change, and the run succeeds with 0 SPUs.
    EXPECT_EQ(Lines(r.out), std::vector<std::string>{"0 SPUs changed, nothing written (--write saves)"}) << pasted;
    // Pasted onto the other SPUs, it gives them the same colours.
    r = RunCli(set.dir, "set " + pasted + " --json " + set.Files());
    const auto all = nlohmann::json::parse(r.out);
    ASSERT_EQ(all["spus"].size(), 3u);
    for (const auto& spu : all["spus"]) {
        // SPU 2 is in the list too, but it has these colours already and so has no change to
        // compare.
        if (spu["number"] == 2) continue;
        EXPECT_EQ(spu["changes"]["colors"]["new"], nlohmann::json::parse(R"({"b":9,"p":8,"e1":7,"e2":6})"));
    }
}

TEST(Cli, MoveRightAndUndoOfAPackChangedSince)
{
    TestSet set = MakeSet("cli_right");
    DataHome data(test_util::ScratchDir("cli_right_data"));
    const std::string original1 = ReadAll(set.paths[1]);
    // The SPU ends at column 115 and the last column of the picture is 719, so it moves by 604 and
    // not by 700: from 100-115 to 704-719. Its width stays the same.
    Result r = RunCli(set.dir, "move --right 700 --json --write " + set.Files());
    ASSERT_EQ(r.code, 0) << r.err;
    auto j = nlohmann::json::parse(r.out);
    ASSERT_EQ(j["spus"].size(), 3u);
    EXPECT_EQ(j["spus"][0]["changes"]["ex"], nlohmann::json::parse(R"({"old": 115, "new": 719})"));
    EXPECT_EQ(j["spus"][0]["clamped"], true);
    EXPECT_EQ(j["written"], 3);
    r = RunCli(set.dir, "move --right -5 --lines 2 --vcid 1/1 " + set.Files());
    // A dry run on the saved positions: 704 - 5 = 699. With a sideways move the line names the
    // columns as well as the rows.
    EXPECT_EQ(Lines(r.out)[0], "0: rows 450-455 -> 448-453, columns 704-719 -> 699-714");

    // The second file's SPU is changed by someone else: its pack is left alone.
    {
        std::fstream f(set.paths[1], std::ios::binary | std::ios::in | std::ios::out);
        // Byte 40 of the pack at LBA 2, the one that holds SPU 2. The stream is opened for reading
        // and writing, so the file is changed in place and not emptied.
        f.seekp(2 * 2048 + 40);
        f.put('\x7f');
    }
    const std::string changed1 = ReadAll(set.paths[1]);
    r = RunCli(set.dir, "undo " + set.Files());
    // The undo goes on with the other packs but reports failure, since one of them could not be
    // put back.
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("left alone, changed since the save: VTS_01_2.VOB LBA 2\n"), std::string::npos) << r.err;
    // The pack still has the foreign change and the moved position; restoring it would have
    // destroyed the other change.
    EXPECT_TRUE(ReadAll(set.paths[1]) == changed1);
    EXPECT_FALSE(ReadAll(set.paths[1]) == original1);
    r = RunCli(set.dir, "list --json " + set.Files());
    j = nlohmann::json::parse(r.out);
    // SPUs 0 and 1 are in the first file, whose packs were unchanged since the save, so they are
    // back at column 100.
    EXPECT_EQ(j[0]["sx"], 100);
    EXPECT_EQ(j[1]["sx"], 100);
}

// Names on Linux are bytes: a folder or file named in Latin-1 is no UTF-8.
// --json writes such a name with U+FFFD for each invalid byte and gives its
// bytes in hex beside it; a name that is UTF-8 comes out as it is.
TEST(Cli, JsonOfNamesThatAreNotUtf8)
{
    TestSet set = MakeSet("cli_latin1");
    DataHome data(test_util::ScratchDir("cli_latin1_data"));
    auto hex = [](const std::string& bytes) {
        std::string h;
        char two[3];
        for (const char c : bytes) {
            // The cast keeps a byte above 0x7F from being widened as a negative number, which
            // would print more than two digits. The buffer has room for two digits and the closing
            // zero.
            std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(c));
            h += two;
        }
        return h;
    };
    // The byte FF occurs nowhere in UTF-8. EF BF BD is U+FFFD itself, the character shown in its
    // place.
    const std::string folder = set.dir + "/dvd\xff", shown = set.dir + "/dvd\xEF\xBF\xBD";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(set.paths[0], folder + "/VTS_01_1.VOB");
    Result r = RunCli(set.dir, "info --json '" + folder + "/VTS_01_1.VOB'");
    ASSERT_EQ(r.code, 0) << r.err;
    auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["files"][0]["path"], shown + "/VTS_01_1.VOB");
    // The bytes of the whole path are given, not only those of the invalid part, so the name can
    // be rebuilt from the hex alone.
    EXPECT_EQ(j["files"][0]["pathBytes"], hex(folder + "/VTS_01_1.VOB"));

    const std::string latin = set.dir + "/a\xe9.VOB", utf8 = set.dir + "/b\xc3\xa9.VOB";
    std::filesystem::copy_file(set.paths[0], latin);
    std::filesystem::copy_file(set.paths[0], utf8);
    r = RunCli(set.dir, "list --json '" + latin + "'");
    ASSERT_EQ(r.code, 0) << r.err;
    j = nlohmann::json::parse(r.out);
    ASSERT_EQ(j.size(), 2u);
    EXPECT_EQ(j[1]["file"], "a\xEF\xBF\xBD.VOB");
    // The bytes of the bare file name: 61 is a, e9 the Latin-1 letter, and the rest is .VOB.
    EXPECT_EQ(j[1]["fileBytes"], "61e92e564f42");
    r = RunCli(set.dir, "list --json '" + utf8 + "'");
    ASSERT_EQ(r.code, 0) << r.err;
    j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j[0]["file"], "b\xc3\xa9.VOB");
    // The extra field appears only when the shown name has lost something, so its absence says
    // that the name can be used as it is.
    EXPECT_FALSE(j[0].contains("fileBytes"));

    // Each byte that begins no valid sequence is one U+FFFD; valid ones stay.
    const std::string R = "\xEF\xBF\xBD";
    // How many replacements a name gets matters as well as that it gets some: the surrogate ED A0
    // 80 becomes three, one for each byte, and not one for the sequence. The last name holds valid
    // sequences of three and four bytes, which must pass unchanged.
    struct Name {
        std::string bytes, shown;
    } names[] = {
        {"c\xc0\xaf.VOB", "c" + R + R + ".VOB"},           // overlong "/"
        {"d\xed\xa0\x80.VOB", "d" + R + R + R + ".VOB"},  // a surrogate
        {"e\xe2\x82.VOB", "e" + R + R + ".VOB"},           // cut short
        {"f\xf4\x90\x80\x80.VOB", "f" + R + R + R + R + ".VOB"},  // past U+10FFFF
        {"g\xe2\x82\xac\xf0\x9f\x8e\xac.VOB", "g\xe2\x82\xac\xf0\x9f\x8e\xac.VOB"},
    };
    for (const Name& n : names) {
        SCOPED_TRACE(n.shown);
        std::filesystem::copy_file(set.paths[1], set.dir + "/" + n.bytes);
        r = RunCli(set.dir, "list --json '" + set.dir + "/" + n.bytes + "'");
        ASSERT_EQ(r.code, 0) << r.err;
        j = nlohmann::json::parse(r.out);
        EXPECT_EQ(j[0]["file"], n.shown);
        // The hex field must be there exactly when the shown name differs from the real one.
        EXPECT_EQ(j[0].contains("fileBytes"), n.bytes != n.shown);
    }

    // An undo that leaves a pack of that file alone names the pack.
    ASSERT_EQ(RunCli(set.dir, "move --lines 2 --write '" + latin + "'").code, 0);
    {
        std::fstream f(latin, std::ios::binary | std::ios::in | std::ios::out);
        // Byte 40 of the pack at LBA 1, where the first SPU of this copy lies. The second, at LBA
        // 3, is not touched.
        f.seekp(1 * 2048 + 40);
        f.put('\x7f');
    }
    r = RunCli(set.dir, "undo --json '" + latin + "'");
    EXPECT_EQ(r.code, 1);
    j = nlohmann::json::parse(r.out);
    // Only the changed pack is named, and the name is the shown form, with U+FFFD for the invalid
    // byte.
    EXPECT_EQ(j["leftAlone"], nlohmann::json::parse(R"(["a\ufffd.VOB LBA 1"])"));
}

// A folder stands for one of its title sets, as a drop on the window: the
// only one, or the one --vts names; a command on one title set refuses a
// folder of several without --vts, listing them, and info shows them all.
TEST(Cli, AFolderIsOneOfItsTitleSets)
{
    TestSet set = MakeSet("cli_folder");
    {
        // The 2 chooses the title set, so this adds VTS_02_1.VOB beside the two files of VTS_01.
        // Its 2 packs are 4096 bytes, shown as 5 KB, and the 7 packs of the first set are 14336
        // bytes, shown as 15 KB.
        fixtures::VobSetWriter w(set.dir, 2);
        fixtures::SpuDesc a;
        a.image = Framed(8, 4);
        a.sx = a.sy = 100;
        w.Put(fixtures::NavPack(1, 1));
        w.Put(fixtures::SubpicPacks(fixtures::EncodeSpu(a), 0));
        w.Close();
    }
    const std::string d = set.dir;
    const std::string parent = test_util::ScratchDir("cli_folder_disc");
    std::filesystem::create_directories(parent + "/VIDEO_TS");
    // A disc's layout with a single title set and the two SPUs of the first file, for the cases
    // where no choice is needed.
    std::filesystem::copy_file(set.paths[0], parent + "/VIDEO_TS/VTS_01_1.VOB");
    // The choices as the program prints them, also used after the message about a title set that
    // does not exist, so that the user sees what can be given.
    const std::string list = "  --vts 1        VTS_01: 2 files, 15 KB, titles\n"
                             "                 No IFO: titles and streams unknown\n"
                             "  --vts 2        VTS_02: 1 file, 5 KB, titles\n"
                             "                 No IFO: titles and streams unknown\n";
    struct Case {
        std::string args;
        int code;
        std::string err;     // the whole of stderr, or "" for none
        int spus;            // lines list prints; -1 not a list
    } const cases[] = {
        {"list " + d, 2, "Error: " + d + " holds 2 title sets: choose one with --vts\n" + list, -1},
        {"move --lines 2 " + d, 2, "Error: " + d + " holds 2 title sets: choose one with --vts\n" + list, -1},
        {"list --vts 2 " + d, 0, "", 1},
        {"list --vts 01 " + d, 0, "", 3},
        {"list --vts 3 " + d, 2, "Error: " + d + " holds no title set 3; it holds:\n" + list, -1},
        {"list --vts 1 " + set.paths[0], 2,
         "Error: --vts chooses a title set of a folder or disc image, and none is given alone\nsee tessera-cli --help\n", -1},
        {"list " + parent, 0, "", 2},  // a disc's folder above VIDEO_TS, of one title set
        {"list " + parent + "/VIDEO_TS/..", 0, "", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        // The output files of RunCli land in the folder under test. They have no VOB names and so
        // do not change what the folder holds.
        const Result r = RunCli(d, c.args);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_EQ(r.err, c.err);
        // list prints one line for each SPU, so the number of lines tells which title set was
        // opened: 3 for the first and 1 for the second.
        if (c.spus >= 0) {
            EXPECT_EQ(static_cast<int>(Lines(r.out).size()), c.spus) << r.out;
        }
    }
    // info: every title set, in text and in JSON.
    Result r = RunCli(d, "info " + d);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.find("Title set --vts 1: VTS_01: 2 files, 15 KB, titles\nFile "), 0u) << r.out;
    // An empty line separates the title sets, and each has a heading with the value that --vts
    // would take.
    EXPECT_NE(r.out.find("\n\nTitle set --vts 2: VTS_02: 1 file, 5 KB, titles\nFile "), std::string::npos) << r.out;
    r = RunCli(d, "info --json " + d);
    ASSERT_EQ(r.code, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    ASSERT_EQ(j["titleSets"].size(), 2u);
    // The choice is a string, since other choices such as a menu are not plain numbers.
    EXPECT_EQ(j["titleSets"][0]["vts"], "1");
    EXPECT_EQ(j["titleSets"][0]["spuCount"], 3);
    EXPECT_EQ(j["titleSets"][1]["vts"], "2");
    EXPECT_EQ(j["titleSets"][1]["spuCount"], 1);
    r = RunCli(d, "info --json --vts 2 " + d);
    ASSERT_EQ(r.code, 0) << r.err;
    // With one title set chosen, the count stands at the top level, as for files given by name,
    // and not in a list of title sets.
    EXPECT_EQ(nlohmann::json::parse(r.out)["spuCount"], 1);
}

// The window's program answers --help and --version without a window (and
// without a display), and refuses an option it does not know.
TEST(Cli, TheWindowsProgramHasHelpAndVersion)
{
    const std::string dir = test_util::ScratchDir("cli_window_help");
    // The display variables are removed and Qt is told to use X11, so an attempt to open a window
    // would fail. An answer with status 0 shows that the option was handled before that.
    const std::string run = std::string("env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb ") + TESSERA_WINDOW;
    // Does for the window's program what RunCli does for the other one, with the changed
    // environment in front of it.
    const auto runWindow = [&](const std::string& args) {
        const std::string out = dir + "/stdout.txt", err = dir + "/stderr.txt";
        const int status = std::system((run + " " + args + " >" + out + " 2>" + err + " </dev/null").c_str());
        return Result{WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadAll(out), ReadAll(err)};
    };
    Result r = runWindow("--help");
    EXPECT_EQ(r.code, 0);
    // The search is limited to position 0, so the usage line must be the very first thing printed.
    EXPECT_EQ(r.out.rfind("Usage: tessera [VOB FILE... | FOLDER]\n", 0), 0u) << r.out;
    r = runWindow("--version");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, std::string("tessera ") + TESSERA_VERSION + "\n");
    // Refused with status 2, as in the command line program, and the word is not taken for a file
    // to open.
    r = runWindow("--hlep");
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "tessera: unknown option --hlep\n(\"tessera --help\" lists the options)\n");
}
