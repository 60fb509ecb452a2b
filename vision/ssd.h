// Object detection with a quantized single-shot detector whose model does its own
// post-processing (ten best boxes, classes and scores).
#pragma once

#include <array>
#include <string>
#include <vector>

#include "ml/base_image_model.h"
#include "platform/scene/math.h"

namespace vision {

/// Detects objects in the camera picture (8-bit input tensor of pixel values 0 ... 255).
///
/// Outputs 0 ... 2 are the boxes [1, 10, 4] (top, left, bottom, right; fractions of the input,
/// y down), class indices [1, 10] and scores [1, 10], as the model's detection post-process
/// writes them. `GetResults` reshapes them without threshold, sorting or suppression.
///
/// Threading: main thread. Construction failures throw.
///
///     vision::SSD ssd({.modelPath = "coco_ssd_mobilenet_v1_1.0_quant_2018_06_29.tflite"});
///     ssd.Invoke(cameraTexture);
///     for (const vision::SSD::Result& r : ssd.GetResults()) { ... }
class SSD : public ml::BaseImageModel<std::uint8_t> {
public:
    static constexpr int MAX_DETECTION = 10;

    struct Options {
        std::string modelPath;
        ml::AspectMode aspectMode = ml::AspectMode::Fit;
        platform::Accelerator accelerator = platform::Accelerator::GPU;
    };

    struct Result {
        int classID = 0;
        float score = 0.0f;
        /// Normalised, y up: x = left, y = 1 − top, width, height.
        platform::Rect rect;
    };

    SSD(const Options& options, const ml::ImageModelServices& services);

    void Invoke(platform::gfx::TextureHandle inputTex) override;
    /// The ten slots of the last Invoke in the model's order (the same array every call).
    const std::array<Result, MAX_DETECTION>& GetResults();

    /// Decodes one slot: boxes (top, left, bottom, right), class index and score.
    static Result ToResult(const float* box, float classIndex, float score);

private:
    std::vector<float> outputs0_;  // [10, 4]
    std::vector<float> outputs1_;  // [10]
    std::vector<float> outputs2_;  // [10]
    std::vector<float> scratch_;
    std::array<Result, MAX_DETECTION> results_{};
};

}  // namespace vision
