// Selfie segmentation: person probability, bilateral smoothing and the mask texture.
#include "vision/selfie_segmentation.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "platform/gfx/graphics_device.h"

#include "vision/picture_map.h"
#include "vision/tensor_output.h"

namespace vision {

// Turns the model's per-pixel scores into a smoothed person mask, on the processor or on the GPU.
// The constructor takes the sizes from the output shape and, given a compute program, prepares the
// GPU side. Invoke stops at filling output0_; the mask is worked out when a result is asked for,
// and again on each request. GetResultImage goes through GetMask, whereas GetResultTexture on the
// GPU path uploads output0_ itself and leaves label_ and mask_ untouched. Because options_ is a
// reference, the caller's options must outlive the object.
SelfieSegmentation::SelfieSegmentation(
        const Options& options, const ml::ImageModelServices& services)
        : BaseImageModel(options.modelFile, options.accelerator, services),
          options_(options),
          textures_(&services.textures) {
    resizeOptions.aspectMode = options.aspectMode;
    const std::vector<int> shape = OutputShape(*interpreter, 0, 4);
    outputHeight_ = shape[1];
    outputWidth_ = shape[2];
    channels_ = shape[3];
    if (channels_ != 1 && channels_ != 2) {
        throw std::invalid_argument("selfie output of " + std::to_string(channels_) +
                " channels; 1 (person) or 2 (background, person) are read");
    }
    if (outputWidth_ < 1 || outputHeight_ < 1) throw std::invalid_argument("empty selfie output");
    sigmaTexel_ = std::max(
            1.0f / static_cast<float>(outputWidth_), 1.0f / static_cast<float>(outputHeight_));
    const std::size_t pixels = static_cast<std::size_t>(outputWidth_) * outputHeight_;
    output0_.assign(pixels * channels_, 0.0f);
    label_.assign(pixels, 0.0f);
    mask_.assign(pixels, 0.0f);
    if (options.compute.valid()) PrepareCompute(services.Compute());
}

void SelfieSegmentation::Options::UpdateParameter(platform::gfx::ComputeDevice& device) const {
    if (!compute.valid()) return;
    device.SetFloat(compute, "sigmaColor", sigmaColor);
}

void SelfieSegmentation::PrepareCompute(platform::gfx::ComputeDevice& device) {
    compute_ = &device;
    const platform::gfx::ComputeProgramHandle program = options_.compute;
    device.SetInt(program, "Width", outputWidth_);
    device.SetInt(program, "Height", outputHeight_);
    device.SetInt(program, "Channels", channels_);
    device.SetFloat(program, "sigmaColor", options_.sigmaColor);
    device.SetFloat(program, "sigmaTexel", sigmaTexel_);
    device.SetInt(program, "step", 1);
    device.SetInt(program, "radius", 1);
    // One element per pixel, channels_ floats wide, so 8 bytes with two channels. That lets
    // output0_ be uploaded as it is, without repacking.
    labelBuffer_ = platform::gfx::UniqueGpuBuffer(device,
            device.CreateBuffer(
                    label_.size(), static_cast<std::size_t>(channels_) * sizeof(float)));
    platform::gfx::TextureDesc desc =
            platform::gfx::TextureDesc::Target(outputWidth_, outputHeight_);
    desc.randomWrite = true;
    labelTex_ = device.CreateTexture(desc);
    maskTex_ = device.CreateTexture(desc);
    kLabelToTex_ = device.FindKernel(program, "LabelToTex");
    kBilateralFilter_ = device.FindKernel(program, "BilateralFilter");
}

SelfieSegmentation::~SelfieSegmentation() {
    SelfieSegmentation::Dispose();
}

void SelfieSegmentation::Invoke(platform::gfx::TextureHandle inputTex) {
    ToTensor(inputTex);
    interpreter->SetInputTensorData<float>(0, input0);
    interpreter->Invoke();
    ReadOutputAsFloats(*interpreter, 0, output0_);
}

const std::vector<float>& SelfieSegmentation::GetMask() {
    for (std::size_t p = 0; p < label_.size(); ++p) {
        if (channels_ == 1) {
            label_[p] = std::clamp(output0_[p], 0.0f, 1.0f);
        } else {
            // Softmax of two scores, written with their difference: background 0 and person 2 give
            // 1 / (1 + e^-2), about 0.88. An exponential that overflows to infinity yields 0
            // rather than NaN.
            label_[p] = 1.0f / (1.0f + std::exp(output0_[p * 2] - output0_[p * 2 + 1]));
        }
    }
    BilateralFilter(label_, outputWidth_, outputHeight_, sigmaTexel_, options_.sigmaColor, mask_);
    return mask_;
}

// Each output value is the weighted mean of nine samples, the weight falling with distance and
// with difference from the centre value. The two vectors must be distinct, because later pixels
// still need their neighbours unfiltered.
void SelfieSegmentation::BilateralFilter(const std::vector<float>& in, int width, int height,
        float sigmaTexel, float sigmaColor, std::vector<float>& out) {
    out.resize(in.size());
    const float texel = 1.0f / static_cast<float>(std::max(width, height));
    const float spatial = 2.0f * sigmaTexel * sigmaTexel;
    // The floor keeps a sigmaColor of 0 from giving 0 / 0 at the centre sample. Neighbours that
    // differ noticeably then get practically no weight.
    const float range = 2.0f * std::max(sigmaColor * sigmaColor, 1e-12f);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const float centre = in[static_cast<std::size_t>(y) * width + x];
            float sum = 0.0f, weights = 0.0f;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    // Clamping repeats the edge pixel, so the corner (0, 0) reads its own value
                    // four times, while d2 still uses the unclamped offsets.
                    const int sx = std::clamp(x + dx, 0, width - 1);
                    const int sy = std::clamp(y + dy, 0, height - 1);
                    const float v = in[static_cast<std::size_t>(sy) * width + sx];
                    const float d2 = static_cast<float>(dx * dx + dy * dy) * texel * texel;
                    // On a square grid GetMask's sigmaTexel equals texel, so among equal values a
                    // side neighbour weighs e^-0.5, about 0.61, and a diagonal one e^-1, about
                    // 0.37. The centre weighs 1, which keeps the divisor below from being zero.
                    const float w = std::exp(-d2 / spatial - (v - centre) * (v - centre) / range);
                    sum += w * v;
                    weights += w;
                }
            }
            out[static_cast<std::size_t>(y) * width + x] = sum / weights;
        }
    }
}

platform::gfx::Image SelfieSegmentation::GetResultImage() {
    GetMask();
    std::vector<std::uint8_t> rgba(mask_.size() * 4);
    for (std::size_t i = 0; i < mask_.size(); ++i) {
        // All four bytes, alpha included, get the same rounded value: 0.5 becomes 127.5 and is
        // stored as 128.
        std::fill_n(rgba.begin() + static_cast<std::ptrdiff_t>(i * 4), 4,
                static_cast<std::uint8_t>(std::lround(255.0f * mask_[i])));
    }
    return ImageFromTopRows(outputWidth_, outputHeight_, rgba);
}

platform::gfx::TextureHandle SelfieSegmentation::GetResultTexture() {
    // Dispose clears compute_ as well, so without this check a late call would take the processor
    // branch and dereference a null textures_.
    if (!textures_) throw std::logic_error("image model used after Dispose");
    if (compute_ == nullptr) {
        UploadImage(*textures_, maskTex_, GetResultImage());
        return maskTex_;
    }
    const platform::gfx::ComputeProgramHandle program = options_.compute;
    compute_->SetBufferData(labelBuffer_.get(), std::as_bytes(std::span(output0_)));
    compute_->SetBuffer(program, kLabelToTex_, "LabelBuffer", labelBuffer_.get());
    compute_->SetTexture(program, kLabelToTex_, "OutputTexture", labelTex_);
    // Truncating: the model's sizes are expected to be multiples of 8.
    const int groupsX = std::max(1, outputWidth_ / 8), groupsY = std::max(1, outputHeight_ / 8);
    compute_->Dispatch(program, kLabelToTex_, groupsX, groupsY, 1);
    // Sent again before each filter pass, since PrepareCompute set sigmaColor only once and the
    // caller may have changed it.
    options_.UpdateParameter(*compute_);
    compute_->SetTexture(program, kBilateralFilter_, "InputTexture", labelTex_);
    compute_->SetTexture(program, kBilateralFilter_, "OutputTexture", maskTex_);
    compute_->Dispatch(program, kBilateralFilter_, groupsX, groupsY, 1);
    return maskTex_;
}

// Runs again from the destructor after an explicit call, so the handles and textures_ are cleared
// to keep a texture from being destroyed twice.
void SelfieSegmentation::Dispose() noexcept {
    if (textures_ && maskTex_.valid()) textures_->DestroyTexture(maskTex_);
    if (textures_ && labelTex_.valid()) textures_->DestroyTexture(labelTex_);
    maskTex_ = {};
    labelTex_ = {};
    labelBuffer_.reset();
    compute_ = nullptr;
    textures_ = nullptr;
    BaseImageModel::Dispose();
}

}  // namespace vision
