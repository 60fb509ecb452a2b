// The body-tracking screen's scene.
#include "app/scenes/ar/body_tracking_scene.h"

#include <algorithm>
#include <cmath>

#include "app/scenes/content/ui_kit.h"
#include "ar/body_tracking/body_tracking_ui.h"
#include "capture/record_window.h"
#include "capture/share_window.h"
#include "platform/scene/mesh_renderer.h"
#include "platform/ui/canvas.h"
#include "platform/ui/graphic.h"
#include "platform/ui/layout.h"
#include "platform/ui/text.h"
#include "pose/blaze_pose_sample.h"

namespace app::ar_scenes {

namespace pui = platform::ui;
using app::content::Place;

namespace {

// The camera looks back along −z at the character, which stands about the origin facing it.
constexpr platform::Vector3 CAMERA_POSITION{1.2f, 1.3f, 10.0f};
// Shared by the scene's camera and by the background quad's size. Changing the angle in one place
// only would leave a border round the picture or crop it.
constexpr float CAMERA_FOV = 60.0f;           // degrees, vertical
// Has to lie between the camera's clip planes, 0.3 and 100. The character is about 10 m away, so
// the quad stands some 30 m behind it.
constexpr float BACKGROUND_DISTANCE = 40.0f;  // m in front of the camera, behind the character

/// Shows the picture of a raw-image view (the screen's camera picture) on a quad that fills
/// the camera's view behind everything, mirrored like a front camera shows the viewer, cut to
/// the screen's aspect (Fill). Main thread; `device` and the view must outlive it.
class CameraBackground : public platform::Component {
public:
    // Only stores references; the GPU objects wait for Start, and the mesh for the first picture.
    CameraBackground(platform::gfx::GraphicsDevice& device, const platform::FrameLoop& loop,
            const pui::RawImage& picture)
            : device_(device), loop_(loop), picture_(picture) {}

protected:
    // Leaves the renderer without a mesh, so nothing is drawn until a picture arrives. The white
    // tint and the identity scale and offset pass the picture through unchanged, since Rebuild
    // does the cropping in the texture coordinates.
    void Start() override {
        material_ = device_.CreateMaterial(device_.FindShader("Unlit/Texture"));
        device_.SetMaterialColor(material_, "_Color", {1.0f, 1.0f, 1.0f, 1.0f});
        device_.SetMaterialVector(material_, "_MainTex_ST", {1.0f, 1.0f, 0.0f, 0.0f});
        renderer_ = &gameObject().AddComponent<platform::MeshRenderer>();
        renderer_->material = material_;
    }
    // Runs after the frame's updates, so a picture set during them is shown in the same frame. It
    // compares the texture and both aspects with those last built and touches the GPU only on a
    // change.
    void LateUpdate() override {
        const platform::gfx::TextureHandle texture = picture_.texture();
        if (!texture.valid()) return;
        const platform::gfx::TextureDesc desc = device_.GetTextureDesc(texture);
        // A height of 0 would divide by zero, so it falls back to a square aspect; the picture
        // below is treated the same way.
        const float screen = loop_.ScreenHeight() > 0
                ? static_cast<float>(loop_.ScreenWidth()) / static_cast<float>(loop_.ScreenHeight())
                : 1.0f;
        const float picture = desc.height > 0
                ? static_cast<float>(desc.width) / static_cast<float>(desc.height)
                : 1.0f;
        // Exact float comparison is enough, as the same whole sizes give the same quotient. The
        // first valid texture differs from the empty `shown_`, so the mesh is always built before
        // it is needed.
        if (texture != shown_ || screen != screenAspect_ || picture != pictureAspect_)
            Rebuild(texture, screen, picture);
    }
    void OnDestroy() override {
        // The mesh is missing if no picture ever came, and the material if Start never ran, hence
        // the two tests.
        if (mesh_.valid()) device_.DestroyMesh(mesh_);
        if (material_.valid()) device_.DestroyMaterial(material_);
    }

private:
    void Rebuild(platform::gfx::TextureHandle texture, float screen, float picture) {
        shown_ = texture;
        screenAspect_ = screen;
        pictureAspect_ = picture;
        device_.SetMaterialTexture(material_, "_MainTex", texture);
        // The view's height at that distance, with the angle turned into radians: 2 × 40 × tan 30°
        // is about 46.2 m. On a 1080 × 1920 screen the width is then about 26 m.
        const float h = 2.0f * BACKGROUND_DISTANCE * std::tan(CAMERA_FOV * 0.5f * 0.017453292f);
        const float w = h * screen;
        // Fill: the part of the picture with the screen's aspect, centred.
        float u = 1.0f, v = 1.0f;
        // A picture wider than the screen loses its sides, a narrower one its top and bottom. For
        // 1280 × 720 on a 1080 × 1920 screen, u is 0.5625 / 1.778, about 0.316, so the columns
        // from 0.342 to 0.658 are shown at full height.
        if (picture > screen) {
            u = screen / picture;
        } else {
            v = picture / screen;
        }
        const float u0 = 0.5f - u * 0.5f, u1 = 0.5f + u * 0.5f;
        const float v0 = 0.5f - v * 0.5f, v1 = 0.5f + v * 0.5f;
        platform::gfx::MeshData quad;
        const float z = BACKGROUND_DISTANCE;
        // Mirrored: the picture's right edge at the screen's left.
        quad.positions = {
                {-w / 2, -h / 2, z}, {w / 2, -h / 2, z}, {w / 2, h / 2, z}, {-w / 2, h / 2, z}};
        quad.uvs = {{u1, v0}, {u0, v0}, {u0, v1}, {u1, v1}};
        quad.normals.assign(4, {0.0f, 0.0f, -1.0f});
        quad.indices = {0, 1, 2, 0, 2, 3, 0, 2, 1, 0, 3, 2};  // both faces
        // Centre and half-size; the quad is flat, so its depth is 0.
        quad.bounds = {{0.0f, 0.0f, z}, {w / 2, h / 2, 0.0f}};
        // Later changes refill the same mesh, so there is one handle to destroy however often the
        // screen turns or the picture changes.
        if (mesh_.valid()) {
            device_.UpdateMesh(mesh_, quad);
        } else {
            mesh_ = device_.CreateMesh(quad);
        }
        renderer_->mesh = mesh_;
    }

    platform::gfx::GraphicsDevice& device_;
    const platform::FrameLoop& loop_;
    // Only the texture is read from this view, which is why it works although its object is
    // inactive.
    const pui::RawImage& picture_;
    platform::MeshRenderer* renderer_ = nullptr;
    // This component owns the mesh and the material. The renderer belongs to the game object, and
    // the shown texture to whoever fills the view.
    platform::gfx::MeshHandle mesh_;
    platform::gfx::MaterialHandle material_;
    platform::gfx::TextureHandle shown_;
    float screenAspect_ = 0.0f;
    float pictureAspect_ = 0.0f;
};

}  // namespace

void RegisterBodyTrackingScene(
        platform::SceneManager& scenes, const BodyTrackingServices& services) {
    // The builder keeps its own copy of the services, so the argument need not outlive this call,
    // but what it refers to must.
    scenes.RegisterScene(BODY_TRACKING_SCENE,
            [services](platform::SceneManager& s) { BuildBodyTrackingScene(s, services); });
}

void BuildBodyTrackingScene(platform::SceneManager& scenes, const BodyTrackingServices& services) {
    auto& cameraObject = scenes.CreateObject("Main Camera");
    cameraObject.transform().SetPosition(CAMERA_POSITION);
    // A camera looks along its own +z, so half a turn about the up axis points it at the character
    // along −z.
    cameraObject.transform().SetRotation(platform::AngleAxisDegrees(180.0f, platform::VECTOR3_UP));
    auto& camera = cameraObject.AddComponent<platform::Camera>();
    camera.fieldOfView = CAMERA_FOV;
    camera.nearClipPlane = 0.3f;
    camera.farClipPlane = 100.0f;
    camera.backgroundColor = {0.2f, 0.2f, 0.22f, 1.0f};

    auto& canvasObject = content::MakeCanvas(scenes, "Canvas");
    auto& root = canvasObject.transform();
    auto& container = content::MakeUIObject(
            scenes, "ContainerView", root, {{0.5f, 0.5f}, {0.5f, 0.5f}, {1080, 1920}, {0, 0}});
    // The camera picture of each frame; the background quad shows it behind the character.
    auto& pictureObject = content::MakeUIObject(
            scenes, "SegmentationView", root, {{0.0f, 0.0f}, {0.0f, 0.0f}, {270, 480}, {0, 0}});
    auto& picture = pictureObject.AddComponent<pui::RawImage>();
    // Never drawn as part of the canvas: the view only carries the texture from the pose screen to
    // CameraBackground. Without a graphics device the plain background colour stays.
    pictureObject.SetActive(false);
    auto& videoObject = content::MakeUIObject(
            scenes, "VideoView", root, {{0.0f, 0.0f}, {0.0f, 0.0f}, {270, 480}, {0, 0}});
    auto& video = videoObject.AddComponent<pui::RawImage>();
    videoObject.AddComponent<pui::AspectRatioFitter>();
    videoObject.SetActive(false);
    // A child of the camera, because the quad's corners are given in the camera's space; under
    // another parent it would no longer fill the view.
    if (services.device) {
        scenes.CreateObject("CameraBackground", &cameraObject.transform())
                .AddComponent<CameraBackground>(*services.device, services.loop, picture);
    }

    // A frame over the whole canvas that only holds the controls (hidden while recording).
    auto& buttons = scenes.CreateUIObject("ScreenButtons", &root);
    if (auto* rect = buttons.rectTransform()) {
        rect->SetAnchorMin({0.0f, 0.0f});
        rect->SetAnchorMax({1.0f, 1.0f});
        rect->SetSizeDelta({0.0f, 0.0f});
    }
    auto& row = buttons.transform();
    const platform::Vector2 bottom{0.5f, 0.0f};
    auto& cancel = content::MakeButton(
            scenes, "Btn_Cancel", row, {{0.0f, 1.0f}, {0.0f, 1.0f}, {160, 100}, {30, -30}}, "Back");
    auto& snapshot = content::MakeButton(
            scenes, "Btn_ScreanShot", row, {bottom, bottom, {300, 130}, {-200, 140}}, "Snapshot");
    auto& record = content::MakeButton(
            scenes, "Btn_Record", row, {bottom, bottom, {300, 130}, {200, 140}}, "Record");
    auto& debug = content::MakeLabel(
            scenes, "DebugText", row, {{0.5f, 1.0f}, {0.5f, 1.0f}, {900, 200}, {0, -160}}, "", 40);
    debug.SetAlignment(pui::TextAnchor::MIDDLE_CENTER);

    // The screen is split in two: this component has the buttons and capture windows,
    // BlazePoseSample below the tracking. They share the canvas.
    auto& controls = scenes.CreateObject("BodyTrackingUI")
                             .AddComponent<ar::BodyTrackingUI>(
                                     ar::TrackingControlsContext{.packages = services.packages,
                                             .tasks = services.tasks,
                                             .loop = services.loop,
                                             .graphics = services.graphics});
    controls.Btn_Cancel = &cancel;
    controls.Btn_ScreanShot = &snapshot;
    controls.Btn_Record = &record;
    controls.CanvasGroup = canvasObject.GetComponent<pui::Canvas>();
    // Without capture services both window pointers keep their defaults.
    if (services.capture) {
        const capture_overlays::CaptureOverlays overlays = capture_overlays::BuildCaptureOverlays(
                scenes, root, *services.capture, &cameraObject, &buttons);
        controls.ShareWindowObj = &overlays.share->gameObject();
        controls.RecordWindowObj = &overlays.record->gameObject();
    }

    auto& keypoint = scenes.CreateTemplate("KeypointPrefab");
    auto& keypointSub = scenes.CreateTemplate("KeypointPrefabSub");
    auto& bone = scenes.CreateTemplate("BonePrefab");
    // The line component sits on the template, so bones made from it carry it already.
    bone.AddComponent<pose::BoneLine>();

    // The projection callback runs long after this function has returned, so it captures copies of
    // these pointers rather than the locals. The camera belongs to the same scene, and the loop
    // outlives it.
    const platform::Camera* main = &camera;
    const platform::FrameLoop* loop = &services.loop;
    // A clip takes precedence: with `videoClip` set, the live camera function is not even called,
    // so no device is asked for. Otherwise it is called once, here, and a null result is passed on
    // as no camera.
    auto& screen = scenes.CreateObject("BlazePoseSample")
                           .AddComponent<pose::BlazePoseSample>(pose::BlazePoseSampleContext{
                                   .loop = services.loop,
                                   .tasks = services.tasks,
                                   .rigs = services.rigs,
                                   .game = services.game,
                                   .models = services.models,
                                   .camera = services.videoClip.empty() && services.camera
                                           ? services.camera()
                                           : nullptr,
                                   .makeDrawer = services.makeDrawer,
                                   .mainCamera =
                                           [main, loop] {
                                               // At least 1, so a window without height gives a
                                               // finite aspect. It is worked out on each call and
                                               // so follows a resize: 1080 × 1920 gives 0.5625.
                                               const float h = static_cast<float>(
                                                       std::max(1, loop->ScreenHeight()));
                                               return main->Describe(
                                                       static_cast<float>(loop->ScreenWidth()) / h);
                                           },
                                   .openClip = services.openClip});
    // Only the landmark model can be chosen through the services; the detector's file is fixed.
    screen.options.detect.modelPath = "pose_detection.tflite";
    screen.options.landmark.modelPath = services.landmarkModel;
    screen.runBackground = services.runBackground;
    screen.containerView = container.rectTransform();
    screen.segmentationView = &picture;
    screen.canvas = canvasObject.GetComponent<pui::Canvas>();
    screen.DebugText = &debug;
    // Empty means the live camera, matching the choice made for the context above.
    screen.vt = services.videoClip;
    screen.viedoView = &video;
    screen.keypointPrefab = &keypoint;
    screen.keypointPrefabSub = &keypointSub;
    screen.bonePrefab = &bone;
}

}  // namespace app::ar_scenes
