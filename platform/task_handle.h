// `TaskHandle<T>`: the owner's view of a started task (status, result or error, Stop).
#pragma once

#include <exception>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "platform/task_awaiters.h"
#include "platform/task_runtime.h"
#include "platform/task_status.h"

namespace platform {

class TaskScheduler;

/// The owner's view of a started task: status, result or error, and Stop().
/// Copyable; copies see the same task. Dropping every handle does not stop the task.
template <typename T = void>
class TaskHandle {
public:
    TaskHandle() = default;

    /// False for a default-built handle.
    bool IsValid() const { return static_cast<bool>(root_); }
    /// PENDING until the task ends; any thread. A default handle reports CANCELLED.
    TaskStatus Status() const { return root_ ? root_->Status() : TaskStatus::CANCELLED; }
    bool IsDone() const { return Status() != TaskStatus::PENDING; }

    /// Ends the task (see the cancellation rule in platform/tasks.h): main thread only; no
    /// effect once done. After the scheduler is gone this does nothing.
    void Stop() {
        if (root_ && root_->runtime && !IsDone()) root_->runtime->StopRoot(*root_);
    }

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
    WaitUntil Wait() const {
        return WaitUntil([root = root_] { return !root || root->Status() != TaskStatus::PENDING; });
    }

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

}  // namespace platform
