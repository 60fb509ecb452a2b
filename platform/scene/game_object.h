// Scene objects: a name, a transform, an activation switch, and the components attached to it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/cancellation.h"
#include "platform/scene/component.h"
#include "platform/scene/transform.h"

namespace platform {

class SceneManager;
class RectTransform;

/// One object of the scene. The scene runtime (SceneManager) creates and owns every object;
/// code holds plain pointers or references, valid until the end of the frame in which the
/// object is destroyed (SceneManager::Destroy, or a scene load that replaces its screen).
/// Main thread only.
///
/// Activation: activeSelf is the object's own switch; activeInHierarchy is true when it and
/// every ancestor are active (and the object is not part of an object template). Components
/// of an object that is not active in the hierarchy get no lifecycle steps.
///
///     auto& go = scenes.CreateObject("Model");
///     auto& spin = go.AddComponent<Spinner>();
///     go.SetActive(false);                        // spin.OnDisable()
///     if (auto* child = go.Find("Armature/Pivot")) { ... }
class GameObject {
public:
    virtual const std::string& name() const = 0;
    virtual void SetName(std::string name) = 0;
    /// Render layer (0 ... 31) for cameras and drawers that pick objects by layer.
    virtual int layer() const = 0;
    virtual void SetLayer(int layer) = 0;

    virtual Transform& transform() = 0;
    virtual const Transform& transform() const = 0;
    /// The UI rectangle when this is a UI object (SceneManager::CreateUIObject), else null.
    virtual RectTransform* rectTransform() = 0;
    virtual const RectTransform* rectTransform() const = 0;

    virtual bool activeSelf() const = 0;
    virtual bool activeInHierarchy() const = 0;
    /// Switches the object on or off; components of the affected subtree get OnEnable (and
    /// Awake the first time) or OnDisable at once, before SetActive returns.
    virtual void SetActive(bool active) = 0;

    /// True when the object belongs to an object template (SceneManager::CreateTemplate): it
    /// is never active and only serves as the original for Instantiate.
    virtual bool isTemplate() const = 0;
    /// True once Destroy was called on the object or an ancestor (it goes away at the end
    /// of the frame).
    virtual bool isDestroyed() const = 0;

    /// Cancelled when the object is destroyed. Frame tasks and async work started by the
    /// object's components take it so that they end with the screen.
    virtual CancellationToken cancellationToken() const = 0;

    /// The runtime that owns the object (to create, copy and destroy objects, load scenes).
    virtual SceneManager& sceneManager() const = 0;

    /// Number of components, in the order they were added (destroyed ones stay listed until
    /// the end of the frame).
    virtual std::size_t componentCount() const = 0;
    virtual Component& componentAt(std::size_t index) const = 0;

    /// Creates a component of type T, attaches it and runs Awake/OnEnable as the object's
    /// activation requires. Returns the new component (owned by the object).
    template <typename T, typename... Args>
    T& AddComponent(Args&&... args) {
        static_assert(std::is_base_of_v<Component, T>, "components derive from Component");
        auto component = std::make_unique<T>(std::forward<Args>(args)...);
        T& ref = *component;
        AttachComponent(std::move(component));
        return ref;
    }

    /// The first component of type T (or derived from T) that is not destroyed, or null.
    template <typename T>
    T* GetComponent() const {
        for (std::size_t i = 0; i < componentCount(); ++i) {
            Component& c = componentAt(i);
            if (c.isDestroyed()) continue;
            if (auto* typed = dynamic_cast<T*>(&c)) return typed;
        }
        return nullptr;
    }

    /// Every live component of type T on this object.
    template <typename T>
    std::vector<T*> GetComponents() const {
        std::vector<T*> found;
        for (std::size_t i = 0; i < componentCount(); ++i) {
            Component& c = componentAt(i);
            if (c.isDestroyed()) continue;
            if (auto* typed = dynamic_cast<T*>(&c)) found.push_back(typed);
        }
        return found;
    }

    /// The first T on this object or a descendant (depth first, sibling order). Inactive
    /// objects are skipped unless `includeInactive` (objects of a template are searched).
    template <typename T>
    T* GetComponentInChildren(bool includeInactive = false) const {
        if (!includeInactive && !activeInHierarchy() && !isTemplate()) return nullptr;
        if (T* own = GetComponent<T>()) return own;
        const Transform& t = transform();
        for (std::size_t i = 0; i < t.childCount(); ++i) {
            if (T* found = t.GetChild(i).gameObject().GetComponentInChildren<T>(includeInactive)) {
                return found;
            }
        }
        return nullptr;
    }

    /// Every T on this object and its descendants, depth first in sibling order.
    template <typename T>
    std::vector<T*> GetComponentsInChildren(bool includeInactive = false) const {
        std::vector<T*> found;
        CollectInChildren(found, includeInactive);
        return found;
    }

    /// The first T on this object or an ancestor, or null.
    template <typename T>
    T* GetComponentInParent() const {
        for (const Transform* t = &transform(); t; t = t->parent()) {
            if (T* found = t->gameObject().GetComponent<T>()) return found;
        }
        return nullptr;
    }

    /// A descendant by a path of child names ("ui_mask/ui_image"), or null.
    GameObject* Find(std::string_view path) const {
        Transform* t = transform().Find(path);
        return t ? &t->gameObject() : nullptr;
    }

protected:
    ~GameObject() = default;
    /// Takes ownership of a new component and runs the lifecycle steps it is due.
    virtual void AttachComponent(std::unique_ptr<Component> component) = 0;

private:
    friend class Component;
    /// Called by Component::SetEnabled after the flag changed.
    virtual void OnComponentEnabledChanged(Component& component) = 0;

    template <typename T>
    void CollectInChildren(std::vector<T*>& found, bool includeInactive) const {
        if (!includeInactive && !activeInHierarchy() && !isTemplate()) return;
        for (T* c : GetComponents<T>()) found.push_back(c);
        const Transform& t = transform();
        for (std::size_t i = 0; i < t.childCount(); ++i) {
            t.GetChild(i).gameObject().CollectInChildren(found, includeInactive);
        }
    }
};

inline Transform& Component::transform() const {
    return owner_->transform();
}

inline void Component::SetEnabled(bool enabled) {
    if (enabled_ == enabled) return;
    enabled_ = enabled;
    if (owner_) owner_->OnComponentEnabledChanged(*this);
}

inline CancellationToken Component::destroyCancellationToken() const {
    return owner_ ? owner_->cancellationToken() : CancellationToken();
}

}  // namespace platform
