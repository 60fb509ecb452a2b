// Transform maths: local TRS, cached world matrices, reparenting, UI rectangles.
#include "engine/scene/transform_node.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "engine/scene/scene_object.h"
#include "engine/scene/scene_runtime.h"

namespace engine::scene {

using platform::Quaternion;
using platform::Rect;
using platform::Vector2;
using platform::Vector3;

namespace {

// Division for scale components, where a zero divisor gives 0 instead of infinity or NaN. A parent
// flattened to scale 0 on an axis leaves its new child at 0 on that axis.
float SafeDivide(float value, float by) {
    return by != 0.0f ? value / by : 0.0f;
}

}  // namespace

TransformNode::TransformNode(SceneObject& owner, bool isRect) : owner_(owner), isRect_(isRect) {}

platform::GameObject& TransformNode::gameObject() {
    return owner_;
}
const platform::GameObject& TransformNode::gameObject() const {
    return owner_;
}

// Point in the parent's space that anchoredPosition_ is measured from: the pivot picks a spot
// between the two anchors, which is then scaled to the parent's rectangle. With a 200x100 parent
// pivoted at its centre, min is (-100, -50), so both anchors at (1, 1) give (100, 50).
Vector2 TransformNode::AnchorReference() const {
    Rect parentRect = ParentRect();
    Vector2 anchor = anchorMin_ + (anchorMax_ - anchorMin_) * pivot_;
    return parentRect.min() + parentRect.size() * anchor;
}

// Only a UI parent supplies a rectangle. Roots and children of plain transforms work against a
// default Rect.
Rect TransformNode::ParentRect() const {
    if (parent_ && parent_->isRect_) return parent_->rect();
    return {};
}

// The rectangle is in this node's own space, with the pivot at the origin. A 200 wide parent,
// anchors 0.25 to 0.75 and a size delta of 10 give a width of 110, and pivot 0.5 puts x at -55.
// Nothing is cached: each call climbs through the UI ancestors.
Rect TransformNode::rect() const {
    Vector2 size = ParentRect().size() * (anchorMax_ - anchorMin_) + sizeDelta_;
    return {-pivot_.x * size.x, -pivot_.y * size.y, size.x, size.y};
}

// For UI nodes x and y are derived from the parent's rectangle and only z is stored, so resizing a
// parent can move its children.
Vector3 TransformNode::localPosition() const {
    if (!isRect_) return localPosition_;
    return Vector3(AnchorReference() + anchoredPosition_, localPosition_.z);
}

void TransformNode::SetLocalPosition(Vector3 position) {
    if (isRect_) {
        // Inverse of localPosition(): with the reference at (100, 50), a position of (90, 50) is
        // stored as the offset (-10, 0).
        anchoredPosition_ = Vector2(position) - AnchorReference();
        localPosition_ = Vector3(0.0f, 0.0f, position.z);
    } else {
        localPosition_ = position;
    }
    MarkDirty();
}

void TransformNode::SetLocalRotation(Quaternion rotation) {
    if (localRotation_ == rotation) return;
    localRotation_ = rotation;
    MarkDirty();
}

void TransformNode::SetLocalScale(Vector3 scale) {
    if (localScale_ == scale) return;
    localScale_ = scale;
    MarkDirty();
}

// Relies on the invariant that every descendant of a dirty node is dirty too, which is what allows
// the early return. UpdateWorld keeps it by cleaning ancestors before the node itself.
void TransformNode::MarkDirty() {
    if (dirty_) return;
    dirty_ = true;
    for (TransformNode* child : children_) child->MarkDirty();
}

void TransformNode::UpdateWorld() const {
    if (!dirty_) return;
    platform::Matrix4x4 local = platform::TrsMatrix(localPosition(), localRotation_, localScale_);
    if (parent_) {
        // The parent's cached values must be current before they are combined below. This returns
        // at once when the parent is already clean.
        parent_->UpdateWorld();
        world_ = parent_->world_ * local;
        worldRotation_ = glm::normalize(parent_->worldRotation_ * localRotation_);
        // A plain per-axis product, which cannot express the skew that a rotated child gets under
        // a non-uniformly scaled parent.
        worldScale_ = parent_->worldScale_ * localScale_;
    } else {
        world_ = local;
        worldRotation_ = glm::normalize(localRotation_);
        worldScale_ = localScale_;
    }
    dirty_ = false;
    // The inverse is only recomputed when worldToLocalMatrix() next asks for it.
    inverseValid_ = false;
}

Vector3 TransformNode::position() const {
    UpdateWorld();
    return Vector3(world_[3]);
}

void TransformNode::SetPosition(Vector3 position) {
    if (!parent_) {
        SetLocalPosition(position);
        return;
    }
    // The w of 1 makes the parent's translation count in the conversion to local space.
    SetLocalPosition(Vector3(parent_->worldToLocalMatrix() * platform::Vector4(position, 1.0f)));
}

Quaternion TransformNode::rotation() const {
    UpdateWorld();
    return worldRotation_;
}

void TransformNode::SetRotation(Quaternion rotation) {
    if (!parent_) {
        SetLocalRotation(rotation);
        return;
    }
    // Removes the parent's rotation from the left: under a parent turned 90 degrees, a world
    // rotation of 120 degrees about the same axis is stored as 30.
    SetLocalRotation(glm::normalize(glm::inverse(parent_->rotation()) * rotation));
}

Vector3 TransformNode::lossyScale() const {
    UpdateWorld();
    return worldScale_;
}

platform::Matrix4x4 TransformNode::localToWorldMatrix() const {
    UpdateWorld();
    return world_;
}

platform::Matrix4x4 TransformNode::worldToLocalMatrix() const {
    UpdateWorld();
    if (!inverseValid_) {
        inverseWorld_ = glm::inverse(world_);
        inverseValid_ = true;
    }
    return inverseWorld_;
}

// Both checks throw before anything changes, so a refused move leaves the hierarchy as it was.
// With worldPositionStays false the local values are kept and the object moves with its new
// parent. The cast requires that every Transform passed in is a TransformNode.
void TransformNode::SetParent(platform::Transform* parent, bool worldPositionStays) {
    auto* node = static_cast<TransformNode*>(parent);
    if (node == parent_) return;
    if (owner_.isBeingTornDown() || (node && node->owner_.isBeingTornDown())) {
        throw std::invalid_argument("failed to set the parent of '" + owner_.name() +
                "': an object being destroyed cannot change parents");
    }
    if (node && node->IsChildOf(*this)) {
        throw std::invalid_argument("failed to set the parent of '" + owner_.name() + "': '" +
                node->owner_.name() + "' lies below it");
    }
    // Read the world pose while the old parent is still linked; afterwards these calls would
    // answer for the new one.
    Vector3 worldPosition = position();
    Quaternion worldRotation = rotation();
    Vector3 worldScale = lossyScale();
    owner_.runtime().Reparent(*this, node);
    if (worldPositionStays) {
        Vector3 parentScale = node ? node->lossyScale() : Vector3(1.0f);
        // World scale 6 under a parent of scale 2 becomes local scale 3.
        localScale_ = {SafeDivide(worldScale.x, parentScale.x),
                SafeDivide(worldScale.y, parentScale.y), SafeDivide(worldScale.z, parentScale.z)};
        MarkDirty();
        SetRotation(worldRotation);
        SetPosition(worldPosition);
    }
    MarkDirty();
    // Comes last so that activation is refreshed with the new parent and final pose in place.
    owner_.runtime().RefreshActivation(owner_);
}

platform::Transform& TransformNode::GetChild(std::size_t index) const {
    if (index >= children_.size()) {
        throw std::out_of_range("child index " + std::to_string(index) + " of '" + owner_.name() +
                "' is out of range (" + std::to_string(children_.size()) + " children)");
    }
    return *children_[index];
}

// Walks one level of direct children per segment. Empty segments are skipped, so "a//b" equals
// "a/b", and an empty path returns this node. The first child with a matching name wins without
// backtracking: if two children are called "a" and only the second has a "b", "a/b" gives null.
platform::Transform* TransformNode::Find(std::string_view path) const {
    const TransformNode* current = this;
    while (!path.empty()) {
        std::size_t slash = path.find('/');
        std::string_view name = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        if (name.empty()) continue;
        const TransformNode* next = nullptr;
        for (const TransformNode* child : current->children_) {
            if (child->owner_.name() == name) {
                next = child;
                break;
            }
        }
        if (!next) return nullptr;
        current = next;
    }
    return const_cast<TransformNode*>(current);
}

// Linear search; a root is looked up in the runtime's root list, as it has no parent to hold its
// order.
std::size_t TransformNode::GetSiblingIndex() const {
    const auto& siblings = parent_ ? parent_->children_ : owner_.runtime().rootNodes();
    auto it = std::find(siblings.begin(), siblings.end(), this);
    return static_cast<std::size_t>(it - siblings.begin());
}

void TransformNode::SetSiblingIndex(std::size_t index) {
    owner_.runtime().MoveSibling(*this, index);
}

void TransformNode::SetAnchorMin(Vector2 anchor) {
    if (anchorMin_ == anchor) return;
    anchorMin_ = anchor;
    MarkDirty();
}

void TransformNode::SetAnchorMax(Vector2 anchor) {
    if (anchorMax_ == anchor) return;
    anchorMax_ = anchor;
    MarkDirty();
}

// Moves the rectangle around the origin: at width 100, going from pivot 0.5 to 0 shifts its left
// edge from -50 to 0. If the anchors differ, the anchor reference moves as well.
void TransformNode::SetPivot(Vector2 pivot) {
    if (pivot_ == pivot) return;
    pivot_ = pivot;
    MarkDirty();
}

// The size does not enter this node's own matrix, but UI children place themselves against it, so
// the subtree must be recomputed.
void TransformNode::SetSizeDelta(Vector2 size) {
    if (sizeDelta_ == size) return;
    sizeDelta_ = size;
    MarkDirty();
}

void TransformNode::SetAnchoredPosition(Vector2 position) {
    if (anchoredPosition_ == position) return;
    anchoredPosition_ = position;
    MarkDirty();
}

// Copies local values only; the parent and children stay as they are.
void TransformNode::CopyLocalFrom(const TransformNode& other) {
    localPosition_ = other.localPosition_;
    localRotation_ = other.localRotation_;
    localScale_ = other.localScale_;
    anchorMin_ = other.anchorMin_;
    anchorMax_ = other.anchorMax_;
    pivot_ = other.pivot_;
    sizeDelta_ = other.sizeDelta_;
    anchoredPosition_ = other.anchoredPosition_;
    // A plain transform keeps x and y in localPosition_, which a UI node ignores, so they are
    // converted to an anchored offset against the parent linked at this moment.
    if (isRect_ && !other.isRect_) SetLocalPosition(other.localPosition_);
    MarkDirty();
}

// Does not detach from a previous parent, so UnlinkParent has to come first. An index past the end
// appends. With a null parent the index is unused, and the runtime's root list is not touched
// here.
void TransformNode::LinkParent(TransformNode* parent, std::size_t index) {
    parent_ = parent;
    if (parent) {
        index = std::min(index, parent->children_.size());
        parent->children_.insert(
                parent->children_.begin() + static_cast<std::ptrdiff_t>(index), this);
    }
    dirty_ = false;  // force the walk below to reach every descendant
    MarkDirty();
}

void TransformNode::UnlinkParent() {
    if (parent_) std::erase(parent_->children_, this);
    parent_ = nullptr;
    // As in LinkParent, a node that was already dirty would otherwise stop MarkDirty before it
    // reached the children.
    dirty_ = false;
    MarkDirty();
}

}  // namespace engine::scene
