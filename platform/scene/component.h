// The base class of everything attached to a scene object: screens, UI elements, behaviours.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>

#include "platform/cancellation.h"

namespace platform {

class GameObject;
class Transform;
class CloneMap;

namespace detail {
struct ComponentLifecycle;
}  // namespace detail

/// A component lives on one GameObject, which owns it. The scene runtime calls its lifecycle
/// steps on the main thread:
///
///  - Awake: once, when the object is first active in the hierarchy (at once for a component
///    added to an active object, otherwise when the object is activated), even if disabled.
///  - OnEnable / OnDisable: each time the component becomes active-and-enabled or stops being
///    so (its own enabled flag, SetActive on the object or an ancestor, reparenting, and
///    OnDisable once more before destruction).
///  - Start: once, in the UPDATE phase before its first Update, when active and enabled.
///  - Update: every frame in the UPDATE phase; LateUpdate: every frame in LATE_UPDATE.
///  - OnDestroy: once, at the end of the frame in which the component or its object was
///    destroyed (AFTER_RENDER), only if Awake ran.
///
/// Exceptions thrown by a step are caught by the runtime, logged at error level with the
/// object's name, and the frame carries on.
///
/// Copies of an object template (SceneManager::Instantiate) copy components through Clone();
/// derive from Cloneable<Derived> to get it from the copy constructor, and override OnCloned
/// to point references into the template at the copy's objects.
///
///     class Spinner : public platform::Cloneable<Spinner> {
///     public:
///         float degreesPerSecond = 20.0f;
///     protected:
///         void Update() override { transform().Rotate({0, degreesPerSecond * dt, 0}); }
///     };
///     object.AddComponent<Spinner>().degreesPerSecond = 45.0f;
class Component {
public:
    virtual ~Component() = default;
    Component& operator=(const Component&) = delete;

    /// The object this component is attached to. Valid from AddComponent until destruction.
    GameObject& gameObject() const { return *owner_; }
    Transform& transform() const;

    /// The component's own switch. Turning it off calls OnDisable (if it was active), turning
    /// it on calls OnEnable (if the object is active in the hierarchy).
    bool enabled() const { return enabled_; }
    void SetEnabled(bool enabled);

    /// True while the component is enabled and its object is active in the hierarchy (between
    /// OnEnable and OnDisable).
    bool isActiveAndEnabled() const { return (state_ & ENABLED_CALLED) != 0; }

    /// True once Destroy() was called on it or its object.
    bool isDestroyed() const { return (state_ & DESTROY_PENDING) != 0; }

    /// Cancelled when the component's object is destroyed; hand it to frame tasks and async
    /// work so that they die with the screen.
    CancellationToken destroyCancellationToken() const;

    /// A new unattached copy of this component (no owner, no lifecycle run yet), or null
    /// when the component cannot be copied; Instantiate then leaves it out and logs an error.
    virtual std::unique_ptr<Component> Clone() const { return nullptr; }

    /// Called on a fresh copy once the whole copied tree exists, before any lifecycle step.
    /// `map` turns objects and components of the original tree into their copies.
    virtual void OnCloned(const CloneMap& map) { (void)map; }

protected:
    Component() = default;
    /// Copies the enabled flag only; owner, lifecycle state and caches start afresh.
    Component(const Component& other) : enabled_(other.enabled_) {}

    virtual void Awake() {}
    virtual void OnEnable() {}
    virtual void Start() {}
    virtual void Update() {}
    virtual void LateUpdate() {}
    virtual void OnDisable() {}
    virtual void OnDestroy() {}

private:
    friend struct detail::ComponentLifecycle;

    enum : std::uint8_t {
        AWOKEN = 1,
        STARTED = 2,
        ENABLED_CALLED = 4,
        DESTROY_PENDING = 8,
        DESTROYED = 16,
    };

    GameObject* owner_ = nullptr;
    bool enabled_ = true;
    std::uint8_t state_ = 0;
    // Which roles (graphic, pointer handler, ...) the UI event system found in this component,
    // computed once on first sight so that routing needs no run-time type checks.
    mutable std::uint32_t uiRoles_ = UI_ROLES_UNKNOWN;
    static constexpr std::uint32_t UI_ROLES_UNKNOWN = 0x80000000u;
};

/// Gives a component a Clone() that uses its copy constructor.
template <typename Derived, typename Base = Component>
class Cloneable : public Base {
public:
    std::unique_ptr<Component> Clone() const override {
        return std::make_unique<Derived>(static_cast<const Derived&>(*this));
    }

protected:
    Cloneable() = default;
    Cloneable(const Cloneable&) = default;
};

/// Maps the objects and components of a copied tree to their copies (see OnCloned).
class CloneMap {
public:
    /// The copy of `original`, or null when it is not part of the copied tree.
    virtual GameObject* FindCopy(const GameObject* original) const = 0;
    virtual Component* FindCopy(const Component* original) const = 0;

    /// The copy when `original` is inside the copied tree, else `original` itself (so a
    /// reference to something outside the template keeps pointing at it).
    template <typename T>
    T* Remap(T* original) const {
        if (!original) return nullptr;
        if constexpr (std::is_base_of_v<GameObject, T>) {
            GameObject* copy = FindCopy(static_cast<const GameObject*>(original));
            return copy ? static_cast<T*>(copy) : original;
        } else {
            Component* copy = FindCopy(static_cast<const Component*>(original));
            return copy ? dynamic_cast<T*>(copy) : original;
        }
    }

protected:
    ~CloneMap() = default;
};

namespace detail {

/// The scene runtime's access to a component's lifecycle. Not for screens.
struct ComponentLifecycle {
    static void SetOwner(Component& c, GameObject* owner) { c.owner_ = owner; }
    static bool Has(const Component& c, std::uint8_t flag) { return (c.state_ & flag) != 0; }
    static void Set(Component& c, std::uint8_t flag) { c.state_ |= flag; }
    static void Clear(Component& c, std::uint8_t flag) {
        c.state_ &= static_cast<std::uint8_t>(~flag);
    }
    static void Awake(Component& c) { c.Awake(); }
    static void OnEnable(Component& c) { c.OnEnable(); }
    static void Start(Component& c) { c.Start(); }
    static void Update(Component& c) { c.Update(); }
    static void LateUpdate(Component& c) { c.LateUpdate(); }
    static void OnDisable(Component& c) { c.OnDisable(); }
    static void OnDestroy(Component& c) { c.OnDestroy(); }
    static void SetEnabledFlag(Component& c, bool enabled) { c.enabled_ = enabled; }
    static std::uint32_t& UiRoles(const Component& c) { return c.uiRoles_; }
    static constexpr std::uint32_t UI_ROLES_UNKNOWN = Component::UI_ROLES_UNKNOWN;

    static constexpr std::uint8_t AWOKEN = Component::AWOKEN;
    static constexpr std::uint8_t STARTED = Component::STARTED;
    static constexpr std::uint8_t ENABLED_CALLED = Component::ENABLED_CALLED;
    static constexpr std::uint8_t DESTROY_PENDING = Component::DESTROY_PENDING;
    static constexpr std::uint8_t DESTROYED = Component::DESTROYED;
};

}  // namespace detail
}  // namespace platform

// The accessors above that need the whole GameObject are defined at its end.
#include "platform/scene/game_object.h"
