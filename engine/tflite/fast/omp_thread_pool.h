// Kernel worker threads on the OpenMP team that the oneDNN primitives run on: its workers keep
// spinning between nodes for a while, so the kernels between two primitives start in
// microseconds.
#pragma once

#include <memory>

#include "engine/tflite/kernel_api.h"

namespace engine::tflite::fast {

/// KernelThreadPool over OpenMP for `threads` threads (>= 1). Stateless apart from the count;
/// the OpenMP team belongs to the calling thread, so pools used from different threads never
/// share workers. Run may be called from any thread, one call at a time per calling thread.
/// The team claims ranges as RangeClaims hands them out (starting on multiples of minChunk).
/// Idle workers spin for the bound in engine/openmp/spin_bound.h, then sleep.
class OmpThreadPool final : public KernelThreadPool {
public:
    explicit OmpThreadPool(int threads);
    int ThreadCount() const override { return threads_; }
    void Run(int64_t count, int64_t minChunk, void (*fn)(void* arg, int64_t begin, int64_t end),
            void* arg) override;

private:
    int threads_;
};

}  // namespace engine::tflite::fast
