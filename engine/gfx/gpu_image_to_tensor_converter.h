// The GPU picture-to-tensor converter: the texture resizer and the texture-to-tensor pass
// behind platform::ImageToTensorConverter, and the factory that makes one per model input.
#pragma once

#include <memory>

#include "engine/gfx/texture_resizer.h"
#include "engine/gfx/texture_to_tensor.h"
#include "platform/gfx/graphics_device.h"
#include "platform/image_to_tensor_converter.h"

namespace engine::gfx {

/// Draws the request's picture into its model-input-sized target with the resizer (or takes a
/// direct source as it is), then converts the target with the texture-to-tensor pass.
///
/// Threading: main thread. The devices must outlive it.
///
///     engine::gfx::GpuImageToTensorConverter converter(device, device, device);
///     converter.Convert(request, platform::TensorBuffer::Of(std::span(input)));
class GpuImageToTensorConverter final : public platform::ImageToTensorConverter {
public:
    GpuImageToTensorConverter(platform::gfx::RenderDevice& render,
            platform::gfx::ComputeDevice& compute, platform::gfx::ReadbackDevice& readback);

    void Convert(
            const platform::ImageToTensorRequest& request, platform::TensorBuffer tensor) override;
    platform::Completion<void> ConvertAsync(
            const platform::ImageToTensorRequest& request, platform::TensorBuffer tensor) override;
    platform::gfx::MaterialHandle TransformMaterial() const override;
    platform::gfx::TextureHandle LastPicture() const override;

private:
    // The model-input-sized picture of the request.
    platform::gfx::TextureHandle Draw(const platform::ImageToTensorRequest& request);

    platform::gfx::RenderDevice& render_;
    TextureResizer resizer_;
    TextureToTensor tensor_;
};

/// Makes GpuImageToTensorConverters on one graphics device (which must outlive the factory
/// and its converters). Main thread.
///
///     engine::gfx::GpuImageToTensorConverterFactory converters(device);
///     auto converter = converters.CreateConverter();
class GpuImageToTensorConverterFactory final : public platform::ImageToTensorConverterFactory {
public:
    explicit GpuImageToTensorConverterFactory(platform::gfx::GraphicsDevice& device)
            : device_(device) {}

    std::unique_ptr<platform::ImageToTensorConverter> CreateConverter() override {
        return std::make_unique<GpuImageToTensorConverter>(device_, device_, device_);
    }

private:
    platform::gfx::GraphicsDevice& device_;
};

}  // namespace engine::gfx
