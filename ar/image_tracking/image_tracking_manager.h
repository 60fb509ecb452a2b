// The image tracking screen ("Scenes/ImageTracking"): buttons, gestures on the orientation
// holder that every tracked picture's model copy follows, snapshot, record and back.
#pragma once

#include <memory>

#include "capture/rgba_image.h"
#include "platform/content_packages.h"
#include "platform/frame_loop.h"
#include "platform/input.h"
#include "platform/scene/component.h"
#include "platform/tasks.h"
#include "session/game_manager.h"

namespace platform {
class GameObject;
}
namespace platform::ui {
class Button;
class Canvas;
}  // namespace platform::ui
namespace capture {
class CaptureGraphics;
}

namespace ar {

/// The orientation holder's default turn about the vertical axis, degrees.
inline constexpr float HOLDER_DEFAULT_YAW = 180.0f;

/// What the image tracking screen uses; every service must outlive the screen.
struct ImageTrackingManagerContext {
    const platform::Input& input;
    const platform::FrameLoop& loop;
    platform::TaskScheduler& tasks;
    platform::ContentPackages& packages;
    session::GameManager& game;
    /// Reads the rendered screen for snapshots; null: the snapshot button does nothing.
    capture::CaptureGraphics* graphics = nullptr;
};

/// Controller of "Scenes/ImageTracking". The scene sets the references before it starts.
class ImageTrackingManager : public platform::Component {
public:
    explicit ImageTrackingManager(ImageTrackingManagerContext context) : context_(context) {}

    platform::ui::Button* Btn_Cancel = nullptr;
    platform::ui::Button* Btn_Scale = nullptr;
    platform::ui::Button* Btn_Rotate = nullptr;
    platform::ui::Button* Btn_ScreanShot = nullptr;
    platform::ui::Button* Btn_Record = nullptr;
    platform::ui::Button* Btn_Default = nullptr;
    platform::ui::Canvas* CanvasGroup = nullptr;
    platform::GameObject* ShareWindowObj = nullptr;
    platform::GameObject* RecordWindowObj = nullptr;
    std::shared_ptr<capture::RgbaImage> TempScreenShotTex;
    bool canScale = false;
    bool canRotate = false;

    void GoBtnScale();
    void GoBtnRotate();
    void GoDefault();
    void GoBtnCancel();
    void TakeScreenShot();
    void GoRecord();

protected:
    void Start() override;
    void Update() override;

private:
    ImageTrackingManagerContext context_;
};

}  // namespace ar
