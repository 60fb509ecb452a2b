// Range splitting for ParallelFor: helpers and the caller take chunks from one atomic counter.
#include "engine/core/parallel_for.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>

namespace engine::core::detail {

namespace {

struct SharedRanges {
    std::atomic<std::size_t> next{0};
    std::atomic<std::uint32_t> done{0};
    std::size_t chunks = 0;
    std::size_t count = 0;
    RangeFunction function = nullptr;
    void* context = nullptr;  // only touched while a chunk is taken, so the caller still waits
    std::mutex errorMutex;
    std::exception_ptr error;
};

void RunChunks(SharedRanges& shared) {
    for (;;) {
        std::size_t chunk = shared.next.fetch_add(1, std::memory_order_relaxed);
        if (chunk >= shared.chunks) return;
        std::size_t begin = chunk * shared.count / shared.chunks;
        std::size_t end = (chunk + 1) * shared.count / shared.chunks;
        try {
            shared.function(shared.context, begin, end);
        } catch (...) {
            std::lock_guard lock(shared.errorMutex);
            if (!shared.error) shared.error = std::current_exception();
        }
        if (shared.done.fetch_add(1, std::memory_order_acq_rel) + 1 == shared.chunks) {
            shared.done.notify_all();
        }
    }
}

}  // namespace

void ParallelForRanges(platform::ThreadPool* pool, std::size_t count, std::size_t grain,
        RangeFunction function, void* context) {
    if (count == 0) return;
    grain = std::max<std::size_t>(grain, 1);
    std::size_t maxChunks = std::max<std::size_t>(count / grain, 1);  // ranges >= grain
    std::size_t workers = pool ? pool->ThreadCount() : 0;
    if (workers == 0 || maxChunks == 1) {
        function(context, 0, count);
        return;
    }
    // A few chunks per thread even out uneven rows without much counter traffic.
    std::size_t chunks = std::min<std::size_t>({maxChunks, (workers + 1) * 4, UINT32_MAX});
    auto shared = std::make_shared<SharedRanges>();
    shared->chunks = chunks;
    shared->count = count;
    shared->function = function;
    shared->context = context;
    std::size_t helpers = std::min(workers, chunks - 1);
    pool->SubmitCopies(helpers, [shared] { RunChunks(*shared); });
    RunChunks(*shared);
    // The last chunks are usually moments from done: poll briefly before sleeping.
    auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
    for (int spin = 1; shared->done.load(std::memory_order_acquire) != chunks; ++spin) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        asm volatile("yield");
#endif
        if ((spin & 63) == 0 && std::chrono::steady_clock::now() > until) break;
    }
    for (std::uint32_t done = shared->done.load(std::memory_order_acquire); done != chunks;
            done = shared->done.load(std::memory_order_acquire)) {
        shared->done.wait(done, std::memory_order_acquire);
    }
    if (shared->error) std::rethrow_exception(shared->error);
}

}  // namespace engine::core::detail
