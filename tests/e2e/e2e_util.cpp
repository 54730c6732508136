/*
 * Turns a scanned catalog and files on disk into plain values that tests can compare. ScanSet
 * builds the catalog, whose SPUs then go to Bytes, SetOffset and FilePosition; the last two map an
 * SPU back to file places through its pack list. The file readers, the command runner and the
 * image maker need no catalog. Failures mostly come back as empty results, -1 or marker rows, so
 * callers must check them.
 */
#include "e2e_util.h"

#include <sys/wait.h>
#include <png.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace e2e {

std::unique_ptr<CSubpicCatalog> ScanSet(const std::vector<std::string>& paths, bool forWriting)
{
    auto catalog = std::make_unique<CSubpicCatalog>();
    // Stops at the first file that is refused and returns the catalog unscanned.
    for (const std::string& p : paths)
        if (catalog->AddFile(p.c_str(), forWriting) != 0) return catalog;
    catalog->Scan();
    return catalog;
}

std::vector<uint8_t> Bytes(const CSubpic& spu)
{
    if (!spu.bytes) return {};
    return std::vector<uint8_t>(spu.bytes, spu.bytes + spu.size);
}

int64_t SetOffset(const CSubpicCatalog& catalog, const CSubpic& spu)
{
    int64_t base = 0;
    for (int i = 0; i < catalog.fileCount; ++i) {
        // Files before the match add their full size: with a first file of 10 packs, LBA 3 of the
        // second gives 13 * PACK_SIZE.
        if (catalog.files[i] == spu.packFile[0]) return base + int64_t(spu.packLba[0]) * PACK_SIZE;
        base += static_cast<int64_t>(std::filesystem::file_size(catalog.filePaths[i]));
    }
    return -1;
}

int64_t FilePosition(const CSubpic& spu, int offset, int* packIndex)
{
    int done = 0;
    for (int i = 0; i < spu.packCount; ++i) {
        const int h = spu.packHeaderLength[i];
        // Payload bytes this pack carries. With header lengths 10 and 5, the first pack holds 2014
        // bytes, so offset 2020 is byte 6 of the second, at 24 + 5 + 6 = 35 from that pack's
        // start. The result counts from the start of the pack's own file, not of the set.
        const int n = 2024 - h;
        if (offset < done + n) {
            if (packIndex) *packIndex = i;
            return int64_t(spu.packLba[i]) * PACK_SIZE + 24 + h + (offset - done);
        }
        done += n;
    }
    return -1;
}

std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> PackAt(const std::vector<std::string>& paths, int file, int32_t lba)
{
    // Zero-filled, so a file that can't be opened still gives PACK_SIZE bytes.
    std::vector<uint8_t> pack(PACK_SIZE, 0);
    FILE* f = std::fopen(paths.at(file).c_str(), "rb");
    if (!f) return pack;
    if (std::fseek(f, long(lba) * PACK_SIZE, SEEK_SET) == 0 && std::fread(pack.data(), 1, PACK_SIZE, f) == PACK_SIZE) {
    }
    std::fclose(f);
    return pack;
}

fixtures::SpuImage TestImage(int w, int h, int seed)
{
    fixtures::SpuImage img;
    img.width = w;
    img.height = h;
    img.codes.assign(static_cast<size_t>(w) * h, 0);
    for (int y = 2; y < h - 2; ++y)
        for (int x = 0; x < w; ++x) {
            // Slanted bands; seed 1 gives slope 2 and width 5, so x 10, y 2 is (10 + 4 + 1) / 5 =
            // 3.
            const int band = (x + y * (seed % 3 + 1) + seed) / (4 + seed % 5);
            img.codes[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(x < 3 || x >= w - 3 ? 2 : band % 4);
        }
    return img;
}

#ifdef TESSERA_CLI_PATH
int RunCli(const std::string& args, const std::vector<std::string>& paths, std::string& out)
{
    std::string command = std::string(TESSERA_CLI_PATH) + " " + args;
    // Quotes keep spaces in a path together; a path must not itself contain a single quote.
    for (const auto& p : paths) command += " '" + p + "'";
    command += " 2>/dev/null";
    out.clear();
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return -1;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    const int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif

Png ReadPng(const std::string& path)
{
    Png out;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return out;
    // Must be set before PNG_IMAGE_SIZE, which computes the buffer size from it.
    image.format = PNG_FORMAT_RGBA;
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
        out.rgba.clear();
        return out;
    }
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    return out;
}

std::vector<TimesRow> ReadTimesTsv(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::vector<TimesRow> rows;
    if (!std::getline(in, line) || line != "number\tstream\ttitle\tangle\tstart\tend\tfile") {
        rows.push_back(TimesRow{-1, "bad header", "", "", "", "", ""});
        return rows;
    }
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        for (size_t at = 0;;) {
            const size_t tab = line.find('\t', at);
            // Empty fields are kept, so a trailing tab still counts as a column.
            fields.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
            if (tab == std::string::npos) break;
            at = tab + 1;
        }
        TimesRow row;
        if (fields.size() == 7) {
            row.number = std::stoi(fields[0]);
            row.stream = fields[1];
            row.title = fields[2];
            row.angle = fields[3];
            row.start = fields[4];
            row.end = fields[5];
            row.file = fields[6];
        } else {
            // The number stays -1, which marks the row as bad.
            row.stream = "bad row: " + line;
        }
        rows.push_back(row);
    }
    return rows;
}

std::map<int, std::string> PngFilesByNumber(const std::string& folder)
{
    std::map<int, std::string> files;
    // emplace ignores later rows with a number already present.
    for (const TimesRow& row : ReadTimesTsv(folder + "/times.tsv")) files.emplace(row.number, row.file);
    return files;
}

}  // namespace e2e
