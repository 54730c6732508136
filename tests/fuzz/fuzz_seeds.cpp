#include "fuzz/fuzz_seeds.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "catalog/journalrecord.h"
#include "fixtures/ifo_writer.h"
#include "fixtures/mpeg2_encoder.h"
#include "fixtures/spu_encoder.h"
#include "fixtures/vob_writer.h"

namespace fuzz_seeds {

namespace {

using Bytes = std::vector<uint8_t>;

void Append(Bytes& to, const Bytes& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }
void Append(Bytes& to, const fixtures::Pack& pack) { to.insert(to.end(), pack.begin(), pack.end()); }
void Append(Bytes& to, const std::vector<fixtures::Pack>& packs)
{
    for (const auto& p : packs) Append(to, p);
}
// Keeps the low 16 bits, high byte first. A negative value goes out in two's complement: -20
// becomes FF EC.
void PutBE16(Bytes& to, int v)
{
    to.push_back(static_cast<uint8_t>(v >> 8));
    to.push_back(static_cast<uint8_t>(v));
}

// A frame of pattern pixels round background, w x h, at (sx, sy): movable
// (its first sequence sets the area and the field offsets).
fixtures::SpuDesc Framed(int w, int h, uint16_t sx, uint16_t sy)
{
    fixtures::SpuDesc d;
    d.image = {w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h, 0)};
    // Code 0 is the background. The border and each pixel where x + y divides by 7 get 1 + x % 3,
    // so codes 1 to 3 occur and a drawn pixel never falls back to 0.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (y == 0 || y == h - 1 || x == 0 || x == w - 1 || (x + y) % 7 == 0) d.image.codes[y * w + x] = 1 + (x % 3);
    d.sx = sx;
    d.sy = sy;
    return d;
}

// One pack's SPU and one of several packs (noisy lines code long), small
// enough to keep the runs fast.
std::vector<fixtures::SpuDesc> Spus()
{
    fixtures::SpuDesc big = Framed(400, 30, 10, 400);
    // Overwrites the frame with noise. Neighbouring codes nearly always differ (0, 3, 2, 1, 0,
    // ...) and a run is at most two pixels, so run-length coding gains next to nothing and the SPU
    // outgrows one pack.
    for (size_t i = 0; i < big.image.codes.size(); ++i) big.image.codes[i] = static_cast<uint8_t>((i * 7 + i / 13) % 4);
    return {Framed(40, 12, 100, 450), big};
}

std::vector<Bytes> SpuMove()
{
    std::vector<Bytes> seeds;
    for (const auto& d : Spus()) {
        Bytes s = {5, 0};  // PES header length 5, 576 lines
        // Eight signed values take 16 bytes, so the SPU begins at byte 18 of the seed. -600 and
        // 600 are larger than the picture's 576 lines, and 0 stands for no move.
        for (int move : {-20, 40, 0, -600, 600, 10, -10, 2}) PutBE16(s, move);
        Append(s, fixtures::EncodeSpu(d));
        seeds.push_back(s);
    }
    return seeds;
}

std::vector<Bytes> SpuDecode()
{
    std::vector<Bytes> seeds;
    for (const auto& d : Spus()) {
        Bytes s;
        // Field offsets count from the start of the SPU, whose first four bytes are its size and
        // control offset. The second field follows the first directly: if field 0 codes to 100
        // bytes, bottom is 104.
        const int top = 4, bottom = 4 + static_cast<int>(fixtures::EncodeField(d.image, 0).size());
        PutBE16(s, d.sx);
        // The last column is inclusive: the small SPU covers 100 to 100 + 40 - 1 = 139.
        PutBE16(s, d.sx + d.image.width - 1);
        PutBE16(s, d.image.height);
        PutBE16(s, top);
        PutBE16(s, bottom);
        s.push_back(1);  // with a CLUT
        // The last of the 12 head bytes: five 16-bit values and two single bytes.
        s.push_back(0);
        Append(s, fixtures::EncodeSpu(d));
        seeds.push_back(s);
    }
    return seeds;
}

std::vector<Bytes> SpuAssembly()
{
    std::vector<Bytes> seeds;
    for (const auto& d : Spus()) {
        Bytes s;
        Append(s, fixtures::SubpicPacks(fixtures::EncodeSpu(d), 0, {5, 0}));
        seeds.push_back(s);
    }
    return seeds;
}

// The packs of a small title VOB: two V/CIDs, an SPU of one pack in the
// first and one of two packs in the second.
Bytes ScanVob()
{
    const auto spus = Spus();
    Bytes s;
    Append(s, fixtures::NavPack(1, 1));
    Append(s, fixtures::SubpicPacks(fixtures::EncodeSpu(spus[0]), 0, {5}));
    Append(s, fixtures::AudioPack());
    Append(s, fixtures::NavPack(1, 2));
    Append(s, fixtures::SubpicPacks(fixtures::EncodeSpu(spus[1]), 1, {5, 0}));
    Append(s, fixtures::PaddingPack());
    return s;
}

// The IFO of that title set: one title PGC of both cells.
Bytes ScanIfo()
{
    fixtures::IfoPgc pgc;
    for (int i = 0; i < 16; ++i) pgc.palette[i] = {static_cast<uint8_t>(30 + 12 * i), 120, 140};
    pgc.cells = {{1, 1}, {1, 2}};
    fixtures::IfoDescription vts;
    vts.titlePgcs = {pgc};
    return fixtures::BuildIfo(vts);
}

// fuzz_set.h's layout: the IFO's length, the IFO, the VOB.
Bytes SetInput(const Bytes& ifo, const Bytes& vob)
{
    Bytes s;
    PutBE16(s, static_cast<int>(ifo.size()));
    Append(s, ifo);
    Append(s, vob);
    return s;
}

std::vector<Bytes> Scan() { return {SetInput({}, ScanVob()), SetInput(ScanIfo(), ScanVob())}; }

std::vector<Bytes> TitleTimes() { return {SetInput(ScanIfo(), ScanVob())}; }

// Edits (op, two bytes) of fuzz_spu_edit: move up 20, right -10, forced,
// colours, contrasts, move down 40.
std::vector<Bytes> SpuEdit()
{
    std::vector<Bytes> seeds;
    for (const auto& d : Spus()) {
        Bytes s = {5, 0};
        const uint8_t edits[6][3] = {{0, 0, 20}, {1, 0xFF, 0xF6}, {2, 1, 0}, {3, 0x12, 0x34}, {4, 0xFF, 0xF0}, {5, 0xFF, 0xD8}};
        for (const auto& e : edits) s.insert(s.end(), e, e + 3);
        Append(s, fixtures::EncodeSpu(d));
        seeds.push_back(s);
    }
    return seeds;
}

// Selection texts (fuzz_selection): --stream, two --spu, --from, --to, then
// SPUs (stream, number, start in ticks; top bit: no times).
std::vector<Bytes> Selection()
{
    auto texts = [](int spus, const std::vector<std::string>& values) {
        Bytes s = {static_cast<uint8_t>(spus)};
        for (const std::string& v : values) {
            s.insert(s.end(), v.begin(), v.end());
            s.push_back(0);
        }
        const uint32_t cases[][3] = {{1, 2, 90000}, {1, 6, 135000}, {0, 7, 200000}, {1, 9, 0x80000000u}, {1, 12, 99000}};
        for (const auto& c : cases) {
            s.push_back(static_cast<uint8_t>(c[0]));
            for (int k = 3; k >= 0; --k) s.push_back(static_cast<uint8_t>(c[1] >> (8 * k)));
            for (int k = 3; k >= 0; --k) s.push_back(static_cast<uint8_t>(c[2] >> (8 * k)));
        }
        return s;
    };
    return {texts(2, {"0x21", "2,5-9", "12", "0:00:01.0", "2.5"}), texts(1, {"33", "1-20", "", "00:02"}),
            texts(0, {"", "1.5", ""})};
}

// Values to set (fuzz_ini), then an ini file of the program's keys and others.
std::vector<Bytes> Ini()
{
    auto input = [](const std::vector<std::string>& values, const std::string& file) {
        Bytes s = {static_cast<uint8_t>(values.size())};
        for (const std::string& v : values) {
            s.insert(s.end(), v.begin(), v.end());
            s.push_back(0);
        }
        s.insert(s.end(), file.begin(), file.end());
        return s;
    };
    const std::string file =
        "; kept\n[Other]\nMainWindowPos=1 2 3 4\n\n[tessera]\r\n  ShowVideo  =  0  \nOpenFolder=\"/a b \"\n"
        "MainWindowPos=-4 0 800 600\n\n[s]\nk=v\n";
    return {input({"/home/user/films", "\x05" "1", "\x13 spaced "}, file), input({"\x00/new"}, "")};
}

// A save's record (fuzz_undo) and the VOB as that save left it: bytes of
// the first SPU's pack changed, and of the NAV pack.
std::vector<Bytes> Undo()
{
    const Bytes original = ScanVob();
    Bytes saved = original;
    JournalSave save;
    save.time = 1700000000;
    save.spuCount = 1;
    save.files = {{"/set/VTS_01_1.VOB", 1, 2, original.size()}};
    for (const int lba : {1, 0}) {
        uint8_t* pack = saved.data() + lba * 2048;
        for (int i = 60; i < 70; ++i) pack[i] ^= 0x11;
        save.packs.push_back(DescribePackChange(0, lba, original.data() + lba * 2048, pack));
    }
    const Bytes record = EncodeJournalRecord(save);
    Bytes s;
    PutBE16(s, static_cast<int>(record.size()));
    Append(s, record);
    Append(s, saved);
    return {s};
}

// Fit rules and caption rows (fuzz_fit), then an SPU below the picture.
std::vector<Bytes> Fit()
{
    auto input = [](int first, int last, int flags, int margin) {
        Bytes s;
        PutBE16(s, first);
        PutBE16(s, last);
        s.push_back(static_cast<uint8_t>(flags));
        PutBE16(s, margin);
        s.insert(s.end(), {0, 0, 0});
        // first row, height, bound narrowing, offset
        const int cases[][4] = {{520, 27, 0, 0}, {20, 20, 0, 0}, {300, 30, 0, 0}, {450, 40, 3, 4}, {80, 10, 0, 0x10}};
        for (const auto& c : cases) {
            PutBE16(s, c[0]);
            s.push_back(static_cast<uint8_t>(c[1]));
            s.insert(s.end(), {static_cast<uint8_t>(c[2]), static_cast<uint8_t>(c[2]), 0, 0, static_cast<uint8_t>(c[3])});
        }
        s.insert(s.end(), 8, 0xFF);
        Append(s, fixtures::EncodeSpu(Framed(40, 12, 100, 530)));
        return s;
    };
    return {input(70, 505, 0, 0), input(70, 505, 2, 29), input(70, 505, 4, 10), input(60, 419, 1 | 2 | 4, 0)};
}

// SPUs to export (fuzz_export): flags, then each SPU's length, stream,
// time and bytes; one SPU of several packs.
std::vector<Bytes> Export()
{
    auto input = [](int flags, const std::vector<std::pair<int, int64_t>>& placed) {
        Bytes s = {static_cast<uint8_t>(flags)};
        const auto spus = Spus();
        for (size_t k = 0; k < placed.size(); ++k) {
            const Bytes spu = fixtures::EncodeSpu(spus[k % spus.size()]);
            PutBE16(s, static_cast<int>(spu.size()));
            s.push_back(static_cast<uint8_t>(placed[k].first));
            for (int b = 3; b >= 0; --b) s.push_back(static_cast<uint8_t>(placed[k].second >> (8 * b)));
            Append(s, spu);
        }
        return s;
    };
    return {input(1, {{0, 90000}, {1, 180000}, {0, 270000}}), input(2 | 4, {{3, 45000}}), input(0, {{0, -5}})};
}

fixtures::Mpeg2Stream Video()
{
    fixtures::Mpeg2Options options;
    // Two pictures in a group of two, without B frames, keep the stream short.
    options.pictures = 2;
    options.gopSize = 2;
    options.bFrames = 0;
    return fixtures::EncodeMpeg2(options);
}

std::vector<Bytes> PackClassify()
{
    std::vector<Bytes> seeds;
    // Copies the pack's bytes at once, so the calls below may index straight into a vector that
    // lives only until the end of the statement.
    auto one = [&seeds](const fixtures::Pack& p) { seeds.emplace_back(p.begin(), p.end()); };
    one(fixtures::NavPack(3, 4));
    one(fixtures::VideoPacks(Video().bytes)[0]);  // with the sequence header
    one(fixtures::SubpicPacks(fixtures::EncodeSpu(Spus()[0]), 5)[0]);
    one(fixtures::AudioPack());
    return seeds;
}

std::vector<Bytes> Ifo()
{
    fixtures::IfoPgc pgc;
    // Luma climbs from 16 to 16 + 13 * 15 = 211 and the third component from 100 to 115, so no two
    // entries are equal.
    for (int i = 0; i < 16; ++i) pgc.palette[i] = {static_cast<uint8_t>(16 + 13 * i), 128, static_cast<uint8_t>(100 + i)};
    pgc.cells = {{1, 1}, {1, 2}, {2, 1}};
    fixtures::IfoDescription vts;
    vts.titlePgcs = {pgc, pgc};
    fixtures::IfoLanguageUnit unit;
    unit.pgcs = {pgc};
    vts.menuUnits = {unit};
    fixtures::IfoDescription vmg;
    vmg.vmg = true;
    vmg.menuUnits = {unit};
    std::vector<Bytes> seeds;
    for (const auto& d : {vts, vmg}) {
        Bytes s = {0x11};  // looks for V/CID 1/1
        Append(s, fixtures::BuildIfo(d));
        seeds.push_back(s);
    }
    return seeds;
}

// A record of a small save, and one of a save of many packs, each changed
// all over (about 64 KiB): the parser's longest inputs.
std::vector<Bytes> Journal()
{
    std::vector<Bytes> seeds;
    for (int packs : {3, 15}) {
        JournalSave save;
        save.time = 1700000000;
        save.spuCount = static_cast<uint32_t>(packs);
        save.files = {{"/set/VTS_01_1.VOB", 64769, 1234, 1 << 30}, {"/set/VTS_01_2.VOB", 64769, 1235, 1 << 30}};
        // The small save changes 199 bytes of a pack (101 to 299), the large one all 2048. XOR
        // with 0x5A never yields the same byte, so each byte picked really differs. For 15 packs
        // the old and new contents come to 15 * 2048 * 2 = 61440 bytes.
        for (int k = 0; k < packs; ++k) {
            Bytes before(2048), after(2048);
            for (int i = 0; i < 2048; ++i) {
                before[i] = static_cast<uint8_t>(i * 31 + k);
                after[i] = packs > 3 || (i > 100 && i < 300) ? static_cast<uint8_t>(before[i] ^ 0x5A) : before[i];
            }
            // k % 2 alternates between the two entries of save.files, so it must stay below their
            // number.
            save.packs.push_back(DescribePackChange(static_cast<uint16_t>(k % 2), 100 + k, before.data(), after.data()));
        }
        seeds.push_back(EncodeJournalRecord(save));
    }
    return seeds;
}

std::vector<Bytes> VideoDemux()
{
    const fixtures::Mpeg2Stream video = Video();
    Bytes wrapped = {1};  // the target wraps the stream into packs
    Append(wrapped, video.bytes);
    Bytes packs = {0};  // packs as they stand in a VOB file
    Append(packs, fixtures::NavPack(1, 1));
    Append(packs, fixtures::VideoPacks(video.bytes, 5));
    return {wrapped, packs};
}

// The picture finder (fuzz_letterbox): a plane with bars and a stray line,
// and the set of VideoDemux's packs.
std::vector<Bytes> Letterbox()
{
    Bytes plane = {0};
    PutBE16(plane, 64);
    PutBE16(plane, 40);
    plane.push_back(3);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 67; ++x) plane.push_back(static_cast<uint8_t>((y >= 8 && y < 32) || y == 3 ? 120 + x : 16));
    Bytes video = {1, 4};
    Append(video, fixtures::NavPack(1, 1));
    Append(video, fixtures::VideoPacks(Video().bytes, 5));
    return {plane, video};
}

void Put(const std::filesystem::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Disc images (fuzz_image) that genisoimage makes of a small disc: the
// disc's IFO, the title set's IFO, BUP and title VOB (ScanVob); one plain,
// one with files and a folder beside VIDEO_TS, so that its files lie
// further in. None when genisoimage is missing or fails.
std::vector<Bytes> Image()
{
    namespace fs = std::filesystem;
    std::vector<Bytes> seeds;
    std::string pattern = (fs::temp_directory_path() / "fuzz_seeds_image_XXXXXX").string();
    if (!mkdtemp(pattern.data())) return seeds;
    const fs::path dir = pattern;
    fixtures::IfoDescription vmg;
    vmg.vmg = true;
    const Bytes vtsIfo = ScanIfo();
    for (const bool others : {false, true}) {
        const fs::path root = dir / (others ? "others" : "plain");
        fs::create_directories(root / "VIDEO_TS");
        fs::create_directories(root / "AUDIO_TS");
        Put(root / "VIDEO_TS" / "VIDEO_TS.IFO", fixtures::BuildIfo(vmg));
        Put(root / "VIDEO_TS" / "VTS_01_0.IFO", vtsIfo);
        Put(root / "VIDEO_TS" / "VTS_01_0.BUP", vtsIfo);
        Put(root / "VIDEO_TS" / "VTS_01_1.VOB", ScanVob());
        if (others) {
            fs::create_directories(root / "EXTRAS");
            Put(root / "EXTRAS" / "NOTES.BIN", Bytes(5000, 0x5a));
            Put(root / "A_FIRST.TXT", Bytes(3000, 'a'));
        }
        const fs::path image = dir / (others ? "others.iso" : "plain.iso");
        const std::string command = "genisoimage -quiet -udf -no-pad -o '" + image.string() + "' '" + root.string() +
                                    "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) continue;
        std::ifstream in(image, std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return seeds;
}

}  // namespace

const std::vector<std::string>& Targets()
{
    static const std::vector<std::string> names = {"fuzz_export",       "fuzz_fit",          "fuzz_ifo",          "fuzz_image",          "fuzz_ini",          "fuzz_journal",      "fuzz_letterbox",    "fuzz_pack_classify",
                                                   "fuzz_scan",         "fuzz_selection",         "fuzz_spu_assembly", "fuzz_spu_decode",
                                                   "fuzz_spu_edit",     "fuzz_spu_move",     "fuzz_title_times",  "fuzz_undo",
                                                   "fuzz_video_demux"};
    return names;
}

std::vector<std::vector<uint8_t>> Seeds(const std::string& target)
{
    if (target == "fuzz_export") return Export();
    if (target == "fuzz_fit") return Fit();
    if (target == "fuzz_ifo") return Ifo();
    if (target == "fuzz_image") return Image();
    if (target == "fuzz_ini") return Ini();
    if (target == "fuzz_journal") return Journal();
    if (target == "fuzz_letterbox") return Letterbox();
    if (target == "fuzz_pack_classify") return PackClassify();
    if (target == "fuzz_scan") return Scan();
    if (target == "fuzz_selection") return Selection();
    if (target == "fuzz_spu_assembly") return SpuAssembly();
    if (target == "fuzz_spu_decode") return SpuDecode();
    if (target == "fuzz_spu_edit") return SpuEdit();
    if (target == "fuzz_spu_move") return SpuMove();
    if (target == "fuzz_title_times") return TitleTimes();
    if (target == "fuzz_undo") return Undo();
    if (target == "fuzz_video_demux") return VideoDemux();
    return {};
}

}  // namespace fuzz_seeds
