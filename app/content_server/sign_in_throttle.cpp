// Growing delays after failed sign-ins, per account and per client address.
#include "app/content_server/sign_in_throttle.h"

#include <algorithm>

namespace tools {
namespace {

// Keeps two tables of failed sign-ins, by lower-cased e-mail and by client address, and works out
// how long each stays closed. Wait reports the longer of the two delays, Failed adds to both
// tables, and Succeeded clears only the account, so an address keeps its count. One mutex guards
// both tables; Left and Fail expect it to be held.
std::string AccountKey(const std::string& email) {
    std::string key = email;
    std::transform(key.begin(), key.end(), key.begin(),
            [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return key;
}

}  // namespace

SignInThrottle::SignInThrottle(Policy account, Policy address,
        std::function<Clock::time_point()> now, std::size_t maxEntries)
        : account_(account), address_(address), now_(std::move(now)), maxEntries_(maxEntries) {}

std::chrono::milliseconds SignInThrottle::Left(
        const Records& records, const std::string& key, Clock::time_point now) const {
    const auto it = records.find(key);
    if (it == records.end() || it->second.openAt <= now) return std::chrono::milliseconds(0);
    // Rounded up, so a fraction of a millisecond still left is not reported as zero, which would
    // mean open.
    return std::chrono::ceil<std::chrono::milliseconds>(it->second.openAt - now);
}

std::chrono::milliseconds SignInThrottle::Wait(
        const std::string& email, const std::string& address) {
    std::lock_guard lock(mutex_);
    const Clock::time_point now = now_();
    return std::max(Left(accounts_, AccountKey(email), now), Left(addresses_, address, now));
}

void SignInThrottle::Fail(
        Records& records, const std::string& key, const Policy& policy, Clock::time_point now) {
    // Only a new key makes the table grow, so a known one skips the clearing out.
    if (records.size() >= maxEntries_ && !records.count(key)) {
        std::erase_if(records, [&](const auto& entry) {
            return entry.second.openAt <= now && entry.second.failures <= policy.freeFailures;
        });
        if (records.size() >= maxEntries_) records.erase(records.begin());
    }
    Record& record = records[key];
    ++record.failures;
    const int over = record.failures - policy.freeFailures;
    if (over <= 0) return;
    auto delay = policy.firstDelay;
    // With 5 free failures and 1 s, the 6th failure closes for 1 s, the 7th for 2 s and the 14th
    // for 256 s; the 15th would reach 512 s and is cut to 300 s. Stopping at the longest delay
    // also keeps the doubling from overflowing.
    for (int i = 1; i < over && delay < policy.longestDelay; ++i) delay *= 2;
    record.openAt = now + std::min(delay, policy.longestDelay);
}

void SignInThrottle::Failed(const std::string& email, const std::string& address) {
    std::lock_guard lock(mutex_);
    const Clock::time_point now = now_();
    Fail(accounts_, AccountKey(email), account_, now);
    Fail(addresses_, address, address_, now);
}

void SignInThrottle::Succeeded(const std::string& email) {
    std::lock_guard lock(mutex_);
    accounts_.erase(AccountKey(email));
}

}  // namespace tools
