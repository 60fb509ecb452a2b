// Touch input fed by injected events: headless runs, tests, and the window layer's mouse.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/input.h"

namespace engine::ui {

/// The engine's platform::Input. Producers inject presses, moves and releases at any time
/// on the main thread; BeginFrame (once per frame, before anything reads input) turns them
/// into the frame's touches. Each finger reports at most one phase change per frame, so a
/// press and release injected together still give BEGAN in one frame and ENDED in the next;
/// moves injected within one frame add up to one MOVED with the summed delta.
///
///     input.Press(0, {540, 960});
///     loop.StepFrame(dt);      // touch 0 BEGAN
///     input.Release(0);
///     loop.StepFrame(dt);      // touch 0 ENDED
class TouchInput final : public platform::Input {
public:
    /// A finger touches down at a screen position (pixels, origin bottom-left). A press of a
    /// finger that is already down is ignored.
    void Press(int fingerId, platform::Vector2 position);
    /// A finger that is down moves to a position; ignored for a finger that is not down.
    void Move(int fingerId, platform::Vector2 position);
    /// A finger lifts (ENDED) or the system takes the touch away (CANCELED).
    void Release(int fingerId);
    void Cancel(int fingerId);
    /// Characters typed (UTF-8), delivered as the next frame's inputString.
    void Type(std::string_view text);
    /// The mouse wheel turned by `notches` with the mouse at `position` (pixels); turns within
    /// one frame add up.
    void Scroll(platform::Vector2 position, platform::Vector2 notches);
    /// An editing key, delivered in the next frame's keysPressed.
    void PressKey(platform::KeyPress key);

    /// Samples the injected events into this frame's touches.
    void BeginFrame();

    int touchCount() const override { return static_cast<int>(frame_.size()); }
    platform::Touch GetTouch(int index) const override;
    std::string_view inputString() const override { return typed_; }
    platform::Vector2 mousePosition() const override { return mouse_; }
    platform::Vector2 mouseScrollDelta() const override { return scroll_; }
    std::span<const platform::KeyPress> keysPressed() const override { return keys_; }

private:
    enum class Kind { PRESS, MOVE, RELEASE, CANCEL };
    struct Injected {
        Kind kind;
        int fingerId;
        platform::Vector2 position;
    };
    struct Finger {
        int id;
        platform::Vector2 position;
        platform::TouchPhase phase;
    };

    std::deque<Injected> pending_;
    std::vector<Finger> fingers_;  // in press order
    std::vector<platform::Touch> frame_;
    std::string typedPending_;
    std::string typed_;
    platform::Vector2 mousePending_{0.0f};
    platform::Vector2 scrollPending_{0.0f};
    platform::Vector2 mouse_{0.0f};
    platform::Vector2 scroll_{0.0f};
    std::vector<platform::KeyPress> keysPending_;
    std::vector<platform::KeyPress> keys_;
};

}  // namespace engine::ui
