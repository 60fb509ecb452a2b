// Semantic segmentation: arg-max of the class scores and the colour-coded label picture.
#include "vision/deep_lab.h"

#include <stdexcept>

#include "vision/picture_map.h"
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
    std::vector<std::uint8_t> rgba(labels_.size() * 4);
    for (std::size_t i = 0; i < labels_.size(); ++i) {
        const Color32 c = ToColor(COLOR_TABLE[labels_[i]]);
        rgba[i * 4] = c.r;
        rgba[i * 4 + 1] = c.g;
        rgba[i * 4 + 2] = c.b;
        rgba[i * 4 + 3] = c.a;
    }
    return ImageFromTopRows(outputWidth_, outputHeight_, rgba);
}

platform::gfx::TextureHandle DeepLab::GetResultTexture() {
    if (!textures_) throw std::logic_error("image model used after Dispose");
    UploadImage(*textures_, labelTex_, GetResultImage());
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
