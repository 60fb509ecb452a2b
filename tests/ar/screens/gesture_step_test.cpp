// The gesture step: pinch scaling with its clamp, swipe turning, and which touch counts do what.
#include "ar/gestures/gesture_step.h"

#include <vector>

#include <gtest/gtest.h>

#include "ar/gestures/ar_scale.h"
#include "platform/scene/transform.h"
#include "platform/ui/event_system.h"
#include "tests/ar/screens/ar_screen_fixture.h"

namespace {

using testsupport::ArScreenFixture;

// Each finger gets id 0, so in these cases two touches differ only by their index in the list.
platform::Touch Finger(platform::Vector2 position, platform::Vector2 movement) {
    return platform::Touch{0, position, movement, platform::TouchPhase::MOVED};
}

// One call of the step: the touches and switches going in, the scale and yaw coming out.
// `scaleBefore` may lie outside the clamp range on purpose.
struct GestureCase {
    const char* name;
    std::vector<platform::Touch> touches;
    platform::Vector3 scaleBefore;
    bool canScale, canRotate;
    platform::Vector3 scaleAfter;
    float yawAfter;  // degrees
};

class GestureStepTest : public ::testing::TestWithParam<GestureCase> {};

// Calls the step directly on a bare transform, with no room, screen or frame, so the pressed flag
// plays no part here.
TEST_P(GestureStepTest, GivesTheScaleAndTurn) {
    const GestureCase& c = GetParam();
    ArScreenFixture f;
    auto& target = f.scene.CreateObject("Target").transform();
    target.SetLocalScale(c.scaleBefore);
    f.input.touches = c.touches;
    // The frame time matters for turning, which is scaled by it; the expected scales come from
    // pixel distances alone.
    ar::GestureStep(target, f.input, 1.0f / 60.0f, c.canScale, c.canRotate);

    const platform::Vector3 scale = target.localScale();
    // The axes are compared one by one because a case starts with unequal scales and must end with
    // equal ones.
    EXPECT_NEAR(scale.x, c.scaleAfter.x, 1e-5f);
    EXPECT_NEAR(scale.y, c.scaleAfter.y, 1e-5f);
    EXPECT_NEAR(scale.z, c.scaleAfter.z, 1e-5f);
    const platform::Vector3 forward = target.forward();
    // atan2 keeps a small turn signed: the 10 px swipe gives -8.33°, where an angle counted from 0
    // to 360 would read 351.67°.
    const float yaw = glm::degrees(std::atan2(forward.x, forward.z));
    EXPECT_NEAR(yaw, c.yawAfter, 1e-3f);
    EXPECT_NEAR(forward.y, 0.0f, 1e-6f);  // turned about the up axis only
}

const platform::Vector3 ONE{1.0f};

// The scale is held between 0.2 and 2.5. In the pinch the fingers go from 300 px apart to 100, so
// 0.5 - 200 × 0.005 = -0.5 is raised to 0.2. Two still fingers also trigger the clamp, while no
// touch leaves even a scale of 3 alone. Two fingers never turn the target, even with scaling off.
// A swipe with equal x and y is ignored, but (-6, 1) turns by +5°, and the two other fingers'
// larger movements do not count.
INSTANTIATE_TEST_SUITE_P(Gestures, GestureStepTest,
        ::testing::Values(
                // Fingers 100 px apart the frame before, 300 px now: +200 px × 0.005.
                GestureCase{"SpreadRaisesScale",
                        {Finger({400, 900}, {-100, 0}), Finger({700, 900}, {100, 0})}, ONE, true,
                        false, platform::Vector3(2.0f), 0.0f},
                GestureCase{"PinchClampsAtMinimum",
                        {Finger({500, 900}, {100, 0}), Finger({600, 900}, {-100, 0})},
                        platform::Vector3(0.5f), true, true, platform::Vector3(0.2f), 0.0f},
                GestureCase{"StillFingersClampAtMaximum",
                        {Finger({500, 900}, {0, 0}), Finger({600, 900}, {0, 0})},
                        platform::Vector3(3.0f), true, false, platform::Vector3(2.5f), 0.0f},
                GestureCase{"PinchMakesScaleUniform",
                        {Finger({500, 900}, {0, 0}), Finger({600, 900}, {0, 0})},
                        {1.2f, 2.0f, 3.0f}, true, false, platform::Vector3(1.2f), 0.0f},
                GestureCase{"TwoFingersWithoutScalingDoNothing",
                        {Finger({500, 900}, {50, 0}), Finger({600, 900}, {80, 0})}, ONE, false,
                        true, ONE, 0.0f},
                // 10 px right in a 1/60 s frame: −50 × 10 / 60 degrees.
                GestureCase{"SwipeRightTurns", {Finger({500, 900}, {10, 0})}, ONE, false, true, ONE,
                        -50.0f * 10.0f / 60.0f},
                GestureCase{"DiagonalSwipeDoesNotTurn", {Finger({500, 900}, {10, 10})}, ONE, true,
                        true, ONE, 0.0f},
                GestureCase{"SwipeWithoutTurningDoesNothing", {Finger({500, 900}, {30, 0})}, ONE,
                        true, false, ONE, 0.0f},
                GestureCase{"ThreeFingersTurnWithTheFirst",
                        {Finger({500, 900}, {-6, 1}), Finger({600, 900}, {100, 0}),
                                Finger({700, 900}, {100, 0})},
                        ONE, true, true, ONE, -50.0f * -6.0f / 60.0f},
                GestureCase{"NoTouchDoesNothing", {}, platform::Vector3(3.0f), true, true,
                        platform::Vector3(3.0f), 0.0f}),
        [](const ::testing::TestParamInfo<GestureCase>& info) {
            return std::string(info.param.name);
        });

// Checks the source of the flag that the screen tests set by hand before they feed touches.
TEST(ARScaleTest, HoldsThePressedFlagBetweenDownAndUp) {
    ArScreenFixture f;
    auto& surface = f.scene.CreateUIObject("GestureSurface");
    surface.AddComponent<ar::ARScale>(session::GameManager::instance());
    f.Step();
    // The test adds no trigger itself; it expects to find one on the surface after a frame with
    // ARScale attached.
    auto* trigger = surface.GetComponent<platform::ui::EventTrigger>();
    ASSERT_NE(trigger, nullptr);
    platform::ui::PointerEventData data;
    // The trigger's handlers are called directly, so no touch has to hit the surface.
    trigger->OnPointerDown(data);
    EXPECT_TRUE(session::GameManager::instance().IsPressed);
    trigger->OnPointerUp(data);
    EXPECT_FALSE(session::GameManager::instance().IsPressed);
}

}  // namespace
