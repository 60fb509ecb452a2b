// What the camera demo screens' layouts share.
#include "app/scenes/demo_screens/camera_screen_kit.h"

#include <exception>

#include "app/scenes/demo_screens/demo_screen_kit.h"
#include "engine/render/mesh_primitive_drawer.h"
#include "platform/log.h"
#include "platform/scene/mesh_renderer.h"
#include "platform/scene/scene_manager.h"

namespace app::demo_screens {

namespace pui = platform::ui;

namespace {

// Shared by the picture, the status line and the side view, so that moving the picture moves the
// other two with it.
constexpr float VIEW_TOP = 300.0f;  // canvas units below the top edge

template <typename Visit>
void ForEachActive(platform::GameObject& object, const Visit& visit) {
    // An inactive object hides its whole subtree, so the walk stops here without looking at the
    // children. Otherwise a parent is visited before its children, depth first.
    if (!object.activeSelf()) return;
    visit(object);
    const platform::Transform& t = object.transform();
    for (std::size_t i = 0; i < t.childCount(); ++i)
        ForEachActive(t.GetChild(i).gameObject(), visit);
}

}  // namespace

CameraFeed::CameraFeed(std::unique_ptr<platform::CameraSource> source)
        : source_(std::move(source)) {
    // The view is assigned after construction, so it is tested on each frame that arrives; until
    // it is set, pictures are dropped.
    source_->textureUpdated.AddListener([this](platform::gfx::TextureHandle frame) {
        if (view) view->SetTexture(frame);
    });
}

void CameraFeed::Start() {
    // A camera that cannot start leaves playing_ false, so Update and OnDestroy leave the source
    // alone, and the reason appears on the screen. Exceptions of other types pass through.
    try {
        source_->Play();
        playing_ = true;
    } catch (const platform::CameraError& error) {
        platform::LogError(std::string("camera: ") + error.what());
        if (status) status->SetText(error.what());
    }
}

void CameraFeed::Update() {
    if (!playing_) return;
    source_->Update();
    // Only a non-empty error is written, so the label keeps its last message after the source has
    // recovered.
    if (status && !source_->LastError().empty()) status->SetText(source_->LastError());
}

void CameraFeed::OnDestroy() {
    if (playing_) source_->Stop();
}

// One world unit equals one screen pixel, with the origin at the bottom left. The size is read
// from the device on each call, so a resized window is followed on the next draw.
platform::gfx::Camera ScreenOverlay::PixelCamera() const {
    platform::gfx::Camera camera;
    // The world is mirrored in z as platform::Camera's view does, so that larger z lies
    // further away.
    camera.view = glm::scale(platform::Matrix4x4(1.0f), platform::Vector3(1.0f, 1.0f, -1.0f));
    // With the mirrored view, an object at z = 5 lies 5 units in front of the camera. The wide
    // depth range also keeps objects with negative z visible, down to -10000.
    camera.projection = glm::ortho(0.0f, static_cast<float>(device_.ScreenWidth()), 0.0f,
            static_cast<float>(device_.ScreenHeight()), -10000.0f, 10000.0f);
    // The overlay is drawn on top of the picture already in the target, so nothing may be cleared.
    camera.clear = platform::gfx::CameraClear::NOTHING;
    return camera;
}

void ScreenOverlay::Start() {
    // The order value places this callback among the others of the render phase. The handle is
    // kept because the callback captures this component and has to be removed before it goes.
    callback_ = loop_.AddPhaseCallback(
            platform::FramePhase::RENDER,
            [this] {
                // A drawing failure is logged and ends here, so it does not break out into the
                // frame loop; the next frame tries again.
                try {
                    Draw();
                } catch (const std::exception& error) {
                    platform::LogError(std::string("failed to draw the overlay: ") + error.what());
                }
            },
            OVERLAY_RENDER_ORDER);
}

void ScreenOverlay::Draw() {
    const platform::gfx::Camera camera = PixelCamera();
    std::vector<platform::gfx::DrawItem> items;
    for (platform::GameObject* root : gameObject().sceneManager().rootObjects()) {
        ForEachActive(*root, [&](platform::GameObject& object) {
            // The layer is tested per object and not inherited. Returning skips only this object:
            // its children are still visited and may be drawn.
            if (object.layer() != CAMERA_SCREEN_LAYER) return;
            for (auto* renderer : object.GetComponents<platform::MeshRenderer>()) {
                // A renderer may be enabled before its mesh or material has been assigned, so
                // those without valid handles are left out.
                if (renderer->isActiveAndEnabled() && renderer->mesh.valid() &&
                        renderer->material.valid()) {
                    items.push_back({renderer->mesh, renderer->material,
                            object.transform().localToWorldMatrix(), object.layer()});
                }
            }
        });
    }
    const platform::gfx::TextureHandle previous = device_.ActiveRenderTarget();
    // The overlay belongs on the screen itself, whatever target was active before. That target is
    // put back at the end for the callbacks that follow.
    device_.SetRenderTarget({});
    if (!items.empty()) device_.RenderCamera(camera, items);
    // These drawers hold their primitives outside the scene's objects, so the walk above cannot
    // find them. They come after the meshes and use the same pixel camera.
    for (engine::render::MeshPrimitiveDrawer* drawer :
            engine::render::MeshPrimitiveDrawer::Live()) {
        drawer->Draw(camera);
    }
    device_.SetRenderTarget(previous);
}

void ScreenOverlay::OnDestroy() {
    // The handle is empty if Start never ran, so there may be nothing to remove.
    if (callback_) loop_.RemovePhaseCallback(*callback_);
    callback_.reset();
}

std::optional<CameraScreen> MakeCameraScreen(platform::SceneManager& scenes,
        const DemoScreenServices& services, const std::string& title,
        const std::vector<std::string>& models, platform::Vector2 viewSize) {
    auto& root = MakeDemoScreen(scenes, title);
    if (auto* camera = scenes.FindObject("Main Camera")) {
        // Objects on this layer are placed in pixels and drawn by ScreenOverlay, so the main
        // camera must skip them or they would appear twice. Clearing one bit leaves the other
        // layers visible: for layer 3, a mask of 0xFF becomes 0xF7.
        camera->GetComponent<platform::Camera>()->cullingMask &= ~(1u << CAMERA_SCREEN_LAYER);
    }
    auto& view = content::MakeUIObject(
            scenes, "CameraView", root, FromTop(VIEW_TOP, viewSize.x, viewSize.y))
                         .AddComponent<pui::RawImage>();
    auto& status = content::MakeLabel(
            scenes, "StatusLabel", root, FromTop(VIEW_TOP + viewSize.y + 10.0f, 1000, 60), "", 30);
    status.SetAlignment(pui::TextAnchor::MIDDLE_CENTER);

    // Requirements are checked before the camera is opened, and the first one that fails gives the
    // message. The caller then gets no value, but the titled screen stays up with the reason on
    // it.
    std::string missing;
    if (!services.device || !services.loop || !services.converters) {
        missing = "No renderer: the camera screens cannot draw here.";
    } else if (!services.openCamera) {
        missing = "No camera: start the demo with --camera PICTURE|VIDEO|/dev/videoN.";
    } else {
        for (const std::string& model : models) {
            if (!services.files.Exists(services.files.StreamingAssetsPath() / model)) {
                missing = "This screen expects the model file\n" +
                        (services.files.StreamingAssetsPath() / model).string();
                break;
            }
        }
    }
    if (!missing.empty()) {
        status.SetText(missing);
        return std::nullopt;
    }

    auto& screenObject = scenes.CreateObject(title);
    screenObject.SetLayer(CAMERA_SCREEN_LAYER);
    auto& feed = screenObject.AddComponent<CameraFeed>(services.openCamera());
    feed.view = &view;
    feed.status = &status;
    auto& overlay = screenObject.AddComponent<ScreenOverlay>(*services.device, *services.loop);
    platform::gfx::RenderDevice& device = *services.device;
    // The overlay's list owns the material and the plain handle only refers to it, so the handle
    // is good for as long as the overlay lives.
    const platform::gfx::MaterialHandle fitted =
            overlay.materials
                    .emplace_back(
                            device, device.CreateMaterial(device.FindShader("UI/FittedTexture")))
                    .get();
    // The context refers to the services and to the feed's camera rather than owning them, so it
    // must not be used after the screen object is gone.
    ml::CameraSampleContext context{.models = {.files = services.files,
                                            .interpreters = services.interpreters,
                                            .converters = *services.converters,
                                            .textures = *services.device,
                                            .compute = services.device,
                                            .tasks = &services.tasks},
            .camera = feed.source(),
            .makeDrawer = [&device](int layer) -> std::unique_ptr<platform::gfx::PrimitiveDrawer> {
                return std::make_unique<engine::render::MeshPrimitiveDrawer>(
                        device, nullptr, layer);
            },
            .fittedMaterial = fitted};
    return CameraScreen{root, screenObject, view, status, overlay, std::move(context)};
}

platform::ui::RawImage& MakeSideView(
        platform::SceneManager& scenes, CameraScreen& screen, const std::string& name) {
    const auto* rect = screen.cameraView.gameObject().rectTransform();
    // For a view 800 units high this gives 300 + 800 + 90 = 1190. The status line ends at 1170,
    // which leaves a gap of 20.
    const float below = VIEW_TOP + rect->sizeDelta().y + 90.0f;
    return content::MakeUIObject(scenes, name, screen.root, FromTop(below, 360, 360))
            .AddComponent<pui::RawImage>();
}

}  // namespace app::demo_screens
