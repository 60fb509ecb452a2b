// Finds one printed picture in camera pictures and follows it from frame to frame: ORB
// features matched against the picture and a RANSAC homography to find it, pyramidal optical
// flow with a homography per frame to follow it, and a fresh detection when it is lost.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include <glm/glm.hpp>

#include "engine/ar/camera_intrinsics.h"
#include "engine/ar/picture_pose.h"
#include "engine/core/status.h"

namespace engine::ar {

/// An 8-bit grey picture, rows top to bottom, `stride` bytes apart. Borrowed for one call.
struct GrayImage {
    int width = 0;
    int height = 0;
    int stride = 0;
    std::span<const std::uint8_t> pixels;
};

/// The tracked picture in one camera frame.
struct TrackedPicture {
    /// Corners top-left, top-right, bottom-right, bottom-left of the picture, frame pixels
    /// (origin top-left).
    std::array<glm::vec2, 4> cornersPx{};
    /// Picture pose in the camera frame (see picture_pose.h); none when the corners admit none.
    std::optional<PicturePose> pose;
    /// Homography inliers behind this answer.
    int inliers = 0;
};

/// How the last frame was handled.
enum class TrackStepKind { NONE, DETECTED, TRACKED, LOST };

/// Not thread-safe: one thread at a time (the AR session runs it on a worker). Holds the last
/// frame's pyramid between calls.
class ImageTracker {
public:
    struct Options {
        /// Features of the reference picture, and of each frame searched for it.
        int targetFeatures = 1500;
        int frameFeatures = 1000;
        /// Frames with a longer side than this are searched at half size (smaller pictures are
        /// then too small to be found: 1280 x 720 frames are searched whole).
        int detectMaxSide = 1920;
        /// Reference pictures are scaled down to this longest side for their features.
        int targetMaxSide = 800;
        /// Lowe's ratio for a distinct match.
        float matchRatio = 0.75f;
        /// Fewest homography inliers that count as found (detection) or held (tracking).
        int minDetectInliers = 20;
        int minTrackInliers = 12;
        /// Points followed by optical flow from frame to frame.
        int trackPoints = 80;
        /// Corner-like points of the reference that every found picture is aligned on.
        int anchorPoints = 200;
        /// RANSAC reprojection threshold, px.
        double ransacThresholdPx = 4.0;
    };

    /// `target`: the reference picture; `widthMetres`: its printed width (the height follows
    /// its aspect). Fails with INVALID_ARGUMENT for an empty picture or width, and when the
    /// picture has too few features to be found again.
    static Expected<std::unique_ptr<ImageTracker>> Create(
            const GrayImage& target, float widthMetres, const Options& options);
    static Expected<std::unique_ptr<ImageTracker>> Create(
            const GrayImage& target, float widthMetres) {
        return Create(target, widthMetres, Options{});
    }
    ~ImageTracker();

    /// One camera frame: follows the picture when it was found in the last frame, else
    /// searches for it. None when it is not in view.
    std::optional<TrackedPicture> Process(const GrayImage& frame, const CameraIntrinsics& camera);

    /// Forgets the last frame: the next Process searches afresh.
    void Reset();

    TrackStepKind lastStep() const { return lastStep_; }
    int targetWidthPx() const;
    int targetHeightPx() const;
    float widthMetres() const { return widthMetres_; }
    float heightMetres() const { return heightMetres_; }

    struct State;  // OpenCV state

private:
    ImageTracker(std::unique_ptr<State> state, float widthMetres, float heightMetres,
            const Options& options);

    std::optional<TrackedPicture> Detect(const GrayImage& frame);
    std::optional<TrackedPicture> Track(const GrayImage& frame);
    // Aligns the reference on the frame at the current homography (removes drift).
    void Align(const GrayImage& frame);

    std::unique_ptr<State> state_;
    float widthMetres_;
    float heightMetres_;
    Options options_;
    TrackStepKind lastStep_ = TrackStepKind::NONE;
};

/// Luma (BT.601) of an RGBA picture with rows bottom to top, as the camera source and the
/// picture decoders give them, into `out` (rows top to bottom).
void RgbaBottomUpToGray(
        std::span<const std::uint8_t> rgba, int width, int height, std::span<std::uint8_t> out);

}  // namespace engine::ar
