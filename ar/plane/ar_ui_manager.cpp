// The plane placement screen.
#include "ar/plane/ar_ui_manager.h"

#include <glm/geometric.hpp>

#include "ar/gestures/gesture_step.h"
#include "platform/scene/game_object.h"
#include "platform/scene/scene_manager.h"
#include "platform/scene/transform.h"
#include "platform/ui/canvas.h"
#include "platform/ui/selectable.h"
#include "platform/ui/text.h"

namespace ar {

// Runs the plane placement screen, which switches between searching for a spot and showing the
// model there. While ShowPlane is set, each Update casts a ray from the screen centre and moves
// baseObj, and the arrow with it, to the first hit that is far enough away; the first such hit
// also makes the hidden model copy under baseObj. GoBtnClick ends the search and reveals the copy,
// or hides it and searches again. Gestures act on baseObj, so the copy follows them.
void ARUIManager::Start() {
    if (Btn_Cancel) Btn_Cancel->onClick.AddListener([this] { GoBtnCancel(); });
    if (Btn_Clcik) Btn_Clcik->onClick.AddListener([this] { GoBtnClick(); });
    if (Btn_Default) Btn_Default->onClick.AddListener([this] { GoDefault(); });
    if (Btn_Scale) Btn_Scale->onClick.AddListener([this] { GoBtnScale(); });
    if (Btn_Rotate) Btn_Rotate->onClick.AddListener([this] { GoBtnRotate(); });
    if (Btn_ScreanShot) Btn_ScreanShot->onClick.AddListener([this] { TakeScreenShot(); });
    if (Btn_Record) Btn_Record->onClick.AddListener([this] { GoRecord(); });

    // FindPlane relies on baseObj being there, so it is made here, before the first Update.
    baseObj = &gameObject().sceneManager().CreateObject("ModelsBase");
    if (AR_SessionOrigin) baseObj->transform().SetParent(&AR_SessionOrigin->transform(), true);
    aRPlaneManager = &context_.session.planes();
    arRaycast = &context_.session.raycaster();
}

void ARUIManager::Update() {
    // Detected planes are never drawn: the session keeps them as data only.
    FindPlane();
    // Works in both modes. Gestures change only scale and rotation, so they do not disturb the
    // position that FindPlane sets.
    if (context_.game.IsPressed && baseObj) {
        GestureStep(baseObj->transform(), context_.input, context_.loop.DeltaTime(), canScale,
                canRotate);
    }
}

void ARUIManager::FindPlane() {
    if (!ShowPlane) return;
    // Hidden first and shown again only for an accepted hit, which lets the hint below read the
    // arrow's state as this frame's result.
    if (AR_ArrowCenter) AR_ArrowCenter->SetActive(false);
    mousePos = {static_cast<float>(context_.loop.ScreenWidth() / 2),
            static_cast<float>(context_.loop.ScreenHeight() / 2)};
    if (arRaycast && arRaycast->Raycast(mousePos, hits)) {
        const platform::Vector3 viewer = AR_Camera ? AR_Camera->transform().position()
                                                   : context_.session.CameraPose().position;
        for (const platform::ar::RaycastHit& hit : hits) {
            const platform::Vector3 p = hit.pose.position;
            // Hits at or within the minimum distance are passed over; the first one beyond it is
            // used, and the break at the end of the loop body ignores the rest.
            if (glm::length(p - viewer) <= MIN_PLACEMENT_DISTANCE) continue;
            // The first placement takes the game manager's model; later ones use the model
            // remembered in loadModel, so the arrow keeps the rotation of the model that was
            // copied.
            platform::GameObject* model =
                    isInstantiated ? loadModel.get() : context_.game.loadModel.get();
            const platform::Quaternion rotation =
                    model ? model->transform().rotation() : platform::IdentityRotation();
            if (!isInstantiated) {
                if (!model) break;  // the packages are gone: nothing to place
                loadModel = model;
                auto& copy = gameObject().sceneManager().Instantiate(
                        *model, platform::Vector3(0.0f), rotation);
                copy.transform().SetParent(&baseObj->transform(), true);
                // Stays hidden during the search; GoBtnClick shows it.
                copy.SetActive(false);
                instantiatedModel = &copy;
                // Only the first placement sets the rotation. Later hits change the position
                // alone, so turns made by gesture survive a new search.
                baseObj->transform().SetRotation(rotation);
                isInstantiated = true;
            }
            baseObj->transform().SetPosition(p);
            if (AR_ArrowCenter) {
                AR_ArrowCenter->transform().SetPositionAndRotation(p, rotation);
                AR_ArrowCenter->SetActive(true);
            }
            break;
        }
    }
    if (DesTxet)
        DesTxet->SetText(AR_ArrowCenter && AR_ArrowCenter->activeSelf() ? "" : FIND_PLANE_HINT);
}

void ARUIManager::GoBtnClick() {
    // Once this is false FindPlane returns at once, so baseObj stays at the last accepted hit.
    ShowPlane = !ShowPlane;
    if (aRPlaneManager) aRPlaneManager->SetEnabled(ShowPlane);
    if (platform::GameObject* copy = instantiatedModel.get()) copy->SetActive(!ShowPlane);
    // FindPlane no longer touches the arrow after the search ends, so it has to be hidden here.
    if (AR_ArrowCenter) AR_ArrowCenter->SetActive(ShowPlane);
    // Orange marks the placed state, the opposite of the flag, so FlipToggle, which tints by the
    // flag itself, would not fit.
    TintToggle(Btn_Clcik, !ShowPlane);
}

void ARUIManager::GoBtnScale() {
    FlipToggle(canScale, Btn_Scale);
}

void ARUIManager::GoBtnRotate() {
    FlipToggle(canRotate, Btn_Rotate);
}

void ARUIManager::GoDefault() {
    if (!baseObj) return;
    baseObj->transform().SetLocalScale(platform::Vector3(1.0f));
    // Before the first placement there is no remembered model, and only the scale is reset. The
    // position is kept in either case.
    if (platform::GameObject* model = loadModel.get())
        baseObj->transform().SetRotation(model->transform().rotation());
}

void ARUIManager::GoBtnCancel() {
    GoBackToCatalogue(context_.packages, gameObject().sceneManager());
}

void ARUIManager::GoRecord() {
    OpenRecordWindow(RecordWindowObj);
}

void ARUIManager::TakeScreenShot() {
    StartSnapshot(context_.tasks, context_.loop, context_.graphics,
            {CanvasGroup, ShareWindowObj, &TempScreenShotTex}, destroyCancellationToken());
}

}  // namespace ar
