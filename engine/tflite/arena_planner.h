// Places buffers with known lifetimes in one arena so that buffers alive at the same time never
// overlap and buffers with disjoint lifetimes share memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace engine::tflite {

/// One buffer to place: `bytes` long, alive from step `first` to step `last` inclusive.
struct ArenaRequest {
    size_t bytes = 0;
    int first = 0;
    int last = 0;
};

struct ArenaPlan {
    /// Byte offset of each request (same order), a multiple of the alignment.
    std::vector<size_t> offsets;
    /// Arena size needed.
    size_t totalBytes = 0;
};

/// Greedy by size: the largest buffers are placed first, each at the lowest aligned offset that
/// does not collide with an already placed buffer whose lifetime overlaps. O(n^2) in the number
/// of requests. `alignment` must be a power of two.
ArenaPlan PlanArena(const std::vector<ArenaRequest>& requests, size_t alignment = 64);

}  // namespace engine::tflite
