// The image-model base: a model file's interpreter with the GPU path that turns a picture into
// its input tensor (texture resizer, texture-to-tensor converter, resize options).
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/files.h"
#include "platform/gfx/graphics_device.h"
#include "platform/inference.h"
#include "platform/ml/texture_resizer.h"
#include "platform/ml/texture_to_tensor.h"
#include "platform/services.h"
#include "platform/tasks.h"

namespace platform::ml {

namespace detail {

template <typename T>
constexpr TensorElementType ElementTypeOf() {
    if constexpr (std::is_same_v<T, float>) return TensorElementType::FLOAT32;
    if constexpr (std::is_same_v<T, std::uint8_t>) return TensorElementType::UINT8;
    return TensorElementType::INT32;
}

inline void CheckAccelerator(Accelerator accelerator) {
    switch (accelerator) {
    case Accelerator::NONE:
    case Accelerator::NNAPI:
    case Accelerator::GPU:
    case Accelerator::XNNPACK: return;
    }
    throw std::invalid_argument("unknown accelerator value " +
            std::to_string(static_cast<int>(accelerator)));
}

}  // namespace detail

/// Base of the image-model wrappers. `T` is the input tensor's element type: float (pixel
/// values / 255), uint8_t or int32_t (pixel values 0 ... 255).
///
/// Construction reads `modelPath` from the streaming-assets folder (platform::Files), builds the
/// interpreter through platform::InterpreterFactory with the accelerator's options (NONE and
/// XNNPACK: one thread per processor core), takes the input size from input tensor 0
/// [1, height, width, channels], resizes every input tensor to the shape the model reports,
/// allocates the tensors once and the input buffer once. It also needs the
/// platform::gfx::GraphicsDevice. Failures reach the caller as exceptions (FileError,
/// ModelError, std::invalid_argument for a bad accelerator or an input tensor that is not
/// [1, h, w, c] of T); whatever was built is released.
///
/// Threading: construction, conversion and Dispose on the main thread; the interpreter may be
/// run on a worker between conversions (one pass at a time).
///
///     class FaceDetect : public platform::ml::BaseImageModel<float> {
///     public:
///         explicit FaceDetect(const std::string& path)
///                 : BaseImageModel(path, platform::Accelerator::GPU) {}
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
    BaseImageModel(const std::string& modelPath, Accelerator accelerator)
            : device_(Services::Get<gfx::GraphicsDevice>()) {
        detail::CheckAccelerator(accelerator);
        Files& files = Services::Get<Files>();
        InterpreterFactory& factory = Services::Get<InterpreterFactory>();
        std::vector<std::uint8_t> model = files.ReadBytes(files.StreamingAssetsPath() / modelPath);
        const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
        interpreter = factory.CreateInterpreter(std::move(model),
                InterpreterOptions::ForAccelerator(accelerator, cores));
        try {
            const TensorInfo input = interpreter->GetInputTensorInfo(0);
            if (input.shape.size() != 4 || input.shape[0] != 1 || input.shape[1] < 1 ||
                    input.shape[2] < 1 || input.shape[3] < 1 || input.shape[3] > 4) {
                throw std::invalid_argument(
                        "input tensor 0 of " + modelPath + " is not [1, height, width, 1 ... 4]");
            }
            if (input.type != detail::ElementTypeOf<T>()) {
                throw std::invalid_argument("input tensor 0 of " + modelPath + " holds " +
                        TensorElementTypeName(input.type) + ", the wrapper expects " +
                        TensorElementTypeName(detail::ElementTypeOf<T>()));
            }
            height_ = input.shape[1];
            width_ = input.shape[2];
            channels_ = input.shape[3];
            for (int i = 0; i < interpreter->InputCount(); ++i) {
                const TensorInfo info = interpreter->GetInputTensorInfo(i);
                interpreter->ResizeInputTensor(i, info.shape);
            }
            interpreter->AllocateTensors();
            input0.assign(static_cast<std::size_t>(height_) * static_cast<std::size_t>(width_) *
                                  static_cast<std::size_t>(channels_),
                    T{});
            resizeOptions.width = width_;
            resizeOptions.height = height_;
            resizer_ = std::make_unique<TextureResizer>(device_);
            tex2tensor_ = std::make_unique<TextureToTensor>(device_);
        } catch (...) {
            resizer_.reset();
            tex2tensor_.reset();
            interpreter.reset();
            throw;
        }
    }

    virtual ~BaseImageModel() { BaseImageModel::Dispose(); }
    BaseImageModel(const BaseImageModel&) = delete;
    BaseImageModel& operator=(const BaseImageModel&) = delete;

    /// Releases the interpreter, the render target and the converter. Safe to call twice.
    virtual void Dispose() noexcept {
        interpreter.reset();
        resizer_.reset();
        tex2tensor_.reset();
    }

    /// Converts `inputTex`, runs the model and keeps its outputs (each wrapper's own).
    virtual void Invoke(gfx::TextureHandle inputTex) = 0;

    /// Model input size (from input tensor 0).
    int width() const { return width_; }
    int height() const { return height_; }
    int channels() const { return channels_; }

    /// The transform material: draws a texture exactly as it was fitted for the model.
    gfx::MaterialHandle transformMat() const { return Resizer().material(); }
    /// The last converted picture (the model-input-sized render target).
    gfx::TextureHandle inputTex() const { return Resizer().target(); }

    /// How pictures are drawn into the model input; starts at the model size and Fill.
    ResizeOptions resizeOptions;

protected:
    /// Whole-picture conversion into `input0` with `resizeOptions` (not cleared first).
    void ToTensor(gfx::TextureHandle inputTex) {
        Converter().ToTensor(Resizer().Resize(inputTex, resizeOptions),
                std::span<T>(input0), channels_);
    }

    /// Conversion through a crop matrix as vertex transform, on a black background, sampling
    /// the texture rectangle of `resizeOptions`' aspect mode.
    void ToTensor(gfx::TextureHandle inputTex, const Matrix4x4& cropMatrix) {
        Converter().ToTensor(Crop(inputTex, cropMatrix), std::span<T>(input0), channels_);
    }

    /// Conversion of a picture that already has the model size, without a further resize.
    void ToTensorWithoutResize(gfx::TextureHandle texture) {
        Converter().ToTensor(texture, std::span<T>(input0), channels_);
    }

    /// Asynchronous forms: completed once `input0` holds the picture. `input0` must not be
    /// touched until then.
    Completion<void> ToTensorAsync(gfx::TextureHandle inputTex) {
        return Converter().ToTensorAsync(Resizer().Resize(inputTex, resizeOptions),
                std::span<T>(input0), channels_);
    }
    Completion<void> ToTensorAsync(gfx::TextureHandle inputTex, const Matrix4x4& cropMatrix) {
        return Converter().ToTensorAsync(Crop(inputTex, cropMatrix), std::span<T>(input0),
                channels_);
    }

    /// Draws the crop of `inputTex` into the model-sized target and returns it.
    gfx::TextureHandle Crop(gfx::TextureHandle inputTex, const Matrix4x4& cropMatrix) {
        const gfx::TextureDesc desc = device_.GetTextureDesc(inputTex);
        return Resizer().Resize(inputTex, width_, height_, true, cropMatrix,
                GetTextureST(desc.width, desc.height, resizeOptions));
    }

    TextureResizer& Resizer() const {
        if (!resizer_) throw std::logic_error("image model used after Dispose");
        return *resizer_;
    }
    TextureToTensor& Converter() const {
        if (!tex2tensor_) throw std::logic_error("image model used after Dispose");
        return *tex2tensor_;
    }

    gfx::GraphicsDevice& device_;
    std::unique_ptr<Interpreter> interpreter;
    /// The input buffer [height][width][channels], allocated once.
    std::vector<T> input0;

private:
    int width_ = 0;
    int height_ = 0;
    int channels_ = 0;
    std::unique_ptr<TextureResizer> resizer_;
    std::unique_ptr<TextureToTensor> tex2tensor_;
};

}  // namespace platform::ml
