// The engine's parts behind the body-tracking screen: the interpreter and picture-converter
// factories of the pose models, the overlay's primitive drawer and the camera sources.
#pragma once

#include <memory>
#include <string>

#include "app/scenes/ar/body_tracking_scene.h"
#include "engine/gfx/gl/gl_device.h"
#include "engine/gfx/gpu_image_to_tensor_converter.h"
#include "engine/tflite/platform_interpreter.h"
#include "platform/camera.h"
#include "platform/services.h"

namespace app::content {

/// A camera source for `path`: a V4L2 device ("/dev/videoN", live, the newest frame wins) or a
/// video file (every frame in order, one per Update, looping when `loop`). Nothing is opened
/// before Play (which throws platform::CameraError). `device` must outlive the source.
std::unique_ptr<platform::CameraSource> OpenCameraSource(
        const std::string& path, platform::gfx::TextureDevice& device, bool loop);

/// Owns the interpreter factory and the GPU picture converter of the pose models and installs
/// them (with the device) as services while it lives. Main thread; `device` must outlive it.
class BodyTrackingEngine {
public:
    explicit BodyTrackingEngine(engine::gfx::gl::GlDevice& device);
    BodyTrackingEngine(const BodyTrackingEngine&) = delete;
    BodyTrackingEngine& operator=(const BodyTrackingEngine&) = delete;

    /// Fills the device, the primitive drawer and the clip opener of `services`.
    void Complete(ar_scenes::BodyTrackingServices& services);

private:
    engine::gfx::gl::GlDevice& device_;
    engine::tflite::EngineInterpreterFactory interpreters_;
    engine::gfx::GpuImageToTensorConverterFactory converters_;
    platform::ScopedService<platform::InterpreterFactory> interpretersService_{&interpreters_};
    platform::ScopedService<platform::ImageToTensorConverterFactory> convertersService_{
            &converters_};
    platform::ScopedService<platform::gfx::GraphicsDevice> deviceService_{&device_};
};

}  // namespace app::content
