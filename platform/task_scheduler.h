// `TaskScheduler`: starts tasks and hands out the awaitables that move them between threads.
#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <utility>

#include "platform/cancellation.h"
#include "platform/frame_phase.h"
#include "platform/task.h"
#include "platform/task_awaiters.h"
#include "platform/task_handle.h"
#include "platform/task_runtime.h"

namespace platform {

/// Starts tasks and resumes them; implemented by the engine and driven by its frame loop (see
/// platform/tasks.h for how tasks run and end).
///
/// Threading: Start and Stop on the main thread; the awaitables work on any thread a task runs
/// on. The scheduler outlives every task it started; at its destruction the tasks still
/// pending are destroyed (CANCELLED) and completions that arrive later are ignored.
class TaskScheduler {
public:
    virtual ~TaskScheduler() = default;

    /// Runs `task` at once on the calling (main) thread up to its first suspension and keeps
    /// resuming it until it ends. With a token it ends when the token is cancelled. Throws
    /// std::invalid_argument for an empty task.
    template <typename T>
    TaskHandle<T> Start(Task<T> task, CancellationToken token = {}) {
        if (!task.handle_) throw std::invalid_argument("cannot start an empty task");
        auto root = std::make_shared<typename detail::RootFor<T>::Type>();
        root->token = std::move(token);
        task.handle_.promise().root = root.get();
        root->frame = std::exchange(task.handle_, {});
        StartRoot(root);
        return TaskHandle<T>(std::move(root));
    }

    /// `co_await tasks.ToWorker()`: the rest of the task runs on a worker thread.
    WorkerSwitch ToWorker() { return {}; }
    /// `co_await tasks.ToMain(phase, token)`: back on the main thread during `phase` (at once
    /// when already there in that phase); throws `TaskCancelled` if `token` is cancelled.
    MainAwaiter ToMain(FramePhase phase, CancellationToken token = {}) {
        return MainAwaiter({detail::MainWait::Kind::SWITCH, phase}, std::move(token));
    }

    /// True on the thread that runs the frame loop.
    virtual bool IsMainThread() const = 0;
    /// True on a thread of the worker pool.
    virtual bool IsWorkerThread() const = 0;
    /// Number of started tasks whose frames still exist: not ended yet, or ended on a worker
    /// and not yet cleaned up by the main thread (at the next phase boundary). Main thread.
    virtual std::size_t PendingTaskCount() const = 0;
    /// Ends now every task suspended on the main thread whose token is cancelled (the scene
    /// system calls this right after destroying a screen's objects); without it that happens at
    /// the start of the next frame. Main thread.
    virtual void EndCancelledTasks() = 0;

protected:
    /// Sets `root`'s runtime and inbox, lists it and runs it to its first suspension.
    virtual void StartRoot(std::shared_ptr<detail::TaskRoot> root) = 0;
};

}  // namespace platform
