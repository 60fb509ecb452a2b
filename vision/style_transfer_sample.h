// The style transfer demo screen: the style picture's vector once, then every camera frame in
// that style.
#pragma once

#include <memory>
#include <string>

#include "ml/base_image_model.h"
#include "platform/camera.h"
#include "platform/scene/component.h"
#include "platform/ui/graphic.h"
#include "platform/ui/text.h"
#include "vision/style_transfer.h"

namespace vision {

/// What the screen uses; each must outlive the screen (`models.compute` runs `compute`).
/// `camera` may be null: the scene then calls OnCameraFrame itself.
struct StyleTransferSampleContext {
    ml::ImageModelServices models;
    platform::CameraSource* camera = nullptr;
};

/// Controller of the style transfer screen. When it starts it predicts the style of
/// `styleImage` once (the predictor is disposed right after, also when its run fails), makes the
/// transfer model and subscribes to the camera. Each frame is stylized into `preview`. A model
/// file that is missing or cannot be used leaves the screen idle with the reason in
/// `statusLabel` (naming the file expected).
class StyleTransferSample : public platform::Component {
public:
    std::string predictionFileName = "style_predict_quantized_256.tflite";
    std::string transferFileName = "style_transfer_quantized_dynamic.tflite";
    platform::gfx::TextureHandle styleImage;
    platform::ui::RawImage* preview = nullptr;
    platform::gfx::ComputeProgramHandle compute;
    platform::ui::Text* statusLabel = nullptr;

    explicit StyleTransferSample(StyleTransferSampleContext context) : context_(context) {}

    /// Stylizes one frame into `preview`; nothing before the model exists.
    void OnCameraFrame(platform::gfx::TextureHandle texture);
    const StyleTransfer* styleTransfer() const { return styleTransfer_.get(); }

protected:
    void Start() override;
    void OnDestroy() override;

private:
    void ShowStatus(const std::string& text);

    StyleTransferSampleContext context_;
    std::unique_ptr<StyleTransfer> styleTransfer_;
    platform::ListenerId frames_{};
    bool subscribed_ = false;
};

}  // namespace vision
