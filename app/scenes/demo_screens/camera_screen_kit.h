// What the camera demo screens' layouts share: the camera source on the screen, the camera
// view, and the overlay pass that draws the screens' primitives and meshes over the canvas.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/scenes/demo_screens/demo_screens.h"
#include "ml/camera_sample.h"
#include "platform/camera.h"
#include "platform/frame_loop.h"
#include "platform/gfx/render_device.h"
#include "platform/gfx/unique_handles.h"
#include "platform/scene/component.h"
#include "platform/ui/graphic.h"
#include "platform/ui/text.h"

namespace app::demo_screens {

/// The layer of the camera screens' own objects: the overlay pass draws its mesh renderers,
/// the main camera leaves it out.
inline constexpr int CAMERA_SCREEN_LAYER = 8;
/// Order of the overlay pass in the frame loop's RENDER phase: after the canvases (100).
inline constexpr int OVERLAY_RENDER_ORDER = 150;

/// Owns the screen's camera source: plays it when the screen starts, uploads the frame that is
/// due every frame (raising its texture-updated event) and shows each new frame in `view`. A
/// source that cannot be opened is logged at error level and its reason shown in `status`.
/// Main thread.
class CameraFeed : public platform::Component {
public:
    explicit CameraFeed(std::unique_ptr<platform::CameraSource> source);

    platform::CameraSource& source() { return *source_; }
    platform::ui::RawImage* view = nullptr;
    platform::ui::Text* status = nullptr;

protected:
    void Start() override;
    void Update() override;
    void OnDestroy() override;

private:
    std::unique_ptr<platform::CameraSource> source_;
    bool playing_ = false;
};

/// Draws, after the canvases of every frame, the live primitive drawers and the mesh
/// renderers of CAMERA_SCREEN_LAYER with an orthographic camera whose world units are screen
/// pixels (the world space of a screen-space canvas), so that they land over the camera view.
/// Also owns GPU resources the screen made (textures, materials). Main thread; the device and
/// the loop must outlive it.
class ScreenOverlay : public platform::Component {
public:
    ScreenOverlay(platform::gfx::RenderDevice& device, platform::FrameLoop& loop)
            : device_(device), loop_(loop) {}

    /// The camera that maps world points (screen pixels) onto the screen.
    platform::gfx::Camera PixelCamera() const;
    void Draw();

    std::vector<platform::gfx::UniqueTexture> textures;
    std::vector<platform::gfx::UniqueMaterial> materials;

protected:
    void Start() override;
    void OnDestroy() override;

private:
    platform::gfx::RenderDevice& device_;
    platform::FrameLoop& loop_;
    std::optional<platform::PhaseCallbackId> callback_;
};

/// A camera screen's common part.
struct CameraScreen {
    platform::Transform& root;
    /// The object the screen's controller goes on (CAMERA_SCREEN_LAYER).
    platform::GameObject& screen;
    platform::ui::RawImage& cameraView;
    platform::ui::Text& status;
    ScreenOverlay& overlay;
    ml::CameraSampleContext context;
};

/// The demo canvas with the camera view (a raw image of `viewSize` canvas units below the
/// title: the model input region's aspect), a status line, the camera feed and the overlay. Without
/// a renderer, a converter factory or a camera, or when a file of `models` is missing from the
/// streaming-assets folder, the status line says what is missing and there is no camera screen.
std::optional<CameraScreen> MakeCameraScreen(platform::SceneManager& scenes,
        const DemoScreenServices& services, const std::string& title,
        const std::vector<std::string>& models,
        platform::Vector2 viewSize = platform::Vector2(1000.0f, 1000.0f));

/// A raw image below the camera view (a second picture: the crop, the labels, the mask).
platform::ui::RawImage& MakeSideView(
        platform::SceneManager& scenes, CameraScreen& screen, const std::string& name);

}  // namespace app::demo_screens
