// A whole body-tracking frame at 1280 × 720: the camera picture uploaded, the pose pipeline
// (lite landmark model, 2 interpreter threads), the fit to the robot's bones, the two-bone IK
// of four limbs and the skinned render of the screen with the picture behind the character.
// Synchronous: every picture through the whole chain on the frame (the pose passes per second
// are the frames per second). Asynchronous: one pass at a time on the workers while frames
// go on (`pose_fps` counts the passes that ended).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/composition/model_services.h"
#include "app/package_generator/sample_content.h"
#include "app/scenes/ar/body_tracking_scene.h"
#include "engine/core/frame_loop.h"
#include "engine/core/task_scheduler.h"
#include "engine/core/thread_pool.h"
#include "engine/gfx/gl/gl_device.h"
#include "engine/io/camera/ffmpeg_camera_source.h"
#include "engine/io/packages/glb_package_reader.h"
#include "engine/io/packages/scene_package_loader.h"
#include "engine/render/gfx_scene_renderer.h"
#include "engine/render/mesh_primitive_drawer.h"
#include "engine/rig/constraint_rig_service.h"
#include "engine/scene/scene_runtime.h"
#include "engine/ui/freetype_text_measurer.h"
#include "platform/gfx/image_codec.h"
#include "pose/avatar_fit.h"
#include "pose/blaze_pose_sample.h"

namespace {

// Assembles the body-tracking screen from its services, feeds it pictures decoded beforehand and
// times frames stepped by a fixed 1/30 s, each finished on the GPU. The screen component does its
// work inside the stepped frame, and the benchmark reads its public state to count pose passes and
// judge the result. A second benchmark times the bone fit alone on made-up points. The scene
// borrows locals of the benchmark function, so the screen is destroyed before they go out of
// scope.
constexpr int WIDTH = 1280, HEIGHT = 720;

// The environment variable wins over the path set at build time. Whether the folder exists is left
// to the caller to check.
std::filesystem::path SharedDir() {
    if (const char* dir = std::getenv("ORBISNAP_SHARED_DIR")) return dir;
    return ORBISNAP_SHARED_DIR_DEFAULT;
}

// A camera whose every Update uploads the next of a few 1280 × 720 pictures of the shared clip
// (the decoding is the camera's own thread's work, not the frame's).
class PictureCycle final : public platform::CameraSource {
public:
    // The device is borrowed and must outlive the camera, because the destructor returns the
    // texture to it. One texture is created here and rewritten by each Update, so its handle stays
    // the same throughout.
    PictureCycle(platform::gfx::TextureDevice& device, std::vector<platform::gfx::Image> pictures)
            : device_(device), pictures_(std::move(pictures)) {
        texture_ = device_.CreateTexture(platform::gfx::TextureDesc::Texture(WIDTH, HEIGHT));
    }
    ~PictureCycle() override { device_.DestroyTexture(texture_); }
    void Play() override { playing_ = true; }
    void Stop() override { playing_ = false; }
    bool IsPlaying() const override { return playing_; }
    bool Update() override {
        // The counter runs on while the index wraps: with 30 pictures, the 31st call uploads
        // picture 0 again. The list must hold at least one picture, since its size is the divisor.
        const platform::gfx::Image& picture = pictures_[count_++ % pictures_.size()];
        device_.WritePixels(texture_, std::as_bytes(std::span(picture.pixels)));
        // Raised after the upload, so listeners find the new pixels in the texture; the handle
        // alone would not tell them that anything changed.
        textureUpdated.Invoke(texture_);
        return true;
    }
    // The cycle has no end, so the benchmark can run as many iterations as it wants.
    bool IsFinished() const override { return false; }
    std::string LastError() const override { return {}; }
    platform::gfx::TextureHandle texture() const override { return texture_; }
    int width() const override { return WIDTH; }
    int height() const override { return HEIGHT; }
    double frameRate() const override { return 30.0; }
    // Stream time follows the uploads and not the clock: after 45 updates it is 1.5 s, however
    // long they took.
    double frameTime() const override { return static_cast<double>(count_) / 30.0; }
    long frameCount() const override { return count_; }

private:
    platform::gfx::TextureDevice& device_;
    std::vector<platform::gfx::Image> pictures_;
    platform::gfx::TextureHandle texture_;
    long count_ = 0;
    bool playing_ = false;
};

// 30 pictures of the clip, each scaled by 720 / 640 and centred on a 1280 × 720 picture.
std::vector<platform::gfx::Image> ClipPictures(
        engine::gfx::gl::GlDevice& device, const std::filesystem::path& clip) {
    std::vector<platform::gfx::Image> pictures;
    engine::io::FfmpegCameraSource camera({.path = clip.string(), .realTime = false}, device);
    camera.Play();
    // Stops at 30 pictures or at the first wait that brings no frame, so a short clip gives a
    // shorter list.
    while (pictures.size() < 30 && camera.WaitForFrame(5000)) {
        // An Update without a new picture adds nothing to the list.
        if (!camera.Update()) continue;
        const platform::gfx::Image small = platform::gfx::ReadImage(device, camera.texture());
        // Every byte starts at 40, alpha included, which leaves a dark strip on both sides of the
        // scaled picture.
        platform::gfx::Image big{WIDTH, HEIGHT, platform::gfx::TextureFormat::RGBA8,
                std::vector<std::uint8_t>(static_cast<std::size_t>(WIDTH) * HEIGHT * 4, 40)};
        // The width that keeps the proportions at full height. A 360 × 640 picture becomes 405
        // wide and fills columns 438 to 842. It must not exceed 1280, or the copy below would
        // leave its row.
        const int w = small.width * HEIGHT / small.height;
        for (int y = 0; y < HEIGHT; ++y) {
            // Picks the nearest source row by integer division, which stays in range: with 640
            // source rows, row 719 reads row 639.
            const int sy = y * small.height / HEIGHT;
            for (int x = 0; x < w; ++x) {
                const int sx = x * small.width / w;
                std::copy_n(&small.pixels[(static_cast<std::size_t>(sy) * small.width + sx) * 4], 4,
                        &big.pixels[(static_cast<std::size_t>(y) * WIDTH +
                                            (WIDTH / 2 - w / 2 + x)) *
                                4]);
            }
        }
        pictures.push_back(std::move(big));
    }
    camera.Stop();
    return pictures;
}

// Args: runBackground (0: every picture synchronously, 1: one asynchronous pass at a time).
void BM_BodyTrackingFrame(benchmark::State& state) {
    const std::filesystem::path models = SharedDir() / "models";
    const std::filesystem::path clip = SharedDir() / "media/person_video_1_zoom.mp4";
    // Checked before anything is built, so a machine without the shared files reports a skipped
    // run.
    if (!std::filesystem::exists(models / "pose_landmark_lite.tflite") ||
            !std::filesystem::exists(clip)) {
        state.SkipWithError(
                ("shared models or media not found under " + SharedDir().string()).c_str());
        return;
    }
    engine::gfx::gl::GlDevice::Options deviceOptions;
    deviceOptions.shaderFolder = ORBISNAP_SHADER_DIR;
    deviceOptions.width = WIDTH;
    deviceOptions.height = HEIGHT;
    auto madeDevice = engine::gfx::gl::GlDevice::Create(deviceOptions);
    if (!madeDevice.ok()) {
        state.SkipWithError(madeDevice.status().message().c_str());
        return;
    }
    auto device = std::move(madeDevice).value();
    // The pool is handed to the scheduler and the scheduler to the loop by pointer, so they are
    // declared in that order and destroyed in the reverse one.
    engine::core::WorkerThreadPool pool(2);
    engine::core::FrameTaskScheduler tasks(&pool);
    engine::core::FrameLoop::Options loopOptions;
    loopOptions.screenWidth = WIDTH;
    loopOptions.screenHeight = HEIGHT;
    engine::core::FrameLoop loop(loopOptions, &tasks);

    auto text = std::move(engine::ui::FreeTypeTextMeasurer::Create(
                                  engine::ui::FreeTypeTextMeasurer::DejaVuSans()))
                        .value();
    engine::scene::SceneRuntime scenes;
    scenes.SetContext({.loop = &loop, .tasks = &tasks, .text = text.get(), .device = device.get()});
    for (auto phase : {platform::FramePhase::UPDATE, platform::FramePhase::LATE_UPDATE,
                 platform::FramePhase::AFTER_RENDER}) {
        // The scene runtime is captured by reference and must stay alive while the loop steps; the
        // phase is copied because the loop variable does not last.
        loop.AddPhaseCallback(phase, [&scenes, phase] { scenes.RunPhase(phase); });
    }
    engine::rig::ConstraintRigService rigs(scenes);
    rigs.Attach(loop);
    auto renderer = std::move(engine::render::GfxSceneRenderer::Create(*device, scenes, text.get()))
                            .value();
    renderer->Attach(loop);

    app::composition::ModelServices::Options modelOptions;
    modelOptions.modelsDir = models;
    // These are the interpreter's own threads, apart from the two workers of the pool above.
    modelOptions.threads = 2;
    modelOptions.device = device.get();
    auto modelServices =
            app::composition::ModelServices::Create(&loop, &tasks, nullptr, modelOptions);

    engine::io::ScenePackageLoader loader(scenes);
    auto package = std::make_shared<const platform::PackageData>(
            engine::io::GlbPackageReader().Read(tools::MakeRobotPackage(), "robot"));
    // If the package held several game objects, the last one would become the model.
    for (const platform::PackageObject& object : loader.LoadAllObjects(package)) {
        if (object.kind == platform::PackageObjectKind::GAME_OBJECT)
            session::GameManager::instance().loadModel = object.gameObject;
    }
    // All decoding and scaling happens here, before the timing starts; during the run the camera
    // only uploads.
    PictureCycle camera(*device, ClipPictures(*device, clip));

    // A plain pointer that the drawer factory can copy into its closure while the unique_ptr keeps
    // the ownership.
    engine::gfx::gl::GlDevice* gpu = device.get();
    // The snapshot and recording services stay null, and no video clip is given, so the pictures
    // come from the camera above.
    app::ar_scenes::BodyTrackingServices services{.tasks = tasks,
            .loop = loop,
            .packages = loader,
            .game = session::GameManager::instance(),
            .rigs = rigs,
            .device = gpu,
            .graphics = nullptr,
            .capture = nullptr,
            .models = modelServices->ImageModels(),
            .makeDrawer = [gpu]() -> std::unique_ptr<platform::gfx::PrimitiveDrawer> {
                return std::make_unique<engine::render::MeshPrimitiveDrawer>(*gpu);
            },
            .camera = [&camera] { return static_cast<platform::CameraSource*>(&camera); },
            .videoClip = {},
            .openClip = {},
            .landmarkModel = "pose_landmark_lite.tflite",
            .runBackground = state.range(0) != 0};
    app::ar_scenes::BuildBodyTrackingScene(scenes, services);
    auto* screen = scenes.FindObject("BlazePoseSample")->GetComponent<pose::BlazePoseSample>();

    // Warm: the start, the detector's first region, the smoothed points gliding in.
    for (int i = 0; i < 30; ++i) loop.StepFrame(1.0f / 30.0f);
    // The screen starts within the warm-up frames, so a failure to start can only be read after
    // them. Timing a screen that did not start would give meaningless numbers.
    if (!screen->startFailure().empty()) {
        state.SkipWithError(screen->startFailure().c_str());
        return;
    }
    long passes = 0, tracked = 0;
    // The pass being watched (a new one starts with the first picture after it ended).
    platform::TaskHandle<bool> watched = screen->task;
    // Set once the watched pass has been counted. A finished task stays done over the following
    // frames, and without this flag each of them would count it again.
    bool counted = false;
    for (auto _ : state) {
        loop.StepFrame(1.0f / 30.0f);
        device->Finish();
        // A synchronous pass is complete when the frame is, so each iteration counts as one.
        if (!services.runBackground) {
            ++passes;
        } else {
            // Counting comes before switching, so one frame can do both when the old pass has
            // ended and the next is already pending. If a pass starts in frame 10 and is done in
            // frame 13, passes grows by one in frame 13 and stays until a later pass has been
            // watched to its end.
            if (!counted && watched.IsValid() && watched.IsDone()) {
                ++passes;
                counted = true;
            }
            if (screen->task.Status() == platform::TaskStatus::PENDING &&
                    (counted || !watched.IsValid())) {
                watched = screen->task;
                counted = false;
            }
        }
        // Judges the latest result the screen holds, so in the asynchronous mode several frames
        // may count the same one. No result counts as not tracked.
        tracked += screen->landmarkResult && screen->landmarkResult->score > 0.2f ? 1 : 0;
    }
    const double n = static_cast<double>(state.iterations());
    // A rate counter is divided by the elapsed time: 300 iterations in 10 s are shown as 30.
    state.counters["fps"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
    state.counters["pose_fps"] =
            benchmark::Counter(static_cast<double>(passes), benchmark::Counter::kIsRate);
    state.counters["tracked"] = static_cast<double>(tracked) / n;
    // The posed character: how far its left hand ended from its target (world units).
    state.counters["hand_miss"] = glm::length(
            screen->bone_Arm_L_End->position() - screen->Hand_L_Target->transform().position());

    // The screen goes first, and three more frames let what it still has pending wind down while
    // the scheduler, the camera and the renderer exist. Only then is the renderer detached and the
    // package with the robot unloaded.
    scenes.Destroy(screen->gameObject());
    for (int i = 0; i < 3; ++i) loop.StepFrame(1.0f / 30.0f);
    renderer->Detach();
    loader.UnloadAllPackages();
    // The singleton outlives this run, so it must not keep referring to the unloaded robot.
    session::GameManager::instance().loadModel = nullptr;
}
// Registers both modes. Wall time is used because the workers and the GPU do much of the work
// outside the measuring thread.
BENCHMARK(BM_BodyTrackingFrame)
        ->ArgName("background")
        ->Arg(0)
        ->Arg(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();

// The fit of one frame's 33 target points (re-centring, then every bone from the torso out).
void BM_AvatarFit(benchmark::State& state) {
    // The points are synthetic but the same on every run; their heights fall from 8.0 at index 0
    // to −1.6 at index 32.
    pose::AvatarPoints points{};
    for (std::size_t i = 0; i < points.size(); ++i) {
        const float t = static_cast<float>(i);
        points[i] = {std::sin(t) * 3.0f, 8.0f - t * 0.3f, std::cos(t)};
    }
    pose::AvatarBoneLengths lengths;
    lengths.torso = 2.0f;
    lengths.shoulderL = lengths.shoulderR = 0.9f;
    lengths.upperArmL = lengths.upperArmR = lengths.forearmL = lengths.forearmR = 1.0f;
    lengths.hipL = lengths.hipR = 0.4f;
    lengths.thighL = lengths.thighR = lengths.calfL = lengths.calfR = 1.6f;
    for (auto _ : state) {
        // Both calls change the points in place, so each iteration starts from a fresh copy;
        // otherwise the second would fit points that are already fitted. The copy is part of the
        // measured time.
        pose::AvatarPoints fitted = points;
        pose::RecentreOnHips(fitted);
        pose::FitToBones(fitted, lengths);
        // Keeps the compiler from dropping the fit, whose result is not used otherwise.
        benchmark::DoNotOptimize(fitted);
    }
}
BENCHMARK(BM_AvatarFit)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
