// Style transfer: the style vector and the stylized picture.
#include "vision/style_transfer.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "vision/tensor_output.h"

namespace vision {

// Both models run the same path: the texture is converted into input0, input0 is handed to the
// interpreter, and output 0 is read back into output0_. StyleTransfer also passes its stored style
// vector as input 1, and draws output0_ only when a result is asked for. The constructors size
// output0_ from the model's declared shape, so it holds zeros until the first Invoke.
StylePredict::StylePredict(const std::string& modelPath, const ml::ImageModelServices& services)
        : BaseImageModel(modelPath, platform::Accelerator::GPU, services) {
    const std::vector<int> shape = OutputShape(*interpreter, 0, 4);
    // OutputShape has already refused fewer than four dimensions, so shape[3] exists. A negative
    // size becomes 0 here instead of a huge unsigned count.
    output0_.assign(static_cast<std::size_t>(std::max(0, shape[3])), 0.0f);
}

void StylePredict::Invoke(platform::gfx::TextureHandle inputTex) {
    if (!interpreter) throw std::logic_error("image model used after Dispose");
    ToTensor(inputTex);
    interpreter->SetInputTensorData<float>(0, input0);
    interpreter->Invoke();
    ReadOutputAsFloats(*interpreter, 0, output0_);
}

StyleTransfer::StyleTransfer(const std::string& modelPath, std::vector<float> styleBottleneck,
        platform::gfx::ComputeProgramHandle compute, const ml::ImageModelServices& services)
        : BaseImageModel(modelPath, platform::Accelerator::GPU, services),
          styleBottleneck_(std::move(styleBottleneck)) {
    // The destructor does not run for an object whose constructor throws, so the handler releases
    // the base before passing the error on.
    try {
        // The input count comes first, so input 1 is not queried on a model without one. The size
        // is taken from the member because the parameter has been moved from.
        if (interpreter->InputCount() < 2 ||
                interpreter->GetInputTensorInfo(1).ElementCount() !=
                        static_cast<std::int64_t>(styleBottleneck_.size())) {
            throw std::invalid_argument(modelPath + ": input 1 does not take a style vector of " +
                    std::to_string(styleBottleneck_.size()) + " floats");
        }
        const std::vector<int> shape = OutputShape(*interpreter, 0, 4);
        if (shape[3] != 3) {
            throw std::invalid_argument(modelPath + ": output [1, H, W, 3] is expected");
        }
        layout_ = {.width = shape[2],
                .height = shape[1],
                .channels = 3,
                .format = platform::gfx::TextureFormat::RGBA_FLOAT,
                .bufferName = "InputTensor",
                .textureName = "OutputTexture",
                .fullScale = 1.0f};
        output0_.assign(static_cast<std::size_t>(shape[1]) * shape[2] * 3, 0.0f);
        outputTex_.emplace(services.textures, compute.valid() ? &services.Compute() : nullptr,
                compute, layout_);
    } catch (...) {
        BaseImageModel::Dispose();
        throw;
    }
}

StyleTransfer::~StyleTransfer() {
    StyleTransfer::Dispose();
}

void StyleTransfer::Invoke(platform::gfx::TextureHandle inputTex) {
    if (!interpreter) throw std::logic_error("image model used after Dispose");
    ToTensor(inputTex);
    interpreter->SetInputTensorData<float>(0, input0);
    interpreter->SetInputTensorData<float>(1, styleBottleneck_);
    interpreter->Invoke();
    ReadOutputAsFloats(*interpreter, 0, output0_);
}

platform::gfx::TextureHandle StyleTransfer::GetResultTexture() {
    if (!outputTex_) throw std::logic_error("image model used after Dispose");
    return outputTex_->Render(output0_);
}

platform::gfx::Image StyleTransfer::GetResultImage() const {
    return TensorPicture::ToImage(output0_, layout_);
}

// Only the texture and the base go; output0_ and layout_ keep the last result.
void StyleTransfer::Dispose() noexcept {
    outputTex_.reset();
    BaseImageModel::Dispose();
}

}  // namespace vision
