// The engine's transform: local pose, cached world pose, children, and the UI rectangle.
#pragma once

#include <vector>

#include "platform/scene/transform.h"

namespace engine::scene {

class SceneObject;

/// Implements both platform::Transform and platform::RectTransform; `isRect` decides whether
/// the object's local position comes from the rectangle (anchors, pivot, anchored position)
/// or is stored as is. The world matrix is cached and recomputed on demand: changing a node
/// marks it and every descendant dirty (invariant: a dirty node has only dirty descendants).
class TransformNode final : public platform::RectTransform {
public:
    TransformNode(SceneObject& owner, bool isRect);
    TransformNode(const TransformNode&) = delete;
    TransformNode& operator=(const TransformNode&) = delete;

    platform::GameObject& gameObject() override;
    const platform::GameObject& gameObject() const override;

    platform::Vector3 localPosition() const override;
    void SetLocalPosition(platform::Vector3 position) override;
    platform::Quaternion localRotation() const override { return localRotation_; }
    void SetLocalRotation(platform::Quaternion rotation) override;
    platform::Vector3 localScale() const override { return localScale_; }
    void SetLocalScale(platform::Vector3 scale) override;

    platform::Vector3 position() const override;
    void SetPosition(platform::Vector3 position) override;
    platform::Quaternion rotation() const override;
    void SetRotation(platform::Quaternion rotation) override;
    platform::Vector3 lossyScale() const override;

    platform::Matrix4x4 localToWorldMatrix() const override;
    platform::Matrix4x4 worldToLocalMatrix() const override;

    platform::Transform* parent() const override { return parent_; }
    void SetParent(platform::Transform* parent, bool worldPositionStays = true) override;
    std::size_t childCount() const override { return children_.size(); }
    platform::Transform& GetChild(std::size_t index) const override;
    platform::Transform* Find(std::string_view path) const override;
    std::size_t GetSiblingIndex() const override;
    void SetSiblingIndex(std::size_t index) override;

    platform::Vector2 anchorMin() const override { return anchorMin_; }
    void SetAnchorMin(platform::Vector2 anchor) override;
    platform::Vector2 anchorMax() const override { return anchorMax_; }
    void SetAnchorMax(platform::Vector2 anchor) override;
    platform::Vector2 pivot() const override { return pivot_; }
    void SetPivot(platform::Vector2 pivot) override;
    platform::Vector2 sizeDelta() const override { return sizeDelta_; }
    void SetSizeDelta(platform::Vector2 size) override;
    platform::Vector2 anchoredPosition() const override { return anchoredPosition_; }
    void SetAnchoredPosition(platform::Vector2 position) override;
    platform::Rect rect() const override;
    platform::Rect ParentRect() const override;

    bool isRect() const { return isRect_; }
    SceneObject& owner() const { return owner_; }
    TransformNode* parentNode() const { return parent_; }
    const std::vector<TransformNode*>& children() const { return children_; }

    /// Copies the local pose and rectangle of `other` (for object copies).
    void CopyLocalFrom(const TransformNode& other);
    /// Hierarchy links, maintained by the scene runtime only.
    void LinkParent(TransformNode* parent, std::size_t index);
    void UnlinkParent();

private:
    void MarkDirty();
    void UpdateWorld() const;
    platform::Vector2 AnchorReference() const;

    SceneObject& owner_;
    const bool isRect_;
    TransformNode* parent_ = nullptr;
    std::vector<TransformNode*> children_;

    platform::Vector3 localPosition_{0.0f};  // rect objects: only z is used
    platform::Quaternion localRotation_{1.0f, 0.0f, 0.0f, 0.0f};
    platform::Vector3 localScale_{1.0f};
    platform::Vector2 anchorMin_{0.5f};
    platform::Vector2 anchorMax_{0.5f};
    platform::Vector2 pivot_{0.5f};
    platform::Vector2 sizeDelta_{0.0f};
    platform::Vector2 anchoredPosition_{0.0f};

    mutable platform::Matrix4x4 world_{1.0f};
    mutable platform::Matrix4x4 inverseWorld_{1.0f};
    mutable bool inverseValid_ = false;
    mutable platform::Quaternion worldRotation_{1.0f, 0.0f, 0.0f, 0.0f};
    mutable platform::Vector3 worldScale_{1.0f};
    mutable bool dirty_ = true;
};

}  // namespace engine::scene
