// The pose pipeline: the detector when no region is tracked, else the region derived from the
// previous frame's landmarks, then the landmark model, with the landmarks moved into viewport
// coordinates of the screen.
#pragma once

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "ml/resize_options.h"
#include "platform/cancellation.h"
#include "platform/frame_loop.h"
#include "platform/scene/math.h"
#include "platform/tasks.h"
#include "pose/pose_detect.h"
#include "pose/pose_landmark_detect.h"

namespace pose {

/// Chains PoseDetect and PoseLandmarkDetect over a stream of camera pictures.
///
/// Detecting: no region, or a region scoring below 0.5 — the detector runs. Tracking: the
/// region comes from the last landmarks (score at least 0.3). Returned landmarks are in
/// viewport coordinates of the screen for a camera picture that fills it.
///
/// Threading: main thread; the models' inference runs on workers in the asynchronous form.
/// One pass at a time: starting a pass while an asynchronous one is pending throws
/// std::logic_error (callers drop frames while `IsBusy()`). Model failures reach the caller.
///
///     pose::BlazePose::Options options;
///     options.detect.modelPath = "pose_detection.tflite";
///     options.landmark.modelPath = "pose_landmark_full.tflite";
///     pose::BlazePose pipeline(options, loop, services);
///     if (const auto* result = pipeline.Invoke(cameraTexture)) Draw(result->viewportLandmarks);
class BlazePose {
public:
    struct Options {
        PoseDetect::Options detect;
        PoseLandmarkDetect::Options landmark;
    };

    /// `screen` (the frame loop) gives the screen size the landmarks are moved to; it and each
    /// of `services` must outlive the pipeline.
    BlazePose(Options options, const platform::FrameLoop& screen,
            const ml::ImageModelServices& services);
    ~BlazePose() { Dispose(); }
    BlazePose(const BlazePose&) = delete;
    BlazePose& operator=(const BlazePose&) = delete;

    /// One synchronous pass; null when nobody was found.
    const PoseLandmarkDetect::Result* Invoke(platform::gfx::TextureHandle texture);
    /// One asynchronous pass (detector resuming at FIXED_UPDATE, landmarks at UPDATE).
    platform::Task<const PoseLandmarkDetect::Result*> InvokeAsync(
            platform::gfx::TextureHandle texture, platform::CancellationToken cancellationToken);

    /// Forgets the tracked region: the next pass runs the detector.
    void ResetTracking() { poseResult_.reset(); }

    /// Disposes the detector, then the landmark model. Safe to call twice.
    void Dispose() noexcept;

    /// The model input region in viewport coordinates of a `screenWidth` × `screenHeight`
    /// screen that the camera picture fills; std::out_of_range naming "aspectMode" for a mode
    /// other than Fit and Fill.
    static std::pair<platform::Vector2, platform::Vector2> GetViewportSize(
            ml::AspectMode aspectMode, float screenWidth, float screenHeight);
    /// Moves x and y of each landmark from the model input region to the screen (None: no
    /// change).
    static void CorrectViewportLandmarks(std::vector<platform::Vector4>& landmarks,
            ml::AspectMode aspectMode, float screenWidth, float screenHeight);

    bool NeedsDetectionUpdate() const { return !poseResult_ || poseResult_->score < 0.5f; }
    /// True while an asynchronous pass is pending.
    bool IsBusy() const { return *busy_; }
    platform::Matrix4x4 CropMatrix() const { return poseLandmark_->CropMatrix(); }
    const std::optional<PoseDetect::Result>& PoseResult() const { return poseResult_; }
    const PoseLandmarkDetect::Result* LandmarkResult() const { return landmarkResult_; }
    platform::gfx::TextureHandle LandmarkInputTexture() const { return poseLandmark_->inputTex(); }
    PoseDetect& poseDetect() { return *poseDetect_; }
    PoseLandmarkDetect& poseLandmark() { return *poseLandmark_; }
    const Options& options() const { return options_; }
    /// Whether the last pass ran the detector.
    bool DetectorRan() const { return detectorRan_; }
    /// The region the last pass cut its crop from (the detector's or the tracked one); none
    /// when nobody was found.
    const std::optional<PoseDetect::Result>& LastRegion() const { return lastRegion_; }

private:
    // Steps 2, 4 and 5 of a pass, after the landmark model (or the detector found nobody).
    const PoseLandmarkDetect::Result* Finish(PoseLandmarkDetect::Result* result);

    Options options_;
    const platform::FrameLoop* screen_;
    std::unique_ptr<PoseDetect> poseDetect_;
    std::unique_ptr<PoseLandmarkDetect> poseLandmark_;
    std::optional<PoseDetect::Result> poseResult_;
    const PoseLandmarkDetect::Result* landmarkResult_ = nullptr;
    // Copy-assigned each pass, so its keypoint array is reused.
    std::optional<PoseDetect::Result> lastRegion_;
    // Shared with a pending pass, which may outlive the pipeline when its screen goes first.
    std::shared_ptr<bool> busy_ = std::make_shared<bool>(false);
    bool detectorRan_ = false;
};

}  // namespace pose
