// How our own kernels split a layer over the thread pool: a few contiguous parts, or the
// calling thread alone when the layer is too small to pay for waking a worker.
#pragma once

#include <algorithm>
#include <cstdint>

#include "engine/tflite/kernel_api.h"

namespace engine::tflite::fast {

/// Multiply-adds below which a layer stays on the calling thread (a few microseconds of work,
/// less than waking a worker).
constexpr int64_t MIN_PARALLEL_MACS = int64_t{1} << 16;

/// Parts for `work` independent items and `macs` multiply-adds on `threads` threads.
inline int PlanParts(int threads, int64_t work, int64_t macs) {
    if (macs < MIN_PARALLEL_MACS) return 1;
    return static_cast<int>(std::max<int64_t>(1, std::min<int64_t>(threads, work)));
}

/// Splits [0, count) into `parts` contiguous ranges and runs f(part, begin, end) for each, on
/// the pool when there is more than one part.
template <typename F>
void ForParts(KernelThreadPool* pool, int parts, int64_t count, F&& f) {
    auto body = [&](int64_t first, int64_t last) {
        for (int64_t p = first; p < last; ++p) {
            f(static_cast<int>(p), count * p / parts, count * (p + 1) / parts);
        }
    };
    if (parts <= 1) {
        body(0, 1);
        return;
    }
    ParallelFor(pool, parts, 1, body);
}

}  // namespace engine::tflite::fast
