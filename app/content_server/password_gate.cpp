// A bound on the password checks that run at once.
#include "app/content_server/password_gate.h"

namespace tools {

bool PasswordGate::Enter() {
    std::unique_lock lock(mutex_);
    const bool free = nextTicket_ == served_ && inside_ < running_;
    if (!free && nextTicket_ - served_ >= waiting_) return false;
    // Turns go in arrival order: a steady stream of newcomers cannot starve a waiting caller.
    const std::uint64_t ticket = nextTicket_++;
    free_.wait(lock, [&] { return ticket == served_ && inside_ < running_; });
    ++served_;
    ++inside_;
    lock.unlock();
    free_.notify_all();
    return true;
}

void PasswordGate::Leave() {
    {
        std::lock_guard lock(mutex_);
        --inside_;
    }
    free_.notify_all();
}

}  // namespace tools
