// Mouse stand-ins for the AR screens' two-finger pinch: a wheel notch is a short pinch at the
// pointer, a ctrl-drag a pinch between the press point and the pointer.
#pragma once

#include <deque>

#include "engine/ui/touch_input.h"
#include "platform/scene/math.h"

namespace app::content {

/// Turns mouse events into touches of two fingers of their own, spread over frames as a real
/// pinch would be (down, apart, up), so the UI sees the press on the gesture surface first.
/// A plain drag stays the one-finger swipe of the mouse's own finger. Main thread.
class MouseGestures {
public:
    /// Touch ids of the two fingers (clear of the mouse's 0 and of real touches).
    static constexpr int FINGER_A = 1000001;
    static constexpr int FINGER_B = 1000002;
    /// Spread of a wheel pinch per notch (px: 0.1 of scale at 0.005 per pixel), and the
    /// fingers' start distance.
    static constexpr float WHEEL_SPREAD_PX = 20.0f;
    static constexpr float WHEEL_START_PX = 200.0f;

    /// `notches` of the wheel at `at` (px, origin bottom-left; positive = away from the user,
    /// spreading the fingers).
    void Wheel(platform::Vector2 at, float notches);
    /// Ctrl held while the mouse's left button goes down at `at`: finger B stays there,
    /// finger A follows the pointer.
    void BeginPinch(platform::Vector2 at);
    void MovePinch(platform::Vector2 to);
    void EndPinch();
    bool pinching() const { return pinching_; }

    /// Feeds this frame's part of the queued gestures to `input`; call once per frame before
    /// the input samples its frame.
    void Tick(engine::ui::TouchInput& input);

private:
    struct Step {
        enum class Kind { PRESS, MOVE, RELEASE } kind;
        platform::Vector2 a{0.0f};
        platform::Vector2 b{0.0f};
    };
    std::deque<Step> steps_;  // one per frame
    bool pinching_ = false;
    platform::Vector2 anchor_{0.0f};
};

}  // namespace app::content
