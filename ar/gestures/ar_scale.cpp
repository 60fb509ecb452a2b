// The press tracker.
#include "ar/gestures/ar_scale.h"

#include "platform/scene/game_object.h"
#include "platform/ui/event_system.h"

namespace ar {

// Turns pointer presses on this object into the shared IsPressed flag, which the image tracking
// and plane screens check each frame before they apply gestures. Start reuses the object's
// EventTrigger or adds one, then registers the two handlers that set and clear the flag.
void ARScale::Start() {
    auto* trigger = gameObject().GetComponent<platform::ui::EventTrigger>();
    if (!trigger) trigger = &gameObject().AddComponent<platform::ui::EventTrigger>();
    trigger->AddEntry(platform::ui::EventTriggerType::POINTER_DOWN)
            .AddListener(
                    [this](platform::ui::PointerEventData& data) { OnPointerDownDelegate(data); });
    trigger->AddEntry(platform::ui::EventTriggerType::POINTER_UP)
            .AddListener(
                    [this](platform::ui::PointerEventData& data) { OnPointerUpDelegate(data); });
}

void ARScale::OnPointerDownDelegate(platform::ui::PointerEventData&) {
    game_->IsPressed = true;
}

void ARScale::OnPointerUpDelegate(platform::ui::PointerEventData&) {
    game_->IsPressed = false;
}

}  // namespace ar
