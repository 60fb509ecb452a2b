// Crop matrix of a rotated, scaled and shifted region of interest in a model input picture.
#include "geometry/rect_transformation_calculator.h"

#include <cmath>
#include <limits>

#include <glm/gtc/matrix_transform.hpp>

namespace geometry {
namespace {

// Builds the crop matrix in one pass: fix the extents, find the centre, then chain centring,
// mirroring, scaling, rotation and translation. CalcLandmarkMatrix reuses that result and flips
// the crop's x.
constexpr float kRadiansPerDegree = 0.017453292f;

bool IsDegenerate(float extent) noexcept {
    return std::abs(extent) < std::numeric_limits<float>::min();
}

}  // namespace

glm::mat4 RectTransformationCalculator::CalcMatrix(const Options& options) noexcept {
    const Rect& rect = options.rect;
    float sx = rect.width * options.scale.x;
    float sy = rect.height * options.scale.y;
    const bool degenerateX = IsDegenerate(sx);
    const bool degenerateY = IsDegenerate(sy);
    if (degenerateX && degenerateY) {
        sx = std::copysign(1.0f, sx);
        sy = std::copysign(1.0f, sy);
    } else if (degenerateX) {
        // Borrows the other side's magnitude: width 0 with height 0.2 gives a 0.2 square.
        sx = std::copysign(std::abs(sy), sx);
    } else if (degenerateY) {
        sy = std::copysign(std::abs(sx), sy);
    }

    // Taken from the unscaled rectangle, so scaling and replaced extents leave the centre in
    // place.
    const float centreX = rect.x + rect.width / 2.0f;
    const float centreY = rect.y + rect.height / 2.0f;

    const float theta = options.rotationDegree * kRadiansPerDegree;
    const float cosTheta = std::cos(theta);
    const float sinTheta = std::sin(theta);
    glm::mat4 rotation(1.0f);  // glm is column-major: rotation[column][row].
    rotation[0][0] = cosTheta;
    rotation[0][1] = sinTheta;
    rotation[1][0] = -sinTheta;
    rotation[1][1] = cosTheta;

    const float dx = centreX - 0.5f;
    const float dy = centreY - 0.5f;
    const float rx = cosTheta * dx + -sinTheta * dy;
    const float ry = sinTheta * dx + cosTheta * dy;

    // Divided by the extents because it is applied after scaling. A 0.5 square centred at 0.75
    // without rotation or shift gives -0.5, cancelling 0.25 / 0.5.
    const glm::vec3 translation(
            -(sx * options.shift.x + rx) / sx, -(sy * options.shift.y + ry) / sy, 0.0f);

    // The rightmost factor acts first. The negative y scale turns upward viewport y into downward
    // crop y.
    glm::mat4 crop = glm::translate(glm::mat4(1.0f), translation) * rotation *
            glm::scale(glm::mat4(1.0f), glm::vec3(1.0f / sx, -1.0f / sy, 1.0f));
    if (options.IsCameraModified()) {
        const glm::vec3 mirror(options.mirrorHorizontal ? -1.0f : 1.0f,
                options.mirrorVertical ? -1.0f : 1.0f, 1.0f);
        // Multiplied on the right, so it flips the picture before the region is cut.
        crop = crop * glm::scale(glm::mat4(1.0f), mirror);
    }
    return POP_MATRIX * crop * PUSH_MATRIX;
}

glm::mat4 RectTransformationCalculator::CalcLandmarkMatrix(const Options& options) noexcept {
    constexpr glm::mat4 mirror{-1.0f, 0.0f, 0.0f, 0.0f,  // column 0
            0.0f, 1.0f, 0.0f, 0.0f,                      // column 1
            0.0f, 0.0f, 1.0f, 0.0f,                      // column 2
            1.0f, 0.0f, 0.0f, 1.0f};
    // On the left it acts on finished crop points: x 0.25 becomes 0.75.
    return mirror * CalcMatrix(options);
}

}  // namespace geometry
