// Growing delays after failed sign-ins, per account and per client address.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace tools {

/// Counts failed sign-ins per account (e-mail, known or not: unknown ones are treated alike
/// so that answers never tell which exist) and per client address. After `freeFailures`
/// failures each further one closes the door for a delay that doubles from `firstDelay` up
/// to `longestDelay`; while it is closed, attempts are refused without checking the
/// password. A success clears the account's count. At most `maxEntries` records per kind
/// are kept (expired ones go first). Thread-safe.
class SignInThrottle {
public:
    using Clock = std::chrono::steady_clock;
    struct Policy {
        int freeFailures = 5;
        std::chrono::milliseconds firstDelay{1000};
        std::chrono::milliseconds longestDelay{300000};
    };

    SignInThrottle(Policy account, Policy address,
            std::function<Clock::time_point()> now = Clock::now, std::size_t maxEntries = 10000);

    /// How long `email` from `address` must still wait; zero when it may try now.
    std::chrono::milliseconds Wait(const std::string& email, const std::string& address);
    void Failed(const std::string& email, const std::string& address);
    void Succeeded(const std::string& email);

private:
    struct Record {
        int failures = 0;
        Clock::time_point openAt;
    };
    using Records = std::map<std::string, Record>;
    void Fail(
            Records& records, const std::string& key, const Policy& policy, Clock::time_point now);
    std::chrono::milliseconds Left(
            const Records& records, const std::string& key, Clock::time_point now) const;

    const Policy account_;
    const Policy address_;
    const std::function<Clock::time_point()> now_;
    const std::size_t maxEntries_;
    std::mutex mutex_;
    Records accounts_;
    Records addresses_;
};

}  // namespace tools
