// A checked reference to a scene object: empty once the object is destroyed.
#pragma once

#include <cstddef>

#include "platform/cancellation.h"
#include "platform/scene/game_object.h"

namespace platform {

/// Refers to a scene object without owning it and without dangling: `get()` is null once the
/// object was destroyed (its destroy token is cancelled), whatever owned it (a scene, the
/// package loader). Copyable; any copy sees the same object. Check it on the main thread, and
/// do not keep the pointer `get()` returns past the current step.
///
///     platform::ObjectRef model(&loaded);
///     if (platform::GameObject* object = model.get()) object->SetActive(true);
class ObjectRef {
public:
    ObjectRef() = default;
    ObjectRef(std::nullptr_t) {}
    ObjectRef(GameObject* object)
            : object_(object), alive_(object ? object->cancellationToken() : CancellationToken()) {}

    /// The object, or null when there is none or it was destroyed.
    GameObject* get() const { return object_ && !alive_.IsCancelled() ? object_ : nullptr; }
    GameObject* operator->() const { return get(); }
    explicit operator bool() const { return get() != nullptr; }

    friend bool operator==(const ObjectRef& ref, std::nullptr_t) { return ref.get() == nullptr; }
    friend bool operator==(const ObjectRef& ref, const GameObject* object) {
        return ref.get() == object;
    }

private:
    GameObject* object_ = nullptr;
    CancellationToken alive_;
};

}  // namespace platform
