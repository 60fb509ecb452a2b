// OpenMP-backed kernel thread pool.

#include "engine/tflite/fast/omp_thread_pool.h"

#include <algorithm>

#include "engine/tflite/range_claims.h"

namespace engine::tflite::fast {

OmpThreadPool::OmpThreadPool(int threads) : threads_(std::max(threads, 1)) {}

void OmpThreadPool::Run(
        int64_t count, int64_t minChunk, void (*fn)(void*, int64_t, int64_t), void* arg) {
    if (count <= 0) return;
    const int64_t unit = std::max<int64_t>(minChunk, 1);
    // Work that fits in one chunk runs on the calling thread, without opening a parallel region.
    if (threads_ <= 1 || count <= unit) {
        fn(arg, 0, count);
        return;
    }
    // No more threads than chunks: 100 items in chunks of 30 make 4, so 8 threads give a team of
    // 4.
    const int team = static_cast<int>(std::min<int64_t>(threads_, (count + unit - 1) / unit));
    RangeClaims claims;
    claims.Reset(count, unit, team);
#pragma omp parallel num_threads(team)
    {
        // The range is private to each thread, while claims is shared.
        int64_t begin = 0;
        int64_t end = 0;
        while (claims.Next(begin, end)) fn(arg, begin, end);
    }
}

}  // namespace engine::tflite::fast
