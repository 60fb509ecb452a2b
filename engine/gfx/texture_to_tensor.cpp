// The texture-to-tensor pass.
#include "engine/gfx/texture_to_tensor.h"

#include <exception>
#include <stdexcept>
#include <string>

#include "platform/log.h"

namespace engine::gfx {

using platform::TensorElementType;

// Turns a texture into tensor elements on the GPU and copies them to the caller's memory. Both
// public methods go through Run, which picks a kernel by element type, checks the tensor against
// the texture's size, sizes the shared buffer, sets the program's inputs and dispatches. ToTensor
// then reads the buffer back before returning, while ToTensorAsync hands the same buffer to the
// readback device. Run throws on bad arguments before it touches the buffer or the program's
// inputs.
TextureToTensor::TextureToTensor(
        platform::gfx::ComputeDevice& compute, platform::gfx::ReadbackDevice& readback)
        : compute_(compute),
          readback_(readback),
          program_(compute.LoadComputeProgram("TextureToTensor")) {
    kernelFloat_ = compute.FindKernel(program_, "ToFloat");
    kernelUInt8_ = compute.FindKernel(program_, "ToUInt8");
    kernelInt32_ = compute.FindKernel(program_, "ToInt32");
}

TextureToTensor::~TextureToTensor() {
    try {
        compute_.DestroyBuffer(buffer_);
    } catch (const std::exception& error) {
        platform::LogError(std::string("failed to release the tensor converter: ") + error.what());
    }
}

void TextureToTensor::ToTensor(platform::gfx::TextureHandle texture, platform::TensorBuffer tensor,
        int channels, float scale, float offset) {
    Run(texture, tensor, channels, scale, offset);
    compute_.GetBufferData(buffer_, tensor.bytes);
}

platform::Completion<void> TextureToTensor::ToTensorAsync(platform::gfx::TextureHandle texture,
        platform::TensorBuffer tensor, int channels, float scale, float offset) {
    Run(texture, tensor, channels, scale, offset);
    return readback_.ReadbackAsync(buffer_, tensor.bytes);
}

void TextureToTensor::Run(platform::gfx::TextureHandle texture,
        const platform::TensorBuffer& tensor, int channels, float scale, float offset) {
    int kernel = kernelFloat_;
    switch (tensor.type) {
        case TensorElementType::FLOAT32:
            kernel = kernelFloat_;
            break;
        case TensorElementType::UINT8:
            kernel = kernelUInt8_;
            break;
        case TensorElementType::INT32:
            kernel = kernelInt32_;
            break;
        default:
            throw std::invalid_argument(std::string("tensors of ") +
                    platform::TensorElementTypeName(tensor.type) + " are not converted");
    }
    // Exact float comparison works here because the default arguments 1.0f and 0.0f are exactly
    // representable; other values are refused for integer tensors rather than ignored.
    if (tensor.type != TensorElementType::FLOAT32 && (scale != 1.0f || offset != 0.0f)) {
        throw std::invalid_argument("integer tensors hold byte values and take no normalisation");
    }
    if (channels < 1 || channels > 4) {
        throw std::invalid_argument(
                "tensor channels " + std::to_string(channels) + " outside 1 ... 4");
    }
    const std::size_t elementSize = platform::TensorElementSize(tensor.type);
    if (tensor.bytes.size() % elementSize != 0) {
        throw std::invalid_argument("tensor of " + std::to_string(tensor.bytes.size()) +
                " bytes is not whole " + platform::TensorElementTypeName(tensor.type) +
                " elements");
    }
    const std::size_t elements = tensor.bytes.size() / elementSize;
    const platform::gfx::TextureDesc desc = compute_.GetTextureDesc(texture);
    // Each factor is widened before multiplying, so the product is not limited to int range. A 256
    // x 256 picture with 3 channels needs 196608 elements, or 786432 bytes as floats.
    const std::size_t expected = static_cast<std::size_t>(desc.width) *
            static_cast<std::size_t>(desc.height) * static_cast<std::size_t>(channels);
    if (elements != expected) {
        throw std::invalid_argument("tensor of " + std::to_string(elements) + " elements for a " +
                std::to_string(desc.width) + "x" + std::to_string(desc.height) + "x" +
                std::to_string(channels) + " picture");
    }
    // Whole 32-bit words, so that byte tensors pack four elements per word.
    const std::size_t bytes = (elements * elementSize + 3) / 4 * 4;
    // Only the byte size decides reuse, so tensors of different types can share the buffer. Ten
    // byte elements round up to 12 bytes, so the buffer can be up to 3 bytes longer than the
    // tensor.
    if (!buffer_.valid() || bufferBytes_ != bytes) {
        compute_.DestroyBuffer(buffer_);
        buffer_ = compute_.CreateBuffer(bytes / 4, 4);
        bufferBytes_ = bytes;
    }
    compute_.SetInt(program_, "_Width", desc.width);
    compute_.SetInt(program_, "_Height", desc.height);
    compute_.SetInt(program_, "_Channels", channels);
    compute_.SetFloat(program_, "_Scale", scale);
    compute_.SetFloat(program_, "_Offset", offset);
    compute_.SetTexture(program_, kernel, "_InputTexture", texture);
    compute_.SetBuffer(program_, kernel, "_Tensor", buffer_);
    if (kernel == kernelUInt8_) {
        // The byte kernel is dispatched by output words, not by pixels, since four elements share
        // a word. Groups beyond 65535 go into further rows: 100000 groups become 65535 across and
        // (100000 + 65534) / 65535 = 2 down.
        const int words = static_cast<int>(bytes / 4);
        const int groupSize = compute_.KernelThreadGroupSize(program_, kernel).x;
        const int groups = (words + groupSize - 1) / groupSize;
        const int groupsX = groups < 65535 ? groups : 65535;
        const int groupsY = (groups + groupsX - 1) / groupsX;
        compute_.SetInt(program_, "_RowWords", groupsX * groupSize);
        compute_.Dispatch(program_, kernel, groupsX, groupsY, 1);
    } else {
        // One group covers a block of pixels, rounded up to reach the edges: width 100 with groups
        // of 8 gives 107 / 8 = 13.
        const glm::ivec3 group = compute_.KernelThreadGroupSize(program_, kernel);
        compute_.Dispatch(program_, kernel, (desc.width + group.x - 1) / group.x,
                (desc.height + group.y - 1) / group.y, 1);
    }
}

}  // namespace engine::gfx
