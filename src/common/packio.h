// Whole-pack reads and writes at an LBA of an open VOB file, with 64-bit
// offsets, straight on the stream's descriptor (pread, pwrite): no buffer
// of the stream stands between a pack's check and the file, so a pack that
// another program changed is seen as changed. The stream's own buffer is
// never used for packs. Syncing to the disk is SyncFile's job, once per save.
// A stream of a file inside a disc image (setfile.h) reads and writes its
// packs at its span's start, and never past its end.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>

#include "common/types.h"

// Reads PACK_SIZE bytes at lba * PACK_SIZE. False on a failed or short read.
bool ReadPackAt(FILE* file, int64_t lba, uint8_t* buffer);
// Writes PACK_SIZE bytes at lba * PACK_SIZE. False on a failed write; a
// write that fails part way may have changed part of the pack.
bool WritePackAt(FILE* file, int64_t lba, const uint8_t* buffer);
// Asks the system to put the file on the disk.
bool SyncFile(FILE* file);

// A 64-bit digest of `size` bytes: any change of one or more bytes changes
// it but by chance (about 2^-64); not cryptographic. Words are read
// little-endian on every machine, so the digest of a pack is the same
// everywhere: the undo journal stores them.
uint64_t Digest(const uint8_t* data, size_t size);
// The digest of the PACK_SIZE bytes of one pack: a write-back checks with it
// that a pack still holds what was last read or written there, and the undo
// journal records it for each pack before and after a save.
inline uint64_t PackHash(const uint8_t* pack) { return Digest(pack, PACK_SIZE); }

// Test hooks for fault injection. Each is asked before every transfer with
// the number of transfers of its kind made so far in the process (counted by
// g_packReadCount and g_packWriteCount); answering true fails that transfer as
// an I/O error would, touching nothing. g_packSyncFault is asked with the
// stream before each SyncFile; true fails the sync. Empty in
// the program.
extern std::function<bool(int readIndex)> g_packReadFault;
extern std::function<bool(int writeIndex)> g_packWriteFault;
extern std::function<bool(FILE* file)> g_packSyncFault;
extern std::atomic<int> g_packReadCount;
extern std::atomic<int> g_packWriteCount;
