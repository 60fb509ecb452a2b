// Scroll views: content dragged inside a viewport, kept in bounds, with inertia.
#pragma once

#include <algorithm>
#include <cmath>

#include "platform/frame_loop.h"
#include "platform/scene/component.h"
#include "platform/scene/event.h"
#include "platform/scene/game_object.h"
#include "platform/scene/scene_manager.h"
#include "platform/ui/event_system.h"

namespace platform::ui {

/// Moves `content` (a direct, unscaled child of the viewport) by the fingers' drags and keeps
/// it covering the viewport: content smaller than the viewport sticks to its top (or left)
/// edge, larger content cannot be pulled past its edges. After a drag the content keeps
/// moving and slows down (`decelerationRate`: the share of the speed left after one second).
/// The viewport is `viewport`, else the scroll rect's own rectangle. A drag that starts on a
/// button inside the content scrolls and cancels the button's click. A turn of the mouse wheel
/// over the view moves the content `scrollSensitivity` canvas units per notch. A vertical
/// scroll bar handle, when given, shows which share of the content is in view: its anchors
/// span that share of its parent (the track) from the top, and it hides while everything fits.
class ScrollRect : public Cloneable<ScrollRect>,
                   public BeginDragHandler,
                   public DragHandler,
                   public EndDragHandler,
                   public ScrollHandler {
public:
    RectTransform* content = nullptr;   ///< borrowed, scene-bound
    RectTransform* viewport = nullptr;  ///< borrowed; null: this object's rectangle
    bool horizontal = true;
    bool vertical = true;
    bool inertia = true;
    float decelerationRate = 0.135f;
    float scrollSensitivity = 120.0f;  ///< canvas units per wheel notch
    /// Borrowed, scene-bound; null: no scroll bar. Its parent is the bar's track.
    RectTransform* verticalScrollbarHandle = nullptr;
    /// Raised with the content's offset from its top-left resting place (canvas units).
    Event<Vector2> onValueChanged;

    /// Current speed of the content in canvas units per second.
    Vector2 velocity() const { return velocity_; }
    bool isDragging() const { return dragging_; }

    void OnBeginDrag(PointerEventData& data) override {
        data.Use();
        dragging_ = true;
        velocity_ = Vector2(0.0f);
    }
    void OnDrag(PointerEventData& data) override {
        data.Use();
        RectTransform* view = View();
        if (!content || !view) return;
        Vector2 now = view->ScreenPointToLocalPoint(data.position);
        Vector2 before = view->ScreenPointToLocalPoint(data.position - data.delta);
        Vector2 step = Masked(now - before);
        Vector2 moved = MoveBy(step);
        float dt = FrameTime();
        if (dt > 0.0f) velocity_ = moved / dt;
    }
    void OnEndDrag(PointerEventData& data) override {
        data.Use();
        dragging_ = false;
    }

    void OnScroll(PointerEventData& data) override {
        data.Use();
        velocity_ = Vector2(0.0f);
        // Away from the user shows what lies above: the content moves down.
        MoveBy(Masked(Vector2(-data.scrollDelta.x, -data.scrollDelta.y) * scrollSensitivity));
    }

    /// The share of the content's height in view and how far down the view has moved (both
    /// 0 ... 1); (1, 0) while everything fits.
    Vector2 VerticalViewShare() const {
        RectTransform* view = View();
        if (!content || !view) return {1.0f, 0.0f};
        const float viewHeight = view->rect().height;
        const float contentHeight = content->rect().height;
        if (!(contentHeight > viewHeight) || !(viewHeight > 0.0f)) return {1.0f, 0.0f};
        const Vector2 box = Bounds();
        const float top = view->rect().y + viewHeight;
        const float moved = std::clamp(box.y - top, 0.0f, contentHeight - viewHeight);
        return {viewHeight / contentHeight, moved / (contentHeight - viewHeight)};
    }

    /// Moves the content by `offset` canvas units, kept in bounds; returns the movement made.
    Vector2 MoveBy(Vector2 offset) {
        if (!content) return Vector2(0.0f);
        Vector2 start = content->anchoredPosition();
        content->SetAnchoredPosition(start + offset);
        Vector2 correction = Masked(BoundsCorrection());
        content->SetAnchoredPosition(content->anchoredPosition() + correction);
        Vector2 moved = content->anchoredPosition() - start;
        if (moved != Vector2(0.0f)) onValueChanged.Invoke(content->anchoredPosition());
        UpdateScrollbar();
        return moved;
    }

    void OnCloned(const CloneMap& map) override {
        if (content) content = RemapRect(map, content);
        if (viewport) viewport = RemapRect(map, viewport);
        if (verticalScrollbarHandle)
            verticalScrollbarHandle = RemapRect(map, verticalScrollbarHandle);
        velocity_ = Vector2(0.0f);
        dragging_ = false;
    }

protected:
    void LateUpdate() override {
        UpdateScrollbar();
        if (dragging_ || !inertia || !content) return;
        float dt = FrameTime();
        if (!(dt > 0.0f) || velocity_ == Vector2(0.0f)) return;
        velocity_ *= std::pow(std::clamp(decelerationRate, 0.0f, 1.0f), dt);
        if (glm::length(velocity_) < 1.0f) {
            velocity_ = Vector2(0.0f);
            return;
        }
        Vector2 wanted = velocity_ * dt;
        Vector2 moved = MoveBy(wanted);
        // Stop along an axis where the bounds held the content back.
        for (int axis = 0; axis < 2; ++axis) {
            if (std::abs(moved[axis]) + 1e-4f < std::abs(wanted[axis])) velocity_[axis] = 0.0f;
        }
    }

private:
    void UpdateScrollbar() {
        if (!verticalScrollbarHandle) return;
        const Vector2 share = VerticalViewShare();
        verticalScrollbarHandle->gameObject().SetActive(share.x < 1.0f);
        const float top = 1.0f - share.y * (1.0f - share.x);
        verticalScrollbarHandle->SetAnchorMin({0.0f, top - share.x});
        verticalScrollbarHandle->SetAnchorMax({1.0f, top});
        verticalScrollbarHandle->SetSizeDelta(Vector2(0.0f));
        verticalScrollbarHandle->SetAnchoredPosition(Vector2(0.0f));
    }
    // The content's top edge (y) and left edge (x) in viewport coordinates.
    Vector2 Bounds() const {
        RectTransform* view = View();
        float left = INFINITY, top = -INFINITY;
        for (const Vector3& corner : content->GetWorldCorners()) {
            Vector2 p(view->InverseTransformPoint(corner));
            left = std::min(left, p.x);
            top = std::max(top, p.y);
        }
        return {left, top};
    }
    static RectTransform* RemapRect(const CloneMap& map, RectTransform* rect) {
        GameObject* copy = map.FindCopy(&rect->gameObject());
        return copy ? copy->rectTransform() : rect;
    }
    RectTransform* View() const {
        return viewport ? viewport : const_cast<ScrollRect*>(this)->gameObject().rectTransform();
    }
    Vector2 Masked(Vector2 v) const { return {horizontal ? v.x : 0.0f, vertical ? v.y : 0.0f}; }
    float FrameTime() const {
        const FrameLoop* loop = gameObject().sceneManager().context().loop;
        return loop ? loop->DeltaTime() : 0.0f;
    }

    // The offset that brings the content back in bounds (viewport coordinates).
    Vector2 BoundsCorrection() const {
        RectTransform* view = View();
        if (!view) return Vector2(0.0f);
        Rect box = view->rect();
        Vector2 lo(INFINITY), hi(-INFINITY);
        for (const Vector3& corner : content->GetWorldCorners()) {
            Vector2 p(view->InverseTransformPoint(corner));
            lo = glm::min(lo, p);
            hi = glm::max(hi, p);
        }
        Vector2 correction(0.0f);
        // x: rest on the left edge; y: rest on the top edge.
        if (hi.x - lo.x <= box.width) {
            correction.x = box.x - lo.x;
        } else if (lo.x > box.x) {
            correction.x = box.x - lo.x;
        } else if (hi.x < box.x + box.width) {
            correction.x = box.x + box.width - hi.x;
        }
        float top = box.y + box.height;
        if (hi.y - lo.y <= box.height) {
            correction.y = top - hi.y;
        } else if (hi.y < top) {
            correction.y = top - hi.y;
        } else if (lo.y > box.y) {
            correction.y = box.y - lo.y;
        }
        return correction;
    }

    Vector2 velocity_{0.0f};
    bool dragging_ = false;
};

}  // namespace platform::ui
