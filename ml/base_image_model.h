// The image-model base: a model file's interpreter and the conversion of pictures into its
// input tensor through a platform::ImageToTensorConverter.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "ml/resize_options.h"
#include "platform/files.h"
#include "platform/gfx/compute_device.h"
#include "platform/gfx/texture_device.h"
#include "platform/image_to_tensor_converter.h"
#include "platform/inference.h"
#include "platform/scene/math.h"
#include "platform/tasks.h"

namespace ml {

/// What an image model is built from. Each must outlive the models built from it.
struct ImageModelServices {
    platform::Files& files;
    platform::InterpreterFactory& interpreters;
    platform::ImageToTensorConverterFactory& converters;
    /// Sizes of the pictures to convert.
    platform::gfx::TextureDevice& textures;
    /// Runs the wrappers' GPU post-processing kernels; null where none runs.
    platform::gfx::ComputeDevice* compute = nullptr;
    /// Moves the wrappers' async passes to the workers and back; null where none runs.
    platform::TaskScheduler* tasks = nullptr;

    /// The compute device; a wrapper asked for GPU post-processing without one throws
    /// std::invalid_argument.
    platform::gfx::ComputeDevice& Compute() const;
    /// The task scheduler; an async pass without one throws std::logic_error.
    platform::TaskScheduler& Tasks() const;
};

namespace detail {

/// Model input 0 [1, height, width, channels].
struct ImageInput {
    int width = 0;
    int height = 0;
    int channels = 0;
};

/// Builds the interpreter of `modelPath` in the streaming-assets folder, read in place (mapped)
/// by the factory, with the accelerator's options (std::invalid_argument for an unknown
/// accelerator, platform::FileError for a missing file).
std::unique_ptr<platform::Interpreter> CreateInterpreter(const ImageModelServices& services,
        const std::string& modelPath, platform::Accelerator accelerator);
/// Checks input tensor 0, resizes every input to the shape the model reports (input 0 to
/// `unsizedInput` × `unsizedInput` when it reports 1 × 1 pixels and `unsizedInput` > 0) and
/// allocates the tensors once (std::invalid_argument for an input 0 that is not
/// [1, h, w, 1 ... 4] of `type`).
ImageInput PrepareInputs(platform::Interpreter& interpreter, const std::string& modelPath,
        platform::TensorElementType type, int unsizedInput = 0);

template <typename T>
constexpr platform::TensorElementType ElementTypeOf() {
    if constexpr (std::is_same_v<T, float>) return platform::TensorElementType::FLOAT32;
    if constexpr (std::is_same_v<T, std::uint8_t>) return platform::TensorElementType::UINT8;
    return platform::TensorElementType::INT32;
}

}  // namespace detail

/// Base of the image-model wrappers. `T` is the input tensor's element type: float (pixel
/// values / 255), uint8_t or int32_t (pixel values 0 ... 255).
///
/// Construction maps `modelPath` of the streaming-assets folder, builds the interpreter
/// with the accelerator's options (NONE and XNNPACK: one thread per processor core), takes the
/// input size from input tensor 0 [1, height, width, channels], resizes every input tensor to
/// the shape the model reports, allocates the tensors once and the input buffer once, and
/// makes its picture converter. Failures reach the caller as exceptions (FileError,
/// ModelError, std::invalid_argument for a bad accelerator or an input tensor that is not
/// [1, h, w, c] of T, GraphicsError for a converter that cannot be made); whatever was built
/// is released.
///
/// Threading: construction, conversion and Dispose on the main thread; the interpreter may be
/// run on a worker between conversions (one pass at a time).
///
///     class FaceDetect : public ml::BaseImageModel<float> {
///     public:
///         FaceDetect(const std::string& path, const ml::ImageModelServices& services)
///                 : BaseImageModel(path, platform::Accelerator::GPU, services) {}
///         void Invoke(platform::gfx::TextureHandle inputTex) override {
///             ToTensor(inputTex);
///             interpreter->SetInputTensorData<float>(0, input0);
///             interpreter->Invoke();
///         }
///     };
template <typename T>
class BaseImageModel {
    static_assert(std::is_same_v<T, float> || std::is_same_v<T, std::uint8_t> ||
                    std::is_same_v<T, std::int32_t>,
            "image models take float, uint8_t or int32_t input tensors");

public:
    /// `unsizedInput` > 0: the square size a model whose input 0 reports 1 × 1 pixels (a free
    /// input size, as the multi-pose models have) is run at.
    BaseImageModel(const std::string& modelPath, platform::Accelerator accelerator,
            const ImageModelServices& services, int unsizedInput = 0)
            : textures_(services.textures) {
        interpreter = detail::CreateInterpreter(services, modelPath, accelerator);
        try {
            const detail::ImageInput input = detail::PrepareInputs(
                    *interpreter, modelPath, detail::ElementTypeOf<T>(), unsizedInput);
            width_ = input.width;
            height_ = input.height;
            channels_ = input.channels;
            input0.assign(static_cast<std::size_t>(height_) * static_cast<std::size_t>(width_) *
                            static_cast<std::size_t>(channels_),
                    T{});
            resizeOptions.width = width_;
            resizeOptions.height = height_;
            converter_ = services.converters.CreateConverter();
        } catch (...) {
            converter_.reset();
            interpreter.reset();
            throw;
        }
    }

    virtual ~BaseImageModel() { BaseImageModel::Dispose(); }
    BaseImageModel(const BaseImageModel&) = delete;
    BaseImageModel& operator=(const BaseImageModel&) = delete;

    /// Releases the interpreter and the converter (its render target, material and buffer).
    /// Safe to call twice.
    virtual void Dispose() noexcept {
        interpreter.reset();
        converter_.reset();
    }

    /// Converts `inputTex`, runs the model and keeps its outputs (each wrapper's own).
    virtual void Invoke(platform::gfx::TextureHandle inputTex) = 0;

    /// Model input size (from input tensor 0).
    int width() const { return width_; }
    int height() const { return height_; }
    int channels() const { return channels_; }

    /// The transform material: draws a texture exactly as it was fitted for the model.
    platform::gfx::MaterialHandle transformMat() const { return Converter().TransformMaterial(); }
    /// The last converted picture (the model-input-sized render target).
    platform::gfx::TextureHandle inputTex() const { return Converter().LastPicture(); }

    /// How pictures are drawn into the model input; starts at the model size and Fill.
    ResizeOptions resizeOptions;

protected:
    /// Whole-picture conversion into `input0` with `resizeOptions` (not cleared first).
    void ToTensor(platform::gfx::TextureHandle inputTex) {
        Converter().Convert(WholePicture(inputTex), Tensor());
    }

    /// Conversion through a crop matrix as vertex transform, on a black background, sampling
    /// the texture rectangle of `resizeOptions`' aspect mode.
    void ToTensor(platform::gfx::TextureHandle inputTex, const platform::Matrix4x4& cropMatrix) {
        Converter().Convert(Crop(inputTex, cropMatrix), Tensor());
    }

    /// Conversion of a picture that already has the model size, without a further resize.
    void ToTensorWithoutResize(platform::gfx::TextureHandle texture) {
        platform::ImageToTensorRequest request = Request(texture);
        request.direct = true;
        Converter().Convert(request, Tensor());
    }

    /// Asynchronous forms: completed once `input0` holds the picture. `input0` must not be
    /// touched until then.
    platform::Completion<void> ToTensorAsync(platform::gfx::TextureHandle inputTex) {
        return Converter().ConvertAsync(WholePicture(inputTex), Tensor());
    }
    platform::Completion<void> ToTensorAsync(
            platform::gfx::TextureHandle inputTex, const platform::Matrix4x4& cropMatrix) {
        return Converter().ConvertAsync(Crop(inputTex, cropMatrix), Tensor());
    }

    platform::ImageToTensorConverter& Converter() const {
        if (!converter_) throw std::logic_error("image model used after Dispose");
        return *converter_;
    }

    std::unique_ptr<platform::Interpreter> interpreter;
    /// The input buffer [height][width][channels], allocated once.
    std::vector<T> input0;

private:
    platform::ImageToTensorRequest Request(platform::gfx::TextureHandle source) const {
        platform::ImageToTensorRequest request;
        request.source = source;
        request.width = width_;
        request.height = height_;
        request.channels = channels_;
        return request;
    }

    // The picture turned and mirrored about the centre, at the size of `resizeOptions`.
    platform::ImageToTensorRequest WholePicture(platform::gfx::TextureHandle inputTex) const {
        const platform::gfx::TextureDesc desc = textures_.GetTextureDesc(inputTex);
        platform::ImageToTensorRequest request = Request(inputTex);
        request.width = resizeOptions.width;
        request.height = resizeOptions.height;
        request.uvRect = GetTextureST(desc.width, desc.height, resizeOptions);
        request.transform = GetVertTransform(resizeOptions.rotationDegree,
                resizeOptions.mirrorHorizontal, resizeOptions.mirrorVertical);
        return request;
    }

    // The crop of `inputTex` at the model size.
    platform::ImageToTensorRequest Crop(
            platform::gfx::TextureHandle inputTex, const platform::Matrix4x4& cropMatrix) const {
        const platform::gfx::TextureDesc desc = textures_.GetTextureDesc(inputTex);
        platform::ImageToTensorRequest request = Request(inputTex);
        request.uvRect = GetTextureST(desc.width, desc.height, resizeOptions);
        request.transform = cropMatrix;
        request.clearBackground = true;
        return request;
    }

    platform::TensorBuffer Tensor() { return platform::TensorBuffer::Of(std::span<T>(input0)); }

    platform::gfx::TextureDevice& textures_;
    int width_ = 0;
    int height_ = 0;
    int channels_ = 0;
    std::unique_ptr<platform::ImageToTensorConverter> converter_;
};

}  // namespace ml
