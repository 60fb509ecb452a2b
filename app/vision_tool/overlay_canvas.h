// Software drawing of the overlay on an RGBA picture: lines, box outlines, filled boxes, dots,
// skeletons and blended masks. Shared by every orbisnap-vision subcommand.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>

#include "platform/gfx/graphics_types.h"
#include "platform/scene/math.h"

namespace visiontool {

using Rgb = std::array<std::uint8_t, 3>;

/// Draws on `image` (RGBA8, rows bottom to top as the engine stores them) in picture pixels
/// with the origin at the top-left corner; parts outside are clipped and non-finite points are
/// skipped, so model output can be drawn unchecked. The image must outlive the canvas.
///
///     platform::gfx::Image picture = platform::gfx::ReadImage(device, frame);
///     visiontool::OverlayCanvas canvas(picture);
///     canvas.Box({10, 10}, {90, 120}, {60, 220, 60});
///     canvas.Skeleton(points, bones, {60, 220, 60}, {255, 60, 60});
class OverlayCanvas {
public:
    explicit OverlayCanvas(platform::gfx::Image& image) : image_(image) {}

    int width() const { return image_.width; }
    int height() const { return image_.height; }

    void Line(platform::Vector2 a, platform::Vector2 b, Rgb colour, int thickness = 1);
    /// The outline of the box from `min` to `max`.
    void Box(platform::Vector2 min, platform::Vector2 max, Rgb colour, int thickness = 2);
    /// The box from `min` to `max` filled, mixed over the picture with `opacity` (0 ... 1).
    void FillBox(platform::Vector2 min, platform::Vector2 max, Rgb colour, float opacity = 1.0f);
    void Dot(platform::Vector2 centre, int radius, Rgb colour);
    /// Bones between `points` (pairs of indices; pairs naming a missing point are skipped),
    /// then a dot on every point. `shown`, when given, says per point whether it is drawn.
    void Skeleton(std::span<const platform::Vector2> points,
            std::span<const std::pair<int, int>> bones, Rgb boneColour, Rgb pointColour,
            std::span<const bool> shown = {}, int thickness = 3, int radius = 4);
    /// Mixes `colours` (one per picture pixel, rows from the top, width() × height()) over the
    /// picture with `opacity` times each pixel's `weights` entry (0 ... 1; empty = 1
    /// everywhere). Nothing happens when the sizes do not match the picture.
    void Blend(std::span<const Rgb> colours, std::span<const float> weights, float opacity);

private:
    void Plot(int x, int y, Rgb colour);
    void Mix(int x, int y, Rgb colour, float opacity);

    platform::gfx::Image& image_;
};

}  // namespace visiontool
