// The frame-task scheduler: resumes coroutine tasks on the main thread at the frame loop's phases
// and hands them to the worker pool.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "engine/core/thread_pool.h"
#include "platform/frame_phase.h"
#include "platform/task_runtime.h"
#include "platform/task_scheduler.h"

namespace engine::core {

class MainThreadInbox;

/// The engine's platform::TaskScheduler. The frame loop drives it on the main thread (the
/// thread that created it): BeginFrame once per frame, then for each phase BeginPhase (tasks
/// whose completion arrived resume here), the phase's callbacks, RunPhase (tasks waiting for
/// the phase resume here, in the order they suspended), and EndFrame.
///
/// Tasks end (CANCELLED) as described in platform/tasks.h: Stop() ends a task suspended on the
/// main thread at once; cancelled tokens are swept at BeginFrame and checked before every
/// resumption.
class FrameTaskScheduler final : public platform::TaskScheduler,
                                 private platform::detail::TaskRuntime {
public:
    /// `pool` (may be null: ToWorker then continues on the calling thread) must outlive the
    /// scheduler.
    explicit FrameTaskScheduler(WorkerThreadPool* pool);
    /// Waits for tasks running on workers to suspend, then destroys every pending task.
    ~FrameTaskScheduler() override;
    FrameTaskScheduler(const FrameTaskScheduler&) = delete;
    FrameTaskScheduler& operator=(const FrameTaskScheduler&) = delete;

    // Driven by the frame loop, main thread.
    void BeginFrame(std::int64_t frameCount, double frameTime);
    void BeginPhase(platform::FramePhase phase);
    void RunPhase(platform::FramePhase phase);
    void EndFrame();

    bool IsMainThread() const override;
    bool IsWorkerThread() const override;
    std::size_t PendingTaskCount() const override { return liveCount_; }
    void EndCancelledTasks() override;

protected:
    void StartRoot(std::shared_ptr<platform::detail::TaskRoot> root) override;

private:
    using TaskRoot = platform::detail::TaskRoot;

    // The hooks behind the awaitables (platform::detail::TaskRuntime).
    bool SuspendForMain(TaskRoot& root, std::coroutine_handle<> handle,
            const platform::detail::MainWait& wait) override;
    bool SuspendForWorker(TaskRoot& root, std::coroutine_handle<> handle) override;
    void FinishRoot(TaskRoot& root) noexcept override;
    void StopRoot(TaskRoot& root) override;

    /// What the scheduler knows of a listed root, at `roots_[root->slot]`. Main thread.
    struct Listing {
        std::shared_ptr<TaskRoot> root;
        bool running = false;   // being resumed by the main thread
        bool onMain = true;     // suspended on (or running on) the main thread
        bool queued = false;    // has an entry in a phase queue
        bool finished = false;  // finished on the main thread; ended once the resumption returns
    };
    Listing& ListingOf(const TaskRoot& root) { return roots_[root.slot]; }
    struct Entry {
        TaskRoot* root;  // kept alive by roots_ while queued (Listing::queued)
        std::coroutine_handle<> handle;
        std::int64_t minFrame;
        double deadline;  // frame time; negative = none
        const std::function<bool()>* predicate;
        std::exception_ptr* error;
    };

    void Enqueue(
            TaskRoot& root, std::coroutine_handle<> handle, const platform::detail::MainWait& wait);
    bool IsReady(const Entry& entry) const;
    void Resume(TaskRoot& root, std::coroutine_handle<> handle);
    void EndRoot(TaskRoot& root);
    void Unlist(TaskRoot& root);
    void DrainInbox();

    std::thread::id mainThread_;
    WorkerThreadPool* pool_;
    std::shared_ptr<MainThreadInbox> inbox_;
    std::vector<Listing> roots_;
    std::array<std::vector<Entry>, platform::FRAME_PHASE_COUNT> queues_;
    std::array<std::vector<Entry>, platform::FRAME_PHASE_COUNT> batches_;
    std::size_t liveCount_ = 0;
    std::int64_t frame_ = 0;
    double time_ = 0.0;
    std::optional<platform::FramePhase> phase_;
    bool shuttingDown_ = false;
};

}  // namespace engine::core
