// Routes touches to UI elements: raycasts against canvases and sends pointer events.
#pragma once

#include <unordered_map>
#include <vector>

#include "platform/cancellation.h"
#include "platform/clipboard.h"
#include "platform/input.h"
#include "platform/scene/game_object.h"
#include "platform/scene/scene_manager.h"
#include "platform/ui/event_system.h"

namespace engine::ui {

/// The UI event system. Each frame (Process, in UPDATE before the components update) it
/// takes the frame's touches and, per finger:
///
///  - BEGAN: finds the top-most raycast target under the finger and sends OnPointerDown to
///    the nearest object, from the target up, with an active pointer-down handler; that
///    object (or else the nearest click handler) holds the press. The nearest drag handler
///    becomes the drag candidate. A focused text input elsewhere loses focus.
///  - MOVED: once the finger has moved `dragThreshold` pixels from where it went down, the
///    drag begins (OnBeginDrag; a press held by another object gets OnPointerUp and no
///    click), and every move sends OnDrag with the step.
///  - ENDED/CANCELED: OnPointerUp to the press holder, OnPointerClick when the finger ended
///    over the same click handler, OnEndDrag when dragging.
///
/// A turn of the mouse wheel goes to the nearest scroll handler from the target under the
/// mouse up (OnScroll).
///
/// The focused text input receives the typed characters and the editing keys (copy and paste
/// through the clipboard, when one is set). Tab moves the focus to the next active,
/// interactable text input in reading order (top to bottom, then left to right; Shift+Tab
/// backwards, wrapping around); with nothing focused it focuses the first.
///
/// Raycast targets are active, enabled graphics with raycastTarget under an enabled root
/// canvas (screen-space overlay). The top-most is the one drawn last: canvases by sorting
/// order (then creation order), inside a canvas later siblings over earlier ones, children
/// over parents. A Mask hides its children from pointers outside its rectangle. A target
/// blocks the elements below it, also when it ignores the event (a non-interactable button).
///
/// Objects destroyed while a finger holds them are noticed through their cancellation token
/// and get no further events. Handlers that throw are logged at error level; routing goes on.
/// Main thread only; `scenes` and `input` must outlive the event system.
class EventSystem {
public:
    EventSystem(platform::SceneManager& scenes, const platform::Input& input);

    /// Routes this frame's touches and typed characters.
    void Process();

    /// The top-most raycast target under a screen point (pixels), or null.
    platform::GameObject* Raycast(platform::Vector2 screenPoint) const;
    /// Every raycast target under the point, top-most first.
    std::vector<platform::GameObject*> RaycastAll(platform::Vector2 screenPoint) const;

    /// Pixels a finger must move before a drag begins.
    float dragThreshold = 10.0f;

    /// The clipboard for copy and paste in text inputs; borrowed (must outlive the event system
    /// or be reset to null), null: none.
    void SetClipboard(platform::Clipboard* clipboard) { clipboard_ = clipboard; }

    /// The text input that receives typing now, or null.
    platform::GameObject* focused() const { return focused_.get(); }

private:
    struct ObjectRef {
        platform::GameObject* object = nullptr;
        platform::CancellationToken token;
        platform::GameObject* get() const {
            return object && !token.IsCancelled() ? object : nullptr;
        }
    };
    struct Pointer {
        platform::ui::PointerEventData data;
        ObjectRef press;
        ObjectRef drag;
        bool eligibleForClick = false;
    };

    static ObjectRef Ref(platform::GameObject* object);
    void HandleTouch(const platform::Touch& touch);
    void FocusFrom(platform::GameObject* pressed);
    void MoveFocus(bool backwards);

    platform::SceneManager& scenes_;
    const platform::Input& input_;
    std::unordered_map<int, Pointer> pointers_;
    ObjectRef focused_;  // the text input that receives typing
    platform::Clipboard* clipboard_ = nullptr;
};

}  // namespace engine::ui
