// The awaitables that move a task between threads and frame phases: `ToWorker`, `ToMain`,
// `NextFrame`, `EndOfFrame`, `WaitForPhase`, `WaitSeconds` and `WaitUntil`.
#pragma once

#include <coroutine>
#include <exception>
#include <functional>
#include <utility>

#include "platform/cancellation.h"
#include "platform/frame_phase.h"
#include "platform/task.h"
#include "platform/task_runtime.h"
#include "platform/task_status.h"

namespace platform {

/// Continues a task on a worker thread (`co_await scheduler.ToWorker()`). Already on a worker,
/// or with a scheduler that has no pool, the task simply continues.
class WorkerSwitch {
public:
    bool await_ready() const noexcept { return false; }
    template <detail::TaskPromiseLike P>
    bool await_suspend(std::coroutine_handle<P> handle) {
        detail::TaskRoot& root = *handle.promise().root;
        return root.runtime->SuspendForWorker(root, handle);
    }
    void await_resume() const noexcept {}
};

/// Awaitable that resumes a task on the main thread when its wait is over.
class MainAwaiter {
public:
    explicit MainAwaiter(detail::MainWait wait, CancellationToken token = {})
            : wait_(wait), token_(std::move(token)) {}
    bool await_ready() const noexcept { return false; }
    template <detail::TaskPromiseLike P>
    bool await_suspend(std::coroutine_handle<P> handle) {
        detail::TaskRoot& root = *handle.promise().root;
        return root.runtime->SuspendForMain(root, handle, wait_);
    }
    /// Throws `TaskCancelled` when the awaited token was cancelled meanwhile.
    void await_resume() const {
        if (token_.IsCancelled()) throw TaskCancelled();
    }

private:
    detail::MainWait wait_;
    CancellationToken token_;
};

/// `co_await WaitUntil(predicate)`: continues at once when the predicate holds, else checks it on
/// the main thread once per frame at UPDATE (from the next frame on). An exception thrown by the
/// predicate is rethrown from the co_await. The predicate must stay callable while waiting.
class WaitUntil {
public:
    explicit WaitUntil(std::function<bool()> predicate) : predicate_(std::move(predicate)) {}
    bool await_ready() const noexcept { return false; }
    template <detail::TaskPromiseLike P>
    bool await_suspend(std::coroutine_handle<P> handle) {
        detail::TaskRoot& root = *handle.promise().root;
        detail::MainWait wait{detail::MainWait::Kind::PREDICATE, FramePhase::UPDATE};
        wait.predicate = &predicate_;
        wait.error = &error_;
        return root.runtime->SuspendForMain(root, handle, wait);
    }
    void await_resume() const {
        if (error_) std::rethrow_exception(error_);
    }

private:
    std::function<bool()> predicate_;
    std::exception_ptr error_;
};

/// Resumes at UPDATE of the next frame (always a later frame than the current one).
inline MainAwaiter NextFrame() {
    return MainAwaiter({detail::MainWait::Kind::NEXT_FRAME});
}
/// Resumes at the next END_OF_FRAME (this frame's, unless it has already begun).
inline MainAwaiter EndOfFrame() {
    return MainAwaiter({detail::MainWait::Kind::PHASE, FramePhase::END_OF_FRAME});
}
/// Resumes at the next occurrence of `phase`.
inline MainAwaiter WaitForPhase(FramePhase phase) {
    return MainAwaiter({detail::MainWait::Kind::PHASE, phase});
}
/// Resumes at UPDATE of the first later frame whose frame time is at least `seconds` past the
/// frame time when the wait began (a wait of 0 or less lasts one frame).
inline MainAwaiter WaitSeconds(double seconds) {
    return MainAwaiter({detail::MainWait::Kind::SECONDS, FramePhase::UPDATE, seconds});
}

}  // namespace platform
