// The body-tracking screen's controls: back to the catalogue, snapshot and recording. Two
// interchangeable components carry them, BodyTrackingUI and TrackingUIManager.
#pragma once

#include <memory>

#include "capture/rgba_image.h"
#include "platform/content_packages.h"
#include "platform/frame_loop.h"
#include "platform/scene/component.h"
#include "platform/tasks.h"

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

/// What the controls use; every service must outlive the screen.
struct TrackingControlsContext {
    platform::ContentPackages& packages;
    platform::TaskScheduler& tasks;
    const platform::FrameLoop& loop;
    /// Reads the rendered screen for snapshots; null: the snapshot button does nothing.
    capture::CaptureGraphics* graphics = nullptr;
};

/// The controls' fields and behaviour. When the screen starts it binds Btn_Cancel to
/// GoBtnCancel, Btn_ScreanShot to TakeScreenShot and Btn_Record to GoRecord. They never touch
/// the character or the pose pipeline. Main thread; the scene sets the references first.
class TrackingControls : public platform::Component {
public:
    explicit TrackingControls(TrackingControlsContext context) : context_(context) {}

    platform::ui::Button* Btn_Cancel = nullptr;
    platform::ui::Button* Btn_ScreanShot = nullptr;
    platform::ui::Button* Btn_Record = nullptr;
    platform::ui::Canvas* CanvasGroup = nullptr;
    platform::GameObject* ShareWindowObj = nullptr;
    platform::GameObject* RecordWindowObj = nullptr;
    /// The last snapshot; the share window owns it from hand-over.
    std::shared_ptr<capture::RgbaImage> TempScreenShotTex;

    /// Unloads every content package with its objects and loads the catalogue ("Asset");
    /// writes nothing to the log.
    void GoBtnCancel();
    /// The snapshot capture of the AR screens on this screen's canvas (frame task
    /// TakeSSAndShare, ended with the screen).
    void TakeScreenShot();
    /// InitRecord of the record window on RecordWindowObj (nothing when there is none).
    void GoRecord();

protected:
    void Start() override;

private:
    TrackingControlsContext context_;
};

/// The controls as the body-tracking scene may carry them.
class BodyTrackingUI final : public TrackingControls {
public:
    using TrackingControls::TrackingControls;
};

/// The same controls under the other name a body-tracking scene may use.
class TrackingUIManager final : public TrackingControls {
public:
    using TrackingControls::TrackingControls;
};

}  // namespace ar
