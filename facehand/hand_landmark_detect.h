// The hand landmark model: 21 joints of one hand from a rotated, strongly enlarged square crop
// around a palm detection, mapped back into viewport coordinates of the model input region.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "facehand/palm_detect.h"
#include "ml/base_image_model.h"
#include "platform/cancellation.h"
#include "platform/frame_phase.h"
#include "platform/scene/math.h"
#include "platform/tasks.h"

namespace facehand {

/// Runs the hand landmark model on one palm.
///
/// Output 0 holds 21 × (x, y) or 21 × (x, y, z) in model-input pixels (y down), output 1 the
/// hand-presence value and, where the model has it, output 2 the handedness (a single value:
/// the probability of a right hand as the model defines it). Pixels are scaled by 1 / 255 for
/// the 256 px model and by 1 / input size for other sizes (224 px: 1 / 224).
///
/// Threading: cropping on the main thread; `InvokeAsync` runs the interpreter and decoding on
/// a worker. One run at a time. Construction failures throw (a first output of neither 42 nor
/// 63 values: std::invalid_argument, also logged at error level).
///
///     facehand::HandLandmarkDetect hand({}, services);
///     hand.Invoke(cameraTexture, palms.front());
///     const auto& joints = hand.GetResult().joints;   // viewport coordinates
class HandLandmarkDetect : public ml::BaseImageModel<float> {
public:
    static constexpr int JOINT_COUNT = 21;
    /// The bones to draw: 21 pairs of joint indices, stored flat.
    static constexpr std::array<int, 42> CONNECTIONS = {0, 1, 1, 2, 2, 3, 3, 4, 0, 5, 5, 6, 6, 7, 7,
            8, 5, 9, 9, 10, 10, 11, 11, 12, 9, 13, 13, 14, 14, 15, 15, 16, 13, 17, 0, 17, 17, 18,
            18, 19, 19, 20};

    enum class Dimension : int { TWO = 0, THREE = 1 };

    struct Options {
        std::string modelPath = "hand_landmark_lite.tflite";
    };

    struct Result {
        /// The hand-presence output as the model gives it.
        float score = 0.0f;
        /// The handedness output (−1 when the model has none).
        float handedness = -1.0f;
        /// x, y in viewport coordinates (y up), z through the same transform.
        std::vector<platform::Vector3> joints;
    };

    HandLandmarkDetect(const Options& options, const ml::ImageModelServices& services);

    /// Always throws NotImplementedError: a palm region is needed.
    void Invoke(platform::gfx::TextureHandle inputTex) override;
    /// Crops the region of `palm`, converts it and runs the model.
    void Invoke(platform::gfx::TextureHandle inputTex, const PalmDetect::Result& palm);
    /// Crop and conversion on the main thread, inference and decoding on a worker, resumed on
    /// the main thread at `timing` (TaskCancelled when the token was cancelled).
    platform::Task<Result*> InvokeAsync(platform::gfx::TextureHandle inputTex,
            const PalmDetect::Result& palm, platform::TaskScheduler& tasks,
            platform::CancellationToken cancellationToken,
            platform::FramePhase timing = platform::FramePhase::UPDATE);

    /// Decodes the outputs of the last run into the one result and returns it.
    Result& GetResult();

    /// −(atan2(P0.y − P2.y, P0.x − P2.x) + π/2) of palm keypoints 0 and 2, radians.
    static float CalcHandRotation(const PalmDetect::Result& detection);

    /// A palm region for the next frame from the joints of `result` (viewport coordinates),
    /// in image coordinates: keypoint 0 the wrist, keypoint 2 the middle finger's base joint
    /// (so the crop turns with the hand), and a square placed so that the next crop, after
    /// `PalmScale` and `PalmShift`, is centred on the joints' box and 1.7 times its larger
    /// extent.
    PalmDetect::Result LandmarkToDetection(const Result& result) const;

    Dimension Dim() const { return dim_; }
    const platform::Matrix4x4& CropMatrix() const { return cropMatrix_; }
    /// Scale from model pixels to crop coordinates.
    float pixelScale() const { return pixelScale_; }
    std::vector<float>& output0() { return output0_; }
    std::vector<float>& output1() { return output1_; }

    platform::Vector2 PalmShift{0.0f, 0.2f};
    platform::Vector2 PalmScale{2.8f, 2.8f};

private:
    void Crop(platform::gfx::TextureHandle inputTex, const PalmDetect::Result& palm);
    void RunInterpreter();
    platform::Task<Result*> RunAsync(platform::gfx::TextureHandle inputTex,
            platform::TaskScheduler& tasks, platform::CancellationToken cancellationToken,
            platform::FramePhase timing);

    Dimension dim_ = Dimension::THREE;
    float pixelScale_ = 0.003921569f;
    int handednessOutput_ = -1;
    std::vector<float> output0_;
    std::vector<float> output1_;
    std::vector<float> output2_;
    Result result_;
    platform::Matrix4x4 cropMatrix_{1.0f};
};

}  // namespace facehand
