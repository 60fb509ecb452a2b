// Worker threads for kernel Eval.

#include "engine/tflite/thread_pool.h"

#include <algorithm>

namespace engine::tflite {

InterpreterThreadPool::InterpreterThreadPool(int threadCount) {
    const int workers = std::max(threadCount, 1) - 1;
    workers_.reserve(workers);
    for (int i = 0; i < workers; ++i) workers_.emplace_back([this] { WorkerLoop(); });
}

InterpreterThreadPool::~InterpreterThreadPool() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
}

void InterpreterThreadPool::Run(
        int64_t count, int64_t minChunk, void (*fn)(void*, int64_t, int64_t), void* arg) {
    if (count <= 0) return;
    const int64_t threads = ThreadCount();
    if (threads <= 1 || count <= minChunk) {
        fn(arg, 0, count);
        return;
    }
    // About four chunks per thread for balance, never below minChunk.
    const int64_t chunk = std::max<int64_t>(std::max<int64_t>(minChunk, 1),
            (count + threads * 4 - 1) / (threads * 4));
    {
        std::lock_guard lock(mutex_);
        fn_ = fn;
        arg_ = arg;
        count_ = count;
        chunk_ = chunk;
        next_ = 0;
        active_ = static_cast<int>(workers_.size()) + 1;
        ++generation_;
    }
    wake_.notify_all();
    Drain();
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return active_ == 0; });
    fn_ = nullptr;
}

void InterpreterThreadPool::Drain() {
    for (;;) {
        int64_t begin = 0;
        int64_t end = 0;
        void (*fn)(void*, int64_t, int64_t) = nullptr;
        void* arg = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (fn_ == nullptr || next_ >= count_) {
                if (--active_ == 0) done_.notify_all();
                return;
            }
            begin = next_;
            end = std::min(count_, begin + chunk_);
            next_ = end;
            fn = fn_;
            arg = arg_;
        }
        fn(arg, begin, end);
    }
}

void InterpreterThreadPool::WorkerLoop() {
    uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
            if (stop_) return;
            seen = generation_;
        }
        Drain();
    }
}

}  // namespace engine::tflite
