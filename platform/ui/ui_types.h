// Value types of the UI model: sprites, fonts, text settings, and the handles they use.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/gfx/graphics_types.h"
#include "platform/scene/math.h"

namespace platform::ui {

/// Textures and materials are the graphics device's handles; the UI model only stores them.
using TextureHandle = gfx::TextureHandle;
using MaterialHandle = gfx::MaterialHandle;

/// A picture cut from a texture: the pixel rectangle, the pivot (0 ... 1 in each axis), the
/// border of a sliced image (left, bottom, right, top in pixels) and the pixels per unit.
/// Immutable once made; images share it.
struct Sprite {
    TextureHandle texture;
    Rect rect;
    Vector2 pivot{0.5f, 0.5f};
    Vector4 border{0.0f};
    float pixelsPerUnit = 100.0f;

    /// A sprite of `rect` of `texture` (e.g. the whole texture with pivot (0, 0)).
    static std::shared_ptr<const Sprite> Create(TextureHandle texture, Rect rect,
            Vector2 pivot = {0.5f, 0.5f}, Vector4 border = Vector4(0.0f)) {
        auto sprite = std::make_shared<Sprite>();
        sprite->texture = texture;
        sprite->rect = rect;
        sprite->pivot = pivot;
        sprite->border = border;
        return sprite;
    }
};

/// A font family by its files (TrueType/OpenType). Styles without a file of their own fall
/// back to the regular file. Immutable; labels share it. A label without a font uses the
/// measurer's default font.
struct Font {
    std::string name;
    std::string regularFile;
    std::string boldFile;
    std::string italicFile;
    std::string boldItalicFile;
};

enum class FontStyle { NORMAL, BOLD, ITALIC, BOLD_AND_ITALIC };

/// Where text sits in its rectangle.
enum class TextAnchor {
    UPPER_LEFT,
    UPPER_CENTER,
    UPPER_RIGHT,
    MIDDLE_LEFT,
    MIDDLE_CENTER,
    MIDDLE_RIGHT,
    LOWER_LEFT,
    LOWER_CENTER,
    LOWER_RIGHT,
};

enum class HorizontalWrapMode { WRAP, OVERFLOW };
enum class VerticalWrapMode { TRUNCATE, OVERFLOW };

inline constexpr Color COLOR_WHITE{1.0f, 1.0f, 1.0f, 1.0f};
inline constexpr Color COLOR_BLACK{0.0f, 0.0f, 0.0f, 1.0f};

}  // namespace platform::ui
