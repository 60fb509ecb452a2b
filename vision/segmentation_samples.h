// The segmentation demo screens: DeepLab's colour-coded classes and the selfie mask.
#pragma once

#include <memory>

#include "ml/camera_sample.h"
#include "platform/scene/component.h"
#include "platform/ui/graphic.h"
#include "vision/deep_lab.h"
#include "vision/selfie_segmentation.h"

namespace vision {

/// Controller of the semantic segmentation screen: on every camera frame it runs DeepLab,
/// shows the picture as the model saw it in `cameraView` and the
/// label picture in `outputView`.
///
/// Threading: main thread. A model that cannot be loaded is logged at error level and the
/// screen carries on without it.
class DeepLabSample : public platform::Component {
public:
    explicit DeepLabSample(ml::CameraSampleContext context) : context_(std::move(context)) {}

    platform::ui::RawImage* cameraView = nullptr;
    platform::ui::RawImage* outputView = nullptr;
    DeepLab::Options options;

    void OnTextureUpdate(platform::gfx::TextureHandle texture);
    const DeepLab* deepLab() const { return deepLab_.get(); }

protected:
    void Start() override;
    void OnDestroy() override;

private:
    ml::CameraSampleContext context_;
    std::unique_ptr<DeepLab> deepLab_;
    platform::ListenerId listener_{};
};

/// Controller of the selfie segmentation screen: on every camera frame it runs the model and
/// shows the filtered mask in `outputView` (and the camera picture in `cameraView` when set).
/// Changing `options.sigmaColor` changes the filter from the next frame on.
///
/// Threading: main thread. A model that cannot be loaded is logged at error level and the
/// screen carries on without it.
class SelfieSegmentationSample : public platform::Component {
public:
    explicit SelfieSegmentationSample(ml::CameraSampleContext context)
            : context_(std::move(context)) {}

    platform::ui::RawImage* cameraView = nullptr;
    platform::ui::RawImage* outputView = nullptr;
    SelfieSegmentation::Options options;

    void OnTextureUpdate(platform::gfx::TextureHandle texture);
    SelfieSegmentation* segmentation() const { return segmentation_.get(); }

protected:
    void Start() override;
    void OnDestroy() override;

private:
    ml::CameraSampleContext context_;
    std::unique_ptr<SelfieSegmentation> segmentation_;
    platform::ListenerId listener_{};
};

}  // namespace vision
