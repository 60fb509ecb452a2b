// The movie-review style classifier.
#include "text/text_classification.h"

#include <span>

#include "platform/log.h"
#include "text/string_extension.h"
#include "text/unicode_text.h"
#include "text/vocabulary.h"

namespace text {
namespace {

// Turns a sentence into a fixed-length row of word ids, runs the model on it and keeps the two
// scores. The constructor loads the vocabulary, checks the tensor shapes and sizes the buffers
// once. Each Invoke refills those buffers through TextToInput, copies the ids to floats if the
// model takes floats, and overwrites the stored result. Dispose drops the interpreter, after which
// Invoke throws.
bool IsWordSeparator(char16_t c) {
    return c == u',' || c == u'.' || c == u'!' || c == u'?' || c == u' ' || c == u'\n';
}

// Gives -1 for anything but a [1, N] shape, so the constructor's size tests reject a wrong rank as
// well as a wrong length.
int DimensionOne(const platform::TensorInfo& info) {
    return info.shape.size() == 2 && info.shape[0] == 1 ? info.shape[1] : -1;
}

}  // namespace

TextClassification::TextClassification(platform::InterpreterFactory& interpreters,
        std::vector<uint8_t> model, std::u16string_view vocabularyText,
        const std::string& modelName)
        : vocabulary_(LoadWordIdVocabulary(vocabularyText)) {
    platform::InterpreterOptions options;
    options.threadCount = 2;
    interpreter_ = interpreters.CreateInterpreter(std::move(model), options);
    const platform::TensorInfo input = interpreter_->GetInputTensorInfo(0);
    const platform::TensorInfo output = interpreter_->GetOutputTensorInfo(0);
    const int length = DimensionOne(input);
    if (length < 1 ||
            (input.type != platform::TensorElementType::INT32 &&
                    input.type != platform::TensorElementType::FLOAT32)) {
        throw platform::ModelError(modelName + ": input 0 must be [1, N] word ids");
    }
    if (DimensionOne(output) != 2 || output.type != platform::TensorElementType::FLOAT32) {
        throw platform::ModelError(modelName + ": output 0 must be [1, 2] float32");
    }
    inputType_ = input.type;
    inputs_.resize(static_cast<size_t>(length));
    // Stays empty for an int32 model, which is fed from inputs_ directly.
    if (inputType_ == platform::TensorElementType::FLOAT32) inputsAsFloat_.resize(inputs_.size());
    outputs_.resize(2);
    interpreter_->ResizeInputTensor(0, input.shape);
    interpreter_->AllocateTensors();
}

void TextClassification::TextToInput(
        std::u16string_view text, const VocabularyTable& vocabulary, std::vector<int32_t>& inputs) {
    const std::vector<std::u16string> words = StringExtension::Split(
            ToLowerDefault(text), IsWordSeparator, SplitOptions::REMOVE_EMPTY_ENTRIES);
    // Padding the whole row first clears the ids a longer previous sentence left behind.
    std::fill(inputs.begin(), inputs.end(), static_cast<int32_t>(Marker::PAD));
    if (inputs.empty()) return;
    inputs[0] = static_cast<int32_t>(Marker::START);
    // Slot 0 holds START, so word k goes to slot k + 1. "Good movie!" becomes 1, id of "good", id
    // of "movie", then zeros; with 4 slots only the first 3 words of a longer sentence fit.
    for (size_t k = 0; k < words.size() && k + 1 < inputs.size(); ++k) {
        const auto found = vocabulary.find(std::u16string_view(words[k]));
        if (found != vocabulary.end()) {
            inputs[k + 1] = found->second;
        } else {
            inputs[k + 1] = static_cast<int32_t>(Marker::UNKNOWN);
            platform::LogInfo(Utf16ToUtf8(words[k]) + " : UNKNOWN");
        }
    }
}

const TextClassification::Result& TextClassification::Invoke(std::u16string_view text) {
    if (!interpreter_) throw platform::InferenceError("the text classifier is disposed");
    TextToInput(text, vocabulary_, inputs_);
    if (inputType_ == platform::TensorElementType::FLOAT32) {
        for (size_t i = 0; i < inputs_.size(); ++i) {
            inputsAsFloat_[i] = static_cast<float>(inputs_[i]);
        }
        interpreter_->SetInputTensorData<float>(0, inputsAsFloat_);
    } else {
        interpreter_->SetInputTensorData<int32_t>(0, inputs_);
    }
    interpreter_->Invoke();
    interpreter_->GetOutputTensorData<float>(0, std::span<float>(outputs_));
    // The model's output order is negative first, then positive.
    result_.negative = outputs_[0];
    result_.positive = outputs_[1];
    return result_;
}

void TextClassification::Dispose() {
    interpreter_.reset();
}

}  // namespace text
