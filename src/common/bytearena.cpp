#include "common/bytearena.h"

#include <algorithm>
#include <new>

namespace {

// Chunks of 64 KiB: a few hundred allocations for the largest set, little
// left unused in the last one, and below the size that the heap maps on its
// own, so that the next scan's chunks reuse the same pages without faults.
constexpr size_t CHUNK = 64 << 10;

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
            // A block larger than a chunk gets one of its own.
            const size_t size = std::max(CHUNK, rounded);
            chunks.push_back({::operator new(size), size});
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
    for (const Chunk& c : chunks) ::operator delete(c.base);
    chunks.clear();
    Clear();
}

size_t CByteArena::BytesHeld() const
{
    size_t bytes = 0;
    for (const Chunk& c : chunks) bytes += c.size;
    return bytes;
}
