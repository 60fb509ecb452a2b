// The worker pool as a service: pure work (inference, decoding, codecs, file I/O) off main.
#pragma once

#include <cstddef>
#include <functional>

namespace platform {

/// A fixed set of worker threads taking jobs from one queue. Any thread may submit.
/// Jobs must not touch engine objects (scene, UI, GL): those belong to the main thread.
///
///     pool.Submit([bytes = std::move(bytes), done] { done.SetResult(Decode(bytes)); });
class ThreadPool {
public:
    virtual ~ThreadPool() = default;
    /// Queues `job`; it runs once on some worker. An exception leaving a job is logged at error
    /// level. After shutdown began, jobs are run on the calling thread instead.
    virtual void Submit(std::function<void()> job) = 0;
    /// Queues `count` runs of `job` (for fan-out work such as a parallel loop); same rules as
    /// Submit. Implementations may queue them at once, cheaper than `count` Submit calls.
    virtual void SubmitCopies(std::size_t count, const std::function<void()>& job) {
        for (std::size_t i = 0; i < count; ++i) Submit(job);
    }
    /// Number of worker threads (at least 1).
    virtual std::size_t ThreadCount() const = 0;
    /// True on one of this pool's threads.
    virtual bool IsWorkerThread() const = 0;
};

}  // namespace platform
