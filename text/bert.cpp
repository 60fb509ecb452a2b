// BERT question answering: sequence building, candidate ranking, span mapping.
#include "text/bert.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <span>
#include <sstream>

#include "platform/log.h"
#include "text/string_extension.h"
#include "text/unicode_text.h"
#include "text/vocabulary.h"

namespace text {
namespace {

// These tokens frame the model input: [CLS] question [SEP] passage [SEP]. They are looked up in
// the vocabulary like other tokens, so the constructor refuses a vocabulary without them.
constexpr std::u16string_view CLS_TOKEN = u"[CLS]";
constexpr std::u16string_view SEP_TOKEN = u"[SEP]";

// True for a tensor of shape [1, MAX_SEQ_LENTH] with the given element type. The number of
// dimensions is tested before they are indexed.
bool IsSequence(const platform::TensorInfo& info, platform::TensorElementType type) {
    return info.type == type && info.shape.size() == 2 && info.shape[0] == 1 &&
            info.shape[1] == Bert::MAX_SEQ_LENTH;
}

// Length of the literal match of `words` at `at`, each pair separated by one or more white-space
// characters; 0 when they do not occur there.
size_t MatchWordsAt(
        std::u16string_view content, size_t at, const std::vector<std::u16string_view>& words) {
    // i walks through the content while the words are matched. For "big  red dog" at 0 and the
    // words "big", "red" it ends at 8, so the length counts both spaces as they stand in the
    // content.
    size_t i = at;
    for (size_t w = 0; w < words.size(); ++w) {
        if (w > 0) {
            const size_t gapStart = i;
            while (i < content.size() && IsBertWhiteSpace(content[i])) ++i;
            // Two words with nothing between them do not match; "bigred" is not "big", "red".
            if (i == gapStart) return 0;
        }
        // substr shortens itself at the end of the content, and a shortened piece compares
        // unequal. The start i cannot pass the end, because it moves only over characters that
        // were found.
        if (content.substr(i, words[w].size()) != words[w]) return 0;
        i += words[w].size();
    }
    return i - at;
}

}  // namespace

std::string Bert::Score::ToString() const {
    std::ostringstream out;
    out << "[s:" << start << " e:" << end << " logit:" << logit << "]";
    return out.str();
}

// After PostProcess the logit field holds a share between 0 and 1, so that is what is printed as
// the score.
std::string Bert::Answer::ToString() const {
    std::ostringstream out;
    out << "score: " << score.logit << ", text: " << Utf16ToUtf8(matched.text);
    return out.str();
}

// Turns a token range into a piece of the original passage. The tokens give word numbers, and
// those words are searched for in the text, so the answer keeps the passage's own case and
// spacing. Both token numbers must already include OUTPUT_OFFSET, as the keys of the map do.
std::optional<Bert::ContentData::Span> Bert::ContentData::TokenToWord(
        int32_t tokenStart, int32_t tokenEnd) const {
    const auto first = tokenIdxToWordIdxMapping.find(tokenStart);
    const auto last = tokenIdxToWordIdxMapping.find(tokenEnd);
    // Only passage tokens have an entry. A range that begins or ends on the question, a marker or
    // the padding therefore gives no answer.
    if (first == tokenIdxToWordIdxMapping.end() || last == tokenIdxToWordIdxMapping.end()) {
        return std::nullopt;
    }
    std::vector<std::u16string_view> words;
    for (int32_t w = first->second; w <= last->second; ++w) {
        words.emplace_back(contentWords[static_cast<size_t>(w)]);
    }
    if (!words.empty()) {
        const std::u16string_view content = originalContent;
        // Scans from the left and returns the first match. The bound is written as a sum because
        // content.size() - words[0].size() would wrap around for a word longer than the content.
        for (size_t at = 0; at + words[0].size() <= content.size(); ++at) {
            const size_t length = MatchWordsAt(content, at, words);
            if (length == 0) continue;
            // Start and length count UTF-16 units of the original content, not bytes and not code
            // points.
            return Span{static_cast<int32_t>(at), static_cast<int32_t>(length),
                    std::u16string(content.substr(at, length))};
        }
    }
    std::string joined;
    for (std::u16string_view word : words) {
        if (!joined.empty()) joined += ' ';
        joined += Utf16ToUtf8(word);
    }
    platform::LogError("Not matched: " + joined);
    return std::nullopt;
}

// Checks the vocabulary and the tensor shapes up front, so an unsuitable pair fails here with a
// clear message and not as wrong answers later. The five buffers get their full size once and are
// reused by every Invoke.
Bert::Bert(platform::InterpreterFactory& interpreters, std::vector<uint8_t> model,
        std::u16string_view vocabText, const std::string& modelName)
        : inputs0_(MAX_SEQ_LENTH),
          inputs1_(MAX_SEQ_LENTH),
          inputs2_(MAX_SEQ_LENTH),
          outputs0_(MAX_SEQ_LENTH),
          outputs1_(MAX_SEQ_LENTH),
          vocabularyTable_(LoadLineVocabulary(vocabText)) {
    for (std::u16string_view token : {CLS_TOKEN, SEP_TOKEN, BertTokenizer::UNKNOWN_TOKEN}) {
        if (vocabularyTable_.find(token) == vocabularyTable_.end()) {
            throw VocabularyError("the vocabulary has no " + Utf16ToUtf8(token) + " token");
        }
    }
    platform::InterpreterOptions options;
    options.threadCount = 2;
    interpreter_ = interpreters.CreateInterpreter(std::move(model), options);
    bool shapesFit = interpreter_->InputCount() == 3 && interpreter_->OutputCount() == 2;
    // shapesFit in the loop condition stops at the first mismatch. With a wrong tensor count
    // neither loop runs, so no tensor is asked for that the model does not have.
    for (int i = 0; shapesFit && i < 3; ++i) {
        shapesFit =
                IsSequence(interpreter_->GetInputTensorInfo(i), platform::TensorElementType::INT32);
    }
    for (int i = 0; shapesFit && i < 2; ++i) {
        shapesFit = IsSequence(
                interpreter_->GetOutputTensorInfo(i), platform::TensorElementType::FLOAT32);
    }
    if (!shapesFit) {
        throw platform::ModelError(modelName +
                ": expected inputs ids, mask, segment ids [1, 384] int32 and outputs end and "
                "start logits [1, 384] float32");
    }
    // Done only after the layout has been accepted.
    interpreter_->AllocateTensors();
}

int32_t Bert::TokenId(std::u16string_view token) const {
    // Every token the tokenizer emits is in the table (or "[UNK]", checked at construction).
    const auto found = vocabularyTable_.find(token);
    return found != vocabularyTable_.end()
            ? found->second
            : vocabularyTable_.find(BertTokenizer::UNKNOWN_TOKEN)->second;
}

// Fills the three input buffers and returns what is needed to map tokens back. With 2 question and
// 3 passage tokens, positions 0 to 7 are used: the mask is 1 on all eight, the segment is 0 on
// positions 0 to 3 and 1 on 4 to 7, and the rest stays 0.
Bert::ContentData Bert::PreProcess(std::u16string_view query, std::u16string_view content) {
    std::vector<std::u16string> queryTokens = BertTokenizer::Fulltokenize(query, vocabularyTable_);
    // A long question is cut, so that it cannot take the room of the passage.
    if (queryTokens.size() > static_cast<size_t>(MAX_QUERY_LENTH)) {
        queryTokens.resize(MAX_QUERY_LENTH);
    }
    ContentData data;
    data.originalContent = std::u16string(content);
    // Splits with the same white-space test that MatchWordsAt uses for gaps. If the two differed,
    // words could no longer be found in the original text.
    data.contentWords =
            StringExtension::Split(content, IsBertWhiteSpace, SplitOptions::REMOVE_EMPTY_ENTRIES);

    // The buffers still hold the previous call; after a longer input its tail would otherwise
    // remain behind the new sequence.
    std::fill(inputs0_.begin(), inputs0_.end(), 0);
    std::fill(inputs1_.begin(), inputs1_.end(), 0);
    std::fill(inputs2_.begin(), inputs2_.end(), 0);
    int32_t position = 0;
    const auto append = [&](std::u16string_view token, int32_t segment) {
        inputs0_[static_cast<size_t>(position)] = TokenId(token);
        inputs1_[static_cast<size_t>(position)] = 1;
        inputs2_[static_cast<size_t>(position)] = segment;
        ++position;
    };
    append(CLS_TOKEN, 0);
    for (const std::u16string& token : queryTokens) append(token, 0);
    append(SEP_TOKEN, 0);
    // The passage gets what is left before the final "[SEP]"; tokens beyond are cut.
    const int32_t lastPassagePosition = MAX_SEQ_LENTH - 2;
    for (size_t word = 0; word < data.contentWords.size(); ++word) {
        for (const std::u16string& token :
                BertTokenizer::Fulltokenize(data.contentWords[word], vocabularyTable_)) {
            // This break leaves only the tokens of the current word; the same test after the inner
            // loop ends the walk over the words.
            if (position > lastPassagePosition) break;
            append(token, 1);
            // append has already moved position on, so the token just written is at position - 1.
            // A word split into several pieces has several keys with the same word number.
            data.tokenIdxToWordIdxMapping[position - 1 + OUTPUT_OFFSET] =
                    static_cast<int32_t>(word);
        }
        if (position > lastPassagePosition) break;
    }
    append(SEP_TOKEN, 1);
    return data;
}

// Returns the positions of the largest logits, best first. Equal values keep their order, so {0.1,
// 0.9, 0.9} with a count of 2 gives 1, 2. A negative count is treated as 0, and a count above the
// size returns them all.
std::vector<int32_t> Bert::CandidateAnswerIndexes(
        const std::vector<float>& logits, int answerCount) {
    std::vector<int32_t> order(logits.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
        return logits[static_cast<size_t>(a)] > logits[static_cast<size_t>(b)];
    });
    order.resize(std::min(order.size(), static_cast<size_t>(std::max(answerCount, 0))));
    return order;
}

// Pairs the best starts with the best ends, ranks the accepted pairs by the sum of their logits,
// turns the sums into shares and maps them to text. The first model output holds the end logits
// and the second the start logits, hence outputs1_ for the starts.
std::vector<Bert::Answer> Bert::PostProcess(const ContentData& content) const {
    const std::vector<int32_t> starts = CandidateAnswerIndexes(outputs1_, PREDICT_ANS_NUM);
    const std::vector<int32_t> ends = CandidateAnswerIndexes(outputs0_, PREDICT_ANS_NUM);
    std::vector<Score> scores;
    for (int32_t s : starts) {
        for (int32_t e : ends) {
            const Score score{
                    outputs1_[static_cast<size_t>(s)] + outputs0_[static_cast<size_t>(e)], s, e};
            if (score.IsCorrect()) scores.push_back(score);
        }
    }
    std::stable_sort(scores.begin(), scores.end(),
            [](const Score& a, const Score& b) { return a.logit > b.logit; });
    if (!scores.empty()) {
        // Subtracting the largest logit keeps every exponent at or below 0, so exp cannot
        // overflow, and the shares do not change. Sums of 10 and 9 give 1 and 0.368, hence shares
        // of 0.731 and 0.269. largest is a copy, so overwriting the first score does not disturb
        // the others.
        const float largest = scores.front().logit;
        double sum = 0.0;
        for (const Score& score : scores)
            sum += std::exp(static_cast<double>(score.logit - largest));
        for (Score& score : scores) {
            score.logit =
                    static_cast<float>(std::exp(static_cast<double>(score.logit - largest)) / sum);
        }
    }
    std::vector<Answer> answers;
    // A pair without a span is passed over and the next best takes its place. The shares were
    // computed over all accepted pairs, so those of the returned answers can add up to less than
    // 1.
    for (const Score& score : scores) {
        if (answers.size() == static_cast<size_t>(PREDICT_ANS_NUM)) break;
        std::optional<ContentData::Span> span =
                content.TokenToWord(score.start + OUTPUT_OFFSET, score.end + OUTPUT_OFFSET);
        if (!span) continue;
        answers.push_back(Answer{std::move(*span), score});
    }
    return answers;
}

std::vector<Bert::Answer> Bert::Invoke(std::u16string_view query, std::u16string_view content) {
    if (!interpreter_) throw platform::InferenceError("the question-answering model is disposed");
    const ContentData data = PreProcess(query, content);
    // The order ids, mask, segment ids is the one named in the constructor's error message. The
    // shape check cannot tell the three apart, as they have the same type and size.
    interpreter_->SetInputTensorData<int32_t>(0, inputs0_);
    interpreter_->SetInputTensorData<int32_t>(1, inputs1_);
    interpreter_->SetInputTensorData<int32_t>(2, inputs2_);
    interpreter_->Invoke();
    std::fill(outputs0_.begin(), outputs0_.end(), 0.0f);
    std::fill(outputs1_.begin(), outputs1_.end(), 0.0f);
    interpreter_->GetOutputTensorData<float>(0, std::span<float>(outputs0_));
    interpreter_->GetOutputTensorData<float>(1, std::span<float>(outputs1_));
    return PostProcess(data);
}

// Releases the interpreter; a later Invoke throws InferenceError. Calling it twice does no harm.
void Bert::Dispose() {
    interpreter_.reset();
}

}  // namespace text
