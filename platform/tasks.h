// Coroutine tasks: frame tasks resumed by the frame loop on the main thread, and async tasks that
// hop between the main thread and the worker pool.
#pragma once

#include <atomic>
#include <concepts>
#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "platform/cancellation.h"
#include "platform/frame_phase.h"

/// How the pieces fit:
///
/// - `Task<T>` is a lazy C++20 coroutine. It does nothing until it is started with
///   `TaskScheduler::Start` (which runs it at once up to its first suspension and returns a
///   `TaskHandle<T>`) or awaited by another task (`T value = co_await Child();`, which runs the
///   child inline; the child shares the parent's cancellation and thread).
/// - Inside a task, these suspend it and are resumed on the main thread by the frame loop:
///   `co_await NextFrame()` (UPDATE of the next frame), `co_await EndOfFrame()` (END_OF_FRAME),
///   `co_await WaitForPhase(p)` (next occurrence of phase p), `co_await WaitSeconds(s)` (frame
///   time), `co_await WaitUntil(predicate)` (checked once per frame at UPDATE), and
///   `co_await completion` (a `Completion<T>` completed from any thread; resumed at the next phase
///   boundary).
/// - `co_await scheduler.ToWorker()` continues the task on a thread of the worker pool;
///   `co_await scheduler.ToMain(FramePhase::UPDATE, token)` comes back to the main thread at that
///   phase and throws `TaskCancelled` there if `token` was cancelled meanwhile.
///
/// Cancellation rule. A task started with a token (a scene object's) ends when the token is
/// cancelled or its owner calls `TaskHandle::Stop()`: its coroutine frames are destroyed (locals
/// run their destructors, on the main thread) at its current suspension point and it is never
/// resumed again. A task suspended on the main thread ends at once on Stop() and, after its
/// token is cancelled, at `TaskScheduler::EndCancelledTasks()` or at the latest at the start of
/// the next frame; a task running on a worker ends when it next comes back to the scheduler. Its
/// status becomes CANCELLED. A `TaskCancelled` exception that reaches the top of a task also ends
/// it as CANCELLED (not logged as an error).
///
/// Exceptions. An exception leaving a child task is rethrown from the parent's `co_await`. One
/// that leaves a started task is caught at the task boundary, logged at error level with its
/// what(), and kept in the handle (status FAILED).
///
/// Lifetimes. Parameters are copied into the coroutine frame; reference parameters, `this`
/// and the captures of a coroutine lambda are not (captures live in the lambda object). Pass
/// values, start member coroutines with the object's token so the task ends with the object,
/// and keep a coroutine lambda alive while its task runs.
///
///     platform::Task<int> CountPixels(platform::TaskScheduler& tasks, Picture picture,
///                                     platform::CancellationToken token) {
///         co_await tasks.ToWorker();
///         int count = picture.CountNonZero();               // worker thread
///         co_await tasks.ToMain(platform::FramePhase::UPDATE, token);
///         co_return count;                                  // main thread, token alive
///     }
///
///     platform::Task<> Blink(Label& label) {
///         for (;;) {
///             label.SetVisible(!label.IsVisible());
///             co_await platform::WaitSeconds(0.5f);
///         }
///     }
///     auto handle = tasks.Start(Blink(label), screenToken);  // ends with the screen
namespace platform {

/// Where a started task stands.
enum class TaskStatus { PENDING, SUCCEEDED, FAILED, CANCELLED };

/// Thrown by `ToMain` (and awaiting a cancelled `Completion`) when the work was cancelled.
/// Reaching the top of a started task ends it as CANCELLED without an error log.
class TaskCancelled : public std::runtime_error {
public:
    TaskCancelled() : std::runtime_error("task cancelled") {}
};

template <typename T = void>
class Task;
template <typename T = void>
class TaskHandle;
class TaskScheduler;
class WaitUntil;

namespace detail {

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

/// Inbox of the main thread: any thread posts a suspended task to be resumed there.
class MainInbox;

/// Shared record of one started task chain (its top coroutine and every child it awaits).
/// Created by `TaskScheduler::Start`, shared by the scheduler and the owner's handle.
class TaskRoot : public std::enable_shared_from_this<TaskRoot> {
public:
    virtual ~TaskRoot() {
        if (frame) frame.destroy();
    }

    TaskStatus Status() const { return status.load(std::memory_order_acquire); }
    /// True once the owner stopped the task or its token was cancelled. Any thread.
    bool IsCancelled() const {
        return stopRequested.load(std::memory_order_acquire) || token.IsCancelled();
    }

    // Set before the task first runs; read by awaiters on whatever thread the task is on.
    TaskScheduler* scheduler = nullptr;
    std::shared_ptr<MainInbox> inbox;
    CancellationToken token;
    std::coroutine_handle<> frame;  ///< the top coroutine; destroyed by the scheduler
    std::atomic<bool> stopRequested{false};
    std::atomic<TaskStatus> status{TaskStatus::PENDING};
    std::exception_ptr error;  ///< written before `status` leaves PENDING

    // Bookkeeping of the scheduler implementation; main thread only.
    std::size_t slot = 0;
    bool listed = false;
    bool running = false;
    bool onMain = true;
    bool queued = false;
    bool finished = false;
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

class MainInbox {
public:
    virtual ~MainInbox() = default;
    /// Any thread. Queues `handle` of `root` for the main thread; a null handle reports that the
    /// root finished on another thread. Dropped silently once the scheduler is gone.
    virtual void Post(
            std::shared_ptr<TaskRoot> root, std::coroutine_handle<> handle, MainWait wait) = 0;
};

/// What every task promise carries: the chain it belongs to and who awaits it.
class PromiseBase {
public:
    std::suspend_always initial_suspend() noexcept { return {}; }
    void unhandled_exception() noexcept { error = std::current_exception(); }

    TaskRoot* root = nullptr;
    std::coroutine_handle<> continuation;
    std::exception_ptr error;
};

template <typename P>
concept TaskPromiseLike = std::derived_from<P, PromiseBase>;

template <typename T>
class TaskPromise;

struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template <typename P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> handle) noexcept;
    void await_resume() noexcept {}
};

template <typename T>
class TaskPromise final : public PromiseBase {
public:
    using ValueType = T;
    Task<T> get_return_object() noexcept;
    FinalAwaiter final_suspend() noexcept { return {}; }
    template <typename U>
    requires std::constructible_from<T, U&&>
    void return_value(U&& result) { value.emplace(std::forward<U>(result)); }
    std::optional<T> value;
};

template <>
class TaskPromise<void> final : public PromiseBase {
public:
    using ValueType = void;
    Task<void> get_return_object() noexcept;
    FinalAwaiter final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
};

/// Awaiting a child task: runs it inline in the parent's chain, then resumes the parent.
template <typename T>
class TaskAwaiter {
public:
    explicit TaskAwaiter(std::coroutine_handle<TaskPromise<T>> child) : child_(child) {}
    bool await_ready() const noexcept { return !child_ || child_.done(); }
    template <TaskPromiseLike P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> parent) noexcept {
        child_.promise().root = parent.promise().root;
        child_.promise().continuation = parent;
        return child_;
    }
    T await_resume() {
        if (!child_) throw std::logic_error("awaited an empty task");
        auto& promise = child_.promise();
        if (promise.error) std::rethrow_exception(promise.error);
        if constexpr (!std::is_void_v<T>) return std::move(*promise.value);
    }

private:
    std::coroutine_handle<TaskPromise<T>> child_;
};

}  // namespace detail

/// A coroutine returning T (or nothing). Move-only; owns its frame until started or awaited.
/// Not started by being created: start it with `TaskScheduler::Start` or `co_await` it from
/// another task. Await it once. Destroying a task that never ran destroys its frame.
template <typename T>
class [[nodiscard]] Task {
public:
    using promise_type = detail::TaskPromise<T>;

    Task() = default;
    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            if (handle_) handle_.destroy();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() {
        if (handle_) handle_.destroy();
    }

    /// False for a default-built or moved-from task.
    bool IsValid() const { return static_cast<bool>(handle_); }

    /// `co_await task` runs it inside the awaiting task; yields its result or rethrows.
    detail::TaskAwaiter<T> operator co_await() && noexcept {
        return detail::TaskAwaiter<T>(handle_);
    }
    detail::TaskAwaiter<T> operator co_await() & noexcept {
        return detail::TaskAwaiter<T>(handle_);
    }

private:
    friend class detail::TaskPromise<T>;
    friend class TaskScheduler;
    explicit Task(std::coroutine_handle<promise_type> handle) : handle_(handle) {}
    std::coroutine_handle<promise_type> handle_;
};

/// The owner's view of a started task: status, result or error, and Stop().
/// Copyable; copies see the same task. Dropping every handle does not stop the task.
template <typename T>
class TaskHandle {
public:
    TaskHandle() = default;

    /// False for a default-built handle.
    bool IsValid() const { return static_cast<bool>(root_); }
    /// PENDING until the task ends; any thread. A default handle reports CANCELLED.
    TaskStatus Status() const { return root_ ? root_->Status() : TaskStatus::CANCELLED; }
    bool IsDone() const { return Status() != TaskStatus::PENDING; }

    /// Ends the task (see the cancellation rule above): main thread only; no effect once done.
    /// After the scheduler is gone this does nothing.
    void Stop();

    /// The exception that ended a FAILED task, else null.
    std::exception_ptr Error() const {
        return Status() == TaskStatus::FAILED ? root_->error : nullptr;
    }

    /// The result of a SUCCEEDED task. Rethrows the error of a FAILED one, throws
    /// `TaskCancelled` for a CANCELLED one and std::logic_error while PENDING.
    std::add_lvalue_reference_t<const T> Result() const requires(!std::is_void_v<T>) {
        ThrowUnlessSucceeded();
        return *root_->value;
    }

    /// `co_await handle.Wait()` from another task: continues once this task has ended (checked
    /// at UPDATE once per frame; at once if it already has). Then read Status()/Result().
    WaitUntil Wait() const;

    /// Rethrows the error of a FAILED task, `TaskCancelled` for a CANCELLED one.
    void ThrowIfFailed() const {
        TaskStatus status = Status();
        if (status == TaskStatus::FAILED) std::rethrow_exception(root_->error);
        if (status == TaskStatus::CANCELLED) throw TaskCancelled();
    }

private:
    friend class TaskScheduler;
    using Root = typename detail::RootFor<T>::Type;
    explicit TaskHandle(std::shared_ptr<Root> root) : root_(std::move(root)) {}
    void ThrowUnlessSucceeded() const {
        ThrowIfFailed();
        if (Status() == TaskStatus::PENDING) throw std::logic_error("task has not finished yet");
    }
    std::shared_ptr<Root> root_;
};

/// Continues a task on a worker thread (`co_await scheduler.ToWorker()`). Already on a worker,
/// or with a scheduler that has no pool, the task simply continues.
class WorkerSwitch {
public:
    bool await_ready() const noexcept { return false; }
    template <detail::TaskPromiseLike P>
    bool await_suspend(std::coroutine_handle<P> handle);
    void await_resume() const noexcept {}
};

/// Awaitable that resumes a task on the main thread when its wait is over.
class MainAwaiter {
public:
    explicit MainAwaiter(detail::MainWait wait, CancellationToken token = {})
            : wait_(wait), token_(std::move(token)) {}
    bool await_ready() const noexcept { return false; }
    template <detail::TaskPromiseLike P>
    bool await_suspend(std::coroutine_handle<P> handle);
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
    bool await_suspend(std::coroutine_handle<P> handle);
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

/// A one-shot result that any thread completes and one task awaits (`T v = co_await c;`).
/// An HTTP request, a GPU readback or a worker job hands out a copy and completes it later; the
/// awaiting task resumes on the main thread at the next phase boundary. Copies share one state.
/// The first SetResult/SetException/SetCancelled wins; later ones return false. Awaiting a
/// completed one continues at once. Await from one task at a time (a second concurrent waiter
/// gets std::logic_error). `co_await` yields a copy of the value (moved out if not copyable),
/// rethrows the exception, or throws `TaskCancelled`.
template <typename T = void>
class Completion {
    struct Empty {};
    using Stored = std::conditional_t<std::is_void_v<T>, Empty, T>;

    struct State {
        std::mutex mutex;
        bool done = false;
        bool cancelled = false;
        std::optional<Stored> value;
        std::exception_ptr error;
        std::shared_ptr<detail::TaskRoot> waiterRoot;
        std::coroutine_handle<> waiter;
    };

public:
    Completion() : state_(std::make_shared<State>()) {}

    /// Completes with a value. Any thread.
    template <typename U = Stored>
    requires(!std::is_void_v<T>) bool SetResult(U&& result) {
        return Finish([&](State& state) { state.value.emplace(std::forward<U>(result)); });
    }
    /// Completes a Completion<void>. Any thread.
    bool SetResult() requires std::is_void_v<T> {
        return Finish([](State& state) { state.value.emplace(); });
    }
    /// Completes with an error that the awaiter sees rethrown. Any thread.
    bool SetException(std::exception_ptr error) {
        return Finish([&](State& state) { state.error = std::move(error); });
    }
    /// Completes as cancelled: the awaiter gets `TaskCancelled`. Any thread.
    bool SetCancelled() {
        return Finish([](State& state) { state.cancelled = true; });
    }

    /// True once completed in any way. Any thread.
    bool IsDone() const {
        std::lock_guard lock(state_->mutex);
        return state_->done;
    }

    class Awaiter {
    public:
        explicit Awaiter(std::shared_ptr<State> state) : state_(std::move(state)) {}
        bool await_ready() const {
            std::lock_guard lock(state_->mutex);
            return state_->done;
        }
        template <detail::TaskPromiseLike P>
        bool await_suspend(std::coroutine_handle<P> handle) {
            std::lock_guard lock(state_->mutex);
            if (state_->done) return false;
            if (state_->waiter) throw std::logic_error("a completion is already being awaited");
            state_->waiterRoot = handle.promise().root->shared_from_this();
            state_->waiter = handle;
            return true;
        }
        T await_resume() const {
            std::lock_guard lock(state_->mutex);
            if (state_->error) std::rethrow_exception(state_->error);
            if (state_->cancelled) throw TaskCancelled();
            if constexpr (!std::is_void_v<T>) {
                if constexpr (std::is_copy_constructible_v<T>) {
                    return *state_->value;
                } else {
                    return std::move(*state_->value);
                }
            }
        }

    private:
        std::shared_ptr<State> state_;
    };

    Awaiter operator co_await() const { return Awaiter(state_); }

private:
    template <typename Fill>
    bool Finish(Fill&& fill);
    std::shared_ptr<State> state_;
};

/// Starts tasks and resumes them; implemented by the engine and driven by its frame loop.
/// Find it with `platform::Services::Get<platform::TaskScheduler>()`.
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
    TaskHandle<T> Start(Task<T> task, CancellationToken token = {});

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

    // The rest serves the awaitables above.

    /// Suspends `handle` of `root` until `wait` is over; false = continue at once. Any thread.
    virtual bool SuspendForMain(detail::TaskRoot& root, std::coroutine_handle<> handle,
            const detail::MainWait& wait) = 0;
    /// Hands `handle` to the worker pool; false = continue at once. Any thread.
    virtual bool SuspendForWorker(detail::TaskRoot& root, std::coroutine_handle<> handle) = 0;
    /// Called from the top coroutine's final suspension with its outcome stored. Any thread.
    virtual void FinishRoot(detail::TaskRoot& root) noexcept = 0;
    /// Ends `root` as cancelled (see TaskHandle::Stop). Main thread.
    virtual void StopRoot(detail::TaskRoot& root) = 0;

protected:
    /// Registers `root` (scheduler and inbox fields) and runs it to its first suspension.
    virtual void StartRoot(std::shared_ptr<detail::TaskRoot> root) = 0;
};

// ---- implementation of the templates above ----

namespace detail {

template <typename T>
Task<T> TaskPromise<T>::get_return_object() noexcept {
    return Task<T>(std::coroutine_handle<TaskPromise<T>>::from_promise(*this));
}
inline Task<void> TaskPromise<void>::get_return_object() noexcept {
    return Task<void>(std::coroutine_handle<TaskPromise<void>>::from_promise(*this));
}

template <typename P>
std::coroutine_handle<> FinalAwaiter::await_suspend(std::coroutine_handle<P> handle) noexcept {
    P& promise = handle.promise();
    if (promise.continuation) return promise.continuation;
    TaskRoot& root = *promise.root;
    using T = typename P::ValueType;
    if constexpr (!std::is_void_v<T>) {
        if (!promise.error) {
            static_cast<TaskRootWithResult<T>&>(root).value = std::move(promise.value);
        }
    }
    root.error = promise.error;
    root.scheduler->FinishRoot(root);
    return std::noop_coroutine();
}

}  // namespace detail

template <typename T>
WaitUntil TaskHandle<T>::Wait() const {
    return WaitUntil([root = root_] { return !root || root->Status() != TaskStatus::PENDING; });
}

template <typename T>
void TaskHandle<T>::Stop() {
    if (root_ && root_->scheduler && !IsDone()) root_->scheduler->StopRoot(*root_);
}

template <detail::TaskPromiseLike P>
bool WorkerSwitch::await_suspend(std::coroutine_handle<P> handle) {
    detail::TaskRoot& root = *handle.promise().root;
    return root.scheduler->SuspendForWorker(root, handle);
}

template <detail::TaskPromiseLike P>
bool MainAwaiter::await_suspend(std::coroutine_handle<P> handle) {
    detail::TaskRoot& root = *handle.promise().root;
    return root.scheduler->SuspendForMain(root, handle, wait_);
}

template <detail::TaskPromiseLike P>
bool WaitUntil::await_suspend(std::coroutine_handle<P> handle) {
    detail::TaskRoot& root = *handle.promise().root;
    detail::MainWait wait{detail::MainWait::Kind::PREDICATE, FramePhase::UPDATE};
    wait.predicate = &predicate_;
    wait.error = &error_;
    return root.scheduler->SuspendForMain(root, handle, wait);
}

template <typename T>
template <typename Fill>
bool Completion<T>::Finish(Fill&& fill) {
    std::shared_ptr<detail::TaskRoot> root;
    std::coroutine_handle<> waiter;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->done) return false;
        fill(*state_);
        state_->done = true;
        root = std::move(state_->waiterRoot);
        waiter = std::exchange(state_->waiter, {});
    }
    if (waiter) {
        auto inbox = root->inbox;
        if (inbox) inbox->Post(std::move(root), waiter, {detail::MainWait::Kind::ANY_PHASE});
    }
    return true;
}

template <typename T>
TaskHandle<T> TaskScheduler::Start(Task<T> task, CancellationToken token) {
    if (!task.handle_) throw std::invalid_argument("cannot start an empty task");
    auto root = std::make_shared<typename detail::RootFor<T>::Type>();
    root->token = std::move(token);
    task.handle_.promise().root = root.get();
    root->frame = std::exchange(task.handle_, {});
    StartRoot(root);
    return TaskHandle<T>(std::move(root));
}

}  // namespace platform
