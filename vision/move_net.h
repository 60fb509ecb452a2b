// MoveNet single pose: 17 keypoints of one person, read straight from the model's output.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "ml/base_image_model.h"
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

/// MoveNet single pose on the 8-bit image-model base (pixel values 0 ... 255). Output 0 is
/// [1, 1, 17, 3] rows of (y, x, score); 8-bit outputs are dequantized.
///
/// Threading: main thread. Construction throws for a missing model, an input of another type
/// or an output that is not [.., .., 17, 3].
///
///     vision::MoveNetSinglePose moveNet({.modelPath =
///     "movenet_singlepose_lightning_int8.tflite"}); moveNet.Invoke(cameraTexture); const
///     vision::MoveNetPose& pose = moveNet.GetResult();
class MoveNetSinglePose : public ml::BaseImageModel<std::uint8_t> {
public:
    struct Options {
        std::string modelPath;
        ml::AspectMode aspectMode = ml::AspectMode::Fit;
    };

    MoveNetSinglePose(const Options& options, const ml::ImageModelServices& services);

    void Invoke(platform::gfx::TextureHandle inputTex) override;
    /// Converts on the main thread, runs the interpreter on a worker, comes back to the main
    /// thread at `timing` (TaskCancelled when the token was cancelled meanwhile) and decodes
    /// there. One pass at a time.
    platform::Task<const MoveNetPose*> InvokeAsync(platform::gfx::TextureHandle inputTex,
            platform::TaskScheduler& tasks, platform::CancellationToken cancellationToken,
            platform::FramePhase timing = platform::FramePhase::UPDATE);
    /// The pose of the last Invoke (the same object every call).
    const MoveNetPose& GetResult();

    /// Decodes rows of (y, x, score).
    static void Decode(const std::vector<float>& rows, MoveNetPose& pose);

private:
    void Run();

    std::vector<float> outputs0_;
    MoveNetPose pose_;
};

}  // namespace vision
