// The engine's parts behind the body-tracking screen: the pose models' services, the overlay's
// primitive drawer and the camera sources.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/composition/model_services.h"
#include "app/scenes/ar/body_tracking_scene.h"
#include "app/scenes/capture_overlays/capture_overlays.h"
#include "app/scenes/content/content_services.h"
#include "engine/core/core_runtime.h"
#include "engine/core/frame_loop.h"
#include "engine/gfx/gl/gl_device.h"
#include "platform/camera.h"
#include "platform/files.h"
#include "platform/tasks.h"

namespace app::content {

/// A camera source for `path`: a V4L2 device ("/dev/videoN", live, the newest frame wins) or a
/// video file (every frame in order, one per Update, looping when `loop`; with `waitForFrames`
/// Update waits for the decoder instead of returning without a frame). Nothing is opened
/// before Play (which throws platform::CameraError). `device` must outlive the source.
std::unique_ptr<platform::CameraSource> OpenCameraSource(const std::string& path,
        platform::gfx::TextureDevice& device, bool loop, bool waitForFrames = false);

/// Owns the pose models' services on `device` (the model files from `files`' streaming-assets
/// folder) and fills the body-tracking screen's services with them. Main thread; everything
/// passed in must outlive it. Throws std::runtime_error when the services cannot be made.
class BodyTrackingEngine {
public:
    BodyTrackingEngine(engine::gfx::gl::GlDevice& device, engine::core::FrameLoop& loop,
            platform::TaskScheduler& tasks, platform::Files& files);
    BodyTrackingEngine(const BodyTrackingEngine&) = delete;
    BodyTrackingEngine& operator=(const BodyTrackingEngine&) = delete;

    /// Fills the device, the models, the primitive drawer and the clip opener of `services`.
    void Complete(ar_scenes::BodyTrackingServices& services);

private:
    engine::gfx::gl::GlDevice& device_;
    std::unique_ptr<composition::ModelServices> models_;
};

/// What a composition root hands the body-tracking screen.
struct BodyTrackingRoot {
    engine::core::CoreRuntime& core;
    /// The files whose streaming-assets folder holds the pose models.
    platform::Files& files;
    ContentServices& content;
    /// Null: the screen shows that it cannot track.
    engine::gfx::gl::GlDevice* device = nullptr;
    capture::CaptureGraphics* graphics = nullptr;
    const capture_overlays::CaptureServices* capture = nullptr;
    /// The person's pictures: a video file (played in the screen's video input mode) or a
    /// V4L2 device, which `camera` gives (asked when the screen starts; may return null).
    std::string source;
    std::function<platform::CameraSource*()> camera;
    bool runBackground = true;
};

/// Registers "Scenes/BodyTracking" on `scenes` with the content services' packages and rig
/// service (attached to the core's frame loop here). Returns the pose models' services (null
/// without a device), which must live while the scene may load. Main thread; everything in
/// `root` must outlive the scene. Throws std::runtime_error when the services cannot be made.
std::unique_ptr<BodyTrackingEngine> RegisterBodyTracking(
        platform::SceneManager& scenes, const BodyTrackingRoot& root);

}  // namespace app::content
