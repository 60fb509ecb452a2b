// A fixed set of worker threads that kernels split their Eval over.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/tflite/kernel_api.h"
#include "engine/tflite/range_claims.h"

namespace engine::tflite {

/// `threadCount - 1` workers plus the calling thread. Run() blocks until all ranges are done;
/// one Run at a time (the interpreter's invoke is single-caller). No allocation per Run.
///
/// Nodes follow each other within microseconds, so between two runs the workers first spin on
/// the job counter for a short while (about 100 µs) and only then sleep; a sleeping pool is woken
/// through the condition variable. Ranges are claimed as RangeClaims hands them out.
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
    // Claims and runs chunks of the current job until none are left.
    void Drain();

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    // Bumped (release) after a job's fields are written; workers read them after seeing it.
    std::atomic<uint64_t> generation_{0};
    std::atomic<bool> stop_{false};
    // Workers blocked on wake_ (Run notifies only when there are any).
    std::atomic<int> sleeping_{0};
    // Current job.
    void (*fn_)(void*, int64_t, int64_t) = nullptr;
    void* arg_ = nullptr;
    RangeClaims claims_;
    // Workers that have not finished the current job yet.
    std::atomic<int> pending_{0};
};

}  // namespace engine::tflite
