// Video classification: the signature runner, the state exchange and the ranked classes.
#include "vision/video_classification.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <utility>

#include "platform/log.h"
#include "vision/label_map.h"

namespace vision {

namespace {

// Runs a streaming video classifier whose memory lives outside the model. The constructor checks
// the tensor layout and sizes the buffers from it, so later calls work on fixed sizes. Each Invoke
// turns a texture into the image tensor, feeds it with the stored states, runs the signature, then
// overwrites those states and the logits with the outputs. GetResults ranks whatever logits the
// last run left, and GetLabel turns a class index into text. Frames must therefore arrive in
// stream order, with ResetStates between unrelated streams.
platform::InterpreterOptions OptionsFor(platform::Accelerator accelerator) {
    switch (accelerator) {
        case platform::Accelerator::NONE:
        case platform::Accelerator::NNAPI:
        case platform::Accelerator::GPU:
        case platform::Accelerator::XNNPACK: {
            // The standard lets hardware_concurrency return 0 when the count is unknown, so the
            // maximum keeps the thread count at 1 or more.
            const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
            return platform::InterpreterOptions::ForAccelerator(accelerator, cores);
        }
    }
    // Reached only when the value matches no case above, for example an integer cast to the enum.
    throw std::invalid_argument(
            "unknown accelerator value " + std::to_string(static_cast<int>(accelerator)));
}

}  // namespace

VideoClassification::VideoClassification(
        const Options& options, const ml::ImageModelServices& services)
        : textures_(services.textures) {
    const platform::InterpreterOptions interpreterOptions = OptionsFor(options.accelerator);
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(
            services.files.ReadBytes(services.files.StreamingAssetsPath() / options.modelPath));
    runner_ = services.interpreters.CreateSignatureRunner(
            std::move(bytes), interpreterOptions, SIGNATURE_KEY);

    const platform::TensorInfo image = runner_->GetInputTensorInfo(IMAGE_INPUT_NAME);
    // The rank is tested before any dimension, because the short-circuit keeps shape[0] to
    // shape[4] from being read on a shorter shape.
    if (image.type != platform::TensorElementType::FLOAT32 || image.shape.size() != 5 ||
            image.shape[0] != 1 || image.shape[1] != 1 || image.shape[2] < 1 ||
            image.shape[3] < 1 || image.shape[4] < 1 || image.shape[4] > 4) {
        throw std::invalid_argument(
                options.modelPath + ": input \"image\" is not [1, 1, H, W, 1 ... 4] float");
    }
    // The name is looked up first so that a model without this output fails with a message naming
    // the file, before its tensor info is requested.
    const std::vector<std::string>& outputs = runner_->OutputNames();
    if (std::find(outputs.begin(), outputs.end(), LOGITS_OUTPUT_NAME) == outputs.end()) {
        throw std::invalid_argument(options.modelPath + ": the signature has no \"logits\"");
    }
    const platform::TensorInfo logits = runner_->GetOutputTensorInfo(LOGITS_OUTPUT_NAME);
    if (logits.type != platform::TensorElementType::FLOAT32 || logits.ElementCount() < 1) {
        throw std::invalid_argument(options.modelPath + ": \"logits\" is not float");
    }
    channels_ = image.shape[4];
    // One float per channel of each pixel: a 172 x 172 input with 3 channels gives 88752 elements.
    // The cast comes first so that the whole product is computed as size_t.
    inputTensor_.assign(
            static_cast<std::size_t>(image.shape[2]) * image.shape[3] * channels_, 0.0f);
    for (const std::string& name : runner_->InputNames()) {
        if (name == IMAGE_INPUT_NAME) continue;
        State state = ToArray(runner_->GetInputTensorInfo(name));
        // The signature's input name replaces the one in the tensor info, since Invoke uses this
        // name both to feed the state and to match it with an output.
        state.name = name;
        states_.push_back(std::move(state));
    }
    logitsTensor_.assign(static_cast<std::size_t>(logits.ElementCount()), 0.0f);
    categories_.resize(logitsTensor_.size());
    tex2tensor_ = services.converters.CreateConverter();
    // The shape is ordered height then width, so index 3 is the width and index 2 the height.
    resizeOptions_.width = image.shape[3];
    resizeOptions_.height = image.shape[2];
    resizeOptions_.aspectMode = options.aspectMode;
    ResetStates();
    labels_ = SplitLabelMap(options.labels);
}

VideoClassification::~VideoClassification() {
    Dispose();
}

// Both accepted types take 4 bytes per element, hence the factor: a [1, 8, 3] tensor gets 96
// bytes. A negative element count is clamped to 0, as the cast would otherwise turn it into a huge
// size.
VideoClassification::State VideoClassification::ToArray(const platform::TensorInfo& info) {
    if (info.type != platform::TensorElementType::FLOAT32 &&
            info.type != platform::TensorElementType::INT32) {
        throw std::invalid_argument("state \"" + info.name + "\" holds " +
                platform::TensorElementTypeName(info.type) + "; float32 and int32 are supported");
    }
    State state;
    state.name = info.name;
    state.type = info.type;
    state.bytes.assign(static_cast<std::size_t>(std::max<std::int64_t>(0, info.ElementCount())) * 4,
            std::byte{0});
    return state;
}

// All-zero bytes read as 0 in both float32 and int32, so no branch on the type is needed. The
// buffers keep their sizes.
void VideoClassification::ResetStates() {
    for (State& state : states_) std::fill(state.bytes.begin(), state.bytes.end(), std::byte{0});
}

void VideoClassification::ToTensor(platform::gfx::TextureHandle inputTex) {
    // The size is read for every frame, so the crop follows a source texture whose dimensions
    // change between calls.
    const platform::gfx::TextureDesc desc = textures_.GetTextureDesc(inputTex);
    platform::ImageToTensorRequest request;
    request.source = inputTex;
    request.width = resizeOptions_.width;
    request.height = resizeOptions_.height;
    request.channels = channels_;
    request.uvRect = ml::GetTextureST(desc.width, desc.height, resizeOptions_);
    request.transform = ml::GetVertTransform(resizeOptions_.rotationDegree,
            resizeOptions_.mirrorHorizontal, resizeOptions_.mirrorVertical);
    tex2tensor_->Convert(request, platform::TensorBuffer::Of(std::span<float>(inputTensor_)));
}

void VideoClassification::Invoke(platform::gfx::TextureHandle inputTex) {
    if (!runner_ || !tex2tensor_) throw std::logic_error("video classifier used after Dispose");
    ToTensor(inputTex);
    runner_->SetInputTensorData<float>(IMAGE_INPUT_NAME, inputTensor_);
    // All states must be set before the run, because they hold what the previous frame's outputs
    // left.
    for (const State& state : states_) runner_->SetInputTensorData(state.name, state.bytes);
    runner_->Invoke();
    for (const std::string& name : runner_->OutputNames()) {
        if (name == LOGITS_OUTPUT_NAME) {
            runner_->GetOutputTensorData<float>(name, logitsTensor_);
            continue;
        }
        auto state = std::find_if(
                states_.begin(), states_.end(), [&name](const State& s) { return s.name == name; });
        if (state == states_.end()) {
            platform::LogError(name + " is not found in output signature");
            continue;
        }
        // Overwrites the state in place for the next frame; the buffer keeps the size taken from
        // the input of the same name.
        runner_->GetOutputTensorData(name, std::span<std::byte>(state->bytes));
    }
}

// Logits {1, 3, 2} become exponentials of about 0.135, 1 and 0.368, which sum to 1.503. The scores
// are then 0.09, 0.665 and 0.245, and the sorted labels are 1, 2, 0.
void VideoClassification::Rank(
        const std::vector<float>& logits, std::vector<Category>& categories) {
    categories.resize(logits.size());
    if (logits.empty()) return;
    // Subtracting the largest logit keeps the exponentials finite; the ratios are the same.
    const float top = *std::max_element(logits.begin(), logits.end());
    double sum = 0.0;
    for (std::size_t i = 0; i < logits.size(); ++i) {
        const float e = std::exp(logits[i] - top);
        // The class index is stored with the score because sorting moves the entry away from its
        // original position.
        categories[i] = {static_cast<int>(i), e};
        sum += e;
    }
    for (Category& c : categories) c.score = static_cast<float>(c.score / sum);
    std::stable_sort(categories.begin(), categories.end(),
            [](const Category& a, const Category& b) { return a.score > b.score; });
}

const std::vector<VideoClassification::Category>& VideoClassification::GetResults() {
    // Ranking is redone on each call and overwrites the array behind the returned reference.
    // Before the first Invoke the logits are all zero, so n classes each score 1/n.
    Rank(logitsTensor_, categories_);
    return categories_;
}

std::string VideoClassification::GetLabel(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= labels_.size()) {
        return std::to_string(index);
    }
    return labels_[static_cast<std::size_t>(index)];
}

// Afterwards Invoke throws and ResetStates has nothing to clear, while the logits and labels stay
// readable.
void VideoClassification::Dispose() noexcept {
    states_.clear();
    runner_.reset();
    tex2tensor_.reset();
}

}  // namespace vision
