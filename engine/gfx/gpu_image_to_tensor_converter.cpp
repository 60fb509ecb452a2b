// The GPU picture-to-tensor converter.
#include "engine/gfx/gpu_image_to_tensor_converter.h"

#include <stdexcept>
#include <string>

namespace engine::gfx {

// Turns a picture into a model input tensor in two passes: Draw yields a texture of the model's
// input size, and the tensor pass reads it with the request's channels, scale and offset. The
// synchronous and asynchronous calls share Draw and differ only in the tensor pass.
GpuImageToTensorConverter::GpuImageToTensorConverter(platform::gfx::RenderDevice& render,
        platform::gfx::ComputeDevice& compute, platform::gfx::ReadbackDevice& readback)
        : render_(render), resizer_(render), tensor_(compute, readback) {}

void GpuImageToTensorConverter::Convert(
        const platform::ImageToTensorRequest& request, platform::TensorBuffer tensor) {
    tensor_.ToTensor(Draw(request), tensor, request.channels, request.scale, request.offset);
}

// Draw runs during the call, so a wrong direct source throws here rather than through the
// completion.
platform::Completion<void> GpuImageToTensorConverter::ConvertAsync(
        const platform::ImageToTensorRequest& request, platform::TensorBuffer tensor) {
    return tensor_.ToTensorAsync(
            Draw(request), tensor, request.channels, request.scale, request.offset);
}

platform::gfx::MaterialHandle GpuImageToTensorConverter::TransformMaterial() const {
    return resizer_.material();
}

// A direct request bypasses the resizer and leaves this picture unchanged.
platform::gfx::TextureHandle GpuImageToTensorConverter::LastPicture() const {
    return resizer_.target();
}

platform::gfx::TextureHandle GpuImageToTensorConverter::Draw(
        const platform::ImageToTensorRequest& request) {
    if (!request.direct) {
        return resizer_.Resize(request.source, request.width, request.height,
                request.clearBackground, request.transform, request.uvRect);
    }
    const platform::gfx::TextureDesc desc = render_.GetTextureDesc(request.source);
    // Direct sources are never scaled: a 256x256 texture for a 224x224 input throws.
    if (desc.width != request.width || desc.height != request.height) {
        throw std::invalid_argument("direct source of " + std::to_string(desc.width) + "x" +
                std::to_string(desc.height) + " for a model input of " +
                std::to_string(request.width) + "x" + std::to_string(request.height));
    }
    return request.source;
}

}  // namespace engine::gfx
