// The GPU-bound segmentation demo screen.
#include "vision/gpu_bind_sample.h"

#include <exception>

#include "platform/log.h"

namespace vision {

// Runs one picture through a segmentation model every frame and shows the result in an image.
// Start sets the label and launches StartSequence, which waits for the end of the frame, checks
// that the model file exists, builds the segmentation and then loops until OnDestroy stops the
// task.
void GpuBindSample::Start() {
    const bool bound =
            useBinding && GpuBindSegmentation::IsGpuBindingSupported(context_.segmentation.api);
    if (infoLabel) infoLabel->SetText(bound ? "Binding: On" : "Binding Off");
    task_ = context_.tasks.Start(StartSequence(), destroyCancellationToken());
}

platform::Task<> GpuBindSample::StartSequence() {
    co_await platform::EndOfFrame();
    platform::Files& files = context_.segmentation.files;
    if (!files.Exists(files.StreamingAssetsPath() / fileName)) {
        if (infoLabel) {
            infoLabel->SetText("The GPU-bound demo expects\n" +
                    (files.StreamingAssetsPath() / fileName).string());
        }
        co_return;
    }
    try {
        segmentation_ = std::make_unique<GpuBindSegmentation>(
                context_.segmentation, fileName, inputTex, programs, useBinding);
    } catch (const std::exception& error) {
        platform::LogError(std::string("GPU-bound demo: ") + error.what());
        if (infoLabel) infoLabel->SetText(error.what());
        co_return;
    }
    // Set once is enough, as every Invoke draws into this same texture.
    if (outputImage) outputImage->SetTexture(segmentation_->outputTex());
    for (;;) {
        segmentation_->Invoke();
        ++framesRun_;
        co_await platform::EndOfFrame();
    }
}

void GpuBindSample::OnDestroy() {
    // The task stops first because its loop dereferences segmentation_.
    task_.Stop();
    segmentation_.reset();
}

}  // namespace vision
