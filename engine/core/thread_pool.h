// The worker pool: a fixed set of threads sized to the machine, taking jobs from one queue.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/thread_pool.h"

namespace engine::core {

/// The engine's implementation of platform::ThreadPool. Jobs run in submission order (several
/// at a time). Destruction runs the jobs still queued, then joins the threads.
///
/// When the process may use more than two cores, a worker that runs out of jobs polls the queue for
/// a short while (tens of microseconds) before it sleeps, so bursts of small jobs (one inference
/// layer after another) do not pay a thread wake-up each. On smaller machines polling would
/// take the core from the thread that produces the work, so workers sleep at once.
class WorkerThreadPool final : public platform::ThreadPool {
public:
    /// Starts `threadCount` workers; 0 means std::thread::hardware_concurrency() (at least 1).
    explicit WorkerThreadPool(std::size_t threadCount = 0);
    ~WorkerThreadPool() override;
    WorkerThreadPool(const WorkerThreadPool&) = delete;
    WorkerThreadPool& operator=(const WorkerThreadPool&) = delete;

    void Submit(std::function<void()> job) override;
    void SubmitCopies(std::size_t count, const std::function<void()>& job) override;
    std::size_t ThreadCount() const override { return threads_.size(); }
    bool IsWorkerThread() const override;

    /// Blocks until the queue is empty and no job runs (jobs submitted meanwhile included).
    /// Not from a worker of this pool.
    void WaitIdle();

private:
    void WorkerMain();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> jobs_;
    std::size_t running_ = 0;
    std::size_t sleeping_ = 0;
    bool poll_ = false;
    std::atomic<std::size_t> queued_{0};  // jobs_.size(), readable without the lock
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace engine::core
