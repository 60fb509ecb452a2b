// Where a flat picture of known width is, from its four corners in a camera picture.
//
// The picture's own frame: origin at its centre, x along its right edge, z towards its top
// edge, y its normal on the printed side (a picture lying face up on a floor, top edge away
// from the viewer, has no rotation). Camera frame: x right, y up, z forward (the app's axes).
#pragma once

#include <array>
#include <optional>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "engine/ar/camera_intrinsics.h"

namespace engine::ar {

struct PicturePose {
    /// Picture centre in the camera frame, metres.
    glm::vec3 position{0.0f};
    /// Picture frame → camera frame.
    glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
};

/// Corners top-left, top-right, bottom-right, bottom-left of the picture in image pixels
/// (origin top-left). None when no pose fits (degenerate corners).
std::optional<PicturePose> EstimatePicturePose(const std::array<glm::vec2, 4>& cornersPx,
        float widthMetres, float heightMetres, const CameraIntrinsics& intrinsics);

/// The corners (same order) where a picture of that size at `pose` shows in the image.
std::array<glm::vec2, 4> ProjectPictureCorners(const PicturePose& pose, float widthMetres,
        float heightMetres, const CameraIntrinsics& intrinsics);

}  // namespace engine::ar
