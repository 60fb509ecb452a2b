// The screens' one visual theme: palette, spacing grid, type sizes and the art drawn for it.
#pragma once

#include <array>
#include <memory>

#include "engine/ui/vector_canvas.h"
#include "platform/gfx/graphics_device.h"
#include "platform/scene/scene_manager.h"
#include "platform/ui/ui_types.h"

namespace app::content::theme {

// Palette. The accent is the orange the AR screens tint their toggles with.
inline constexpr platform::Color BACKGROUND{0.93f, 0.94f, 0.96f, 1.0f};
inline constexpr platform::Color SURFACE{1.0f, 1.0f, 1.0f, 1.0f};
inline constexpr platform::Color TEXT{0.11f, 0.13f, 0.17f, 1.0f};
inline constexpr platform::Color TEXT_MUTED{0.47f, 0.50f, 0.56f, 1.0f};
inline constexpr platform::Color ACCENT{1.0f, 128.0f / 255.0f, 0.0f, 1.0f};
inline constexpr platform::Color ON_ACCENT{1.0f, 1.0f, 1.0f, 1.0f};
inline constexpr platform::Color ERROR_TEXT{0.80f, 0.14f, 0.14f, 1.0f};
inline constexpr platform::Color OUTLINE{0.80f, 0.82f, 0.86f, 1.0f};
inline constexpr platform::Color SHADOW{0.10f, 0.14f, 0.22f, 0.16f};
inline constexpr platform::Color SELECTION{0.20f, 0.50f, 1.00f, 0.35f};
/// Tints of a control's graphic (multiplied with its colour): pressed darkens, disabled fades.
inline constexpr platform::Color PRESSED_TINT{0.82f, 0.84f, 0.88f, 1.0f};
inline constexpr platform::Color DISABLED_TINT{0.92f, 0.92f, 0.92f, 0.55f};

/// The spacing grid: every margin and gap is a multiple of this (canvas units of the
/// 1920-high reference canvas).
inline constexpr float GRID = 10.0f;

// Type sizes (canvas units).
inline constexpr int TITLE_SIZE = 80;
inline constexpr int HEADING_SIZE = 52;
inline constexpr int BODY_SIZE = 40;
inline constexpr int SMALL_SIZE = 32;

/// The sliced and icon sprites of the theme. Without a graphics device every sprite is null
/// and the controls fall back to flat rectangles (screens built by tests without graphics).
struct Art {
    /// A rounded surface with a soft shadow below it; its visible card is inset by
    /// CARD_MARGIN on every side of the rectangle it fills.
    std::shared_ptr<const platform::ui::Sprite> card;
    /// A rounded, borderless surface (buttons, fields, toggles' boxes).
    std::shared_ptr<const platform::ui::Sprite> rounded;
    /// A rounded outline with a clear centre (frames, focus rings).
    std::shared_ptr<const platform::ui::Sprite> frame;
    /// The controls' icons, indexed by engine::ui::IconKind.
    std::array<std::shared_ptr<const platform::ui::Sprite>, 6> icons;

    const std::shared_ptr<const platform::ui::Sprite>& icon(engine::ui::IconKind kind) const {
        return icons[static_cast<std::size_t>(kind)];
    }
};

/// Canvas units of clear margin around a card's visible surface (room for its shadow).
inline constexpr float CARD_MARGIN = 12.0f;

/// Draws the theme's art for the scene being built (once per scene; a second call returns the
/// same art). The textures belong to an object of the scene and are released with it.
/// `device` may be null: the art is then empty. Main thread.
const Art& Install(platform::SceneManager& scenes, platform::gfx::GraphicsDevice* device);

/// The art installed in the scene being built, or empty art when none was.
const Art& Current(platform::SceneManager& scenes);

}  // namespace app::content::theme
