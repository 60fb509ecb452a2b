// Draws screen-space canvases: images, raw images and text, over the screen.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/status.h"
#include "engine/render/glyph_atlas.h"
#include "engine/ui/freetype_text_measurer.h"
#include "platform/gfx/render_device.h"
#include "platform/gfx/unique_handles.h"
#include "platform/scene/game_object.h"
#include "platform/ui/canvas.h"
#include "platform/ui/graphic.h"
#include "platform/ui/text.h"

namespace engine::render {

/// One vertex of UI geometry: screen position (px, origin bottom-left), texture coordinate and
/// colour.
struct UiVertex {
    platform::Vector3 position;
    platform::Vector2 uv;
    platform::Color color;
};

/// A run of consecutive triangles drawn with one texture and material.
struct UiBatch {
    platform::gfx::TextureHandle texture;    ///< invalid = white
    platform::gfx::MaterialHandle material;  ///< invalid = the UI shader's material
    std::vector<UiVertex> vertices;
    std::vector<std::uint32_t> indices;
};

/// Turns the graphics of overlay canvases into batches and draws them with the "UI/Default"
/// shader (alpha blended, no depth). Canvases draw by sorting order, and inside a canvas in
/// hierarchy order (a child over its parent, later siblings over earlier ones). A canvas that
/// is switched off hides its tree, nested canvases included.
///
/// Images: SIMPLE and TILED fill the rectangle with the sprite (TILED is not repeated), SLICED
/// keeps the sprite's border at its size (border px × 100 / pixelsPerUnit), FILLED shows
/// fillAmount horizontally, vertically or radially (90, 180, 360 degrees, from fillOrigin,
/// clockwise or not); preserveAspect fits the sprite's aspect. Without a sprite an image is its
/// colour. Raw images show their texture's uvRect. Text is laid out by FreeTypeTextMeasurer
/// (so drawn text matches the measured size) and drawn from a glyph atlas rasterised at the
/// canvas's pixel scale. A Mask clips what its object and children draw to its rectangle
/// (rectangles without rotation are cut exactly, with their texture coordinates; rotated ones
/// and radial fills are not cut), and hides its own graphic when showMaskGraphic is off. A
/// control's target graphic is tinted by the control's state colour (pressed, disabled).
///
/// Main thread. The device and the measurer must outlive the renderer. Device failures surface
/// as platform::gfx::GraphicsError from Draw.
class CanvasRenderer {
public:
    /// `text` may be null: labels are then not drawn.
    static Expected<std::unique_ptr<CanvasRenderer>> Create(
            platform::gfx::RenderDevice& device, const engine::ui::FreeTypeTextMeasurer* text);
    ~CanvasRenderer();
    CanvasRenderer(const CanvasRenderer&) = delete;
    CanvasRenderer& operator=(const CanvasRenderer&) = delete;

    /// The root overlay canvases under `roots`, in drawing order.
    static std::vector<platform::ui::Canvas*> OverlayCanvases(
            const std::vector<platform::GameObject*>& roots);

    /// Builds the batches of the canvases (in the order given).
    std::vector<UiBatch> Build(const std::vector<platform::ui::Canvas*>& canvases);

    /// Draws the canvases over the active render target of `width` × `height` px.
    void Draw(const std::vector<platform::ui::Canvas*>& canvases, int width, int height);

    GlyphAtlas& atlas() { return *atlas_; }

private:
    CanvasRenderer(
            platform::gfx::RenderDevice& device, const engine::ui::FreeTypeTextMeasurer* text);
    void BuildTree(platform::GameObject& object, std::vector<UiBatch>& batches);
    void AddImage(const platform::ui::Image& image, std::vector<UiBatch>& batches);
    void AddRawImage(const platform::ui::RawImage& image, std::vector<UiBatch>& batches);
    void AddText(const platform::ui::Text& text, std::vector<UiBatch>& batches);

    platform::gfx::RenderDevice& device_;
    const engine::ui::FreeTypeTextMeasurer* text_;
    std::unique_ptr<GlyphAtlas> atlas_;
    platform::gfx::UniqueMaterial material_;
    platform::gfx::UniqueTexture white_;
    std::vector<platform::gfx::UniqueMesh> meshes_;
    /// Screen rectangle (px) that the graphics being built are cut to; infinite: none.
    static constexpr platform::Rect NO_CLIP{-INFINITY, -INFINITY, INFINITY, INFINITY};
    platform::Rect clip_ = NO_CLIP;
    /// The state tint (pressed, disabled) of the graphic being built.
    platform::Color tint_{1.0f};
};

}  // namespace engine::render
