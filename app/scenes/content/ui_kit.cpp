// Small builders for the UI objects of the content screens.
#include "app/scenes/content/ui_kit.h"

#include "platform/ui/layout.h"

namespace app::content {

namespace pui = platform::ui;

platform::GameObject& MakeCanvas(platform::SceneManager& scenes, const std::string& name) {
    auto& canvasObject = scenes.CreateUIObject(name);
    auto& scaler = canvasObject.AddComponent<pui::CanvasScaler>();
    scaler.uiScaleMode = pui::ScaleMode::SCALE_WITH_SCREEN_SIZE;
    scaler.referenceResolution = {1080.0f, 1920.0f};
    scaler.matchWidthOrHeight = 1.0f;
    canvasObject.AddComponent<pui::Canvas>();
    return canvasObject;
}

platform::GameObject& MakeUIObject(platform::SceneManager& scenes, const std::string& name,
        platform::Transform& parent, const Place& place) {
    auto& object = scenes.CreateUIObject(name, &parent);
    auto* rect = object.rectTransform();
    rect->SetAnchors(place.anchor);
    rect->SetPivot(place.pivot);
    rect->SetSizeDelta(place.size);
    rect->SetAnchoredPosition(place.position);
    return object;
}

pui::Text& MakeLabel(platform::SceneManager& scenes, const std::string& name,
        platform::Transform& parent, const Place& place, const std::string& text, int fontSize) {
    auto& label = MakeUIObject(scenes, name, parent, place).AddComponent<pui::Text>();
    label.SetText(text);
    label.SetFontSize(fontSize);
    label.SetColor(pui::COLOR_BLACK);
    label.SetRaycastTarget(false);
    return label;
}

pui::Button& MakeButton(platform::SceneManager& scenes, const std::string& name,
        platform::Transform& parent, const Place& place, const std::string& caption) {
    auto& object = MakeUIObject(scenes, name, parent, place);
    auto& image = object.AddComponent<pui::Image>();
    image.SetType(pui::ImageType::SLICED);
    auto& button = object.AddComponent<pui::Button>();
    button.SetTargetGraphic(&image);
    if (!caption.empty()) {
        auto& text = MakeLabel(scenes, "Text", object.transform(),
                {{0.5f, 0.5f}, {0.5f, 0.5f}, place.size, {0, 0}}, caption, 40);
        text.SetAlignment(pui::TextAnchor::MIDDLE_CENTER);
    }
    return button;
}

pui::InputField& MakeInput(platform::SceneManager& scenes, const std::string& name,
        platform::Transform& parent, const Place& place, const std::string& placeholder,
        pui::ContentType type) {
    auto& object = MakeUIObject(scenes, name, parent, place);
    auto& image = object.AddComponent<pui::Image>();
    image.SetType(pui::ImageType::SLICED);
    auto& input = object.AddComponent<pui::InputField>();
    input.SetTargetGraphic(&image);
    const Place inner{
            {0.5f, 0.5f}, {0.5f, 0.5f}, {place.size.x - 40.0f, place.size.y - 20.0f}, {0, 0}};
    auto& hint = MakeLabel(scenes, "Placeholder", object.transform(), inner, placeholder, 40);
    hint.SetColor({0.5f, 0.5f, 0.5f, 1.0f});
    hint.SetAlignment(pui::TextAnchor::MIDDLE_LEFT);
    auto& text = MakeLabel(scenes, "Text", object.transform(), inner, "", 40);
    text.SetAlignment(pui::TextAnchor::MIDDLE_LEFT);
    text.SetSupportRichText(false);
    text.SetHorizontalOverflow(pui::HorizontalWrapMode::OVERFLOW);
    // Selection and caret lie over the text (the field places them); the focus ring is a bar
    // along the field's bottom edge.
    auto overlay = [&](const char* overlayName, platform::Transform& parent,
                           platform::Color color) {
        auto& image = MakeUIObject(scenes, overlayName, parent, {}).AddComponent<pui::Image>();
        image.SetColor(color);
        image.SetRaycastTarget(false);
        image.SetEnabled(false);
        return &image;
    };
    input.SetSelectionGraphic(overlay("Selection", text.transform(), {0.2f, 0.5f, 1.0f, 0.35f}));
    input.SetCaretGraphic(overlay("Caret", text.transform(), {0.1f, 0.1f, 0.1f, 1.0f}));
    auto* ring = overlay("FocusRing", object.transform(), {1.0f, 128.0f / 255.0f, 0.0f, 1.0f});
    ring->gameObject().rectTransform()->SetAnchorMin({0.0f, 0.0f});
    ring->gameObject().rectTransform()->SetAnchorMax({1.0f, 0.0f});
    ring->gameObject().rectTransform()->SetPivot({0.5f, 0.0f});
    ring->gameObject().rectTransform()->SetSizeDelta({0.0f, 6.0f});
    input.SetFocusRing(ring);
    input.SetContentType(type);
    input.SetTextComponent(&text);
    input.SetPlaceholder(&hint);
    return input;
}

pui::ScrollRect& MakeScrollView(platform::SceneManager& scenes, platform::GameObject& view,
        platform::RectTransform& content) {
    // An invisible graphic catches drags that start between the tiles.
    auto& surface = view.AddComponent<pui::Image>();
    surface.SetColor({1.0f, 1.0f, 1.0f, 0.0f});
    view.AddComponent<pui::Mask>().showMaskGraphic = false;
    auto& scroll = view.AddComponent<pui::ScrollRect>();
    scroll.content = &content;
    scroll.horizontal = false;

    const float width = 10.0f;
    auto& track = MakeUIObject(scenes, "Scrollbar", view.transform(),
            {{1.0f, 0.5f}, {1.0f, 0.5f}, {width, 0.0f}, {-width, 0.0f}});
    track.rectTransform()->SetAnchorMin({1.0f, 0.0f});
    track.rectTransform()->SetAnchorMax({1.0f, 1.0f});
    track.rectTransform()->SetSizeDelta({width, -40.0f});
    auto& handle = MakeUIObject(scenes, "Handle", track.transform(), {});
    auto& bar = handle.AddComponent<pui::Image>();
    bar.SetColor({0.0f, 0.0f, 0.0f, 0.3f});
    bar.SetRaycastTarget(false);
    scroll.verticalScrollbarHandle = handle.rectTransform();
    return scroll;
}

pui::Toggle& MakeToggle(platform::SceneManager& scenes, const std::string& name,
        platform::Transform& parent, const Place& place, const std::string& caption, bool on) {
    auto& object = MakeUIObject(scenes, name, parent, place);
    auto& box = MakeUIObject(scenes, "Background", object.transform(),
            {{0.0f, 0.5f}, {0.0f, 0.5f}, {place.size.y, place.size.y}, {0, 0}});
    auto& boxImage = box.AddComponent<pui::Image>();
    auto& check = MakeUIObject(scenes, "Checkmark", box.transform(),
            {{0.5f, 0.5f}, {0.5f, 0.5f}, {place.size.y * 0.7f, place.size.y * 0.7f}, {0, 0}});
    auto& checkImage = check.AddComponent<pui::Image>();
    checkImage.SetColor({1.0f, 128.0f / 255.0f, 0.0f, 1.0f});
    auto& toggle = object.AddComponent<pui::Toggle>();
    toggle.SetTargetGraphic(&boxImage);
    toggle.SetIsOnWithoutNotify(on);
    toggle.SetGraphic(&checkImage);
    MakeLabel(scenes, "Label", object.transform(),
            {{0.0f, 0.5f}, {0.0f, 0.5f}, {place.size.x - place.size.y - 10.0f, place.size.y},
                    {place.size.y + 10.0f, 0}},
            caption, 32)
            .SetAlignment(pui::TextAnchor::MIDDLE_LEFT);
    return toggle;
}

}  // namespace app::content
