// The undo journal's record parser on arbitrary bytes: as they come, and with
// the header's length and checksum made to fit, so that the body's own
// checks are reached as well. A record it takes must encode back to the very
// same bytes, and its ranges must apply to a pack without leaving it. The
// first two packs' worth of input also goes through the description of a
// change, which must encode, parse and put both packs back exactly.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "catalog/journalrecord.h"
#include "fuzz_reached.h"

namespace {

void Check(const std::vector<uint8_t>& bytes)
{
    JournalSave save;
    std::string error;
    if (ParseJournalRecord(bytes.data(), bytes.size(), save, error) != 0) {
        if (error.empty()) std::abort();  // every refusal says why
        return;
    }
    if (EncodeJournalRecord(save) != bytes) std::abort();
    std::vector<uint8_t> pack(PACK_SIZE, 0);
    for (const JournalPack& p : save.packs) {
        if (p.file >= save.files.size()) std::abort();
        ApplyPackChange(p, pack.data(), true);
        ApplyPackChange(p, pack.data(), false);
        ++g_fuzzReached;
    }
}

void PutBE32(uint8_t* at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

void CheckChange(const uint8_t* data, size_t size)
{
    if (size < 2 * static_cast<size_t>(PACK_SIZE)) return;
    const std::vector<uint8_t> before(data, data + PACK_SIZE), after(data + PACK_SIZE, data + 2 * PACK_SIZE);
    JournalSave save;
    save.files.push_back({"/x/VTS_01_1.VOB", 1, 2, 3});
    save.packs.push_back(DescribePackChange(0, 7, before.data(), after.data()));
    const std::vector<uint8_t> record = EncodeJournalRecord(save);
    JournalSave back;
    std::string error;
    if (ParseJournalRecord(record.data(), record.size(), back, error) != 0) std::abort();
    std::vector<uint8_t> pack = after;
    if (!ApplyPackChange(back.packs[0], pack.data(), true) || pack != before) std::abort();
    if (!ApplyPackChange(back.packs[0], pack.data(), false) || pack != after) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CheckChange(data, size);
    std::vector<uint8_t> bytes(data, data + size);
    Check(bytes);
    if (size < static_cast<size_t>(JOURNAL_HEADER_SIZE)) return 0;
    const uint8_t header[8] = {'T', 'S', 'J', 'R', 0, JOURNAL_VERSION, 0, JOURNAL_HEADER_SIZE};
    for (int i = 0; i < 8; ++i) bytes[i] = header[i];
    const uint32_t body = static_cast<uint32_t>(size - JOURNAL_HEADER_SIZE);
    PutBE32(bytes.data() + 8, body);
    uint32_t crc = JournalCrc32(bytes.data(), 12);
    crc = JournalCrc32(bytes.data() + JOURNAL_HEADER_SIZE, body, crc);
    PutBE32(bytes.data() + 12, crc);
    Check(bytes);
    return 0;
}
