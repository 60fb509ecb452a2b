// The mouse's pinch on the AR screens: a wheel notch spreads two fingers of their own over
// three frames; a ctrl-drag pinches between the press point and the pointer.
#include "app/scenes/content/mouse_gestures.h"

#include <gtest/gtest.h>

#include <glm/geometric.hpp>

namespace {

using app::content::MouseGestures;

// Drives the mouse gestures one frame at a time and checks the fingers that a touch input then
// reports. NextFrame is the shared step: it ticks the gestures into the input, opens the input's
// frame and condenses the result into a FrameTouches, whose distances stay zero unless exactly two
// fingers are present. Each case builds its own gestures and input, so no finger carries over.
struct FrameTouches {
    int count = 0;
    float distance = 0.0f;
    float previousDistance = 0.0f;
    platform::TouchPhase phase = platform::TouchPhase::BEGAN;
};

FrameTouches NextFrame(MouseGestures& gestures, engine::ui::TouchInput& input) {
    gestures.Tick(input);
    input.BeginFrame();
    FrameTouches frame;
    frame.count = input.touchCount();
    if (frame.count == 2) {
        const platform::Touch a = input.GetTouch(0), b = input.GetTouch(1);
        frame.distance = glm::length(a.position - b.position);
        // Taking each finger's delta off its position gives where it was a frame ago, so a pinch's
        // growth is read from one frame alone.
        frame.previousDistance =
                glm::length((a.position - a.deltaPosition) - (b.position - b.deltaPosition));
        frame.phase = a.phase;
    }
    return frame;
}

TEST(MouseGesturesTest, WheelNotchesArePinchesOfTwentyPixelsEach) {
    struct Case {
        float notches;
        float spread;
    };
    for (const Case c : {Case{5.0f, 100.0f}, Case{-2.0f, -40.0f}, Case{0.5f, 10.0f}}) {
        SCOPED_TRACE(c.notches);
        MouseGestures gestures;
        engine::ui::TouchInput input;
        gestures.Wheel({540.0f, 960.0f}, c.notches);
        const FrameTouches down = NextFrame(gestures, input);
        ASSERT_EQ(down.count, 2);
        EXPECT_EQ(down.phase, platform::TouchPhase::BEGAN);
        EXPECT_FLOAT_EQ(down.distance, MouseGestures::WHEEL_START_PX);
        const FrameTouches apart = NextFrame(gestures, input);
        ASSERT_EQ(apart.count, 2);
        EXPECT_EQ(apart.phase, platform::TouchPhase::MOVED);
        EXPECT_NEAR(apart.distance - apart.previousDistance, c.spread, 1e-3f);
        const FrameTouches up = NextFrame(gestures, input);
        // The phase is copied only when two fingers are reported and is BEGAN otherwise, so ENDED
        // also proves that both are still listed in the frame they lift.
        EXPECT_EQ(up.phase, platform::TouchPhase::ENDED);
        EXPECT_EQ(NextFrame(gestures, input).count, 0);
    }
}

TEST(MouseGesturesTest, CtrlDragPinchesBetweenThePressPointAndThePointer) {
    MouseGestures gestures;
    engine::ui::TouchInput input;
    gestures.BeginPinch({500.0f, 900.0f});
    EXPECT_TRUE(gestures.pinching());
    // A wheel during the drag is not a second pinch.
    gestures.Wheel({0.0f, 0.0f}, 3.0f);
    EXPECT_EQ(NextFrame(gestures, input).distance, 0.0f);
    gestures.MovePinch({560.0f, 980.0f});
    gestures.MovePinch({620.0f, 1060.0f});  // moves of one frame add up
    const FrameTouches moved = NextFrame(gestures, input);
    ASSERT_EQ(moved.count, 2);
    // From (500, 900) to (620, 1060) is 120 in x and 160 in y, hence 200 apart; a previous
    // distance of zero shows that both moves landed in one frame.
    EXPECT_NEAR(moved.distance, 200.0f, 1e-3f);
    EXPECT_NEAR(moved.previousDistance, 0.0f, 1e-3f);
    gestures.EndPinch();
    EXPECT_FALSE(gestures.pinching());
    EXPECT_EQ(NextFrame(gestures, input).phase, platform::TouchPhase::ENDED);
    EXPECT_EQ(NextFrame(gestures, input).count, 0);
}

}  // namespace
