// pthreadpool-backed kernel thread pool.

#include "engine/tflite/fast/pthreadpool_thread_pool.h"

#include <algorithm>

#include "engine/tflite/fast/nodes/xnnpack_common.h"

namespace engine::tflite::fast {
namespace {

struct Job {
    void (*fn)(void*, int64_t, int64_t);
    void* arg;
    int64_t count;
};

void RunTile(void* context, size_t start, size_t tile) {
    const auto* job = static_cast<const Job*>(context);
    const auto begin = static_cast<int64_t>(start);
    job->fn(job->arg, begin, std::min(job->count, begin + static_cast<int64_t>(tile)));
}

}  // namespace

PthreadpoolThreadPool::PthreadpoolThreadPool(int threads) : threads_(std::max(threads, 1)) {}

void PthreadpoolThreadPool::Run(
        int64_t count, int64_t minChunk, void (*fn)(void*, int64_t, int64_t), void* arg) {
    if (count <= 0) return;
    const int64_t chunkFloor = std::max<int64_t>(minChunk, 1);
    pthreadpool_t pool = threads_ > 1 && count > chunkFloor ? xnnpack::PoolFor(threads_) : nullptr;
    if (pool == nullptr) {
        fn(arg, 0, count);
        return;
    }
    // About four tiles per thread, in whole multiples of minChunk so that they start on them;
    // pthreadpool gives each thread a contiguous run of tiles and lets the early ones take
    // tiles from the end of the others' runs.
    const int64_t quarter = (count + threads_ * 4 - 1) / (threads_ * 4);
    const int64_t chunk = std::max<int64_t>(1, quarter / chunkFloor) * chunkFloor;
    Job job{fn, arg, count};
    pthreadpool_parallelize_1d_tile_1d(
            pool, RunTile, &job, static_cast<size_t>(count), static_cast<size_t>(chunk), 0);
}

void PthreadpoolThreadPool::LetWorkersSleep() {
    pthreadpool_t pool = threads_ > 1 ? xnnpack::PoolFor(threads_) : nullptr;
    if (pool == nullptr) return;
    pthreadpool_parallelize_1d(
            pool, [](void*, size_t) {}, nullptr, static_cast<size_t>(threads_),
            PTHREADPOOL_FLAG_YIELD_WORKERS);
}

}  // namespace engine::tflite::fast
