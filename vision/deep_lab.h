// Semantic segmentation: per-pixel scores of 21 classes turned into a colour-coded label
// picture.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "ml/base_image_model.h"
#include "platform/gfx/compute_device.h"
#include "platform/gfx/graphics_types.h"
#include "platform/gfx/unique_handles.h"

namespace vision {

/// An 8-bit-per-channel colour.
struct Color32 {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Color32&) const = default;
};

/// Segments the camera picture into 21 classes (class 0: background).
///
/// The model's output 0 is [1, H, W, C] class scores (C = 21). Each pixel takes the class of
/// its highest score (the first among equal ones) and that class's colour of COLOR_TABLE.
/// With `Options::compute` (the "DeepLab" compute program: kernels "Init" and "LabelToTex")
/// the label picture is made on the GPU: one upload of H × W × 21 floats and one 32 × 32
/// dispatch per frame. Without it the processor colours the picture and uploads it. Either way
/// the texture is made once and reused. `GetLabels` is always the processor's arg-max.
///
/// Threading: main thread. Construction failures (missing model, an output 0 with fewer than
/// four dimensions: std::out_of_range) throw.
///
///     vision::DeepLab deepLab({.modelFile = "deeplabv3.tflite"});
///     deepLab.Invoke(cameraTexture);
///     platform::gfx::TextureHandle labels = deepLab.GetResultTexture();
class DeepLab : public ml::BaseImageModel<float> {
public:
    static constexpr int CLASS_COUNT = 21;
    /// One colour per class, 0xAARRGGBB.
    static constexpr std::array<std::uint32_t, CLASS_COUNT> COLOR_TABLE = {0xFF000000, 0xFF803E75,
            0xFFFF6800, 0xFFA6BDD7, 0xFFC10020, 0xFFCEA262, 0xFF817066, 0xFF007D34, 0xFFF6768E,
            0xFF00538A, 0xFFFF7A5C, 0xFF53377A, 0xFFFF8E00, 0xFFB32851, 0xFFF4C800, 0xFF7F180D,
            0xFF93AA00, 0xFF593315, 0xFFF13A13, 0xFF232C16, 0xFF00A1C2};
    /// Names of the classes in the order of COLOR_TABLE.
    static const std::array<const char*, CLASS_COUNT> LABELS;

    struct Options {
        std::string modelFile;
        platform::Accelerator accelerator = platform::Accelerator::GPU;
        /// The program with "Init" and "LabelToTex"; none = colour on the processor.
        platform::gfx::ComputeProgramHandle compute{};
    };

    DeepLab(const Options& options, const ml::ImageModelServices& services);
    ~DeepLab() override;

    /// Converts the texture (Fill), runs the model and keeps output 0.
    void Invoke(platform::gfx::TextureHandle inputTex) override;

    /// The label picture of the last Invoke (model-output size; same texture every call).
    platform::gfx::TextureHandle GetResultTexture();
    /// Class per pixel of the last Invoke, row 0 = the picture's top, row-major.
    const std::vector<std::uint8_t>& GetLabels();
    /// The colour-coded labels as an RGBA picture (rows bottom to top, like textures).
    platform::gfx::Image GetResultImage();

    /// 0xAARRGGBB as bytes.
    static Color32 ToColor(std::uint32_t c);

    void Dispose() noexcept override;

    int outputWidth() const { return outputWidth_; }
    int outputHeight() const { return outputHeight_; }
    const std::vector<float>& outputs0() const { return outputs0_; }

private:
    void PrepareCompute(
            platform::gfx::ComputeDevice& device, platform::gfx::ComputeProgramHandle program);

    std::vector<float> outputs0_;
    std::vector<std::uint8_t> labels_;
    int outputWidth_ = 0;
    int outputHeight_ = 0;
    int classes_ = 0;
    platform::gfx::TextureDevice* textures_;
    platform::gfx::TextureHandle labelTex_;
    // The GPU path.
    platform::gfx::ComputeDevice* compute_ = nullptr;
    platform::gfx::ComputeProgramHandle program_;
    platform::gfx::UniqueGpuBuffer labelBuffer_;
    platform::gfx::UniqueGpuBuffer colorTableBuffer_;
    int labelToTexKernel_ = 0;
};

}  // namespace vision
