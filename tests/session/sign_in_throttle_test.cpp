// Growing delays after failed sign-ins, and the bound on password checks running at once.
#include "app/content_server/sign_in_throttle.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "app/content_server/password_gate.h"

namespace {

using std::chrono::milliseconds;

// Checks the throttle's waits on a clock the tests move by hand, and the password gate with real
// threads. Each throttle test sets one limit, by account or by address, so high that only the
// other can cause a wait.
TEST(SignInThrottleTest, DelaysDoubleAfterTheFreeFailuresUpToTheLongest) {
    tools::SignInThrottle::Clock::time_point now{};
    tools::SignInThrottle throttle({3, milliseconds(1000), milliseconds(5000)},
            {100, milliseconds(1), milliseconds(1)}, [&now] { return now; });
    // Three failures are free; the fourth costs 1000 ms, then the wait doubles to 2000 and 4000,
    // and the next doubling, 8000, is cut to 5000.
    const milliseconds expected[] = {milliseconds(0), milliseconds(0), milliseconds(0),
            milliseconds(1000), milliseconds(2000), milliseconds(4000), milliseconds(5000),
            milliseconds(5000)};
    for (const milliseconds wait : expected) {
        // Failing in capitals and asking in lower case from another address shows that the
        // account's count ignores both differences.
        throttle.Failed("Someone@Example.org", "10.0.0.1");
        EXPECT_EQ(throttle.Wait("someone@example.org", "10.0.0.2"), wait);
    }
    now += milliseconds(5000);
    EXPECT_EQ(throttle.Wait("someone@example.org", "10.0.0.2"), milliseconds(0));
    EXPECT_EQ(throttle.Wait("other@example.org", "10.0.0.2"), milliseconds(0));
    throttle.Succeeded("someone@example.org");
    throttle.Failed("someone@example.org", "10.0.0.1");
    EXPECT_EQ(throttle.Wait("someone@example.org", "10.0.0.2"), milliseconds(0))
            << "success starts the count again";
}

TEST(SignInThrottleTest, AnAddressIsThrottledAcrossAccounts) {
    tools::SignInThrottle::Clock::time_point now{};
    tools::SignInThrottle throttle({100, milliseconds(1), milliseconds(1)},
            {2, milliseconds(700), milliseconds(9000)}, [&now] { return now; });
    throttle.Failed("a@example.org", "10.0.0.1");
    throttle.Failed("b@example.org", "10.0.0.1");
    EXPECT_EQ(throttle.Wait("c@example.org", "10.0.0.1"), milliseconds(0));
    throttle.Failed("c@example.org", "10.0.0.1");
    EXPECT_EQ(throttle.Wait("d@example.org", "10.0.0.1"), milliseconds(700));
    EXPECT_EQ(throttle.Wait("d@example.org", "10.0.0.9"), milliseconds(0));
}

TEST(PasswordGateTest, TurnsAwayCallersBeyondTheQueue) {
    // One turn may run and one may queue. The loop on queued() must see the second caller waiting
    // before the third tries; otherwise the third could take the queue place and block while this
    // thread still holds `first`.
    tools::PasswordGate gate(1, 1);
    auto first = std::make_unique<tools::PasswordGate::Turn>(gate);
    ASSERT_TRUE(*first);
    std::atomic<bool> secondHeld{false};
    std::thread second([&] {
        tools::PasswordGate::Turn turn(gate);
        secondHeld = static_cast<bool>(turn);
    });
    while (gate.queued() == 0) std::this_thread::yield();
    EXPECT_FALSE(tools::PasswordGate::Turn(gate)) << "the queue is full";
    first.reset();
    second.join();
    EXPECT_TRUE(secondHeld);
    EXPECT_TRUE(tools::PasswordGate::Turn(gate));
}

}  // namespace
