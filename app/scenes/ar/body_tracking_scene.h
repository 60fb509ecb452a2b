// The body-tracking screen's scene: "Scenes/BodyTracking".
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/scenes/capture_overlays/capture_overlays.h"
#include "ml/base_image_model.h"
#include "platform/camera.h"
#include "platform/content_packages.h"
#include "platform/frame_loop.h"
#include "platform/gfx/graphics_device.h"
#include "platform/gfx/primitive_drawer.h"
#include "platform/rig.h"
#include "platform/scene/scene_manager.h"
#include "platform/tasks.h"
#include "session/game_manager.h"

namespace capture {
class CaptureGraphics;
}

namespace app::ar_scenes {

inline constexpr const char* BODY_TRACKING_SCENE = "Scenes/BodyTracking";

/// What the body-tracking screen uses, borrowed from the composition root: each must outlive
/// the scene.
struct BodyTrackingServices {
    platform::TaskScheduler& tasks;
    platform::FrameLoop& loop;
    platform::ContentPackages& packages;
    session::GameManager& game;
    platform::RigService& rigs;
    /// Draws the camera picture behind the character; null: a plain background.
    platform::gfx::GraphicsDevice* device = nullptr;
    /// Reads the rendered screen for snapshots; null: no snapshots.
    capture::CaptureGraphics* graphics = nullptr;
    /// The share and record windows' services; null: the scene carries no capture windows.
    const capture_overlays::CaptureServices* capture = nullptr;
    /// What the pose models run on; none: the screen shows why it cannot track.
    std::optional<ml::ImageModelServices> models;
    /// The debug drawing's primitive drawer; null: the screen shows why it cannot track.
    std::function<std::unique_ptr<platform::gfx::PrimitiveDrawer>()> makeDrawer;
    /// The live camera (kept by the root while the scene lives); null or returning null: none.
    std::function<platform::CameraSource*()> camera;
    /// A clip for the video input mode instead of the camera; empty: the camera.
    std::string videoClip;
    /// Opens a clip for the video input mode (it loops).
    std::function<std::unique_ptr<platform::CameraSource>(const std::string&)> openClip;
    /// The landmark model file in the streaming-assets folder.
    std::string landmarkModel = "pose_landmark_lite.tflite";
    /// One asynchronous pass at a time on the workers (off: every picture synchronously).
    bool runBackground = true;
};

void RegisterBodyTrackingScene(
        platform::SceneManager& scenes, const BodyTrackingServices& services);
void BuildBodyTrackingScene(platform::SceneManager& scenes, const BodyTrackingServices& services);

}  // namespace app::ar_scenes
