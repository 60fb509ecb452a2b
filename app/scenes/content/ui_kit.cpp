// Small builders for the UI objects of the content screens.
#include "app/scenes/content/ui_kit.h"

#include <algorithm>

#include "app/scenes/content/theme.h"
#include "platform/ui/layout.h"

namespace app::content {

namespace pui = platform::ui;

platform::GameObject& MakeCanvas(platform::SceneManager& scenes, const std::string& name) {
    auto& canvasObject = scenes.CreateUIObject(name);
    auto& scaler = canvasObject.AddComponent<pui::CanvasScaler>();
    scaler.uiScaleMode = pui::ScaleMode::SCALE_WITH_SCREEN_SIZE;
    scaler.referenceResolution = {1080.0f, 1920.0f};
    // Only the height sets the scale: a 1080 × 2400 screen is scaled by 2400 / 1920 = 1.25, which
    // makes the canvas 864 units wide and 1920 high. Screens therefore can't count on the full
    // 1080 units of width.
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
    // Because both anchors are the same point, the size delta is the object's full size. Callers
    // that stretch an object move its anchors apart afterwards, and the size delta then counts
    // relative to the parent.
    rect->SetSizeDelta(place.size);
    rect->SetAnchoredPosition(place.position);
    return object;
}

pui::Text& MakeLabel(platform::SceneManager& scenes, const std::string& name,
        platform::Transform& parent, const Place& place, const std::string& text, int fontSize) {
    auto& label = MakeUIObject(scenes, name, parent, place).AddComponent<pui::Text>();
    label.SetText(text);
    label.SetFontSize(fontSize);
    label.SetColor(theme::TEXT);
    // Presses pass through the text to the control it lies on.
    label.SetRaycastTarget(false);
    return label;
}

namespace {

// A control's background in the theme: the rounded sliced surface with the state tints.
pui::Image& Surface(platform::SceneManager& scenes, platform::GameObject& object,
        pui::Selectable& control, platform::Color color) {
    auto& image = object.AddComponent<pui::Image>();
    image.SetType(pui::ImageType::SLICED);
    // Read from the scene at this moment, so the theme has to be installed before controls are
    // built; otherwise the sprite is null and the surface is a flat rectangle.
    image.SetSprite(theme::Current(scenes).rounded);
    image.SetColor(color);
    // The control tints this image by its state, and the two tints below are multiplied with the
    // colour set above.
    control.SetTargetGraphic(&image);
    control.colors.pressedColor = theme::PRESSED_TINT;
    control.colors.disabledColor = theme::DISABLED_TINT;
    return image;
}

}  // namespace

pui::Button& MakeButton(platform::SceneManager& scenes, const std::string& name,
        platform::Transform& parent, const Place& place, const std::string& caption) {
    return MakeButton(scenes, name, parent, place, caption, ButtonLook{});
}

pui::Button& MakeButton(platform::SceneManager& scenes, const std::string& name,
        platform::Transform& parent, const Place& place, const std::string& caption,
        const ButtonLook& look) {
    auto& object = MakeUIObject(scenes, name, parent, place);
    // The button's components go on first, so that the image is created for it.
    auto& button = object.AddComponent<pui::Button>();
    Surface(scenes, object, button, look.primary ? theme::ACCENT : theme::SURFACE);
    const platform::Color ink = look.primary ? theme::ON_ACCENT : theme::TEXT;
    float textLeft = 0.0f;  // room the icon takes at the left
    if (look.icon) {
        // Half the button's height, at most 60 units: a height of 100 gives 50, a height of 160
        // gives 60.
        const float side = std::min(place.size.y * 0.5f, 6.0f * theme::GRID);
        // Beside a caption the icon sits 30 units from the left edge. Alone it is centred: a width
        // of 200 and a side of 60 leave 70 on either side.
        const float inset = caption.empty() ? (place.size.x - side) * 0.5f : 3.0f * theme::GRID;
        // Anchor and pivot are both at the middle of the left edge, so the inset is the gap
        // between the button's edge and the icon's.
        auto& icon = MakeUIObject(scenes, "Icon", object.transform(),
                {{0.0f, 0.5f}, {0.0f, 0.5f}, {side, side}, {inset, 0}})
                             .AddComponent<pui::Image>();
        icon.SetSprite(theme::Current(scenes).icon(*look.icon));
        icon.SetColor(ink);
        icon.SetRaycastTarget(false);
        icon.SetPreserveAspect(true);
        textLeft = inset + side;
    }
    if (!caption.empty()) {
        // The caption is centred in what the icon leaves free. For a width of 400 and a textLeft
        // of 90, the label is 310 wide and shifted right by 45, so it spans 90 to 400.
        auto& text = MakeLabel(scenes, "Text", object.transform(),
                {{0.5f, 0.5f}, {0.5f, 0.5f}, {place.size.x - textLeft, place.size.y},
                        {textLeft * 0.5f, 0}},
                caption, theme::BODY_SIZE);
        text.SetAlignment(pui::TextAnchor::MIDDLE_CENTER);
        text.SetColor(ink);
    }
    return button;
}

pui::InputField& MakeInput(platform::SceneManager& scenes, const std::string& name,
        platform::Transform& parent, const Place& place, const std::string& placeholder,
        pui::ContentType type) {
    auto& object = MakeUIObject(scenes, name, parent, place);
    auto& input = object.AddComponent<pui::InputField>();
    Surface(scenes, object, input, theme::SURFACE);
    // Leaves 20 units free at the left and right and 10 at the top and bottom. Hint and text share
    // this rectangle, so typed text starts where the hint did.
    const Place inner{
            {0.5f, 0.5f}, {0.5f, 0.5f}, {place.size.x - 40.0f, place.size.y - 20.0f}, {0, 0}};
    auto& hint = MakeLabel(scenes, "Placeholder", object.transform(), inner, placeholder, 40);
    hint.SetColor(theme::TEXT_MUTED);
    hint.SetAlignment(pui::TextAnchor::MIDDLE_LEFT);
    auto& text = MakeLabel(scenes, "Text", object.transform(), inner, "", 40);
    text.SetAlignment(pui::TextAnchor::MIDDLE_LEFT);
    // Typed markup has to show as plain characters, not be read as formatting.
    text.SetSupportRichText(false);
    // Long input runs on in one line instead of wrapping inside the field.
    text.SetHorizontalOverflow(pui::HorizontalWrapMode::OVERFLOW);
    // Selection and caret lie over the text (the field places them); the focus ring is a
    // rounded accent frame around the field.
    auto overlay = [&](const char* overlayName, platform::Transform& parent,
                           platform::Color color) {
        auto& image = MakeUIObject(scenes, overlayName, parent, {}).AddComponent<pui::Image>();
        image.SetColor(color);
        image.SetRaycastTarget(false);
        // A field that has just been built shows no selection, caret or ring.
        image.SetEnabled(false);
        return &image;
    };
    // Selection and caret are children of the text, so their positions are relative to it and they
    // move along with it.
    input.SetSelectionGraphic(overlay("Selection", text.transform(), theme::SELECTION));
    input.SetCaretGraphic(overlay("Caret", text.transform(), theme::TEXT));
    auto* ring = overlay("FocusRing", object.transform(), theme::ACCENT);
    ring->SetType(pui::ImageType::SLICED);
    ring->SetSprite(theme::Current(scenes).frame);
    // A ring without a sprite would be a filled accent rectangle over the field, hence the 6-unit
    // bar instead.
    if (!ring->sprite()) {
        // Without the theme's art: a bar along the bottom edge.
        ring->gameObject().rectTransform()->SetAnchorMin({0.0f, 0.0f});
        ring->gameObject().rectTransform()->SetAnchorMax({1.0f, 0.0f});
        ring->gameObject().rectTransform()->SetPivot({0.5f, 0.0f});
        ring->gameObject().rectTransform()->SetSizeDelta({0.0f, 6.0f});
    } else {
        // With the anchors at opposite corners, a size delta of zero makes the ring exactly as
        // large as the field and keeps it so when the field is resized.
        ring->gameObject().rectTransform()->SetAnchorMin({0.0f, 0.0f});
        ring->gameObject().rectTransform()->SetAnchorMax({1.0f, 1.0f});
        ring->gameObject().rectTransform()->SetSizeDelta({0.0f, 0.0f});
    }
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
    // Fully transparent, yet still a raycast target, which is what lets it receive the drags.
    surface.SetColor({1.0f, 1.0f, 1.0f, 0.0f});
    // The mask clips the content to the view without drawing its own graphic.
    view.AddComponent<pui::Mask>().showMaskGraphic = false;
    auto& scroll = view.AddComponent<pui::ScrollRect>();
    scroll.content = &content;
    scroll.horizontal = false;

    const float width = 10.0f;
    auto& track = MakeUIObject(scenes, "Scrollbar", view.transform(),
            {{1.0f, 0.5f}, {1.0f, 0.5f}, {width, 0.0f}, {-width, 0.0f}});
    // The track is stretched along the view's height after it was created with a single anchor
    // point. Its size delta of -40 then leaves 20 units free at each end: a view 800 high gets a
    // track of 760.
    track.rectTransform()->SetAnchorMin({1.0f, 0.0f});
    track.rectTransform()->SetAnchorMax({1.0f, 1.0f});
    track.rectTransform()->SetSizeDelta({width, -40.0f});
    auto& handle = MakeUIObject(scenes, "Handle", track.transform(), {});
    auto& bar = handle.AddComponent<pui::Image>();
    bar.SetColor({0.0f, 0.0f, 0.0f, 0.3f});
    // The bar only shows the position; presses on it go through to what lies beneath.
    bar.SetRaycastTarget(false);
    // The handle has no size of its own here; its rectangle is handed to the scroll view.
    scroll.verticalScrollbarHandle = handle.rectTransform();
    return scroll;
}

pui::Toggle& MakeToggle(platform::SceneManager& scenes, const std::string& name,
        platform::Transform& parent, const Place& place, const std::string& caption, bool on) {
    auto& object = MakeUIObject(scenes, name, parent, place);
    // The box is a square as high as the toggle, at its left edge.
    auto& box = MakeUIObject(scenes, "Background", object.transform(),
            {{0.0f, 0.5f}, {0.0f, 0.5f}, {place.size.y, place.size.y}, {0, 0}});
    auto& boxImage = box.AddComponent<pui::Image>();
    const theme::Art& art = theme::Current(scenes);
    boxImage.SetType(pui::ImageType::SLICED);
    boxImage.SetSprite(art.rounded);
    // Skipped without art, since an outline without a sprite would be a flat rectangle covering
    // the box.
    if (art.frame) {
        auto& edge = MakeUIObject(scenes, "Edge", box.transform(), {}).AddComponent<pui::Image>();
        // Its size delta is zero from the empty Place, so moving the anchors to the corners is
        // enough to fill the box.
        edge.gameObject().rectTransform()->SetAnchorMin({0.0f, 0.0f});
        edge.gameObject().rectTransform()->SetAnchorMax({1.0f, 1.0f});
        edge.SetType(pui::ImageType::SLICED);
        edge.SetSprite(art.frame);
        edge.SetColor(theme::OUTLINE);
        edge.SetRaycastTarget(false);
    }
    // The mark takes 60 % of the box: 48 units in a box of 80.
    auto& check = MakeUIObject(scenes, "Checkmark", box.transform(),
            {{0.5f, 0.5f}, {0.5f, 0.5f}, {place.size.y * 0.6f, place.size.y * 0.6f}, {0, 0}});
    auto& checkImage = check.AddComponent<pui::Image>();
    checkImage.SetType(pui::ImageType::SLICED);
    checkImage.SetSprite(art.rounded);
    checkImage.SetColor(theme::ACCENT);
    auto& toggle = object.AddComponent<pui::Toggle>();
    toggle.SetTargetGraphic(&boxImage);
    toggle.colors.pressedColor = theme::PRESSED_TINT;
    toggle.colors.disabledColor = theme::DISABLED_TINT;
    // Sets the first state without calling listeners, as nobody has changed anything yet.
    toggle.SetIsOnWithoutNotify(on);
    toggle.SetGraphic(&checkImage);
    // The label takes the rest of the width after the box and one grid step. At 500 × 60 it starts
    // at 70 and is 430 wide, ending at the toggle's right edge.
    MakeLabel(scenes, "Label", object.transform(),
            {{0.0f, 0.5f}, {0.0f, 0.5f}, {place.size.x - place.size.y - theme::GRID, place.size.y},
                    {place.size.y + theme::GRID, 0}},
            caption, theme::SMALL_SIZE)
            .SetAlignment(pui::TextAnchor::MIDDLE_LEFT);
    return toggle;
}

}  // namespace app::content
