// CSegmentedArray: an array that grows as it is stored into and never moves
// an entry, so that other threads can read it while one thread appends.
//
// Segment i holds FIRST << i entries, and the directory of segment pointers
// has a fixed size: neither an entry nor the directory is ever reallocated.
// The array keeps no count: its owner publishes one. The writer stores an
// entry and then raises the count (release); a reader loads the count
// (acquire) and reads only entries below it. Entries and segment pointers are
// atomics, so a reader that looks at an entry at or past the count (the SPU
// still in assembly) races with nothing either. Two threads may store at
// once: a segment that both need is allocated by one of them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

template <typename T>
class CSegmentedArray {
public:
    // 256 entries in segment 0: a small set pays little for its lists.
    static constexpr int FIRST_BITS = 8;
    // Segments 0..23 hold 256 * (2^24 - 1) entries, past any int32_t index.
    static constexpr int SEGMENTS = 24;

    CSegmentedArray() = default;
    ~CSegmentedArray()
    {
        for (auto& segment : segments) delete[] segment.load(std::memory_order_relaxed);
    }
    CSegmentedArray(const CSegmentedArray&) = delete;
    CSegmentedArray& operator=(const CSegmentedArray&) = delete;

    // Entry k (k >= 0); T{} when it was never stored.
    T At(int32_t k) const
    {
        const Place p = PlaceOf(k);
        const std::atomic<T>* segment = segments[p.segment].load(std::memory_order_acquire);
        return segment ? segment[p.offset].load(std::memory_order_relaxed) : T{};
    }

    // Stores entry k (k >= 0), allocating its segment on first use.
    void Store(int32_t k, T value)
    {
        const Place p = PlaceOf(k);
        std::atomic<T>* segment = segments[p.segment].load(std::memory_order_acquire);
        if (!segment) segment = Allocate(p.segment);
        segment[p.offset].store(value, std::memory_order_relaxed);
    }

    // Bytes held by the segments allocated so far.
    size_t BytesHeld() const
    {
        size_t bytes = 0;
        for (int i = 0; i < SEGMENTS; ++i)
            if (segments[i].load(std::memory_order_relaxed)) bytes += SegmentSize(i) * sizeof(std::atomic<T>);
        return bytes;
    }

private:
    struct Place {
        int segment;
        size_t offset;
    };
    static size_t SegmentSize(int i) { return static_cast<size_t>(1) << (FIRST_BITS + i); }
    static Place PlaceOf(int32_t k)
    {
        // Segment i starts at entry FIRST * (2^i - 1).
        const uint32_t q = (static_cast<uint32_t>(k) >> FIRST_BITS) + 1;
        const int i = 31 - __builtin_clz(q);
        const size_t start = ((static_cast<size_t>(1) << i) - 1) << FIRST_BITS;
        return {i, static_cast<size_t>(k) - start};
    }
    std::atomic<T>* Allocate(int i)
    {
        auto* fresh = new std::atomic<T>[SegmentSize(i)]();
        std::atomic<T>* expected = nullptr;
        if (segments[i].compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) return fresh;
        delete[] fresh;  // another thread was first
        return expected;
    }

    std::atomic<std::atomic<T>*> segments[SEGMENTS] = {};
};
