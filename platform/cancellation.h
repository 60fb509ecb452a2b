// Cancellation tokens: a source owned by whoever decides (a screen), tokens handed to the work.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

namespace detail {
struct CancellationState {
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    std::vector<std::function<void()>> callbacks;
};
}  // namespace detail

/// A cheap, copyable view of a cancellation source. A default token is never cancelled.
/// Any thread may ask IsCancelled(); callbacks run on the thread that cancels.
class CancellationToken {
public:
    CancellationToken() = default;

    bool IsCancelled() const { return state_ && state_->cancelled.load(std::memory_order_acquire); }
    /// True when a source stands behind this token (a default token can never be cancelled).
    bool CanBeCancelled() const { return state_ != nullptr; }

    /// Runs `callback` once when the source is cancelled, or at once if it already was.
    void OnCancel(std::function<void()> callback) const {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->cancelled.load(std::memory_order_acquire)) {
                state_->callbacks.push_back(std::move(callback));
                return;
            }
        }
        callback();
    }

private:
    friend class CancellationSource;
    explicit CancellationToken(std::shared_ptr<detail::CancellationState> state)
            : state_(std::move(state)) {}
    std::shared_ptr<detail::CancellationState> state_;
};

/// Owns the decision to cancel. Scene objects hold one and cancel it when destroyed, so every
/// task started with their token ends with them. Not copyable; cancel from the owner's thread.
class CancellationSource {
public:
    CancellationSource() : state_(std::make_shared<detail::CancellationState>()) {}
    CancellationSource(const CancellationSource&) = delete;
    CancellationSource& operator=(const CancellationSource&) = delete;

    CancellationToken Token() const { return CancellationToken(state_); }
    bool IsCancelled() const { return state_->cancelled.load(std::memory_order_acquire); }

    /// Marks the source cancelled and runs the registered callbacks once. Idempotent.
    void Cancel() {
        std::vector<std::function<void()>> callbacks;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->cancelled.exchange(true, std::memory_order_acq_rel)) return;
            callbacks.swap(state_->callbacks);
        }
        for (auto& callback : callbacks) callback();
    }

private:
    std::shared_ptr<detail::CancellationState> state_;
};

}  // namespace platform
