// Extractive question answering with a BERT model of sequence length 384: question and
// passage to token ids, mask and segment ids; start and end logits to ranked passage spans.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/inference.h"
#include "text/bert_tokenizer.h"

namespace text {

/// Not thread-safe; the demo screen answers on the main thread. The five sequence arrays are
/// allocated once and rewritten by every Invoke.
class Bert {
public:
    static constexpr int32_t MAX_ANSWER_LENTH = 32;
    static constexpr int32_t MAX_QUERY_LENTH = 64;
    static constexpr int32_t MAX_SEQ_LENTH = 384;
    static constexpr int32_t PREDICT_ANS_NUM = 5;
    static constexpr int32_t OUTPUT_OFFSET = 1;

    /// One prepared passage.
    struct ContentData {
        std::vector<std::u16string> contentWords;
        /// Sequence position + OUTPUT_OFFSET → index into contentWords (passage tokens only).
        std::map<int32_t, int32_t> tokenIdxToWordIdxMapping;
        std::u16string originalContent;

        struct Span {
            int32_t index = 0;
            int32_t length = 0;
            std::u16string text;
        };
        /// The first place in the passage where the words of the two positions' words (and
        /// those between) occur in order, separated by white space; none when a position is
        /// not a passage token or the words do not occur ("Not matched: …" logged).
        std::optional<Span> TokenToWord(int32_t tokenStart, int32_t tokenEnd) const;
    };

    struct Score {
        float logit = 0.0f;
        int32_t start = 0;
        int32_t end = 0;
        bool IsCorrect() const { return start < end && end - start <= MAX_ANSWER_LENTH; }
        /// "[s:{start} e:{end} logit:{logit}]"
        std::string ToString() const;
    };

    struct Answer {
        ContentData::Span matched;
        /// `logit` holds the answer's probability.
        Score score;
        const std::u16string& text() const { return matched.text; }
        /// "score: {probability}, text: {text}"
        std::string ToString() const;
    };

    /// Builds the model's interpreter (2 processor threads) and the one-token-per-line
    /// vocabulary. Throws platform::ModelError (also for a model without
    /// three [1, 384] int32 inputs and two [1, 384] float32 outputs) or VocabularyError.
    Bert(platform::InterpreterFactory& interpreters, std::vector<uint8_t> model,
            std::u16string_view vocabText, const std::string& modelName = "model");

    /// Up to five answers, best first.
    std::vector<Answer> Invoke(std::u16string_view query, std::u16string_view content);
    void Dispose();

    /// Builds the three input sequences. Passage tokens that do not fit into the sequence
    /// (with the final "[SEP]") are cut.
    ContentData PreProcess(std::u16string_view query, std::u16string_view content);
    /// Ranked answers from the two logit arrays.
    std::vector<Answer> PostProcess(const ContentData& content) const;
    /// The `answerCount` positions of the highest logits; ties keep the lower position first.
    static std::vector<int32_t> CandidateAnswerIndexes(
            const std::vector<float>& logits, int answerCount);

    const std::vector<int32_t>& inputs0() const { return inputs0_; }
    const std::vector<int32_t>& inputs1() const { return inputs1_; }
    const std::vector<int32_t>& inputs2() const { return inputs2_; }
    /// Logits as read by the last Invoke: end (0) and start (1).
    std::vector<float>& outputs0() { return outputs0_; }
    std::vector<float>& outputs1() { return outputs1_; }
    const VocabularyTable& vocabularyTable() const { return vocabularyTable_; }

private:
    int32_t TokenId(std::u16string_view token) const;

    std::unique_ptr<platform::Interpreter> interpreter_;
    std::vector<int32_t> inputs0_, inputs1_, inputs2_;
    std::vector<float> outputs0_, outputs1_;
    VocabularyTable vocabularyTable_;
};

}  // namespace text
