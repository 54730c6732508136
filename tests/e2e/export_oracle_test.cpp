// tessera-cli export's VobSub and BDN as other tools read them: ffprobe and
// libavformat's vobsub demuxer on the .idx, with libavcodec's DVD subtitle
// decoder, mkvmerge muxing the .idx into Matroska, and libxml2 reading the
// BDN XML; on sets that spumux and dvdauthor made: PAL 4:3 of two source
// files (the PTS start again in the second) and two languages, NTSC 16:9.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "catalog/titletime.h"
#include "e2e_util.h"
#include "export/bdnwriter.h"
#include "fixtures/test_util.h"
#include "peer_oracle.h"

#ifdef TESSERA_CLI_PATH

namespace {

using namespace fixtures;

// The sets: PAL 4:3 with two languages, and NTSC 16:9 with one.
struct ExportCase {
    AuthoringDesc desc;
    std::vector<std::string> languages;  // by stream, as the IFO gives them
    std::vector<std::string> iso639Part2;
};

std::vector<ExportCase> Cases()
{
    ExportCase pal;
    pal.desc.vobFiles = 2;
    pal.desc.chapters = 2;
    pal.desc.spusPerStream = 4;
    pal.desc.subpictures = {"<subpicture lang=\"en\"/>", "<subpicture lang=\"de\"/>"};
    pal.languages = {"en", "de"};
    pal.iso639Part2 = {"eng", "ger"};
    ExportCase ntsc;
    ntsc.desc.ntsc = true;
    ntsc.desc.wide = true;
    ntsc.desc.vobFiles = 2;
    ntsc.desc.chapters = 3;
    ntsc.desc.streams = 1;
    ntsc.desc.seconds = 6;
    ntsc.languages = {"en"};
    ntsc.iso639Part2 = {"eng"};
    return {pal, ntsc};
}

struct Ran {
    int code = -1;
    std::string out;  // stdout and stderr
};

Ran RunShell(const std::string& command, const std::string& dir)
{
    const std::string log = dir + "/run.txt";
    const int status = std::system((command + " >'" + log + "' 2>&1 </dev/null").c_str());
    const std::vector<uint8_t> text = test_util::ReadAll(log);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(text.begin(), text.end())};
}

Ran Export(const AuthoredSet& set, const std::string& format, const std::string& out, const std::string& dir)
{
    std::string command =
        std::string(TESSERA_CLI_PATH) + " export --format " + format + " --out '" + out + "'";
    for (const auto& p : set.vobPaths) command += " '" + p + "'";
    return RunShell(command, dir);
}

int64_t Ms(int64_t ticks)
{
    return (ticks + TICKS_PER_MS / 2) / TICKS_PER_MS;
}

// The peer's streams of a file against the set: one per stream of the set
// with its language, one packet per SPU with the SPU's bytes, at its time to
// the millisecond, decoded by the peer into the bitmap and colours it gives
// the SPU read from the VOB files with the set's IFO.
void ExpectTheSetsStreams(const std::string& path, const AuthoredSet& set,
                          const std::vector<std::string>& languages, int height)
{
    const auto scanned = e2e::ScanSet(set.vobPaths);
    const CSubpicCatalog& catalog = *scanned;
    ASSERT_EQ(catalog.spuCount.load(), set.spuCount);
    std::string error;
    const auto streams = e2e::ReadSubtitleStreams(path, error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(streams.size(), languages.size());
    for (size_t s = 0; s < streams.size(); ++s) {
        SCOPED_TRACE("stream " + std::to_string(s));
        EXPECT_EQ(streams[s].language, languages[s]);
        EXPECT_EQ(streams[s].width, 720);
        EXPECT_EQ(streams[s].height, height);
        const int count = catalog.streamSpuCount[s].load();
        ASSERT_EQ(streams[s].packets.size(), static_cast<size_t>(count));
        for (int j = 0; j < count; ++j) {
            SCOPED_TRACE("SPU " + std::to_string(j));
            const CSubpic* spu = catalog.StreamSpu(static_cast<int>(s), j);
            const e2e::PeerSubtitle& got = streams[s].packets[static_cast<size_t>(j)];
            const TitleTimes t = catalog.TimesOf(spu);
            ASSERT_TRUE(t.known);
            EXPECT_EQ(got.bytes, e2e::Bytes(*spu));
            EXPECT_EQ(got.ms, Ms(t.ptsTime));
            EXPECT_EQ(got.ms + got.bitmap.startMs, Ms(t.start));
            const e2e::PeerBitmap want = e2e::PeerDecode(e2e::Bytes(*spu), set.ifoPath);
            ASSERT_TRUE(got.bitmap.found);
            ASSERT_TRUE(want.found);
            EXPECT_EQ(got.bitmap.x, want.x);
            EXPECT_EQ(got.bitmap.y, want.y);
            ASSERT_EQ(got.bitmap.w, want.w);
            ASSERT_EQ(got.bitmap.h, want.h);
            EXPECT_EQ(got.bitmap.codes, want.codes);
            // Our palette is the IFO's, converted as the export converts it:
            // within 2 per channel of the peer's own conversion.
            for (int code = 0; code < 4; ++code) {
                const uint32_t a = got.bitmap.palette[code], b = want.palette[code];
                EXPECT_EQ(a >> 24, b >> 24) << "code " << code;
                for (int shift : {16, 8, 0})
                    EXPECT_NEAR(static_cast<int>(a >> shift & 255), static_cast<int>(b >> shift & 255), 2)
                        << "code " << code;
            }
        }
    }
}

std::string Attribute(xmlNode* node, const char* name)
{
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    const std::string text = value ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return text;
}

std::vector<xmlNode*> Children(xmlNode* node, const char* name)
{
    std::vector<xmlNode*> out;
    for (xmlNode* c = node ? node->children : nullptr; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && xmlStrcmp(c->name, reinterpret_cast<const xmlChar*>(name)) == 0)
            out.push_back(c);
    return out;
}

}  // namespace

TEST(ExportOracle, VobSubReadsBackInTheVobFilesBitmapsColoursAndTimes)
{
    for (const ExportCase& c : Cases()) {
        SCOPED_TRACE(c.desc.name());
        AuthoredSet set;
        E2E_AUTHOR_OR_SKIP(c.desc, set);
        const std::string dir = test_util::ScratchDir("e2e_export_vobsub");
        const Ran r = Export(set, "vobsub", dir + "/out", dir);
        ASSERT_EQ(r.code, 0) << r.out;
        // One title: one pair, named after it.
        EXPECT_EQ(r.out, dir + "/out/VTS_01_T01.idx\n" + dir + "/out/VTS_01_T01.sub\n");
        ExpectTheSetsStreams(dir + "/out/VTS_01_T01.idx", set, c.languages, c.desc.ntsc ? 480 : 576);
        // ffprobe itself, where it is installed: one subtitle stream per stream, with its language.
        if (std::system("command -v ffprobe >/dev/null 2>&1") == 0) {
            const Ran probe = RunShell("ffprobe -v error -show_entries stream=codec_name,codec_type:stream_tags=language "
                                       "-of csv=p=0 '" + dir + "/out/VTS_01_T01.idx'",
                                       dir);
            std::string expected;
            for (const std::string& language : c.languages) expected += "dvd_subtitle,subtitle," + language + "\n";
            EXPECT_EQ(probe.out, expected);
        }
    }
}

TEST(ExportOracle, MkvmergeMuxesTheVobSubWithoutAWarning)
{
    if (std::system("command -v mkvmerge >/dev/null 2>&1") != 0) GTEST_SKIP() << "no mkvmerge (mkvtoolnix)";
    const ExportCase c = Cases().front();
    AuthoredSet set;
    E2E_AUTHOR_OR_SKIP(c.desc, set);
    const std::string dir = test_util::ScratchDir("e2e_export_mkv");
    ASSERT_EQ(Export(set, "vobsub", dir, dir).code, 0);
    // Exit status 1 is a mux with warnings.
    const Ran mux = RunShell("mkvmerge -o '" + dir + "/out.mkv' '" + dir + "/VTS_01_T01.idx'", dir);
    EXPECT_EQ(mux.code, 0) << mux.out;
    EXPECT_EQ(mux.out.find("Warning"), std::string::npos) << mux.out;
    // Matroska keeps the languages as ISO 639-2.
    ExpectTheSetsStreams(dir + "/out.mkv", set, c.iso639Part2, 576);
}

// One BDN per stream: the XML parses and says what the set holds; each
// picture is the PNG export's picture of its SPU cropped to its visible
// pixels (nothing visible outside the crop, something on each of its edges),
// placed at the crop's place on the screen.
TEST(ExportOracle, BdnXmlParsesAndItsPicturesAreThePngExportCropped)
{
    for (const ExportCase& c : Cases()) {
        SCOPED_TRACE(c.desc.name());
        AuthoredSet set;
        E2E_AUTHOR_OR_SKIP(c.desc, set);
        const std::string dir = test_util::ScratchDir("e2e_export_bdn");
        const Ran bdn = Export(set, "bdn", dir + "/bdn", dir);
        ASSERT_EQ(bdn.code, 0) << bdn.out;
        const int streamCount = static_cast<int>(c.languages.size());
        // A folder for each title and stream.
        std::vector<std::string> folders;
        std::string listed;
        for (int s = 0; s < streamCount; ++s) {
            folders.push_back(dir + "/bdn/VTS_01_T01_0x2" + std::to_string(s));
            listed += folders.back() + "/index.xml\n";
        }
        EXPECT_EQ(bdn.out, listed);
        ASSERT_EQ(Export(set, "png", dir + "/png", dir).code, 0);
        const auto catalog = e2e::ScanSet(set.vobPaths);
        const bool ntsc = c.desc.ntsc;
        for (int s = 0; s < streamCount; ++s) {
            SCOPED_TRACE("stream " + std::to_string(s));
            const std::string& folder = folders[static_cast<size_t>(s)];
            std::unique_ptr<xmlDoc, void (*)(xmlDoc*)> doc(
                xmlReadFile((folder + "/index.xml").c_str(), nullptr, XML_PARSE_NONET), xmlFreeDoc);
            ASSERT_TRUE(doc) << "the XML does not parse";
            xmlNode* root = xmlDocGetRootElement(doc.get());
            ASSERT_EQ(xmlStrcmp(root->name, reinterpret_cast<const xmlChar*>("BDN")), 0);
            EXPECT_EQ(Attribute(root, "Version"), "0.93");
            const auto description = Children(root, "Description");
            ASSERT_EQ(description.size(), 1u);
            EXPECT_EQ(Attribute(Children(description[0], "Name").at(0), "Title"), "VTS_01_T01");
            EXPECT_EQ(Attribute(Children(description[0], "Language").at(0), "Code"),
                      c.iso639Part2[static_cast<size_t>(s)]);
            xmlNode* format = Children(description[0], "Format").at(0);
            EXPECT_EQ(Attribute(format, "VideoFormat"), ntsc ? "480i" : "576i");
            EXPECT_EQ(Attribute(format, "FrameRate"), ntsc ? "29.97" : "25");
            const int count = catalog->streamSpuCount[s].load();
            EXPECT_EQ(Attribute(Children(description[0], "Events").at(0), "NumberofEvents"),
                      std::to_string(count));
            const auto events = Children(Children(root, "Events").at(0), "Event");
            ASSERT_EQ(events.size(), static_cast<size_t>(count));
            for (int j = 0; j < count; ++j) {
                SCOPED_TRACE("SPU " + std::to_string(j));
                const CSubpic* spu = catalog->StreamSpu(s, j);
                const TitleTimes t = catalog->TimesOf(spu);
                ASSERT_TRUE(t.hasEnd);
                EXPECT_EQ(Attribute(events[j], "InTC"),
                          CBdnWriter::Timecode(CBdnWriter::FrameAt(t.start, ntsc), ntsc));
                EXPECT_EQ(Attribute(events[j], "OutTC"),
                          CBdnWriter::Timecode(CBdnWriter::FrameAt(t.end, ntsc), ntsc));
                EXPECT_EQ(Attribute(events[j], "Forced"), "False");
                xmlNode* graphic = Children(events[j], "Graphic").at(0);
                xmlChar* text = xmlNodeGetContent(graphic);
                const std::string name = reinterpret_cast<const char*>(text);
                xmlFree(text);
                const e2e::Png cropped = e2e::ReadPng(folder + "/" + name);
                const e2e::Png whole = e2e::ReadPng(dir + "/png/" + name);
                ASSERT_GT(cropped.width, 0);
                ASSERT_EQ(whole.width, spu->width);
                EXPECT_EQ(Attribute(graphic, "Width"), std::to_string(cropped.width));
                EXPECT_EQ(Attribute(graphic, "Height"), std::to_string(cropped.height));
                const int x0 = std::stoi(Attribute(graphic, "X")) - spu->sx,
                          y0 = std::stoi(Attribute(graphic, "Y")) - spu->sy;
                int differing = 0, top = 0, bottom = 0, left = 0, right = 0;
                for (int y = 0; y < whole.height; ++y)
                    for (int x = 0; x < whole.width; ++x) {
                        const uint8_t* w = &whole.rgba[(static_cast<size_t>(y) * whole.width + x) * 4];
                        const int cx = x - x0, cy = y - y0;
                        if (cx < 0 || cy < 0 || cx >= cropped.width || cy >= cropped.height) {
                            differing += w[3] != 0;
                            continue;
                        }
                        const uint8_t* cp = &cropped.rgba[(static_cast<size_t>(cy) * cropped.width + cx) * 4];
                        differing += std::vector<uint8_t>(cp, cp + 4) != std::vector<uint8_t>(w, w + 4);
                        top += cy == 0 && cp[3];
                        bottom += cy == cropped.height - 1 && cp[3];
                        left += cx == 0 && cp[3];
                        right += cx == cropped.width - 1 && cp[3];
                    }
                EXPECT_EQ(differing, 0);
                EXPECT_TRUE(top && bottom && left && right) << "the crop is larger than the visible pixels";
            }
        }
    }
}

#endif  // TESSERA_CLI_PATH
