// Planar pose from four corners (OpenCV's IPPE solver) and its conversion to the app's axes.
#include "engine/ar/picture_pose.h"

#include <opencv2/calib3d.hpp>

#include <cmath>
#include <vector>

namespace engine::ar {
namespace {

// OpenCV's camera frame has y down; the app's has y up.
glm::vec3 FlipY(glm::vec3 v) {
    return {v.x, -v.y, v.z};
}

// Picture corners in the picture's frame, same order as the image corners.
std::array<glm::vec3, 4> LocalCorners(float w, float h) {
    return {glm::vec3(-w / 2, 0, h / 2), glm::vec3(w / 2, 0, h / 2), glm::vec3(w / 2, 0, -h / 2),
            glm::vec3(-w / 2, 0, -h / 2)};
}

}  // namespace

std::optional<PicturePose> EstimatePicturePose(const std::array<glm::vec2, 4>& cornersPx,
        float widthMetres, float heightMetres, const CameraIntrinsics& intrinsics) {
    if (!(widthMetres > 0.0f) || !(heightMetres > 0.0f)) return std::nullopt;
    // The solver's planar object frame: X right, Y down the picture, Z into it.
    const float w = widthMetres / 2, h = heightMetres / 2;
    const std::vector<cv::Point3f> object = {{-w, -h, 0}, {w, -h, 0}, {w, h, 0}, {-w, h, 0}};
    std::vector<cv::Point2f> image;
    for (const glm::vec2& c : cornersPx) {
        if (!std::isfinite(c.x) || !std::isfinite(c.y)) return std::nullopt;
        image.emplace_back(c.x, c.y);
    }
    const cv::Matx33d k(intrinsics.fx, 0, intrinsics.cx, 0, intrinsics.fy, intrinsics.cy, 0, 0, 1);
    cv::Mat rvec, tvec;
    try {
        if (!cv::solvePnP(object, image, k, cv::noArray(), rvec, tvec, false, cv::SOLVEPNP_IPPE)) {
            return std::nullopt;
        }
    } catch (const cv::Exception&) {
        return std::nullopt;
    }
    cv::Matx33d r;
    cv::Rodrigues(rvec, r);
    const glm::vec3 axisX(r(0, 0), r(1, 0), r(2, 0));
    const glm::vec3 axisY(r(0, 1), r(1, 1), r(2, 1));
    const glm::vec3 axisZ(r(0, 2), r(1, 2), r(2, 2));
    // App picture frame: x = X, y (normal towards the viewer) = -Z, z (towards the top) = -Y.
    const glm::mat3 m(FlipY(axisX), -FlipY(axisZ), -FlipY(axisY));
    PicturePose pose;
    pose.position = FlipY(glm::vec3(tvec.at<double>(0), tvec.at<double>(1), tvec.at<double>(2)));
    pose.rotation = glm::normalize(glm::quat_cast(m));
    if (!(pose.position.z > 0.0f)) return std::nullopt;
    return pose;
}

std::array<glm::vec2, 4> ProjectPictureCorners(const PicturePose& pose, float widthMetres,
        float heightMetres, const CameraIntrinsics& intrinsics) {
    std::array<glm::vec2, 4> out{};
    const std::array<glm::vec3, 4> local = LocalCorners(widthMetres, heightMetres);
    for (size_t i = 0; i < 4; ++i) {
        const glm::vec3 p = pose.position + pose.rotation * local[i];
        out[i] = {intrinsics.cx + intrinsics.fx * p.x / p.z,
                intrinsics.cy - intrinsics.fy * p.y / p.z};
    }
    return out;
}

}  // namespace engine::ar
