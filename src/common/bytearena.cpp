#include "common/bytearena.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <new>

namespace {

// size bytes (a multiple of CHUNK) at an address aligned to CHUNK: the
// system can back each aligned 2 MiB with one huge page only there.
void* MapChunk(size_t size)
{
    const size_t reserve = size + CByteArena::CHUNK;
    void* const map = ::mmap(nullptr, reserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<uintptr_t>(map);
    const uintptr_t aligned = (start + CByteArena::CHUNK - 1) & ~(uintptr_t{CByteArena::CHUNK} - 1);
    const size_t head = aligned - start;
    if (head > 0) ::munmap(map, head);
    if (const size_t tail = reserve - head - size; tail > 0)
        ::munmap(reinterpret_cast<void*>(aligned + size), tail);
    // Advice only: without huge pages the chunk still works, in 4 KB pages.
    ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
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
            const size_t size = std::max(CHUNK, (rounded + CHUNK - 1) & ~(CHUNK - 1));
            chunks.push_back({MapChunk(size), size});
            current = chunks.size() - 1;
        }
        next = static_cast<uint8_t*>(chunks[current].base);
        left = chunks[current].size;
    }
    uint8_t* block = next;
    next += rounded;
    left -= rounded;
    taken += rounded;
    return block;
}

void CByteArena::Clear()
{
    current = 0;
    next = nullptr;
    left = 0;
    taken = 0;
}

void CByteArena::Release()
{
    for (const Chunk& c : chunks) ::munmap(c.base, c.size);
    chunks.clear();
    Clear();
}

size_t CByteArena::BytesAhead() const
{
    size_t bytes = next ? left : 0;
    for (size_t k = next ? current + 1 : 0; k < chunks.size(); ++k) bytes += chunks[k].size;
    return bytes;
}

uint8_t* CByteArena::AddChunk()
{
    chunks.push_back({MapChunk(CHUNK), CHUNK});
    return static_cast<uint8_t*>(chunks.back().base);
}

void CByteArena::Prefault(uint8_t* chunk) { ::madvise(chunk, CHUNK, MADV_POPULATE_WRITE); }

size_t CByteArena::BytesHeld() const
{
    size_t bytes = 0;
    for (const Chunk& c : chunks) bytes += c.size;
    return bytes;
}

bool CByteArena::Holds(const void* p) const
{
    const auto* at = static_cast<const uint8_t*>(p);
    for (const Chunk& c : chunks) {
        const auto* base = static_cast<const uint8_t*>(c.base);
        if (at >= base && at < base + c.size) return true;
    }
    return false;
}
