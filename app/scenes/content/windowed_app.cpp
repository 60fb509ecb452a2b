// The content screens in a desktop window.
#include "app/scenes/content/windowed_app.h"

#include <cmath>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <vector>

#include "app/scenes/ar/ar_scenes.h"
#include "app/scenes/ar/body_tracking_scene.h"
#include "app/scenes/ar_backends/ar_backend.h"
#include "app/scenes/content/body_tracking_engine.h"
#include "app/scenes/content/content_scenes.h"
#include "app/scenes/content/content_services.h"
#include "app/scenes/content/mouse_gestures.h"
#include "capture/device_capture_graphics.h"
#include "engine/core/core_runtime.h"
#include "engine/gfx/gl/gl_device.h"
#include "engine/io/camera/ffmpeg_camera_source.h"
#include "engine/io/system/sdl_clipboard.h"
#include "engine/render/gfx_scene_renderer.h"
#include "engine/ui/scene_host.h"
#include "platform/log.h"
#include "session/content_settings.h"

namespace app::content {

// Depends on its arguments alone, so it can be called without a window. An event that the app has
// no use for returns the input as it was constructed.
WindowInput TranslateWindowEvent(const SDL_Event& event, int windowWidth, int windowHeight,
        int drawableWidth, int drawableHeight) {
    WindowInput input;
    // Mouse positions come in window units, while the UI works in drawable pixels; on a dense
    // display an 800-unit window may have 1600 pixels, a factor of 2. A window of size zero falls
    // back to 1 instead of dividing by zero.
    const float sx = windowWidth > 0
            ? static_cast<float>(drawableWidth) / static_cast<float>(windowWidth)
            : 1.0f;
    const float sy = windowHeight > 0
            ? static_cast<float>(drawableHeight) / static_cast<float>(windowHeight)
            : 1.0f;
    // Window coordinates run top-down from the top-left corner; the UI's from the bottom-left.
    auto fromWindow = [&](int x, int y) {
        // In an 800 × 600 window with 1600 × 1200 pixels, the mouse at (100, 50) becomes (200,
        // 1200 - 100) = (200, 1100).
        return platform::Vector2(static_cast<float>(x) * sx,
                static_cast<float>(drawableHeight) - static_cast<float>(y) * sy);
    };
    auto fromTouch = [&](float x, float y) {
        // SDL gives touches as fractions of the window, so they need the drawable size only:
        // (0.25, 0.25) at 1600 × 1200 becomes (400, 900).
        return platform::Vector2(x * static_cast<float>(drawableWidth),
                (1.0f - y) * static_cast<float>(drawableHeight));
    };
    auto finger = [](SDL_FingerID id) {
        // Touch fingers follow the mouse's 0; SDL's ids are small non-negative counters.
        return 1 + static_cast<int>(static_cast<unsigned long long>(id) % 0x7fffffffULL);
    };
    using Kind = WindowInput::Kind;
    switch (event.type) {
        case SDL_QUIT:
            input.kind = Kind::QUIT;
            break;
        case SDL_WINDOWEVENT:
            // SDL can send both events for one resize; the second merely repeats the same size.
            // The size comes from the drawable, as the event carries window units.
            if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
                    event.window.event == SDL_WINDOWEVENT_RESIZED) {
                input.kind = Kind::RESIZE;
                input.width = drawableWidth;
                input.height = drawableHeight;
            } else if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
                input.kind = Kind::QUIT;
            } else if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
                // A mouse press held while the window loses focus never gets its release.
                input.kind = Kind::CANCEL;
            }
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            // SDL also reports touches as mouse events under this id. Taking them would count each
            // touch twice, here, in the motion case and in the wheel case.
            if (event.button.which == SDL_TOUCH_MOUSEID || event.button.button != SDL_BUTTON_LEFT)
                break;
            input.kind = event.type == SDL_MOUSEBUTTONDOWN ? Kind::PRESS : Kind::RELEASE;
            input.position = fromWindow(event.button.x, event.button.y);
            break;
        case SDL_MOUSEMOTION:
            // Only drags matter: motion without the left button held is dropped.
            if (event.motion.which == SDL_TOUCH_MOUSEID || !(event.motion.state & SDL_BUTTON_LMASK))
                break;
            input.kind = Kind::MOVE;
            input.position = fromWindow(event.motion.x, event.motion.y);
            break;
        case SDL_FINGERDOWN:
        case SDL_FINGERMOTION:
        case SDL_FINGERUP:
            input.kind = event.type == SDL_FINGERDOWN ? Kind::PRESS
                    : event.type == SDL_FINGERUP      ? Kind::RELEASE
                                                      : Kind::MOVE;
            input.finger = finger(event.tfinger.fingerId);
            input.position = fromTouch(event.tfinger.x, event.tfinger.y);
            break;
        case SDL_TEXTINPUT:
            input.kind = Kind::TEXT;
            input.text = event.text.text;
            break;
        case SDL_MOUSEWHEEL: {
            if (event.wheel.which == SDL_TOUCH_MOUSEID) break;
            // With reversed scrolling SDL delivers the values with opposite signs and says so in
            // the direction; the factor turns them back.
            const float flip = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
            input.kind = Kind::SCROLL;
            input.position = fromWindow(event.wheel.mouseX, event.wheel.mouseY);
            // The precise values keep the fractions that touchpads and fine wheels report.
            input.scroll = platform::Vector2(event.wheel.preciseX, event.wheel.preciseY) * flip;
            break;
        }
        case SDL_KEYDOWN: {
            const SDL_Keycode key = event.key.keysym.sym;
            const bool shift = (event.key.keysym.mod & KMOD_SHIFT) != 0;
            const bool control = (event.key.keysym.mod & KMOD_CTRL) != 0;
            // Shift travels with the key, so that the receiver can tell a plain arrow from a
            // shifted one.
            auto press = [&](platform::Key k) {
                input.kind = Kind::KEY;
                input.key = {k, shift};
            };
            // SDL sends no text event for Backspace and Enter, so they are turned into control
            // characters here and take the same path as typed text.
            if (key == SDLK_BACKSPACE) {
                input.kind = Kind::TEXT;
                input.text = "\b";
            } else if (key == SDLK_RETURN || key == SDLK_KP_ENTER) {
                input.kind = Kind::TEXT;
                input.text = "\n";
            } else if (key == SDLK_LEFT) {
                press(platform::Key::LEFT);
            } else if (key == SDLK_RIGHT) {
                press(platform::Key::RIGHT);
            } else if (key == SDLK_HOME) {
                press(platform::Key::HOME);
            } else if (key == SDLK_END) {
                press(platform::Key::END);
            } else if (key == SDLK_DELETE) {
                press(platform::Key::FORWARD_DELETE);
            } else if (key == SDLK_TAB) {
                press(platform::Key::TAB);
            } else if (control && key == SDLK_a) {
                press(platform::Key::SELECT_ALL);
            } else if (control && key == SDLK_c) {
                press(platform::Key::COPY);
            } else if (control && key == SDLK_x) {
                press(platform::Key::CUT);
            } else if (control && key == SDLK_v) {
                press(platform::Key::PASTE);
            }
            break;
        }
        default:
            break;
    }
    return input;
}

namespace {

class WindowedApp {
public:
    // Options and streams are kept as references and must outlive the app.
    WindowedApp(const WindowedAppOptions& options, std::ostream& out, std::ostream& err)
            : options_(options), out_(out), err_(err) {}

    ~WindowedApp() {
        // SetUp can stop halfway, so either pointer may still be null. What is not reset in this
        // body, the core and the device, goes afterwards in reverse order of declaration, the
        // device last.
        if (renderer_) renderer_->Detach();
        if (device_) device_->DetachFrameLoop();
        host_.reset();  // tears the screens down while the device still holds their textures
        // After the body-tracking screen, which reads the camera until it goes.
        camera_.reset();
        bodyEngine_.reset();
        backend_.reset();
        capture_.reset();
        graphics_.reset();
        services_.reset();
        renderer_.reset();
    }

    int Run() {
        // Only the main screen insists on the address; another start scene can be opened without
        // one.
        if (options_.baseUrl.empty() && options_.startScene == "Scenes/Main") {
            return Fail("the window needs the content service's address (--base-url)");
        }
        if (options_.width <= 0 || options_.height <= 0)
            return Fail("the window size must be positive");
        // SetUp has already written the reason by the time it returns a non-zero status.
        if (int status = SetUp(); status != 0) return status;
        if (auto loaded = host_->scenes().LoadSceneNow(options_.startScene); !loaded.ok()) {
            return Fail(loaded.message());
        }
        out_ << "screen: " << host_->scenes().activeScene() << std::endl;

        SDL_StartTextInput();
        std::string shown = host_->scenes().activeScene();
        auto& loop = core_.core->loop();
        // Declared outside the loop because the end-of-frame callback reads it by reference.
        int frameNumber = 0;
        platform::PhaseCallbackId probe{};
        if (options_.atEndOfFrame) {
            // This hook runs in the loop's own end-of-frame phase, while afterFrame is called once
            // the whole tick has returned.
            probe = loop.AddPhaseCallback(platform::FramePhase::END_OF_FRAME, [&] {
                options_.atEndOfFrame(WindowedAppFrame{frameNumber, host_->scenes(), *device_});
            });
        }
        // Zero or a negative limit runs until the window closes or the loop is asked to quit; a
        // limit of 3 runs frames 0, 1 and 2.
        for (int frame = 0; options_.maxFrames <= 0 || frame < options_.maxFrames; ++frame) {
            frameNumber = frame;
            // Events, gestures and camera movement come before the tick, so that the frame about
            // to run already sees them.
            if (!Pump()) break;
            gestures_.Tick(host_->input());
            WalkRoomCamera(loop.DeltaTime());
            loop.TickRealTime();
            if (options_.afterFrame) options_.afterFrame(frame, host_->scenes());
            if (loop.QuitRequested()) break;
            // Screens are compared by name, so loading the same scene again prints nothing.
            if (host_->scenes().activeScene() != shown) {
                shown = host_->scenes().activeScene();
                out_ << "screen: " << shown << std::endl;
            }
        }
        // The callback refers to locals of this method, while the loop lives on until the app is
        // destroyed.
        if (options_.atEndOfFrame) loop.RemovePhaseCallback(probe);
        SDL_StopTextInput();
        return 0;
    }

private:
    // Builds the parts in the order they depend on each other: device, core, scene host, services,
    // renderer, then the screens. Returns 0, or the status of Fail at the first part that can't be
    // made.
    int SetUp() {
        engine::gfx::gl::GlDevice::Options gl;
        gl.shaderFolder = ORBISNAP_SHADER_DIR;
        gl.window = true;
        gl.width = options_.width;
        gl.height = options_.height;
        auto device = engine::gfx::gl::GlDevice::Create(gl);
        if (!device.ok()) return Fail("no window: " + device.status().message());
        device_ = std::move(device).value();

        // Sized by the device's real drawable, which can differ from the window size in the
        // options.
        auto made = MakeContentCore(device_->ScreenWidth(), device_->ScreenHeight(),
                options_.baseUrl, options_.dataFolder);
        if (!made.ok()) return Fail(made.status().message());
        core_ = std::move(made).value();

        auto host = engine::ui::SceneHost::Create(core_.core->loop(), &core_.core->tasks());
        if (!host.ok()) return Fail(host.status().message());
        host_ = std::move(host).value();
        CaptureMediaOptions media;
        // Without a data folder the media options keep their defaults.
        if (!options_.dataFolder.empty()) {
            media.gallery = engine::io::MediaFolders{
                    options_.dataFolder / "Pictures", options_.dataFolder / "Videos"};
        }
        services_ = std::make_unique<ContentServices>(host_->scenes(), out_, std::move(media));
        // The host gets a pointer to a member; the destructor resets the host while the clipboard
        // still exists.
        host_->events().SetClipboard(&clipboard_);

        auto renderer = AttachContentRenderer(
                *device_, host_->scenes(), &host_->text(), core_.core->loop());
        if (!renderer.ok()) return Fail(renderer.status().message());
        renderer_ = std::move(renderer).value();
        host_->SetGraphicsDevice(device_.get());
        const ContentScreenServices screens =
                services_->ScreenServices(*core_.core, core_.files(), device_.get());
        RegisterContentScenes(host_->scenes(), screens);
        RegisterBodyTracking();
        if (options_.moreScenes) options_.moreScenes(host_->scenes(), screens);

        // Refers to the device and the renderer, so the destructor lets it go before the renderer.
        graphics_ = std::make_unique<capture::DeviceCaptureGraphics>(*device_, *renderer_);
        // The AR screens receive the address of this value, so it must not be replaced while they
        // can still run.
        capture_.emplace(services_->CaptureServices(*core_.core, core_.files(), *graphics_));
        // The callbacks capture this and use the current backend whenever they are called, so the
        // host must be gone before the app's other members; the destructor sees to that.
        ar_scenes::RegisterArScenes(host_->scenes(),
                ar_scenes::ArScreenServices{.tasks = core_.core->tasks(),
                        .loop = core_.core->loop(),
                        .packages = services_->packages(),
                        .game = session::GameManager::instance(),
                        .input = host_->input(),
                        .session = [this](const std::string& scene) { return OpenAr(scene); },
                        .backdrop =
                                [this](platform::SceneManager& scenes,
                                        platform::GameObject& arCamera) {
                                    // The backend is null when OpenAr failed; the screen is then
                                    // built without a backdrop.
                                    if (backend_) backend_->BuildBackdrop(scenes, arCamera);
                                },
                        .graphics = graphics_.get(),
                        .capture = &*capture_});
        // Leaving the AR screens lets the camera go.
        host_->scenes().sceneLoaded().AddListener([this](const std::string& scene) {
            // An AR scene is left alone here, because OpenAr has put its own backend in place for
            // it.
            if (!IsArScene(scene)) backend_.reset();
        });
        return 0;
    }

    // These names decide where the wheel and Ctrl-drag pinch, where the walking keys work and when
    // the backend is released, so a new AR scene has to be added here.
    static bool IsArScene(const std::string& scene) {
        return scene == "Scenes/AR" || scene == "Scenes/ImageTracking";
    }

    /// A fresh session for the AR scene being built (its old objects are gone by now).
    platform::ar::ArSession* OpenAr(const std::string& scene) {
        // The old backend is let go before the new one opens, so the two never hold the same
        // camera at once.
        backend_.reset();
        ar_backends::ArBackendOptions ar;
        ar.screenWidth = device_->ScreenWidth();
        ar.screenHeight = device_->ScreenHeight();
        ar.cameraHeightMetres = options_.cameraHeightMetres;
        ar.cameraPitchDegrees = options_.cameraPitchDegrees;
        ar.cameraFovDegrees = options_.cameraFovDegrees;
        ar.loop = true;
        // Without a camera in the options a simulated room is opened: "plane" for the AR scene,
        // "image" for image tracking.
        auto opened = options_.camera.empty()
                ? ar_backends::OpenRoomBackend(
                          ar_backends::DefaultRoom(scene == "Scenes/AR" ? "plane" : "image"),
                          device_.get(), ar)
                : ar_backends::OpenCameraBackend(options_.camera, *device_, ar);
        // A failure is logged and the caller gets null; the app itself keeps running.
        if (!opened.ok()) {
            platform::LogError("failed to start AR: " + opened.status().message());
            return nullptr;
        }
        backend_ = std::move(opened).value();
        // The session belongs to the backend, so the pointer is valid only until the backend is
        // replaced or reset.
        return &backend_->session();
    }

    /// Keeps which walking keys are down (by their place on the keyboard, whatever the layout).
    void TrackHeldKey(const SDL_Event& event) {
        if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
            heldKeys_.clear();  // their releases go to another window
            return;
        }
        if (event.type != SDL_KEYDOWN && event.type != SDL_KEYUP) return;
        const SDL_Scancode code = event.key.keysym.scancode;
        switch (code) {
            case SDL_SCANCODE_W:
            case SDL_SCANCODE_A:
            case SDL_SCANCODE_S:
            case SDL_SCANCODE_D:
            case SDL_SCANCODE_LEFT:
            case SDL_SCANCODE_RIGHT:
            case SDL_SCANCODE_UP:
            case SDL_SCANCODE_DOWN:
                if (event.type == SDL_KEYDOWN) {
                    // Repeated key-down events of a held key change nothing, as a set holds each
                    // code once.
                    heldKeys_.insert(code);
                } else {
                    heldKeys_.erase(code);
                }
                break;
            default:
                break;
        }
    }

    /// W, A, S, D walk the room's camera, the arrows turn and tilt it, while an AR screen shows
    /// and no capture window is open (typing a caption moves nothing).
    void WalkRoomCamera(float deltaSeconds) {
        // Leaves at once when there is no backend, which is also the case after a failed start of
        // AR.
        if (!backend_ || !IsArScene(host_->scenes().activeScene())) return;
        for (const char* overlay : {"ShareWindow", "RecordWindow"}) {
            // Looked up by name on each call, since the windows belong to the scene and come and
            // go with it. One that exists but is hidden doesn't stop the walking.
            const platform::GameObject* window = host_->scenes().FindObject(overlay);
            if (window && window->activeInHierarchy()) return;
        }
        // Each key counts as 1 or 0, so opposite keys held together cancel out.
        const auto held = [&](SDL_Scancode code) { return heldKeys_.contains(code) ? 1.0f : 0.0f; };
        constexpr float WALK_METRES_PER_SECOND = 1.2f;
        constexpr float TURN_DEGREES_PER_SECOND = 60.0f;
        const platform::Vector3 walk{held(SDL_SCANCODE_D) - held(SDL_SCANCODE_A), 0.0f,
                held(SDL_SCANCODE_W) - held(SDL_SCANCODE_S)};
        const float yaw = held(SDL_SCANCODE_RIGHT) - held(SDL_SCANCODE_LEFT);
        const float pitch = held(SDL_SCANCODE_DOWN) - held(SDL_SCANCODE_UP);
        if (walk == platform::Vector3(0.0f) && yaw == 0.0f && pitch == 0.0f) return;
        // Scaled by the frame's time to keep the speed independent of the frame rate: in 0.02 s
        // the camera walks 0.024 m or turns 1.2°.
        backend_->MoveCamera(walk * (WALK_METRES_PER_SECOND * deltaSeconds),
                yaw * TURN_DEGREES_PER_SECOND * deltaSeconds,
                pitch * TURN_DEGREES_PER_SECOND * deltaSeconds);
    }

    /// "Scenes/BodyTracking" on the AR screens' camera, else the webcam (opened when the screen
    /// first asks).
    void RegisterBodyTracking() {
        const std::string source = options_.camera.empty() ? "/dev/video0" : options_.camera;
        bodyEngine_ = content::RegisterBodyTracking(host_->scenes(),
                BodyTrackingRoot{.core = *core_.core,
                        .files = core_.files(),
                        .content = *services_,
                        .device = device_.get(),
                        .graphics = graphics_.get(),
                        .capture = capture_ ? &*capture_ : nullptr,
                        .source = source,
                        .camera =
                                [this, source] {
                                    // Once opened, the camera is kept for later visits to the
                                    // screen. While there is none, each request tries again. The
                                    // source is captured by value because it is a local of this
                                    // method.
                                    if (!camera_)
                                        camera_ = OpenCameraSource(source, *device_, false);
                                    return camera_.get();
                                },
                        .runBackground = true});
    }

    /// Handles the waiting window events; false once the window is to close.
    bool Pump() {
        // Sizes are read once for the whole batch of events; without a current window the sizes
        // from the options are used.
        SDL_Window* window = SDL_GL_GetCurrentWindow();
        int ww = options_.width, wh = options_.height;
        if (window) SDL_GetWindowSize(window, &ww, &wh);
        const int dw = device_->ScreenWidth(), dh = device_->ScreenHeight();
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            // Sees each event before translation, because key releases have no translation and
            // would otherwise be lost.
            TrackHeldKey(event);
            const WindowInput input = TranslateWindowEvent(event, ww, wh, dw, dh);
            auto& touches = host_->input();
            switch (input.kind) {
                case WindowInput::Kind::NONE:
                    break;
                case WindowInput::Kind::QUIT:
                    // Ends at once; events still waiting behind it are not handled.
                    return false;
                case WindowInput::Kind::RESIZE:
                    core_.core->loop().SetScreenSize(input.width, input.height);
                    break;
                case WindowInput::Kind::PRESS:
                    // Ctrl with the mouse on an AR screen: the two-finger pinch.
                    if (input.finger == 0 && (SDL_GetModState() & KMOD_CTRL) &&
                            IsArScene(host_->scenes().activeScene())) {
                        gestures_.BeginPinch(input.position);
                    } else {
                        touches.Press(input.finger, input.position);
                    }
                    break;
                case WindowInput::Kind::MOVE:
                    if (input.finger == 0 && gestures_.pinching()) {
                        gestures_.MovePinch(input.position);
                    } else {
                        touches.Move(input.finger, input.position);
                    }
                    break;
                case WindowInput::Kind::RELEASE:
                    // Ends the gesture instead of releasing the finger, as this press never went
                    // to the touch input as finger 0.
                    if (input.finger == 0 && gestures_.pinching()) {
                        gestures_.EndPinch();
                    } else {
                        touches.Release(input.finger);
                    }
                    break;
                case WindowInput::Kind::CANCEL:
                    touches.Cancel(input.finger);
                    break;
                case WindowInput::Kind::TEXT:
                    touches.Type(input.text);
                    break;
                case WindowInput::Kind::SCROLL:
                    // The wheel pinches on an AR screen and scrolls everywhere else.
                    if (IsArScene(host_->scenes().activeScene())) {
                        // Only the vertical part of the wheel counts for a pinch.
                        gestures_.Wheel(input.position, input.scroll.y);
                    } else {
                        touches.Scroll(input.position, input.scroll);
                    }
                    break;
                case WindowInput::Kind::KEY:
                    touches.PressKey(input.key);
                    break;
            }
        }
        return true;
    }

    // Returns the exit status, so that callers can report and leave in one statement.
    int Fail(const std::string& text) {
        err_ << text << "\n";
        return 1;
    }

    const WindowedAppOptions& options_;
    std::ostream& out_;
    std::ostream& err_;

    // Declared before the other parts so that it is destroyed after them.
    std::unique_ptr<engine::gfx::gl::GlDevice> device_;
    std::unique_ptr<engine::render::GfxSceneRenderer> renderer_;
    engine::io::SdlClipboard clipboard_;
    ContentCore core_;
    std::unique_ptr<engine::ui::SceneHost> host_;
    std::unique_ptr<ContentServices> services_;
    std::unique_ptr<capture::DeviceCaptureGraphics> graphics_;
    std::optional<capture_overlays::CaptureServices> capture_;
    std::unique_ptr<ar_backends::ArBackend> backend_;
    MouseGestures gestures_;
    // Physical key positions, filled by TrackHeldKey and read once a frame by WalkRoomCamera.
    std::set<SDL_Scancode> heldKeys_;
    std::unique_ptr<BodyTrackingEngine> bodyEngine_;
    std::unique_ptr<platform::CameraSource> camera_;
};

}  // namespace

int RunWindowedApp(const WindowedAppOptions& options, std::ostream& out, std::ostream& err) {
    // The app is destroyed on leaving this function, so everything is torn down before the status
    // reaches the caller, also after a failed set-up.
    WindowedApp app(options, out, err);
    return app.Run();
}

}  // namespace app::content
