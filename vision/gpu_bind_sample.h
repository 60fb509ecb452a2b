// The GPU-bound segmentation demo screen: one fixed picture through a small segmentation model
// every frame, with its tensors bound to GPU buffers where the device allows it.
#pragma once

#include <memory>
#include <string>

#include "platform/scene/component.h"
#include "platform/tasks.h"
#include "platform/ui/graphic.h"
#include "platform/ui/text.h"
#include "vision/gpu_bind_segmentation.h"

namespace vision {

/// What the screen uses; each must outlive the screen.
struct GpuBindSampleContext {
    GpuBindSegmentation::Context segmentation;
    platform::TaskScheduler& tasks;
};

/// Controller of the GPU-bound demo. When it starts, `infoLabel` shows "Binding: On" (binding
/// asked for and supported by the device) or "Binding Off"; at the end of the frame the model is
/// prepared and from then on `inputTex` runs through it once per frame into `outputImage`. On
/// the desktop binding is never supported, so the screen runs on the processor path. A missing
/// or unusable model shows its reason in `infoLabel` (naming the file expected).
class GpuBindSample : public platform::Component {
public:
    std::string fileName = "meet/segm_lite_v509_128x128_float16_quant.tflite";
    /// RGBA8, rows bottom to top.
    platform::gfx::Image inputTex;
    platform::ui::RawImage* outputImage = nullptr;
    platform::ui::Text* infoLabel = nullptr;
    bool useBinding = true;
    GpuBindPrograms programs;

    explicit GpuBindSample(GpuBindSampleContext context) : context_(context) {}

    /// Null until the start sequence has prepared the model.
    const GpuBindSegmentation* segmentation() const { return segmentation_.get(); }
    int framesRun() const { return framesRun_; }

protected:
    void Start() override;
    void OnDestroy() override;

private:
    platform::Task<> StartSequence();

    GpuBindSampleContext context_;
    std::unique_ptr<GpuBindSegmentation> segmentation_;
    platform::TaskHandle<> task_;
    int framesRun_ = 0;
};

}  // namespace vision
