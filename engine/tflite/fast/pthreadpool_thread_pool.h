// Kernel worker threads on the pthreadpool that the XNNPACK operators run on, so that an
// interpreter on the portable engine keeps one team of workers for library and own kernels
// (two teams spinning between nodes would fight over the cores).
#pragma once

#include "engine/tflite/kernel_api.h"

namespace engine::tflite::fast {

/// KernelThreadPool over the calling thread's pthreadpool for `threads` threads (>= 1; the
/// pool XNNPACK nodes use, see xnnpack::PoolFor). Run may be called from any thread, one call at
/// a time per calling thread.
class PthreadpoolThreadPool final : public KernelThreadPool {
public:
    explicit PthreadpoolThreadPool(int threads);
    int ThreadCount() const override { return threads_; }
    void Run(int64_t count, int64_t minChunk, void (*fn)(void* arg, int64_t begin, int64_t end),
            void* arg) override;
    /// pthreadpool's workers spin about a million pause iterations (tens of ms) after each
    /// job; an empty job flagged to yield them puts them to sleep at once.
    void LetWorkersSleep() override;

private:
    int threads_;
};

}  // namespace engine::tflite::fast
