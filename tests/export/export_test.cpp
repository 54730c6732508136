// The export writers: the .sub packs and .idx lines, BDN timecodes and XML,
// language codes, and the PNGs written on several workers.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "catalog/subpiccatalog.h"
#include "common/bigendian.h"
#include "export/bdnwriter.h"
#include "export/languagecodes.h"
#include "export/pngexport.h"
#include "export/vobsubwriter.h"
#include "fixtures/spu_encoder.h"
#include "fixtures/test_util.h"
#include "fixtures/vob_writer.h"
#include "spu/subpic.h"

namespace {

int64_t ReadTimeStamp(const uint8_t* p)
{
    return (static_cast<int64_t>(p[0] & 0x0E) << 29) | (p[1] << 22) | ((p[2] & 0xFE) << 14) | (p[3] << 7) |
           (p[4] >> 1);
}

int64_t ReadScr(const uint8_t* p)
{
    return (static_cast<int64_t>(p[0] & 0x38) << 27) | (static_cast<int64_t>(p[0] & 0x03) << 28) | (p[1] << 20) |
           ((p[2] & 0xF8) << 12) | ((p[2] & 0x03) << 13) | (p[3] << 5) | (p[4] >> 3);
}

// Bytes 0 .. size - 1 of a pattern that differs from pack to pack.
std::vector<uint8_t> Pattern(size_t size, int seed)
{
    std::vector<uint8_t> b(size);
    for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(i * 7 + i / 2019 + seed);
    return b;
}

}  // namespace

// Every pack is a whole 2048-byte MPEG-2 pack: pack header with a rising
// SCR, one private stream 1 packet with the sub-stream ID, the PTS in the
// first pack only, and the rest of the pack a padding packet or, for a gap
// under 6 bytes, header stuffing. The payloads, read as the scan reads them,
// give back the SPU's bytes.
TEST(SubPacks, CarryTheSpuWholeInPacksThatTheScanReads)
{
    // 2019 bytes fill a first pack, 2024 each later one.
    for (const size_t size : {size_t{10}, size_t{2013}, size_t{2014}, size_t{2018}, size_t{2019}, size_t{2020},
                              size_t{4043}, size_t{4044}, size_t{65535}}) {
        SCOPED_TRACE(size);
        const std::vector<uint8_t> spu = Pattern(size, static_cast<int>(size));
        std::vector<uint8_t> packs;
        int64_t scr = 1000;
        AppendSubPacks(packs, 5, spu.data(), spu.size(), 0x1ABCDEF01LL, scr);
        ASSERT_EQ(packs.size() % PACK_SIZE, 0u);
        const size_t count = packs.size() / PACK_SIZE;
        EXPECT_EQ(count, size <= 2019 ? 1 : 1 + (size - 2019 + 2023) / 2024);
        EXPECT_EQ(scr, 1000 + static_cast<int64_t>(count) * PACK_TICKS);
        std::vector<uint8_t> payload;
        for (size_t k = 0; k < count; ++k) {
            SCOPED_TRACE(k);
            const uint8_t* p = packs.data() + k * PACK_SIZE;
            ASSERT_EQ(ReadBE32(p, 0), 0x000001BAu);
            EXPECT_EQ(p[4] & 0xC4, 0x44);  // '01' and a marker
            EXPECT_EQ(ReadScr(p + 4), 1000 + static_cast<int64_t>(k) * PACK_TICKS);
            EXPECT_EQ(p[13] & 7, 0);  // no pack stuffing
            ASSERT_EQ(ReadBE32(p, 14), 0x000001BDu);
            const bool first = k == 0;
            EXPECT_EQ(p[21] & 0x80, first ? 0x80 : 0);
            if (first) {
                EXPECT_EQ(ReadTimeStamp(p + 23), 0x1ABCDEF01LL);
            }
            const int headerLength = p[22];
            EXPECT_EQ(p[23 + headerLength], 0x25);  // the sub-stream ID
            const int n = SubpicPayloadSize(p);
            ASSERT_GT(n, 0);
            const uint8_t* data = p + SUBPIC_PAYLOAD_BASE + headerLength;
            payload.insert(payload.end(), data, data + n);
            const int end = 20 + ReadBE16(p, 18);
            if (end < PACK_SIZE) {
                ASSERT_EQ(k, count - 1) << "only the last pack is short";
                ASSERT_GE(PACK_SIZE - end, 6);
                EXPECT_EQ(ReadBE32(p, end), 0x000001BEu);
                EXPECT_EQ(end + 6 + ReadBE16(p, end + 4), PACK_SIZE);
            }
        }
        EXPECT_EQ(payload, spu);
    }
}

// Real SPUs through the writer: our own scan of the .sub (named as a VOB)
// finds each one in its stream with its bytes, and the .idx lists them per
// stream at their times and file positions.
TEST(VobSubWriter, SubScansBackAndIdxListsEachStream)
{
    const std::string dir = test_util::ScratchDir("export_vobsub");
    std::vector<std::vector<uint8_t>> spus;
    for (int k = 0; k < 4; ++k) {
        fixtures::SpuDesc d;
        const int w = 40 + 200 * k, h = 30;
        d.image = {w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h)};
        for (int i = 0; i < w * h; ++i) d.image.codes[i] = static_cast<uint8_t>((i * 13 / 7 + i / w * 3) % 4);
        d.sx = 10;
        d.sy = 20;
        spus.push_back(fixtures::EncodeSpu(d));
    }
    const int streams[] = {1, 0, 1, 3};
    const int64_t starts[] = {90000, 180000 + 44, -5, 3723004 * 90};
    CVobSubWriter w;
    ASSERT_TRUE(w.Open(dir + "/VTS_01"));
    for (int k = 0; k < 4; ++k) ASSERT_TRUE(w.Add(streams[k], spus[k].data(), spus[k].size(), starts[k]));
    CVobSubWriter::Header header;
    header.height = 480;
    for (int i = 0; i < 16; ++i) header.palette[i][0] = static_cast<uint8_t>(i * 16), header.palette[i][2] = 0xAB;
    header.languages[1] = "en";
    ASSERT_TRUE(w.Finish(header)) << w.Error();

    const std::string vob = dir + "/VTS_01_1.VOB";
    std::filesystem::copy_file(w.SubPath(), vob);
    CSubpicCatalog catalog;
    ASSERT_EQ(catalog.AddFile(vob.c_str(), false), 0);
    catalog.Scan();
    ASSERT_EQ(catalog.spuCount.load(), 4);
    std::vector<int64_t> positions;
    for (int k = 0; k < 4; ++k) {
        const CSubpic* spu = catalog.Spu(k);
        EXPECT_EQ(spu->stream, streams[k]);
        EXPECT_EQ(std::vector<uint8_t>(spu->bytes, spu->bytes + spu->size), spus[k]);
        positions.push_back(static_cast<int64_t>(spu->packLba[0]) * PACK_SIZE);
    }
    EXPECT_EQ(w.SubBytes(), static_cast<int64_t>(std::filesystem::file_size(vob)));

    const auto idx = test_util::ReadAll(w.IdxPath());
    const std::string text(idx.begin(), idx.end());
    char expected[1024];
    std::snprintf(expected, sizeof expected,
                  "\nlangidx: 0\n\n"
                  "id: und, index: 0\ntimestamp: 00:00:02:000, filepos: %09llx\n\n"
                  "id: en, index: 1\ntimestamp: 00:00:01:000, filepos: %09llx\ntimestamp: 00:00:00:000, filepos: "
                  "%09llx\n\n"
                  "id: und, index: 3\ntimestamp: 01:02:03:004, filepos: %09llx\n",
                  static_cast<unsigned long long>(positions[1]), static_cast<unsigned long long>(positions[0]),
                  static_cast<unsigned long long>(positions[2]), static_cast<unsigned long long>(positions[3]));
    EXPECT_EQ(text.rfind("# VobSub index file, v7 (do not modify this line!)\n", 0), 0u) << text;
    EXPECT_NE(text.find("\nsize: 720x480\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\npalette: 0000ab, 1000ab, 2000ab, 3000ab, 4000ab, 5000ab, 6000ab, 7000ab, 8000ab, 9000ab, "
                        "a000ab, b000ab, c000ab, d000ab, e000ab, f000ab\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(expected), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - std::strlen(expected)), expected);
}

TEST(VobSubWriter, TimestampsRoundToTheMillisecond)
{
    const std::pair<int64_t, const char*> cases[] = {
        {0, "00:00:00:000"},        {44, "00:00:00:000"},     {45, "00:00:00:001"},   {89999, "00:00:01:000"},
        {-90000, "00:00:00:000"},   {5400000, "00:01:00:000"}, {324000000 + 90 * 59999, "01:00:59:999"},
        {int64_t{90} * 3600000 * 25, "25:00:00:000"},
    };
    for (const auto& [time, text] : cases) EXPECT_EQ(IdxTimestamp(time), text) << time;
}

TEST(VobSubWriter, SaysWhatItCannotWrite)
{
    CVobSubWriter w;
    EXPECT_FALSE(w.Open("/nonexistent-folder/VTS_01"));
    EXPECT_EQ(w.Error(), "cannot write /nonexistent-folder/VTS_01.sub: No such file or directory");
    EXPECT_FALSE(w.Add(0, nullptr, 0, 0));
}

TEST(Bdn, TimecodesCountFramesAt25And30)
{
    struct Case {
        int64_t time;  // 90 kHz
        bool ntsc;
        int64_t frame;
        const char* timecode;
    } const cases[] = {
        {0, false, 0, "00:00:00:00"},
        {1799, false, 0, "00:00:00:00"},
        {1800, false, 1, "00:00:00:01"},
        {90000 * 61 + 3600 * 24, false, 61 * 25 + 24, "00:01:01:24"},
        {int64_t{90000} * 3600 * 2, false, 25 * 7200, "02:00:00:00"},
        {3003, true, 1, "00:00:00:01"},
        {3003 * 29, true, 29, "00:00:00:29"},
        {3003 * 30, true, 30, "00:00:01:00"},
        // An hour of 29.97 fps video is 107,892 frames: 59:56:12 counted at 30.
        {int64_t{90000} * 3600, true, 107892, "00:59:56:12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        EXPECT_EQ(CBdnWriter::FrameAt(c.time, c.ntsc), c.frame);
        EXPECT_EQ(CBdnWriter::Timecode(c.frame, c.ntsc), c.timecode);
    }
}

// Events in time order, each at least a frame long and never past the next
// one's start; one without an end lasts until the next, the last such five
// seconds; the description counts them and spans them.
TEST(Bdn, XmlListsTheEventsInTimeOrder)
{
    CBdnWriter w("A & B", "eng", false);
    w.Add({90000 * 5, 90000 * 6, true, false, "b.png", 10, 20, 30, 40});
    w.Add({90000 * 2, 90000 * 9, true, true, "a.png", 1, 2, 3, 4});  // runs into the next
    w.Add({90000 * 7, 90000 * 7, true, false, "c<.png", 5, 6, 7, 8});  // ends where it starts
    w.Add({90000 * 8, 0, false, false, "d.png", 1, 1, 1, 1});        // until the next one
    w.Add({90000 * 10, 0, false, false, "e.png", 1, 1, 1, 1});       // the last: five seconds
    const std::string xml = w.Xml();
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<BDN Version=\"0.93\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
        "xsi:noNamespaceSchemaLocation=\"BD-03-006-0093b BDN File Format.xsd\">\n"
        "  <Description>\n"
        "    <Name Title=\"A &amp; B\" Content=\"\"/>\n"
        "    <Language Code=\"eng\"/>\n"
        "    <Format VideoFormat=\"576i\" FrameRate=\"25\" DropFrame=\"False\"/>\n"
        "    <Events Type=\"Graphic\" FirstEventInTC=\"00:00:02:00\" LastEventOutTC=\"00:00:15:00\" "
        "NumberofEvents=\"5\"/>\n"
        "  </Description>\n"
        "  <Events>\n"
        "    <Event InTC=\"00:00:02:00\" OutTC=\"00:00:05:00\" Forced=\"True\">\n"
        "      <Graphic Width=\"1\" Height=\"2\" X=\"3\" Y=\"4\">a.png</Graphic>\n"
        "    </Event>\n"
        "    <Event InTC=\"00:00:05:00\" OutTC=\"00:00:06:00\" Forced=\"False\">\n"
        "      <Graphic Width=\"10\" Height=\"20\" X=\"30\" Y=\"40\">b.png</Graphic>\n"
        "    </Event>\n"
        "    <Event InTC=\"00:00:07:00\" OutTC=\"00:00:07:01\" Forced=\"False\">\n"
        "      <Graphic Width=\"5\" Height=\"6\" X=\"7\" Y=\"8\">c&lt;.png</Graphic>\n"
        "    </Event>\n"
        "    <Event InTC=\"00:00:08:00\" OutTC=\"00:00:10:00\" Forced=\"False\">\n"
        "      <Graphic Width=\"1\" Height=\"1\" X=\"1\" Y=\"1\">d.png</Graphic>\n"
        "    </Event>\n"
        "    <Event InTC=\"00:00:10:00\" OutTC=\"00:00:15:00\" Forced=\"False\">\n"
        "      <Graphic Width=\"1\" Height=\"1\" X=\"1\" Y=\"1\">e.png</Graphic>\n"
        "    </Event>\n"
        "  </Events>\n"
        "</BDN>\n";
    EXPECT_EQ(xml, expected);
    EXPECT_NE(CBdnWriter("t", "und", true).Xml().find("VideoFormat=\"480i\" FrameRate=\"29.97\""), std::string::npos);
}

namespace {

// The InTC and OutTC of each Event of a BDN XML, as frame numbers (timecodes
// of 25 or 30 frames a second).
std::vector<std::pair<int64_t, int64_t>> EventFrames(const std::string& xml, int rate = 25)
{
    std::vector<std::pair<int64_t, int64_t>> frames;
    auto frame = [rate](const std::string& tc) {
        return ((std::stoll(tc.substr(0, 2)) * 60 + std::stoll(tc.substr(3, 2))) * 60 + std::stoll(tc.substr(6, 2))) *
                   rate +
               std::stoll(tc.substr(9, 2));
    };
    for (size_t at = 0; (at = xml.find("<Event InTC=\"", at)) != std::string::npos; ++at)
        frames.emplace_back(frame(xml.substr(at + 13, 11)), frame(xml.substr(at + 33, 11)));
    return frames;
}

}  // namespace

// Two captions at one time (the clocks of two VOB IDs, both at 0.8 s), one
// that runs long past the next, and random ones: each event lasts a frame at
// least and ends before the next begins; none is lost.
TEST(Bdn, EventsOfOneFileNeverOverlap)
{
    CBdnWriter w("t", "und", false);
    w.Add({72000, 72000 + 90000 * 2, true, false, "a.png", 1, 1, 1, 1});
    w.Add({72000, 72000 + 90000 * 3, true, false, "b.png", 1, 1, 1, 1});
    w.Add({72000 + 1800, 0, false, false, "c.png", 1, 1, 1, 1});  // a frame later, without an end
    w.Add({90000 * 10, 90000 * 20, true, false, "d.png", 1, 1, 1, 1});
    w.Add({90000 * 11, 90000 * 12, true, false, "e.png", 1, 1, 1, 1});
    const std::vector<std::pair<int64_t, int64_t>> expected = {{20, 21}, {21, 22}, {22, 250}, {250, 275}, {275, 300}};
    EXPECT_EQ(EventFrames(w.Xml()), expected);

    unsigned seed = 7;
    auto next = [&](int range) { return static_cast<int64_t>((seed = seed * 1103515245u + 12345u) >> 8) % range; };
    for (int round = 0; round < 50; ++round) {
        CBdnWriter r("t", "und", round % 2 == 1);
        const int count = 1 + static_cast<int>(next(30));
        for (int k = 0; k < count; ++k) {
            const int64_t in = next(20) * 1800 + next(3);
            r.Add({in, in + next(8) * 1800, next(4) != 0, false, "x.png", 1, 1, 1, 1});
        }
        const std::vector<std::pair<int64_t, int64_t>> frames = EventFrames(r.Xml(), round % 2 == 1 ? 30 : 25);
        ASSERT_EQ(frames.size(), static_cast<size_t>(count));
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_LT(frames[i].first, frames[i].second) << round << " " << i;
            if (i + 1 < frames.size()) {
                EXPECT_LE(frames[i].second, frames[i + 1].first) << round << " " << i;
            }
        }
    }
}

TEST(LanguageCodes, TwoLettersBecomeThreeOfIso639Part2)
{
    const std::pair<const char*, const char*> cases[] = {
        {"en", "eng"}, {"de", "ger"}, {"fr", "fre"}, {"zh", "chi"}, {"EN", "eng"}, {"iw", "heb"},
        {"", "und"},   {"xx", "und"}, {"eng", "und"}, {"e", "und"},  {"--", "und"},
    };
    for (const auto& [two, three] : cases) EXPECT_EQ(Iso639Part2(two), three) << two;
}

namespace {

// A set of SPUs of several sizes in two streams, one of them without a
// display area (it cannot be decoded), scanned.
struct PngSet {
    std::string dir;
    CSubpicCatalog catalog;
};

void MakePngSet(PngSet& s, const std::string& name)
{
    s.dir = test_util::ScratchDir(name);
    fixtures::VobSetWriter w(s.dir);
    w.Put(fixtures::NavPack(1, 1));
    for (int k = 0; k < 12; ++k) {
        fixtures::SpuDesc d;
        const int width = 8 + 37 * k, height = 6 + 4 * (k % 5);
        d.image = {width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height, 0)};
        // Pattern pixels in a box inset by 2 columns and 1 row: the rest is
        // background, transparent at contrast 0.
        for (int y = 1; y < height - 1; ++y)
            for (int x = 2; x < width - 2; ++x)
                d.image.codes[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(1 + (x + y + k) % 3);
        d.sx = static_cast<uint16_t>(k);
        d.sy = 100;
        d.displayArea = k != 7;
        w.Put(fixtures::SubpicPacks(fixtures::EncodeSpu(d), k % 2));
    }
    w.Close();
    ASSERT_EQ(s.catalog.AddFile(w.Paths()[0].c_str(), false), 0);
    s.catalog.Scan();
    ASSERT_EQ(s.catalog.spuCount.load(), 12);
}

}  // namespace

// One worker or several: the same files, the same outcomes, reported in SPU
// order; the SPU that cannot be decoded is reported and has no file.
TEST(PngExport, SeveralWorkersWriteWhatOneWritesInOrder)
{
    PngSet s;
    MakePngSet(s, "export_png");
    std::vector<std::string> listings[2];
    for (int run = 0; run < 2; ++run) {
        const std::string out = s.dir + (run ? "/many" : "/one");
        std::filesystem::create_directories(out);
        std::vector<PngTask> tasks;
        for (int k = 0; k < 12; ++k) {
            PngTask t;
            t.spu = s.catalog.Spu(k);
            t.path = out + "/" + std::to_string(k) + ".png";
            t.hasClut = k % 3 == 0;
            for (int i = 0; i < 16; ++i) t.clut.rgb[i][0] = t.clut.rgb[i][1] = static_cast<uint8_t>(i * 15);
            t.crop = k % 2 == 1;
            t.contrastAlpha = t.crop;
            tasks.push_back(t);
        }
        size_t next = 0;
        WritePngs(tasks, run ? 5 : 1, [&](size_t k, const PngOutcome& o) {
            EXPECT_EQ(k, next++);
            listings[run].push_back(std::to_string(k) + " " + std::to_string(o.status) + " " +
                                    std::to_string(o.rect.x) + "," + std::to_string(o.rect.y) + " " +
                                    std::to_string(o.rect.width) + "x" + std::to_string(o.rect.height));
        });
        EXPECT_EQ(next, 12u);
    }
    EXPECT_EQ(listings[0], listings[1]);
    for (int k = 0; k < 12; ++k) {
        SCOPED_TRACE(k);
        const std::string name = "/" + std::to_string(k) + ".png";
        const CSubpic* spu = s.catalog.Spu(k);
        if (k == 7) {
            EXPECT_EQ(listings[0][k], "7 1 0,0 0x0");
            EXPECT_FALSE(std::filesystem::exists(s.dir + "/one" + name));
            continue;
        }
        // A cropped picture leaves out the transparent frame round the box.
        const std::string rect = k % 2 ? "2,1 " + std::to_string(spu->width - 4) + "x" + std::to_string(spu->height - 2)
                                       : "0,0 " + std::to_string(spu->width) + "x" + std::to_string(spu->height);
        EXPECT_EQ(listings[0][k], std::to_string(k) + " 0 " + rect);
        const auto one = test_util::ReadAll(s.dir + "/one" + name);
        EXPECT_FALSE(one.empty());
        EXPECT_EQ(one, test_util::ReadAll(s.dir + "/many" + name));
    }
}

// A stop set before the export writes nothing; one set while it runs begins
// no further PNG: the SPUs reported are a run from the first, each written
// one has its file, and no file is left of the rest.
TEST(PngExport, StopBeginsNoFurtherPng)
{
    PngSet s;
    MakePngSet(s, "export_png_stop");
    for (const size_t stopAfter : {size_t{0}, size_t{2}}) {
        SCOPED_TRACE(stopAfter);
        const std::string out = s.dir + "/stop" + std::to_string(stopAfter);
        std::filesystem::create_directories(out);
        std::vector<PngTask> tasks;
        // Many more than one worker can write while the caller takes one.
        for (int k = 0; k < 240; ++k) {
            PngTask t;
            t.spu = s.catalog.Spu(k % 12);
            t.path = out + "/" + std::to_string(k) + ".png";
            tasks.push_back(t);
        }
        std::atomic<bool> stop{stopAfter == 0};
        std::vector<size_t> reported;
        WritePngs(
            tasks, 1,
            [&](size_t k, const PngOutcome&) {
                reported.push_back(k);
                if (reported.size() == stopAfter) stop.store(true);
            },
            {}, &stop);
        if (stopAfter == 0) EXPECT_TRUE(reported.empty());
        else EXPECT_GE(reported.size(), stopAfter);
        EXPECT_LT(reported.size(), tasks.size());
        for (size_t i = 0; i < reported.size(); ++i) EXPECT_EQ(reported[i], i);
        for (size_t k = 0; k < tasks.size(); ++k)
            EXPECT_EQ(std::filesystem::exists(tasks[k].path), k < reported.size() && k % 12 != 7) << k;
    }
}

// The visible rectangle: pixels with alpha above 0 only; none in an
// all-transparent picture.
TEST(PngExport, VisibleRectAndCrop)
{
    SpuPicture p;
    p.width = 6;
    p.height = 4;
    p.rgba.assign(6 * 4 * 4, 0);
    PictureRect r;
    EXPECT_FALSE(VisibleRect(p, r));
    auto alpha = [&](int x, int y) -> uint8_t& { return p.rgba[(static_cast<size_t>(y) * 6 + x) * 4 + 3]; };
    alpha(4, 1) = 1;
    p.rgba[(1 * 6 + 4) * 4] = 77;
    alpha(1, 2) = 255;
    ASSERT_TRUE(VisibleRect(p, r));
    EXPECT_EQ(r.x, 1);
    EXPECT_EQ(r.y, 1);
    EXPECT_EQ(r.width, 4);
    EXPECT_EQ(r.height, 2);
    SpuPicture c;
    Crop(p, r, c);
    ASSERT_EQ(c.rgba.size(), 4u * 2 * 4);
    EXPECT_EQ(c.rgba[3 * 4], 77);
    EXPECT_EQ(c.rgba[3 * 4 + 3], 1);
    EXPECT_EQ(c.rgba[(4 + 0) * 4 + 3], 255);
}
