// Sentiment of a sentence with a word-embedding model: words to vocabulary ids, one run, the
// negative and positive probabilities.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/inference.h"
#include "text/bert_tokenizer.h"

namespace text {

/// Not thread-safe; the demo screen calls it on the main thread. `interpreters` is only used
/// during construction.
class TextClassification {
public:
    /// Codes written into the model input.
    enum class Marker : int32_t {
        PAD = 0,
        START = 1,
        UNKNOWN = 2,
    };

    struct Result {
        float negative = 0.0f;
        float positive = 0.0f;
    };

    /// Builds the interpreter on 2 processor threads and
    /// the vocabulary from "word id" lines. Throws platform::ModelError or
    /// VocabularyError; a model whose input 0 is not [1, N] of int32 or float32 ids, or whose
    /// output 0 is not [1, 2] float32, throws platform::ModelError.
    TextClassification(platform::InterpreterFactory& interpreters, std::vector<uint8_t> model,
            std::u16string_view vocabularyText, const std::string& modelName = "model");

    /// Classifies `text`; the result is also kept in `result()`.
    const Result& Invoke(std::u16string_view text);
    const Result& result() const { return result_; }
    void Dispose();

    /// Fills `inputs` from `text`: START, the words' ids (UNKNOWN, logged, for missing words),
    /// then PAD. Words beyond the inputs' length are ignored.
    static void TextToInput(std::u16string_view text, const VocabularyTable& vocabulary,
            std::vector<int32_t>& inputs);

    const VocabularyTable& vocabulary() const { return vocabulary_; }
    const std::vector<int32_t>& inputs() const { return inputs_; }

private:
    std::unique_ptr<platform::Interpreter> interpreter_;
    platform::TensorElementType inputType_ = platform::TensorElementType::INT32;
    std::vector<int32_t> inputs_;
    std::vector<float> inputsAsFloat_;
    std::vector<float> outputs_;
    Result result_;
    VocabularyTable vocabulary_;
};

}  // namespace text
