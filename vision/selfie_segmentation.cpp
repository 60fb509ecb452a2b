// Selfie segmentation: person probability, bilateral smoothing and the mask texture.
#include "vision/selfie_segmentation.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "vision/picture_map.h"
#include "vision/tensor_output.h"

namespace vision {

SelfieSegmentation::SelfieSegmentation(const Options& options,
        const ml::ImageModelServices& services)
        : BaseImageModel(options.modelFile, options.accelerator, services), options_(options),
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
    sigmaTexel_ = std::max(1.0f / static_cast<float>(outputWidth_),
            1.0f / static_cast<float>(outputHeight_));
    const std::size_t pixels = static_cast<std::size_t>(outputWidth_) * outputHeight_;
    output0_.assign(pixels * channels_, 0.0f);
    label_.assign(pixels, 0.0f);
    mask_.assign(pixels, 0.0f);
}

SelfieSegmentation::~SelfieSegmentation() { SelfieSegmentation::Dispose(); }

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
            label_[p] = 1.0f / (1.0f + std::exp(output0_[p * 2] - output0_[p * 2 + 1]));
        }
    }
    BilateralFilter(label_, outputWidth_, outputHeight_, sigmaTexel_, options_.sigmaColor, mask_);
    return mask_;
}

void SelfieSegmentation::BilateralFilter(const std::vector<float>& in, int width, int height,
        float sigmaTexel, float sigmaColor, std::vector<float>& out) {
    out.resize(in.size());
    const float texel = 1.0f / static_cast<float>(std::max(width, height));
    const float spatial = 2.0f * sigmaTexel * sigmaTexel;
    const float range = 2.0f * std::max(sigmaColor * sigmaColor, 1e-12f);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const float centre = in[static_cast<std::size_t>(y) * width + x];
            float sum = 0.0f, weights = 0.0f;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    const int sx = std::clamp(x + dx, 0, width - 1);
                    const int sy = std::clamp(y + dy, 0, height - 1);
                    const float v = in[static_cast<std::size_t>(sy) * width + sx];
                    const float d2 = static_cast<float>(dx * dx + dy * dy) * texel * texel;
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
        std::fill_n(rgba.begin() + static_cast<std::ptrdiff_t>(i * 4), 4,
                static_cast<std::uint8_t>(std::lround(255.0f * mask_[i])));
    }
    return ImageFromTopRows(outputWidth_, outputHeight_, rgba);
}

platform::gfx::TextureHandle SelfieSegmentation::GetResultTexture() {
    if (!textures_) throw std::logic_error("image model used after Dispose");
    UploadImage(*textures_, maskTex_, GetResultImage());
    return maskTex_;
}

void SelfieSegmentation::Dispose() noexcept {
    if (textures_ && maskTex_.valid()) textures_->DestroyTexture(maskTex_);
    maskTex_ = {};
    textures_ = nullptr;
    BaseImageModel::Dispose();
}

}  // namespace vision
