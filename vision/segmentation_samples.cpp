// The segmentation demo screens.
#include "vision/segmentation_samples.h"

#include <exception>

#include "platform/log.h"

namespace vision {

// Runs two camera-driven segmentation screens that share one life cycle. Start builds the model
// and only then subscribes to the camera's texture event; each event runs the model and hands its
// result texture to the output view; OnDestroy unsubscribes before disposing of the model. If
// construction throws, Start returns without subscribing, so the handler, which dereferences the
// model unchecked, is not registered.
void DeepLabSample::Start() {
    try {
        deepLab_ = std::make_unique<DeepLab>(options, context_.models);
    } catch (const std::exception& error) {
        platform::LogError(std::string("semantic segmentation screen: ") + error.what());
        return;
    }
    listener_ = context_.camera.textureUpdated.AddListener(
            [this](platform::gfx::TextureHandle texture) { OnTextureUpdate(texture); });
}

void DeepLabSample::OnTextureUpdate(platform::gfx::TextureHandle texture) {
    deepLab_->Invoke(texture);
    if (cameraView) context_.ShowModelInput(*cameraView, deepLab_->resizeOptions);
    if (outputView) outputView->SetTexture(deepLab_->GetResultTexture());
}

void DeepLabSample::OnDestroy() {
    if (listener_) context_.camera.textureUpdated.RemoveListener(listener_);
    if (deepLab_) deepLab_->Dispose();
}

void SelfieSegmentationSample::Start() {
    try {
        // The model keeps a reference to this component's options, which is how edits to
        // sigmaColor reach it. The options member is declared before segmentation_ and is
        // therefore destroyed after it.
        segmentation_ = std::make_unique<SelfieSegmentation>(options, context_.models);
    } catch (const std::exception& error) {
        platform::LogError(std::string("selfie segmentation screen: ") + error.what());
        return;
    }
    listener_ = context_.camera.textureUpdated.AddListener(
            [this](platform::gfx::TextureHandle texture) { OnTextureUpdate(texture); });
}

void SelfieSegmentationSample::OnTextureUpdate(platform::gfx::TextureHandle texture) {
    segmentation_->Invoke(texture);
    if (cameraView) context_.ShowModelInput(*cameraView, segmentation_->resizeOptions);
    if (outputView) outputView->SetTexture(segmentation_->GetResultTexture());
}

void SelfieSegmentationSample::OnDestroy() {
    if (listener_) context_.camera.textureUpdated.RemoveListener(listener_);
    if (segmentation_) segmentation_->Dispose();
}

}  // namespace vision
