// The engine's parts behind the body-tracking screen.
#include "app/scenes/content/body_tracking_engine.h"

#include "engine/io/camera/ffmpeg_camera_source.h"
#include "engine/render/mesh_primitive_drawer.h"

namespace app::content {

// Connects the body-tracking scene to the engine's camera, model and drawing parts. Registration
// gathers the borrowed services into one struct, lets the engine object fill in those that need a
// graphics device, and only then registers the scene. Clips opened through the filled-in services
// come back to the function below, which tells a live device from a file by its path and never
// loops a live one.
std::unique_ptr<platform::CameraSource> OpenCameraSource(const std::string& path,
        platform::gfx::TextureDevice& device, bool loop, bool waitForFrames) {
    const bool live = engine::io::FfmpegCameraSource::IsDevicePath(path);
    return std::make_unique<engine::io::FfmpegCameraSource>(
            engine::io::CameraSourceOptions{.path = path,
                    .loop = loop && !live,
                    .realTime = live,
                    .waitForFrames = waitForFrames},
            device);
}

BodyTrackingEngine::BodyTrackingEngine(engine::gfx::gl::GlDevice& device,
        engine::core::FrameLoop& loop, platform::TaskScheduler& tasks, platform::Files& files)
        : device_(device) {
    composition::ModelServices::Options options;
    options.device = &device;
    models_ = composition::ModelServices::Create(&loop, &tasks, &files, options);
}

void BodyTrackingEngine::Complete(ar_scenes::BodyTrackingServices& services) {
    // The lambdas below capture this pointer by value and not `this`, so they need the device to
    // outlive them, not this object.
    engine::gfx::gl::GlDevice* device = &device_;
    services.device = device;
    services.models.emplace(models_->ImageModels());
    services.makeDrawer = [device]() -> std::unique_ptr<platform::gfx::PrimitiveDrawer> {
        return std::make_unique<engine::render::MeshPrimitiveDrawer>(*device);
    };
    // Synchronous runs take every picture of the clip in turn, however slowly it decodes.
    const bool waitForFrames = !services.runBackground;
    // The waiting mode is fixed when Complete runs, so `runBackground` must be set before the
    // call.
    services.openClip = [device, waitForFrames](const std::string& path) {
        return OpenCameraSource(path, *device, true, waitForFrames);
    };
}

std::unique_ptr<BodyTrackingEngine> RegisterBodyTracking(
        platform::SceneManager& scenes, const BodyTrackingRoot& root) {
    root.content.Attach(root.core.loop());
    // A live path such as "/dev/video0" leaves `videoClip` empty, and the pictures then come from
    // `camera`; a file path is passed on unchanged.
    const bool live = engine::io::FfmpegCameraSource::IsDevicePath(root.source);
    ar_scenes::BodyTrackingServices body{.tasks = root.core.tasks(),
            .loop = root.core.loop(),
            .packages = root.content.packages(),
            .game = session::GameManager::instance(),
            .rigs = root.content.rigs(),
            .device = nullptr,
            .graphics = root.graphics,
            .capture = root.capture,
            .models = std::nullopt,
            .makeDrawer = {},
            .camera = root.camera,
            .videoClip = live ? std::string() : root.source,
            .openClip = {},
            .landmarkModel = "pose_landmark_lite.tflite",
            .runBackground = root.runBackground};
    std::unique_ptr<BodyTrackingEngine> engine;
    // Without a device the models, drawer and clip opener stay empty and the result is null, yet
    // the scene is still registered.
    if (root.device) {
        engine = std::make_unique<BodyTrackingEngine>(
                *root.device, root.core.loop(), root.core.tasks(), root.files);
        engine->Complete(body);
    }
    ar_scenes::RegisterBodyTrackingScene(scenes, body);
    return engine;
}

}  // namespace app::content
