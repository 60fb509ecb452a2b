// The body-tracking screen's controls.
#include "ar/body_tracking/body_tracking_ui.h"

#include "ar/controls/screen_controls.h"
#include "platform/scene/game_object.h"
#include "platform/scene/scene_manager.h"
#include "platform/ui/selectable.h"

namespace ar {

// Connects the body-tracking screen's three buttons to their actions; snapshot and recording are
// passed on to the functions shared by the AR screens. A button left null is skipped, so the
// others still work.
void TrackingControls::Start() {
    if (Btn_Cancel) Btn_Cancel->onClick.AddListener([this] { GoBtnCancel(); });
    if (Btn_ScreanShot) Btn_ScreanShot->onClick.AddListener([this] { TakeScreenShot(); });
    if (Btn_Record) Btn_Record->onClick.AddListener([this] { GoRecord(); });
}

void TrackingControls::GoBtnCancel() {
    // GoBackToCatalogue takes the same two steps but logs first; this screen leaves without a log
    // line.
    context_.packages.UnloadAllPackages();
    gameObject().sceneManager().LoadScene("Asset");
}

void TrackingControls::TakeScreenShot() {
    StartSnapshot(context_.tasks, context_.loop, context_.graphics,
            {CanvasGroup, ShareWindowObj, &TempScreenShotTex}, destroyCancellationToken());
}

void TrackingControls::GoRecord() {
    OpenRecordWindow(RecordWindowObj);
}

}  // namespace ar
