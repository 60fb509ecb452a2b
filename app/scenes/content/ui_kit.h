// Small builders for the UI objects of the content screens (canvas, buttons, fields, toggles).
#pragma once

#include <optional>
#include <string>

#include "engine/ui/vector_canvas.h"
#include "platform/scene/scene_manager.h"
#include "platform/ui/canvas.h"
#include "platform/ui/graphic.h"
#include "platform/ui/input_field.h"
#include "platform/ui/scroll_rect.h"
#include "platform/ui/selectable.h"
#include "platform/ui/text.h"
#include "platform/ui/toggle.h"

namespace app::content {

/// A placement in canvas units: anchor (min = max), pivot, size, position.
struct Place {
    platform::Vector2 anchor{0.5f, 0.5f};
    platform::Vector2 pivot{0.5f, 0.5f};
    platform::Vector2 size{0.0f, 0.0f};
    platform::Vector2 position{0.0f, 0.0f};
};

/// A screen-space canvas scaled for a 1080 × 1920 reference (height matched).
platform::GameObject& MakeCanvas(platform::SceneManager& scenes, const std::string& name);
platform::GameObject& MakeUIObject(platform::SceneManager& scenes, const std::string& name,
        platform::Transform& parent, const Place& place);
platform::ui::Text& MakeLabel(platform::SceneManager& scenes, const std::string& name,
        platform::Transform& parent, const Place& place, const std::string& text, int fontSize);
/// How a button looks beyond its caption: an icon at its left (alone, centred, without a
/// caption), and the accent fill of the screen's main action.
struct ButtonLook {
    std::optional<engine::ui::IconKind> icon;
    bool primary = false;
};

/// A button in the theme: a rounded surface that darkens while pressed and fades while not
/// interactable, its caption centred.
platform::ui::Button& MakeButton(platform::SceneManager& scenes, const std::string& name,
        platform::Transform& parent, const Place& place, const std::string& caption);
platform::ui::Button& MakeButton(platform::SceneManager& scenes, const std::string& name,
        platform::Transform& parent, const Place& place, const std::string& caption,
        const ButtonLook& look);
platform::ui::InputField& MakeInput(platform::SceneManager& scenes, const std::string& name,
        platform::Transform& parent, const Place& place, const std::string& placeholder,
        platform::ui::ContentType type);
/// Makes `view` a vertical scroll view of `content` (its direct child): dragged with a finger or
/// the mouse (with inertia), turned with the mouse wheel, clipped to the view, with a thin scroll
/// bar along its right edge.
platform::ui::ScrollRect& MakeScrollView(platform::SceneManager& scenes, platform::GameObject& view,
        platform::RectTransform& content);
platform::ui::Toggle& MakeToggle(platform::SceneManager& scenes, const std::string& name,
        platform::Transform& parent, const Place& place, const std::string& caption, bool on);

}  // namespace app::content
