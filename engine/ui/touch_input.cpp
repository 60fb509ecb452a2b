// Injected touches sampled once per frame.
#include "engine/ui/touch_input.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace engine::ui {

using platform::TouchPhase;

// Collects injected input and publishes it as one snapshot per frame. The injecting methods only
// add to pending state; BeginFrame consumes it, and GetTouch reads the touches published last.
// Events that would hide a phase of the same finger are held back for later frames, so a quick tap
// still shows its beginning and its end.
void TouchInput::Press(int fingerId, platform::Vector2 position) {
    pending_.push_back({Kind::PRESS, fingerId, position});
}
void TouchInput::Move(int fingerId, platform::Vector2 position) {
    pending_.push_back({Kind::MOVE, fingerId, position});
}
void TouchInput::Release(int fingerId) {
    pending_.push_back({Kind::RELEASE, fingerId, {}});
}
void TouchInput::Cancel(int fingerId) {
    pending_.push_back({Kind::CANCEL, fingerId, {}});
}
void TouchInput::Type(std::string_view text) {
    typedPending_.append(text);
}
void TouchInput::Scroll(platform::Vector2 position, platform::Vector2 notches) {
    mousePending_ = position;
    // Scroll notches add up between frames, while only the latest mouse position is kept.
    scrollPending_ += notches;
}
void TouchInput::PressKey(platform::KeyPress key) {
    keysPending_.push_back(key);
}

platform::Touch TouchInput::GetTouch(int index) const {
    if (index < 0 || index >= touchCount()) {
        throw std::out_of_range("touch index " + std::to_string(index) + " out of range (" +
                std::to_string(touchCount()) + " touches)");
    }
    return frame_[static_cast<std::size_t>(index)];
}

void TouchInput::BeginFrame() {
    // Fingers that ended were reported last frame; removing them first frees their ids for new
    // presses.
    std::erase_if(fingers_, [](const Finger& f) {
        return f.phase == TouchPhase::ENDED || f.phase == TouchPhase::CANCELED;
    });
    struct FrameState {
        bool touched = false;
        bool blocked = false;  // the finger's next events wait for the next frame
        platform::Vector2 start{0.0f};
    };
    std::unordered_map<int, FrameState> states;
    for (Finger& f : fingers_) {
        f.phase = TouchPhase::STATIONARY;
        states[f.id].start = f.position;
    }
    auto findFinger = [this](int id) -> Finger* {
        for (Finger& f : fingers_) {
            if (f.id == id) return &f;
        }
        return nullptr;
    };
    std::deque<Injected> later;
    for (const Injected& event : pending_) {
        FrameState& state = states[event.fingerId];
        // Once a finger is blocked, its remaining events are deferred in order, while other
        // fingers carry on.
        if (state.blocked) {
            later.push_back(event);
            continue;
        }
        Finger* finger = findFinger(event.fingerId);
        switch (event.kind) {
            case Kind::PRESS:
                if (finger) break;
                fingers_.push_back({event.fingerId, event.position, TouchPhase::BEGAN});
                state.start = event.position;
                state.touched = true;
                // A press, move and release injected together show as BEGAN, MOVED and ENDED over
                // three frames.
                state.blocked = true;
                break;
            case Kind::MOVE:
                if (!finger) break;
                finger->position = event.position;
                finger->phase = TouchPhase::MOVED;
                state.touched = true;
                break;
            case Kind::RELEASE:
            case Kind::CANCEL:
                if (!finger) break;
                if (state.touched) {
                    later.push_back(event);
                } else {
                    finger->phase =
                            event.kind == Kind::RELEASE ? TouchPhase::ENDED : TouchPhase::CANCELED;
                }
                // Blocks after an end too: a new press with this id must wait until the old entry
                // is removed, or it would be ignored as a duplicate.
                state.blocked = true;
                break;
        }
    }
    pending_.swap(later);

    frame_.clear();
    for (const Finger& f : fingers_) {
        platform::Touch touch;
        touch.fingerId = f.id;
        touch.position = f.position;
        touch.phase = f.phase;
        // Moves within a frame combine: from x 10 through 12 to 15 the delta is 5.
        touch.deltaPosition = f.phase == TouchPhase::BEGAN ? platform::Vector2(0.0f)
                                                           : f.position - states[f.id].start;
        frame_.push_back(touch);
    }
    // Swapping and then clearing publishes the new text and drops last frame's, so typed text
    // lasts one frame.
    typed_.swap(typedPending_);
    typedPending_.clear();
    // The pending position is not reset, so it persists through frames without mouse input, unlike
    // the scroll amount.
    mouse_ = mousePending_;
    scroll_ = scrollPending_;
    scrollPending_ = platform::Vector2(0.0f);
    keys_.swap(keysPending_);
    keysPending_.clear();
}

}  // namespace engine::ui
