// The press tracker of the AR screens' gesture surface.
#pragma once

#include "platform/scene/component.h"
#include "session/game_manager.h"

namespace platform::ui {
struct PointerEventData;
}

namespace ar {

/// Keeps `GameManager.IsPressed` true while a pointer that went down on this object is held.
/// Needs an EventTrigger on its object (added when missing); adds a pointer-down and a
/// pointer-up entry when it starts.
class ARScale : public platform::Component {
public:
    explicit ARScale(session::GameManager& game) : game_(&game) {}

    void OnPointerDownDelegate(platform::ui::PointerEventData& data);
    void OnPointerUpDelegate(platform::ui::PointerEventData& data);

protected:
    void Start() override;

private:
    session::GameManager* game_;
};

}  // namespace ar
