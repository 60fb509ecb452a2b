// Splitting a loop over the worker pool and the calling thread (the inference fast path uses it).
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

#include "platform/thread_pool.h"

namespace engine::core {

namespace detail {
using RangeFunction = void (*)(void* context, std::size_t begin, std::size_t end);
void ParallelForRanges(platform::ThreadPool* pool, std::size_t count, std::size_t grain,
        RangeFunction function, void* context);
}  // namespace detail

/// Calls `body(begin, end)` for consecutive ranges covering [0, count), each at least `grain`
/// items long (one shorter range only when count < grain), on the pool's workers and the
/// calling thread, and returns when every range is done. A null pool, or a count that fits one
/// range, runs everything on the calling thread. `body` must be safe to call concurrently. If calls
/// throw, the first exception is rethrown here after all ranges finished. Any thread, including a
/// worker of `pool` (the caller always takes part, so it never waits on itself).
///
///     ParallelFor(pool, rows, 8, [&](size_t begin, size_t end) {
///         for (size_t row = begin; row < end; ++row) ConvolveRow(row);
///     });
template <typename Body>
void ParallelFor(platform::ThreadPool* pool, std::size_t count, std::size_t grain, Body&& body) {
    using BodyType = std::remove_reference_t<Body>;
    detail::ParallelForRanges(
            pool, count, grain,
            [](void* context, std::size_t begin, std::size_t end) {
                (*static_cast<BodyType*>(context))(begin, end);
            },
            const_cast<void*>(static_cast<const void*>(&body)));
}

}  // namespace engine::core
