// Software drawing of the overlay on an RGBA picture: lines, box outlines and dots.
#pragma once

#include <array>
#include <cstdint>

#include "platform/gfx/graphics_types.h"
#include "platform/scene/math.h"

namespace visiontool {

using Rgb = std::array<std::uint8_t, 3>;

/// Draws on `image` (RGBA8, rows bottom to top as the engine stores them) in picture pixels
/// with the origin at the top-left corner; parts outside are clipped.
class OverlayCanvas {
public:
    explicit OverlayCanvas(platform::gfx::Image& image) : image_(image) {}

    void Line(platform::Vector2 a, platform::Vector2 b, Rgb colour, int thickness = 1);
    /// The outline of the box from `min` to `max`.
    void Box(platform::Vector2 min, platform::Vector2 max, Rgb colour, int thickness = 2);
    void Dot(platform::Vector2 centre, int radius, Rgb colour);

private:
    void Plot(int x, int y, Rgb colour);

    platform::gfx::Image& image_;
};

}  // namespace visiontool
