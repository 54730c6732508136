// A disc image opened as the catalog and the command line open one: the
// input is the image, written to a scratch file (image.iso) in a folder of
// the target's own, removed at exit. Its VIDEO_TS folder is listed, each
// listed file opened read-only, its span checked against the image and its
// packs read through it, and the image's title sets listed and described
// from their IFOs. A file that opens lies inside the image, from a sector's
// start; its size is the same from the listing, from its path and from its
// descriptor; a file refused says why. Reached: the image's VIDEO_TS folder
// listed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/vobfolder.h"
#include "common/packio.h"
#include "common/setfile.h"
#include "common/types.h"
#include "fuzz_reached.h"

namespace {

// The scratch folder, removed with its image when the process ends.
char g_folder[] = "/tmp/fuzz_image_XXXXXX";

void RemoveFolder()
{
    std::remove((std::string(g_folder) + "/image.iso").c_str());
    rmdir(g_folder);
}

const std::string& ImagePath()
{
    static const std::string path = [] {
        if (!mkdtemp(g_folder)) return std::string("/tmp/fuzz_image.iso");
        std::atexit(RemoveFolder);
        return std::string(g_folder) + "/image.iso";
    }();
    return path;
}

bool Put(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

// The file's first, second and last packs, read through its span (the
// image's bytes there), and a read just past its end, which the span stops.
void ReadPacks(int fd, const FileSpan& span, const uint8_t* image)
{
    const int64_t length = span.length;
    FILE* file = fdopen(fd, "rb");
    if (!file) {
        CloseSetFile(fd);
        return;
    }
    const int64_t packs = length / PACK_SIZE;
    uint8_t pack[PACK_SIZE];
    for (const int64_t lba : {int64_t{0}, int64_t{1}, packs - 1})
        if (lba >= 0 && lba < packs) {
            FUZZ_CHECK(ReadPackAt(file, lba, pack));
            FUZZ_CHECK(std::memcmp(pack, image + span.base + lba * PACK_SIZE, PACK_SIZE) == 0);
        }
    FUZZ_CHECK(!ReadPackAt(file, (length + PACK_SIZE - 1) / PACK_SIZE, pack));
    FcloseSetFile(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& image = ImagePath();
    if (!Put(image, data, size)) return 0;
    const char* path = image.c_str();
    // Named .iso, a file that is no disc image says why.
    const bool isImage = IsDiscImage(path);
    FUZZ_CHECK(isImage == DiscImageProblem(path).empty());

    const std::vector<ImageEntry> entries = ImageFolderFiles(image, "VIDEO_TS");
    if (entries.empty()) return 0;
    ++g_fuzzReached;
    const std::string prefix = image + "/VIDEO_TS/";
    size_t tried = 0;
    for (const ImageEntry& e : entries) {
        FUZZ_CHECK(e.path.compare(0, prefix.size(), prefix) == 0);
        if (++tried > 24) break;  // a folder of many files: the first ones
        const int64_t sizeAt = SetFileSizeAt(e.path.c_str());
        if (sizeAt >= 0) FUZZ_CHECK(sizeAt == e.size);
        std::string why;
        const int fd = OpenSetFile(e.path.c_str(), O_RDONLY, &why);
        if (fd < 0) {
            FUZZ_CHECK(!why.empty());
            continue;
        }
        const FileSpan span = SpanOf(fd);
        FUZZ_CHECK(span.InImage());
        FUZZ_CHECK(span.base % PACK_SIZE == 0);
        FUZZ_CHECK(span.base >= 0 && span.base + span.length <= static_cast<int64_t>(size));
        FUZZ_CHECK(span.length == e.size);
        FUZZ_CHECK(sizeAt == span.length);
        FUZZ_CHECK(SetFileSize(fd) == span.length);
        ReadPacks(fd, span, data);
    }

    // The listing of the image's title sets: each file of one is a listed
    // VOB file.
    std::vector<TitleSetFiles> sets = TitleSetsInFolder(image);
    if (isImage)
        for (const TitleSetFiles& set : sets)
            for (const std::string& p : set.paths) {
                bool listed = false;
                for (const ImageEntry& e : entries) listed = listed || e.path == p;
                FUZZ_CHECK(listed);
            }
    DescribeTitleSets(sets);
    return 0;
}
