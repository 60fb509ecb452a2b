// The engine's scene object: name, activation, components, cancellation source.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/scene/transform_node.h"
#include "platform/cancellation.h"
#include "platform/scene/game_object.h"

namespace engine::scene {

class SceneRuntime;

/// Owned by SceneRuntime; the lifecycle bookkeeping lives in the runtime, which reads and
/// writes the flags below directly.
class SceneObject final : public platform::GameObject {
public:
    SceneObject(SceneRuntime& runtime, std::string name, bool isRect, std::uint64_t serial);
    ~SceneObject();
    SceneObject(const SceneObject&) = delete;
    SceneObject& operator=(const SceneObject&) = delete;

    const std::string& name() const override { return name_; }
    void SetName(std::string name) override { name_ = std::move(name); }
    int layer() const override { return layer_; }
    void SetLayer(int layer) override;

    platform::Transform& transform() override { return transform_; }
    const platform::Transform& transform() const override { return transform_; }
    platform::RectTransform* rectTransform() override;
    const platform::RectTransform* rectTransform() const override;

    bool activeSelf() const override { return activeSelf_; }
    bool activeInHierarchy() const override { return activeInHierarchy_; }
    void SetActive(bool active) override;
    bool isTemplate() const override;
    bool isDestroyed() const override { return destroyPending_; }
    platform::CancellationToken cancellationToken() const override { return cancel_.Token(); }
    platform::SceneManager& sceneManager() const override;

    std::size_t componentCount() const override { return components_.size(); }
    platform::Component& componentAt(std::size_t index) const override;

    TransformNode& node() { return transform_; }
    const TransformNode& node() const { return transform_; }
    SceneRuntime& runtime() const { return runtime_; }
    std::uint64_t serial() const { return serial_; }
    /// True from the start of its teardown at the end of the frame until it is freed.
    bool isBeingTornDown() const { return destroying_ || dead_; }

protected:
    void AttachComponent(std::unique_ptr<platform::Component> component) override;

private:
    friend class SceneRuntime;
    void OnComponentEnabledChanged(platform::Component& component) override;

    SceneRuntime& runtime_;
    std::string name_;
    std::uint64_t serial_;
    int layer_ = 0;
    TransformNode transform_;
    std::vector<std::unique_ptr<platform::Component>> components_;
    platform::CancellationSource cancel_;

    bool activeSelf_ = true;
    bool activeInHierarchy_ = false;
    bool templateRoot_ = false;    // root of an object template
    bool constructing_ = false;    // a copy being assembled: inactive until complete
    bool destroyPending_ = false;  // Destroy was called
    bool destroying_ = false;      // being torn down at the end of the frame
    bool dead_ = false;            // torn down; freed with the next sweep
    bool survivesLoads_ = false;   // on roots: DontDestroyOnLoad
};

}  // namespace engine::scene
