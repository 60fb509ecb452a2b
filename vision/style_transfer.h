// Artistic style transfer: a style picture becomes a style vector once (StylePredict), and each
// camera frame is rendered in that style (StyleTransfer).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ml/base_image_model.h"
#include "platform/gfx/compute_device.h"
#include "vision/tensor_picture.h"

namespace vision {

/// Turns a style picture into its style vector (the style bottleneck), on the float image-model
/// base with the accelerator GPU (Fill). Output 0 is [1, 1, 1, S]; S floats are kept.
///
/// Threading: main thread. Construction throws for a missing model, an input that is not
/// [1, h, w, c] float, or an output 0 with fewer than four dimensions (std::out_of_range).
///
///     vision::StylePredict predict("style_predict_quantized_256.tflite", services);
///     predict.Invoke(styleTexture);
///     std::vector<float> style = predict.GetStyleBottleneck();  // outlives `predict`
class StylePredict : public ml::BaseImageModel<float> {
public:
    StylePredict(const std::string& modelPath, const ml::ImageModelServices& services);

    void Invoke(platform::gfx::TextureHandle inputTex) override;
    /// The style vector of the last Invoke.
    const std::vector<float>& GetStyleBottleneck() const { return output0_; }

private:
    std::vector<float> output0_;
};

/// Renders a picture in a style: input 0 the picture (float, Fill), input 1 the style vector
/// given at construction, output 0 [1, H, W, 3] the stylized picture with values 0 ... 1.
///
/// `compute` is the "StyleTransfer" program, run on the services' compute device: kernel 0
/// reads "InputTensor" (three floats per pixel, rows from the top) and writes "OutputTexture"
/// (four 32-bit float channels). Without a program (an invalid handle) the processor draws the
/// result (RGBA8).
///
/// Threading: main thread. Construction throws as StylePredict, and std::invalid_argument
/// when input 1 does not hold as many floats as the style vector, output 0 is not
/// [1, H, W, 3] or a program is given without a compute device.
class StyleTransfer : public ml::BaseImageModel<float> {
public:
    StyleTransfer(const std::string& modelPath, std::vector<float> styleBottleneck,
            platform::gfx::ComputeProgramHandle compute, const ml::ImageModelServices& services);
    ~StyleTransfer() override;

    void Invoke(platform::gfx::TextureHandle inputTex) override;
    /// The stylized picture of the last Invoke (the same texture every call).
    platform::gfx::TextureHandle GetResultTexture();
    /// The texture GetResultTexture draws into (invalid after Dispose).
    platform::gfx::TextureHandle resultTexture() const {
        return outputTex_ ? outputTex_->texture() : platform::gfx::TextureHandle();
    }
    /// The stylized picture as RGBA8 (rows bottom to top).
    platform::gfx::Image GetResultImage() const;

    int outputWidth() const { return layout_.width; }
    int outputHeight() const { return layout_.height; }
    const std::vector<float>& output0() const { return output0_; }

    void Dispose() noexcept override;

private:
    std::vector<float> styleBottleneck_;
    std::vector<float> output0_;
    TensorPictureLayout layout_;
    std::optional<TensorPicture> outputTex_;
};

}  // namespace vision
