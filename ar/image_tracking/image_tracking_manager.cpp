// The image tracking screen.
#include "ar/image_tracking/image_tracking_manager.h"

#include "ar/controls/screen_controls.h"
#include "ar/gestures/gesture_step.h"
#include "platform/scene/game_object.h"
#include "platform/scene/scene_manager.h"
#include "platform/scene/transform.h"
#include "platform/ui/selectable.h"

namespace ar {

// Runs the image tracking screen, where gestures act on one holder object instead of on the
// models. Start binds the buttons, makes the holder and publishes it as the game manager's
// baseObject; Update applies gestures to it while IsPressed is set. The model copy on each tracked
// picture reads the holder every frame, so this class needs no list of them. Both gesture modes
// start off, and their buttons switch them independently.
void ImageTrackingManager::Start() {
    if (Btn_Cancel) Btn_Cancel->onClick.AddListener([this] { GoBtnCancel(); });
    if (Btn_Scale) Btn_Scale->onClick.AddListener([this] { GoBtnScale(); });
    if (Btn_Rotate) Btn_Rotate->onClick.AddListener([this] { GoBtnRotate(); });
    if (Btn_ScreanShot) Btn_ScreanShot->onClick.AddListener([this] { TakeScreenShot(); });
    if (Btn_Record) Btn_Record->onClick.AddListener([this] { GoRecord(); });
    if (Btn_Default) Btn_Default->onClick.AddListener([this] { GoDefault(); });

    auto& holder = gameObject().sceneManager().CreateObject("OrientationHolder");
    holder.transform().SetLocalRotation(platform::EulerDegrees(0.0f, HOLDER_DEFAULT_YAW, 0.0f));
    context_.game.baseObject = &holder;
}

void ImageTrackingManager::Update() {
    if (!context_.game.IsPressed) return;
    if (platform::GameObject* holder = context_.game.baseObject.get()) {
        GestureStep(holder->transform(), context_.input, context_.loop.DeltaTime(), canScale,
                canRotate);
    }
}

void ImageTrackingManager::GoBtnScale() {
    FlipToggle(canScale, Btn_Scale);
}

void ImageTrackingManager::GoBtnRotate() {
    FlipToggle(canRotate, Btn_Rotate);
}

void ImageTrackingManager::GoDefault() {
    // Undoes the gestures by restoring scale 1 and the yaw that Start gave the holder. The
    // canScale and canRotate modes stay as they are.
    platform::GameObject* holder = context_.game.baseObject.get();
    if (!holder) return;
    holder->transform().SetLocalScale(platform::Vector3(1.0f));
    holder->transform().SetRotation(platform::EulerDegrees(0.0f, HOLDER_DEFAULT_YAW, 0.0f));
}

void ImageTrackingManager::GoBtnCancel() {
    GoBackToCatalogue(context_.packages, gameObject().sceneManager());
}

void ImageTrackingManager::TakeScreenShot() {
    // The target carries the address of TempScreenShotTex, a member, so the task is tied to this
    // component's token.
    StartSnapshot(context_.tasks, context_.loop, context_.graphics,
            {CanvasGroup, ShareWindowObj, &TempScreenShotTex}, destroyCancellationToken());
}

void ImageTrackingManager::GoRecord() {
    OpenRecordWindow(RecordWindowObj);
}

}  // namespace ar
