// Renders the active scene through its cameras, then the overlay canvases, each frame.
#include "engine/render/gfx_scene_renderer.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <string>

#include "platform/log.h"
#include "platform/scene/game_object.h"

namespace engine::render {
namespace {

// Walks the scene's root objects to gather cameras and draw items, hands them to the device camera
// by camera, and has the canvas renderer draw the overlays on top. Attach spreads a frame over
// three loop callbacks (cameras, canvases, present), while RenderFrame runs the two drawing passes
// and does not present. Each pass saves the device's render target, switches to the screen and
// restores the saved target at its end. The walk below visits a parent before its children and
// siblings in index order, and that order is the scene order used to break ties.
template <typename Visit>
void ForEachActive(platform::GameObject& object, const Visit& visit) {
    // An inactive object ends the walk here, so its whole subtree is skipped with it.
    if (!object.activeInHierarchy()) return;
    visit(object);
    const platform::Transform& t = object.transform();
    for (std::size_t i = 0; i < t.childCount(); ++i) {
        ForEachActive(t.GetChild(i).gameObject(), visit);
    }
}

}  // namespace

// Leaves canvases_ and packages_ null; Create fills both before a caller gets the renderer.
GfxSceneRenderer::GfxSceneRenderer(
        platform::gfx::RenderDevice& device, platform::SceneManager& scenes)
        : device_(device), scenes_(scenes) {}

// The loop's callbacks capture `this`, so they have to be gone before the members are.
GfxSceneRenderer::~GfxSceneRenderer() {
    Detach();
}

Expected<std::unique_ptr<GfxSceneRenderer>> GfxSceneRenderer::Create(
        platform::gfx::RenderDevice& device, platform::SceneManager& scenes,
        const engine::ui::FreeTypeTextMeasurer* text) {
    // The constructor is private, so std::make_unique could not call it.
    std::unique_ptr<GfxSceneRenderer> renderer(new GfxSceneRenderer(device, scenes));
    ASSIGN_OR_RETURN(renderer->canvases_, CanvasRenderer::Create(device, text));
    renderer->packages_ = std::make_unique<PackageDrawCache>(device);
    return renderer;
}

void GfxSceneRenderer::Attach(platform::FrameLoop& loop) {
    // Attaching again, to the same loop or another, first drops the old callbacks; otherwise each
    // frame would be drawn twice.
    Detach();
    loop_ = &loop;
    callbacks_.push_back(loop.AddPhaseCallback(
            platform::FramePhase::RENDER,
            [this] {
                // An error is logged here instead of passing into the loop. Each step has its own
                // callback and handler, so failed cameras do not stop the canvases through an
                // exception.
                try {
                    RenderCameras();
                } catch (const std::exception& error) {
                    platform::LogError(
                            std::string("failed to render the cameras: ") + error.what());
                }
            },
            RENDER_ORDER_CAMERAS));
    callbacks_.push_back(loop.AddPhaseCallback(
            platform::FramePhase::RENDER,
            [this] {
                try {
                    RenderCanvases();
                } catch (const std::exception& error) {
                    platform::LogError(std::string("failed to draw the canvases: ") + error.what());
                }
            },
            RENDER_ORDER_CANVASES));
    callbacks_.push_back(loop.AddPhaseCallback(
            platform::FramePhase::AFTER_RENDER,
            [this] {
                try {
                    device_.Present();
                } catch (const std::exception& error) {
                    platform::LogError(std::string("failed to show the frame: ") + error.what());
                }
            },
            1000));
}

void GfxSceneRenderer::Detach() {
    // loop_ is null before the first Attach and after a Detach, so calling this repeatedly does no
    // harm.
    if (loop_) {
        for (platform::PhaseCallbackId id : callbacks_) loop_->RemovePhaseCallback(id);
    }
    callbacks_.clear();
    loop_ = nullptr;
}

std::vector<platform::Camera*> GfxSceneRenderer::Cameras() const {
    std::vector<platform::Camera*> cameras;
    for (platform::GameObject* root : scenes_.rootObjects()) {
        ForEachActive(*root, [&](platform::GameObject& object) {
            for (platform::Camera* camera : object.GetComponents<platform::Camera>()) {
                if (camera->isActiveAndEnabled()) cameras.push_back(camera);
            }
        });
    }
    // The stable sort keeps the walk's order for equal depths: A, B, C with depths 1, 0, 1 come
    // out as B, A, C.
    std::stable_sort(cameras.begin(), cameras.end(),
            [](const auto* a, const auto* b) { return a->depth < b->depth; });
    return cameras;
}

// The last camera in rendering order that draws to the screen wins. With depths 0 (screen), 2
// (screen) and 5 (texture) it is the one at depth 2. Null when no enabled camera draws to the
// screen.
platform::Camera* GfxSceneRenderer::MainCamera() const {
    platform::Camera* main = nullptr;
    for (platform::Camera* camera : Cameras()) {
        if (!camera->targetTexture.valid()) main = camera;
    }
    return main;
}

std::vector<platform::gfx::DrawItem> GfxSceneRenderer::CollectDrawItems() const {
    std::vector<platform::gfx::DrawItem> items;
    for (platform::GameObject* root : scenes_.rootObjects()) {
        ForEachActive(*root, [&](platform::GameObject& object) {
            for (auto* renderer : object.GetComponents<platform::MeshRenderer>()) {
                if (!renderer->isActiveAndEnabled() || !renderer->mesh.valid() ||
                        !renderer->material.valid()) {
                    continue;
                }
                items.push_back({renderer->mesh, renderer->material,
                        object.transform().localToWorldMatrix(), object.layer()});
            }
            for (auto* renderer : object.GetComponents<platform::PackageRenderer>()) {
                if (!renderer->isActiveAndEnabled()) continue;
                // The cache may create device meshes, textures and materials here, so this const
                // method can still change device state.
                packages_->Collect(
                        *renderer, object.transform().localToWorldMatrix(), object.layer(), items);
            }
        });
    }
    return items;
}

void GfxSceneRenderer::RenderCamera(const platform::Camera& camera,
        platform::gfx::TextureHandle target, const std::vector<platform::gfx::DrawItem>& items) {
    int width = device_.ScreenWidth(), height = device_.ScreenHeight();
    // A texture target brings its own size, so the aspect ratio follows the texture and not the
    // screen.
    if (target.valid()) {
        const platform::gfx::TextureDesc desc = device_.GetTextureDesc(target);
        width = desc.width;
        height = desc.height;
    }
    const platform::Rect viewport{std::clamp(camera.rect.x, 0.0f, 1.0f),
            std::clamp(camera.rect.y, 0.0f, 1.0f), std::clamp(camera.rect.width, 0.0f, 1.0f),
            std::clamp(camera.rect.height, 0.0f, 1.0f)};
    const float w = viewport.width * static_cast<float>(width);
    const float h = viewport.height * static_cast<float>(height);
    // Skips viewports under one pixel, which also keeps the division below away from zero. The
    // negated form rejects NaN too. Half the width of an 800 x 600 target gives 400 x 600 and an
    // aspect of about 0.67.
    if (!(w >= 1.0f) || !(h >= 1.0f)) return;
    platform::gfx::Camera view = camera.Describe(w / h);
    view.target = target;
    view.viewport = viewport;
    device_.RenderCamera(view, items);
}

void GfxSceneRenderer::Render(const platform::Camera& camera, platform::gfx::TextureHandle target) {
    // A valid `target` overrides the camera's own texture; if neither is valid, the camera draws
    // to the screen. The draw items are gathered anew on each call.
    RenderCamera(camera, target.valid() ? target : camera.targetTexture, CollectDrawItems());
}

void GfxSceneRenderer::RenderFrame() {
    RenderCameras();
    RenderCanvases();
}

void GfxSceneRenderer::RenderCameras() {
    const platform::gfx::TextureHandle previous = device_.ActiveRenderTarget();
    // The empty handle selects the screen. This has to precede Clear, which would otherwise wipe
    // whichever target was active.
    device_.SetRenderTarget({});
    device_.Clear({0.0f, 0.0f, 0.0f, 1.0f});
    // Pruning comes before collecting, so the handles in `items` are not released by it during
    // this pass.
    packages_->Prune();
    // Gathered once and shared by all cameras of the pass.
    const std::vector<platform::gfx::DrawItem> items = CollectDrawItems();
    for (platform::Camera* camera : Cameras()) {
        try {
            RenderCamera(*camera, camera->targetTexture, items);
        } catch (const std::invalid_argument& error) {
            // A camera whose target was destroyed: skip it, keep the others.
            platform::LogWarning(
                    "camera \"" + camera->gameObject().name() + "\" not rendered: " + error.what());
        }
    }
    device_.SetRenderTarget(previous);
}

void GfxSceneRenderer::RenderCanvases() {
    const platform::gfx::TextureHandle previous = device_.ActiveRenderTarget();
    device_.SetRenderTarget({});
    // Uses the full screen size, independent of the viewports of the cameras.
    canvases_->Draw(CanvasRenderer::OverlayCanvases(scenes_.rootObjects()), device_.ScreenWidth(),
            device_.ScreenHeight());
    device_.SetRenderTarget(previous);
}

}  // namespace engine::render
