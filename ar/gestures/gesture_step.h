// The gesture step of the AR screens: two fingers pinch-scale a target, one finger (or three
// and more) swiping sideways turns it about its own up axis.
#pragma once

namespace platform {
class Input;
class Transform;
}  // namespace platform

namespace ar {

/// Change of uniform scale per screen pixel of change in finger distance.
inline constexpr float SCALE_PER_PIXEL = 0.005f;
inline constexpr float MIN_SCALE = 0.2f;
inline constexpr float MAX_SCALE = 2.5f;
/// Turn in degrees = TURN_FACTOR × horizontal movement in pixels × frame time in seconds.
inline constexpr float TURN_FACTOR = -50.0f;

/// One frame of gestures on `target`. Exactly two touches pinch (when `canScale`; two fingers
/// never turn); any other count swipes with the first touch (when `canRotate`). A pinch makes
/// the scale uniform from its x component; a swipe turns only when |dx| > |dy|.
void GestureStep(platform::Transform& target, const platform::Input& input, float deltaSeconds,
        bool canScale, bool canRotate);

}  // namespace ar
