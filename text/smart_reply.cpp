// Smart reply: code units in, scored canned responses out, back-off list otherwise.
#include "text/smart_reply.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <span>

#include "text/string_extension.h"

namespace text {
namespace {

// Feeds a message to a model and picks canned responses by score. The constructor splits the
// response list and checks the input's shape and type before tensors are allocated. Suggest runs
// Invoke first, which fills input 0 through WriteUnits, and then reads output 0. The position in
// responses_ ties each score to its text, so the list's order must match the model's.
bool IsLineFeed(char16_t c) {
    return c == u'\n';
}

template <typename T>
void WriteUnits(std::u16string_view text, std::span<std::byte> out) {
    const size_t count = std::min(text.size(), out.size() / sizeof(T));
    // Zeroing first supplies the padding. With 8 bytes of int32, "a" becomes 97, 0, while "abc"
    // becomes 97, 98 and loses its last unit.
    std::memset(out.data(), 0, out.size());
    for (size_t i = 0; i < count; ++i) {
        const T value = static_cast<T>(text[i]);
        // Copied bytewise, so the buffer needs no particular alignment for T.
        std::memcpy(out.data() + i * sizeof(T), &value, sizeof(T));
    }
}

}  // namespace

SmartReply::SmartReply(platform::InterpreterFactory& interpreters, std::vector<uint8_t> model,
        std::u16string_view responses, const std::string& modelName)
        : responses_(StringExtension::Split(responses, IsLineFeed, SplitOptions::NONE)) {
    platform::InterpreterOptions options;
    options.threadCount = 2;
    interpreter_ = interpreters.CreateInterpreter(std::move(model), options);
    const platform::TensorInfo input = interpreter_->GetInputTensorInfo(0);
    // A shape of [1, 64] passes, [2, 64] does not: only one message is written per run.
    const bool vector = input.shape.size() == 1 || (input.shape.size() == 2 && input.shape[0] == 1);
    if (!vector || platform::TensorElementSize(input.type) == 0 ||
            input.type == platform::TensorElementType::BOOL) {
        throw platform::ModelError(modelName + ": input 0 must be [N] or [1, N] numbers");
    }
    interpreter_->AllocateTensors();
}

void SmartReply::Invoke(std::u16string_view text) {
    if (!interpreter_) throw platform::InferenceError("the smart reply model is disposed");
    const platform::TensorInfo input = interpreter_->GetInputTensorInfo(0);
    input_.resize(input.bytes);
    const std::span<std::byte> out(input_);
    switch (input.type) {
        case platform::TensorElementType::FLOAT32:
            WriteUnits<float>(text, out);
            break;
        case platform::TensorElementType::FLOAT64:
            WriteUnits<double>(text, out);
            break;
        case platform::TensorElementType::INT64:
            WriteUnits<int64_t>(text, out);
            break;
        case platform::TensorElementType::INT32:
            WriteUnits<int32_t>(text, out);
            break;
        case platform::TensorElementType::INT16:
            WriteUnits<int16_t>(text, out);
            break;
        case platform::TensorElementType::FLOAT16:
            WriteUnits<uint16_t>(text, out);
            break;
        default:
            WriteUnits<uint8_t>(text, out);
            break;
    }
    interpreter_->SetInputTensorData(0, std::span<const std::byte>(input_));
    interpreter_->Invoke();
}

std::vector<std::u16string> SmartReply::Suggest(std::u16string_view text) {
    Invoke(text);
    std::vector<std::u16string> replies;
    const platform::TensorInfo output = interpreter_->GetOutputTensorInfo(0);
    // A model with another output type or size is not an error; replies stays empty and the
    // back-off below answers.
    if (output.type == platform::TensorElementType::FLOAT32 &&
            output.ElementCount() == static_cast<int64_t>(responses_.size())) {
        scores_.resize(responses_.size());
        interpreter_->GetOutputTensorData<float>(0, std::span<float>(scores_));
        std::vector<size_t> order(responses_.size());
        std::iota(order.begin(), order.end(), size_t{0});
        // Stable, so equal scores keep list order. Scores 0.2, 0.9, 0.5, 0.9 give the order 1, 3,
        // 2, 0.
        std::stable_sort(order.begin(), order.end(),
                [&](size_t a, size_t b) { return scores_[a] > scores_[b]; });
        for (size_t i : order) {
            // Scores descend, so the first one below the minimum ends the search. Exactly 0.5
            // still qualifies.
            if (replies.size() == MAX_REPLIES || !(scores_[i] >= MIN_SCORE)) break;
            replies.push_back(responses_[i]);
        }
    }
    if (replies.empty()) {
        // The back-off replaces an empty result only; one qualifying reply is not topped up. A
        // shorter list is returned whole.
        const size_t count = std::min(MAX_REPLIES, responses_.size());
        replies.assign(responses_.begin(), responses_.begin() + static_cast<ptrdiff_t>(count));
    }
    return replies;
}

// Frees the interpreter but keeps the responses; a later Invoke or Suggest throws InferenceError.
void SmartReply::Dispose() {
    interpreter_.reset();
}

}  // namespace text
