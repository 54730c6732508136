// Big-endian access: VOB packs, SPUs and IFO files are big-endian throughout.
#pragma once

#include <cstddef>
#include <cstdint>

inline uint16_t ReadBE16(const uint8_t* buffer, size_t offset)
{
    return static_cast<uint16_t>((buffer[offset] << 8) | buffer[offset + 1]);
}

inline uint32_t ReadBE32(const uint8_t* buffer, size_t offset)
{
    return (static_cast<uint32_t>(buffer[offset]) << 24) | (static_cast<uint32_t>(buffer[offset + 1]) << 16) |
           (static_cast<uint32_t>(buffer[offset + 2]) << 8) | static_cast<uint32_t>(buffer[offset + 3]);
}

inline void WriteBE16(uint8_t* buffer, size_t offset, uint16_t value)
{
    buffer[offset] = static_cast<uint8_t>(value >> 8);
    buffer[offset + 1] = static_cast<uint8_t>(value);
}

// Bounds-checked reads over bytes that came from a file: a read that would
// leave the buffer answers false and leaves the output alone.
struct ByteView {
    const uint8_t* data = nullptr;
    size_t size = 0;

    bool Has(size_t offset, size_t count) const { return offset <= size && count <= size - offset; }
    bool U8(size_t offset, uint8_t& out) const
    {
        if (!Has(offset, 1)) return false;
        out = data[offset];
        return true;
    }
    bool BE16(size_t offset, uint16_t& out) const
    {
        if (!Has(offset, 2)) return false;
        out = ReadBE16(data, offset);
        return true;
    }
    bool BE32(size_t offset, uint32_t& out) const
    {
        if (!Has(offset, 4)) return false;
        out = ReadBE32(data, offset);
        return true;
    }
};
