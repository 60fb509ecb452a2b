// The AR screens' scenes.
#include "app/scenes/ar/ar_scenes.h"

#include "app/scenes/content/theme.h"
#include "app/scenes/content/ui_kit.h"
#include "ar/gestures/ar_scale.h"
#include "ar/image_tracking/create_it_prefab.h"
#include "ar/image_tracking/dynamic_library.h"
#include "ar/image_tracking/image_tracking_manager.h"
#include "ar/plane/ar_ui_manager.h"
#include "ar/session/ar_session_driver.h"
#include "capture/record_window.h"
#include "capture/share_window.h"
#include "platform/scene/mesh_renderer.h"
#include "platform/ui/canvas.h"
#include "platform/ui/text.h"

namespace app::ar_scenes {

namespace pui = platform::ui;
using app::content::Place;

namespace {

/// The session origin with the AR camera under it, driven by `session`, and the camera
/// picture behind the content.
platform::GameObject& MakeSessionOrigin(platform::SceneManager& scenes,
        platform::ar::ArSession& session, const ArScreenServices& services,
        platform::GameObject*& arCamera) {
    // The driver below keeps this loop by reference, so the loop has to live as long as the origin
    // does.
    const platform::FrameLoop& loop = services.loop;
    auto& origin = scenes.CreateObject("AR Session Origin");
    auto& camera =
            scenes.CreateObject("AR Camera", &origin.transform()).AddComponent<platform::Camera>();
    // The near plane is this close so that content stays visible when the device is held right up
    // to it. The far plane also decides where a camera picture stands: CameraPictureView puts its
    // screen at 0.9 of it, 45 here, so content farther away than that would vanish behind the
    // picture.
    camera.nearClipPlane = 0.02f;
    camera.farClipPlane = 50.0f;
    // The camera picture stands behind the content; a plain one where none is drawn.
    camera.backgroundColor = {0.42f, 0.40f, 0.37f, 1.0f};
    // Set before the driver and the backdrop are added, as both are given this camera. The
    // caller's pointer is valid once this function returns.
    arCamera = &camera.gameObject();
    origin.AddComponent<ar::ArSessionDriver>(session, loop).AR_Camera = arCamera;
    // Runs last because a backdrop may hang objects under the camera and read its planes. The test
    // matters: calling an empty std::function throws.
    if (services.backdrop) services.backdrop(scenes, *arCamera);
    return origin;
}

/// A screen without AR: a back button and the reason.
void BuildUnavailable(platform::SceneManager& scenes, const ArScreenServices& services) {
    // Both builders come here before installing the theme themselves, so a build installs it once
    // whichever way it goes.
    content::theme::Install(scenes, scenes.context().device);
    auto& camera = scenes.CreateObject("Main Camera").AddComponent<platform::Camera>();
    camera.backgroundColor = {0.2f, 0.2f, 0.22f, 1.0f};
    auto& root = content::MakeCanvas(scenes, "Canvas").transform();
    content::MakeLabel(scenes, "DesTxet", root, {{0.5f, 0.5f}, {0.5f, 0.5f}, {900, 200}, {0, 0}},
            NO_AR_SESSION, 44)
            .SetAlignment(pui::TextAnchor::MIDDLE_CENTER);
    auto& back = content::MakeButton(scenes, "Btn_Cancel", root,
            {{0.0f, 1.0f}, {0.0f, 1.0f}, {160, 100}, {30, -30}}, "Back");
    // The listener holds a reference to the services, not a copy, so the object passed in must
    // live as long as the button. RegisterArScenes meets this by passing the copy held in its
    // registered builder.
    back.onClick.AddListener([&scenes, &services] {
        services.packages.UnloadAllPackages();
        scenes.LoadScene("Asset");
    });
}

/// The buttons both AR screens have, along the bottom edge and the top-left corner.
struct CommonControls {
    // The pointers in this struct are borrowed: the scene owns the objects, and the struct only
    // carries them from MakeControls to the builder that wires the screen.
    pui::Canvas* canvas = nullptr;
    pui::Button* cancel = nullptr;
    pui::Button* scale = nullptr;
    pui::Button* rotate = nullptr;
    pui::Button* snapshot = nullptr;
    pui::Button* record = nullptr;
    pui::Button* reset = nullptr;
    platform::Transform* root = nullptr;
    /// The screen's own buttons and labels, hidden while a recording runs.
    platform::GameObject* buttons = nullptr;
    // Both windows stay null when the services have no capture part, and the screens receive that
    // null unchanged.
    platform::GameObject* shareWindow = nullptr;
    platform::GameObject* recordWindow = nullptr;
};

// Builds what the two AR screens share and wires no clicks. The builder adds its own widgets under
// `buttons` afterwards, so that they are hidden together with the shared ones during a recording.
CommonControls MakeControls(platform::SceneManager& scenes, const ArScreenServices& services) {
    CommonControls c;
    auto& canvasObject = content::MakeCanvas(scenes, "Canvas");
    c.canvas = canvasObject.GetComponent<pui::Canvas>();
    c.root = &canvasObject.transform();
    // The gesture surface fills the screen under the buttons.
    auto& surface = content::MakeUIObject(
            scenes, "GestureSurface", *c.root, {{0.5f, 0.5f}, {0.5f, 0.5f}, {1080, 1920}, {0, 0}});
    auto& surfaceImage = surface.AddComponent<pui::Image>();
    // Alpha 0 keeps the surface invisible over the camera picture while the object still has a
    // graphic for ARScale to work with.
    surfaceImage.SetColor({1.0f, 1.0f, 1.0f, 0.0f});
    surface.AddComponent<ar::ARScale>(services.game);

    // A frame over the whole canvas that only holds the buttons (it catches no pointer).
    c.buttons = &scenes.CreateUIObject("ScreenButtons", c.root);
    if (auto* rect = c.buttons->rectTransform()) {
        // Anchors at opposite corners with no size of its own make the frame follow the canvas at
        // any size. A fixed size would shift the edge-anchored buttons on other aspects.
        rect->SetAnchorMin({0.0f, 0.0f});
        rect->SetAnchorMax({1.0f, 1.0f});
        rect->SetSizeDelta({0.0f, 0.0f});
    }
    auto& row = c.buttons->transform();
    const platform::Vector2 bottom{0.5f, 0.0f};
    c.cancel = &content::MakeButton(
            scenes, "Btn_Cancel", row, {{0.0f, 1.0f}, {0.0f, 1.0f}, {160, 100}, {30, -30}}, "Back");
    // The four buttons of this row are 240 wide and stand 260 apart, which leaves gaps of 20. They
    // reach from -510 to 510 about the centre, just inside the 1080 of the gesture surface, so a
    // fifth would not fit.
    c.scale = &content::MakeButton(
            scenes, "Btn_Scale", row, {bottom, bottom, {240, 110}, {-390, 330}}, "Scale");
    c.rotate = &content::MakeButton(
            scenes, "Btn_Rotate", row, {bottom, bottom, {240, 110}, {-130, 330}}, "Turn");
    c.reset = &content::MakeButton(
            scenes, "Btn_Default", row, {bottom, bottom, {240, 110}, {130, 330}}, "Reset");
    c.record = &content::MakeButton(
            scenes, "Btn_Record", row, {bottom, bottom, {240, 110}, {390, 330}}, "Record");
    // Covers -350 to -50 and leaves the right half of the lower row free. BuildArScene puts its
    // Place button there, from 50 to 350.
    c.snapshot = &content::MakeButton(
            scenes, "Btn_ScreanShot", row, {bottom, bottom, {300, 130}, {-200, 140}}, "Snapshot");
    return c;
}

/// The share and record windows over the screen, when the root gave their services.
void AddCaptureWindows(platform::SceneManager& scenes, const ArScreenServices& services,
        platform::GameObject* arCamera, CommonControls& c) {
    // Needs the canvas root and button frame from MakeControls, so it has to be called after it.
    // Without capture services it leaves both window pointers null.
    if (!services.capture) return;
    const capture_overlays::CaptureOverlays overlays = capture_overlays::BuildCaptureOverlays(
            scenes, *c.root, *services.capture, arCamera, c.buttons);
    c.shareWindow = &overlays.share->gameObject();
    c.recordWindow = &overlays.record->gameObject();
}

}  // namespace

// Each builder captures its own copy of the services, so the argument may be a temporary. The copy
// still refers to the same scheduler, loop and managers, which must outlive the registered scenes.
void RegisterArScenes(platform::SceneManager& scenes, const ArScreenServices& services) {
    scenes.RegisterScene(
            "Scenes/AR", [services](platform::SceneManager& s) { BuildArScene(s, services); });
    scenes.RegisterScene("Scenes/ImageTracking",
            [services](platform::SceneManager& s) { BuildImageTrackingScene(s, services); });
}

void BuildArScene(platform::SceneManager& scenes, const ArScreenServices& services) {
    // A missing session function and one that returns null end alike, in the screen that gives the
    // reason. The name passed must match the registered path, since the session is chosen by it.
    platform::ar::ArSession* session = services.session ? services.session("Scenes/AR") : nullptr;
    if (!session) return BuildUnavailable(scenes, services);
    content::theme::Install(scenes, scenes.context().device);
    platform::GameObject* arCamera = nullptr;
    auto& origin = MakeSessionOrigin(scenes, *session, services, arCamera);
    auto& arrow = scenes.CreateObject("AR_ArrowCenter");
    // Starts hidden, so no arrow shows before the manager, which gets it below, turns it on.
    arrow.SetActive(false);

    CommonControls c = MakeControls(scenes, services);
    const platform::Vector2 bottom{0.5f, 0.0f};
    auto& place = content::MakeButton(scenes, "Btn_Clcik", c.buttons->transform(),
            {bottom, bottom, {300, 130}, {200, 140}}, "Place");
    auto& hint = content::MakeLabel(scenes, "DesTxet", c.buttons->transform(),
            {{0.5f, 1.0f}, {0.5f, 1.0f}, {900, 100}, {0, -160}}, "", 44);
    hint.SetAlignment(pui::TextAnchor::MIDDLE_CENTER);
    AddCaptureWindows(scenes, services, arCamera, c);

    auto& screen =
            scenes.CreateObject("ARUIManager")
                    .AddComponent<ar::ARUIManager>(ar::ARUIManagerContext{.session = *session,
                            .input = services.input,
                            .loop = services.loop,
                            .tasks = services.tasks,
                            .packages = services.packages,
                            .game = services.game,
                            .graphics = services.graphics});
    // The widgets are handed over after AddComponent has returned, so nothing the manager runs
    // while being added can rely on them.
    screen.Btn_Cancel = c.cancel;
    screen.Btn_Clcik = &place;
    screen.Btn_Scale = c.scale;
    screen.Btn_Rotate = c.rotate;
    screen.Btn_ScreanShot = c.snapshot;
    screen.Btn_Record = c.record;
    screen.Btn_Default = c.reset;
    screen.AR_SessionOrigin = &origin;
    screen.AR_Camera = arCamera;
    screen.AR_ArrowCenter = &arrow;
    screen.CanvasGroup = c.canvas;
    screen.DesTxet = &hint;
    screen.ShareWindowObj = c.shareWindow;
    screen.RecordWindowObj = c.recordWindow;
}

void BuildImageTrackingScene(platform::SceneManager& scenes, const ArScreenServices& services) {
    platform::ar::ArSession* session =
            services.session ? services.session("Scenes/ImageTracking") : nullptr;
    if (!session) return BuildUnavailable(scenes, services);
    content::theme::Install(scenes, scenes.context().device);

    // What the session gets for each tracked picture.
    auto& prefab = scenes.CreateTemplate("TrackedImagePrefab");
    // Both helpers are children of the template, so that what is made from it has its own pair.
    // They are wired to the component here because it does not look them up in this code.
    auto& direction = scenes.CreateObject("direction", &prefab.transform());
    auto& holder = scenes.CreateObject("ScaleAndRotate", &prefab.transform());
    auto& content = prefab.AddComponent<ar::CreateITPrefab>(services.game);
    content.direction = &direction;
    content.ScaleAndRotate = &holder;

    platform::GameObject* arCamera = nullptr;
    auto& origin = MakeSessionOrigin(scenes, *session, services, arCamera);
    // The camera is a child of the origin and goes inactive with it until the end of this
    // function.
    origin.SetActive(false);  // the library's wake-up reads the template
    CommonControls c = MakeControls(scenes, services);
    auto& debug = content::MakeLabel(scenes, "DebugText", c.buttons->transform(),
            {{0.5f, 1.0f}, {0.5f, 1.0f}, {900, 100}, {0, -160}}, "", 40);
    debug.SetAlignment(pui::TextAnchor::MIDDLE_CENTER);
    AddCaptureWindows(scenes, services, arCamera, c);
    auto& library = origin.AddComponent<ar::DynamicLibrary>(ar::DynamicLibraryContext{
            .images = session->images(), .tasks = services.tasks, .game = services.game});
    // The label and the template have to be set while the origin is still inactive; added to an
    // active origin, the library would wake inside AddComponent and find both empty.
    library.DebugText = &debug;
    library.baseGameObject = &prefab;

    auto& screen = scenes.CreateObject("ImageTrackingManager")
                           .AddComponent<ar::ImageTrackingManager>(
                                   ar::ImageTrackingManagerContext{.input = services.input,
                                           .loop = services.loop,
                                           .tasks = services.tasks,
                                           .packages = services.packages,
                                           .game = services.game,
                                           .graphics = services.graphics});
    screen.Btn_Cancel = c.cancel;
    screen.Btn_Scale = c.scale;
    screen.Btn_Rotate = c.rotate;
    screen.Btn_ScreanShot = c.snapshot;
    screen.Btn_Record = c.record;
    screen.Btn_Default = c.reset;
    screen.CanvasGroup = c.canvas;
    screen.ShareWindowObj = c.shareWindow;
    screen.RecordWindowObj = c.recordWindow;
    // Must stay the last step: it wakes the library, which by now has its template, and brings the
    // camera and session driver back.
    origin.SetActive(true);
}

}  // namespace app::ar_scenes
