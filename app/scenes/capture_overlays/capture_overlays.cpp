// The capture overlays of an AR scene.
#include "app/scenes/capture_overlays/capture_overlays.h"

#include <memory>

#include "app/scenes/content/ui_kit.h"
#include "capture/record_window.h"
#include "capture/share_window.h"
#include "platform/scene/game_object.h"
#include "platform/scene/transform.h"
#include "platform/ui/graphic.h"
#include "platform/ui/input_field.h"
#include "platform/ui/selectable.h"
#include "platform/ui/text.h"
#include "platform/ui/toggle.h"

namespace app::capture_overlays {

namespace pui = platform::ui;
using content::Place;

namespace {

// Builds the share window and the record window of a screen as inactive objects under one canvas.
// Each window builder creates the object, adds the window component with its borrowed services,
// makes the child widgets and stores them in the component's public fields, then switches the
// object off. BuildCaptureOverlays runs both builders and links the results: the record window
// gets the share window's object, so the share window has to exist first. The watermarks are drawn
// by MakeLogo, not loaded.
constexpr platform::Color SHADE{0.0f, 0.0f, 0.0f, 0.55f};
constexpr platform::Color LIGHT{0.95f, 0.95f, 0.95f, 0.9f};
constexpr platform::Color RED{0.9f, 0.2f, 0.2f, 1.0f};

/// An object covering the whole of `parent`.
platform::GameObject& MakeFullScreen(
        platform::SceneManager& scenes, const char* name, platform::Transform& parent) {
    auto& object = scenes.CreateUIObject(name, &parent);
    if (auto* rect = object.rectTransform()) {
        // Anchors at opposite corners with a zero size delta make the rectangle follow the parent
        // at any size: a 1080 x 2340 canvas gives a 1080 x 2340 overlay.
        rect->SetAnchorMin({0.0f, 0.0f});
        rect->SetAnchorMax({1.0f, 1.0f});
        rect->SetSizeDelta({0.0f, 0.0f});
        rect->SetAnchoredPosition({0.0f, 0.0f});
    }
    // The 55% black image dims what lies behind the overlay.
    object.AddComponent<pui::Image>().SetColor(SHADE);
    return object;
}

pui::Button& MakeTinted(platform::SceneManager& scenes, const char* name,
        platform::Transform& parent, const Place& place, const char* caption,
        platform::Color color = LIGHT) {
    auto& button = content::MakeButton(scenes, name, parent, place, caption);
    // The tint goes on the button's own image and is skipped when the button has none.
    if (auto* image = button.gameObject().GetComponent<pui::Image>()) image->SetColor(color);
    return button;
}

pui::Text& MakeWhiteLabel(platform::SceneManager& scenes, const char* name,
        platform::Transform& parent, const Place& place, int fontSize) {
    // The caption starts empty; the text is filled in later through the returned label.
    auto& label = content::MakeLabel(scenes, name, parent, place, "", fontSize);
    label.SetAlignment(pui::TextAnchor::MIDDLE_CENTER);
    label.SetColor(pui::COLOR_WHITE);
    return label;
}

capture::ShareWindow& BuildShareWindow(
        platform::SceneManager& scenes, platform::Transform& canvas, const CaptureServices& s) {
    auto& object = MakeFullScreen(scenes, "ShareWindow", canvas);
    auto& window = object.AddComponent<capture::ShareWindow>(
            capture::ShareWindowContext{.graphics = s.graphics,
                    .codec = s.codec,
                    .files = s.files,
                    .gallery = s.gallery,
                    .shareSheet = s.shareSheet,
                    .http = s.http,
                    .settings = s.settings,
                    .tasks = s.tasks,
                    .game = s.game});
    auto& root = object.transform();
    const platform::Vector2 middle{0.5f, 0.5f};
    const platform::Vector2 bottom{0.5f, 0.0f};
    // The 120 units upwards leave more room below the picture for the button row.
    auto& picture = content::MakeUIObject(scenes, "Picture", root,
            {middle, middle, {972.0f, capture::PICTURE_HEIGHT}, {0.0f, 120.0f}});
    window.Picture = &picture.AddComponent<pui::Image>();
    // Keeps the proportions of a captured picture that does not match the frame, instead of
    // stretching it.
    window.Picture->SetPreserveAspect(true);

    // The row is 900 wide, from -450 to 450 around its middle. Its 260-wide buttons at -300, 0 and
    // 300 span -430 to -170, -130 to 130 and 170 to 430, which leaves gaps of 40.
    window.ButtonGrid = &content::MakeUIObject(
            scenes, "ButtonGrid", root, {bottom, bottom, {900, 140}, {0, 110}});
    auto& grid = window.ButtonGrid->transform();
    window.Btn_Save =
            &MakeTinted(scenes, "Btn_Save", grid, {middle, middle, {260, 120}, {-300, 0}}, "Save");
    window.Btn_Share =
            &MakeTinted(scenes, "Btn_Share", grid, {middle, middle, {260, 120}, {0, 0}}, "Share");
    window.Btn_Retake = &MakeTinted(
            scenes, "Btn_Retake", grid, {middle, middle, {260, 120}, {300, 0}}, "Retake");
    window.Btn_Cancel = &MakeTinted(scenes, "Btn_Cancel", root,
            {{1.0f, 1.0f}, {1.0f, 1.0f}, {160, 100}, {-30, -30}}, "Close");
    window.Btn_Back = &MakeTinted(
            scenes, "Btn_Back", root, {{0.0f, 1.0f}, {0.0f, 1.0f}, {160, 100}, {30, -30}}, "Back");
    // Back starts hidden, like the share panel below, so the window first shows the picture with
    // its button row.
    window.Btn_Back->gameObject().SetActive(false);

    window.Panel_share = &content::MakeUIObject(
            scenes, "Panel_share", root, {bottom, bottom, {960, 420}, {0, 230}});
    auto& panel = window.Panel_share->transform();
    // The panel is 420 high, so its content must stay within -210 to 210: the input takes 85 to
    // 195, the toggle -35 to 55 and the button -190 to -70.
    window.Input_Share = &content::MakeInput(scenes, "Input_Share", panel,
            {middle, middle, {900, 110}, {0, 140}}, "Say something about it",
            pui::ContentType::STANDARD);
    window.SendCopyToggle = &content::MakeToggle(scenes, "SendCopyToggle", panel,
            {middle, middle, {900, 90}, {0, 10}}, "Post a copy to my account", false);
    window.Btn_ShareOther = &MakeTinted(scenes, "Btn_ShareOther", panel,
            {middle, middle, {420, 120}, {0, -130}}, "Share to an app");
    window.Panel_share->SetActive(false);

    window.Tip = &content::MakeUIObject(scenes, "Tip", root, {bottom, bottom, {960, 90}, {0, 300}});
    // This label is not stored in a field of the window; it can be reached only as the child named
    // "Text" of Tip.
    MakeWhiteLabel(
            scenes, "Text", window.Tip->transform(), {middle, middle, {960, 90}, {0, 0}}, 34);
    // Two sizes of the same badge, the second with half the width and height. The window shares
    // ownership of both pictures.
    window.Watermark = std::make_shared<capture::RgbaImage>(MakeLogo(200, 80));
    window.WatermarkHalf = std::make_shared<capture::RgbaImage>(MakeLogo(100, 40));
    // Switched off last, once the fields above are wired.
    object.SetActive(false);
    return window;
}

capture::RecordWindow& BuildRecordWindow(platform::SceneManager& scenes,
        platform::Transform& canvas, const CaptureServices& s, platform::GameObject* activeCamera) {
    // Unlike the share window this object gets no background image, so the scene being recorded is
    // not dimmed.
    auto& object = scenes.CreateUIObject("RecordWindow", &canvas);
    if (auto* rect = object.rectTransform()) {
        rect->SetAnchorMin({0.0f, 0.0f});
        rect->SetAnchorMax({1.0f, 1.0f});
        rect->SetSizeDelta({0.0f, 0.0f});
    }
    auto& window = object.AddComponent<capture::RecordWindow>(
            capture::RecordWindowContext{.graphics = s.graphics,
                    .codec = s.codec,
                    .files = s.files,
                    .gallery = s.gallery,
                    .microphone = s.microphone,
                    .encoders = s.encoders,
                    .tasks = s.tasks,
                    .loop = s.loop,
                    .identity = s.identity});
    auto& root = object.transform();
    const platform::Vector2 bottom{0.5f, 0.0f};
    const platform::Vector2 middle{0.5f, 0.5f};
    // The lower controls stack upwards from the bottom edge without overlap: Stop takes 150 to
    // 310, the progress bar 330 to 370 and the progress text 400 to 480. The sound button sits
    // left of Stop, from -420 to -220 against -100 to 100.
    window.Btn_Stop = &MakeTinted(
            scenes, "Btn_Stop", root, {bottom, bottom, {200, 160}, {0, 150}}, "Stop", RED);
    window.Btn_Muted = &MakeTinted(
            scenes, "Btn_Muted", root, {bottom, bottom, {200, 120}, {-320, 150}}, "Sound");
    window.Btn_Cancel = &MakeTinted(scenes, "Btn_Cancel", root,
            {{1.0f, 1.0f}, {1.0f, 1.0f}, {160, 100}, {-30, -30}}, "Close");
    window.MutedTex = pui::Sprite::Create({}, {0, 0, 64, 64});
    window.UnMutedTex = pui::Sprite::Create({}, {0, 0, 64, 64});
    auto& bar = content::MakeUIObject(
            scenes, "ProgressBar", root, {bottom, bottom, {600, 40}, {0, 330}})
                        .AddComponent<pui::Image>();
    // A filled image can draw just a part of itself, which is what lets it show progress.
    bar.SetType(pui::ImageType::FILLED);
    window.ProgressBar = &bar;
    window.ProgressText = &MakeWhiteLabel(
            scenes, "ProgressText", root, {bottom, bottom, {400, 80}, {0, 400}}, 40);
    window.DebugText = &MakeWhiteLabel(
            scenes, "DebugText", root, {{0.5f, 1.0f}, middle, {900, 60}, {0, -200}}, 28);
    // Stored as given, null included.
    window.ActiveCamera = activeCamera;
    window.Watermark = std::make_shared<capture::RgbaImage>(MakeLogo(100, 40));
    object.SetActive(false);
    return window;
}

}  // namespace

// Call it once per canvas, as each call adds two new objects. The returned pointers are owned by
// the scene and dangle once its objects are destroyed.
CaptureOverlays BuildCaptureOverlays(platform::SceneManager& scenes, platform::Transform& canvas,
        const CaptureServices& services, platform::GameObject* activeCamera,
        platform::GameObject* screenButtons) {
    CaptureOverlays overlays;
    overlays.share = &BuildShareWindow(scenes, canvas, services);
    overlays.record = &BuildRecordWindow(scenes, canvas, services, activeCamera);
    // Gives the record window the object of the share window, which is still inactive at this
    // point.
    overlays.record->ShareWindowObj = &overlays.share->gameObject();
    overlays.record->ButtonGrid = screenButtons;
    return overlays;
}

capture::RgbaImage MakeLogo(int width, int height) {
    // Starts as fully transparent white; pixels outside the badge are left like this.
    capture::RgbaImage logo(width, height, 255, 255, 255, 0);
    const float rx = 0.5f * static_cast<float>(width);
    const float ry = 0.5f * static_cast<float>(height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Adding 0.5 samples the pixel centre, which keeps the badge symmetric. Dividing by
            // the half size maps the picture to -1 to 1 on both axes, so a wide picture gets an
            // ellipse.
            const float nx = (static_cast<float>(x) + 0.5f - rx) / rx;
            const float ny = (static_cast<float>(y) + 0.5f - ry) / ry;
            // Squared distance from the centre, 1 on the ellipse that touches the picture edges.
            // In a 200 x 80 logo, pixel (0, 40) gives about 0.99 and falls in the rim, while the
            // corner (0, 0) gives about 1.97 and stays clear.
            const float d = nx * nx + ny * ny;
            std::uint8_t* p = logo.Pixel(x, y);
            // Since d is squared, 0.7 puts the edge of the opaque orange part at about 84% of the
            // radius.
            if (d <= 0.7f) {
                p[0] = 255, p[1] = 128, p[2] = 0, p[3] = 255;
            } else if (d <= 1.0f) {
                p[0] = 255, p[1] = 255, p[2] = 255, p[3] = 128;
            }
        }
    }
    return logo;
}

}  // namespace app::capture_overlays
