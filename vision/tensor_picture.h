// A model's picture-shaped output [height, width, channels] of floats shown as a texture: by a
// compute kernel from one buffer upload, or by the processor when no kernel is given.
#pragma once

#include <span>
#include <string>

#include "platform/gfx/compute_device.h"
#include "platform/gfx/graphics_types.h"
#include "platform/gfx/texture_device.h"
#include "platform/gfx/unique_handles.h"

namespace vision {

/// Where a model's output picture is drawn.
struct TensorPictureLayout {
    int width = 0;
    int height = 0;
    /// Floats per pixel in the tensor (1 ... 4; the first three are red, green, blue).
    int channels = 3;
    /// Texture format of the kernel's image (the processor path always makes RGBA8).
    platform::gfx::TextureFormat format = platform::gfx::TextureFormat::RGBA8;
    /// Kernel 0's buffer and image names.
    std::string bufferName;
    std::string textureName;
    /// Tensor value that shows as full intensity (1 for 0 ... 1 outputs, 255 for 0 ... 255).
    float fullScale = 1.0f;
};

/// Owns the result texture and, on the GPU path, the buffer of width × height records of
/// channels floats. With a compute program, Render uploads the tensor, sets the ints "Width",
/// "Height" and "Channels", binds the buffer and the texture to kernel 0 and dispatches
/// (width / 8, height / 8, 1) groups (at least one each): a size that is not a multiple of 8
/// leaves its last partial tile unwritten. Without one, Render clamps the values to
/// 0 ... fullScale, writes them as RGBA8 (alpha 255) and uploads the picture.
///
/// Threading: main thread. `textures` and `compute` must outlive it. Construction throws
/// std::invalid_argument for a size below 1 or channels outside 1 ... 4, GraphicsError for a
/// program without kernel 0 or a texture that cannot be made.
class TensorPicture {
public:
    TensorPicture(platform::gfx::TextureDevice& textures, platform::gfx::ComputeDevice* compute,
            platform::gfx::ComputeProgramHandle program, TensorPictureLayout layout);
    ~TensorPicture() { Dispose(); }
    TensorPicture(const TensorPicture&) = delete;
    TensorPicture& operator=(const TensorPicture&) = delete;

    /// Draws `tensor` (height × width × channels floats, row 0 = the picture's top) into the
    /// texture and returns it (the same texture every call). std::invalid_argument for another
    /// element count.
    platform::gfx::TextureHandle Render(std::span<const float> tensor);

    /// The picture the processor path draws: RGBA8, rows bottom to top.
    static platform::gfx::Image ToImage(
            std::span<const float> tensor, const TensorPictureLayout& layout);

    platform::gfx::TextureHandle texture() const { return texture_; }
    bool usesCompute() const { return compute_ != nullptr; }

    /// Releases the texture and the buffer; safe twice.
    void Dispose() noexcept;

private:
    platform::gfx::TextureDevice* textures_;
    platform::gfx::ComputeDevice* compute_;
    platform::gfx::ComputeProgramHandle program_;
    TensorPictureLayout layout_;
    platform::gfx::TextureHandle texture_;
    platform::gfx::UniqueGpuBuffer buffer_;
};

}  // namespace vision
