// Position, rotation and scale of a scene object, its place in the hierarchy, and UI rectangles.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "platform/scene/math.h"

namespace platform {

class GameObject;

/// Which axes Rotate and Translate use: the object's own (SELF) or the world's (WORLD).
enum class Space { SELF, WORLD };

/// The pose of one object and its parent/children links. Conventions (axes, rotation sense,
/// Euler order, LookAt) are those of platform/scene/math.h. World values combine the parents'
/// poses: world = parent.localToWorld * TRS(local). World scale (lossyScale) is the product of
/// the local scales along the chain, ignoring the skew that rotated non-uniform scales give.
///
/// Children are ordered (sibling index); later siblings draw over earlier ones in the UI.
/// Main thread only. A Transform lives exactly as long as its GameObject.
///
///     auto& t = object.transform();
///     t.SetLocalPosition({0, 1, 0});
///     t.SetLocalRotation(platform::EulerDegrees(0, 180, 0));
///     t.SetParent(&other.transform());  // keeps the world pose
class Transform {
public:
    virtual GameObject& gameObject() = 0;
    virtual const GameObject& gameObject() const = 0;

    // Local pose, relative to the parent (the world when there is none).
    virtual Vector3 localPosition() const = 0;
    virtual void SetLocalPosition(Vector3 position) = 0;
    virtual Quaternion localRotation() const = 0;
    virtual void SetLocalRotation(Quaternion rotation) = 0;
    virtual Vector3 localScale() const = 0;
    virtual void SetLocalScale(Vector3 scale) = 0;

    // World pose.
    virtual Vector3 position() const = 0;
    virtual void SetPosition(Vector3 position) = 0;
    virtual Quaternion rotation() const = 0;
    virtual void SetRotation(Quaternion rotation) = 0;
    virtual Vector3 lossyScale() const = 0;

    virtual Matrix4x4 localToWorldMatrix() const = 0;
    virtual Matrix4x4 worldToLocalMatrix() const = 0;

    // Hierarchy.
    /// The parent, or null for a root object.
    virtual Transform* parent() const = 0;
    /// Moves this object under `parent` (null: to the root), as the last child. With
    /// `worldPositionStays` the world position, rotation and (approximately) scale are kept
    /// and the local values change; otherwise the local values are kept. Moving an object
    /// under itself or one of its descendants throws std::invalid_argument.
    virtual void SetParent(Transform* parent, bool worldPositionStays = true) = 0;
    virtual std::size_t childCount() const = 0;
    /// The child at `index` in sibling order; an index out of range throws std::out_of_range.
    virtual Transform& GetChild(std::size_t index) const = 0;
    /// Finds a descendant by a path of names of direct children ("Armature/Pivot"); the first
    /// child with the name is followed at each step. Null when there is none.
    virtual Transform* Find(std::string_view path) const = 0;
    virtual std::size_t GetSiblingIndex() const = 0;
    /// Moves this object to `index` among its siblings (clamped to the last place).
    virtual void SetSiblingIndex(std::size_t index) = 0;

    // Helpers built on the above.
    Vector3 localEulerAngles() const { return ToEulerDegrees(localRotation()); }
    void SetLocalEulerAngles(Vector3 degrees) { SetLocalRotation(EulerDegrees(degrees)); }
    Vector3 eulerAngles() const { return ToEulerDegrees(rotation()); }
    void SetEulerAngles(Vector3 degrees) { SetRotation(EulerDegrees(degrees)); }
    void SetPositionAndRotation(Vector3 position, Quaternion rotation) {
        SetPosition(position);
        SetRotation(rotation);
    }
    void SetLocalPositionAndRotation(Vector3 position, Quaternion rotation) {
        SetLocalPosition(position);
        SetLocalRotation(rotation);
    }

    Vector3 forward() const { return rotation() * VECTOR3_FORWARD; }
    Vector3 right() const { return rotation() * VECTOR3_RIGHT; }
    Vector3 up() const { return rotation() * VECTOR3_UP; }

    Vector3 TransformPoint(Vector3 p) const {
        return Vector3(localToWorldMatrix() * Vector4(p, 1));
    }
    Vector3 InverseTransformPoint(Vector3 p) const {
        return Vector3(worldToLocalMatrix() * Vector4(p, 1));
    }
    /// Rotates a direction into world space (no scale).
    Vector3 TransformDirection(Vector3 d) const { return rotation() * d; }
    Vector3 InverseTransformDirection(Vector3 d) const { return glm::inverse(rotation()) * d; }
    /// Rotates and scales a vector into world space (no translation).
    Vector3 TransformVector(Vector3 v) const {
        return Vector3(localToWorldMatrix() * Vector4(v, 0));
    }

    /// Turns by Euler angles in degrees about the object's own axes (SELF: rotation * e) or
    /// the world axes (WORLD: e * rotation).
    void Rotate(Vector3 eulerDegrees, Space space = Space::SELF) {
        ApplyRotation(EulerDegrees(eulerDegrees), space);
    }
    void Rotate(Vector3 axis, float degrees, Space space = Space::SELF) {
        ApplyRotation(AngleAxisDegrees(degrees, axis), space);
    }
    /// Turns about a world axis through a world point, moving and turning the object.
    void RotateAround(Vector3 point, Vector3 axis, float degrees) {
        Quaternion turn = AngleAxisDegrees(degrees, axis);
        SetPosition(point + turn * (position() - point));
        SetRotation(glm::normalize(turn * rotation()));
    }
    void Translate(Vector3 offset, Space space = Space::SELF) {
        SetPosition(position() + (space == Space::SELF ? TransformDirection(offset) : offset));
    }
    /// Turns the object so that +z points at `target` (world) with +y towards `worldUp`.
    void LookAt(Vector3 target, Vector3 worldUp = VECTOR3_UP) {
        Vector3 direction = target - position();
        if (!(glm::length(direction) > 0.0f)) return;
        SetRotation(LookRotation(direction, worldUp));
    }
    void LookAt(const Transform& target, Vector3 worldUp = VECTOR3_UP) {
        LookAt(target.position(), worldUp);
    }

    /// True when this is `ancestor` or lies below it.
    bool IsChildOf(const Transform& ancestor) const {
        for (const Transform* t = this; t; t = t->parent()) {
            if (t == &ancestor) return true;
        }
        return false;
    }
    Transform& root() {
        Transform* t = this;
        while (t->parent()) t = t->parent();
        return *t;
    }

protected:
    ~Transform() = default;

private:
    void ApplyRotation(Quaternion turn, Space space) {
        if (space == Space::SELF) {
            SetLocalRotation(glm::normalize(localRotation() * turn));
        } else {
            SetRotation(glm::normalize(turn * rotation()));
        }
    }
};

/// The transform of a UI object: a rectangle placed relative to its parent's rectangle.
///
/// The rectangle's size is parentSize * (anchorMax - anchorMin) + sizeDelta; the pivot (0 ... 1
/// in each axis, (0.5, 0.5) the centre) is the point the object's position refers to; the
/// anchored position is the pivot's offset from the anchor reference point
/// parentRect.min + parentSize * lerp(anchorMin, anchorMax, pivot). Lengths are canvas units;
/// y grows upwards. A root UI object (or one under a non-UI parent) has a zero parent rect.
/// Under a screen-space canvas, world coordinates are screen pixels (origin bottom-left).
class RectTransform : public Transform {
public:
    virtual Vector2 anchorMin() const = 0;
    virtual void SetAnchorMin(Vector2 anchor) = 0;
    virtual Vector2 anchorMax() const = 0;
    virtual void SetAnchorMax(Vector2 anchor) = 0;
    virtual Vector2 pivot() const = 0;
    /// Changes the pivot; the rectangle stays where it is on screen only if the caller also
    /// moves the anchored position (as a layout editor would). Here the position is kept.
    virtual void SetPivot(Vector2 pivot) = 0;
    virtual Vector2 sizeDelta() const = 0;
    virtual void SetSizeDelta(Vector2 size) = 0;
    virtual Vector2 anchoredPosition() const = 0;
    virtual void SetAnchoredPosition(Vector2 position) = 0;

    /// The rectangle in the object's own coordinates (its pivot at the origin).
    virtual Rect rect() const = 0;

    /// Sets anchors to one point (min = max).
    void SetAnchors(Vector2 anchor) {
        SetAnchorMin(anchor);
        SetAnchorMax(anchor);
    }
    /// Makes the rectangle `size` long along axis 0 (x) or 1 (y) with the current anchors.
    void SetSizeWithCurrentAnchors(int axis, float size) {
        Vector2 delta = sizeDelta();
        delta[axis] = size - ParentRect().size()[axis] * (anchorMax()[axis] - anchorMin()[axis]);
        SetSizeDelta(delta);
    }

    /// Corners in the object's own plane: bottom-left, top-left, top-right, bottom-right.
    std::array<Vector3, 4> GetLocalCorners() const {
        Rect r = rect();
        return {Vector3(r.x, r.y, 0), Vector3(r.x, r.y + r.height, 0),
                Vector3(r.x + r.width, r.y + r.height, 0), Vector3(r.x + r.width, r.y, 0)};
    }
    /// The same corners in world coordinates (screen pixels under a screen-space canvas).
    std::array<Vector3, 4> GetWorldCorners() const {
        std::array<Vector3, 4> corners = GetLocalCorners();
        Matrix4x4 m = localToWorldMatrix();
        for (auto& c : corners) c = Vector3(m * Vector4(c, 1.0f));
        return corners;
    }
    /// A screen point (pixels, origin bottom-left) in the rectangle's own coordinates, for a
    /// rectangle under a screen-space canvas: the point where the screen ray meets its plane.
    Vector2 ScreenPointToLocalPoint(Vector2 screenPoint) const {
        return Vector2(InverseTransformPoint(Vector3(screenPoint, 0.0f)));
    }
    /// True when the screen point falls inside the rectangle (screen-space canvas).
    bool ContainsScreenPoint(Vector2 screenPoint) const {
        return rect().Contains(ScreenPointToLocalPoint(screenPoint));
    }

    /// The parent's rectangle, or a zero rectangle when the parent is not a UI object.
    virtual Rect ParentRect() const = 0;

protected:
    ~RectTransform() = default;
};

}  // namespace platform
