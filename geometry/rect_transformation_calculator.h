// Crop matrix of a rotated, scaled and shifted region of interest in a model input picture.
//
// Three frames are involved, all normalised to 0..1 over the model input region:
//
// - Image coordinates: x grows to the right, y grows downward, (0, 0) is the top-left corner.
//   Detections (boxes, keypoints), Options::rect and Options::shift are in this frame.
// - Viewport coordinates: x grows to the right, y grows upward, (0, 0) is the bottom-left
//   corner. Image point (x, y) is viewport point (x, 1 − y) (ImageToViewport in rect.h).
//   The crop matrix takes points in this frame.
// - Crop coordinates: (0, 0) to (1, 1) over the crop. With rotation 0 and no mirroring, the
//   region's top-left corner maps to (0, 0), its bottom-right corner to (1, 1) and its centre
//   to (0.5, 0.5).
//
// For a square region of scaled size s, centre c and rotation θ, an image point q lands at
// crop point 0.5 + R(θ) (q − c) / s − shift, where R(θ) turns (1, 0) towards (cos θ, sin θ) in
// image axes; the mirror flags first replace q by its mirror image about the picture centre.
#pragma once

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>

#include "geometry/rect.h"

namespace geometry {

/// Turns a region-of-interest description into the 4 × 4 crop matrix (floats, column vectors:
/// p' = M × (x, y, z, 1); z passes through). The image-model base cuts the crop with it; the
/// landmark model carries crop points back to the picture with its inverse. Stateless.
///
/// Example, a crop around a detection turned upright:
///
///     RectTransformationCalculator::Options options;
///     options.rect = {cx - size / 2, cy - size / 2, size, size};  // image coordinates
///     options.rotationDegree = degrees;
///     options.scale = {1.25f, 1.25f};
///     glm::mat4 crop = RectTransformationCalculator::CalcMatrix(options);
///     glm::vec4 back = glm::inverse(crop) * glm::vec4(cropX, cropY, 0.0f, 1.0f);  // viewport
class RectTransformationCalculator {
public:
    /// The region and how it is turned into the crop. The defaults crop the whole input.
    struct Options {
        /// The region in image coordinates; x, y is its top-left corner.
        Rect rect{0.0f, 0.0f, 1.0f, 1.0f};
        /// Rotation of the crop about its centre, degrees.
        float rotationDegree = 0.0f;
        /// Displacement of the crop centre in units of the scaled crop size, along the crop's
        /// own axes, in the direction of image coordinates (positive y moves the crop down
        /// when the rotation is 0).
        glm::vec2 shift{0.0f, 0.0f};
        /// Enlargement of the region; 1 keeps its size.
        glm::vec2 scale{1.0f, 1.0f};
        /// Mirror the picture left to right (x → 1 − x) before cropping.
        bool mirrorHorizontal = false;
        /// Mirror the picture top to bottom (y → 1 − y) before cropping.
        bool mirrorVertical = false;

        /// True when either mirror flag is set.
        bool IsCameraModified() const noexcept { return mirrorHorizontal || mirrorVertical; }
    };

    /// Translation by (0.5, 0.5, 0): from centred coordinates back to 0..1.
    static constexpr glm::mat4 POP_MATRIX{1.0f, 0.0f, 0.0f, 0.0f,  // column 0
            0.0f, 1.0f, 0.0f, 0.0f,                                // column 1
            0.0f, 0.0f, 1.0f, 0.0f,                                // column 2
            0.5f, 0.5f, 0.0f, 1.0f};
    /// Translation by (−0.5, −0.5, 0): from 0..1 to coordinates about the picture centre.
    static constexpr glm::mat4 PUSH_MATRIX{1.0f, 0.0f, 0.0f, 0.0f,  // column 0
            0.0f, 1.0f, 0.0f, 0.0f,                                 // column 1
            0.0f, 0.0f, 1.0f, 0.0f,                                 // column 2
            -0.5f, -0.5f, 0.0f, 1.0f};

    RectTransformationCalculator() = delete;

    /// POP_MATRIX × Translate(t) × R × Scale(1 / sx, −1 / sy, 1) [× Scale(mirror)] ×
    /// PUSH_MATRIX in float arithmetic, with (sx, sy) the scaled region size, R the rotation by
    /// `rotationDegree` × 0.017453292 rad about z and t the translation that brings the
    /// (shifted) region centre to the crop centre. Pure; callable from any thread.
    ///
    /// Degenerate regions: a scaled width or height of magnitude below FLT_MIN (0 when two
    /// keypoints coincide) would divide by zero. Such an extent takes the magnitude of the
    /// other one, or 1.0 (the whole input) when both are degenerate, keeping its sign; centre,
    /// rotation, shift and mirroring apply as usual. The matrix is then always finite and
    /// invertible, so landmarks carried back through its inverse stay finite too.
    static glm::mat4 CalcMatrix(const Options& options) noexcept;

    /// The crop matrix of a landmark model's region: CalcMatrix with the crop's x mirrored
    /// (x → 1 − x over the crop). The region's frame runs y downward over the crop, while the
    /// picture converter draws crop points with y upward; with the half-turn that an upright
    /// body, face or hand gets from its rotation, the drawn crop would be mirrored left to
    /// right, and a model that tells left from right would swap them. The inverse still carries
    /// decoded crop points back into viewport coordinates.
    static glm::mat4 CalcLandmarkMatrix(const Options& options) noexcept;
};

}  // namespace geometry
