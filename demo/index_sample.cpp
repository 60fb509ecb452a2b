// The demo index.
#include "demo/index_sample.h"

#include "demo/go_to_scene_button.h"
#include "platform/log.h"
#include "platform/scene/scene_manager.h"

namespace demo {

void IndexSample::Start() {
    context_.tasks.Start(BuildList(), destroyCancellationToken());
}

platform::Task<> IndexSample::BuildList() {
    if (!context_.permissions.HasUserAuthorizedPermission(CAMERA_PERMISSION)) {
        context_.permissions.RequestUserPermission(CAMERA_PERMISSION);
        // The system dialog pauses the app until it is answered; the list follows either
        // answer, so one frame later is soon enough.
        co_await platform::NextFrame();
    }
    if (!buttonPrefab) {
        platform::LogError("demo index: no button template");
        co_return;
    }
    for (const SceneInfo& info : scenes) {
        platform::GameObject& copy = gameObject().sceneManager().Instantiate(*buttonPrefab, parent);
        copy.SetName(info.displayName);
        if (auto* button = copy.GetComponent<GoToSceneButton>()) {
            button->sceneName = info.path;
            button->SetDisplayName(info.displayName);
        }
        buttons_.push_back(&copy);
    }
}

}  // namespace demo
