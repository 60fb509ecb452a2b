// A bound on the password checks that run at once.
#include "app/content_server/password_gate.h"

namespace tools {

bool PasswordGate::Enter() {
    std::unique_lock lock(mutex_);
    if (inside_ < running_) {
        ++inside_;
        return true;
    }
    if (queued_ >= waiting_) return false;
    ++queued_;
    free_.wait(lock, [this] { return inside_ < running_; });
    --queued_;
    ++inside_;
    return true;
}

void PasswordGate::Leave() {
    {
        std::lock_guard lock(mutex_);
        --inside_;
    }
    free_.notify_one();
}

}  // namespace tools
