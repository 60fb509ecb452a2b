// Opens one demo screen directly.
#include "app/scenes/demo_screens/demo_run.h"

#include <chrono>
#include <memory>
#include <ostream>
#include <thread>
#include <vector>

#include "app/scenes/content/content_services.h"
#include "app/scenes/content/windowed_app.h"
#include "app/scenes/demo_screens/demo_screens.h"
#include "engine/core/core_runtime.h"
#include "engine/core/local_files.h"
#include "engine/gfx/gl/gl_device.h"
#include "engine/gfx/gpu_image_to_tensor_converter.h"
#include "engine/io/camera/ffmpeg_camera_source.h"
#include "engine/io/json/nlohmann_json_parser.h"
#include "engine/io/system/desktop_permissions.h"
#include "engine/render/gfx_scene_renderer.h"
#include "engine/tflite/platform_interpreter.h"
#include "engine/ui/scene_host.h"

namespace app::demo_screens {

namespace {

// Runs one demo screen without a window, from start to end. `Run` builds the device, the core, the
// scene host and the renderer in that order, registers and loads the screens, steps a fixed number
// of frames, lets background passes end and may write a picture. The destructor takes it apart in
// an order of its own. An object is meant for a single `Run`, and the options and both streams
// must outlive it.
class HeadlessDemo {
public:
    HeadlessDemo(const DemoRunOptions& options, std::ostream& out, std::ostream& err)
            : options_(options), out_(out), err_(err) {}

    // `Run` may have returned early, so either pointer can still be null. The renderer and the
    // device let go of the frame loop first, because `core_`, which owns the loop, is destroyed
    // before `device_`.
    ~HeadlessDemo() {
        if (renderer_) renderer_->Detach();
        if (device_) device_->DetachFrameLoop();
        host_.reset();  // the screens go while the device still holds their textures
        // Released by hand: members are destroyed in reverse order of declaration, which would
        // drop `core_` and its loop before the renderer.
        renderer_.reset();
    }

    int Run(const std::string& scene) {
        // Each side falls back on its own, so a width of 720 with a height of 0 gives 720 × 1920.
        // The same numbers go to the device and to the frame loop, which keeps layout and rendered
        // pixels in step.
        const int width = options_.width > 0 ? options_.width : 1080;
        const int height = options_.height > 0 ? options_.height : 1920;
        engine::gfx::gl::GlDevice::Options gl;
        gl.shaderFolder = ORBISNAP_SHADER_DIR;
        gl.width = width;
        gl.height = height;
        auto device = engine::gfx::gl::GlDevice::Create(gl);
        // A missing device is an error only when a picture is wanted. Otherwise `device_` and
        // `converters_` stay null and the run goes on without a renderer, in which case camera
        // screens show just their status line.
        if (device.ok()) {
            device_ = std::move(device).value();
            converters_ = std::make_unique<engine::gfx::GpuImageToTensorConverterFactory>(*device_);
        } else if (!options_.screenshot.empty()) {
            return Fail(6, "no renderer for the picture: " + device.status().message());
        }

        engine::core::CoreOptions core;
        core.frameLoop.screenWidth = width;
        core.frameLoop.screenHeight = height;
        auto made = engine::core::CoreRuntime::Create(core);
        if (!made.ok()) return Fail(1, made.status().message());
        core_ = std::move(made).value();
        platform::Files* files = &core_->files();
        if (!options_.assets.empty()) {
            // The core was created before this setting changed, so a second `LocalFiles` is made
            // from the changed settings. `files` then points to it in place of the core's own.
            core_->settings().Set(
                    engine::core::SETTING_STREAMING_ASSETS_PATH, options_.assets.string());
            auto moved = engine::core::LocalFiles::Create(
                    engine::core::ResolveAppFolders(core_->settings()));
            if (!moved.ok()) return Fail(1, moved.status().message());
            files_ = std::move(moved).value();
            files = files_.get();
        }

        auto host = engine::ui::SceneHost::Create(core_->loop(), &core_->tasks());
        if (!host.ok()) return Fail(1, host.status().message());
        host_ = std::move(host).value();
        if (device_) {
            auto renderer = content::AttachContentRenderer(
                    *device_, host_->scenes(), &host_->text(), core_->loop());
            if (!renderer.ok()) return Fail(6, renderer.status().message());
            renderer_ = std::move(renderer).value();
        }
        // The services refer to members of this object, so the screens must be gone before those
        // members are; the destructor sees to that by resetting `host_` early. `openCamera` is set
        // only with both a device and a camera path, and it is wrapped so that `cameras_` learns
        // of each source.
        RegisterDemoScreens(host_->scenes(),
                DemoScreenServices{.files = *files,
                        .tasks = core_->tasks(),
                        .permissions = permissions_,
                        .interpreters = interpreters_,
                        .json = json_,
                        .device = device_.get(),
                        .loop = &core_->loop(),
                        .converters = converters_.get(),
                        .openCamera = device_ && !options_.camera.empty()
                                ? RecordingOpener(CameraOpener(options_.camera, *device_, false))
                                : nullptr,
                        .textAssets = options_.textAssets,
                        .backScene = ""});

        if (auto loaded = host_->scenes().LoadSceneNow(scene); !loaded.ok())
            return Fail(1, loaded.message());
        out_ << "screen: " << host_->scenes().activeScene() << std::endl;
        // At least one frame runs, even for a count of 0 or less. The step is fixed and not
        // measured, so the default 30 frames are always half a second of app time, however long
        // they really take.
        for (int i = 0; i < std::max(1, options_.frames); ++i)
            core_->loop().StepFrame(1.0f / 60.0f);
        // Needed before the picture, which would otherwise lack results still being computed.
        FinishBackgroundPasses();
        if (options_.screenshot.empty()) return 0;
        // `device_` can't be null here: a run that wants a picture has already returned 6 if no
        // device could be made.
        if (std::string problem = content::WriteRenderedScreen(*device_, options_.screenshot);
                !problem.empty())
            return Fail(6, problem);
        out_ << "screenshot: " << options_.screenshot.string() << std::endl;
        return 0;
    }

private:
    // Frames run faster than the models here: the cameras stop, the passes still running end
    // (at most 20 s), and two more frames draw their results.
    void FinishBackgroundPasses() {
        if (cameras_.empty()) return;
        // Stopped before the wait, since fresh camera frames could keep starting new passes and
        // hold the pending count above 0.
        for (platform::CameraSource* camera : cameras_) camera->Stop();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The sleep leaves the processor to the workers, and the frame after it keeps the app
        // going meanwhile. At 5 ms a turn that is at most about 4000 frames. Reaching the deadline
        // is no error: the run carries on with the results it has.
        while (core_->tasks().PendingTaskCount() > 0 &&
                std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            core_->loop().StepFrame(1.0f / 60.0f);
        }
        for (int i = 0; i < 2; ++i) core_->loop().StepFrame(1.0f / 60.0f);
    }

    // Keeps the cameras the screens open, to stop them at the end.
    std::function<std::unique_ptr<platform::CameraSource>()> RecordingOpener(
            std::function<std::unique_ptr<platform::CameraSource>()> open) {
        return [this, open = std::move(open)] {
            std::unique_ptr<platform::CameraSource> camera = open();
            // The raw pointer is noted before ownership passes to the caller. It may be used only
            // while `host_` lives, and it is never null, as `CameraOpener` creates the source with
            // `make_unique`.
            cameras_.push_back(camera.get());
            return camera;
        };
    }

    // Returns the status it is given, so that a caller can report and leave in one statement.
    int Fail(int status, const std::string& text) {
        err_ << text << "\n";
        return status;
    }

    const DemoRunOptions& options_;
    std::ostream& out_;
    std::ostream& err_;
    engine::io::DesktopPermissions permissions_;
    engine::tflite::EngineInterpreterFactory interpreters_;
    engine::io::NlohmannJsonParser json_;
    // The order of these members matters. They are destroyed from the last to the first, so the
    // converters go before the device they were made with, and the files and the core go after the
    // host.
    std::unique_ptr<engine::gfx::gl::GlDevice> device_;
    std::unique_ptr<engine::gfx::GpuImageToTensorConverterFactory> converters_;
    std::unique_ptr<engine::render::GfxSceneRenderer> renderer_;
    std::unique_ptr<engine::core::CoreRuntime> core_;
    std::unique_ptr<engine::core::LocalFiles> files_;
    std::unique_ptr<engine::ui::SceneHost> host_;
    // Owned by the screens' camera feeds, which live as long as host_.
    std::vector<platform::CameraSource*> cameras_;
};

// A size of 0 leaves the default of `WindowedAppOptions` in place. The demo screens have to be
// added before `RunWindowedApp`, which is handed the finished options. The screenshot, assets and
// frame count are not read here.
int RunInWindow(const DemoRunOptions& options, const std::string& scene, std::ostream& out,
        std::ostream& err) {
    content::WindowedAppOptions window;
    window.baseUrl = options.baseUrl;
    if (options.width > 0) window.width = options.width;
    if (options.height > 0) window.height = options.height;
    window.startScene = scene;
    AddDemoScreens(window, options.textAssets, options.camera);
    return content::RunWindowedApp(window, out, err);
}

}  // namespace

// Every call of the returned function makes a new source. The path is copied into it but the
// device is held by reference, so the device must outlive both the function and its sources.
std::function<std::unique_ptr<platform::CameraSource>()> CameraOpener(
        const std::string& path, platform::gfx::TextureDevice& device, bool realTime) {
    return [path, &device, realTime]() -> std::unique_ptr<platform::CameraSource> {
        return std::make_unique<engine::io::FfmpegCameraSource>(
                engine::io::CameraSourceOptions{.path = path, .loop = true, .realTime = realTime},
                device);
    };
}

// Assigns `window.moreScenes`, replacing any function set before. The function shares ownership of
// the permissions and the interpreter factory, since the services it registers only refer to them.
void AddDemoScreens(content::WindowedAppOptions& window, const std::filesystem::path& textAssets,
        const std::string& camera) {
    auto permissions = std::make_shared<engine::io::DesktopPermissions>();
    auto interpreters = std::make_shared<engine::tflite::EngineInterpreterFactory>();
    // Made with the window's device, when the scenes are registered.
    auto converters =
            std::make_shared<std::unique_ptr<engine::gfx::GpuImageToTensorConverterFactory>>();
    std::string source = camera;
    // Looked up once, when the options are prepared: a device that appears later is not noticed. A
    // path given by the caller wins, even if nothing exists there.
    if (source.empty() && std::filesystem::exists("/dev/video0")) source = "/dev/video0";
    window.moreScenes = [permissions, interpreters, converters, textAssets, source](
                                platform::SceneManager& scenes,
                                const content::ContentScreenServices& services) {
        // The captured `shared_ptr` is const inside the lambda, but the `unique_ptr` it points to
        // can still be filled. Capturing a `unique_ptr` directly would make the lambda impossible
        // to copy, which `std::function` requires. Without a device it stays empty and
        // `converters->get()` gives null.
        if (services.device) {
            *converters = std::make_unique<engine::gfx::GpuImageToTensorConverterFactory>(
                    *services.device);
        }
        RegisterDemoScreens(scenes,
                DemoScreenServices{.files = services.files,
                        .tasks = services.tasks,
                        .permissions = *permissions,
                        .interpreters = *interpreters,
                        .json = services.json,
                        .device = services.device,
                        .loop = &services.loop,
                        .converters = converters->get(),
                        .openCamera = services.device && !source.empty()
                                ? CameraOpener(source, *services.device, true)
                                : nullptr,
                        .textAssets = textAssets,
                        .backScene = "Scenes/Main"});
    };
}

std::string DemoNames() {
    std::string names = "Index\n";
    // Keeps what follows the last slash: "a/b/TextClassification" gives "TextClassification". For
    // a path without a slash, `rfind` returns `npos`, adding 1 wraps to 0, and the whole path is
    // kept.
    for (const DemoScreen& screen : DemoScreens())
        names += screen.path.substr(screen.path.rfind('/') + 1) + "\n";
    return names;
}

int RunDemoScreen(const DemoRunOptions& options, std::ostream& out, std::ostream& err) {
    // Resolved first, so an unknown name ends with the list of valid ones before any device or
    // window is created.
    const std::string scene = FindDemoScene(options.name);
    if (scene.empty()) {
        err << "no demo screen '" << options.name << "'; there are:\n" << DemoNames();
        return 2;
    }
    if (options.window) return RunInWindow(options, scene, out, err);
    HeadlessDemo demo(options, out, err);
    return demo.Run(scene);
}

}  // namespace app::demo_screens
