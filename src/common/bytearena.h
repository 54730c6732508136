// CByteArena: memory for many small blocks that live and die together (the
// SPUs of one scan, their bytes and tables): handed out from chunks of 2 MiB,
// all given back at once. No allocation and no free per block, no heap
// header per block. The chunks are 2 MiB-aligned mappings offered to the
// system as huge pages (MADV_HUGEPAGE), so that filling one costs one page
// fault, not 512. One thread takes blocks; a block never moves, so other
// threads may read it once it is published to them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CByteArena {
public:
    // The size and alignment of a chunk; a larger block gets a chunk of its
    // own, rounded up to a multiple of it.
    static constexpr size_t CHUNK = size_t{2} << 20;

    CByteArena() = default;
    ~CByteArena() { Release(); }
    CByteArena(const CByteArena&) = delete;
    CByteArena& operator=(const CByteArena&) = delete;

    // A block of n bytes (n may be 0), 8-byte aligned, never null; throws
    // std::bad_alloc as new[] would. Its bytes are undefined (zeros, or what
    // a block before the last Clear held): write them before reading them.
    uint8_t* Take(size_t n);
    // Every block is given back; the chunks are kept for the next blocks, as
    // a heap keeps what was freed, without their page faults.
    void Clear();
    // Every chunk goes back to the system.
    void Release();
    // Bytes of the chunks held (reserved address space, not all resident).
    size_t BytesHeld() const;
    // Whether p lies in one of the chunks held.
    bool Holds(const void* p) const;
    // Bytes handed out since the last Clear, with their rounding to 8.
    size_t BytesTaken() const { return taken; }
    // What Take hands out before it maps another chunk: the room left in the
    // current chunk and the chunks after it.
    size_t BytesAhead() const;
    // Maps one chunk more (CHUNK bytes), taken after those held, and answers
    // its first byte, for Prefault on another thread while this one takes the
    // blocks before it.
    uint8_t* AddChunk();
    // Faults the pages of a chunk of this arena in, cleared, on the calling
    // thread (any thread, while the arena holds the chunk), so that the
    // thread that fills it later does not wait for the system to clear them.
    // Advice only: without MADV_POPULATE_WRITE the pages fault in as they are
    // written.
    static void Prefault(uint8_t* chunk);

private:
    struct Chunk {
        void* base;
        size_t size;
    };
    std::vector<Chunk> chunks;
    size_t current = 0;  // chunk that `next` points into
    uint8_t* next = nullptr;
    size_t left = 0;
    size_t taken = 0;
};
