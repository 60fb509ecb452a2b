// Velocity-adaptive smoothing: first value, rejected time stamps, distance modes, the window.
#include "geometry/relative_velocity_filter.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include <gtest/gtest.h>

#include "platform/log.h"
#include "tests/support/capture_log.h"

namespace geometry {
namespace {

using Mode = RelativeVelocityFilter::DistanceEstimationMode;

// Both stale-timestamp tests count captured WARNING lines by this text, so rewording the filter's
// message makes them fail.
constexpr char kWarning[] = "New timestamp is equal or less than the last one.";

// Smoothing weight of the new value for a speed, as the filter defines it.
double Alpha(double velocityScale, double distance, double duration) {
    // The duration must not be zero. With no movement the weight is 0 and the old output is held;
    // it approaches 1 as the speed grows. Scale 10 and a distance of 1 in 0.1 s give 1 - 1/101,
    // about 0.990.
    return 1.0 - 1.0 / (1.0 + velocityScale * std::abs(distance / duration));
}

// The third argument is the filter's last output, not the last raw input, so a test with several
// steps has to carry the output from call to call.
double Blend(double alpha, double value, double previousOutput) {
    return alpha * value + (1.0 - alpha) * previousOutput;
}

TEST(RelativeVelocityFilterTest, StartsEmpty) {
    const RelativeVelocityFilter filter(5, 10.0f, Mode::LegacyTransition);
    EXPECT_EQ(filter.lastValue(), 0.0f);
    EXPECT_EQ(filter.lastValueScale(), 1.0f);
    // The stamp starts at -1, below the 0.0 that many tests pass first, so a stream beginning at
    // zero is accepted.
    EXPECT_EQ(filter.lastTimestamp(), -1.0);
    EXPECT_EQ(filter.maxWindowSize(), 5u);
    EXPECT_EQ(filter.WindowCount(), 0u);
    EXPECT_EQ(filter.VelocitySacle(), 10.0f);
    EXPECT_EQ(filter.distanceMode(), Mode::LegacyTransition);
    EXPECT_EQ(filter.lowPassFilter().alpha(), 1.0f);
    EXPECT_FALSE(filter.lowPassFilter().isInitialized());
}

TEST(RelativeVelocityFilterTest, FirstValuePassesUnchanged) {
    // A start of 0.0 shows that zero is an ordinary time stamp; 12.5 shows that a long gap since
    // the initial -1 does not affect the first output.
    for (const double start : {0.0, 12.5}) {
        RelativeVelocityFilter filter(5, 10.0f, Mode::LegacyTransition);
        EXPECT_EQ(filter.Apply(start, 2.0f, 0.375f), 0.375f);
        EXPECT_EQ(filter.lastValue(), 0.375f);
        EXPECT_EQ(filter.lastValueScale(), 2.0f);
        EXPECT_EQ(filter.lastTimestamp(), start);
        // A window element describes the step between two accepted values, so the first value
        // cannot add one.
        EXPECT_EQ(filter.WindowCount(), 0u);
    }
}

TEST(RelativeVelocityFilterTest, StaleTimestampWarnsAndPassesThrough) {
    testsupport::ScopedLogCapture capture;
    RelativeVelocityFilter filter(5, 10.0f, Mode::LegacyTransition);
    // The twin receives just the accepted calls and serves as the reference for the comparison at
    // the end.
    RelativeVelocityFilter twin(5, 10.0f, Mode::LegacyTransition);
    filter.Apply(1.0, 1.0f, 0.0f);
    twin.Apply(1.0, 1.0f, 0.0f);
    filter.Apply(1.1, 1.0f, 0.5f);
    twin.Apply(1.1, 1.0f, 0.5f);

    // Covers an equal stamp, an earlier one, and -1.0, which matches the initial marker but has no
    // special meaning once a value has been accepted.
    for (const double stale : {1.1, 1.05, -1.0}) {
        EXPECT_EQ(filter.Apply(stale, 3.0f, 9.0f), 9.0f);
    }
    EXPECT_EQ(capture.sink().Count(platform::LogLevel::WARNING, kWarning), 3);
    // The total equals the warning count, so the accepted calls of both filters logged nothing.
    EXPECT_EQ(capture.sink().Lines().size(), 3u);
    // Stamp, value and window still describe the second accepted call; neither the 9.0 nor its
    // value scale of 3.0 was recorded.
    EXPECT_EQ(filter.lastTimestamp(), 1.1);
    EXPECT_EQ(filter.lastValue(), 0.5f);
    EXPECT_EQ(filter.WindowCount(), 1u);

    // The rejected calls left no trace: the filter goes on exactly like its twin.
    EXPECT_EQ(filter.Apply(1.2, 1.0f, 0.7f), twin.Apply(1.2, 1.0f, 0.7f));
}

TEST(RelativeVelocityFilterTest, FirstCallWithSameTimestampAsStartIsAccepted) {
    // -1 marks "nothing accepted yet"; any later stamp is accepted first.
    testsupport::ScopedLogCapture capture;
    RelativeVelocityFilter filter(5, 10.0f, Mode::LegacyTransition);
    EXPECT_EQ(filter.Apply(-0.5, 1.0f, 2.0f), 2.0f);
    EXPECT_EQ(filter.lastTimestamp(), -0.5);
    // An empty log proves that the call took the accepting path. The returned value alone would
    // not, because a rejected call also hands its input back.
    EXPECT_EQ(capture.sink().Lines().size(), 0u);
}

TEST(RelativeVelocityFilterTest, MovingValueIsSmoothedByItsSpeed) {
    RelativeVelocityFilter filter(5, 10.0f, Mode::LegacyTransition);
    filter.Apply(0.0, 1.0f, 0.0f);
    // The window is still empty at the second call, so the speed is that of this one step: 1 / 0.1
    // = 10. The weight is 100/101, and because the previous output is 0 the result is about 0.990
    // as well.
    const double alpha = Alpha(10.0, 1.0, 0.1);
    EXPECT_NEAR(filter.Apply(0.1, 1.0f, 1.0f), Blend(alpha, 1.0, 0.0), 1e-6);
    EXPECT_NEAR(filter.lowPassFilter().alpha(), alpha, 1e-6);
}

TEST(RelativeVelocityFilterTest, ConstantValueKeepsThePreviousOutput) {
    RelativeVelocityFilter filter(5, 10.0f, Mode::LegacyTransition);
    filter.Apply(0.0, 1.0f, 0.0f);
    const float moved = filter.Apply(0.1, 1.0f, 1.0f);
    // The output has to lag behind the input here; if it had already reached 1.0, holding the old
    // output and passing the new value would look the same below.
    ASSERT_LT(moved, 1.0f);
    // 0.1 s steps exceed the window's duration limit, so only the current (zero) step counts.
    EXPECT_EQ(filter.Apply(0.2, 1.0f, 1.0f), moved);
    // A zero distance gives 1 - 1/1 = 0, so the blend returns the previous output exactly and the
    // gap to 1.0 never closes while the input rests.
    EXPECT_EQ(filter.lowPassFilter().alpha(), 0.0f);
    EXPECT_EQ(filter.Apply(0.3, 1.0f, 1.0f), moved);
}

TEST(RelativeVelocityFilterTest, ScaleChangeMovesOnlyInLegacyTransition) {
    struct Case {
        Mode mode;
        double distance;  // of the last step, where only the value scale changes 1 -> 2
    };
    // The legacy mode scales each value by its own scale before subtracting, 2 - 1 = 1, so a pure
    // scale change counts as movement. The other mode applies the new scale to the plain
    // difference, which is 0.
    const Case cases[] = {{Mode::LegacyTransition, 2.0 * 1.0 - 1.0 * 1.0},
            {Mode::ForceCurrentScale, (1.0 - 1.0) * 2.0}};
    for (const Case& c : cases) {
        // A fresh filter for each mode keeps the first case's window and output out of the second.
        RelativeVelocityFilter filter(5, 10.0f, c.mode);
        filter.Apply(0.0, 1.0f, 0.0f);
        // One-second steps are far beyond the window's duration limit, so both expected weights
        // come from a single step. This one gives 10/11, about 0.909.
        const float first = filter.Apply(1.0, 1.0f, 1.0f);
        EXPECT_NEAR(first, Blend(Alpha(10.0, 1.0, 1.0), 1.0, 0.0), 1e-6);
        // In the legacy case the weight is 10/11 again and the output rises from 0.909 to about
        // 0.992; in the other case the weight is 0 and the output stays at 0.909.
        const double alpha = Alpha(10.0, c.distance, 1.0);
        EXPECT_NEAR(filter.Apply(2.0, 2.0f, 1.0f), Blend(alpha, 1.0, first), 1e-6);
    }
}

TEST(RelativeVelocityFilterTest, ForceCurrentScaleScalesTheChange) {
    RelativeVelocityFilter filter(5, 2.0f, Mode::ForceCurrentScale);
    filter.Apply(0.0, 4.0f, 3.0f);
    // The distance is (1 - 3) * 0.5 = -1 and the weight 1 - 1/3 = 2/3, so the output is 2/3 * 1 +
    // 1/3 * 3, about 1.667. The earlier scale of 4 plays no part; legacy mode would see 0.5 * 1 -
    // 4 * 3 = -11.5 instead.
    const double alpha = Alpha(2.0, (1.0 - 3.0) * 0.5, 1.0);
    EXPECT_NEAR(filter.Apply(1.0, 0.5f, 1.0f), Blend(alpha, 1.0, 3.0), 1e-6);
}

// Values whose steps all differ, so the sum tells which window elements were taken.
float StepValue(int call) {
    // The step ending at call c has length (2c - 1) / 100: 0.01, 0.03, 0.05 and so on.
    return 0.01f * static_cast<float>(call * call);
}

// How many window elements, oldest first, fit beside the current step when every step lasts
// `step` seconds and the window holds `count` elements: (taken + 1) × step must stay within
// (count + 1) / 30 s.
std::size_t ElementsWithinLimit(double step, std::size_t count) {
    // The limit grows with the number of stored elements, so a window that is still filling admits
    // less time than a full one: 1/30 s when empty, 0.2 s with five.
    const double limit = static_cast<double>(count + 1) / 30.0;
    // The small addend keeps a quotient that should be whole from being floored one too low by
    // rounding. For 0.09 s and five elements, 0.2 / 0.09 = 2.2 gives two steps: the current one
    // and one from the window.
    const double steps = std::floor(limit / step + 1e-9);
    // The lower bound matters when not even the current step fits: 0.5 s steps give 0 - 1 = -1,
    // and converting a negative double to an unsigned type is undefined. The current step is
    // counted by the filter regardless.
    return static_cast<std::size_t>(std::clamp(steps - 1.0, 0.0, static_cast<double>(count)));
}

// The parameter is the duration of every step in seconds.
class WindowWalkTest : public testing::TestWithParam<double> {};

TEST_P(WindowWalkTest, TakesOldestElementsWithinTheDurationLimit) {
    const double step = GetParam();
    constexpr std::size_t kWindow = 5;
    RelativeVelocityFilter filter(kWindow, 10.0f, Mode::LegacyTransition);
    // Unlike the filter's window this list is never trimmed, so the expected window is cut from
    // its end on each call.
    std::vector<double> distances;  // distance of the step ending at each call
    float output = filter.Apply(0.0, 1.0f, StepValue(0));
    // Runs well past the point where the window is full and its ring wraps around.
    for (int call = 1; call < 16; ++call) {
        const double distance = StepValue(call) - StepValue(call - 1);
        // This is the window as it stands before the current step is added. At call 7 the list
        // holds six steps, so count is 5 and the oldest windowed step has index 1.
        const std::size_t count = std::min(distances.size(), kWindow);
        const std::size_t taken = ElementsWithinLimit(step, count);
        const std::size_t oldest = distances.size() - count;
        // The current step is counted unconditionally, even when it is longer than the limit by
        // itself.
        double sum = distance;
        for (std::size_t i = oldest; i < oldest + taken; ++i) {
            sum += distances[i];
        }
        const double alpha = Alpha(10.0, sum, static_cast<double>(taken + 1) * step);

        // Saved before the call overwrites it, because the expected blend needs the output of the
        // preceding call.
        const float previous = output;
        output = filter.Apply(call * step, 1.0f, StepValue(call));
        SCOPED_TRACE(testing::Message() << "call " << call << ", " << taken << " of " << count);
        EXPECT_NEAR(filter.lowPassFilter().alpha(), alpha, 1e-5);
        EXPECT_NEAR(output, Blend(alpha, StepValue(call), previous), 1e-5);
        // Appended after the comparison: a step enters the window once its own weight has been
        // computed, otherwise it would be counted twice.
        distances.push_back(distance);
        ASSERT_EQ(filter.WindowCount(), std::min(distances.size(), kWindow));
    }
}

// 0.09 s: only the oldest of five elements fits (0.18 s of the 0.2 s limit); 0.06, 0.045 and
// 0.035 s take two, three and four; 1/60 s takes all; 0.5 s none.
INSTANTIATE_TEST_SUITE_P(
        StepDurations, WindowWalkTest, testing::Values(0.09, 0.06, 0.045, 0.035, 1.0 / 60.0, 0.5));

TEST(RelativeVelocityFilterTest, NinetyMillisecondStepsTakeOnlyTheOldestOfFive) {
    // Two steps last 0.18 s and fit into 6/30 = 0.2 s; three would last 0.27 s.
    EXPECT_EQ(ElementsWithinLimit(0.09, 5), 1u);
    // A walk from the newest end would take the newest element instead: the results differ.
    RelativeVelocityFilter filter(5, 10.0f, Mode::LegacyTransition);
    // Six calls produce five steps, which fill the window without dropping any.
    for (int call = 0; call < 6; ++call) {
        filter.Apply(call * 0.09, 1.0f, StepValue(call));
    }
    // The current step is 0.11, the oldest 0.01 and the newest stored one 0.09.
    const double current = StepValue(6) - StepValue(5);
    const double oldest = StepValue(1) - StepValue(0);
    const double newest = StepValue(5) - StepValue(4);
    filter.Apply(6 * 0.09, 1.0f, StepValue(6));
    EXPECT_NEAR(filter.lowPassFilter().alpha(), Alpha(10.0, current + oldest, 0.18), 1e-6);
    // Guards the test itself. The sums 0.12 and 0.20 over 0.18 s give weights of about 0.870 and
    // 0.917, far enough apart for the tolerance above to tell the two walks apart.
    EXPECT_GT(std::abs(Alpha(10.0, current + oldest, 0.18) - Alpha(10.0, current + newest, 0.18)),
            1e-3);
}

TEST(RelativeVelocityFilterTest, WalkStopsAtTheFirstElementOverTheLimit) {
    // Window (oldest first): 0.2 s, 0.01 s, 0.01 s; limit 4 / 30 s. The long oldest step does
    // not fit, and the walk stops there even though the newer short steps would fit.
    RelativeVelocityFilter filter(5, 10.0f, Mode::LegacyTransition);
    // One long step followed by three short ones; the last of them is the current step when the
    // result is checked.
    const double stamps[] = {0.0, 0.2, 0.21, 0.22, 0.23};
    float output = 0.0f;
    for (int call = 0; call < 4; ++call) {
        output = filter.Apply(stamps[call], 1.0f, StepValue(call));
    }
    const double current = StepValue(4) - StepValue(3);
    const float result = filter.Apply(stamps[4], 1.0f, StepValue(4));
    // The current step alone has speed 0.07 / 0.01 = 7 and weight 70/71, about 0.986. Adding the
    // two newer stored steps would give 0.15 / 0.03 = 5 and about 0.980, which the tolerance would
    // reject.
    const double alpha = Alpha(10.0, current, stamps[4] - stamps[3]);
    EXPECT_NEAR(filter.lowPassFilter().alpha(), alpha, 1e-5);
    EXPECT_NEAR(result, Blend(alpha, StepValue(4), output), 1e-5);
}

TEST(RelativeVelocityFilterTest, WindowIsBoundedAndDropsTheOldest) {
    RelativeVelocityFilter filter(5, 10.0f, Mode::ForceCurrentScale);
    for (int call = 0; call < 6; ++call) {
        // Steps of 0.5 s are too long to be taken into a speed, yet they are still stored; the
        // duration limit governs reading the window, not filling it.
        filter.Apply(call * 0.5, 1.0f, StepValue(call));
    }
    EXPECT_EQ(filter.WindowCount(), 5u);
    // This sixth step pushes out the one that ended at call 1.
    filter.Apply(3.0, 1.0f, StepValue(6));
    ASSERT_EQ(filter.WindowCount(), 5u);
    // Steps ending at calls 2..6 remain, oldest first.
    for (std::size_t i = 0; i < 5; ++i) {
        const int call = static_cast<int>(i) + 2;
        EXPECT_NEAR(filter.Window(i).distance, StepValue(call) - StepValue(call - 1), 1e-6);
        EXPECT_NEAR(filter.Window(i).duration, 0.5, 1e-12);
    }
}

TEST(RelativeVelocityFilterTest, EmptyWindowUsesTheCurrentStepOnly) {
    // A size of zero turns averaging off without turning smoothing off.
    RelativeVelocityFilter filter(0, 10.0f, Mode::LegacyTransition);
    float output = filter.Apply(0.0, 1.0f, 0.0f);
    for (int call = 1; call < 4; ++call) {
        const float previous = output;
        output = filter.Apply(call * 0.01, 1.0f, StepValue(call));
        // At 0.01 s per step a larger window would contribute: call 2 would average 0.03 and 0.01
        // over 0.02 s. Here its speed stays 0.03 / 0.01 = 3.
        const double alpha = Alpha(10.0, StepValue(call) - StepValue(call - 1), 0.01);
        EXPECT_NEAR(output, Blend(alpha, StepValue(call), previous), 1e-5);
        EXPECT_EQ(filter.WindowCount(), 0u);
    }
}

TEST(RelativeVelocityFilterTest, VelocityScaleSetterChangesTheSmoothing) {
    RelativeVelocityFilter filter(5, 10.0f, Mode::LegacyTransition);
    filter.SetVelocitySacle(0.5f);
    EXPECT_EQ(filter.VelocitySacle(), 0.5f);
    filter.Apply(0.0, 1.0f, 0.0f);
    // Moving from 0 to 1 in one second with scale 0.5 gives 1 - 1/1.5 = 1/3; the constructor's 10
    // would have given about 0.909.
    EXPECT_NEAR(filter.Apply(1.0, 1.0f, 1.0f), Blend(Alpha(0.5, 1.0, 1.0), 1.0, 0.0), 1e-6);
}

TEST(RelativeVelocityFilter3DTest, ChannelsAreIndependent) {
    RelativeVelocityFilter3D filter(5, 10.0f, Mode::LegacyTransition);
    // A single-channel filter fed the same x values is the reference for that channel.
    RelativeVelocityFilter x(5, 10.0f, Mode::LegacyTransition);
    filter.Apply(0.0, 2.0f, {0.5f, 0.25f, -1.0f});
    x.Apply(0.0, 2.0f, 0.5f);
    for (int call = 1; call < 6; ++call) {
        const float movedX = 0.5f + 0.1f * static_cast<float>(call);
        const glm::vec3 out = filter.Apply(call / 30.0, 2.0f, {movedX, 0.25f, -1.0f});
        // Exact equality is intended, since both sides perform the same arithmetic on the same
        // inputs.
        EXPECT_EQ(out.x, x.Apply(call / 30.0, 2.0f, movedX));
        EXPECT_EQ(out.y, 0.25f);
        EXPECT_EQ(out.z, -1.0f);
    }
    EXPECT_GT(filter.x().lowPassFilter().alpha(), 0.0f);
    // The resting channels have distance 0 because the shared value scale stays at 2.0; in this
    // mode a changed scale would count as movement on them too.
    EXPECT_EQ(filter.y().lowPassFilter().alpha(), 0.0f);
    EXPECT_EQ(filter.z().lowPassFilter().alpha(), 0.0f);
}

TEST(RelativeVelocityFilter3DTest, VelocityScalePerAxis) {
    RelativeVelocityFilter3D filter(5, 10.0f, Mode::LegacyTransition);
    // The single scale passed to the constructor is applied to all three axes.
    EXPECT_EQ(filter.VelocityScale(), glm::vec3(10.0f));
    filter.SetVelocityScale({1.0f, 2.0f, 3.0f});
    EXPECT_EQ(filter.VelocityScale(), glm::vec3(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(filter.z().VelocitySacle(), 3.0f);

    // The same movement on every axis is smoothed by each axis's own scale.
    filter.Apply(0.0, 1.0f, glm::vec3(0.0f));
    const glm::vec3 out = filter.Apply(1.0, 1.0f, glm::vec3(1.0f));
    // With a previous output of 0 and a new value of 1 the blend equals the weight itself: 1/2,
    // 2/3 and 3/4 for scales 1, 2 and 3.
    EXPECT_NEAR(out.x, Alpha(1.0, 1.0, 1.0), 1e-6);
    EXPECT_NEAR(out.y, Alpha(2.0, 1.0, 1.0), 1e-6);
    EXPECT_NEAR(out.z, Alpha(3.0, 1.0, 1.0), 1e-6);
}

TEST(RelativeVelocityFilter3DTest, StaleTimestampWarnsPerChannel) {
    testsupport::ScopedLogCapture capture;
    RelativeVelocityFilter3D filter(5, 10.0f, Mode::LegacyTransition);
    filter.Apply(1.0, 1.0f, glm::vec3(0.0f));
    EXPECT_EQ(filter.Apply(1.0, 1.0f, {1.0f, 2.0f, 3.0f}), glm::vec3(1.0f, 2.0f, 3.0f));
    // Each channel checks the time stamp for itself, so one rejected vector logs three warnings.
    EXPECT_EQ(capture.sink().Count(platform::LogLevel::WARNING, kWarning), 3);
}

TEST(RelativeVelocityFilter2DTest, FiltersBothChannels) {
    RelativeVelocityFilter2D filter(5, 10.0f, Mode::ForceCurrentScale);
    filter.SetVelocityScale({1.0f, 4.0f});
    EXPECT_EQ(filter.VelocityScale(), glm::vec2(1.0f, 4.0f));
    EXPECT_EQ(filter.Apply(0.0, 1.0f, {2.0f, 3.0f}), glm::vec2(2.0f, 3.0f));
    const glm::vec2 out = filter.Apply(1.0, 1.0f, {3.0f, 3.0f});
    // Scale 1 and speed 1 give a weight of 1/2, halfway between 2 and 3.
    EXPECT_NEAR(out.x, Blend(Alpha(1.0, 1.0, 1.0), 3.0, 2.0), 1e-6);
    EXPECT_EQ(out.y, 3.0f);
    // A step without movement is stored as well, so resting time counts in later averages.
    EXPECT_EQ(filter.y().WindowCount(), 1u);
}

}  // namespace
}  // namespace geometry
