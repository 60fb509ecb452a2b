// The AR session's frame.
#include "ar/session/ar_session_driver.h"

#include <cmath>

#include "platform/scene/game_object.h"
#include "platform/scene/mesh_renderer.h"
#include "platform/scene/transform.h"

namespace ar {

// Advances the session first, so that the pose copied to the camera object belongs to this frame,
// then derives the vertical field of view from the session's horizontal one and the current screen
// shape.
void ArSessionDriver::Update() {
    session_->Update(loop_->DeltaTime());
    if (!AR_Camera) return;
    const platform::ar::Pose pose = session_->CameraPose();
    AR_Camera->transform().SetPositionAndRotation(pose.position, pose.rotation);
    auto* camera = AR_Camera->GetComponent<platform::Camera>();
    if (!camera || loop_->ScreenWidth() <= 0 || loop_->ScreenHeight() <= 0) return;
    // The camera's field of view is vertical; the session's is horizontal.
    const float aspect =
            static_cast<float>(loop_->ScreenWidth()) / static_cast<float>(loop_->ScreenHeight());
    const float halfWidth = std::tan(glm::radians(session_->HorizontalFovDegrees()) * 0.5f);
    // At 60° horizontal on a 1080 × 1920 screen, halfWidth is 0.577 and aspect 0.5625, which gives
    // about 91.5° vertical.
    camera->fieldOfView = glm::degrees(2.0f * std::atan(halfWidth / aspect));
}

}  // namespace ar
