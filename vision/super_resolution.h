// Super resolution: a small picture enlarged by a model (50 × 50 → 200 × 200 for the usual
// one), its output shown through a compute kernel.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ml/base_image_model.h"
#include "platform/gfx/compute_device.h"
#include "vision/tensor_picture.h"

namespace vision {

/// Enlarges a picture, on the float image-model base with the accelerator GPU (Fill).
///
/// A plain picture (a texture that is not a render target) of exactly the model's input size
/// is copied into the input tensor pixel by pixel with values 0 ... 255 (no resize, no
/// scaling); anything else goes through the base's conversion. Output 0 is
/// [1, outputHeight, outputWidth, C] with values 0 ... 255.
///
/// `compute` is the "SuperResolution" program, run on the services' compute device: kernel 0
/// reads "InputBuffer" (C floats per pixel, rows from the top) and writes "OutputImage"
/// (RGBA8), using "Width", "Height" and "Channels". Without a program (an invalid handle) the
/// processor draws the result.
///
/// Threading: main thread. Construction throws for a missing model, an input that is not
/// [1, h, w, c] float, an output 0 with fewer than four dimensions (std::out_of_range) or with
/// more than four channels, std::invalid_argument for a program without a compute device.
///
///     vision::SuperResolution sr(
///             "esrgan.tflite", device.LoadComputeProgram("SuperResolution"), services);
///     sr.Invoke(picture);
///     raw.SetTexture(sr.GetResult());
class SuperResolution : public ml::BaseImageModel<float> {
public:
    SuperResolution(const std::string& modelPath, platform::gfx::ComputeProgramHandle compute,
            const ml::ImageModelServices& services);
    ~SuperResolution() override;

    void Invoke(platform::gfx::TextureHandle inputTex) override;
    /// The enlarged picture of the last Invoke (the same texture every call).
    platform::gfx::TextureHandle GetResult();
    /// The enlarged picture as RGBA8 (rows bottom to top).
    platform::gfx::Image GetResultImage() const;

    /// True for a plain picture (not a render target) of the model's input size.
    bool IsConvertSkippable(platform::gfx::TextureHandle tex) const;
    /// Copies an RGBA8 picture (rows bottom to top) of the model's input size into `input`
    /// [height][width][channels]: the picture's top row lands in row 0, values 0 ... 255,
    /// alpha dropped. std::invalid_argument for another size.
    static void ToTensorDirect(const platform::gfx::Image& picture, std::vector<float>& input,
            int width, int height, int channels);

    int outputWidth() const { return layout_.width; }
    int outputHeight() const { return layout_.height; }
    const std::vector<float>& output0() const { return output0_; }
    /// True when the last Invoke took the direct copy.
    bool lastInvokeWasDirect() const { return lastDirect_; }

    void Dispose() noexcept override;

private:
    platform::gfx::TextureDevice* textures_;
    std::vector<float> output0_;
    TensorPictureLayout layout_;
    std::optional<TensorPicture> resultTexture_;
    bool lastDirect_ = false;
};

}  // namespace vision
