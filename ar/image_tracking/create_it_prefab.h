// The template's part on each tracked picture: the model copy stands on the picture's centre
// but takes the orientation holder's rotation and scale, so it stays upright.
#pragma once

#include "platform/scene/component.h"
#include "platform/scene/object_ref.h"
#include "session/game_manager.h"

namespace platform {
class GameObject;
}

namespace ar {

class CreateITPrefab : public platform::Cloneable<CreateITPrefab> {
public:
    explicit CreateITPrefab(session::GameManager& game) : game_(&game) {}

    /// Fixed to the picture, turned 90° about its x axis, at half size.
    platform::GameObject* direction = nullptr;
    /// Holds the model copy; takes the orientation holder's rotation and scale.
    platform::GameObject* ScaleAndRotate = nullptr;
    platform::ObjectRef instantiatedModel;

    void OnCloned(const platform::CloneMap& map) override;

protected:
    void Start() override;
    void Update() override;

private:
    void PlaceDirection();

    session::GameManager* game_;
};

}  // namespace ar
