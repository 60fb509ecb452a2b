// A bound on the password checks that run at once (each takes 64 MiB and tens of ms).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace tools {

/// Lets `running` password checks run at once and `waiting` more wait for a turn, in arrival
/// order; a caller beyond that is turned away at once (the server answers 503 with
/// Retry-After), so a flood of sign-ins can neither take all memory nor all worker threads.
/// Thread-safe.
class PasswordGate {
public:
    PasswordGate(std::size_t running, std::size_t waiting) : running_(running), waiting_(waiting) {}

    /// A turn, held while the object lives; false when the queue was full.
    class Turn {
    public:
        explicit Turn(PasswordGate& gate) : gate_(gate), held_(gate.Enter()) {}
        ~Turn() {
            if (held_) gate_.Leave();
        }
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        explicit operator bool() const { return held_; }

    private:
        PasswordGate& gate_;
        bool held_;
    };

    /// Callers waiting for a turn now.
    std::size_t queued() {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(nextTicket_ - served_);
    }

private:
    bool Enter();
    void Leave();

    const std::size_t running_;
    const std::size_t waiting_;
    std::mutex mutex_;
    std::condition_variable free_;
    std::size_t inside_ = 0;
    /// Turns handed out, and turns that have entered; the difference is the queue.
    std::uint64_t nextTicket_ = 0;
    std::uint64_t served_ = 0;
};

}  // namespace tools
