// Per-worker scratch memory of a module's row bands: one part for each of
// the host's workers (worker_count()), every part starting on a cache line
// of its own, so that workers writing their own rows or sums never share a
// line. m_init sizes the block with worker_scratch_bytes (as a rule as part
// of one block with the module's frames) and lays it out with place; a band
// job takes its part by the worker number run_rows gives it.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int64_t cache_line = 64;

// Bytes of one part of at least bytes, in whole cache lines.
constexpr int64_t worker_part_bytes(int64_t bytes) { return (bytes + cache_line - 1) / cache_line * cache_line; }

// Bytes a block needs for the parts of every worker, with the room to start
// the first on a line; negative when bytes or workers is.
constexpr int64_t worker_scratch_bytes(int workers, int64_t bytes) {
    if (bytes < 0 || workers < 0) return -1;
    return worker_part_bytes(bytes) * workers + cache_line - 1;
}

struct worker_scratch {
    uint8_t *base = nullptr;  // the first part, on a cache-line boundary
    int64_t stride = 0;       // bytes from one part to the next

    // Lays the parts out from at, inside a block of worker_scratch_bytes.
    static worker_scratch place(uint8_t *at, int64_t bytes) {
        const auto start = reinterpret_cast<uintptr_t>(at);
        const uintptr_t aligned = (start + cache_line - 1) & ~static_cast<uintptr_t>(cache_line - 1);
        return {at + (aligned - start), worker_part_bytes(bytes)};
    }

    template <typename T = uint8_t>
    T *part(int worker) const {
        return reinterpret_cast<T *>(base + static_cast<ptrdiff_t>(worker) * stride);
    }
};
