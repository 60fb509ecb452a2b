// A headless app around the capture overlays: engine core, scene runtime, a scene with a moving
// object, the share and record windows, and real media services (FFmpeg, gallery, microphone).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/scenes/capture_demo/software_capture_graphics.h"
#include "capture/device_capture_graphics.h"
#include "capture/image_codec_picture_codec.h"
#include "capture/record_window.h"
#include "capture/share_window.h"
#include "engine/core/core_runtime.h"
#include "engine/gfx/gl/gl_device.h"
#include "engine/io/codecs/image_codecs.h"
#include "engine/io/gallery/xdg_gallery.h"
#include "engine/io/share/xdg_share_sheet.h"
#include "engine/render/gfx_scene_renderer.h"
#include "engine/scene/scene_runtime.h"
#include "engine/ui/freetype_text_measurer.h"
#include "platform/gfx/unique_handles.h"
#include "platform/http.h"
#include "platform/microphone.h"
#include "platform/scene/component.h"
#include "platform/video_encoder.h"

namespace platform::ui {
class Button;
class Canvas;
}  // namespace platform::ui

namespace app::capture_demo {

inline constexpr const char* CAPTURE_DEMO_SCENE = "Scenes/CaptureDemo";

/// Moves its object round a circle (radius 0.5, one turn in 4 s) in the x-y plane.
class Orbiter : public platform::Cloneable<Orbiter> {
public:
    /// `clock` (frame time) must outlive the object.
    explicit Orbiter(const platform::FrameLoop& clock) : clock_(&clock) {}

protected:
    void Update() override;

private:
    const platform::FrameLoop* clock_;
};

/// The capture part of an AR screen: the snapshot and record buttons.
class CaptureControls : public platform::Cloneable<CaptureControls> {
public:
    /// Every service must outlive the controls.
    CaptureControls(platform::TaskScheduler& tasks, const platform::FrameLoop& screen,
            capture::CaptureGraphics& graphics)
            : tasks_(&tasks), screen_(&screen), graphics_(&graphics) {}

    platform::ui::Button* Btn_ScreanShot = nullptr;
    platform::ui::Button* Btn_Record = nullptr;
    platform::ui::Canvas* CanvasGroup = nullptr;
    platform::GameObject* ShareWindowObj = nullptr;
    platform::GameObject* RecordWindowObj = nullptr;
    std::shared_ptr<capture::RgbaImage> TempScreenShotTex;
    /// The clock of snapshot time stamps (tests fix it).
    std::function<std::tm()> now;

    void TakeScreenShot();
    void GoRecord();

protected:
    void Start() override;

private:
    platform::TaskScheduler* tasks_;
    const platform::FrameLoop* screen_;
    capture::CaptureGraphics* graphics_;
};

/// The demo's default painting: a colour gradient with a disc where the "Orbiter" object is.
void PaintOrbiterScene(capture::RgbaImage& target, const platform::GameObject* orbiter);

/// Where the demo's pictures come from.
enum class GraphicsMode {
    /// The CPU stand-in: the scene painter paints the screen and record targets (test fake).
    SOFTWARE,
    /// The headless GL device with the scene renderer when one can be made, else SOFTWARE.
    DEVICE_IF_AVAILABLE,
};

class CaptureDemoApp {
public:
    struct Options {
        GraphicsMode graphics = GraphicsMode::SOFTWARE;
        int screenWidth = 1080;
        int screenHeight = 2340;
        /// Holds the data, cache and gallery folders; empty = a new folder under /tmp.
        std::filesystem::path root;
        /// Gallery folders; unset = "<root>/Pictures" and "<root>/Videos".
        std::optional<engine::io::MediaFolders> gallery;
        /// Sound file played as the microphone (instantly, so stepped frames get sound);
        /// empty = the PulseAudio default device.
        std::filesystem::path micFile;
        /// Share through the desktop's default handler instead of the recording target.
        bool desktopShare = false;
        /// Base address of the content service for the post upload.
        std::string contentBase = "http://127.0.0.1:1";
        /// Replaces the scene painter of the CPU stand-in (tests paint known pixels).
        ScenePainter painter;
    };

    explicit CaptureDemoApp(Options options);
    ~CaptureDemoApp();
    CaptureDemoApp(const CaptureDemoApp&) = delete;
    CaptureDemoApp& operator=(const CaptureDemoApp&) = delete;

    /// Runs frames of 1/30 s.
    void Step(int frames = 1);
    /// Steps until `done` (sleeping a little between frames for background work), at most
    /// `maxFrames`. Returns `done()`.
    bool StepUntil(const std::function<bool()>& done, int maxFrames = 3000);
    /// Presses a button as a click would.
    static void Click(platform::ui::Button& button);

    capture::ShareWindow& shareWindow() { return *share_; }
    capture::RecordWindow& recordWindow() { return *record_; }
    CaptureControls& controls() { return *controls_; }
    /// The CPU stand-in; std::logic_error when the GL device draws.
    SoftwareCaptureGraphics& graphics();
    capture::CaptureGraphics& captureGraphics();
    /// True when the GL device and the scene renderer draw the frames.
    bool usesDevice() const { return device_ != nullptr; }
    /// "GL device (<renderer | version>)" or "CPU stand-in" with the reason the device failed.
    const std::string& graphicsDescription() const { return graphicsDescription_; }
    const capture::PictureCodec& codec() const { return codec_; }
    engine::io::XdgGallery& gallery() { return *gallery_; }
    engine::io::RecordingShareSheet& recordingShare() { return recordingShare_; }
    engine::core::CoreRuntime& core() { return *core_; }
    engine::scene::SceneRuntime& scene() { return scene_; }
    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path cacheFolder() const;

private:
    void BuildScene(platform::SceneManager& scene);
    /// Sizes and places the overlays and their buttons on the canvas.
    void LayOut();
    /// Makes the GL device, text measurer and renderer; an error message when it cannot.
    std::string StartDevice();
    platform::ShareSheet& shareSheet();

    Options options_;
    std::filesystem::path root_;
    bool ownsRoot_ = false;
    std::unique_ptr<engine::core::CoreRuntime> core_;
    // The GL side outlives the scene: components (the record window's target, the shown
    // pictures) hold device resources until the scene is torn down.
    std::unique_ptr<engine::gfx::gl::GlDevice> device_;
    std::unique_ptr<engine::ui::FreeTypeTextMeasurer> text_;
    std::unique_ptr<engine::render::GfxSceneRenderer> renderer_;
    std::unique_ptr<capture::DeviceCaptureGraphics> deviceGraphics_;
    platform::gfx::UniqueMesh sphere_;
    platform::gfx::UniqueMesh cube_;
    platform::gfx::UniqueMaterial orbiterMaterial_;
    platform::gfx::UniqueMaterial cubeMaterial_;
    std::unique_ptr<SoftwareCaptureGraphics> graphics_;
    std::string graphicsDescription_;
    engine::io::PngJpegCodec imageCodec_;
    capture::ImageCodecPictureCodec codec_{imageCodec_};
    std::unique_ptr<engine::io::XdgGallery> gallery_;
    engine::io::RecordingShareSheet recordingShare_;
    std::unique_ptr<engine::io::XdgShareSheet> desktopShare_;
    std::unique_ptr<platform::Microphone> microphone_;
    std::unique_ptr<platform::VideoEncoderFactory> encoders_;
    std::unique_ptr<platform::HttpClient> http_;
    // After every service its screens borrow: the scene is torn down first.
    engine::scene::SceneRuntime scene_;

    platform::GameObject* orbiter_ = nullptr;
    capture::ShareWindow* share_ = nullptr;
    capture::RecordWindow* record_ = nullptr;
    CaptureControls* controls_ = nullptr;
};

}  // namespace app::capture_demo
