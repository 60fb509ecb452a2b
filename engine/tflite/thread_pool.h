// A fixed set of worker threads that kernels split their Eval over.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/tflite/kernel_api.h"

namespace engine::tflite {

/// `threadCount - 1` workers plus the calling thread. Run() blocks until all ranges are done;
/// one Run at a time (the interpreter's invoke is single-caller). No allocation per Run.
class InterpreterThreadPool final : public KernelThreadPool {
public:
    explicit InterpreterThreadPool(int threadCount);
    ~InterpreterThreadPool() override;
    InterpreterThreadPool(const InterpreterThreadPool&) = delete;
    InterpreterThreadPool& operator=(const InterpreterThreadPool&) = delete;

    int ThreadCount() const override { return static_cast<int>(workers_.size()) + 1; }
    void Run(int64_t count, int64_t minChunk, void (*fn)(void*, int64_t, int64_t),
            void* arg) override;

private:
    void WorkerLoop();
    // Claims and runs chunks until none are left.
    void Drain();

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    uint64_t generation_ = 0;
    bool stop_ = false;
    // Current job (guarded by mutex_ for publication; chunk claiming is under the mutex too).
    void (*fn_)(void*, int64_t, int64_t) = nullptr;
    void* arg_ = nullptr;
    int64_t count_ = 0;
    int64_t chunk_ = 1;
    int64_t next_ = 0;
    int active_ = 0;
};

}  // namespace engine::tflite
