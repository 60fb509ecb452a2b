// Component accessors that need the full GameObject.
#include "platform/scene/component.h"

#include "platform/scene/game_object.h"

namespace platform {

// Component accessors that go through the owning object: transform() requires an attached
// component, while the other two also accept a null owner.
Transform& Component::transform() const { return owner_->transform(); }

void Component::SetEnabled(bool enabled) {
    if (enabled_ == enabled) return;
    enabled_ = enabled;
    // The flag is stored first, so the owner sees the new value; an unattached component just
    // keeps it.
    if (owner_) owner_->OnComponentEnabledChanged(*this);
}

CancellationToken Component::destroyCancellationToken() const {
    return owner_ ? owner_->cancellationToken() : CancellationToken();
}

}  // namespace platform
