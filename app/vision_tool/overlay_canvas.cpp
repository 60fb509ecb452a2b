// Overlay drawing: stepped lines and filled dots, clipped to the picture.
#include "app/vision_tool/overlay_canvas.h"

#include <algorithm>
#include <cmath>

namespace visiontool {

void OverlayCanvas::Plot(int x, int y, Rgb colour) {
    if (x < 0 || y < 0 || x >= image_.width || y >= image_.height) return;
    // Rows are stored bottom to top.
    const std::size_t row = static_cast<std::size_t>(image_.height - 1 - y);
    const std::size_t at =
            (row * static_cast<std::size_t>(image_.width) + static_cast<std::size_t>(x)) * 4;
    image_.pixels[at] = colour[0];
    image_.pixels[at + 1] = colour[1];
    image_.pixels[at + 2] = colour[2];
    image_.pixels[at + 3] = 255;
}

void OverlayCanvas::Line(platform::Vector2 a, platform::Vector2 b, Rgb colour, int thickness) {
    if (!std::isfinite(a.x) || !std::isfinite(a.y) || !std::isfinite(b.x) || !std::isfinite(b.y)) {
        return;
    }
    const float length = glm::distance(a, b);
    // Bounded so that a wild point cannot make a line of millions of steps.
    const int steps = std::clamp(static_cast<int>(std::ceil(length)), 1, 8192);
    const int half = thickness / 2;
    for (int i = 0; i <= steps; ++i) {
        const platform::Vector2 p =
                a + (b - a) * (static_cast<float>(i) / static_cast<float>(steps));
        const int x = static_cast<int>(std::lround(p.x)), y = static_cast<int>(std::lround(p.y));
        for (int dy = -half; dy <= half; ++dy) {
            for (int dx = -half; dx <= half; ++dx) Plot(x + dx, y + dy, colour);
        }
    }
}

void OverlayCanvas::Box(platform::Vector2 min, platform::Vector2 max, Rgb colour, int thickness) {
    Line(min, {max.x, min.y}, colour, thickness);
    Line({max.x, min.y}, max, colour, thickness);
    Line(max, {min.x, max.y}, colour, thickness);
    Line({min.x, max.y}, min, colour, thickness);
}

void OverlayCanvas::Dot(platform::Vector2 centre, int radius, Rgb colour) {
    if (!std::isfinite(centre.x) || !std::isfinite(centre.y)) return;
    const int cx = static_cast<int>(std::lround(centre.x));
    const int cy = static_cast<int>(std::lround(centre.y));
    if (cx < -radius || cy < -radius || cx > image_.width + radius || cy > image_.height + radius) {
        return;
    }
    for (int dy = -radius; dy <= radius; ++dy) {
        for (int dx = -radius; dx <= radius; ++dx) {
            if (dx * dx + dy * dy <= radius * radius) Plot(cx + dx, cy + dy, colour);
        }
    }
}

}  // namespace visiontool
