// The AR screens' shared button actions.
#include "ar/controls/screen_controls.h"

#include "ar/snapshot/take_ss_and_share.h"
#include "capture/record_window.h"
#include "capture/share_window.h"
#include "platform/log.h"
#include "platform/scene/game_object.h"
#include "platform/ui/selectable.h"

namespace ar {

// Holds the button actions that several AR screens share, as free functions that keep no state:
// the caller hands in the button, flag, window object or service. A toggle's state stays in the
// caller's flag, and the tint is derived from it after each flip.
void TintToggle(platform::ui::Button* button, bool on) {
    if (!button) return;
    if (platform::ui::Graphic* image = button->targetGraphic())
        image->SetColor(on ? TINT_ORANGE : TINT_WHITE);
}

void FlipToggle(bool& flag, platform::ui::Button* button) {
    // The flag flips even when the button is null; only the tint is skipped then.
    flag = !flag;
    TintToggle(button, flag);
}

void GoBackToCatalogue(platform::ContentPackages& packages, platform::SceneManager& scenes) {
    platform::LogInfo("Go Cancel");
    packages.UnloadAllPackages();
    scenes.LoadScene("Asset");
}

void OpenRecordWindow(platform::GameObject* recordWindowObj) {
    if (auto* record = recordWindowObj ? recordWindowObj->GetComponent<capture::RecordWindow>()
                                       : nullptr) {
        record->InitRecord();
    }
}

void StartSnapshot(platform::TaskScheduler& tasks, const platform::FrameLoop& screen,
        capture::CaptureGraphics* graphics, const SnapshotTarget& target,
        platform::CancellationToken token) {
    SnapshotCapture capture;
    capture.CanvasGroup = target.CanvasGroup;
    // An object without a ShareWindow gives the same null as no object, and the capture is started
    // either way.
    capture.shareWindow = target.ShareWindowObj
            ? target.ShareWindowObj->GetComponent<capture::ShareWindow>()
            : nullptr;
    capture.TempScreenShotTex = target.TempScreenShotTex;
    // The task keeps this pointer after the call has returned, so the frame loop has to outlive
    // the task, as does the graphics service.
    capture.screen = &screen;
    capture.graphics = graphics;
    tasks.Start(TakeSSAndShare(std::move(capture)), std::move(token));
}

}  // namespace ar
