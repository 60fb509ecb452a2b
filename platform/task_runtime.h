// What a started task chain shares with the runtime that resumes it: the chain's record, what a
// suspended task waits for, and the hooks the awaitables call. The engine implements the hooks.
#pragma once

#include <atomic>
#include <coroutine>
#include <cstddef>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

#include "platform/cancellation.h"
#include "platform/frame_phase.h"
#include "platform/task_status.h"

namespace platform::detail {

/// What a task suspended for the main thread waits for.
struct MainWait {
    enum class Kind {
        PHASE,       ///< the next occurrence of `phase`
        SWITCH,      ///< `phase`; continues at once when already on the main thread in `phase`
        NEXT_FRAME,  ///< UPDATE of a later frame
        SECONDS,     ///< UPDATE of a later frame once frame time advanced by `seconds`
        PREDICATE,   ///< UPDATE of a later frame once `*predicate` holds (tried once at once)
        ANY_PHASE,   ///< the next phase boundary (completions)
    };
    Kind kind = Kind::PHASE;
    FramePhase phase = FramePhase::UPDATE;
    double seconds = 0.0;
    /// Live in the suspended coroutine's frame, so valid while it waits.
    const std::function<bool()>* predicate = nullptr;
    std::exception_ptr* error = nullptr;
};

class TaskRuntime;
class MainInbox;

/// Shared record of one started task chain (its top coroutine and every child it awaits).
/// Created by `TaskScheduler::Start`, shared by the runtime and the owner's handle.
class TaskRoot : public std::enable_shared_from_this<TaskRoot> {
public:
    /// Marks a root the runtime does not list.
    static constexpr std::size_t NO_SLOT = std::numeric_limits<std::size_t>::max();

    virtual ~TaskRoot() {
        if (frame) frame.destroy();
    }

    TaskStatus Status() const { return status.load(std::memory_order_acquire); }
    /// True once the owner stopped the task or its token was cancelled. Any thread.
    bool IsCancelled() const {
        return stopRequested.load(std::memory_order_acquire) || token.IsCancelled();
    }

    // Set before the task first runs; read by awaiters on whatever thread the task is on.
    TaskRuntime* runtime = nullptr;
    std::shared_ptr<MainInbox> inbox;
    CancellationToken token;
    std::coroutine_handle<> frame;  ///< the top coroutine; destroyed by the runtime
    std::atomic<bool> stopRequested{false};
    std::atomic<TaskStatus> status{TaskStatus::PENDING};
    std::exception_ptr error;  ///< written before `status` leaves PENDING
    /// Where the runtime keeps its own record of this root; main thread only.
    std::size_t slot = NO_SLOT;
};

template <typename T>
class TaskRootWithResult final : public TaskRoot {
public:
    std::optional<T> value;  ///< written before `status` becomes SUCCEEDED
};

template <typename T>
struct RootFor {
    using Type = TaskRootWithResult<T>;
};
template <>
struct RootFor<void> {
    using Type = TaskRoot;
};

/// Inbox of the main thread: any thread posts a suspended task to be resumed there.
class MainInbox {
public:
    virtual ~MainInbox() = default;
    /// Any thread. Queues `handle` of `root` for the main thread; a null handle reports that the
    /// root finished on another thread. Dropped silently once the runtime is gone.
    virtual void Post(
            std::shared_ptr<TaskRoot> root, std::coroutine_handle<> handle, MainWait wait) = 0;
};

/// The hooks behind the awaitables and `TaskHandle::Stop`; implemented by the engine's
/// scheduler. Application code never calls these.
class TaskRuntime {
public:
    virtual ~TaskRuntime() = default;

    /// Suspends `handle` of `root` until `wait` is over; false = continue at once. Any thread.
    virtual bool SuspendForMain(
            TaskRoot& root, std::coroutine_handle<> handle, const MainWait& wait) = 0;
    /// Hands `handle` to the worker pool; false = continue at once. Any thread.
    virtual bool SuspendForWorker(TaskRoot& root, std::coroutine_handle<> handle) = 0;
    /// Called from the top coroutine's final suspension with its outcome stored. Any thread.
    virtual void FinishRoot(TaskRoot& root) noexcept = 0;
    /// Ends `root` as cancelled (see TaskHandle::Stop). Main thread.
    virtual void StopRoot(TaskRoot& root) = 0;
};

}  // namespace platform::detail
