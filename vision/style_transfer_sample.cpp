// The style transfer demo screen.
#include "vision/style_transfer_sample.h"

#include <exception>
#include <utility>
#include <vector>

#include "platform/log.h"

namespace vision {

// The screen first turns one style picture into a vector with a short-lived predictor, then keeps
// a transfer model that restyles frames as they arrive. Start checks both model files, builds the
// model and subscribes to the camera last, so no frame arrives through the listener before the
// model is ready. OnDestroy undoes this in reverse.
void StyleTransferSample::ShowStatus(const std::string& text) {
    if (statusLabel) statusLabel->SetText(text);
}

void StyleTransferSample::Start() {
    platform::Files& files = context_.models.files;
    for (const std::string& name : {predictionFileName, transferFileName}) {
        if (!files.Exists(files.StreamingAssetsPath() / name)) {
            ShowStatus("Style transfer expects\n" + (files.StreamingAssetsPath() / name).string());
            return;
        }
    }
    try {
        std::vector<float> styleBottleneck;
        {
            // The vector is the predictor's output, kept beyond the predictor.
            StylePredict predict(predictionFileName, context_.models);
            predict.Invoke(styleImage);
            // The getter returns a reference into the predictor, so the assignment has to copy
            // before the block ends.
            styleBottleneck = predict.GetStyleBottleneck();
        }
        // The pointer is set only if construction succeeds; after a throw it stays null and
        // OnCameraFrame returns at once.
        styleTransfer_ = std::make_unique<StyleTransfer>(
                transferFileName, std::move(styleBottleneck), compute, context_.models);
    } catch (const std::exception& error) {
        platform::LogError(std::string("style transfer: ") + error.what());
        ShowStatus(error.what());
        return;
    }
    ShowStatus("");
    if (context_.camera) {
        frames_ = context_.camera->textureUpdated.AddListener(
                [this](platform::gfx::TextureHandle frame) { OnCameraFrame(frame); });
        subscribed_ = true;
    }
}

void StyleTransferSample::OnCameraFrame(platform::gfx::TextureHandle texture) {
    if (!styleTransfer_) return;
    // A failed frame is reported here and does not reach the camera's event; the model stays, so
    // the next frame is tried as usual.
    try {
        styleTransfer_->Invoke(texture);
        if (preview) preview->SetTexture(styleTransfer_->GetResultTexture());
    } catch (const std::exception& error) {
        platform::LogError(std::string("style transfer: ") + error.what());
        ShowStatus(error.what());
    }
}

void StyleTransferSample::OnDestroy() {
    // The listener captures this, so it is removed before the model and the screen go away.
    if (subscribed_ && context_.camera) context_.camera->textureUpdated.RemoveListener(frames_);
    subscribed_ = false;
    styleTransfer_.reset();
}

}  // namespace vision
