// The super resolution demo screen: one fixed picture enlarged once when the screen starts.
#pragma once

#include <memory>
#include <string>

#include "ml/base_image_model.h"
#include "platform/scene/component.h"
#include "platform/ui/graphic.h"
#include "platform/ui/text.h"
#include "vision/super_resolution.h"

namespace vision {

/// Controller of the super resolution screen: when it starts it enlarges `inputTex` with
/// `fileName` and shows the result in `outputImage`; there is no per-frame work. A model file
/// that is missing or cannot be used leaves the reason in `statusLabel` (naming the file
/// expected).
class SuperResolutionSample : public platform::Component {
public:
    std::string fileName = "esrgan.tflite";
    platform::gfx::TextureHandle inputTex;
    platform::ui::RawImage* outputImage = nullptr;
    platform::gfx::ComputeProgramHandle compute;
    platform::ui::Text* statusLabel = nullptr;

    /// `models` must outlive the screen (`models.compute` runs `compute`).
    explicit SuperResolutionSample(ml::ImageModelServices models) : models_(models) {}

    const SuperResolution* superResolution() const { return superResolution_.get(); }

protected:
    void Start() override;
    void OnDestroy() override { superResolution_.reset(); }

private:
    ml::ImageModelServices models_;
    std::unique_ptr<SuperResolution> superResolution_;
};

}  // namespace vision
