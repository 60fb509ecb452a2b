// Touch input: the fingers on the screen this frame, with position and movement in pixels.
#pragma once

#include <span>
#include <string_view>

#include "platform/scene/math.h"

namespace platform {

/// Where a finger is in its press. Every press reports BEGAN in one frame, then MOVED or
/// STATIONARY in each later frame, and ENDED (or CANCELED) in its last frame.
enum class TouchPhase { BEGAN, MOVED, STATIONARY, ENDED, CANCELED };

/// One finger in the current frame. Positions are screen pixels, origin at the bottom-left
/// corner, y up; `deltaPosition` is the movement since the previous frame (0 in BEGAN).
struct Touch {
    int fingerId = 0;
    Vector2 position{0.0f};
    Vector2 deltaPosition{0.0f};
    TouchPhase phase = TouchPhase::BEGAN;
};

/// Editing and navigation keys of a keyboard. Typed characters (with '\b' for backspace and
/// '\n' for return) arrive through Input::inputString(); these are the keys that type nothing.
enum class Key {
    LEFT,
    RIGHT,
    HOME,
    END,
    FORWARD_DELETE,
    TAB,
    SELECT_ALL,  ///< Ctrl+A
    COPY,        ///< Ctrl+C
    CUT,         ///< Ctrl+X
    PASTE,       ///< Ctrl+V
};

/// One press of a key; `shift` extends a selection (arrows, Home, End) or reverses Tab.
struct KeyPress {
    Key key = Key::TAB;
    bool shift = false;
    bool operator==(const KeyPress&) const = default;
};

/// The device's touch input as of the current frame (sampled once at the start of the frame,
/// so every reader in a frame sees the same touches). Main thread only. The composition root
/// hands it to the screens that read touches.
///
///     platform::Input& input = services.input;
///     if (input.touchCount() == 2) {
///         platform::Touch a = input.GetTouch(0), b = input.GetTouch(1);
///         ...
///     }
class Input {
public:
    virtual ~Input() = default;
    /// Number of fingers this frame, ended ones of this frame included.
    virtual int touchCount() const = 0;
    /// Finger `index` (0 ... touchCount() - 1) in the order the device reports them; an index
    /// out of range throws std::out_of_range.
    virtual Touch GetTouch(int index) const = 0;
    /// Characters typed this frame (UTF-8; '\b' for backspace, '\n' for return).
    virtual std::string_view inputString() const = 0;
    /// Where the mouse was at its last wheel turn (pixels, origin bottom-left); devices
    /// without a mouse report (0, 0).
    virtual Vector2 mousePosition() const { return Vector2(0.0f); }
    /// The mouse wheel's turn this frame in notches: y > 0 away from the user (scroll up),
    /// x > 0 to the right. Devices without a wheel report (0, 0).
    virtual Vector2 mouseScrollDelta() const { return Vector2(0.0f); }
    /// Editing keys pressed this frame, in order; devices without a keyboard report none.
    virtual std::span<const KeyPress> keysPressed() const { return {}; }
};

}  // namespace platform
