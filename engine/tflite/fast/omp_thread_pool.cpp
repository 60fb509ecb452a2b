// OpenMP-backed kernel thread pool.

#include "engine/tflite/fast/omp_thread_pool.h"

#include <algorithm>

namespace engine::tflite::fast {

OmpThreadPool::OmpThreadPool(int threads) : threads_(std::max(threads, 1)) {}

void OmpThreadPool::Run(
        int64_t count, int64_t minChunk, void (*fn)(void*, int64_t, int64_t), void* arg) {
    if (count <= 0) return;
    const int64_t chunkFloor = std::max<int64_t>(minChunk, 1);
    if (threads_ <= 1 || count <= chunkFloor) {
        fn(arg, 0, count);
        return;
    }
    // About four chunks per thread for balance, never below minChunk (as the interpreter's pool).
    const int64_t chunk = std::max(chunkFloor, (count + threads_ * 4 - 1) / (threads_ * 4));
    const int64_t chunks = (count + chunk - 1) / chunk;
    const int team = static_cast<int>(std::min<int64_t>(threads_, chunks));
#pragma omp parallel for num_threads(team) schedule(dynamic, 1)
    for (int64_t c = 0; c < chunks; ++c) fn(arg, c * chunk, std::min(count, (c + 1) * chunk));
}

}  // namespace engine::tflite::fast
