// Super resolution: the direct copy of fitting pictures, the run and the result picture.
#include "vision/super_resolution.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "vision/tensor_output.h"

namespace vision {

// A run fills input0 in one of two ways, by a direct pixel copy when the texture already fits the
// model or by the base's conversion otherwise, then reads output 0 into output0_. GetResult and
// GetResultImage both draw from output0_, so they show the last Invoke and can be called
// repeatedly without running the model again. Dispose clears textures_ and resultTexture_, which
// the other methods test before use.
SuperResolution::SuperResolution(const std::string& modelPath,
        platform::gfx::ComputeProgramHandle compute, const ml::ImageModelServices& services)
        : BaseImageModel(modelPath, platform::Accelerator::GPU, services),
          textures_(&services.textures) {
    try {
        const std::vector<int> shape = OutputShape(*interpreter, 0, 4);
        layout_ = {.width = shape[2],
                .height = shape[1],
                .channels = shape[3],
                .format = platform::gfx::TextureFormat::RGBA8,
                .bufferName = "InputBuffer",
                .textureName = "OutputImage",
                .fullScale = 255.0f};
        // Built before output0_ is sized, because its constructor refuses sizes below 1 and more
        // than four channels; the product below then has only positive factors.
        resultTexture_.emplace(services.textures, compute.valid() ? &services.Compute() : nullptr,
                compute, layout_);
        output0_.assign(static_cast<std::size_t>(shape[1]) * shape[2] * shape[3], 0.0f);
    } catch (...) {
        BaseImageModel::Dispose();
        throw;
    }
}

SuperResolution::~SuperResolution() {
    SuperResolution::Dispose();
}

// The size must match exactly, since the direct copy cannot resize. After Dispose the answer is
// false.
bool SuperResolution::IsConvertSkippable(platform::gfx::TextureHandle tex) const {
    if (!textures_) return false;
    const platform::gfx::TextureDesc desc = textures_->GetTextureDesc(tex);
    return !desc.renderTarget && desc.format == platform::gfx::TextureFormat::RGBA8 &&
            desc.width == width() && desc.height == height();
}

void SuperResolution::ToTensorDirect(const platform::gfx::Image& picture, std::vector<float>& input,
        int width, int height, int channels) {
    // Both buffers are checked against the given dimensions up front, because the loop below
    // indexes them without further tests.
    if (picture.width != width || picture.height != height ||
            picture.format != platform::gfx::TextureFormat::RGBA8 ||
            picture.pixels.size() != static_cast<std::size_t>(width) * height * 4 ||
            input.size() != static_cast<std::size_t>(width) * height * channels) {
        throw std::invalid_argument("the direct copy takes an RGBA8 picture of " +
                std::to_string(width) + " x " + std::to_string(height));
    }
    // A model with one channel gets red only; with four channels the fourth float keeps whatever
    // input held before.
    const int copied = std::min(channels, 3);
    for (int i = 0; i < width * height; ++i) {
        const int r = i / width;
        const int c = i - r * width;
        // The picture's rows run bottom to top and the tensor's top to bottom, so the row is
        // mirrored. For 50 x 50 x 3, pixel i = 50 has r = 1 and c = 0, and lands in row 48 at
        // float (48 * 50 + 0) * 3 = 7200.
        float* out = input.data() +
                (static_cast<std::size_t>(height - 1 - r) * width + c) *
                        static_cast<std::size_t>(channels);
        for (int k = 0; k < copied; ++k) {
            out[k] = static_cast<float>(picture.pixels[static_cast<std::size_t>(i) * 4 + k]);
        }
    }
}

void SuperResolution::Invoke(platform::gfx::TextureHandle inputTex) {
    if (!interpreter || !textures_) throw std::logic_error("image model used after Dispose");
    lastDirect_ = IsConvertSkippable(inputTex);
    if (lastDirect_) {
        platform::gfx::Image picture;
        picture.width = width();
        picture.height = height();
        const std::vector<std::byte> pixels = textures_->ReadPixels(inputTex);
        picture.pixels.resize(pixels.size());
        // An empty vector may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (!pixels.empty()) std::memcpy(picture.pixels.data(), pixels.data(), pixels.size());
        ToTensorDirect(picture, input0, width(), height(), channels());
    } else {
        ToTensor(inputTex);
    }
    interpreter->SetInputTensorData<float>(0, input0);
    interpreter->Invoke();
    ReadOutputAsFloats(*interpreter, 0, output0_);
}

platform::gfx::TextureHandle SuperResolution::GetResult() {
    if (!resultTexture_) throw std::logic_error("image model used after Dispose");
    return resultTexture_->Render(output0_);
}

platform::gfx::Image SuperResolution::GetResultImage() const {
    return TensorPicture::ToImage(output0_, layout_);
}

// Safe to repeat on this class's own members: resetting an empty optional and clearing a null
// pointer do nothing.
void SuperResolution::Dispose() noexcept {
    resultTexture_.reset();
    textures_ = nullptr;
    BaseImageModel::Dispose();
}

}  // namespace vision
