// The desktop AR backends of the AR screens: a virtual room or a real camera picture, each an
// AR session with what draws its camera picture behind the content.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "engine/core/status.h"
#include "platform/ar_session.h"
#include "platform/gfx/render_device.h"
#include "platform/scene/scene_manager.h"

namespace app::ar_backends {

/// One AR session and its camera picture. Main thread; the backend must outlive the scenes
/// that show it.
class ArBackend {
public:
    virtual ~ArBackend() = default;
    virtual platform::ar::ArSession& session() = 0;
    /// Adds the camera picture to an AR scene being built: objects drawn by `arCamera` behind
    /// the content (in the world, or under the camera). Nothing without a render device.
    virtual void BuildBackdrop(platform::SceneManager& scenes, platform::GameObject& arCamera) = 0;
    /// Moves the viewer where the backend lets the user walk (the room; a camera stays put):
    /// see engine::ar::RoomArSession::MoveCamera.
    virtual void MoveCamera(platform::Vector3 move, float yawDegrees, float pitchDegrees) {
        (void)move, (void)yawDegrees, (void)pitchDegrees;
    }
};

struct ArBackendOptions {
    /// The screen the session's raycasts refer to, pixels.
    int screenWidth = 1080;
    int screenHeight = 1920;
    /// Same input, same frames: tracking on the calling thread, and a camera clip delivers
    /// every frame, one per screen frame, waiting for each.
    bool deterministic = false;
    /// Camera backend: the camera's height (m), downward pitch (degrees) and horizontal field
    /// of view (degrees).
    float cameraHeightMetres = 1.4f;
    float cameraPitchDegrees = 30.0f;
    float cameraFovDegrees = 60.0f;
    /// Camera backend: start the clip again at its end.
    bool loop = false;
};

/// The room file shipped for a mode: a floor for "plane", a floor and a table with a printed
/// picture for "image".
std::filesystem::path DefaultRoom(const std::string& mode);

/// The room of `roomFile` drawn as textured planes (its planes, and the printed pictures on
/// them). `device` (may be null: nothing is drawn) must outlive the backend. Fails naming the
/// file for a room that cannot be read.
engine::Expected<std::unique_ptr<ArBackend>> OpenRoomBackend(const std::filesystem::path& roomFile,
        platform::gfx::RenderDevice* device, const ArBackendOptions& options);

/// The camera source `source` (a video file, a still picture or a V4L2 device such as
/// "/dev/video0") as the camera picture, over a floor at the configured height and pitch.
/// `device` uploads the frames and must outlive the backend. Fails with the source's reason
/// when it cannot be opened.
engine::Expected<std::unique_ptr<ArBackend>> OpenCameraBackend(const std::string& source,
        platform::gfx::RenderDevice& device, const ArBackendOptions& options);

}  // namespace app::ar_backends
