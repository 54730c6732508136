// The undo journal read from disk: an arbitrary record as the newest save of
// a small title set (fuzz_set.h's VOB), with an older record of the raw
// input bytes beside it and a stray file, listed and undone through the
// catalog. The record's checksum is made to fit and its first file is made
// the VOB itself (device, inode, size), so that the undo goes as far as the
// packs. After the undo every pack of the VOB either holds what it held, or
// held exactly what the save wrote and now holds what the record gives
// back; a pack the save names nowhere is never changed. Reached: an undo
// that put a pack back.
//
// Input: 2 bytes (big-endian) the record's length, the record, the VOB.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "catalog/journalrecord.h"
#include "catalog/subpiccatalog.h"
#include "catalog/undojournal.h"
#include "common/packio.h"
#include "common/sinks.h"
#include "fuzz_reached.h"
#include "fuzz_set.h"

namespace {

void Quiet(const char*) {}

void PutBE32(uint8_t* at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// The record with a header that fits its body (as fuzz_journal does).
std::vector<uint8_t> Fitted(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> bytes(data, data + size);
    if (size < static_cast<size_t>(JOURNAL_HEADER_SIZE)) return bytes;
    const uint8_t header[8] = {'T', 'S', 'J', 'R', 0, JOURNAL_VERSION, 0, JOURNAL_HEADER_SIZE};
    for (int i = 0; i < 8; ++i) bytes[i] = header[i];
    const uint32_t body = static_cast<uint32_t>(size - JOURNAL_HEADER_SIZE);
    PutBE32(bytes.data() + 8, body);
    uint32_t crc = JournalCrc32(bytes.data(), 12);
    crc = JournalCrc32(bytes.data() + JOURNAL_HEADER_SIZE, body, crc);
    PutBE32(bytes.data() + 12, crc);
    return bytes;
}

const std::string& Root()
{
    static const std::string root = [] {
        char name[] = "/tmp/fuzz_undo_XXXXXX";
        const char* dir = mkdtemp(name);
        return std::string(dir ? dir : "/tmp");
    }();
    return root;
}

std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::vector<uint8_t> out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    uint8_t buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.insert(out.end(), buffer, buffer + n);
    std::fclose(f);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    g_statusSink = Quiet;
    g_errorSink = Quiet;
    if (size < 2) return 0;
    size_t recordSize = static_cast<size_t>(data[0] << 8 | data[1]);
    if (recordSize > size - 2) recordSize = size - 2;
    const std::vector<uint8_t> raw(data + 2, data + 2 + recordSize);
    const uint8_t* vob = data + 2 + recordSize;
    const size_t vobSize = size - 2 - recordSize;
    const std::string& path = fuzz_set::Folder().vob;
    std::remove(fuzz_set::Folder().ifo.c_str());
    if (!fuzz_set::Put(path, vob, vobSize)) return 0;

    // The journal holds the raw bytes as an older record, a stray file, and
    // the fitted record with the VOB's identity as the newest.
    JournalSave save;
    std::string error;
    const std::vector<uint8_t> fitted = Fitted(raw.data(), raw.size());
    if (ParseJournalRecord(fitted.data(), fitted.size(), save, error) != 0 || save.files.empty()) return 0;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return 0;
    save.files.resize(1);
    save.files[0] = {path, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                     static_cast<uint64_t>(st.st_size)};
    std::vector<JournalPack> packs;
    for (const JournalPack& p : save.packs)
        if (p.file == 0) packs.push_back(p);
    save.packs = packs;
    {
        CUndoJournal journal;
        if (journal.Open(Root(), path.c_str(), true, error) != 0) return 0;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(journal.Folder(), ec))
            std::filesystem::remove(entry.path(), ec);
        if (!fuzz_set::Put(journal.Folder() + "/1.save", raw.data(), raw.size())) return 0;
        if (!fuzz_set::Put(journal.Folder() + "/stray.part", raw.data(), raw.size() / 2)) return 0;
        if (journal.Append(save, error) != 0) return 0;
    }

    const std::vector<uint8_t> before = ReadFile(path);
    static CSubpicCatalog* catalog = new CSubpicCatalog;
    catalog->Reset();
    catalog->undoRoot = Root();
    if (catalog->AddFile(path.c_str(), true) != 0) return 0;
    catalog->Scan();
    std::vector<CSubpicCatalog::SaveSummary> saves;
    catalog->ListSaves(saves);
    CSubpicCatalog::UndoReport report;
    const int undone = catalog->UndoLastSave(&report);
    catalog->Reset();
    const std::vector<uint8_t> after = ReadFile(path);
    FUZZ_CHECK(after.size() == before.size());

    // Pack by pack: unchanged, or put back by one of the save's packs.
    const size_t packCount = before.size() / PACK_SIZE;
    for (size_t lba = 0; lba < packCount; ++lba) {
        const uint8_t* was = before.data() + lba * PACK_SIZE;
        const uint8_t* now = after.data() + lba * PACK_SIZE;
        if (std::equal(was, was + PACK_SIZE, now)) continue;
        FUZZ_CHECK(!(undone < 0 && report.restoredPacks == 0));  // nothing undone, yet a pack changed
        bool explained = false;
        for (const JournalPack& p : save.packs) {
            if (static_cast<size_t>(p.lba) != lba || PackHash(was) != p.afterHash) continue;
            std::vector<uint8_t> back(was, was + PACK_SIZE);
            explained |= ApplyPackChange(p, back.data(), true) && std::equal(back.begin(), back.end(), now);
        }
        FUZZ_CHECK(explained);
    }
    FUZZ_CHECK(std::equal(before.begin() + static_cast<std::ptrdiff_t>(packCount * PACK_SIZE), before.end(),
                   after.begin() + static_cast<std::ptrdiff_t>(packCount * PACK_SIZE)) != false);  // the part pack at the end
    if (report.restoredPacks > 0) ++g_fuzzReached;
    return 0;
}
