// Mouse stand-ins for the AR screens' pinch.
#include "app/scenes/content/mouse_gestures.h"

namespace app::content {

// Queues two-finger steps from mouse events and plays them into the touch input over later frames.
// A wheel turn adds a whole press, move and release at once, while a drag adds its steps as it
// goes. Both use the same two finger ids, so the wheel is ignored during a drag. One notch widens
// the fingers from 200 to 220 px, and a notch back narrows them to 180.
void MouseGestures::Wheel(platform::Vector2 at, float notches) {
    if (pinching_ || notches == 0.0f) return;
    const platform::Vector2 half{0.5f * WHEEL_START_PX, 0.0f};
    const platform::Vector2 spread{0.5f * (WHEEL_START_PX + notches * WHEEL_SPREAD_PX), 0.0f};
    steps_.push_back({Step::Kind::PRESS, at - half, at + half});
    steps_.push_back({Step::Kind::MOVE, at - spread, at + spread});
    steps_.push_back({Step::Kind::RELEASE, {}, {}});
}

void MouseGestures::BeginPinch(platform::Vector2 at) {
    if (pinching_) return;
    pinching_ = true;
    anchor_ = at;
    steps_.push_back({Step::Kind::PRESS, at, at});
}

void MouseGestures::MovePinch(platform::Vector2 to) {
    if (!pinching_) return;
    steps_.push_back({Step::Kind::MOVE, to, anchor_});
}

void MouseGestures::EndPinch() {
    if (!pinching_) return;
    // Cleared before the queued release has played, so a new gesture can already line up behind
    // it.
    pinching_ = false;
    steps_.push_back({Step::Kind::RELEASE, {}, {}});
}

void MouseGestures::Tick(engine::ui::TouchInput& input) {
    // Moves add up within a frame; a press and a release each take a frame of their own.
    while (!steps_.empty()) {
        const Step step = steps_.front();
        steps_.pop_front();
        switch (step.kind) {
            case Step::Kind::PRESS:
                input.Press(FINGER_A, step.a);
                input.Press(FINGER_B, step.b);
                return;
            case Step::Kind::MOVE:
                input.Move(FINGER_A, step.a);
                input.Move(FINGER_B, step.b);
                // Press, move, move, release takes three frames, so a fast drag does not lag
                // behind the pointer.
                if (!steps_.empty() && steps_.front().kind == Step::Kind::MOVE) continue;
                return;
            case Step::Kind::RELEASE:
                input.Release(FINGER_A);
                input.Release(FINGER_B);
                return;
        }
    }
}

}  // namespace app::content
