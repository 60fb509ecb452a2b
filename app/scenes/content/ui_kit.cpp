// Small builders for the UI objects of the content screens.
#include "app/scenes/content/ui_kit.h"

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
    input.SetContentType(type);
    input.SetTextComponent(&text);
    input.SetPlaceholder(&hint);
    return input;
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
