// Worker threads, their job queue and the idle wait used at shutdown.
#include "engine/core/thread_pool.h"

#include <sched.h>

#include <chrono>
#include <exception>
#include <string>

#include "platform/log.h"

namespace engine::core {

namespace {

thread_local const WorkerThreadPool* tCurrentPool = nullptr;

// How long an idle worker keeps polling before it sleeps.
constexpr auto SPIN_TIME = std::chrono::microseconds(50);

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

void RunJob(std::function<void()>& job) noexcept {
    try {
        job();
    } catch (const std::exception& error) {
        platform::LogError(std::string("worker job failed: ") + error.what());
    } catch (...) {
        platform::LogError("worker job failed: unknown exception");
    }
}

// Cores this process may run on (an affinity mask or container limit can be below the
// machine's count).
unsigned UsableCores(unsigned machineCores) {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<unsigned>(count);
    }
    return machineCores;
}

}  // namespace

WorkerThreadPool::WorkerThreadPool(std::size_t threadCount) {
    unsigned cores = std::thread::hardware_concurrency();
    if (threadCount == 0) threadCount = cores;
    if (threadCount == 0) threadCount = 1;
    poll_ = UsableCores(cores) > 2;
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
            queued_.store(jobs_.size(), std::memory_order_release);
            if (sleeping_ > 0) wake_.notify_one();
            return;
        }
    }
    RunJob(job);
}

void WorkerThreadPool::SubmitCopies(std::size_t count, const std::function<void()>& job) {
    {
        std::lock_guard lock(mutex_);
        if (!stopping_) {
            for (std::size_t i = 0; i < count; ++i) jobs_.push_back(job);
            queued_.store(jobs_.size(), std::memory_order_release);
            if (sleeping_ > 0) wake_.notify_all();
            return;
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        std::function<void()> copy = job;
        RunJob(copy);
    }
}

bool WorkerThreadPool::IsWorkerThread() const {
    return tCurrentPool == this;
}

void WorkerThreadPool::WaitIdle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return jobs_.empty() && running_ == 0; });
}

void WorkerThreadPool::WorkerMain() {
    tCurrentPool = this;
    std::unique_lock lock(mutex_);
    for (;;) {
        if (jobs_.empty() && !stopping_) {
            // Poll without the lock; take it only when a job is there, and only if free, so
            // that polling workers do not pile up on the mutex behind the submitter.
            lock.unlock();
            bool sawJob = false;
            auto until = std::chrono::steady_clock::now() + SPIN_TIME;
            for (int spin = 1; poll_; ++spin) {
                if (queued_.load(std::memory_order_acquire) != 0 && lock.try_lock()) {
                    sawJob = true;
                    break;
                }
                CpuRelax();
                if ((spin & 63) == 0 && std::chrono::steady_clock::now() > until) break;
            }
            if (!sawJob) lock.lock();
            if (jobs_.empty() && !stopping_) {
                if (sawJob) continue;  // another worker took it: keep polling
                ++sleeping_;
                wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
                --sleeping_;
            }
        }
        if (jobs_.empty()) return;  // stopping, and the queue is drained
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        queued_.store(jobs_.size(), std::memory_order_release);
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
