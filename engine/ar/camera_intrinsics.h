// Pinhole camera intrinsics of a camera picture, in pixels (origin top-left, y down).
#pragma once

#include <cmath>

namespace engine::ar {

struct CameraIntrinsics {
    float fx = 1.0f;
    float fy = 1.0f;
    float cx = 0.0f;
    float cy = 0.0f;

    /// Square pixels, the principal point at the centre, and a horizontal field of view of
    /// `fovDegrees` across `width`.
    static CameraIntrinsics FromHorizontalFov(int width, int height, float fovDegrees) {
        const float halfFov = fovDegrees * 0.5f * 3.14159265358979f / 180.0f;
        const float f = 0.5f * static_cast<float>(width) / std::tan(halfFov);
        return {f, f, 0.5f * static_cast<float>(width), 0.5f * static_cast<float>(height)};
    }
};

}  // namespace engine::ar
