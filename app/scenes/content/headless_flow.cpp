// The main job without a window.
#include "app/scenes/content/headless_flow.h"

#include <chrono>
#include <exception>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <thread>
#include <vector>

#include "app/scenes/ar/ar_scenes.h"
#include "app/scenes/ar/body_tracking_scene.h"
#include "app/scenes/ar_backends/ar_backend.h"
#include "app/scenes/content/body_tracking_engine.h"
#include "app/scenes/content/content_scenes.h"
#include "app/scenes/content/content_services.h"
#include "app/scenes/content/headless_ar.h"
#include "capture/device_capture_graphics.h"
#include "catalogue/asset_manager.h"
#include "engine/core/core_runtime.h"
#include "engine/core/local_files.h"
#include "engine/gfx/gl/gl_device.h"
#include "engine/io/camera/ffmpeg_camera_source.h"
#include "engine/render/gfx_scene_renderer.h"
#include "engine/scene/scene_runtime.h"
#include "engine/ui/freetype_text_measurer.h"
#include "platform/ui/canvas.h"
#include "platform/ui/input_field.h"
#include "platform/ui/selectable.h"
#include "platform/ui/text.h"
#include "preview/bundle_manager.h"
#include "session/content_settings.h"
#include "session/login_page.h"

namespace app::content {
namespace {

// Plays a user's way through the content app without a window: it signs in, opens an asset from
// the catalogue, waits for its package in the preview and, when asked, goes on into an AR or
// body-tracking screen. Nothing runs by itself; time passes only when Step advances the frame
// loop, and each wait is a run of steps until a condition holds or the timeout passes. Each stage
// returns an exit status, and the first one that is not zero ends the run with its reason on
// `err_`. Progress goes to `out_`. The parts depend on each other, so SetUp and the destructor
// both follow a fixed order.
class Flow {
public:
    Flow(const HeadlessContentOptions& options, std::ostream& out, std::ostream& err)
            : options_(options), out_(out), err_(err) {}

    // Returns the exit status: 0 when all went well, 2 for bad options, 3 for a failed sign-in, 4
    // for an asset number out of range, 5 for a package that did not load, 6 for pictures, 7 for
    // the AR part and the input script, and 1 for a screen or service that did not start.
    int Run() {
        if (options_.baseUrl.empty() || options_.email.empty() || options_.password.empty() ||
                options_.openAsset < 0) {
            err_ << "headless run needs --base-url, --email, --password and a non-negative "
                    "--open-asset\n";
            return 2;
        }
        // True when some output needs the screen's pixels. If `options_.capture` is set it
        // delivers them, and a run without an AR mode then needs no device.
        const bool pictures = !options_.screenshot.empty() || !options_.screensDir.empty() ||
                !options_.arSnapshot.empty();
        // The AR screens render too: their snapshots and recordings read the screen.
        if ((pictures && !options_.capture) || !options_.ar.empty()) {
            engine::gfx::gl::GlDevice::Options gl;
            gl.shaderFolder = ORBISNAP_SHADER_DIR;
            gl.width = options_.screenWidth;
            gl.height = options_.screenHeight;
            auto device = engine::gfx::gl::GlDevice::Create(gl);
            // What a missing device means depends on the run. Pictures without an outside capture
            // cannot be made, and the pose models cannot run, so both end here. The plane and
            // image modes go on with `device_` null, and everything built on it later stays empty.
            if (device.ok()) {
                device_ = std::move(device).value();
            } else if (pictures && !options_.capture) {
                err_ << "no renderer to capture the screens: " << device.status().message() << "\n";
                return 6;
            } else if (options_.ar == "body") {
                err_ << "no GPU for the pose models: " << device.status().message() << "\n";
                return 7;
            } else {
                err_ << "the AR screen takes no snapshots: " << device.status().message() << "\n";
            }
        }
        if (int status = SetUp(); status != 0) return status;

        // The first scene must be loaded before the loop is told so, and the sign-in page is
        // looked up only after one frame has run.
        if (auto loaded = scene_->LoadSceneNow("Scenes/Main"); !loaded.ok())
            return Fail(1, loaded.message());
        core_.core->loop().NotifyFirstSceneLoaded();
        Step();
        auto* page = Find<session::LoginPage>("LoginPage");
        if (!page) return Fail(1, "the sign-in screen did not start");
        Reached();

        // The details go in through the input fields, as a user's would, and one frame passes
        // before the picture and the click.
        Type(*page->inputEmail, options_.email);
        Type(*page->inputPassword, options_.password);
        Step();
        if (int status = CaptureScreen(); status != 0) return status;
        platform::ui::PointerEventData click;
        page->EnterBtn->OnPointerClick(click);
        // Waits for either outcome: the catalogue is shown, or the page shows its error. `page`
        // belongs to the sign-in scene, so WrongInfo is read only while that page can still be
        // found. The scene is tested first for the same reason.
        const bool answered = StepUntil([&] {
            return scene_->activeScene() == "Scenes/Asset" ||
                    (Find<session::LoginPage>("LoginPage") &&
                            page->WrongInfo->gameObject().activeSelf());
        });
        // Decides by the scene and not by `answered`, which is also true when the sign-in was
        // refused. `answered` only selects the text: the page's own message, or that no answer
        // came.
        if (scene_->activeScene() != "Scenes/Asset") {
            Step();  // the message is drawn
            if (int status = CaptureScreen("_error"); status != 0) return status;
            return Fail(3,
                    answered ? page->WrongInfo->text()
                             : std::string("no answer from the content service"));
        }
        Reached();
        Step(2);  // the catalogue builds its tiles when it starts

        auto* catalogue = Find<catalogue::AssetManager>("AssetManager");
        if (!catalogue) return Fail(1, "the catalogue did not start");
        // The extra second is spent only when pictures of every screen are asked for.
        if (!options_.screensDir.empty()) {
            StepFor(1.0);  // the preview pictures arrive
            if (int status = CaptureScreen(); status != 0) return status;
        }
        // The cast is sound because Run refused negative numbers at its start. Numbers count from
        // 0: with 3 tiles, 2 is the last one accepted and 3 ends with status 4.
        const auto& tiles = catalogue->assetUIItems();
        if (static_cast<std::size_t>(options_.openAsset) >= tiles.size()) {
            return Fail(4,
                    "the catalogue has " + std::to_string(tiles.size()) + " assets; asset " +
                            std::to_string(options_.openAsset) + " does not exist");
        }
        // Progress lines end with endl, which flushes, so a program reading the output sees each
        // one as it happens.
        out_ << "asset: " << tiles[static_cast<std::size_t>(options_.openAsset)]->assets->tokenName
             << std::endl;
        tiles[static_cast<std::size_t>(options_.openAsset)]
                ->ui_main->GetComponent<platform::ui::Button>()
                ->OnPointerClick(click);
        if (!StepUntil([&] { return scene_->activeScene() == "Scenes/Glue"; })) {
            return Fail(1, "the preview screen did not open");
        }
        Reached();
        Step();

        auto* preview = Find<preview::BundleManager>("BundleManager");
        if (!preview) return Fail(1, "the preview did not start");
        // Loading has two ends. On success Btn_Default becomes interactable; on failure the status
        // text holds something other than "Loading...". An empty text, or one that still contains
        // "Loading...", keeps the wait going.
        const auto settled = [&] {
            const std::string& status = preview->DebugText->text();
            return preview->Btn_Default->interactable() ||
                    (!status.empty() && status.find("Loading...") == std::string::npos);
        };
        const bool done = StepUntil(settled);
        // The button is asked again because `done` is true for a failed load too. `done` then
        // tells a reported failure from a timeout, whose message quotes the last status text.
        if (!preview->Btn_Default->interactable()) {
            Step();
            if (int status = CaptureScreen("_error"); status != 0) return status;
            return Fail(5,
                    done ? preview->DebugText->text()
                         : "the package did not arrive in time (" + preview->DebugText->text() +
                                    ")");
        }
        out_ << "loaded: " << preview->NameTxet->text() << std::endl;
        Step(30);  // let it turn a little

        if (int status = CaptureScreen(); status != 0) return status;
        // Read once the preview is up, so an unreadable or faulty script ends the run only at this
        // point, with status 7. The steps are played by RunFrames, that is, in the AR modes alone.
        if (!options_.inputScript.empty()) {
            std::ifstream in(options_.inputScript);
            if (!in)
                return Fail(7, "failed to read the input script " + options_.inputScript.string());
            auto parsed = ParseInputScript(in);
            if (!parsed.ok()) return Fail(7, parsed.status().message());
            script_ = std::move(parsed).value();
        }
        // Both AR paths finish the run themselves, including the unloading of packages, so the
        // plain screenshot below is written only without an AR mode.
        if (options_.ar == "body") return RunBody(*preview);
        if (!options_.ar.empty()) return RunAr(*preview);
        if (!options_.screenshot.empty()) {
            if (int status = Write(options_.screenshot); status != 0) return status;
            out_ << "screenshot: " << options_.screenshot.string() << std::endl;
        }
        services_->packages().UnloadAllPackages();
        Step();
        return 0;
    }

    // Also runs after an early failure, when most members are still empty. The renderer and device
    // leave the frame loop first, so the loop holds neither of them while the parts go away.
    ~Flow() {
        if (renderer_) renderer_->Detach();
        if (device_) device_->DetachFrameLoop();
        // The screens go first: the capture windows hand back their textures and microphone.
        scene_.reset();
        camera_.reset();
        bodyEngine_.reset();
        backend_.reset();
        // The capture services were built on `graphics_`, and that on the renderer and device, so
        // they are released from the top down.
        capture_.reset();
        graphics_.reset();
        services_.reset();
        // What is left goes in reverse order of declaration: `measurer_`, then `core_` with the
        // frame loop, and `device_` at the very end.
        renderer_.reset();
    }

private:
    /// From the preview into the AR screen of the mode, on a room session, for the frames asked.
    int RunAr(preview::BundleManager& preview) {
        // "body" has been handled before this call, so every value other than "plane" and "image"
        // is refused here.
        const bool plane = options_.ar == "plane";
        if (!plane && options_.ar != "image")
            return Fail(2, "--ar takes plane or image, not '" + options_.ar + "'");
        if (!options_.camera.empty() && !options_.room.empty())
            return Fail(2, "--room and --camera exclude each other");
        ar_backends::ArBackendOptions backend;
        backend.screenWidth = options_.screenWidth;
        backend.screenHeight = options_.screenHeight;
        // Same room or clip, same frames: the state lines are reproducible.
        backend.deterministic = true;
        backend.cameraHeightMetres = options_.cameraHeightMetres;
        backend.cameraPitchDegrees = options_.cameraPitchDegrees;
        backend.cameraFovDegrees = options_.cameraFovDegrees;
        // Starts as an error because an Expected must hold something; both branches that go on
        // replace it.
        engine::Expected<std::unique_ptr<ar_backends::ArBackend>> opened =
                engine::Internal("no AR backend");
        // Without a camera the session runs on a room, and an empty room option means the default
        // one for the mode. A room may be opened with a null device; a camera or clip may not.
        if (options_.camera.empty()) {
            const std::filesystem::path room =
                    options_.room.empty() ? ar_backends::DefaultRoom(options_.ar) : options_.room;
            opened = ar_backends::OpenRoomBackend(room, device_.get(), backend);
        } else if (!device_) {
            return Fail(7, "the camera picture needs a renderer");
        } else {
            opened = ar_backends::OpenCameraBackend(options_.camera, *device_, backend);
        }
        if (!opened.ok()) return Fail(7, opened.status().message());
        // Must be set before the button is clicked: the callbacks registered in SetUp read
        // `backend_` when they are called and give a null session while it is empty.
        backend_ = std::move(opened).value();
        platform::ar::ArSession& session = backend_->session();

        platform::ui::Button* open = plane ? preview.Btn_ARFP : preview.Btn_ARIT;
        // The preview's button tells whether the asset supports the mode: a hidden one ends the
        // run instead of being clicked.
        if (!open->gameObject().activeInHierarchy()) {
            return Fail(7,
                    std::string("this asset has no ") +
                            (plane ? "plane placement" : "image tracking"));
        }
        platform::ui::PointerEventData click;
        open->OnPointerClick(click);
        const std::string screen = plane ? "Scenes/AR" : "Scenes/ImageTracking";
        if (!StepUntil([&] { return scene_->activeScene() == screen; }))
            return Fail(7, "the AR screen did not open");
        Reached();
        if (!plane) {
            // Adding the picture to the library holds the frame until its validation is done.
            if (!StepUntil([&] { return session.images().enabled(); })) {
                return Fail(7, "the reference picture was not added in time");
            }
        }

        // `session` is captured by reference. It belongs to `backend_`, which is kept until the
        // destructor.
        return RunFrames([&](int frame) {
            return ArStateLine(
                    frame, *scene_, session, options_.screenWidth, options_.screenHeight);
        });
    }

    /// From the preview into the body-tracking screen on the camera or clip asked for, for the
    /// frames asked, with a state line per frame.
    int RunBody(preview::BundleManager& preview) {
        if (options_.camera.empty()) return Fail(2, "--ar body needs --camera VIDEO|/dev/videoN");
        if (!device_) return Fail(7, "the pose models need a GPU");
        if (!preview.Btn_ARBT->gameObject().activeInHierarchy())
            return Fail(7, "this asset has no body tracking");
        // A camera device is opened and started here, so that a failure becomes an exit status
        // before the screen opens. A clip is only checked for existence; `camera_` then stays null
        // and the screen works from the path given to it in SetUp.
        if (engine::io::FfmpegCameraSource::IsDevicePath(options_.camera)) {
            camera_ = OpenCameraSource(options_.camera, *device_, false);
            // Play reports a camera that cannot start by throwing; the message is turned into the
            // run's error text.
            try {
                camera_->Play();
            } catch (const platform::CameraError& error) {
                return Fail(7, error.what());
            }
        } else if (!std::filesystem::is_regular_file(options_.camera)) {
            return Fail(7, "no video file \"" + options_.camera + "\"");
        }
        platform::ui::PointerEventData click;
        preview.Btn_ARBT->OnPointerClick(click);
        if (!StepUntil([&] { return scene_->activeScene() == ar_scenes::BODY_TRACKING_SCENE; }))
            return Fail(7, "the body-tracking screen did not open");
        Reached();
        return RunFrames([&](int frame) { return BodyStateLine(frame, *scene_); });
    }

    /// The AR screen's frames with the input script and a state line each, then the shared
    /// files, the screens' pictures, the snapshot without the UI, and the packages unloaded.
    int RunFrames(const std::function<std::string(int)>& stateLine) {
        // Opened before the first frame, so a path that cannot be written ends the run before any
        // step is played. An existing file is emptied.
        std::ofstream state;
        if (!options_.stateJson.empty()) {
            state.open(options_.stateJson, std::ios::trunc);
            if (!state) return Fail(7, "failed to write " + options_.stateJson.string());
        }
        // The same object that the AR screens were given in SetUp, so a change to IsPressed
        // reaches them directly.
        auto& game = session::GameManager::instance();
        // Carried through all frames, since ApplyTouches needs the count left by the touch step
        // before.
        int fingers = 0;
        for (int frame = 0; frame < options_.frames; ++frame) {
            // The whole script is searched for every frame, so the steps need not be sorted; those
            // of one frame run in file order. Frames count from 0: with 10 frames, a step at frame
            // 10 is not played.
            for (const ScriptStep& step : script_) {
                if (step.frame != frame) continue;
                // One action per step, as the parser fills them in. An action that finds no target
                // is reported on `err_` and the run goes on; it does not change the exit status.
                if (!step.click.empty()) {
                    if (!ClickArButton(*scene_, step.click))
                        err_ << "frame " << frame << ": no button " << step.click << "\n";
                } else if (step.hasTouches) {
                    ApplyTouches(input_, step.touches, fingers);
                    // The gesture surface is held while fingers are down.
                    game.IsPressed = !step.touches.empty();
                } else if (!step.toggle.empty()) {
                    if (!FlipArToggle(*scene_, step.toggle))
                        err_ << "frame " << frame << ": no toggle " << step.toggle << "\n";
                } else if (step.waitForTasks) {
                    // The waiting steps whole frames inside this one: `frame` does not advance and
                    // no state lines are written meanwhile. If the timeout passes, the remaining
                    // steps still run.
                    auto& tasks = core_.core->tasks();
                    if (!StepUntil([&] { return tasks.PendingTaskCount() == 0; })) {
                        err_ << "frame " << frame << ": background work still running after "
                             << options_.timeoutSeconds << " s\n";
                    }
                } else if (step.hasTyping) {
                    if (!TypeIntoArField(*scene_, step.into, step.type))
                        err_ << "frame " << frame << ": no text field " << step.into << "\n";
                }
            }
            // Comes after all steps of the frame, so the loop sees their input together, and
            // before the state line, which therefore describes the result of that input.
            Step();
            ReportScreenChange();
            if (state) state << stateLine(frame) << std::endl;
        }
        // Null when shares go to the desktop; SetUp asks for the recording target, so the files
        // shared during the run can be listed.
        if (auto* shares = services_->recordedShares()) {
            for (const auto& shared : shares->SharedFiles())
                out_ << "shared: " << shared.path.string() << std::endl;
        }
        // Taken while the UI is still shown, before the snapshot below hides it.
        if (int status = CaptureScreen(); status != 0) return status;
        if (!options_.arSnapshot.empty()) {
            // The canvas is switched off and one frame drawn, because the picture shows the last
            // rendered frame. It is switched on again before the status is looked at, so a failed
            // write restores it too.
            auto* canvas = Find<platform::ui::Canvas>("Canvas");
            if (canvas) canvas->SetEnabled(false);
            Step();
            const int status = Write(options_.arSnapshot);
            if (canvas) canvas->SetEnabled(true);
            if (status != 0) return status;
            out_ << "snapshot: " << options_.arSnapshot.string() << std::endl;
        }
        services_->packages().UnloadAllPackages();
        Step();
        return 0;
    }

    // Builds from the bottom up: core, files, text measurer, scene, services, renderer, capture,
    // then the screens. Each part takes references or pointers to earlier ones, so the order
    // cannot be changed freely. `device_` was settled before in Run.
    int SetUp() {
        auto made = MakeContentCore(
                options_.screenWidth, options_.screenHeight, options_.baseUrl, options_.dataFolder);
        if (!made.ok()) return Fail(1, made.status().message());
        core_ = std::move(made).value();
        // The folders are worked out again after the setting has changed, and the new service goes
        // into `movedFiles`. From then on core_.files() returns it, so this must come before
        // anything is handed the files.
        if (!options_.assets.empty()) {
            // The body-tracking screen's model files.
            core_.core->settings().Set(
                    engine::core::SETTING_STREAMING_ASSETS_PATH, options_.assets.string());
            auto moved = engine::core::LocalFiles::Create(
                    engine::core::ResolveAppFolders(core_.core->settings()));
            if (!moved.ok()) return Fail(1, moved.status().message());
            core_.movedFiles = std::move(moved).value();
        }

        auto measurer = engine::ui::FreeTypeTextMeasurer::Create(
                engine::ui::FreeTypeTextMeasurer::DejaVuSans());
        if (!measurer.ok()) return Fail(1, measurer.status().message());
        measurer_ = std::move(measurer).value();
        // The scene's context holds a bare pointer to the measurer, which is why the flow keeps
        // the measurer as a member.
        scene_ = std::make_unique<engine::scene::SceneRuntime>(
                core_.core->SceneContextWith(measurer_.get()));
        CaptureMediaOptions media;
        media.recordShares = true;  // nobody answers a share sheet here
        // With a data folder the albums go beneath it, so the run leaves the user's own picture
        // and video folders alone.
        if (!options_.dataFolder.empty()) {
            media.gallery = engine::io::MediaFolders{
                    options_.dataFolder / "Pictures", options_.dataFolder / "Videos"};
        }
        services_ = std::make_unique<ContentServices>(*scene_, out_, std::move(media));

        // `phase` is captured by value because the loop variable is gone by the time the callback
        // runs. `scene_` is reached through `this`, so the loop must not be stepped once the scene
        // has been released.
        for (auto phase : {platform::FramePhase::UPDATE, platform::FramePhase::LATE_UPDATE,
                     platform::FramePhase::AFTER_RENDER}) {
            core_.core->loop().AddPhaseCallback(phase, [this, phase] { scene_->RunPhase(phase); });
        }
        // Without a device the renderer, `graphics_` and `capture_` stay empty, and the
        // registrations below receive null pointers for them.
        if (device_) {
            auto renderer =
                    AttachContentRenderer(*device_, *scene_, measurer_.get(), core_.core->loop());
            if (!renderer.ok())
                return Fail(
                        6, "no renderer to capture the screens: " + renderer.status().message());
            renderer_ = std::move(renderer).value();
            // Replaces the first context, which had no device, before any screen is registered or
            // loaded.
            scene_->SetContext(core_.core->SceneContextWith(measurer_.get(), device_.get()));
            graphics_ = std::make_unique<capture::DeviceCaptureGraphics>(*device_, *renderer_);
            capture_.emplace(services_->CaptureServices(*core_.core, core_.files(), *graphics_));
        }
        RegisterContentScenes(
                *scene_, services_->ScreenServices(*core_.core, core_.files(), device_.get()));
        // The AR screens are registered for every run, before a backend exists. Session and
        // backdrop are therefore callbacks that look at `backend_` when called, and not values
        // taken now.
        app::ar_scenes::RegisterArScenes(*scene_,
                app::ar_scenes::ArScreenServices{.tasks = core_.core->tasks(),
                        .loop = core_.core->loop(),
                        .packages = services_->packages(),
                        .game = session::GameManager::instance(),
                        .input = input_,
                        .session =
                                [this](const std::string&) {
                                    return backend_ ? &backend_->session() : nullptr;
                                },
                        .backdrop =
                                [this](platform::SceneManager& scenes,
                                        platform::GameObject& arCamera) {
                                    if (backend_) backend_->BuildBackdrop(scenes, arCamera);
                                },
                        .graphics = graphics_.get(),
                        .capture = capture_ ? &*capture_ : nullptr});
        // The camera is also fetched through a callback, because RunBody opens it long after this
        // registration. With a clip it gives null and `source` names the file. The returned engine
        // is kept in `bodyEngine_` until the screens are gone.
        bodyEngine_ = RegisterBodyTracking(*scene_,
                BodyTrackingRoot{.core = *core_.core,
                        .files = core_.files(),
                        .content = *services_,
                        .device = device_.get(),
                        .graphics = graphics_.get(),
                        .capture = capture_ ? &*capture_ : nullptr,
                        .source = options_.camera,
                        .camera = [this] { return camera_.get(); },
                        .runBackground = !options_.synchronous});
        return 0;
    }

    /// Writes the screen shown now into `dir`/<scene><suffix>.png when pictures of every screen
    /// are asked for (a screen that shows a failure gets the suffix "_error").
    int CaptureScreen(const std::string& suffix = "") {
        // Nothing to do counts as success, so callers need not test the option themselves.
        if (options_.screensDir.empty()) return 0;
        // The error code form reports a failure without throwing; a folder that already exists is
        // not an error.
        std::error_code error;
        std::filesystem::create_directories(options_.screensDir, error);
        if (error)
            return Fail(
                    6, "failed to make " + options_.screensDir.string() + ": " + error.message());
        // Separators are replaced so that the scene's path becomes one file name: "Scenes/Main"
        // with the suffix "_error" gives "Scenes_Main_error.png". A second picture of the same
        // scene and suffix takes the same name.
        std::string name = scene_->activeScene();
        for (char& c : name) {
            if (c == '/' || c == '\\') c = '_';
        }
        const std::filesystem::path path = options_.screensDir / (name + suffix + ".png");
        if (int status = Write(path); status != 0) return status;
        out_ << "picture: " << path.string() << std::endl;
        return 0;
    }

    // An outside capture goes first. Otherwise `device_` is dereferenced untested, which holds
    // because Run ends early when pictures are wanted with neither of the two. An empty text from
    // either means success.
    int Write(const std::filesystem::path& path) {
        const std::string problem =
                options_.capture ? options_.capture(path) : WriteRenderedScreen(*device_, path);
        return problem.empty() ? 0 : Fail(6, problem);
    }

    // The result belongs to the scene shown now and should not be used after a scene change
    // without a new lookup.
    template <typename T>
    T* Find(const char* name) const {
        platform::GameObject* object = scene_->FindObject(name);
        return object ? object->GetComponent<T>() : nullptr;
    }

    // Each frame advances the app by a fixed 1/60 s however long it really takes, so Step(30) is
    // half a second of app time on any machine.
    void Step(int frames = 1) {
        for (int i = 0; i < frames; ++i) {
            const auto start = std::chrono::steady_clock::now();
            // Keeps the order of a frame: the script's touches were fed before this call, and the
            // loop runs after it.
            input_.BeginFrame();
            core_.core->loop().StepFrame(1.0f / 60.0f);
            if (options_.frameTimes) {
                // Called only when frame times are asked for, and before the clock is read, so
                // waiting for the device is part of the measured time.
                if (device_) device_->Finish();
                const std::chrono::duration<double, std::milli> took =
                        std::chrono::steady_clock::now() - start;
                options_.frameTimes(scene_->activeScene(), took.count());
            }
        }
    }

    // The condition is tested before the first frame, so one that already holds costs no step. It
    // is also tested after the last step and before the deadline, so a result arriving in that
    // step still counts. The limit is real time, not a number of frames.
    template <typename Done>
    bool StepUntil(Done done) {
        const auto deadline = std::chrono::steady_clock::now() +
                std::chrono::duration<double>(options_.timeoutSeconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            Step();
            // Leaves time to the threads that do network and background work, instead of spinning.
            // It also caps the pace at about 500 frames a second, so one real second of waiting
            // can be some 8 seconds of app time.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    // Measures real time, so the number of frames it steps differs from run to run.
    void StepFor(double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            Step();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // Same sequence as TypeIntoArField, but for a field the caller already holds, so nothing is
    // looked up and visibility is not tested.
    static void Type(platform::ui::InputField& field, const std::string& text) {
        field.ActivateInputField();
        field.SetText("");
        field.ProcessTyping(text);
        field.DeactivateInputField();
    }

    // Remembers the scene it announced; ReportScreenChange compares with that and so prints each
    // change once.
    void Reached() {
        out_ << "screen: " << scene_->activeScene() << std::endl;
        shown_ = scene_->activeScene();
    }

    /// Says when the AR run left its screen (the back button).
    void ReportScreenChange() {
        if (scene_->activeScene() != shown_) Reached();
    }

    // Hands the status back so that a caller can report and leave in a single return statement.
    int Fail(int status, const std::string& text) {
        err_ << text << "\n";
        return status;
    }

    // Options and streams are held by reference and must outlive the flow.
    const HeadlessContentOptions& options_;
    std::ostream& out_;
    std::ostream& err_;

    // Declared first so that it is destroyed last, after everything that draws with it.
    std::unique_ptr<engine::gfx::gl::GlDevice> device_;
    std::unique_ptr<engine::render::GfxSceneRenderer> renderer_;
    std::unique_ptr<capture::DeviceCaptureGraphics> graphics_;
    // Empty until SetUp has run; its `core` must not be used before that.
    ContentCore core_;
    std::unique_ptr<engine::ui::FreeTypeTextMeasurer> measurer_;
    std::unique_ptr<engine::scene::SceneRuntime> scene_;
    std::unique_ptr<ContentServices> services_;
    engine::ui::TouchInput input_;
    // Set only by the plane and image modes; null in all other runs.
    std::unique_ptr<ar_backends::ArBackend> backend_;
    std::vector<ScriptStep> script_;
    std::unique_ptr<BodyTrackingEngine> bodyEngine_;
    std::unique_ptr<platform::CameraSource> camera_;
    // Filled only when there is a device. The screens get a pointer to the value inside, so it
    // must not be replaced while they live.
    std::optional<capture_overlays::CaptureServices> capture_;
    std::string shown_;
};

}  // namespace

// The flow is a local object, so its destructor has released the screens and services by the time
// the caller receives the status.
int RunHeadlessContentFlow(
        const HeadlessContentOptions& options, std::ostream& out, std::ostream& err) {
    Flow flow(options, out, err);
    return flow.Run();
}

}  // namespace app::content
