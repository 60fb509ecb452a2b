// The texture-to-tensor converter: copies a picture into a float, 8-bit or 32-bit tensor on
// the GPU, synchronously or with an asynchronous readback.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "platform/gfx/graphics_device.h"
#include "platform/log.h"
#include "platform/tasks.h"

namespace platform::ml {

/// Converts a texture into a tensor [row][column][channel] with row 0 = the picture's top row:
/// float tensors get the texel values (red, green, blue, alpha / 255 for 8-bit pictures),
/// uint8_t and int32_t tensors the byte values 0 ... 255. `channels` (1 ... 4) takes red, green,
/// blue, alpha in that order. The tensor must hold exactly width × height × channels elements
/// (std::invalid_argument otherwise).
///
/// Runs the "TextureToTensor" compute program. Threading: main thread. Owns a GPU buffer
/// (reused, remade when the size changes); Dispose (or destruction) releases it. The device
/// must outlive it.
///
///     platform::ml::TextureToTensor converter(device);
///     converter.ToTensor(resized, std::span<float>(input), 3);
///     co_await converter.ToTensorAsync(resized, std::span<float>(input), 3);
class TextureToTensor {
public:
    explicit TextureToTensor(gfx::GraphicsDevice& device)
            : device_(&device), program_(device.LoadComputeProgram("TextureToTensor")) {
        kernelFloat_ = device.FindKernel(program_, "ToFloat");
        kernelUInt8_ = device.FindKernel(program_, "ToUInt8");
        kernelInt32_ = device.FindKernel(program_, "ToInt32");
    }
    ~TextureToTensor() { Dispose(); }
    TextureToTensor(const TextureToTensor&) = delete;
    TextureToTensor& operator=(const TextureToTensor&) = delete;

    /// Converts now; returns when `tensor` holds the picture.
    template <typename T>
    void ToTensor(gfx::TextureHandle texture, std::span<T> tensor, int channels = 3) {
        Run(texture, tensor.size(), sizeof(T), Kernel<T>(), channels);
        device_->GetBufferData(buffer_, std::as_writable_bytes(tensor));
    }

    /// Starts the conversion; the completion is set once `tensor` holds the picture (at a
    /// later frame phase). `tensor` must stay valid and untouched until then.
    template <typename T>
    Completion<void> ToTensorAsync(gfx::TextureHandle texture, std::span<T> tensor,
            int channels = 3) {
        Run(texture, tensor.size(), sizeof(T), Kernel<T>(), channels);
        return device_->ReadbackAsync(buffer_, std::as_writable_bytes(tensor));
    }

    void Dispose() noexcept {
        if (!device_) return;
        try {
            device_->DestroyBuffer(buffer_);
        } catch (const std::exception& error) {
            LogError(std::string("failed to release the tensor converter: ") + error.what());
        }
        buffer_ = {};
        device_ = nullptr;
    }

private:
    template <typename T>
    int Kernel() const {
        static_assert(std::is_same_v<T, float> || std::is_same_v<T, std::uint8_t> ||
                              std::is_same_v<T, std::int32_t>,
                "tensors are float, uint8_t or int32_t");
        if constexpr (std::is_same_v<T, float>) return kernelFloat_;
        if constexpr (std::is_same_v<T, std::uint8_t>) return kernelUInt8_;
        return kernelInt32_;
    }

    void Run(gfx::TextureHandle texture, std::size_t elements, std::size_t elementSize,
            int kernel, int channels) {
        if (!device_) throw std::logic_error("tensor converter used after Dispose");
        if (channels < 1 || channels > 4) {
            throw std::invalid_argument("tensor channels " + std::to_string(channels) +
                    " outside 1 ... 4");
        }
        const gfx::TextureDesc desc = device_->GetTextureDesc(texture);
        const std::size_t expected = static_cast<std::size_t>(desc.width) *
                                     static_cast<std::size_t>(desc.height) *
                                     static_cast<std::size_t>(channels);
        if (elements != expected) {
            throw std::invalid_argument("tensor of " + std::to_string(elements) +
                    " elements for a " + std::to_string(desc.width) + "x" +
                    std::to_string(desc.height) + "x" + std::to_string(channels) + " picture");
        }
        // Whole 32-bit words, so that byte tensors pack four elements per word.
        const std::size_t bytes = (elements * elementSize + 3) / 4 * 4;
        if (!buffer_.valid() || bufferBytes_ != bytes) {
            device_->DestroyBuffer(buffer_);
            buffer_ = device_->CreateBuffer(bytes / 4, 4);
            bufferBytes_ = bytes;
        }
        device_->SetInt(program_, "_Width", desc.width);
        device_->SetInt(program_, "_Height", desc.height);
        device_->SetInt(program_, "_Channels", channels);
        device_->SetTexture(program_, kernel, "_InputTexture", texture);
        device_->SetBuffer(program_, kernel, "_Tensor", buffer_);
        if (kernel == kernelUInt8_) {
            const int words = static_cast<int>(bytes / 4);
            const int groupSize = device_->KernelThreadGroupSize(program_, kernel).x;
            const int groups = (words + groupSize - 1) / groupSize;
            const int groupsX = groups < 65535 ? groups : 65535;
            const int groupsY = (groups + groupsX - 1) / groupsX;
            device_->SetInt(program_, "_RowWords", groupsX * groupSize);
            device_->Dispatch(program_, kernel, groupsX, groupsY, 1);
        } else {
            const glm::ivec3 group = device_->KernelThreadGroupSize(program_, kernel);
            device_->Dispatch(program_, kernel, (desc.width + group.x - 1) / group.x,
                    (desc.height + group.y - 1) / group.y, 1);
        }
    }

    gfx::GraphicsDevice* device_;
    gfx::ComputeProgramHandle program_;
    int kernelFloat_ = 0;
    int kernelUInt8_ = 0;
    int kernelInt32_ = 0;
    gfx::GpuBufferHandle buffer_;
    std::size_t bufferBytes_ = 0;
};

}  // namespace platform::ml
