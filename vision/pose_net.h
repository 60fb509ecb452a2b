// PoseNet: one person's 17 keypoints from keypoint heatmaps refined by offset vectors.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "ml/base_image_model.h"
#include "platform/tasks.h"
#include "vision/body_parts.h"

namespace vision {

/// The decoding shared by the float and the 8-bit PoseNet models.
///
/// Heatmaps [H, W, K] hold logits; offsets [H, W, 2K] hold y offsets (channels 0 ... K − 1)
/// and x offsets (K ... 2K − 1) in input pixels. For each keypoint the cell with the highest
/// heatmap value (the first in row-major order among equal ones) is refined by its offsets:
/// x = (offset_x + cx / (W − 1) × W_in) / W_in, y = (offset_y + cy / (H − 1) × H_in) / H_in.
/// On a square heatmap both divisors are H − 1; taking each axis's own count keeps the
/// 353 × 481 model's columns on its 16-pixel grid.
class PoseNetDecoder {
public:
    struct Result {
        BodyPart part = BodyPart::NOSE;
        float confidence = 0.0f;  ///< sigmoid of the best heatmap value
        float x = 0.0f;           ///< fraction of the input width
        float y = 0.0f;           ///< fraction of the input height, y down
    };
    struct ArgMaxResult {
        int x = 0;
        int y = 0;
        float score = 0.0f;
    };

    /// x ← 1 / (e^(−x) + 1), in place.
    static void ApplySigmoid(std::vector<float>& values);
    /// Best cell per keypoint of a [height, width, keypoints] array into `out` (resized).
    static void ArgMax2D(const std::vector<float>& scores, int height, int width, int keypoints,
            std::vector<ArgMaxResult>& out);

    /// Decodes heatmaps (made probabilities in place) and offsets into 17 results.
    void Decode(std::vector<float>& heatmaps, const std::vector<float>& offsets, int height,
            int width, int inputWidth, int inputHeight);

    const std::array<Result, BODY_PART_COUNT>& results() const { return results_; }

private:
    std::vector<ArgMaxResult> argMaxResults_;
    std::array<Result, BODY_PART_COUNT> results_{};
};

/// PoseNet on the image-model base, for float (pixel / 255) or 8-bit (pixel value) inputs;
/// 8-bit outputs are dequantized with their scale and zero point. Output 0 is the heatmap and
/// output 1 the short offsets; a mid-offset output (the multi-person decoder's) is not read.
///
/// Threading: main thread; `GetResults` on any one thread that owns the model for the pass.
/// Construction throws for a missing model, an input of another type (std::invalid_argument),
/// outputs with fewer than four dimensions (std::out_of_range) or offsets that do not match
/// the heatmap.
///
///     vision::QuantizedPoseNet poseNet("posenet_mobilenet_v1_075_353_481_quant.tflite");
///     poseNet.Invoke(cameraTexture);
///     const auto& keypoints = poseNet.GetResults();
template <typename T>
class BasicPoseNet : public ml::BaseImageModel<T> {
public:
    using Result = PoseNetDecoder::Result;

    explicit BasicPoseNet(const std::string& modelPath, const ml::ImageModelServices& services);

    void Invoke(platform::gfx::TextureHandle inputTex) override;
    /// Converts on the main thread, runs and decodes on a worker and comes back to the main
    /// thread at `timing` (TaskCancelled when the token was cancelled meanwhile), with the
    /// results array. One pass at a time.
    platform::Task<const std::array<Result, BODY_PART_COUNT>*> InvokeAsync(
            platform::gfx::TextureHandle inputTex, platform::TaskScheduler& tasks,
            platform::CancellationToken cancellationToken,
            platform::FramePhase timing = platform::FramePhase::UPDATE);
    /// Decodes the last Invoke (17 results, the same array every call).
    const std::array<Result, BODY_PART_COUNT>& GetResults();

    int heatmapWidth() const { return width_; }
    int heatmapHeight() const { return height_; }

private:
    void Run();

    std::vector<float> outputs0_;
    std::vector<float> outputs1_;
    int width_ = 0;
    int height_ = 0;
    PoseNetDecoder decoder_;
};

using PoseNet = BasicPoseNet<float>;
using QuantizedPoseNet = BasicPoseNet<std::uint8_t>;

extern template class BasicPoseNet<float>;
extern template class BasicPoseNet<std::uint8_t>;

}  // namespace vision
