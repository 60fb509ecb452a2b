// Overlay drawing: stepped lines, filled boxes and dots, skeletons and blended masks, clipped to
// the picture.
#include "app/vision_tool/overlay_canvas.h"

#include <algorithm>
#include <cmath>

namespace visiontool {

namespace {

// Draws shapes into a picture in memory by reducing them to single pixels. Lines and dots go
// through Plot, filled boxes and blended masks go to Mix directly, and Plot is Mix at full
// opacity, so Mix alone clips and turns the rows over. Box is built from Line, and Skeleton from
// Line and Dot. Callers give coordinates with y down, while the pixels are stored bottom row
// first.
bool Finite(platform::Vector2 p) {
    return std::isfinite(p.x) && std::isfinite(p.y);
}

}  // namespace

void OverlayCanvas::Plot(int x, int y, Rgb colour) {
    Mix(x, y, colour, 1.0f);
}

void OverlayCanvas::Mix(int x, int y, Rgb colour, float opacity) {
    if (x < 0 || y < 0 || x >= image_.width || y >= image_.height) return;
    // Rows are stored bottom to top.
    const std::size_t row = static_cast<std::size_t>(image_.height - 1 - y);
    // Byte offset at four bytes a pixel: in a 4 by 3 picture, x 1 and y 0 is row 2, so (2 * 4 + 1)
    // * 4 = 36.
    const std::size_t at =
            (row * static_cast<std::size_t>(image_.width) + static_cast<std::size_t>(x)) * 4;
    const float a = std::clamp(opacity, 0.0f, 1.0f);
    for (int c = 0; c < 3; ++c) {
        const float mixed = static_cast<float>(image_.pixels[at + c]) * (1.0f - a) +
                static_cast<float>(colour[c]) * a;
        // With the opacity held to 0 ... 1 the mix stays within a byte. For example, 200 over 100
        // at 0.55 is 45 + 110 = 155.
        image_.pixels[at + c] = static_cast<std::uint8_t>(std::lround(mixed));
    }
    image_.pixels[at + 3] = 255;
}

void OverlayCanvas::Line(platform::Vector2 a, platform::Vector2 b, Rgb colour, int thickness) {
    if (!Finite(a) || !Finite(b)) return;
    const float length = glm::distance(a, b);
    // Bounded so that a wild point cannot make a line of millions of steps.
    const int steps = std::clamp(static_cast<int>(std::ceil(length)), 1, 8192);
    // The brush is a square of 2 * half + 1 pixels, so a thickness of 1 gives one pixel and 2 or 3
    // give three.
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

void OverlayCanvas::FillBox(
        platform::Vector2 min, platform::Vector2 max, Rgb colour, float opacity) {
    if (!Finite(min) || !Finite(max)) return;
    const auto clampX = [this](float v) {
        // Clamped to the width, not to the last column, because the loops below stop before x1 and
        // y1.
        return static_cast<int>(std::clamp(v, 0.0f, static_cast<float>(image_.width)));
    };
    const auto clampY = [this](float v) {
        return static_cast<int>(std::clamp(v, 0.0f, static_cast<float>(image_.height)));
    };
    // The corners may come in any order.
    const int x0 = clampX(std::min(min.x, max.x)), x1 = clampX(std::max(min.x, max.x));
    const int y0 = clampY(std::min(min.y, max.y)), y1 = clampY(std::max(min.y, max.y));
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) Mix(x, y, colour, opacity);
    }
}

void OverlayCanvas::Dot(platform::Vector2 centre, int radius, Rgb colour) {
    if (!Finite(centre)) return;
    const int cx = static_cast<int>(std::lround(centre.x));
    const int cy = static_cast<int>(std::lround(centre.y));
    // Skips a dot that lies wholly outside; one that overlaps the edge is clipped pixel by pixel.
    if (cx < -radius || cy < -radius || cx > image_.width + radius || cy > image_.height + radius) {
        return;
    }
    for (int dy = -radius; dy <= radius; ++dy) {
        for (int dx = -radius; dx <= radius; ++dx) {
            if (dx * dx + dy * dy <= radius * radius) Plot(cx + dx, cy + dy, colour);
        }
    }
}

void OverlayCanvas::Skeleton(std::span<const platform::Vector2> points,
        std::span<const std::pair<int, int>> bones, Rgb boneColour, Rgb pointColour,
        std::span<const bool> shown, int thickness, int radius) {
    const auto visible = [&](int i) {
        // Tested first, so a bone naming a missing point is dropped before points is indexed.
        if (i < 0 || static_cast<std::size_t>(i) >= points.size()) return false;
        return shown.empty() || (static_cast<std::size_t>(i) < shown.size() && shown[i]);
    };
    for (const auto& [a, b] : bones) {
        if (visible(a) && visible(b)) Line(points[a], points[b], boneColour, thickness);
    }
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (visible(static_cast<int>(i))) Dot(points[i], radius, pointColour);
    }
}

void OverlayCanvas::Blend(
        std::span<const Rgb> colours, std::span<const float> weights, float opacity) {
    const std::size_t count =
            static_cast<std::size_t>(image_.width) * static_cast<std::size_t>(image_.height);
    if (colours.size() != count || (!weights.empty() && weights.size() != count)) return;
    for (int y = 0; y < image_.height; ++y) {
        for (int x = 0; x < image_.width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * image_.width + x;
            const float w = weights.empty() ? 1.0f : weights[i];
            // A pixel of weight 0 is left untouched, its alpha included.
            if (w > 0.0f) Mix(x, y, colours[i], opacity * w);
        }
    }
}

}  // namespace visiontool
