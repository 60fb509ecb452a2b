// The gesture step.
#include "ar/gestures/gesture_step.h"

#include <algorithm>
#include <cmath>

#include "platform/input.h"
#include "platform/scene/transform.h"

namespace ar {
namespace {

// Turns one frame of touch movement into a new scale or a turn of the target. GestureStep picks
// the gesture by the number of touches; both gestures work from the touches' own deltas, so
// nothing is remembered between frames.
void Pinch(platform::Transform& target, const platform::Input& input) {
    const platform::Touch first = input.GetTouch(0);
    const platform::Touch second = input.GetTouch(1);
    const platform::Vector2 firstBefore = first.position - first.deltaPosition;
    const platform::Vector2 secondBefore = second.position - second.deltaPosition;
    const float now = glm::length(first.position - second.position);
    const float before = glm::length(firstBefore - secondBefore);
    // Fingers that move from 200 to 300 pixels apart add 100 × 0.005 = 0.5: scale 1 becomes 1.5,
    // while 2.3 is held at 2.5.
    float scale = target.localScale().x + (now - before) * SCALE_PER_PIXEL;
    scale = scale < MIN_SCALE ? MIN_SCALE : std::min(scale, MAX_SCALE);
    target.SetLocalScale(platform::Vector3(scale));
}

void Swipe(platform::Transform& target, const platform::Input& input, float deltaSeconds) {
    const platform::Vector2 movement = input.GetTouch(0).deltaPosition;
    if (!(std::abs(movement.x) > std::abs(movement.y))) return;
    // Moving 10 pixels to the right in a 0.02 s frame turns 10 × 0.02 × -50 = -10 degrees.
    target.Rotate(platform::Vector3(0.0f, movement.x * deltaSeconds * TURN_FACTOR, 0.0f));
}

}  // namespace

void GestureStep(platform::Transform& target, const platform::Input& input, float deltaSeconds,
        bool canScale, bool canRotate) {
    const int touches = input.touchCount();
    if (touches == 2) {
        if (canScale) Pinch(target, input);
        // Leaves even when scaling is off, so that two fingers do not fall through to the swipe.
        return;
    }
    if (touches > 0 && canRotate) Swipe(target, input, deltaSeconds);
}

}  // namespace ar
