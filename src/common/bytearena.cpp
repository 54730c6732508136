#include "common/bytearena.h"

#include <sys/mman.h>

#include <algorithm>
#include <new>

namespace {

// Chunks grow from 64 KiB (a small set pays little) to 2 MiB, the size of a
// huge page: a large set then takes one page fault per 2 MiB, not per 4 KiB.
constexpr size_t FIRST_CHUNK = 64 << 10;
constexpr size_t LAST_CHUNK = 2 << 20;

void* MapChunk(size_t size)
{
    if (size < LAST_CHUNK) {
        void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return p == MAP_FAILED ? nullptr : p;
    }
    // Huge pages need a chunk aligned to their size: map more, keep the
    // aligned part.
    const size_t mapped = size + LAST_CHUNK;
    void* p = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<uintptr_t>(p);
    const uintptr_t aligned = (start + LAST_CHUNK - 1) & ~(uintptr_t{LAST_CHUNK} - 1);
    if (aligned > start) ::munmap(p, aligned - start);
    if (const size_t tail = start + mapped - (aligned + size); tail > 0)
        ::munmap(reinterpret_cast<void*>(aligned + size), tail);
    ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);  // a hint only
    return reinterpret_cast<void*>(aligned);
}

}  // namespace

uint8_t* CByteArena::Take(size_t n)
{
    const size_t rounded = (n + 7) & ~size_t{7};
    while (rounded > left || !next) {
        // The next chunk kept from before the last Clear, if it can hold the
        // block (a smaller one is passed over), else a new one.
        if (next && current + 1 < chunks.size()) {
            ++current;
        } else if (!next && !chunks.empty()) {
            current = 0;
        } else {
            const size_t grown = std::min(FIRST_CHUNK << std::min<size_t>(chunks.size(), 5), LAST_CHUNK);
            // A block larger than a chunk gets one of its own, of whole huge pages.
            const size_t size = rounded <= grown ? grown : (rounded + LAST_CHUNK - 1) / LAST_CHUNK * LAST_CHUNK;
            void* base = MapChunk(size);
            if (!base) throw std::bad_alloc();
            chunks.push_back({base, size});
            current = chunks.size() - 1;
        }
        next = static_cast<uint8_t*>(chunks[current].base);
        left = chunks[current].size;
    }
    uint8_t* block = next;
    next += rounded;
    left -= rounded;
    return block;
}

void CByteArena::Clear()
{
    current = 0;
    next = nullptr;
    left = 0;
}

void CByteArena::Release()
{
    for (const Chunk& c : chunks) ::munmap(c.base, c.size);
    chunks.clear();
    Clear();
}

size_t CByteArena::BytesHeld() const
{
    size_t bytes = 0;
    for (const Chunk& c : chunks) bytes += c.size;
    return bytes;
}
