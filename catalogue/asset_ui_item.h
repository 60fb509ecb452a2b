// One tile of the asset catalogue: background, masked preview picture, frame and caption.
#pragma once

#include <memory>
#include <string>

#include "platform/scene/math.h"
#include "platform/ui/ui_types.h"
#include "session/content_records.h"

namespace platform {
class GameObject;
class SceneManager;
class Transform;
}  // namespace platform

namespace catalogue {

/// The size of a tile for a screen, in canvas units of a canvas 1920 units high.
struct TileGeometry {
    /// Width of that canvas: (screen width × 1920) / screen height, integer division.
    int canvasWidth = 0;
    /// Side of the square picture area.
    float side = 0.0f;
};
TileGeometry TileGeometryFor(int screenWidth, int screenHeight);

/// A tile: a plain object (not a component) that owns the UI objects it creates, which the
/// catalogue's scene destroys with the screen. Main thread.
class AssetUIItem {
public:
    /// Builds "Assets_{index}" with "ui_mask" ("ui_image", "ui_outline") and "ui_name" for a
    /// screen of the given size. Sprites and font are shared scene resources.
    AssetUIItem(platform::SceneManager& scenes, std::shared_ptr<session::Assets> asset, int index,
            std::shared_ptr<const platform::ui::Sprite> background,
            std::shared_ptr<const platform::ui::Sprite> placeholder,
            std::shared_ptr<const platform::ui::Sprite> outline,
            std::shared_ptr<const platform::ui::Font> font, int screenWidth, int screenHeight);

    /// Makes `parent` the root's parent and sets the root's scale to 1.
    void SetParent(platform::Transform& parent);
    /// Places the root at (offsetX, positionY) relative to its anchor.
    void SetPosition(float positionY);
    /// Shows a preview picture; `aspect` is its height divided by its width.
    void SetImage(std::shared_ptr<const platform::ui::Sprite> sprite, float aspect);

    platform::GameObject* ui_main = nullptr;
    float itemHeight = 0.0f;
    int ID = 0;
    platform::GameObject* ui_mask = nullptr;
    platform::GameObject* ui_image = nullptr;
    platform::GameObject* ui_outline = nullptr;
    platform::GameObject* ui_name = nullptr;
    platform::Vector2 itemWH{0.0f, 0.0f};
    std::shared_ptr<const platform::ui::Sprite> baseSprite;
    std::shared_ptr<const platform::ui::Sprite> unloadSprite;
    std::shared_ptr<const platform::ui::Sprite> outlineSprite;
    std::shared_ptr<const platform::ui::Font> nameFont;
    /// The asset shown: the record inside the session's answer (shared, not a copy).
    std::shared_ptr<session::Assets> assets;
    float offsetX = 0.0f;
};

}  // namespace catalogue
