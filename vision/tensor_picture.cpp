// A model's output picture as a texture, by compute kernel or by the processor.
#include "vision/tensor_picture.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/log.h"
#include "vision/picture_map.h"

namespace vision {

namespace {

// A float tensor becomes a texture along one of two paths, fixed at construction by whether
// compute_ is set. The kernel path uploads the floats to a buffer and lets kernel 0 write the
// texture; the processor path converts them with ToImage and uploads the finished pixels. Both
// reuse the one texture made in the constructor, and both demand exactly width * height * channels
// values.
std::size_t ElementCount(const TensorPictureLayout& layout) {
    return static_cast<std::size_t>(layout.width) * static_cast<std::size_t>(layout.height) *
            static_cast<std::size_t>(layout.channels);
}

}  // namespace

TensorPicture::TensorPicture(platform::gfx::TextureDevice& textures,
        platform::gfx::ComputeDevice* compute, platform::gfx::ComputeProgramHandle program,
        TensorPictureLayout layout)
        : textures_(&textures),
          compute_(program.valid() ? compute : nullptr),
          program_(program),
          layout_(std::move(layout)) {
    // Checked before anything is allocated; later code casts these sizes to unsigned and relies on
    // them being positive.
    if (layout_.width < 1 || layout_.height < 1 || layout_.channels < 1 || layout_.channels > 4) {
        throw std::invalid_argument("an output picture of " + std::to_string(layout_.width) +
                " x " + std::to_string(layout_.height) + " x " + std::to_string(layout_.channels) +
                " cannot be shown");
    }
    if (!compute_) {
        texture_ = textures.CreateTexture(
                platform::gfx::TextureDesc::Texture(layout_.width, layout_.height));
        return;
    }
    if (compute_->KernelCount(program_) < 1) {
        throw platform::gfx::GraphicsError("the output picture's program has no kernel");
    }
    platform::gfx::TextureDesc desc =
            platform::gfx::TextureDesc::Target(layout_.width, layout_.height, layout_.format);
    // The kernel writes the texture as an image, which needs random write access in addition to
    // being a target.
    desc.randomWrite = true;
    texture_ = compute_->CreateTexture(desc);
    // One record per pixel: 200 x 200 with three channels gives 40000 records of 12 bytes.
    buffer_ = platform::gfx::UniqueGpuBuffer(*compute_,
            compute_->CreateBuffer(static_cast<std::size_t>(layout_.width) * layout_.height,
                    static_cast<std::size_t>(layout_.channels) * sizeof(float)));
}

platform::gfx::Image TensorPicture::ToImage(
        std::span<const float> tensor, const TensorPictureLayout& layout) {
    if (tensor.size() != ElementCount(layout)) {
        throw std::invalid_argument("the output picture holds " + std::to_string(tensor.size()) +
                " values, " + std::to_string(ElementCount(layout)) + " are expected");
    }
    const std::size_t pixels = static_cast<std::size_t>(layout.width) * layout.height;
    const auto channels = static_cast<std::size_t>(layout.channels);
    // Maps fullScale to 255: with fullScale 1 a value of 0.5 becomes 127.5 and rounds to 128, with
    // fullScale 255 values pass unchanged. A fullScale of zero or less is treated as 1, which
    // avoids dividing by zero.
    const float scale = layout.fullScale > 0.0f ? 255.0f / layout.fullScale : 255.0f;
    // Filling with 255 sets alpha in advance, since the loop writes only the first three bytes of
    // each pixel.
    std::vector<std::uint8_t> rgba(pixels * 4, 255);
    for (std::size_t p = 0; p < pixels; ++p) {
        // The channel index is capped at the last one, so a one-channel tensor repeats its value
        // in red, green and blue. A fourth channel is not read.
        for (std::size_t c = 0; c < 3; ++c) {
            // A grey picture from a one- or two-channel output.
            const float v = tensor[p * channels + std::min(c, channels - 1)] * scale;
            rgba[p * 4 + c] = static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 255.0f)));
        }
    }
    return ImageFromTopRows(layout.width, layout.height, rgba);
}

platform::gfx::TextureHandle TensorPicture::Render(std::span<const float> tensor) {
    if (!textures_) throw std::logic_error("output picture used after Dispose");
    // ToImage checks the element count itself, so the check below serves only the kernel path.
    if (!compute_) {
        UploadImage(*textures_, texture_, ToImage(tensor, layout_));
        return texture_;
    }
    if (tensor.size() != ElementCount(layout_)) {
        throw std::invalid_argument("the output picture holds " + std::to_string(tensor.size()) +
                " values, " + std::to_string(ElementCount(layout_)) + " are expected");
    }
    compute_->SetBufferData(buffer_.get(), std::as_bytes(tensor));
    compute_->SetInt(program_, "Width", layout_.width);
    compute_->SetInt(program_, "Height", layout_.height);
    compute_->SetInt(program_, "Channels", layout_.channels);
    compute_->SetBuffer(program_, 0, layout_.bufferName, buffer_.get());
    compute_->SetTexture(program_, 0, layout_.textureName, texture_);
    // Integer division gives the group counts: 200 / 8 = 25, while 4 / 8 = 0 is raised to 1 so
    // that a small picture is still dispatched.
    compute_->Dispatch(
            program_, 0, std::max(1, layout_.width / 8), std::max(1, layout_.height / 8), 1);
    return texture_;
}

void TensorPicture::Dispose() noexcept {
    buffer_.reset();
    if (textures_ && texture_.valid()) {
        // An exception leaving a noexcept function would end the program, so a failed release is
        // only logged.
        try {
            textures_->DestroyTexture(texture_);
        } catch (const std::exception& error) {
            platform::LogError(std::string("failed to release an output picture: ") + error.what());
        }
    }
    // Clearing the handle and pointers makes a second call skip the release, and makes a later
    // Render throw.
    texture_ = {};
    textures_ = nullptr;
    compute_ = nullptr;
}

}  // namespace vision
