// The plane placement screen ("Scenes/AR"): a placement indicator follows the floor or table
// at the screen centre; a toggle places the model there or takes it back into searching.
#pragma once

#include <memory>
#include <vector>

#include "ar/controls/screen_controls.h"
#include "capture/rgba_image.h"
#include "platform/ar_session.h"
#include "platform/content_packages.h"
#include "platform/frame_loop.h"
#include "platform/input.h"
#include "platform/scene/component.h"
#include "platform/scene/object_ref.h"
#include "platform/tasks.h"
#include "session/game_manager.h"

namespace platform {
class GameObject;
}
namespace platform::ui {
class Button;
class Canvas;
class Text;
}  // namespace platform::ui
namespace capture {
class CaptureGraphics;
}

namespace ar {

inline constexpr const char* FIND_PLANE_HINT = "Move the phone to find a plane";
/// Hits this close to the viewer (metres, inclusive) are too near to stand the model on.
inline constexpr float MIN_PLACEMENT_DISTANCE = 1.5f;

/// What the plane placement screen uses; every service must outlive the screen.
struct ARUIManagerContext {
    platform::ar::ArSession& session;
    const platform::Input& input;
    const platform::FrameLoop& loop;
    platform::TaskScheduler& tasks;
    platform::ContentPackages& packages;
    session::GameManager& game;
    /// Reads the rendered screen for snapshots; null: the snapshot button does nothing.
    capture::CaptureGraphics* graphics = nullptr;
};

/// Controller of "Scenes/AR". The scene sets the references before the screen starts.
class ARUIManager : public platform::Component {
public:
    explicit ARUIManager(ARUIManagerContext context) : context_(context) {}

    platform::ui::Button* Btn_Cancel = nullptr;
    platform::ui::Button* Btn_Clcik = nullptr;
    platform::ui::Button* Btn_Scale = nullptr;
    platform::ui::Button* Btn_Rotate = nullptr;
    platform::ui::Button* Btn_ScreanShot = nullptr;
    platform::ui::Button* Btn_Record = nullptr;
    platform::ui::Button* Btn_Default = nullptr;
    platform::GameObject* AR_SessionOrigin = nullptr;
    platform::GameObject* AR_Camera = nullptr;
    platform::GameObject* AR_ArrowCenter = nullptr;
    platform::ui::Canvas* CanvasGroup = nullptr;
    platform::ui::Text* DesTxet = nullptr;
    platform::GameObject* ShareWindowObj = nullptr;
    platform::GameObject* RecordWindowObj = nullptr;

    platform::ar::PlaneManager* aRPlaneManager = nullptr;
    bool ShowPlane = true;
    platform::ObjectRef loadModel;
    platform::ObjectRef instantiatedModel;
    const platform::ar::Raycaster* arRaycast = nullptr;
    std::vector<platform::ar::RaycastHit> hits;
    platform::Vector2 mousePos{0.0f};
    bool isInstantiated = false;
    platform::GameObject* baseObj = nullptr;
    std::shared_ptr<capture::RgbaImage> TempScreenShotTex;
    bool canScale = false;
    bool canRotate = false;

    void FindPlane();
    void GoBtnClick();
    void GoBtnScale();
    void GoBtnRotate();
    void GoDefault();
    void GoBtnCancel();
    void GoRecord();
    void TakeScreenShot();

protected:
    void Start() override;
    void Update() override;

private:
    ARUIManagerContext context_;
};

}  // namespace ar
