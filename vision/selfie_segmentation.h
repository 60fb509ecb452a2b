// Selfie segmentation: the person in the camera picture as a smoothed mask.
#pragma once

#include <string>
#include <vector>

#include "ml/base_image_model.h"
#include "platform/gfx/compute_device.h"
#include "platform/gfx/graphics_types.h"
#include "platform/gfx/unique_handles.h"

namespace vision {

/// Separates a person from the background.
///
/// Output 0 is [1, H, W, C]. With one channel (the published selfie models) the value is the
/// person probability itself; with two channels they are (background, person) scores and the
/// probability is their softmax, 1 / (1 + e^(background − person)). The choice is made from
/// the output shape at construction. The mask is smoothed by a 3 × 3 edge-preserving
/// (bilateral) filter: spatial sigma max(1 / W, 1 / H) in texture units, colour sigma
/// `options.sigmaColor`, read again on every frame. `GetMask` runs on the processor. With
/// `Options::compute` (the "SelfieSegmentation" program: kernels "LabelToTex" and
/// "BilateralFilter", 8 × 8 groups, dispatched W / 8 × H / 8) `GetResultTexture` makes the mask
/// on the GPU from one upload of the scores; without it the processor's mask is uploaded.
///
/// Threading: main thread. Construction throws for a missing model, an output 0 with fewer
/// than four dimensions (std::out_of_range) or with other than 1 or 2 channels.
///
///     vision::SelfieSegmentation::Options options{.modelFile = "selfie_segmentation.tflite"};
///     vision::SelfieSegmentation segmentation(options);
///     segmentation.Invoke(cameraTexture);
///     const std::vector<float>& mask = segmentation.GetMask();
class SelfieSegmentation : public ml::BaseImageModel<float> {
public:
    struct Options {
        std::string modelFile;
        ml::AspectMode aspectMode = ml::AspectMode::Fit;
        platform::Accelerator accelerator = platform::Accelerator::GPU;
        float sigmaColor = 1.0f;
        /// The program with "LabelToTex" and "BilateralFilter"; none = on the processor.
        platform::gfx::ComputeProgramHandle compute{};

        /// Sets the filter's "sigmaColor" on `compute` through `device` (nothing without one).
        void UpdateParameter(platform::gfx::ComputeDevice& device) const;
    };

    /// Keeps `options` by reference: later changes of `sigmaColor` take effect.
    SelfieSegmentation(const Options& options, const ml::ImageModelServices& services);
    ~SelfieSegmentation() override;

    void Invoke(platform::gfx::TextureHandle inputTex) override;

    /// Filtered person probability per pixel of the last Invoke (0 ... 1, row 0 = top).
    const std::vector<float>& GetMask();
    /// The mask as an RGBA texture (the value in every channel); same texture every call.
    platform::gfx::TextureHandle GetResultTexture();
    /// The mask's values as 8-bit grey, rows bottom to top like textures.
    platform::gfx::Image GetResultImage();

    /// 3 × 3 bilateral filter of a `width` × `height` grid (clamped at the border).
    static void BilateralFilter(const std::vector<float>& in, int width, int height,
            float sigmaTexel, float sigmaColor, std::vector<float>& out);

    void Dispose() noexcept override;

    int outputWidth() const { return outputWidth_; }
    int outputHeight() const { return outputHeight_; }
    int outputChannels() const { return channels_; }
    float sigmaTexel() const { return sigmaTexel_; }

private:
    void PrepareCompute(platform::gfx::ComputeDevice& device);

    const Options& options_;
    std::vector<float> output0_;
    std::vector<float> label_;
    std::vector<float> mask_;
    int outputWidth_ = 0;
    int outputHeight_ = 0;
    int channels_ = 0;
    float sigmaTexel_ = 0.0f;
    platform::gfx::TextureDevice* textures_;
    platform::gfx::TextureHandle maskTex_;
    // The GPU path.
    platform::gfx::ComputeDevice* compute_ = nullptr;
    platform::gfx::UniqueGpuBuffer labelBuffer_;
    platform::gfx::TextureHandle labelTex_;
    int kLabelToTex_ = 0;
    int kBilateralFilter_ = 0;
};

}  // namespace vision
