// Worker threads for kernel Eval.

#include "engine/tflite/thread_pool.h"

#include <algorithm>
#include <chrono>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace engine::tflite {
namespace {

// How long an idle worker keeps spinning before it sleeps.
constexpr auto SPIN_TIME = std::chrono::microseconds(100);

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

}  // namespace

InterpreterThreadPool::InterpreterThreadPool(int threadCount) {
    const int workers = std::max(threadCount, 1) - 1;
    workers_.reserve(workers);
    for (int i = 0; i < workers; ++i) workers_.emplace_back([this] { WorkerLoop(); });
}

InterpreterThreadPool::~InterpreterThreadPool() {
    {
        std::lock_guard lock(mutex_);
        stop_.store(true, std::memory_order_release);
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
}

void InterpreterThreadPool::Run(
        int64_t count, int64_t minChunk, void (*fn)(void*, int64_t, int64_t), void* arg) {
    if (count <= 0) return;
    const int threads = ThreadCount();
    if (threads <= 1 || count <= minChunk) {
        fn(arg, 0, count);
        return;
    }
    fn_ = fn;
    arg_ = arg;
    claims_.Reset(count, minChunk, threads);
    pending_.store(static_cast<int>(workers_.size()), std::memory_order_relaxed);
    {
        // Under the mutex, so that a worker between its check and its wait cannot miss it.
        std::lock_guard lock(mutex_);
        generation_.fetch_add(1, std::memory_order_release);
    }
    if (sleeping_.load(std::memory_order_acquire) > 0) wake_.notify_all();
    Drain();
    // The workers finish their last chunks; spin briefly, then sleep until the last one is out.
    const auto spinUntil = std::chrono::steady_clock::now() + SPIN_TIME;
    while (pending_.load(std::memory_order_acquire) != 0) {
        if (std::chrono::steady_clock::now() > spinUntil) {
            std::unique_lock lock(mutex_);
            done_.wait(lock, [this] { return pending_.load(std::memory_order_acquire) == 0; });
            break;
        }
        CpuRelax();
    }
}

void InterpreterThreadPool::Drain() {
    int64_t begin = 0;
    int64_t end = 0;
    while (claims_.Next(begin, end)) fn_(arg_, begin, end);
}

void InterpreterThreadPool::WorkerLoop() {
    // Jobs are counted from the pool's creation: a worker that starts after the first Run has
    // been posted must still take part in it.
    uint64_t seen = 0;
    for (;;) {
        // Spin for the next job a little while, then sleep.
        const auto spinUntil = std::chrono::steady_clock::now() + SPIN_TIME;
        uint64_t current = generation_.load(std::memory_order_acquire);
        while (current == seen && !stop_.load(std::memory_order_acquire) &&
                std::chrono::steady_clock::now() < spinUntil) {
            CpuRelax();
            current = generation_.load(std::memory_order_acquire);
        }
        if (current == seen) {
            std::unique_lock lock(mutex_);
            sleeping_.fetch_add(1, std::memory_order_acq_rel);
            wake_.wait(lock, [&] {
                return stop_.load(std::memory_order_acquire) ||
                        generation_.load(std::memory_order_acquire) != seen;
            });
            sleeping_.fetch_sub(1, std::memory_order_acq_rel);
            current = generation_.load(std::memory_order_acquire);
        }
        if (stop_.load(std::memory_order_acquire)) return;
        seen = current;
        Drain();
        if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            std::lock_guard lock(mutex_);
            done_.notify_all();
        }
    }
}

}  // namespace engine::tflite
