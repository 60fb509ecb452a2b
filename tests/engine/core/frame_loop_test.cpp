// Frame loop: phase order, callback ordering and removal, fixed steps, screen size, start-up hook.
#include "engine/core/frame_loop.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/capture_log.h"

namespace {

using engine::core::FrameLoop;
using platform::FramePhase;

// Drives a FrameLoop by hand and records what its callbacks see, so results depend on the deltas
// passed in and not on a clock. A step goes through the phases in the order of this table, with
// FIXED_UPDATE running as often as the accumulated time allows. Within a phase callbacks go by
// order value, then by registration. Startup routines wait for NotifyFirstSceneLoaded and not for
// a frame. What a callback or routine throws ends up in the log, which the tests capture, and the
// rest still runs.
constexpr FramePhase ALL_PHASES[] = {FramePhase::FIXED_UPDATE, FramePhase::UPDATE,
        FramePhase::LATE_UPDATE, FramePhase::RENDER, FramePhase::END_OF_FRAME,
        FramePhase::AFTER_RENDER};

TEST(FrameLoopTest, PhasesRunInOrderWithFrameTimeAndCount) {
    FrameLoop loop({});
    std::vector<std::string> seen;
    for (FramePhase phase : ALL_PHASES) {
        // `phase` is copied because the callback runs after the loop variable is gone.
        loop.AddPhaseCallback(phase, [&, phase] {
            EXPECT_TRUE(loop.InFrame());
            EXPECT_EQ(loop.CurrentPhase(), phase);
            seen.push_back(std::string(engine::core::FramePhaseName(phase)) + "@" +
                    std::to_string(loop.FrameCount()));
        });
    }
    EXPECT_EQ(loop.FrameCount(), 0);
    loop.StepFrame(0.02f);  // one fixed step per frame
    loop.StepFrame(0.02f);
    // Two frames of six phases, so index 5 closes frame 1 and index 7 is the second phase of frame
    // 2. The count is raised before the callbacks run, hence @1 in the first frame.
    EXPECT_EQ(seen.size(), 2u * 6u);
    EXPECT_EQ(seen[0], "FIXED_UPDATE@1");
    EXPECT_EQ(seen[5], "AFTER_RENDER@1");
    EXPECT_EQ(seen[7], "UPDATE@2");
    EXPECT_FALSE(loop.InFrame());
    EXPECT_FLOAT_EQ(loop.DeltaTime(), 0.02f);
    EXPECT_NEAR(loop.Time(), 0.04, 1e-6);
}

// The two kinds of change differ: a removal counts at once, even later in the same phase, while an
// added callback waits for the next frame.
TEST(FrameLoopTest, CallbacksOrderedByOrderThenRegistrationAndChangesDuringPhaseAreDeferred) {
    FrameLoop loop({});
    std::vector<int> calls;
    // Declared ahead of the callback that captures it; the real id is assigned below, before the
    // first step.
    platform::PhaseCallbackId third = 0;
    loop.AddPhaseCallback(
            FramePhase::UPDATE, [&] { calls.push_back(2); }, 5);
    loop.AddPhaseCallback(
            FramePhase::UPDATE,
            [&] {
                calls.push_back(1);
                // In the second frame this id is already gone, so removing it again must do no
                // harm.
                loop.RemovePhaseCallback(third);  // later in this phase: must not run
                loop.AddPhaseCallback(
                        FramePhase::UPDATE, [&] { calls.push_back(9); }, -100);
            },
            -1);
    // Shares order 5 with the first callback and was registered later, so it would run after it.
    third = loop.AddPhaseCallback(
            FramePhase::UPDATE, [&] { calls.push_back(3); }, 5);
    loop.StepFrame(0.016f);
    EXPECT_EQ(calls, (std::vector<int>{1, 2}));
    calls.clear();
    loop.StepFrame(0.016f);
    // The callback added last frame (order -100) runs first; the first callback adds another.
    EXPECT_EQ(calls, (std::vector<int>{9, 1, 2}));
}

TEST(FrameLoopTest, FixedStepsAccumulateAndSeeTheFixedDelta) {
    FrameLoop::Options options;
    options.fixedDeltaTime = 0.02f;
    options.maximumFixedSteps = 4;
    FrameLoop loop(options);
    int steps = 0;
    loop.AddPhaseCallback(FramePhase::FIXED_UPDATE, [&] {
        ++steps;
        // During this phase DeltaTime gives the fixed step; after the frame it gives the frame's
        // own delta again.
        EXPECT_FLOAT_EQ(loop.DeltaTime(), 0.02f);
    });
    struct Case {
        float delta;
        int expectedSteps;
    };
    // 0.01 -> 0 (0.01 left), 0.01 -> 1, 0.05 -> 2 (0.01 left), 0.03 -> 2, 1.0 -> capped at 4.
    const Case cases[] = {{0.01f, 0}, {0.01f, 1}, {0.05f, 2}, {0.03f, 2}, {1.0f, 4}, {0.02f, 1}};
    // The last case shows that time beyond the cap is dropped: 1.0 s is worth 50 steps and 4 run,
    // yet the following 0.02 gives one step and not another four.
    for (const Case& c : cases) {
        steps = 0;
        loop.StepFrame(c.delta);
        EXPECT_EQ(steps, c.expectedSteps) << "delta " << c.delta;
        EXPECT_FLOAT_EQ(loop.DeltaTime(), c.delta);
    }
}

TEST(FrameLoopTest, ScreenSizeIsSettableAndClamped) {
    FrameLoop::Options options;
    options.screenWidth = 640;
    options.screenHeight = 480;
    FrameLoop loop(options);
    EXPECT_EQ(loop.ScreenWidth(), 640);
    EXPECT_EQ(loop.ScreenHeight(), 480);
    // A height of 0 is raised to 1, while the valid width passes unchanged.
    loop.SetScreenSize(1080, 0);
    EXPECT_EQ(loop.ScreenWidth(), 1080);
    EXPECT_EQ(loop.ScreenHeight(), 1);
}

TEST(FrameLoopTest, StartupRoutinesRunOnceAfterFirstSceneLoadInOrder) {
    testsupport::ScopedLogCapture capture;
    FrameLoop loop({});
    std::vector<std::string> ran;
    loop.AddStartupRoutine("first", [&] { ran.push_back("first"); });
    // Logged under its name, and the next routine still runs.
    loop.AddStartupRoutine("broken", [] { throw std::runtime_error("no camera"); });
    loop.AddStartupRoutine("second", [&] {
        ran.push_back("second");
        // Added while the routines are running, and still run within the same notification.
        loop.AddStartupRoutine("nested", [&] { ran.push_back("nested"); });
    });
    loop.StepFrame(0.02f);
    EXPECT_TRUE(ran.empty());
    EXPECT_FALSE(loop.StartupDone());
    loop.NotifyFirstSceneLoaded();
    // The second notification must not run anything again.
    loop.NotifyFirstSceneLoaded();
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "nested"}));
    EXPECT_EQ(capture.sink().Count(platform::LogLevel::ERROR, "broken failed: no camera"), 1);
    // Once startup is done a routine runs inside this call, with no further notification.
    loop.AddStartupRoutine("late", [&] { ran.push_back("late"); });
    EXPECT_EQ(ran.back(), "late");
}

TEST(FrameLoopTest, ThrowingCallbackIsLoggedAndTheFrameGoesOn) {
    testsupport::ScopedLogCapture capture;
    FrameLoop loop({});
    int after = 0;
    loop.AddPhaseCallback(FramePhase::LATE_UPDATE, [] { throw std::runtime_error("boom"); });
    loop.AddPhaseCallback(FramePhase::LATE_UPDATE, [&] { ++after; });
    loop.AddPhaseCallback(FramePhase::AFTER_RENDER, [&] { ++after; });
    loop.StepFrame(0.02f);
    // One count comes from the same phase as the exception and one from a later phase.
    EXPECT_EQ(after, 2);
    EXPECT_EQ(capture.sink().Count(platform::LogLevel::ERROR, "LATE_UPDATE: boom"), 1);
}

TEST(FrameLoopTest, SteppingInsideAFrameIsRefused) {
    testsupport::ScopedLogCapture capture;
    FrameLoop loop({});
    // The inner step must be refused, not queued: otherwise UPDATE would call itself without end.
    // The frame count stays 1.
    loop.AddPhaseCallback(FramePhase::UPDATE, [&] { loop.StepFrame(1.0f); });
    loop.StepFrame(0.02f);
    EXPECT_EQ(loop.FrameCount(), 1);
    EXPECT_TRUE(capture.sink().Contains("a frame is already running"));
}

}  // namespace
