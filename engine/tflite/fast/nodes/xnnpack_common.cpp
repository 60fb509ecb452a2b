// XNNPACK start-up, worker pools and activation clamps.

#include "engine/tflite/fast/nodes/xnnpack_common.h"

#include "engine/tflite/fast/activation_clamp.h"

#include <optional>
#include <unordered_map>

namespace engine::tflite::fast::xnnpack {
namespace {

// Gives the XNNPACK nodes one place for library start-up, cached thread pools and clamp lookup,
// with PoolDelete destroying a thread's pools when that thread exits.
struct PoolDelete {
    void operator()(pthreadpool_t pool) const { pthreadpool_destroy(pool); }
};

}  // namespace

bool Initialize() {
    static const bool ok = xnn_initialize(nullptr) == xnn_status_success;
    return ok;
}

pthreadpool_t PoolFor(int threads) {
    // XNNPACK runs the work on the calling thread when the pool is null.
    if (threads <= 1) return nullptr;
    thread_local std::unordered_map<int, std::unique_ptr<pthreadpool, PoolDelete>> pools;
    auto it = pools.find(threads);
    if (it == pools.end()) {
        it = pools.emplace(threads,
                          std::unique_ptr<pthreadpool, PoolDelete>(
                                  pthreadpool_create(static_cast<size_t>(threads))))
                     .first;
    }
    // The map keeps ownership, so callers must not destroy the pool.
    return it->second.get();
}

bool ActivationRange(int activation, float& lo, float& hi) {
    const std::optional<ClampRange> clamp = ClampOfActivation(activation);
    // On failure lo and hi keep the caller's values.
    if (!clamp) return false;
    lo = clamp->lo;
    hi = clamp->hi;
    return true;
}

}  // namespace engine::tflite::fast::xnnpack
