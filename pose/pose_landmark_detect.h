// The pose landmark model: 33 body landmarks from a rotated square crop around a pose region,
// mapped back into viewport coordinates of the model input region and smoothed.
#pragma once

#include <array>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "geometry/relative_velocity_filter.h"
#include "ml/base_image_model.h"
#include "platform/cancellation.h"
#include "platform/frame_phase.h"
#include "platform/scene/math.h"
#include "platform/tasks.h"
#include "pose/pose_detect.h"
#include "pose/pose_segmentation.h"

namespace pose {

/// An operation that this type does not offer (what() says what to use instead).
class NotImplementedError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

/// Estimates the 33 body landmarks of one person.
///
/// Each call cuts the crop of the given pose region (keypoint 0 = body centre, keypoint 1 = a
/// point toward the head) through the crop matrix, runs the 256 × 256 model and decodes the
/// landmarks into viewport coordinates (y up) of the model input region, smoothed per landmark
/// with a relative-velocity filter; optionally world landmarks (metres, y up) and the person
/// mask.
///
/// Threading: main thread, except the inference of `InvokeAsync`, which runs on a worker. One
/// run at a time. The result object is reused: every call overwrites what the previous call
/// returned. Construction failures (model, output layout, mask program) throw.
///
///     pose::PoseLandmarkDetect::Options options;
///     options.modelPath = "pose_landmark_lite.tflite";
///     pose::PoseLandmarkDetect landmarks(options);
///     const auto& result = landmarks.Invoke(cameraTexture, detection);
///     if (result.score >= 0.3f) Use(result.viewportLandmarks);
class PoseLandmarkDetect : public ml::BaseImageModel<float> {
public:
    static constexpr int LandmarkCount = 33;
    /// The skeleton: 35 pairs of landmark indices, stored flat.
    static constexpr std::array<int, 70> Connections = {0, 1, 1, 2, 2, 3, 3, 7, 0, 4, 4, 5, 5, 6, 6,
            8, 9, 10, 11, 12, 11, 13, 13, 15, 15, 17, 15, 19, 15, 21, 17, 19, 12, 14, 14, 16, 16,
            18, 16, 20, 16, 22, 18, 20, 11, 23, 12, 24, 23, 24, 24, 26, 26, 28, 28, 32, 32, 30, 30,
            28, 23, 25, 25, 27, 27, 31, 31, 29, 29, 27};

    struct Options {
        std::string modelPath;
        bool useWorldLandmarks = true;
        bool useFilter = true;
        platform::Vector3 filterVelocityScale{10.0f, 10.0f, 2.0f};
        platform::Vector2 poseShift{0.0f, 0.0f};
        platform::Vector2 poseScale{1.5f, 1.5f};
        bool enableSegmentation = false;
        /// The mask program (kernels "LabelToTex" and "TransformToCameraMask"); invalid = the
        /// program "PoseSegmentation" of the shader folder.
        platform::gfx::ComputeProgramHandle compute;
        float segmentationSigma = 1.0f;
        /// Texture rectangle of the crop; the pipeline sets it to the detector's aspect mode.
        ml::AspectMode AspectMode = ml::AspectMode::Fit;
        platform::Vector3 cachedFilterVelocityScale{0.0f, 0.0f, 0.0f};

        /// Copies `filterVelocityScale` into `cachedFilterVelocityScale`; true when they
        /// differed (squared distance not below 9.9999994e-11).
        bool CheckFilterUpdated() {
            const platform::Vector3 previous = cachedFilterVelocityScale;
            cachedFilterVelocityScale = filterVelocityScale;
            const platform::Vector3 d = previous - filterVelocityScale;
            return !(d.x * d.x + d.y * d.y + d.z * d.z < 9.9999994e-11f);
        }
    };

    struct Result {
        float score = 0.0f;
        /// x, y, z, visibility per landmark; x and y in viewport coordinates.
        std::vector<platform::Vector4> viewportLandmarks;
        /// x, y (up), z in metres about the hips, and visibility; empty when world landmarks
        /// are off.
        std::vector<platform::Vector4> worldLandmarks;
        platform::gfx::TextureHandle SegmentationTexture;
    };

    /// The async form needs `services.tasks`, segmentation `services.compute`; each service
    /// must outlive the model.
    PoseLandmarkDetect(const Options& options, const ml::ImageModelServices& services);
    ~PoseLandmarkDetect() override;

    /// Always throws NotImplementedError: a pose region is needed.
    void Invoke(platform::gfx::TextureHandle inputTex) override;
    /// Synchronous run on `pose`'s region (std::invalid_argument for fewer than two keypoints).
    Result& Invoke(platform::gfx::TextureHandle inputTex, const PoseDetect::Result& pose);
    /// Crop and conversion on the main thread, inference on a worker, decoding back on the main
    /// thread at `timing` (TaskCancelled when the token was cancelled).
    /// The crop matrix is computed at the call; `pose` need not outlive it.
    platform::Task<Result*> InvokeAsync(platform::gfx::TextureHandle inputTex,
            const PoseDetect::Result& pose, platform::CancellationToken cancellationToken,
            platform::FramePhase timing);

    /// Disposes the mask builder, then the image-model base.
    void Dispose() noexcept override;

    /// The pose region for the next frame from landmarks 0, 23 and 24 of `result`.
    static PoseDetect::Result LandmarkToDetection(const Result& result);

    /// The crop of `pose`'s region (mirrored back for the converter; see
    /// RectTransformationCalculator::CalcLandmarkMatrix).
    platform::Matrix4x4 CalcCropMatrix(
            const PoseDetect::Result& pose, const ml::ResizeOptions& resizeOptions) const;
    /// A square of side 2 |scale − center| centred on `center`.
    static platform::Rect AlignmentPointsToRect(platform::Vector2 center, platform::Vector2 scale);
    /// (atan2(a.y − b.y, a.x − b.x) + π/2) × −180/π degrees.
    static float CalcRotationDegree(platform::Vector2 a, platform::Vector2 b);
    void UpdateFilterScale(platform::Vector3 scale);

    const platform::Matrix4x4& CropMatrix() const { return cropMatrix_; }
    const Result& result() const { return result_; }
    Options& options() { return options_; }
    const std::array<geometry::RelativeVelocityFilter3D, LandmarkCount>& filters() const {
        return filters_;
    }

protected:
    /// Sets input 0, invokes and copies the outputs the options ask for.
    void RunInterpreter();
    /// Decodes the outputs of the last run into the result.
    Result& GetResult(platform::gfx::TextureHandle inputTex);

private:
    platform::Task<Result*> RunAsync(platform::gfx::TextureHandle inputTex,
            platform::CancellationToken cancellationToken, platform::FramePhase timing);
    static std::array<geometry::RelativeVelocityFilter3D, LandmarkCount> MakeFilters();

    platform::TaskScheduler* tasks_;  // null: no async passes
    std::vector<float> output0_;
    std::vector<float> output1_;
    std::vector<float> output2_;
    std::vector<float> output4_;
    Result result_;
    std::chrono::steady_clock::time_point stopwatch_;
    std::array<geometry::RelativeVelocityFilter3D, LandmarkCount> filters_;
    Options options_;
    std::unique_ptr<PoseSegmentation> segmentation_;
    platform::Matrix4x4 cropMatrix_{1.0f};
};

}  // namespace pose
