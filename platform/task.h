// `Task<T>`: a lazy coroutine that a scheduler starts or another task awaits, and its promise.
#pragma once

#include <concepts>
#include <coroutine>
#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "platform/task_runtime.h"

namespace platform {

template <typename T = void>
class Task;
class TaskScheduler;

namespace detail {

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

/// At the end of a coroutine: resumes the awaiting parent, or reports the chain's outcome.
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
    root.runtime->FinishRoot(root);
    return std::noop_coroutine();
}

}  // namespace detail
}  // namespace platform
