// The texture-to-tensor pass: copies a picture into a float, 8-bit or 32-bit tensor with a
// compute program, synchronously or with an asynchronous readback.
#pragma once

#include <cstddef>

#include "platform/gfx/compute_device.h"
#include "platform/gfx/graphics_types.h"
#include "platform/gfx/readback_device.h"
#include "platform/image_to_tensor_converter.h"
#include "platform/tasks.h"

namespace engine::gfx {

/// Converts a texture into a tensor [row][column][channel] with row 0 = the picture's top row:
/// float tensors get texel value × scale + offset (red, green, blue, alpha / 255 for 8-bit
/// pictures at the defaults), uint8_t and int32_t tensors the byte values 0 ... 255.
/// `channels` (1 ... 4) takes red, green, blue, alpha in that order. The tensor must hold
/// exactly width × height × channels elements (std::invalid_argument otherwise).
///
/// Runs the "TextureToTensor" compute program. Threading: main thread. Owns a GPU buffer
/// (reused, remade when the size changes) and releases it when destroyed (failures are
/// logged). The devices must outlive it. Construction throws GraphicsError when the program or
/// one of its kernels is missing.
///
///     engine::gfx::TextureToTensor converter(device, device);
///     converter.ToTensor(resized, platform::TensorBuffer::Of(std::span(input)), 3);
class TextureToTensor {
public:
    TextureToTensor(platform::gfx::ComputeDevice& compute, platform::gfx::ReadbackDevice& readback);
    ~TextureToTensor();
    TextureToTensor(const TextureToTensor&) = delete;
    TextureToTensor& operator=(const TextureToTensor&) = delete;

    /// Converts now; returns when `tensor` holds the picture.
    void ToTensor(platform::gfx::TextureHandle texture, platform::TensorBuffer tensor,
            int channels = 3, float scale = 1.0f, float offset = 0.0f);
    /// Starts the conversion; the completion is set once `tensor` holds the picture (at a
    /// later frame phase). `tensor` must stay valid and untouched until then.
    platform::Completion<void> ToTensorAsync(platform::gfx::TextureHandle texture,
            platform::TensorBuffer tensor, int channels = 3, float scale = 1.0f,
            float offset = 0.0f);

private:
    void Run(platform::gfx::TextureHandle texture, const platform::TensorBuffer& tensor,
            int channels, float scale, float offset);

    platform::gfx::ComputeDevice& compute_;
    platform::gfx::ReadbackDevice& readback_;
    platform::gfx::ComputeProgramHandle program_;
    int kernelFloat_ = 0;
    int kernelUInt8_ = 0;
    int kernelInt32_ = 0;
    platform::gfx::GpuBufferHandle buffer_;
    std::size_t bufferBytes_ = 0;
};

}  // namespace engine::gfx
