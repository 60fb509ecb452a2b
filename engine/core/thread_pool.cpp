// Worker threads, their job queue and the idle wait used at shutdown.
#include "engine/core/thread_pool.h"

#include <exception>
#include <string>

#include "platform/log.h"

namespace engine::core {

namespace {

thread_local const WorkerThreadPool* tCurrentPool = nullptr;

void RunJob(std::function<void()>& job) noexcept {
    try {
        job();
    } catch (const std::exception& error) {
        platform::LogError(std::string("worker job failed: ") + error.what());
    } catch (...) {
        platform::LogError("worker job failed: unknown exception");
    }
}

}  // namespace

WorkerThreadPool::WorkerThreadPool(std::size_t threadCount) {
    if (threadCount == 0) threadCount = std::thread::hardware_concurrency();
    if (threadCount == 0) threadCount = 1;
    threads_.reserve(threadCount);
    for (std::size_t i = 0; i < threadCount; ++i) threads_.emplace_back([this] { WorkerMain(); });
}

WorkerThreadPool::~WorkerThreadPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& thread : threads_) thread.join();
}

void WorkerThreadPool::Submit(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        if (!stopping_) {
            jobs_.push_back(std::move(job));
            wake_.notify_one();
            return;
        }
    }
    RunJob(job);
}

bool WorkerThreadPool::IsWorkerThread() const { return tCurrentPool == this; }

void WorkerThreadPool::WaitIdle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return jobs_.empty() && running_ == 0; });
}

void WorkerThreadPool::WorkerMain() {
    tCurrentPool = this;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;  // stopping, and the queue is drained
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        ++running_;
        lock.unlock();
        RunJob(job);
        job = nullptr;  // release captures outside the lock
        lock.lock();
        --running_;
        if (jobs_.empty() && running_ == 0) idle_.notify_all();
    }
}

}  // namespace engine::core
