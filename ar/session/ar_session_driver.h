// Advances the scene's AR session once per frame and puts the AR camera where the session
// says the viewer is, before the screens look at either.
#pragma once

#include "platform/ar_session.h"
#include "platform/frame_loop.h"
#include "platform/scene/component.h"

namespace platform {
class Camera;
}

namespace ar {

/// On the AR session origin, created before the screen's controller so that it updates first.
class ArSessionDriver : public platform::Component {
public:
    /// Both must outlive the component.
    ArSessionDriver(platform::ar::ArSession& session, const platform::FrameLoop& loop)
            : session_(&session), loop_(&loop) {}

    /// The AR camera object; its pose (and the camera's field of view) follows the session.
    platform::GameObject* AR_Camera = nullptr;

protected:
    void Update() override;

private:
    platform::ar::ArSession* session_;
    const platform::FrameLoop* loop_;
};

}  // namespace ar
