// Renders the active scene through its cameras, then the overlay canvases, each frame.
#pragma once

#include <memory>
#include <vector>

#include "engine/core/status.h"
#include "engine/render/canvas_renderer.h"
#include "engine/render/package_draw_cache.h"
#include "engine/ui/freetype_text_measurer.h"
#include "platform/frame_loop.h"
#include "platform/gfx/render_device.h"
#include "platform/scene/mesh_renderer.h"
#include "platform/scene/scene_manager.h"
#include "platform/scene/scene_renderer.h"

namespace engine::render {

/// The scene renderer on the graphics device. A frame (RenderFrame, run in the RENDER phase once
/// attached to a frame loop) clears the screen to black, renders every enabled Camera in order
/// of depth (ties in scene order) into its target texture or the screen, and draws the root
/// overlay canvases over the screen. Draw items are the enabled MeshRenderers with valid
/// handles and the enabled PackageRenderers (through PackageDrawCache) on active objects, at
/// their objects' world matrices and layers. The screen is shown
/// (Present) in AFTER_RENDER, so end-of-frame readers still see the rendered screen.
///
/// Main thread. The device, the scene manager and the measurer (may be null: no text) must
/// outlive the renderer. Failures of one frame are logged and the next frame tries again.
///
///     auto renderer = engine::render::GfxSceneRenderer::Create(device, scenes, &measurer);
///     (*renderer)->Attach(loop);
///     (*renderer)->Render(camera, target);
class GfxSceneRenderer final : public platform::SceneRenderer {
public:
    static Expected<std::unique_ptr<GfxSceneRenderer>> Create(platform::gfx::RenderDevice& device,
            platform::SceneManager& scenes, const engine::ui::FreeTypeTextMeasurer* text);
    ~GfxSceneRenderer() override;
    GfxSceneRenderer(const GfxSceneRenderer&) = delete;
    GfxSceneRenderer& operator=(const GfxSceneRenderer&) = delete;

    /// RENDER_ORDER_CAMERAS and RENDER_ORDER_CANVASES are the orders of the two RENDER
    /// callbacks; drawing registered between them (the primitive drawer's Apply) lands over the
    /// scene and under the UI.
    static constexpr int RENDER_ORDER_CAMERAS = 0;
    static constexpr int RENDER_ORDER_CANVASES = 100;

    /// Renders the cameras and then the canvases in `loop`'s RENDER phase and presents in
    /// AFTER_RENDER, until Detach or destruction. `loop` must outlive the attachment.
    void Attach(platform::FrameLoop& loop);
    void Detach();

    /// Renders one frame now (RenderCameras, then RenderCanvases). Throws GraphicsError on
    /// device failure.
    void RenderFrame();
    /// Clears the screen to black and renders every enabled camera into its target.
    void RenderCameras();
    /// Draws the root overlay canvases over the screen.
    void RenderCanvases();

    platform::Camera* MainCamera() const override;
    void Render(const platform::Camera& camera, platform::gfx::TextureHandle target = {}) override;

    /// The enabled cameras of the scene in rendering order.
    std::vector<platform::Camera*> Cameras() const;
    /// The draw items of the scene as they are now.
    std::vector<platform::gfx::DrawItem> CollectDrawItems() const;

    CanvasRenderer& canvases() { return *canvases_; }
    PackageDrawCache& packages() { return *packages_; }

private:
    GfxSceneRenderer(platform::gfx::RenderDevice& device, platform::SceneManager& scenes);
    void RenderCamera(const platform::Camera& camera, platform::gfx::TextureHandle target,
            const std::vector<platform::gfx::DrawItem>& items);

    platform::gfx::RenderDevice& device_;
    platform::SceneManager& scenes_;
    std::unique_ptr<CanvasRenderer> canvases_;
    std::unique_ptr<PackageDrawCache> packages_;
    platform::FrameLoop* loop_ = nullptr;
    std::vector<platform::PhaseCallbackId> callbacks_;
};

}  // namespace engine::render
