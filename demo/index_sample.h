// The demo index: one button per demo screen, made after the camera has been asked for.
#pragma once

#include <string>
#include <vector>

#include "demo/scene_path.h"
#include "platform/permissions.h"
#include "platform/scene/component.h"
#include "platform/scene/game_object.h"
#include "platform/tasks.h"

namespace demo {

inline constexpr const char* CAMERA_PERMISSION = "android.permission.CAMERA";

/// What the index uses; every service must outlive the screen.
struct IndexSampleContext {
    platform::Permissions& permissions;
    platform::TaskScheduler& tasks;
};

/// Controller of the index screen. When it starts it asks for the camera (most demos need
/// it) unless already allowed, waits for the answer without looking at it, then copies
/// `buttonPrefab` (a template holding a GoToSceneButton) under `parent` once per entry of
/// `scenes`, in order.
class IndexSample : public platform::Component {
public:
    struct SceneInfo {
        std::string displayName;
        ScenePath path;
    };

    platform::Transform* parent = nullptr;
    const platform::GameObject* buttonPrefab = nullptr;
    std::vector<SceneInfo> scenes;

    explicit IndexSample(IndexSampleContext context) : context_(context) {}

    /// The buttons made so far, in list order.
    const std::vector<platform::GameObject*>& buttons() const { return buttons_; }

protected:
    void Start() override;

private:
    platform::Task<> BuildList();

    IndexSampleContext context_;
    std::vector<platform::GameObject*> buttons_;
};

}  // namespace demo
