// Anti-aliased vector shapes drawn into pictures: the UI's cards, frames and icons as sprites.
#pragma once

#include "platform/gfx/graphics_types.h"
#include "platform/scene/math.h"

namespace engine::ui {

/// A picture of `width` × `height` px that shapes are painted into, each over what is there
/// (straight alpha, "over" blending). Coordinates are pixels from the bottom-left corner, y up,
/// as the engine's pictures are stored. Each shape's edge is anti-aliased over one pixel from
/// its signed distance. Processor only; no GPU.
///
///     VectorCanvas canvas(96, 96);
///     canvas.FillRoundedRect({8, 8, 80, 80}, 20, platform::COLOR_WHITE);
///     platform::gfx::Image image = canvas.image();
class VectorCanvas {
public:
    VectorCanvas(int width, int height);

    void FillRoundedRect(platform::Rect rect, float radius, platform::Color color);
    /// A rounded rectangle's outline `lineWidth` px wide, inside its edge.
    void StrokeRoundedRect(
            platform::Rect rect, float radius, float lineWidth, platform::Color color);
    /// A soft shadow of a rounded rectangle: full `color` inside, fading out over `blur` px.
    void SoftShadow(platform::Rect rect, float radius, float blur, platform::Color color);
    void FillCircle(platform::Vector2 centre, float radius, platform::Color color);
    void StrokeCircle(
            platform::Vector2 centre, float radius, float lineWidth, platform::Color color);
    /// A ring segment from `fromDegrees` to `toDegrees`, anticlockwise (0 = +x).
    void StrokeArc(platform::Vector2 centre, float radius, float lineWidth, float fromDegrees,
            float toDegrees, platform::Color color);
    /// A line with round caps.
    void StrokeLine(
            platform::Vector2 a, platform::Vector2 b, float lineWidth, platform::Color color);
    void FillTriangle(
            platform::Vector2 a, platform::Vector2 b, platform::Vector2 c, platform::Color color);

    int width() const { return image_.width; }
    int height() const { return image_.height; }
    const platform::gfx::Image& image() const { return image_; }
    /// The colour at a pixel (0 ... 1 per channel); tests.
    platform::Color At(int x, int y) const;

private:
    // Paints `color` with coverage from `distance(p)` (negative inside) over every pixel.
    template <typename Distance>
    void Paint(platform::Color color, Distance distance);
    void Blend(int x, int y, platform::Color color, float coverage);

    platform::gfx::Image image_;
};

/// The icons of the screens' controls.
enum class IconKind { BACK, SNAPSHOT, RECORD, PLACE, TURN, RESET };

/// An icon of `size` × `size` px in `color` on a clear background.
platform::gfx::Image DrawIcon(IconKind kind, int size, platform::Color color);

}  // namespace engine::ui
