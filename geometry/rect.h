// Axis-aligned rectangle of four floats and the two normalised frames of a model input region.
#pragma once

#include <glm/vec2.hpp>

namespace geometry {

/// Rectangle in normalised image coordinates (see rect_transformation_calculator.h for the
/// frames): `x`, `y` is the top-left corner, `width` and `height` extend right and down.
struct Rect {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;

    friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

/// Image coordinates (y down, origin top-left) to viewport coordinates (y up, origin
/// bottom-left) of the same region: (x, y) -> (x, 1 - y). The mapping is its own inverse.
constexpr glm::vec2 ImageToViewport(glm::vec2 image) noexcept {
    return {image.x, 1.0f - image.y};
}

/// Viewport coordinates back to image coordinates: (x, y) -> (x, 1 - y).
constexpr glm::vec2 ViewportToImage(glm::vec2 viewport) noexcept {
    return {viewport.x, 1.0f - viewport.y};
}

}  // namespace geometry
