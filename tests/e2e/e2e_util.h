// Helpers of the end-to-end tests: scanning a set with our catalog and
// reading what it found.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "catalog/subpiccatalog.h"
#include "fixtures/authoring.h"
#include "fixtures/spu_encoder.h"
#include "spu/subpic.h"

namespace e2e {

// A catalog with the files added in order and scanned. Read-only unless
// asked: tests share the cached sets, and a writer locks its files.
std::unique_ptr<CSubpicCatalog> ScanSet(const std::vector<std::string>& paths, bool forWriting = false);

// The SPU's bytes as assembled.
std::vector<uint8_t> Bytes(const CSubpic& spu);

// Byte offset of the SPU's first pack in the files taken as one stream.
int64_t SetOffset(const CSubpicCatalog& catalog, const CSubpic& spu);

// File position of byte `offset` of the SPU, through the packs that carry it.
int64_t FilePosition(const CSubpic& spu, int offset, int* packIndex);

// One pack of a file of the set.
std::vector<uint8_t> PackAt(const std::vector<std::string>& paths, int file, int32_t lba);

std::vector<uint8_t> ReadFile(const std::string& path);

// Runs tessera-cli with `args` on the files (stderr dropped): its exit
// status, and its standard output in `out`. Built with TESSERA_CLI_PATH only.
int RunCli(const std::string& args, const std::vector<std::string>& paths, std::string& out);

// A PNG's width, height and RGBA pixels, top row first; empty on failure.
struct Png {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
};
Png ReadPng(const std::string& path);

// The rows of a PNG export's times.tsv, its header line checked (a row of
// one field, "bad header", when it is not as written).
struct TimesRow {
    int number = -1;
    std::string stream, title, angle, start, end, file;
};
std::vector<TimesRow> ReadTimesTsv(const std::string& path);
// The file of each SPU's first row: a PNG export's names by SPU number.
std::map<int, std::string> PngFilesByNumber(const std::string& folder);

// A picture of pixel codes with all four codes, clear rows at the top and
// bottom, and a shape that depends on `seed`.
fixtures::SpuImage TestImage(int w, int h, int seed);

}  // namespace e2e

// Authors the set, skips the test when the tools are missing, fails when
// they fail.
#define E2E_AUTHOR_OR_SKIP(desc, set)                                                            \
    do {                                                                                         \
        std::string why_;                                                                        \
        const auto result_ = fixtures::AuthorTitleSet((desc), (set), why_);                      \
        if (result_ == fixtures::AuthoringResult::ToolsMissing) GTEST_SKIP() << why_;            \
        ASSERT_EQ(result_, fixtures::AuthoringResult::Ok) << why_;                               \
    } while (0)
