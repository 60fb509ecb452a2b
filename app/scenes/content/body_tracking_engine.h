// The engine's parts behind the body-tracking screen: the pose models' services, the overlay's
// primitive drawer and the camera sources.
#pragma once

#include <memory>
#include <string>

#include "app/composition/model_services.h"
#include "app/scenes/ar/body_tracking_scene.h"
#include "engine/core/frame_loop.h"
#include "engine/gfx/gl/gl_device.h"
#include "platform/camera.h"
#include "platform/files.h"
#include "platform/tasks.h"

namespace app::content {

/// A camera source for `path`: a V4L2 device ("/dev/videoN", live, the newest frame wins) or a
/// video file (every frame in order, one per Update, looping when `loop`). Nothing is opened
/// before Play (which throws platform::CameraError). `device` must outlive the source.
std::unique_ptr<platform::CameraSource> OpenCameraSource(
        const std::string& path, platform::gfx::TextureDevice& device, bool loop);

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

}  // namespace app::content
