// Object detection: copying the post-processed outputs and reshaping them into results.
#include "vision/ssd.h"

#include <algorithm>
#include <cmath>

#include "vision/tensor_output.h"

namespace vision {

// Runs the detector and reshapes its three output tensors into a fixed array of ten results.
// Invoke copies boxes, classes and scores into buffers whose sizes the constructor fixes;
// GetResults then decodes them slot by slot through ToResult. Decoding is separate from inference,
// so results stay those of the last Invoke, and the returned array is overwritten by the next
// GetResults call.
SSD::SSD(const Options& options, const ml::ImageModelServices& services)
        : BaseImageModel(options.modelPath, options.accelerator, services),
          outputs0_(MAX_DETECTION * 4, 0.0f),
          outputs1_(MAX_DETECTION, 0.0f),
          outputs2_(MAX_DETECTION, 0.0f) {
    resizeOptions.aspectMode = options.aspectMode;
    if (interpreter->OutputCount() < 3) {
        throw std::invalid_argument(
                options.modelPath + " has no boxes, classes and scores outputs");
    }
}

void SSD::Invoke(platform::gfx::TextureHandle inputTex) {
    ToTensor(inputTex);
    interpreter->SetInputTensorData<std::uint8_t>(0, input0);
    interpreter->Invoke();
    // A model may report fewer than ten slots; the rest stay zero.
    auto copy = [&](int index, std::vector<float>& out) {
        // Reading through scratch_ keeps the destination at its fixed size whatever the model
        // reports: values beyond ten slots are dropped, and clearing first removes leftovers from
        // the previous frame.
        ReadOutputAsFloats(*interpreter, index, scratch_);
        std::fill(out.begin(), out.end(), 0.0f);
        std::copy_n(scratch_.begin(), std::min(scratch_.size(), out.size()), out.begin());
    };
    copy(0, outputs0_);
    copy(1, outputs1_);
    copy(2, outputs2_);
}

// Flips the box from y down to y up. Top 0.2, left 0.1, bottom 0.6, right 0.5 give x 0.1, y 0.8,
// width 0.4 and height 0.8 - 0.4 = 0.4, so y is the upper edge. A class index that is NaN,
// infinite or too large becomes -1.
SSD::Result SSD::ToResult(const float* box, float classIndex, float score) {
    const float top = box[0], left = box[1], bottom = box[2], right = box[3];
    Result result;
    // Truncation toward zero; a value no int holds is no class.
    result.classID = std::isfinite(classIndex) && std::fabs(classIndex) < 2.0e9f
            ? static_cast<int>(classIndex)
            : -1;
    result.score = score;
    result.rect = {left, 1.0f - top, right - left, (1.0f - top) - (1.0f - bottom)};
    return result;
}

const std::array<SSD::Result, SSD::MAX_DETECTION>& SSD::GetResults() {
    for (int i = 0; i < MAX_DETECTION; ++i) {
        results_[i] = ToResult(outputs0_.data() + i * 4, outputs1_[i], outputs2_[i]);
    }
    return results_;
}

}  // namespace vision
