// The camera session: a still camera above a floor, image tracking on the camera's frames.
#include "engine/ar/camera_ar_session.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace engine::ar {

// Runs an AR session from a camera that never moves: its pose is set once from the options, and
// the floor is a fixed square. Create checks the options before the private constructor runs. Each
// Update then takes the newest picture, fits it to the screen, advances the floor detection and,
// when the tracker wants a picture, hands it a grey and possibly smaller copy. The screen sees a
// cropped picture with a narrower field of view, while the tracker gets the whole one.
platform::ar::TrackedPlane CameraFloorPlane(float halfSide) {
    platform::ar::TrackedPlane floor;
    floor.id = 1;
    floor.name = "floor";
    floor.boundary = {{-halfSide, 0.0f, -halfSide}, {-halfSide, 0.0f, halfSide},
            {halfSide, 0.0f, halfSide}, {halfSide, 0.0f, -halfSide}};
    return floor;
}

Expected<std::unique_ptr<CameraArSession>> CameraArSession::Create(
        CameraPictures& pictures, const Options& options) {
    if (options.screenWidth <= 0 || options.screenHeight <= 0)
        return InvalidArgument("failed to start the camera session: bad screen size");
    // Written as a negated range so that NaN, which fails every comparison, is rejected as well.
    if (!(options.cameraFovDegrees > 1.0f && options.cameraFovDegrees < 170.0f))
        return InvalidArgument(
                "failed to start the camera session: the field of view must be "
                "between 1 and 170 degrees");
    if (!(options.cameraHeightMetres > 0.0f && options.cameraHeightMetres < 100.0f))
        return InvalidArgument(
                "failed to start the camera session: the camera height must be "
                "between 0 and 100 m");
    if (!(options.pitchDegrees > -89.0f && options.pitchDegrees < 89.0f))
        return InvalidArgument(
                "failed to start the camera session: the pitch must be between "
                "-89 and 89 degrees");
    if (options.trackingMaxWidth < 16)
        return InvalidArgument("failed to start the camera session: bad tracking width");
    return std::unique_ptr<CameraArSession>(new CameraArSession(pictures, options));
}

CameraArSession::CameraArSession(CameraPictures& pictures, const Options& options)
        : pictures_(pictures),
          options_(options),
          camera_{{0.0f, options.cameraHeightMetres, 0.0f},
                  platform::EulerDegrees(options.pitchDegrees, 0.0f, 0.0f)},
          planes_({CameraFloorPlane(options.floorHalfSideMetres)},
                  options.planeDetectionDelayFrames),
          images_(options.synchronousTracking),
          screenFovDegrees_(options.cameraFovDegrees) {}

// Both sizes must be above zero, which Update ensures. The work is repeated only when the picture
// size changes.
void CameraArSession::FitPictureToScreen(int width, int height) {
    if (width == fittedWidth_ && height == fittedHeight_) return;
    fittedWidth_ = width;
    fittedHeight_ = height;
    // Fill the screen: the picture is scaled until it covers it, the overhang is cut.
    const float pictureAspect = static_cast<float>(width) / static_cast<float>(height);
    const float screenAspect =
            static_cast<float>(options_.screenWidth) / static_cast<float>(options_.screenHeight);
    float shownWidth = 1.0f, shownHeight = 1.0f;
    if (pictureAspect > screenAspect) {
        // A 1920 × 1080 picture on a 1080 × 1920 screen shows 0.5625 / 1.778 = 0.316 of its width,
        // starting at u = 0.342, at full height.
        shownWidth = screenAspect / pictureAspect;
    } else {
        shownHeight = pictureAspect / screenAspect;
    }
    shownRegion_ = {
            0.5f * (1.0f - shownWidth), 0.5f * (1.0f - shownHeight), shownWidth, shownHeight};
    // Width in the picture grows with the tangent of the half angle, not with the angle, so the
    // tangent is scaled. A 60 degree camera showing 0.316 of its width leaves about 20.7 degrees.
    const float halfTan = std::tan(glm::radians(options_.cameraFovDegrees) * 0.5f);
    screenFovDegrees_ = glm::degrees(2.0f * std::atan(halfTan * shownWidth));
}

void CameraArSession::Update(float /*deltaSeconds*/) {
    ++frame_;
    const bool fresh = pictures_.Update();
    const int width = pictures_.width(), height = pictures_.height();
    const std::span<const std::uint8_t> rgba = pictures_.pixels();
    // The buffer must match the reported size exactly, because the grey conversion is given that
    // size to work through.
    const bool usable = width > 0 && height > 0 &&
            rgba.size() == static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    if (usable) FitPictureToScreen(width, height);
    // The planes advance even without a usable picture, so the detection delay counts updates, not
    // pictures. It comes after the fit so that it uses the current field of view.
    planes_.Update(frame_, camera_, screenFovDegrees_, options_.screenWidth, options_.screenHeight);
    if (!fresh || !usable || !images_.wantsPictures()) return;

    gray_.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    RgbaBottomUpToGray(rgba, width, height, gray_);
    int trackWidth = width, trackHeight = height;
    std::vector<std::uint8_t> picture;
    if (width > options_.trackingMaxWidth) {
        trackWidth = options_.trackingMaxWidth;
        // The product is formed in 64 bits to avoid overflow, and a very flat picture still keeps
        // one row. At a limit of 1280, 3840 × 2160 becomes 1280 × 720.
        trackHeight =
                std::max(1, static_cast<int>(static_cast<long long>(height) * trackWidth / width));
        picture.resize(
                static_cast<std::size_t>(trackWidth) * static_cast<std::size_t>(trackHeight));
        // Both matrices wrap existing buffers without copying. The target already has the
        // requested size and type, so resize writes straight into picture.
        const cv::Mat full(height, width, CV_8UC1, gray_.data());
        cv::Mat small(trackHeight, trackWidth, CV_8UC1, picture.data());
        cv::resize(full, small, small.size(), 0, 0, cv::INTER_AREA);
    } else {
        picture = gray_;
    }
    // The intrinsics use the camera's full field of view, not the screen's, because the tracked
    // picture is uncropped; scaling it down does not change the angle.
    images_.Track(std::move(picture), trackWidth, trackHeight,
            CameraIntrinsics::FromHorizontalFov(trackWidth, trackHeight, options_.cameraFovDegrees),
            camera_);
}

}  // namespace engine::ar
