// A headless app around the capture overlays: engine core, scene runtime, a scene with a moving
// object, the share and record windows, and real media services (FFmpeg, gallery, microphone).
#include "app/scenes/capture_demo/capture_demo_app.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

#include "app/scenes/capture_overlays/capture_overlays.h"
#include "ar/snapshot/take_ss_and_share.h"
#include "engine/io/audio/file_microphone.h"
#include "engine/io/audio/pulse_microphone.h"
#include "engine/io/http/curl_http_client.h"
#include "engine/io/video/ffmpeg_video_encoder.h"
#include "engine/render/primitive_meshes.h"
#include "platform/files.h"
#include "platform/frame_loop.h"
#include "platform/gallery.h"
#include "platform/gfx/graphics_device.h"
#include "platform/http.h"
#include "platform/log.h"
#include "platform/microphone.h"
#include "platform/scene/game_object.h"
#include "platform/scene/mesh_renderer.h"
#include "platform/scene/scene_manager.h"
#include "platform/scene/scene_renderer.h"
#include "platform/scene/transform.h"
#include "platform/share_sheet.h"
#include "platform/tasks.h"
#include "platform/ui/canvas.h"
#include "platform/ui/graphic.h"
#include "platform/ui/input_field.h"
#include "platform/ui/selectable.h"
#include "platform/ui/text.h"
#include "platform/ui/toggle.h"
#include "platform/video_encoder.h"
#include "session/content_settings.h"
#include "session/game_manager.h"

namespace app::capture_demo {
namespace pui = platform::ui;

// Runs the capture windows without a screen: the app builds an engine, media services and a scene,
// and its steps advance one shared frame loop by a thirtieth of a second each. The loop runs the
// scene's phases and draws with the GL device or, where that cannot start, with a CPU painter, and
// the windows are given the capture graphics of whichever was chosen. The drawing side and the
// services must therefore exist before the scene is built. Update moves its object on a circle of
// radius 0.5 once in four seconds, so that t = 1 gives (0, 0.5).
void Orbiter::Update() {
    const double t = clock_->Time();
    const double angle = t * 2.0 * M_PI / 4.0;
    transform().SetPosition({static_cast<float>(0.5 * std::cos(angle)),
            static_cast<float>(0.5 * std::sin(angle)), 0.0f});
}

// Either button may be null and is then left out. The listeners only set work going: the snapshot
// continues as a task, the recording inside the record window.
void CaptureControls::Start() {
    if (Btn_ScreanShot) Btn_ScreanShot->onClick.AddListener([this] { TakeScreenShot(); });
    if (Btn_Record) Btn_Record->onClick.AddListener([this] { GoRecord(); });
}

// Gathers everything the snapshot needs into one value and moves it into the task. The value still
// points at this component's TempScreenShotTex and at scene objects, which is why the task is tied
// to this component's destruction token.
void CaptureControls::TakeScreenShot() {
    ar::SnapshotCapture capture;
    capture.CanvasGroup = CanvasGroup;
    capture.shareWindow =
            ShareWindowObj ? ShareWindowObj->GetComponent<capture::ShareWindow>() : nullptr;
    capture.TempScreenShotTex = &TempScreenShotTex;
    // Without a clock of its own the component leaves the capture's `now` as constructed.
    if (now) capture.now = now;
    capture.screen = screen_;
    capture.graphics = graphics_;
    tasks_->Start(ar::TakeSSAndShare(std::move(capture)), destroyCancellationToken());
}

// Does nothing when the window object is unset or carries no RecordWindow.
void CaptureControls::GoRecord() {
    if (auto* record = RecordWindowObj ? RecordWindowObj->GetComponent<capture::RecordWindow>()
                                       : nullptr) {
        record->InitRecord();
    }
}

// Paints a disc over a vertical gradient, straight into the RGBA bytes. Positions from -1 to 1
// cover the picture: x = 0.5 at a width of 1080 gives (0.25 + 0.5) * 1080 = 810. Without an
// orbiter the disc sits in the middle. Its radius follows the shorter side, 129.6 pixels for 1080.
void PaintOrbiterScene(capture::RgbaImage& target, const platform::GameObject* orbiter) {
    const int w = target.width;
    const int h = target.height;
    float cx = 0.5f * static_cast<float>(w);
    float cy = 0.5f * static_cast<float>(h);
    if (orbiter) {
        const auto p = orbiter->transform().position();
        cx = (p.x * 0.5f + 0.5f) * static_cast<float>(w);
        cy = (p.y * 0.5f + 0.5f) * static_cast<float>(h);
    }
    const float radius = 0.12f * static_cast<float>(std::min(w, h));
    for (int y = 0; y < h; ++y) {
        // Goes from 40 in row 0 to 160 in the last row, so it fits a byte, and the blue derived
        // from it goes from 180 to 120. The max keeps a picture of one row from dividing by zero.
        const auto shade = static_cast<std::uint8_t>(40 + 120 * y / std::max(h - 1, 1));
        std::uint8_t* row = target.Pixel(0, y);
        // Distances are taken from the pixel's centre, hence the half, and compared squared, which
        // needs no root.
        const float dy = static_cast<float>(y) + 0.5f - cy;
        for (int x = 0; x < w; ++x, row += 4) {
            const float dx = static_cast<float>(x) + 0.5f - cx;
            const bool inside = dx * dx + dy * dy <= radius * radius;
            row[0] = inside ? 250 : 20;
            row[1] = inside ? 200 : shade;
            row[2] = inside ? 40 : static_cast<std::uint8_t>(200 - shade / 2);
            row[3] = 255;
        }
    }
}

namespace {

// The image doubles as the button's target graphic, and it is the one StyleButton finds again to
// set the colour.
pui::Button& AddButton(
        platform::SceneManager& scene, const std::string& name, platform::Transform* parent) {
    auto& object = scene.CreateUIObject(name, parent);
    auto& image = object.AddComponent<pui::Image>();
    auto& button = object.AddComponent<pui::Button>();
    button.SetTargetGraphic(&image);
    return button;
}

// Places a UI object: anchors in its parent's rectangle, size and offset in canvas units.
void Place(platform::GameObject& object, platform::Vector2 anchorMin, platform::Vector2 anchorMax,
        platform::Vector2 size, platform::Vector2 position = {0.0f, 0.0f}) {
    platform::RectTransform* rect = object.rectTransform();
    if (!rect) return;
    rect->SetAnchorMin(anchorMin);
    rect->SetAnchorMax(anchorMax);
    rect->SetSizeDelta(size);
    rect->SetAnchoredPosition(position);
}

// Pins both anchors to one point of the parent, so the size does not depend on the parent's size.
void Place(platform::Component& component, platform::Vector2 anchor, platform::Vector2 size,
        platform::Vector2 position = {0.0f, 0.0f}) {
    Place(component.gameObject(), anchor, anchor, size, position);
}

void StyleButton(pui::Button& button, platform::Color color) {
    if (auto* image = button.gameObject().GetComponent<pui::Image>()) image->SetColor(color);
}

}  // namespace

// Builds in dependency order: folders and settings, core, drawing, media services, loop callbacks,
// scene. Throws std::runtime_error when the core or the scene cannot be made; a GL device that
// cannot start is no failure, only a reason to draw on the CPU.
CaptureDemoApp::CaptureDemoApp(Options options) : options_(std::move(options)) {
    static int runs = 0;
    root_ = options_.root;
    if (root_.empty()) {
        // The process id separates processes and the counter separates apps within one process.
        // Only a folder named here is marked as owned and deleted by the destructor; a root given
        // by the caller stays.
        root_ = std::filesystem::temp_directory_path() /
                ("orbisnap-capture-" + std::to_string(::getpid()) + "-" + std::to_string(runs++));
        ownsRoot_ = true;
    }
    std::filesystem::create_directories(root_);
    const auto settingsPath = root_ / "settings.json";
    // The core is pointed at this file, so it must be complete before Create runs. The stream is a
    // temporary, closed at the end of the statement. The cache path has to agree with
    // cacheFolder() and the encoder's folder below.
    std::ofstream(settingsPath) << "{\"files\": {\"persistentDataPath\": \""
                                << (root_ / "data").string() << "\", \"temporaryCachePath\": \""
                                << (root_ / "cache").string() << "\", \"streamingAssetsPath\": \""
                                << (root_ / "assets").string() << "\"}}";
    engine::core::CoreOptions core;
    core.settingsPath = settingsPath;
    core.workerThreads = 2;
    core.frameLoop.screenWidth = options_.screenWidth;
    core.frameLoop.screenHeight = options_.screenHeight;
    auto created = engine::core::CoreRuntime::Create(core);
    if (!created.ok()) throw std::runtime_error(created.status().message());
    core_ = std::move(created).value();
    session::DeclareContentSettings(core_->settings());
    core_->settings().Set(session::SETTING_BASE_ADDRESS, options_.contentBase);

    ScenePainter painter = options_.painter;
    if (!painter) {
        // Reads orbiter_ at each paint instead of capturing its value, because the scene that
        // creates the orbiter is built later.
        painter = [this](capture::RgbaImage& target, platform::GameObject*) {
            PaintOrbiterScene(target, orbiter_);
        };
    }
    // Made in every case, so that there is something to draw with if StartDevice gives a reason
    // for failing; an empty string from it means success.
    graphics_ = std::make_unique<SoftwareCaptureGraphics>(std::move(painter));
    graphicsDescription_ = "CPU stand-in";
    if (options_.graphics == GraphicsMode::DEVICE_IF_AVAILABLE) {
        const std::string whyNot = StartDevice();
        if (whyNot.empty()) {
            graphicsDescription_ = "GL device (" + device_->DeviceName() + ")";
        } else {
            graphicsDescription_ = "CPU stand-in (" + whyNot + ")";
            platform::LogWarning("capture demo draws on the CPU: " + whyNot);
        }
    }
    gallery_ = std::make_unique<engine::io::XdgGallery>(options_.gallery.value_or(
            engine::io::MediaFolders{root_ / "Pictures", root_ / "Videos"}));
    if (options_.micFile.empty()) {
        microphone_ = std::make_unique<engine::io::PulseMicrophone>();
    } else {
        microphone_ = std::make_unique<engine::io::FileMicrophone>(
                options_.micFile, engine::io::FileMicrophone::Pacing::INSTANT);
    }
    encoders_ =
            std::make_unique<engine::io::FfmpegVideoEncoderFactory>(root_ / "cache" / "encoder");
    http_ = std::make_unique<engine::io::CurlHttpClient>();
    // Stays null unless asked for, and shareSheet() then hands out recordingShare_ instead.
    if (options_.desktopShare) desktopShare_ = std::make_unique<engine::io::XdgShareSheet>();

    // The UI elements measure their text and place their pictures through these.
    scene_.SetContext(core_->SceneContextWith(device_ ? text_.get() : nullptr, device_.get()));

    auto& loop = core_->loop();
    // RENDER is absent from this list because drawing is hooked up separately below, by the device
    // and its renderer or by the CPU graphics.
    for (auto phase : {platform::FramePhase::UPDATE, platform::FramePhase::LATE_UPDATE,
                 platform::FramePhase::AFTER_RENDER}) {
        loop.AddPhaseCallback(phase, [this, phase] { scene_.RunPhase(phase); });
    }
    // The device is attached before the renderer that draws with it; the destructor detaches them
    // in the opposite order.
    if (device_) {
        device_->AttachFrameLoop(loop);
        renderer_->Attach(loop);
    } else {
        loop.AddPhaseCallback(platform::FramePhase::RENDER,
                [this] { graphics_->RenderScreen(options_.screenWidth, options_.screenHeight); });
    }
    scene_.RegisterScene(
            CAPTURE_DEMO_SCENE, [this](platform::SceneManager& scene) { BuildScene(scene); });
    auto loaded = scene_.LoadSceneNow(CAPTURE_DEMO_SCENE);
    if (!loaded.ok()) throw std::runtime_error(loaded.message());
    loop.NotifyFirstSceneLoaded();
    // One frame lets the components start, so that CaptureControls has bound its buttons before a
    // caller clicks them.
    Step();
}

CaptureDemoApp::~CaptureDemoApp() {
    // A last frame of zero length runs the phases once more while the renderer and the device are
    // still attached, without advancing time.
    core_->loop().StepFrame(0.0f);
    if (renderer_) renderer_->Detach();
    if (device_) device_->DetachFrameLoop();
    // The screens are torn down without the device and the measurer, as before they go.
    scene_.SetContext(core_->SceneContextWith());
    if (ownsRoot_) {
        // A folder that cannot be removed is ignored, since a destructor must not throw.
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
}

platform::ShareSheet& CaptureDemoApp::shareSheet() {
    if (desktopShare_) return *desktopShare_;
    return recordingShare_;
}

std::filesystem::path CaptureDemoApp::cacheFolder() const {
    return root_ / "cache";
}

// Refuses in device mode even though graphics_ exists, because the loop then never renders into
// it.
SoftwareCaptureGraphics& CaptureDemoApp::graphics() {
    if (device_) throw std::logic_error("the capture demo draws with the GL device");
    return *graphics_;
}

// The choice must be settled before BuildScene, which passes this reference to the windows and the
// controls.
capture::CaptureGraphics& CaptureDemoApp::captureGraphics() {
    if (deviceGraphics_) return *deviceGraphics_;
    return *graphics_;
}

// Returns an empty string on success, else the reason. device_ and renderer_ are set only once
// both could be made, so the early returns leave the app in CPU mode. text_ may remain set after a
// failure, which is why the constructor passes it on only together with a device.
std::string CaptureDemoApp::StartDevice() {
    engine::gfx::gl::GlDevice::Options gpu;
    gpu.shaderFolder = ORBISNAP_SHADER_DIR;
    gpu.width = options_.screenWidth;
    gpu.height = options_.screenHeight;
    auto device = engine::gfx::gl::GlDevice::Create(gpu);
    if (!device.ok()) return device.status().message();
    auto text = engine::ui::FreeTypeTextMeasurer::Create(
            engine::ui::FreeTypeTextMeasurer::DejaVuSans());
    // A missing font is not a failure: text_ stays null and the scene is drawn without text.
    if (text.ok()) {
        text_ = std::move(text).value();
    } else {
        platform::LogWarning("capture demo draws no text: " + text.status().message());
    }
    // The renderer is bound to the device object itself, which stays in place when its ownership
    // moves to device_ below.
    auto renderer = engine::render::GfxSceneRenderer::Create(**device, scene_, text_.get());
    if (!renderer.ok()) return renderer.status().message();
    device_ = std::move(device).value();
    renderer_ = std::move(renderer).value();
    deviceGraphics_ = std::make_unique<capture::DeviceCaptureGraphics>(*device_, *renderer_);
    try {
        auto& gpuDevice = *device_;
        sphere_ = platform::gfx::UniqueMesh(
                gpuDevice, gpuDevice.CreateMesh(engine::render::MakeSphere(0.15f)));
        cube_ = platform::gfx::UniqueMesh(
                gpuDevice, gpuDevice.CreateMesh(engine::render::MakeCube(0.4f)));
        const auto standard = gpuDevice.FindShader("Standard");
        orbiterMaterial_ =
                platform::gfx::UniqueMaterial(gpuDevice, gpuDevice.CreateMaterial(standard));
        gpuDevice.SetMaterialColor(orbiterMaterial_.get(), "_Color", {0.98f, 0.78f, 0.16f, 1.0f});
        gpuDevice.SetMaterialFloat(orbiterMaterial_.get(), "_Glossiness", 0.6f);
        cubeMaterial_ =
                platform::gfx::UniqueMaterial(gpuDevice, gpuDevice.CreateMaterial(standard));
        gpuDevice.SetMaterialColor(cubeMaterial_.get(), "_Color", {0.2f, 0.55f, 0.9f, 1.0f});
        platform::gfx::Lighting lighting;
        lighting.direction = {0.35f, -0.6f, 0.7f};  // from above, over the viewer's shoulder
        gpuDevice.SetLighting(lighting);
    } catch (const std::exception& error) {
        // Releases the users before what they use: the capture graphics, the renderer, then the
        // meshes and materials, whose handles need the device to be freed. device_ goes last, and
        // its being null is what makes the rest of the class choose the CPU.
        deviceGraphics_.reset();
        renderer_.reset();
        sphere_.reset();
        cube_.reset();
        orbiterMaterial_.reset();
        cubeMaterial_.reset();
        device_.reset();
        return std::string("failed to set up the demo scene: ") + error.what();
    }
    return {};
}

// Called by the scene manager while the constructor loads the scene. The camera stands three units
// from the orbit's plane, where a 60 degree view reaches about 1.73 units to each side of the
// axis, well past the orbit's radius of 0.5.
void CaptureDemoApp::BuildScene(platform::SceneManager& scene) {
    auto& camera = scene.CreateObject("Main Camera").AddComponent<platform::Camera>();
    camera.transform().SetPosition({0.0f, 0.0f, -3.0f});
    camera.fieldOfView = 60.0f;
    camera.nearClipPlane = 0.1f;
    camera.farClipPlane = 100.0f;
    camera.backgroundColor = {0.08f, 0.36f, 0.55f, 1.0f};
    orbiter_ = &scene.CreateObject("Orbiter");
    orbiter_->AddComponent<Orbiter>(core_->loop());
    // Meshes and materials exist only with a device; the CPU painter needs nothing but the
    // orbiter's position. The renderers get plain handles, which the app goes on owning.
    if (device_) {
        auto& ball = orbiter_->AddComponent<platform::MeshRenderer>();
        ball.mesh = sphere_.get();
        ball.material = orbiterMaterial_.get();
        auto& centre = scene.CreateObject("Centre");
        centre.transform().SetEulerAngles({25.0f, 35.0f, 0.0f});
        auto& box = centre.AddComponent<platform::MeshRenderer>();
        box.mesh = cube_.get();
        box.material = cubeMaterial_.get();
    }

    auto& canvasObject = scene.CreateUIObject("Canvas");
    // Laid out for a 1080 units wide screen, scaled to the real width.
    auto& scaler = canvasObject.AddComponent<pui::CanvasScaler>();
    scaler.uiScaleMode = pui::ScaleMode::SCALE_WITH_SCREEN_SIZE;
    scaler.referenceResolution = {1080.0f, 2340.0f};
    // Zero takes the scale from the width alone: a screen 540 pixels wide is drawn at half size,
    // whatever its height.
    scaler.matchWidthOrHeight = 0.0f;
    auto& canvas = canvasObject.AddComponent<pui::Canvas>();
    auto* canvasTransform = &canvasObject.transform();

    // The share and record windows, with the screen's controls as the row they hide.
    auto& controlsObject = scene.CreateUIObject("ScreenControls", canvasTransform);
    // Every pointer dereferenced here was filled in by the constructor before it loaded the scene.
    // The app keeps ownership of these services.
    const capture_overlays::CaptureServices services{.graphics = captureGraphics(),
            .codec = codec_,
            .files = core_->files(),
            .gallery = *gallery_,
            .shareSheet = shareSheet(),
            .http = *http_,
            .settings = core_->settings(),
            .tasks = core_->tasks(),
            .loop = core_->loop(),
            .microphone = *microphone_,
            .encoders = *encoders_,
            .game = session::GameManager::instance()};
    // The camera is looked up by the name given to it above, so the two strings must stay equal.
    const auto overlays = capture_overlays::BuildCaptureOverlays(
            scene, *canvasTransform, services, scene.FindObject("Main Camera"), &controlsObject);
    share_ = overlays.share;
    record_ = overlays.record;
    auto& shareObject = share_->gameObject();
    auto& recordObject = record_->gameObject();

    // The screen's own controls.
    auto& controls = controlsObject.AddComponent<CaptureControls>(
            core_->tasks(), core_->loop(), captureGraphics());
    controls.Btn_ScreanShot = &AddButton(scene, "Btn_ScreanShot", &controlsObject.transform());
    controls.Btn_Record = &AddButton(scene, "Btn_Record", &controlsObject.transform());
    controls.CanvasGroup = &canvas;
    controls.ShareWindowObj = &shareObject;
    controls.RecordWindowObj = &recordObject;
    // LayOut reaches the buttons through controls_, so both have to be set before it is called.
    controls_ = &controls;
    LayOut();
}

void CaptureDemoApp::LayOut() {
    const platform::Color light{0.95f, 0.95f, 0.95f, 0.9f};
    const platform::Color red{0.9f, 0.2f, 0.2f, 1.0f};

    // The screen's own controls along the bottom edge.
    Place(controls_->gameObject(), {0.0f, 0.0f}, {1.0f, 0.0f}, {0.0f, 260.0f}, {0.0f, 130.0f});
    // The anchors lie 0.15 to either side of the middle: on 1080 units the centres are at 378 and
    // 702, which leaves 164 units between the two buttons.
    Place(*controls_->Btn_ScreanShot, {0.35f, 0.5f}, {160.0f, 160.0f});
    StyleButton(*controls_->Btn_ScreanShot, light);
    Place(*controls_->Btn_Record, {0.65f, 0.5f}, {160.0f, 160.0f});
    StyleButton(*controls_->Btn_Record, red);
}

// The time step is fixed and independent of the real clock: 30 steps are one second of app time,
// and the orbiter needs 120 for a full turn.
void CaptureDemoApp::Step(int frames) {
    for (int i = 0; i < frames; ++i) core_->loop().StepFrame(1.0f / 30.0f);
}

// Tests the condition before each step and once more at the end, so one met by the very last step
// still counts. `done` is therefore called repeatedly, also after it has returned true, and a
// budget of zero only tests it.
bool CaptureDemoApp::StepUntil(const std::function<bool()>& done, int maxFrames) {
    for (int i = 0; i < maxFrames && !done(); ++i) {
        Step();
        // Steps run faster than real time, so this pause gives work on other threads a chance to
        // finish within the frame budget: 300 steps wait at least 90 ms.
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    return done();
}

// Calls the button's handler directly with a default event, so the click does not depend on where
// the button is laid out.
void CaptureDemoApp::Click(pui::Button& button) {
    platform::ui::PointerEventData event;
    button.OnPointerClick(event);
}

}  // namespace app::capture_demo
