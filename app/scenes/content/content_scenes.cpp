// The content screens' scenes.
#include "app/scenes/content/content_scenes.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "app/scenes/content/model_framing.h"
#include "app/scenes/content/theme.h"
#include "app/scenes/content/ui_kit.h"
#include "catalogue/asset_manager.h"
#include "platform/content_packages.h"
#include "platform/frame_loop.h"
#include "platform/gfx/image_codec.h"
#include "platform/gfx/unique_handles.h"
#include "platform/scene/mesh_renderer.h"
#include "preview/bundle_manager.h"
#include "session/hyper_link.h"
#include "session/login_page.h"

namespace app::content {

namespace pui = platform::ui;

namespace {

/// The screen's camera: at the origin looking along +z, clearing to the screens' background.
platform::Camera& MakeMainCamera(platform::SceneManager& scenes) {
    auto& camera = scenes.CreateObject("Main Camera").AddComponent<platform::Camera>();
    camera.fieldOfView = 40.0f;
    camera.nearClipPlane = 0.05f;
    camera.farClipPlane = 100.0f;
    camera.backgroundColor = theme::BACKGROUND;
    return camera;
}

/// Keeps the preview's model in view: when a new model appears under `pivot`, the camera
/// backs off (or comes closer) along its view direction until the model, turning about the
/// pivot's vertical axis, fits the screen with a margin. Models of any size (a 10 cm lantern,
/// a 2 m character) fill the middle of the screen between the title and the buttons.
class FitCameraToModel : public platform::Component {
public:
    /// `screen` gives the aspect ratio; it must outlive the component.
    explicit FitCameraToModel(const platform::FrameLoop& screen) : screen_(&screen) {}

    platform::GameObject* pivot = nullptr;
    /// Share of the screen's height (and width) the turning model may take.
    float fill = 0.7f;

    void LateUpdate() override {
        if (!pivot) return;
        const auto renderers = pivot->GetComponentsInChildren<platform::PackageRenderer>();
        const platform::PackageRenderer* first = renderers.empty() ? nullptr : renderers.front();
        if (first == framed_) return;
        framed_ = first;
        if (!first) return;
        auto* camera = gameObject().GetComponent<platform::Camera>();
        if (!camera) return;

        // The turning model stays inside the sphere around its mid-height on the turning axis.
        const TurningBounds bounds = MeasureTurningBounds(renderers, pivot->transform().position());
        if (!bounds.found) return;
        float aspect = 9.0f / 16.0f;
        if (screen_->ScreenHeight() > 0) {
            aspect = static_cast<float>(screen_->ScreenWidth()) /
                    static_cast<float>(screen_->ScreenHeight());
        }
        const float radius = bounds.radius;
        const platform::Vector3 centre = bounds.centre;
        const float distance = FramingDistance(radius, camera->fieldOfView, aspect, fill);
        const platform::Vector3 forward =
                camera->transform().rotation() * platform::Vector3(0.0f, 0.0f, 1.0f);
        camera->transform().SetPosition(centre - forward * distance);
        camera->nearClipPlane = std::max(0.01f, (distance - radius) * 0.5f);
        camera->farClipPlane = (distance + radius) * 4.0f;
    }

private:
    const platform::FrameLoop* screen_;
    const platform::PackageRenderer* framed_ = nullptr;
};

}  // namespace

void RegisterContentScenes(platform::SceneManager& scenes, const ContentScreenServices& services) {
    scenes.RegisterScene(
            "Scenes/Main", [services](platform::SceneManager& s) { BuildMainScene(s, services); });
    scenes.RegisterScene("Scenes/Asset",
            [services](platform::SceneManager& s) { BuildAssetScene(s, services); });
    scenes.RegisterScene(
            "Scenes/Glue", [services](platform::SceneManager& s) { BuildGlueScene(s, services); });
    session::MyClass::Register(services.loop);
}

void BuildMainScene(platform::SceneManager& scenes, const ContentScreenServices& services) {
    theme::Install(scenes, services.device);
    MakeMainCamera(scenes);
    auto& canvas = MakeCanvas(scenes, "Canvas");
    auto& root = canvas.transform();
    const platform::Vector2 top{0.5f, 1.0f};
    auto place = [&](float y, float width = 900.0f, float height = 110.0f) {
        return Place{top, top, {width, height}, {0.0f, -y}};
    };
    MakeLabel(scenes, "Title", root, place(120, 900, 120), "<b>Orbisnap</b>", 80)
            .SetAlignment(pui::TextAnchor::MIDDLE_CENTER);
    auto& inputURL = MakeInput(scenes, "inputURL", root, place(300), "List address (https://...)",
            pui::ContentType::STANDARD);
    auto& sampleURL = MakeToggle(
            scenes, "SampleURL", root, {top, top, {280, 70}, {-300, -430}}, "Sample", false);
    auto& rememberURL = MakeToggle(
            scenes, "RememberURL", root, {top, top, {280, 70}, {0, -430}}, "Remember", true);
    auto& deleteURL = MakeToggle(
            scenes, "DeleteURL", root, {top, top, {280, 70}, {300, -430}}, "Forget", false);
    auto& useURL = MakeButton(scenes, "UseURLBtn", root, place(540, 900, 120), "Open list");

    auto& inputEmail = MakeInput(
            scenes, "inputEmail", root, place(760), "E-mail", pui::ContentType::EMAIL_ADDRESS);
    auto& inputPassword = MakeInput(
            scenes, "inputPassword", root, place(900), "Password", pui::ContentType::PASSWORD);
    auto& rememberInfo = MakeToggle(scenes, "RememberInfo", root,
            {top, top, {420, 70}, {-230, -1030}}, "Remember me", true);
    auto& deleteInfo = MakeToggle(
            scenes, "DeleteInfo", root, {top, top, {420, 70}, {230, -1030}}, "Forget me", false);
    auto& enter = MakeButton(scenes, "EnterBtn", root, place(1150, 900, 130), "Sign in",
            {.icon = std::nullopt, .primary = true});

    auto& wrongInfo = MakeLabel(scenes, "WrongInfo", root, place(1300, 900, 120), "", 36);
    wrongInfo.SetColor(theme::ERROR_TEXT);
    wrongInfo.SetAlignment(pui::TextAnchor::MIDDLE_CENTER);
    wrongInfo.gameObject().SetActive(false);
    // A sign-in error (they start with "*") is about the previous try; choosing the sample
    // list starts a new one. Permission warnings stay.
    sampleURL.onValueChanged.AddListener([&wrongInfo](bool on) {
        if (on && wrongInfo.text().starts_with('*')) wrongInfo.gameObject().SetActive(false);
    });

    auto& accountRegister = MakeButton(
            scenes, "AccountRegister", root, {top, top, {420, 100}, {-230, -1480}}, "Register");
    auto& submitURL = MakeButton(
            scenes, "SubmitURLBtn", root, {top, top, {420, 100}, {230, -1480}}, "Submit a list");
    auto& copyRight = MakeButton(scenes, "CopyRightBtn", root,
            {{0.5f, 0.0f}, {0.5f, 0.0f}, {600, 80}, {0, 60}}, "Copyright");
    auto& links =
            MakeLabel(scenes, "Links", root, {{0.5f, 0.0f}, {0.5f, 0.0f}, {900, 80}, {0, 160}},
                    "<a href=\"https://service.orbisnap.test/terms\">Terms</a> · "
                    "<a href=\"https://service.orbisnap.test/privacy\">Privacy</a>",
                    30);
    links.SetRaycastTarget(true);
    links.SetAlignment(pui::TextAnchor::MIDDLE_CENTER);
    links.gameObject().AddComponent<session::HyperLink>(services.browser);
    // Return in a field does what its button does (a button that is not interactable, as the
    // sign-in button without a password, stays so).
    auto submitWith = [](pui::InputField& field, pui::Button& button) {
        field.onSubmit.AddListener([&button](const std::string&) {
            if (button.IsInteractable()) button.onClick.Invoke();
        });
    };
    submitWith(inputURL, useURL);
    submitWith(inputEmail, enter);
    submitWith(inputPassword, enter);
    // The demo screens, when this app has them, are one tap away.
    if (scenes.HasScene(DEMO_INDEX_SCENE)) {
        const platform::Vector2 corner{1.0f, 1.0f};
        auto& demos = MakeButton(
                scenes, "DemosBtn", root, {corner, corner, {220, 90}, {-30, -30}}, "Demos");
        demos.onClick.AddListener([&scenes] { scenes.LoadScene(DEMO_INDEX_SCENE); });
    }

    auto& page = scenes.CreateObject("LoginPage")
                         .AddComponent<session::LoginPage>(
                                 session::LoginPageContext{.settings = services.settings,
                                         .files = services.files,
                                         .http = services.http,
                                         .json = services.json,
                                         .credentials = services.credentials,
                                         .browser = services.browser,
                                         .permissions = services.permissions,
                                         .identity = services.identity,
                                         .packages = services.packages,
                                         .tasks = services.tasks,
                                         .game = services.game});
    page.UseURLBtn = &useURL;
    page.EnterBtn = &enter;
    page.inputURL = &inputURL;
    page.inputEmail = &inputEmail;
    page.inputPassword = &inputPassword;
    page.WrongInfo = &wrongInfo;
    page.RememberURL = &rememberURL;
    page.DeleteURL = &deleteURL;
    page.SampleURL = &sampleURL;
    page.RememberInfo = &rememberInfo;
    page.DeleteInfo = &deleteInfo;
    page.AccountRegister = &accountRegister;
    page.SubmitURLBtn = &submitURL;
    page.CopyRightBtn = &copyRight;
}

namespace {

/// A sliced sprite of the scene's art (drawn by the renderer from its own texture atlas).
std::shared_ptr<const pui::Sprite> SceneSprite(float side, float border) {
    return pui::Sprite::Create(pui::TextureHandle{}, platform::Rect{0.0f, 0.0f, side, side},
            {0.5f, 0.5f}, platform::Vector4(border));
}

/// Device textures the scene's art needs, released with the scene.
class SceneTextures : public platform::Component {
public:
    std::vector<std::shared_ptr<platform::gfx::UniqueTexture>> textures;
};

/// A sliced frame: a `line` pixels wide white border around a clear centre, so what lies under
/// it shows through. Without a graphics device (screens driven by tests only) the plain sliced
/// sprite stands in.
std::shared_ptr<const pui::Sprite> FrameSprite(platform::SceneManager& scenes,
        platform::gfx::GraphicsDevice* device, int side, int line, float border) {
    if (!device) return SceneSprite(static_cast<float>(side), border);
    platform::gfx::Image image{side, side, platform::gfx::TextureFormat::RGBA8, {}};
    image.pixels.assign(static_cast<std::size_t>(side) * side * 4, 0);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            if (x < line || y < line || x >= side - line || y >= side - line) {
                std::fill_n(image.pixels.begin() + (static_cast<std::ptrdiff_t>(y) * side + x) * 4,
                        4, 255);
            }
        }
    }
    auto texture = std::make_shared<platform::gfx::UniqueTexture>(
            *device, platform::gfx::CreateTexture(*device, image));
    auto* holder = scenes.FindObject("SceneTextures");
    if (!holder) holder = &scenes.CreateObject("SceneTextures");
    auto* owned = holder->GetComponent<SceneTextures>();
    if (!owned) owned = &holder->AddComponent<SceneTextures>();
    owned->textures.push_back(texture);
    return pui::Sprite::Create(texture->get(),
            platform::Rect{0.0f, 0.0f, static_cast<float>(side), static_cast<float>(side)},
            {0.5f, 0.5f}, platform::Vector4(border));
}

}  // namespace

void BuildAssetScene(platform::SceneManager& scenes, const ContentScreenServices& services) {
    const theme::Art& art = theme::Install(scenes, services.device);
    MakeMainCamera(scenes);
    auto& canvas = MakeCanvas(scenes, "Canvas");
    auto& root = canvas.transform();
    const platform::Vector2 top{0.5f, 1.0f};
    auto& cancel = MakeButton(scenes, "Btn_Cancel", root,
            {{0.0f, 1.0f}, {0.0f, 1.0f}, {200, 100}, {30, -30}}, "Back",
            {.icon = engine::ui::IconKind::BACK});

    auto& scroll = MakeUIObject(scenes, "ScrollView", root, {top, top, {1080, 1760}, {0, -160}});
    auto& content = MakeUIObject(
            scenes, "AssetsContent", scroll.transform(), {top, top, {1080, 600}, {0, 0}});
    MakeScrollView(scenes, scroll, *content.rectTransform());
    // A profile header: the avatar on the left with the name beside it, the introduction
    // under both (the catalogue places the introduction under the name, at the left edge, and
    // the tiles under it).
    auto& avatar = MakeUIObject(
            scenes, "UserInfo_Img", content.transform(), {top, top, {150, 150}, {-435, -25}})
                           .AddComponent<pui::Image>();
    avatar.SetPreserveAspect(true);
    auto& name = MakeLabel(
            scenes, "UserInfo_name", content.transform(), {top, top, {820, 60}, {90, -70}}, "", 48);
    name.SetAlignment(pui::TextAnchor::UPPER_LEFT);
    name.SetFontStyle(pui::FontStyle::BOLD);
    auto& intro = MakeLabel(scenes, "UserInfo_Intro", content.transform(),
            {top, top, {1000, 60}, {0, -210}}, "", 34);
    intro.SetAlignment(pui::TextAnchor::UPPER_LEFT);
    auto& grid = MakeUIObject(
            scenes, "AssetsGrid", content.transform(), {top, top, {1080, 0}, {0, -550}});

    auto font = std::make_shared<const pui::Font>(
            pui::Font{"DejaVu Sans", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                    "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", "", ""});
    auto& manager = scenes.CreateObject("AssetManager")
                            .AddComponent<catalogue::AssetManager>(
                                    catalogue::AssetManagerContext{.http = services.http,
                                            .pictures = services.pictures,
                                            .identity = services.identity,
                                            .packages = services.packages,
                                            .tasks = services.tasks,
                                            .loop = services.loop,
                                            .game = services.game,
                                            .device = services.device,
                                            .microphone = services.microphone});
    manager.Btn_Cancel = &cancel;
    manager.AssetsContent = content.rectTransform();
    manager.AssetsGrid = grid.rectTransform();
    manager.UserInfo_Img = &avatar;
    manager.UserInfo_name = &name;
    manager.UserInfo_Intro = &intro;
    // Tiles are the theme's cards; without graphics (tests) plain sliced sprites stand in.
    manager.Button_Sprite = art.card ? art.card : SceneSprite(64.0f, 20.0f);
    manager.AssetsUnlodSprite = SceneSprite(256.0f, 0.0f);
    manager.NameFont = font;
    manager.Outline_Sprite = FrameSprite(scenes, services.device, 64, 3, 20.0f);
}

void BuildGlueScene(platform::SceneManager& scenes, const ContentScreenServices& services) {
    theme::Install(scenes, services.device);
    // The model stands at the world origin (its pivot turns it in place); the camera looks at
    // it from the front, a little above, so it fills the middle of a phone screen.
    auto& camera = MakeMainCamera(scenes);
    camera.transform().SetPosition({0.0f, 0.55f, -2.9f});
    camera.transform().SetEulerAngles({6.0f, 0.0f, 0.0f});
    auto& fit = camera.gameObject().AddComponent<FitCameraToModel>(services.loop);
    auto& canvas = MakeCanvas(scenes, "Canvas");
    auto& root = canvas.transform();
    const platform::Vector2 top{0.5f, 1.0f};
    const platform::Vector2 bottom{0.5f, 0.0f};
    auto& cancel = MakeButton(scenes, "Btn_Cancel", root,
            {{0.0f, 1.0f}, {0.0f, 1.0f}, {200, 100}, {30, -30}}, "Back",
            {.icon = engine::ui::IconKind::BACK});
    auto& name = MakeLabel(scenes, "NameTxet", root, {top, top, {800, 90}, {0, -40}}, "", 52);
    name.SetAlignment(pui::TextAnchor::MIDDLE_CENTER);
    auto& debug = MakeLabel(scenes, "DebugText", root, {top, top, {900, 140}, {0, -150}}, "", 40);
    debug.SetAlignment(pui::TextAnchor::MIDDLE_CENTER);
    auto& rotate = MakeButton(scenes, "Btn_Rotate", root, {bottom, bottom, {300, 110}, {-180, 330}},
            "Turn", {.icon = engine::ui::IconKind::TURN});
    auto& reset = MakeButton(scenes, "Btn_Default", root, {bottom, bottom, {300, 110}, {180, 330}},
            "Reset", {.icon = engine::ui::IconKind::RESET});
    auto& ar = MakeButton(scenes, "Btn_AR", root, {bottom, bottom, {300, 110}, {0, 470}}, "AR");
    auto& plane = MakeButton(scenes, "Btn_ARFP", root, {bottom, bottom, {300, 110}, {-340, 140}},
            "Place", {.icon = engine::ui::IconKind::PLACE});
    auto& image =
            MakeButton(scenes, "Btn_ARIT", root, {bottom, bottom, {300, 110}, {0, 140}}, "Picture");
    auto& body =
            MakeButton(scenes, "Btn_ARBT", root, {bottom, bottom, {300, 110}, {340, 140}}, "Body");

    auto& pivot = scenes.CreateObject("BaseObject");
    fit.pivot = &pivot;

    auto& manager = scenes.CreateObject("BundleManager")
                            .AddComponent<preview::BundleManager>(
                                    preview::BundleManagerContext{.http = services.http,
                                            .reader = services.reader,
                                            .packages = services.packages,
                                            .tasks = services.tasks,
                                            .loop = services.loop,
                                            .game = services.game});
    manager.Btn_Rotate = &rotate;
    manager.Btn_AR = &ar;
    manager.Btn_ARFP = &plane;
    manager.Btn_ARIT = &image;
    manager.Btn_ARBT = &body;
    manager.Btn_Default = &reset;
    manager.Btn_Cancel = &cancel;
    manager.DebugText = &debug;
    manager.NameTxet = &name;
    manager.BaseObject = &pivot;
}

}  // namespace app::content
