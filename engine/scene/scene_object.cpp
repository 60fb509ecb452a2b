// Scene object accessors; the lifecycle work is forwarded to the runtime.
#include "engine/scene/scene_object.h"

#include <stdexcept>
#include <string>

#include "engine/scene/scene_runtime.h"

namespace engine::scene {

SceneObject::SceneObject(SceneRuntime& runtime, std::string name, bool isRect, std::uint64_t serial)
        : runtime_(runtime), name_(std::move(name)), serial_(serial), transform_(*this, isRect) {}

SceneObject::~SceneObject() = default;

// A rejected value throws before the assignment, so the object keeps its old layer.
void SceneObject::SetLayer(int layer) {
    if (layer < 0 || layer > 31) {
        throw std::invalid_argument(
                "layer " + std::to_string(layer) + " of '" + name_ + "' is outside 0 ... 31");
    }
    layer_ = layer;
}

platform::RectTransform* SceneObject::rectTransform() {
    return transform_.isRect() ? &transform_ : nullptr;
}

const platform::RectTransform* SceneObject::rectTransform() const {
    return transform_.isRect() ? &transform_ : nullptr;
}

// Changes the object's own flag; the runtime then works out the state in the hierarchy and runs
// OnEnable or OnDisable down the subtree before this returns. Under an inactive parent just the
// flag changes.
void SceneObject::SetActive(bool active) {
    if (activeSelf_ == active) return;
    activeSelf_ = active;
    runtime_.RefreshActivation(*this);
}

// The flag sits on the root alone, so a child answers for the tree it is in now and its answer
// changes when it is moved to another tree.
bool SceneObject::isTemplate() const {
    const TransformNode* node = &transform_;
    while (node->parentNode()) node = node->parentNode();
    return node->owner().templateRoot_;
}

platform::SceneManager& SceneObject::sceneManager() const {
    return runtime_;
}

// Components waiting for destruction still count and keep their index until the runtime's sweep
// removes them.
platform::Component& SceneObject::componentAt(std::size_t index) const {
    if (index >= components_.size()) {
        throw std::out_of_range(
                "component index " + std::to_string(index) + " of '" + name_ + "' is out of range");
    }
    return *components_[index];
}

// Ownership passes to this object. If it is active in the hierarchy, Awake and, for an enabled
// component, OnEnable run inside this call.
void SceneObject::AttachComponent(std::unique_ptr<platform::Component> component) {
    runtime_.Attach(*this, std::move(component));
}

void SceneObject::OnComponentEnabledChanged(platform::Component& component) {
    runtime_.OnComponentEnabledChanged(*this, component);
}

}  // namespace engine::scene
