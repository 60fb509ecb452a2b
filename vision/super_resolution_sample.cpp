// The super resolution demo screen.
#include "vision/super_resolution_sample.h"

#include <exception>

#include "platform/log.h"

namespace vision {

// All the work happens once in Start: check the model file, build the model, run it on inputTex
// and show the texture it returns. The model is kept afterwards because it owns that texture, and
// is released in OnDestroy.
void SuperResolutionSample::Start() {
    platform::Files& files = models_.files;
    if (!files.Exists(files.StreamingAssetsPath() / fileName)) {
        if (statusLabel) {
            statusLabel->SetText("Super resolution expects\n" +
                    (files.StreamingAssetsPath() / fileName).string());
        }
        return;
    }
    try {
        superResolution_ = std::make_unique<SuperResolution>(fileName, compute, models_);
        // Invoke has to come before GetResult, which draws the stored output and does not run the
        // model.
        superResolution_->Invoke(inputTex);
        if (outputImage) outputImage->SetTexture(superResolution_->GetResult());
        if (statusLabel) {
            statusLabel->SetText(std::to_string(superResolution_->width()) + " x " +
                    std::to_string(superResolution_->height()) + " -> " +
                    std::to_string(superResolution_->outputWidth()) + " x " +
                    std::to_string(superResolution_->outputHeight()));
        }
    } catch (const std::exception& error) {
        platform::LogError(std::string("super resolution: ") + error.what());
        if (statusLabel) statusLabel->SetText(error.what());
        // Dropping the model after a failure makes superResolution() return null rather than a
        // model whose run did not finish.
        superResolution_.reset();
    }
}

}  // namespace vision
