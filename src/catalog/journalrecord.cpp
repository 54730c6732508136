/*
 * Converts the changes a save makes to packs into one checksummed byte record and back, and
 * applies them to a pack in either direction. DescribePackChange reduces two versions of a pack to
 * differing ranges plus a hash of each version; EncodeJournalRecord serialises those, and
 * ParseJournalRecord rebuilds them after checking every length. ApplyPackChange then writes one
 * side of the ranges into a pack and compares the hash. Encoder and parser must agree on field
 * order and widths: a 16-byte header, the counts, the files, then the packs, all big-endian.
 */
#include "catalog/journalrecord.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "common/packio.h"

namespace {

constexpr uint8_t MAGIC[4] = {'T', 'S', 'J', 'R'};
// Equal bytes between two changed runs below which they are kept as one
// range: a range costs 4 bytes of its own.
constexpr int JOIN_GAP = 4;

std::array<uint32_t, 256> MakeCrcTable()
{
    // Entry i is the CRC-32 remainder of the single byte i, worked out low bit first, so that
    // JournalCrc32 can take a whole byte per step.
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
    }
    return t;
}

// Appends big-endian values.
struct Writer {
    std::vector<uint8_t>& out;
    // Only the low 16 bits are written: 0x12345 goes out as 23 45.
    void U16(uint32_t v)
    {
        out.push_back(static_cast<uint8_t>(v >> 8));
        out.push_back(static_cast<uint8_t>(v));
    }
    void U32(uint32_t v)
    {
        U16(v >> 16);
        U16(v & 0xFFFF);
    }
    void U64(uint64_t v)
    {
        U32(static_cast<uint32_t>(v >> 32));
        U32(static_cast<uint32_t>(v));
    }
    void Bytes(const uint8_t* p, size_t n) { out.insert(out.end(), p, p + n); }
};

// Reads big-endian values; once a read would pass the end, every later one
// fails too and `ok` stays false.
struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool ok = true;

    bool Has(size_t n)
    {
        // The count is compared with what remains, not added to the position, so a huge n cannot
        // wrap around. This relies on `at` never exceeding `size`.
        if (ok && n <= size - at) return true;
        ok = false;
        return false;
    }
    uint64_t Read(int bytes)
    {
        // A failed read gives 0 and does not advance, so callers must look at `ok` before they
        // trust a zero.
        if (!Has(static_cast<size_t>(bytes))) return 0;
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) v = v << 8 | data[at + i];
        at += static_cast<size_t>(bytes);
        return v;
    }
    uint16_t U16() { return static_cast<uint16_t>(Read(2)); }
    uint32_t U32() { return static_cast<uint32_t>(Read(4)); }
    uint64_t U64() { return Read(8); }
    // Returns a pointer into the input, not a copy; it is valid only as long as the input is.
    const uint8_t* Take(size_t n)
    {
        if (!Has(n)) return nullptr;
        const uint8_t* p = data + at;
        at += n;
        return p;
    }
};

// The first offset from `from` at which the packs differ, or PACK_SIZE;
// eight bytes at a time, as most of a pack is alike.
int NextDifference(const uint8_t* a, const uint8_t* b, int from)
{
    int i = from;
    // Single bytes up to the next multiple of 8, so that the eight-byte steps end exactly at
    // PACK_SIZE. From 13, this checks 13, 14 and 15, and the words start at 16.
    for (; i < PACK_SIZE && (i & 7); ++i)
        if (a[i] != b[i]) return i;
    for (; i < PACK_SIZE; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        // Only equality matters here, so the machine's byte order does not. Once the words differ,
        // the byte search below needs no bound: it must stop within these eight.
        if (x == y) continue;
        while (a[i] == b[i]) ++i;
        return i;
    }
    return PACK_SIZE;
}

int Fail(std::string& error, const std::string& what)
{
    error = what;
    return -1;
}

}  // namespace

uint32_t JournalCrc32(const uint8_t* data, size_t size, uint32_t crc)
{
    static const std::array<uint32_t, 256> table = MakeCrcTable();
    // Inverting on entry undoes the inversion on return, so passing one call's result as the next
    // call's `crc` gives the checksum of both pieces joined. The encoder and parser use this to
    // step over the CRC field.
    crc = ~crc;
    for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

JournalPack DescribePackChange(uint16_t file, int32_t lba, const uint8_t* before, const uint8_t* after)
{
    JournalPack p;
    p.file = file;
    p.lba = lba;
    p.beforeHash = PackHash(before);
    // Most packs of an edited SPU carry none of the changed bytes.
    if (std::memcmp(before, after, PACK_SIZE) == 0) {
        // With no ranges, applying the change writes nothing but still checks the pack's hash.
        p.afterHash = p.beforeHash;
        return p;
    }
    p.afterHash = PackHash(after);
    int i = NextDifference(before, after, 0);
    while (i < PACK_SIZE) {
        // One past the last changed byte; a change within JOIN_GAP equal
        // bytes joins the range.
        int end = i + 1;
        int next = NextDifference(before, after, end);
        // With changes at 10, 15 and 21: end is 11 and next is 15, a gap of 4, so they join and
        // end becomes 16. The gap to 21 is 5, so that change starts a range of its own.
        while (next < PACK_SIZE && next - end <= JOIN_GAP) {
            end = next + 1;
            next = NextDifference(before, after, end);
        }
        JournalRange r;
        r.offset = static_cast<uint16_t>(i);
        // Both sides cover the same span, including any equal bytes joined in, so the record needs
        // only one length for the two.
        r.before.assign(before + i, before + end);
        r.after.assign(after + i, after + end);
        p.ranges.push_back(std::move(r));
        i = next;
    }
    return p;
}

// Ranges are written before the hash is compared, so after a false return the buffer may already
// be changed. Only the result is judged: undoing a pack that already holds its earlier bytes
// succeeds.
bool ApplyPackChange(const JournalPack& pack, uint8_t* bytes, bool undo)
{
    for (const JournalRange& r : pack.ranges) {
        const std::vector<uint8_t>& v = undo ? r.before : r.after;
        if (r.offset + v.size() > static_cast<size_t>(PACK_SIZE)) return false;
        std::memcpy(bytes + r.offset, v.data(), v.size());
    }
    return PackHash(bytes) == (undo ? pack.beforeHash : pack.afterHash);
}

std::vector<uint8_t> EncodeJournalRecord(const JournalSave& save)
{
    std::vector<uint8_t> out;
    Writer w{out};
    w.Bytes(MAGIC, 4);
    w.U16(JOURNAL_VERSION);
    w.U16(JOURNAL_HEADER_SIZE);
    w.U32(0);  // body length, below
    w.U32(0);  // CRC, below
    w.U64(static_cast<uint64_t>(save.time));
    w.U32(save.spuCount);
    w.U16(static_cast<uint32_t>(save.files.size()));
    w.U32(static_cast<uint32_t>(save.packs.size()));
    for (const JournalFile& f : save.files) {
        w.U64(f.device);
        w.U64(f.inode);
        w.U64(f.size);
        // The length field has 16 bits, so at most 65535 bytes of the path are stored, without a
        // terminator.
        const size_t n = std::min<size_t>(f.path.size(), 0xFFFF);
        w.U16(static_cast<uint32_t>(n));
        w.Bytes(reinterpret_cast<const uint8_t*>(f.path.data()), n);
    }
    for (const JournalPack& p : save.packs) {
        w.U16(p.file);
        w.U32(static_cast<uint32_t>(p.lba));
        w.U64(p.beforeHash);
        w.U64(p.afterHash);
        w.U16(static_cast<uint32_t>(p.ranges.size()));
        for (const JournalRange& r : p.ranges) {
            w.U16(r.offset);
            // One length stands for both byte runs, so `before` and `after` must be equally long,
            // as DescribePackChange makes them.
            w.U16(static_cast<uint32_t>(r.before.size()));
            w.Bytes(r.before.data(), r.before.size());
            w.Bytes(r.after.data(), r.after.size());
        }
    }
    const uint32_t body = static_cast<uint32_t>(out.size() - JOURNAL_HEADER_SIZE);
    for (int i = 0; i < 4; ++i) out[8 + i] = static_cast<uint8_t>(body >> (24 - 8 * i));
    // The length must be in place first, since the checksum covers header bytes 0 to 11. It skips
    // its own field at 12 to 15 and goes on with the body.
    uint32_t crc = JournalCrc32(out.data(), 12);
    crc = JournalCrc32(out.data() + JOURNAL_HEADER_SIZE, body, crc);
    for (int i = 0; i < 4; ++i) out[12 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    return out;
}

// Returns 0, or -1 with the reason in `error`. After a refusal `save` may hold the files and packs
// read so far, so it is meaningful only on 0.
int ParseJournalRecord(const uint8_t* data, size_t size, JournalSave& save, std::string& error)
{
    save = JournalSave{};
    if (size < static_cast<size_t>(JOURNAL_HEADER_SIZE))
        return Fail(error, "cut short: " + std::to_string(size) + " bytes, less than a record header");
    if (std::memcmp(data, MAGIC, 4) != 0) return Fail(error, "not an undo journal record (wrong magic)");
    // Starts after the magic. The size check above guarantees a full header, so these four reads
    // cannot fail.
    Reader h{data, size, 4};
    const uint16_t version = h.U16();
    const uint16_t headerSize = h.U16();
    const uint32_t body = h.U32();
    const uint32_t crc = h.U32();
    // Tested before the length and checksum, so that a record in another format is reported as
    // such and not as damaged.
    if (version != JOURNAL_VERSION)
        return Fail(error, "written in format version " + std::to_string(version) + ", this program reads version " +
                               std::to_string(JOURNAL_VERSION));
    if (headerSize != JOURNAL_HEADER_SIZE) return Fail(error, "header size " + std::to_string(headerSize) + " is wrong");
    if (body != size - JOURNAL_HEADER_SIZE)
        return Fail(error, "the record says " + std::to_string(body) + " bytes follow its header, the file holds " +
                               std::to_string(size - JOURNAL_HEADER_SIZE) + (body > size - JOURNAL_HEADER_SIZE ? " (cut short)" : ""));
    // The body length has just been matched to the real size, which keeps this checksum inside the
    // buffer.
    uint32_t check = JournalCrc32(data, 12);
    check = JournalCrc32(data + JOURNAL_HEADER_SIZE, body, check);
    if (check != crc) return Fail(error, "checksum does not match (damaged)");

    // The checksum holds; the lengths are still checked one by one, so that
    // a record written wrong cannot lead a read astray.
    Reader r{data, size, static_cast<size_t>(JOURNAL_HEADER_SIZE)};
    save.time = static_cast<int64_t>(r.U64());
    save.spuCount = r.U32();
    const uint16_t fileCount = r.U16();
    const uint32_t packCount = r.U32();
    // A failed read makes all later ones fail, so one test covers the four fields.
    if (!r.ok) return Fail(error, "cut short in its counts");
    if (fileCount == 0 || fileCount > JOURNAL_MAX_FILES)
        return Fail(error, "names " + std::to_string(fileCount) + " files");
    // Each pack takes at least 24 bytes: a count beyond what remains is wrong.
    if (packCount > (size - r.at) / 24) return Fail(error, "pack count " + std::to_string(packCount) + " is wrong");
    for (int i = 0; i < fileCount; ++i) {
        JournalFile f;
        f.device = r.U64();
        f.inode = r.U64();
        f.size = r.U64();
        const uint16_t n = r.U16();
        const uint8_t* p = r.Take(n);
        // A null here also covers a failure in the fields before it, as the reader stays failed.
        if (!p) return Fail(error, "cut short in file " + std::to_string(i));
        f.path.assign(reinterpret_cast<const char*>(p), n);
        save.files.push_back(std::move(f));
    }
    // The count was bounded by the remaining bytes above, so a wrong one cannot ask for a huge
    // allocation.
    save.packs.reserve(packCount);
    for (uint32_t i = 0; i < packCount; ++i) {
        JournalPack p;
        p.file = r.U16();
        p.lba = static_cast<int32_t>(r.U32());
        p.beforeHash = r.U64();
        p.afterHash = r.U64();
        const uint16_t ranges = r.U16();
        if (!r.ok) return Fail(error, "cut short in pack " + std::to_string(i));
        // An LBA with its top bit set turns negative in the cast and is refused here.
        if (p.file >= fileCount || p.lba < 0)
            return Fail(error, "pack " + std::to_string(i) + " names no file of the save or a negative LBA");
        int end = 0;  // ranges in order, inside the pack, apart
        for (uint16_t k = 0; k < ranges; ++k) {
            JournalRange g;
            g.offset = r.U16();
            const uint16_t n = r.U16();
            const uint8_t* before = r.Take(n);
            const uint8_t* after = r.Take(n);
            if (!before || !after) return Fail(error, "cut short in pack " + std::to_string(i));
            // A range may start right where the last one ended: after offset 10 with 6 bytes, 16
            // is accepted and 15 refused. Offset 2040 with 8 bytes just fits a 2048-byte pack; 9
            // bytes do not.
            if (n == 0 || g.offset < end || g.offset + n > PACK_SIZE)
                return Fail(error, "pack " + std::to_string(i) + " has a range outside the pack or out of order");
            end = g.offset + n;
            g.before.assign(before, before + n);
            g.after.assign(after, after + n);
            p.ranges.push_back(std::move(g));
        }
        save.packs.push_back(std::move(p));
    }
    // Every byte must be accounted for, so that an accepted record encodes back to the same bytes.
    if (r.at != size) return Fail(error, std::to_string(size - r.at) + " bytes left over after the last pack");
    return 0;
}
