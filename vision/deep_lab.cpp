// Semantic segmentation: arg-max of the class scores and the colour-coded label picture.
#include "vision/deep_lab.h"

#include <stdexcept>

#include "platform/gfx/graphics_device.h"

#include "vision/picture_map.h"
#include "vision/tensor_output.h"

namespace vision {

// Runs a segmentation model on a texture and turns its per-pixel class scores into a coloured
// label picture. Invoke fills outputs0_, which the result methods read, so it must come first.
// Without a compute program, the processor picks each pixel's best class, colours it and uploads
// the picture; with one, the scores and a colour table go into GPU buffers and a kernel writes the
// texture. Both paths keep their texture in labelTex_, which Dispose destroys.
const std::array<const char*, DeepLab::CLASS_COUNT> DeepLab::LABELS = {"background", "aeroplane",
        "bicycle", "bird", "boat", "bottle", "bus", "car", "cat", "chair", "cow", "dining table",
        "dog", "horse", "motorbike", "person", "potted plant", "sheep", "sofa", "train", "tv"};

DeepLab::DeepLab(const Options& options, const ml::ImageModelServices& services)
        : BaseImageModel(options.modelFile, options.accelerator, services),
          textures_(&services.textures) {
    const std::vector<int> shape = OutputShape(*interpreter, 0, 4);
    outputHeight_ = shape[1];
    outputWidth_ = shape[2];
    classes_ = shape[3];
    // Fewer than 21 classes work on the processor path, which steps by classes_; more would index
    // past COLOR_TABLE.
    if (classes_ < 1 || classes_ > CLASS_COUNT || outputWidth_ < 1 || outputHeight_ < 1) {
        throw std::invalid_argument("segmentation output of " + std::to_string(classes_) +
                " classes; 1 ... 21 are drawn");
    }
    // The cast comes first so that the whole product is computed as size_t. Until the first Invoke
    // all scores are zero, which labels every pixel 0, the background.
    outputs0_.assign(static_cast<std::size_t>(outputHeight_) * outputWidth_ * classes_, 0.0f);
    labels_.assign(static_cast<std::size_t>(outputHeight_) * outputWidth_, 0);
    if (options.compute.valid()) PrepareCompute(services.Compute(), options.compute);
}

void DeepLab::PrepareCompute(
        platform::gfx::ComputeDevice& device, platform::gfx::ComputeProgramHandle program) {
    // The kernel's step of 21 scores is fixed, so a smaller model would have its pixels read at
    // the wrong offsets.
    if (classes_ != CLASS_COUNT) {
        throw std::invalid_argument("the label kernel reads 21 scores per pixel, the model has " +
                std::to_string(classes_));
    }
    compute_ = &device;
    program_ = program;
    platform::gfx::TextureDesc desc =
            platform::gfx::TextureDesc::Target(outputWidth_, outputHeight_);
    // Lets the kernels write into the texture.
    desc.randomWrite = true;
    labelTex_ = device.CreateTexture(desc);
    // One 84-byte element (21 floats) per pixel, so the buffer holds exactly the contents of
    // outputs0_.
    labelBuffer_ = platform::gfx::UniqueGpuBuffer(
            device, device.CreateBuffer(labels_.size(), CLASS_COUNT * sizeof(float)));
    colorTableBuffer_ = platform::gfx::UniqueGpuBuffer(
            device, device.CreateBuffer(CLASS_COUNT, 4 * sizeof(float)));
    const int init = device.FindKernel(program, "Init");
    device.SetInt(program, "Width", outputWidth_);
    device.SetInt(program, "Height", outputHeight_);
    device.SetTexture(program, init, "Result", labelTex_);
    device.Dispatch(program, init, outputWidth_, outputHeight_, 1);
    labelToTexKernel_ = device.FindKernel(program, "LabelToTex");
    std::array<float, CLASS_COUNT * 4> colors{};
    for (int c = 0; c < CLASS_COUNT; ++c) {
        // Channels are scaled to 0 ... 1 for the kernel: 0xFF803E75 becomes about 0.502, 0.243,
        // 0.459 and 1.
        const Color32 color = ToColor(COLOR_TABLE[c]);
        colors[c * 4] = color.r / 255.0f;
        colors[c * 4 + 1] = color.g / 255.0f;
        colors[c * 4 + 2] = color.b / 255.0f;
        colors[c * 4 + 3] = color.a / 255.0f;
    }
    // The colours are constant, so they are uploaded once here, unlike the scores.
    device.SetBufferData(colorTableBuffer_.get(), std::as_bytes(std::span(colors)));
}

DeepLab::~DeepLab() {
    // The base destructor can no longer reach this override, so the class's own resources must be
    // released here.
    DeepLab::Dispose();
}

void DeepLab::Invoke(platform::gfx::TextureHandle inputTex) {
    ToTensor(inputTex);
    interpreter->SetInputTensorData<float>(0, input0);
    interpreter->Invoke();
    ReadOutputAsFloats(*interpreter, 0, outputs0_);
}

const std::vector<std::uint8_t>& DeepLab::GetLabels() {
    const std::size_t pixels = labels_.size();
    for (std::size_t p = 0; p < pixels; ++p) {
        // A pixel's scores lie side by side: with 21 classes, pixel 2 starts at index 42.
        const float* scores = outputs0_.data() + p * static_cast<std::size_t>(classes_);
        int best = 0;
        for (int c = 1; c < classes_; ++c) {
            // The strict comparison keeps the earlier class on a tie: scores 0.2, 0.7, 0.7 give
            // class 1.
            if (scores[c] > scores[best]) best = c;
        }
        labels_[p] = static_cast<std::uint8_t>(best);
    }
    return labels_;
}

platform::gfx::Image DeepLab::GetResultImage() {
    // Recomputes labels_ from the latest scores, so the caller need not call GetLabels first. This
    // also changes the vector an earlier GetLabels call returned by reference.
    GetLabels();
    std::vector<std::uint8_t> rgba(labels_.size() * 4);
    for (std::size_t i = 0; i < labels_.size(); ++i) {
        const Color32 c = ToColor(COLOR_TABLE[labels_[i]]);
        rgba[i * 4] = c.r;
        rgba[i * 4 + 1] = c.g;
        rgba[i * 4 + 2] = c.b;
        rgba[i * 4 + 3] = c.a;
    }
    // The labels run from the top row down, while the picture is stored bottom row first.
    return ImageFromTopRows(outputWidth_, outputHeight_, rgba);
}

platform::gfx::TextureHandle DeepLab::GetResultTexture() {
    // Dispose sets textures_ to null, which marks the model as finished.
    if (!textures_) throw std::logic_error("image model used after Dispose");
    if (compute_ == nullptr) {
        // On this path labelTex_ is not yet valid at the first call; later calls pass the same
        // handle again.
        UploadImage(*textures_, labelTex_, GetResultImage());
        return labelTex_;
    }
    // Raw scores are uploaded, not labels, so this path leaves labels_ untouched.
    compute_->SetBufferData(labelBuffer_.get(), std::as_bytes(std::span(outputs0_)));
    compute_->SetBuffer(program_, labelToTexKernel_, "LabelBuffer", labelBuffer_.get());
    compute_->SetBuffer(program_, labelToTexKernel_, "ColorTable", colorTableBuffer_.get());
    compute_->SetTexture(program_, labelToTexKernel_, "Result", labelTex_);
    compute_->Dispatch(program_, labelToTexKernel_, 32, 32, 1);
    return labelTex_;
}

Color32 DeepLab::ToColor(std::uint32_t c) {
    // Alpha sits in the top byte but goes last in Color32: 0xFFA6BDD7 gives r 166, g 189, b 215, a
    // 255.
    return {static_cast<std::uint8_t>((c >> 16) & 0xFF), static_cast<std::uint8_t>((c >> 8) & 0xFF),
            static_cast<std::uint8_t>(c & 0xFF), static_cast<std::uint8_t>((c >> 24) & 0xFF)};
}

void DeepLab::Dispose() noexcept {
    // An explicit Dispose is followed by another from the destructor. Clearing the handle and the
    // pointer below makes that second pass skip the texture.
    if (textures_ && labelTex_.valid()) textures_->DestroyTexture(labelTex_);
    labelTex_ = {};
    textures_ = nullptr;
    labelBuffer_.reset();
    colorTableBuffer_.reset();
    compute_ = nullptr;
    BaseImageModel::Dispose();
}

}  // namespace vision
