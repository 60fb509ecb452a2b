// Frames of a printed picture seen by a pinhole camera at known poses: ground truth for the
// image-tracking tests, the tool test and the benchmark.
#pragma once

#include <opencv2/imgproc.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include <glm/glm.hpp>

#include "engine/ar/camera_intrinsics.h"
#include "engine/ar/image_tracker.h"
#include "engine/ar/picture_pose.h"
#include "engine/io/codecs/image_codecs.h"
#include "platform/ar_session.h"
#include "platform/scene/math.h"

namespace engine::ar::testing {

/// The picture file as grey, rows top to bottom; empty when it cannot be read.
inline cv::Mat LoadGray(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
    auto image = engine::io::DecodeImage(bytes);
    if (!image.ok()) return {};
    cv::Mat gray(image->height, image->width, CV_8UC1);
    RgbaBottomUpToGray(std::span(reinterpret_cast<const std::uint8_t*>(image->pixels.data()),
                               image->pixels.size()),
            image->width, image->height, std::span(gray.data, gray.total()));
    return gray;
}

inline GrayImage View(const cv::Mat& gray) {
    return {gray.cols, gray.rows, static_cast<int>(gray.step),
            std::span<const std::uint8_t>(gray.data, gray.step * gray.rows)};
}

/// A textured background: smoothed noise, the same for the same seed.
inline cv::Mat Background(int width, int height, unsigned seed) {
    cv::Mat noise(height / 8, width / 8, CV_8UC1);
    cv::RNG rng(seed);
    rng.fill(noise, cv::RNG::UNIFORM, 40, 200);
    cv::Mat background;
    cv::resize(noise, background, cv::Size(width, height), 0, 0, cv::INTER_CUBIC);
    return background;
}

/// Draws `target` (printed `widthMetres` wide) at `pose` over `frame`; returns the true corners.
inline std::array<glm::vec2, 4> DrawPicture(cv::Mat& frame, const cv::Mat& target,
        float widthMetres, const PicturePose& pose, const CameraIntrinsics& camera) {
    const float heightMetres = widthMetres * target.rows / target.cols;
    const std::array<glm::vec2, 4> corners =
            ProjectPictureCorners(pose, widthMetres, heightMetres, camera);
    const cv::Point2f from[4] = {{0, 0}, {static_cast<float>(target.cols), 0},
            {static_cast<float>(target.cols), static_cast<float>(target.rows)},
            {0, static_cast<float>(target.rows)}};
    cv::Point2f to[4];
    for (int i = 0; i < 4; ++i) to[i] = {corners[i].x, corners[i].y};
    cv::warpPerspective(target, frame, cv::getPerspectiveTransform(from, to), frame.size(),
            cv::INTER_LINEAR, cv::BORDER_TRANSPARENT);
    return corners;
}

/// A picture facing the camera (normal towards it, top edge up), then turned by `euler`.
inline PicturePose FacingPose(glm::vec3 position, glm::vec3 eulerDegrees) {
    return {position, platform::EulerDegrees(eulerDegrees) * platform::EulerDegrees(-90, 0, 0)};
}

/// The pose in the camera frame of a picture at world pose `picture`, seen from `camera`.
inline PicturePose SeenFrom(const platform::ar::Pose& camera, const platform::ar::Pose& picture) {
    const glm::quat inverse = glm::conjugate(camera.rotation);
    return {inverse * (picture.position - camera.position), inverse * picture.rotation};
}

/// A grey frame (rows top to bottom) as RGBA with rows bottom to top, as camera sources give.
inline std::vector<std::uint8_t> ToRgbaBottomUp(const cv::Mat& gray) {
    std::vector<std::uint8_t> rgba(gray.total() * 4);
    for (int y = 0; y < gray.rows; ++y) {
        for (int x = 0; x < gray.cols; ++x) {
            std::uint8_t* p = &rgba[(static_cast<size_t>(gray.rows - 1 - y) * gray.cols + x) * 4];
            p[0] = p[1] = p[2] = gray.at<std::uint8_t>(y, x);
            p[3] = 255;
        }
    }
    return rgba;
}

}  // namespace engine::ar::testing
