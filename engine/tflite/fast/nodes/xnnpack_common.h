// XNNPACK helpers shared by the XNNPACK nodes: library start-up, the per-thread worker pools,
// operator ownership and fused activations as output clamps.
#pragma once

#include <pthreadpool.h>
#include <xnnpack.h>

#include <memory>

namespace engine::tflite::fast::xnnpack {

/// Initialises the library once per process; false when it cannot run on this processor.
bool Initialize();

/// The worker pool for `threads` threads of the calling thread (null for one thread): one pool
/// per calling thread and thread count, so interpreters on different threads never share
/// workers and the nodes of one interpreter share one pool.
pthreadpool_t PoolFor(int threads);

struct OperatorDelete {
    void operator()(xnn_operator_t op) const { xnn_delete_operator(op); }
};
using OperatorPtr = std::unique_ptr<xnn_operator, OperatorDelete>;

/// Output clamp of a model's fused activation; false for activations that are no clamp.
bool ActivationRange(int activation, float& lo, float& hi);

}  // namespace engine::tflite::fast::xnnpack
