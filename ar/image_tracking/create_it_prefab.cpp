// The tracked picture's model copy.
#include "ar/image_tracking/create_it_prefab.h"

#include "platform/scene/game_object.h"
#include "platform/scene/scene_manager.h"
#include "platform/scene/transform.h"

namespace ar {
namespace {

// Puts a copy of the loaded model on a tracked picture and poses it again every frame. Start makes
// the copy under ScaleAndRotate and sets the rest poses; Update repeats the fixed poses and takes
// rotation and scale from the game manager's baseObject, so a gesture on that one object reaches
// every copy.
void ResetLocal(platform::GameObject* object) {
    if (!object) return;
    object->transform().SetLocalPositionAndRotation(
            platform::Vector3(0.0f), platform::IdentityRotation());
    object->transform().SetLocalScale(platform::Vector3(1.0f));
}

}  // namespace

void CreateITPrefab::OnCloned(const platform::CloneMap& map) {
    // Without the remap, a clone would go on moving the template's objects instead of its own.
    direction = map.Remap(direction);
    ScaleAndRotate = map.Remap(ScaleAndRotate);
    // Start makes a model for this clone, so the source's reference is dropped.
    instantiatedModel = nullptr;
}

void CreateITPrefab::PlaceDirection() {
    if (!direction) return;
    direction->transform().SetLocalPositionAndRotation(
            platform::Vector3(0.0f), platform::EulerDegrees({90.0f, 0.0f, 0.0f}));
    direction->transform().SetLocalScale(platform::Vector3(0.5f));
}

void CreateITPrefab::Start() {
    if (platform::GameObject* model = game_->loadModel.get(); model && ScaleAndRotate) {
        auto& copy = gameObject().sceneManager().Instantiate(
                *model, platform::Vector3(0.0f), platform::IdentityRotation());
        copy.transform().SetParent(&ScaleAndRotate->transform(), true);
        copy.SetActive(true);
        instantiatedModel = &copy;
    }
    // Runs after the re-parenting, so the copy ends at rest under its parent whatever local pose
    // it had before.
    ResetLocal(ScaleAndRotate);
    ResetLocal(instantiatedModel.get());
    PlaceDirection();
    ResetLocal(&gameObject());
}

void CreateITPrefab::Update() {
    ResetLocal(instantiatedModel.get());
    PlaceDirection();
    if (!ScaleAndRotate) return;
    ScaleAndRotate->transform().SetLocalPosition(platform::Vector3(0.0f));
    if (platform::GameObject* holder = game_->baseObject.get()) {
        // A world rotation, unlike the local position above: the model stays on the picture's
        // centre but does not tilt with it.
        ScaleAndRotate->transform().SetRotation(holder->transform().rotation());
        ScaleAndRotate->transform().SetLocalScale(holder->transform().localScale());
    }
}

}  // namespace ar
