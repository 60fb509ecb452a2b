// MoveNet: 17 keypoints of one person (single pose) or of up to the model's number of people,
// each with a box and a score (multi pose), read straight from the model's output.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "ml/base_image_model.h"
#include "platform/cancellation.h"
#include "platform/scene/math.h"
#include "platform/tasks.h"
#include "vision/body_parts.h"

namespace vision {

/// One pose: 17 joints, x and y fractions of the model input (y down).
struct MoveNetPose {
    struct Joint {
        float x = 0.0f;
        float y = 0.0f;
        float score = 0.0f;
    };
    std::array<Joint, BODY_PART_COUNT> joints{};

    Joint& operator[](int i) { return joints[static_cast<std::size_t>(i)]; }
    const Joint& operator[](int i) const { return joints[static_cast<std::size_t>(i)]; }
    static constexpr int Length() { return BODY_PART_COUNT; }
};

/// A pose of the multi-pose model: its box (fractions of the input, y down) and the person's
/// score beside the joints.
struct MoveNetPoseWithBoundingBox : MoveNetPose {
    platform::Rect boundingBox;
    float score = 0.0f;
};

namespace detail {

/// What both MoveNet models share: input 0 of `T` pixel values 0 ... 255, output 0 read as
/// floats (8-bit outputs dequantized). Threading as the models below.
template <typename T>
class MoveNetModel : public ml::BaseImageModel<T> {
public:
    void Invoke(platform::gfx::TextureHandle inputTex) override;

protected:
    MoveNetModel(const std::string& modelPath, platform::Accelerator accelerator,
            ml::AspectMode aspectMode, const ml::ImageModelServices& services,
            int unsizedInput = 0);

    void RunInterpreter();
    /// Converts on the main thread, runs the interpreter on a worker and comes back to the main
    /// thread at `timing` (TaskCancelled when the token was cancelled meanwhile).
    platform::Task<> RunAsync(platform::gfx::TextureHandle inputTex, platform::TaskScheduler& tasks,
            platform::CancellationToken cancellationToken, platform::FramePhase timing);

    std::vector<float> outputs0_;
};

extern template class MoveNetModel<std::uint8_t>;
extern template class MoveNetModel<std::int32_t>;

}  // namespace detail

/// MoveNet single pose on the 8-bit image-model base (pixel values 0 ... 255). Output 0 is
/// [1, 1, 17, 3] rows of (y, x, score); 8-bit outputs are dequantized.
///
/// Threading: main thread, except the interpreter run of `InvokeAsync` (a worker). One pass
/// at a time. Construction throws for a missing model, an input of another type or an output
/// that is not [.., .., 17, 3].
///
///     vision::MoveNetSinglePose moveNet({.modelPath =
///     "movenet_singlepose_lightning_int8.tflite"}); moveNet.Invoke(cameraTexture); const
///     vision::MoveNetPose& pose = moveNet.GetResult();
class MoveNetSinglePose : public detail::MoveNetModel<std::uint8_t> {
public:
    struct Options {
        std::string modelPath;
        ml::AspectMode aspectMode = ml::AspectMode::Fit;
    };

    MoveNetSinglePose(const Options& options, const ml::ImageModelServices& services);

    /// Converts on the main thread, runs the interpreter on a worker, comes back to the main
    /// thread at `timing` (TaskCancelled when the token was cancelled meanwhile) and decodes
    /// there. The pointer is GetResult()'s pose. One pass at a time.
    platform::Task<const MoveNetPose*> InvokeAsync(platform::gfx::TextureHandle inputTex,
            platform::TaskScheduler& tasks, platform::CancellationToken cancellationToken,
            platform::FramePhase timing = platform::FramePhase::UPDATE);
    /// The pose of the last Invoke (the same object every call).
    const MoveNetPose& GetResult();

    /// Decodes rows of (y, x, score).
    static void Decode(const std::vector<float>& rows, MoveNetPose& pose);

private:
    MoveNetPose pose_;
};

/// MoveNet multi pose on the 32-bit integer image-model base (pixel values 0 ... 255). Output 0
/// is [1, N, 56]: per person slot 17 × (y, x, score), then the box (yMin, xMin, yMax, xMax) and
/// the person's score. All N slots are decoded; weak or empty ones are for the caller to skip.
/// A model with a free input size (input 0 reports 1 × 1) runs at `Options::inputSize`.
///
/// Threading and failures as MoveNetSinglePose (an output that is not [1, N, 56] throws
/// std::invalid_argument, fewer than three dimensions std::out_of_range).
///
///     vision::MoveNetMultiPose moveNet({.modelPath = "movenet_multipose_lightning.tflite"});
///     moveNet.Invoke(cameraTexture);
///     for (const auto& pose : moveNet.GetResults()) if (pose.score >= 0.3f) Draw(pose);
class MoveNetMultiPose : public detail::MoveNetModel<std::int32_t> {
public:
    /// Floats per person slot.
    static constexpr int SLOT_LENGTH = 56;

    struct Options {
        std::string modelPath;
        ml::AspectMode aspectMode = ml::AspectMode::Fit;
        platform::Accelerator accelerator = platform::Accelerator::GPU;
        /// The square input size (px, a multiple of 32) for a model whose input reports 1 × 1
        /// pixels, as the published multi-pose models do (their input size is free).
        int inputSize = 256;
    };

    MoveNetMultiPose(const Options& options, const ml::ImageModelServices& services);

    /// As MoveNetSinglePose::InvokeAsync; the pointer is GetResults()'s array.
    platform::Task<const std::vector<MoveNetPoseWithBoundingBox>*> InvokeAsync(
            platform::gfx::TextureHandle inputTex, platform::TaskScheduler& tasks,
            platform::CancellationToken cancellationToken,
            platform::FramePhase timing = platform::FramePhase::UPDATE);
    /// The poses of the last Invoke, one per slot (the same array every call).
    const std::vector<MoveNetPoseWithBoundingBox>& GetResults();

    /// Decodes [N, 56] rows into `poses` (resized to N).
    static void Decode(
            const std::vector<float>& rows, std::vector<MoveNetPoseWithBoundingBox>& poses);

    int maxPoses() const { return static_cast<int>(poses_.size()); }

private:
    std::vector<MoveNetPoseWithBoundingBox> poses_;
};

}  // namespace vision
