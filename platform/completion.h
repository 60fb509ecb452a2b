// `Completion<T>`: a one-shot result that any thread completes and one task awaits.
#pragma once

#include <coroutine>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "platform/task.h"
#include "platform/task_runtime.h"
#include "platform/task_status.h"

namespace platform {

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
    bool Finish(Fill&& fill) {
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
    std::shared_ptr<State> state_;
};

}  // namespace platform
