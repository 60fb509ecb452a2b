// Pointer events of the UI: the event data, the handler interfaces, and the event trigger.
#pragma once

#include <deque>

#include "platform/scene/component.h"
#include "platform/scene/event.h"
#include "platform/scene/math.h"

namespace platform {
class GameObject;
}

namespace platform::ui {

/// One pointer (a finger) as the UI event system sees it. Positions are screen pixels with
/// the origin at the bottom-left corner and y up.
struct PointerEventData {
    int pointerId = 0;
    Vector2 position{0.0f};
    /// Movement since the previous event of this pointer.
    Vector2 delta{0.0f};
    Vector2 pressPosition{0.0f};
    /// The top-most UI object under the pointer now (null over nothing).
    GameObject* hitObject = nullptr;
    /// The object that received the pointer-down (the press), null once released.
    GameObject* pointerPress = nullptr;
    /// The object that receives the drag events.
    GameObject* pointerDrag = nullptr;
    bool dragging = false;
    /// Scroll events: the mouse wheel's turn in notches (y > 0 away from the user).
    Vector2 scrollDelta{0.0f};
    /// Set by a handler that consumed the event (Use()).
    bool used = false;

    void Use() { used = true; }
};

/// Components implement these to receive pointer events of their object (or of a child
/// without a handler of its own: events go to the nearest ancestor that handles them).
/// Handlers are called on the main thread, in the UPDATE phase, only while the component is
/// active and enabled.
class PointerDownHandler {
public:
    virtual void OnPointerDown(PointerEventData& data) = 0;

protected:
    ~PointerDownHandler() = default;
};

class PointerUpHandler {
public:
    /// Sent to the object that received the pointer-down, when that pointer is released.
    virtual void OnPointerUp(PointerEventData& data) = 0;

protected:
    ~PointerUpHandler() = default;
};

class PointerClickHandler {
public:
    /// A press and release on the same object (the release may follow a drag).
    virtual void OnPointerClick(PointerEventData& data) = 0;

protected:
    ~PointerClickHandler() = default;
};

class BeginDragHandler {
public:
    virtual void OnBeginDrag(PointerEventData& data) = 0;

protected:
    ~BeginDragHandler() = default;
};

class DragHandler {
public:
    /// Every movement of a dragging pointer; `data.delta` is the step.
    virtual void OnDrag(PointerEventData& data) = 0;

protected:
    ~DragHandler() = default;
};

class EndDragHandler {
public:
    virtual void OnEndDrag(PointerEventData& data) = 0;

protected:
    ~EndDragHandler() = default;
};

class ScrollHandler {
public:
    /// The mouse wheel turned over the object; `data.scrollDelta` is the turn.
    virtual void OnScroll(PointerEventData& data) = 0;

protected:
    ~ScrollHandler() = default;
};

enum class EventTriggerType { POINTER_DOWN, POINTER_UP, POINTER_CLICK, BEGIN_DRAG, DRAG, END_DRAG };

/// The per-element list of pointer event callbacks. Receiving every kind of pointer event,
/// it also catches them for its object (like any handler).
///
///     auto& trigger = *gameObject().GetComponent<platform::ui::EventTrigger>();
///     trigger.AddEntry(EventTriggerType::POINTER_DOWN)
///             .AddListener([this](PointerEventData&) { pressed = true; });
class EventTrigger : public Cloneable<EventTrigger>,
                     public PointerDownHandler,
                     public PointerUpHandler,
                     public PointerClickHandler,
                     public BeginDragHandler,
                     public DragHandler,
                     public EndDragHandler {
public:
    struct Entry {
        EventTriggerType eventID;
        Event<PointerEventData&> callback;
    };

    /// Appends an entry and returns its callback list.
    Event<PointerEventData&>& AddEntry(EventTriggerType type) {
        triggers_.push_back({type, {}});
        return triggers_.back().callback;
    }
    const std::deque<Entry>& triggers() const { return triggers_; }
    void ClearEntries() { triggers_.clear(); }

    void OnPointerDown(PointerEventData& d) override { Raise(EventTriggerType::POINTER_DOWN, d); }
    void OnPointerUp(PointerEventData& d) override { Raise(EventTriggerType::POINTER_UP, d); }
    void OnPointerClick(PointerEventData& d) override { Raise(EventTriggerType::POINTER_CLICK, d); }
    void OnBeginDrag(PointerEventData& d) override { Raise(EventTriggerType::BEGIN_DRAG, d); }
    void OnDrag(PointerEventData& d) override { Raise(EventTriggerType::DRAG, d); }
    void OnEndDrag(PointerEventData& d) override { Raise(EventTriggerType::END_DRAG, d); }

private:
    void Raise(EventTriggerType type, PointerEventData& data) {
        // Index loop over a deque: a callback may append entries without moving the others.
        for (std::size_t i = 0; i < triggers_.size(); ++i) {
            if (triggers_[i].eventID == type) triggers_[i].callback.Invoke(data);
        }
    }

    std::deque<Entry> triggers_;
};

}  // namespace platform::ui
