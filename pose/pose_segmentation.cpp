// Person mask: upload, label pass and transform pass of the segmentation output.
#include "pose/pose_segmentation.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include <glm/gtc/matrix_transform.hpp>

#include "platform/gfx/graphics_device.h"
#include "platform/log.h"

namespace pose {

namespace {

// Turns the landmark model's segmentation values into a person mask the size of the camera
// picture, using two compute passes. The constructor checks the tensor layout, sets the uniforms
// that depend only on it and allocates the crop-sized resources. Each GetTexture call uploads the
// values, runs the label pass into labelTex_, then runs the transform pass, which reads labelTex_
// and writes maskTex_, so the passes cannot swap places. maskTex_ is made on the first call and
// remade when the picture size changes.
platform::gfx::TextureDesc MaskDesc(int width, int height) {
    platform::gfx::TextureDesc desc = platform::gfx::TextureDesc::Target(width, height);
    desc.randomWrite = true;
    return desc;
}

// Groups of 8 × 8 covering the size; the kernels skip the threads outside it.
int Groups(int size) {
    // Rounds up so that a partly filled last group is still dispatched: 256 gives 32 groups, 257
    // gives 33. The lower bound of 1 covers a size of 0.
    return std::max(1, (size + 7) / 8);
}

}  // namespace

PoseSegmentation::PoseSegmentation(platform::gfx::ComputeDevice& device,
        const platform::TensorInfo& info, platform::gfx::ComputeProgramHandle compute)
        : device_(&device), compute_(compute) {
    // Checked before any kernel lookup or allocation, so a tensor of the wrong layout throws
    // without touching the GPU. Index 1 is the height and index 2 the width.
    if (info.shape.size() != 4 || info.shape[0] != 1 || info.shape[1] < 1 || info.shape[2] < 1 ||
            info.shape[3] < 1 || info.type != platform::TensorElementType::FLOAT32) {
        throw std::invalid_argument("segmentation output \"" + info.name +
                "\" is not a [1, height, width, channels] float tensor");
    }
    width_ = info.shape[2];
    height_ = info.shape[1];
    channels_ = info.shape[3];
    kernelLabelToTex_ = device_->FindKernel(compute_, "LabelToTex");
    kernelTransformToCameraMask_ = device_->FindKernel(compute_, "TransformToCameraMask");
    device_->SetInt(compute_, "_Width", width_);
    device_->SetInt(compute_, "_Height", height_);
    device_->SetInt(compute_, "_Channels", channels_);
    // Takes the larger texel size, which belongs to the shorter side: a 256 × 128 mask gives
    // 1/128.
    device_->SetFloat(compute_, "_SigmaTexel",
            std::max(1.0f / static_cast<float>(width_), 1.0f / static_cast<float>(height_)));
    device_->SetInt(compute_, "_Step", 1);
    device_->SetInt(compute_, "_Radius", 1);
    // One element per crop pixel, with a stride of 4 bytes per channel. A 256 × 256 × 1 mask has
    // 65536 elements of 4 bytes, the same total that GetTexture demands of its data.
    labelBuffer_ = platform::gfx::UniqueGpuBuffer(*device_,
            device_->CreateBuffer(
                    static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_),
                    static_cast<std::size_t>(channels_) * 4));
    labelTex_ = platform::gfx::UniqueTexture(
            *device_, device_->CreateTexture(MaskDesc(width_, height_)));
}

platform::gfx::TextureHandle PoseSegmentation::GetTexture(platform::gfx::TextureHandle inputTex,
        const ml::ResizeOptions& resizeOptions, const platform::Matrix4x4& cropMatrix,
        std::span<const float> data, float sigmaColor) {
    // Dispose clears device_, which is what marks the object as finished.
    if (!device_) throw std::logic_error("pose segmentation used after Dispose");
    const std::size_t expected = static_cast<std::size_t>(width_) *
            static_cast<std::size_t>(height_) * static_cast<std::size_t>(channels_);
    if (data.size() != expected) {
        throw std::invalid_argument("segmentation data of " + std::to_string(data.size()) +
                " values for a " + std::to_string(width_) + "x" + std::to_string(height_) + "x" +
                std::to_string(channels_) + " mask");
    }
    const platform::gfx::TextureDesc input = device_->GetTextureDesc(inputTex);
    // Before any GPU work, so that an unknown aspect mode produces no mask at all.
    const platform::Matrix4x4 textureMatrix = GetTextureMatrix(input, resizeOptions);

    device_->SetBufferData(labelBuffer_.get(), std::as_bytes(data));
    device_->SetFloat(compute_, "_SigmaColor", sigmaColor);
    device_->SetBuffer(compute_, kernelLabelToTex_, "_LabelBuffer", labelBuffer_.get());
    device_->SetTexture(compute_, kernelLabelToTex_, "_OutputTexture", labelTex_.get());
    device_->Dispatch(compute_, kernelLabelToTex_, Groups(width_), Groups(height_), 1);

    // The old mask is released before its replacement is created, so a handle returned earlier
    // must not be kept across a change of picture size. The two size uniforms are written only
    // here because they change only with the texture.
    if (!maskTex_.valid() || device_->GetTextureDesc(maskTex_.get()).width != input.width ||
            device_->GetTextureDesc(maskTex_.get()).height != input.height) {
        maskTex_.reset();
        maskTex_ = platform::gfx::UniqueTexture(
                *device_, device_->CreateTexture(MaskDesc(input.width, input.height)));
        device_->SetInt(compute_, "_CropWidth", input.width);
        device_->SetInt(compute_, "_CropHeight", input.height);
    }
    // The right-hand matrix applies first: a picture point goes into the model input region, then
    // into the crop.
    device_->SetMatrix(compute_, "_CropMatrix", cropMatrix * textureMatrix);
    device_->SetTexture(compute_, kernelTransformToCameraMask_, "_InputTexture", labelTex_.get());
    device_->SetTexture(compute_, kernelTransformToCameraMask_, "_OutputTexture", maskTex_.get());
    device_->Dispatch(
            compute_, kernelTransformToCameraMask_, Groups(input.width), Groups(input.height), 1);
    return maskTex_.get();
}

platform::Matrix4x4 PoseSegmentation::GetTextureMatrix(
        const platform::gfx::TextureDesc& texture, const ml::ResizeOptions& options) {
    const platform::Vector4 st =
            GetTextureST(static_cast<float>(texture.width) / static_cast<float>(texture.height),
                    static_cast<float>(options.width) / static_cast<float>(options.height),
                    options.aspectMode);
    // The scale acts before the translation, so a point p becomes s × p + o. With o = (1 − s) / 2
    // the picture's centre stays at 0.5.
    platform::Matrix4x4 m =
            glm::translate(platform::Matrix4x4(1.0f), platform::Vector3(st.z, st.w, 0.0f));
    return glm::scale(m, platform::Vector3(st.x, st.y, 1.0f));
}

platform::Vector4 PoseSegmentation::GetTextureST(
        float srcAspect, float dstAspect, ml::AspectMode mode) {
    // For a 16:9 picture and a square input, a is 1.778 and b is 1. Fit gives a y scale of 0.5625
    // and an offset of 0.219, leaving equal bars above and below. Fill gives an x scale of 1.778
    // and an offset of −0.389, so the picture's sides land outside 0 to 1.
    const float a = srcAspect, b = dstAspect;
    switch (mode) {
        case ml::AspectMode::None:
            return {1.0f, 1.0f, 0.0f, 0.0f};
        case ml::AspectMode::Fit:
            if (a <= b) return {a / b, 1.0f, (1.0f - a / b) * 0.5f, 0.0f};
            return {1.0f, b / a, 0.0f, (1.0f - b / a) * 0.5f};
        case ml::AspectMode::Fill:
            if (a <= b) return {1.0f, b / a, 0.0f, (1.0f - b / a) * 0.5f};
            return {a / b, 1.0f, (1.0f - a / b) * 0.5f, 0.0f};
    }
    throw std::invalid_argument("Unknown aspect mode");
}

// Also run by the destructor, so it has to tolerate a second call; the handles are then already
// empty.
void PoseSegmentation::Dispose() noexcept {
    labelBuffer_.reset();
    labelTex_.reset();
    maskTex_.reset();
    device_ = nullptr;
}

}  // namespace pose
