// CByteArena: memory for many small blocks that live and die together (the
// bytes of the SPUs of one scan): handed out from chunks of 64 KiB, all
// given back at once. No allocation and no free per block, no heap
// header per block. One thread takes
// blocks; a block never moves, so other threads may read it once it is
// published to them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CByteArena {
public:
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

private:
    struct Chunk {
        void* base;
        size_t size;
    };
    std::vector<Chunk> chunks;
    size_t current = 0;  // chunk that `next` points into
    uint8_t* next = nullptr;
    size_t left = 0;
};
