// The undo journal's record: what one save is about to write, enough to put
// every pack back and to tell whether a pack still holds what the save wrote.
//
// One record, big-endian throughout:
//   header, 16 bytes: magic "TSJR", version (16 bits), header size (16 bits,
//     16), body length (32 bits), CRC-32 of the header's first 12 bytes and
//     of the body
//   body: time (64-bit seconds since 1970), SPUs (32), file count (16),
//     pack count (32); per file: device, inode, size (64 each), path length
//     (16) and path; per pack: file index (16), LBA (32), PackHash
//     (packio.h) of the whole pack before and after (64 each), range count (16), and per range of
//     changed bytes: offset (16), length (16), the bytes before, the bytes
//     after. Ranges are in order, inside the pack, and do not overlap.
// A record that is cut, longer or shorter than its lengths say, or whose
// checksum does not match is refused whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/types.h"

constexpr uint16_t JOURNAL_VERSION = 1;
constexpr int JOURNAL_HEADER_SIZE = 16;
// Files of one save: the catalog opens at most MAX_FILES, a record may name
// a few more (a later version with more files stays readable).
constexpr int JOURNAL_MAX_FILES = 64;

struct JournalFile {
    std::string path;
    uint64_t device = 0, inode = 0, size = 0;
};

struct JournalRange {
    uint16_t offset = 0;
    std::vector<uint8_t> before, after;
};

struct JournalPack {
    uint16_t file = 0;  // index into JournalSave::files
    int32_t lba = 0;
    uint64_t beforeHash = 0, afterHash = 0;
    std::vector<JournalRange> ranges;
};

struct JournalSave {
    int64_t time = 0;
    uint32_t spuCount = 0;
    std::vector<JournalFile> files;
    std::vector<JournalPack> packs;
};

uint32_t JournalCrc32(const uint8_t* data, size_t size, uint32_t crc = 0);

// The pack as the save found it and as it will write it: the hashes and the
// runs of changed bytes (runs closer than a few bytes are joined).
JournalPack DescribePackChange(uint16_t file, int32_t lba, const uint8_t* before, const uint8_t* after);

// Puts the pack back as it was before (`undo`) or as the save wrote it,
// from the ranges alone; true when the result has the expected hash.
bool ApplyPackChange(const JournalPack& pack, uint8_t* bytes, bool undo);

// The whole record, header and body.
std::vector<uint8_t> EncodeJournalRecord(const JournalSave& save);

// Parses exactly one record filling all of `data`: 0, or -1 with `error`
// saying what is wrong (and `save` left unspecified).
int ParseJournalRecord(const uint8_t* data, size_t size, JournalSave& save, std::string& error);
