// Semantic segmentation: arg-max of the class scores and the colour-coded label picture.
#include "vision/deep_lab.h"

#include <stdexcept>

#include "vision/tensor_output.h"

namespace vision {

const std::array<const char*, DeepLab::CLASS_COUNT> DeepLab::LABELS = {"background",
        "aeroplane", "bicycle", "bird", "boat", "bottle", "bus", "car", "cat", "chair", "cow",
        "dining table", "dog", "horse", "motorbike", "person", "potted plant", "sheep", "sofa",
        "train", "tv"};

DeepLab::DeepLab(const Options& options, const ml::ImageModelServices& services)
        : BaseImageModel(options.modelFile, options.accelerator, services),
          textures_(&services.textures) {
    const std::vector<int> shape = OutputShape(*interpreter, 0, 4);
    outputHeight_ = shape[1];
    outputWidth_ = shape[2];
    classes_ = shape[3];
    if (classes_ < 1 || classes_ > CLASS_COUNT || outputWidth_ < 1 || outputHeight_ < 1) {
        throw std::invalid_argument("segmentation output of " + std::to_string(classes_) +
                " classes; 1 ... 21 are drawn");
    }
    outputs0_.assign(static_cast<std::size_t>(outputHeight_) * outputWidth_ * classes_, 0.0f);
    labels_.assign(static_cast<std::size_t>(outputHeight_) * outputWidth_, 0);
}

DeepLab::~DeepLab() { DeepLab::Dispose(); }

void DeepLab::Invoke(platform::gfx::TextureHandle inputTex) {
    ToTensor(inputTex);
    interpreter->SetInputTensorData<float>(0, input0);
    interpreter->Invoke();
    ReadOutputAsFloats(*interpreter, 0, outputs0_);
}

const std::vector<std::uint8_t>& DeepLab::GetLabels() {
    const std::size_t pixels = labels_.size();
    for (std::size_t p = 0; p < pixels; ++p) {
        const float* scores = outputs0_.data() + p * static_cast<std::size_t>(classes_);
        int best = 0;
        for (int c = 1; c < classes_; ++c) {
            if (scores[c] > scores[best]) best = c;
        }
        labels_[p] = static_cast<std::uint8_t>(best);
    }
    return labels_;
}

platform::gfx::Image DeepLab::GetResultImage() {
    GetLabels();
    platform::gfx::Image image{outputWidth_, outputHeight_, platform::gfx::TextureFormat::RGBA8,
            std::vector<std::uint8_t>(labels_.size() * 4)};
    for (int y = 0; y < outputHeight_; ++y) {
        // Image rows run bottom to top; label rows top to bottom.
        std::uint8_t* row = image.pixels.data() + image.RowBytes() * (outputHeight_ - 1 - y);
        for (int x = 0; x < outputWidth_; ++x) {
            const Color32 c = ToColor(COLOR_TABLE[labels_[static_cast<std::size_t>(y) *
                                                          outputWidth_ + x]]);
            row[x * 4] = c.r;
            row[x * 4 + 1] = c.g;
            row[x * 4 + 2] = c.b;
            row[x * 4 + 3] = c.a;
        }
    }
    return image;
}

platform::gfx::TextureHandle DeepLab::GetResultTexture() {
    if (!textures_) throw std::logic_error("image model used after Dispose");
    const platform::gfx::Image image = GetResultImage();
    if (!labelTex_.valid()) {
        labelTex_ = textures_->CreateTexture(
                platform::gfx::TextureDesc::Texture(outputWidth_, outputHeight_));
    }
    textures_->WritePixels(labelTex_, std::as_bytes(std::span(image.pixels)));
    return labelTex_;
}

Color32 DeepLab::ToColor(std::uint32_t c) {
    return {static_cast<std::uint8_t>((c >> 16) & 0xFF), static_cast<std::uint8_t>((c >> 8) & 0xFF),
            static_cast<std::uint8_t>(c & 0xFF), static_cast<std::uint8_t>((c >> 24) & 0xFF)};
}

void DeepLab::Dispose() noexcept {
    if (textures_ && labelTex_.valid()) textures_->DestroyTexture(labelTex_);
    labelTex_ = {};
    textures_ = nullptr;
    BaseImageModel::Dispose();
}

}  // namespace vision
