// Question answering on a model built here whose logits peak at chosen token ids, so that the
// answer span is known; sequence building, ranking and span mapping on their own.
#include "text/bert.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "engine/tflite/platform_interpreter.h"
#include "engine/tflite/testing/model_builder.h"
#include "tests/support/capture_log.h"
#include "text/unicode_text.h"
#include "text/vocabulary.h"

namespace text {
namespace {

using engine::tflite::BuiltinOperator;
using engine::tflite::ElementType;
using engine::tflite::testing::ModelBuilder;

const char16_t* VOCABULARY = u"[PAD]\n[UNK]\n[CLS]\n[SEP]\nthe\nquick\nbrown\nfox\njumps\nover\n"
                             u"lazy\ndog\nwhat\n?\n##s\nq\n";

int32_t IdOf(std::u16string_view token) {
    return LoadLineVocabulary(VOCABULARY).at(std::u16string(token));
}

// Logits -(id - peak)^2: 0 at every position holding `peak`, negative elsewhere.
std::vector<uint8_t> PeakModel(int32_t startId, int32_t endId) {
    ModelBuilder b;
    const int ids = b.AddTensor(ElementType::INT32, {1, 384}, "input_ids");
    const int mask = b.AddTensor(ElementType::INT32, {1, 384}, "input_mask");
    const int segments = b.AddTensor(ElementType::INT32, {1, 384}, "segment_ids");
    const int asFloat = b.AddTensor(ElementType::FLOAT32, {1, 384}, "ids_float");
    b.AddOperator(BuiltinOperator::CAST, {ids}, {asFloat});
    const int minusOne = b.AddConstant<float>({1}, {-1.0f}, "minus_one");
    const auto peakAt = [&](int32_t id, const std::string& name) {
        const int peak = b.AddConstant<float>({1}, {static_cast<float>(id)}, name + "_id");
        const int d = b.AddTensor(ElementType::FLOAT32, {1, 384}, name + "_d");
        const int sq = b.AddTensor(ElementType::FLOAT32, {1, 384}, name + "_sq");
        const int out = b.AddTensor(ElementType::FLOAT32, {1, 384}, name);
        b.AddOperator(BuiltinOperator::SUB, {asFloat, peak}, {d});
        b.AddOperator(BuiltinOperator::MUL, {d, d}, {sq});
        b.AddOperator(BuiltinOperator::MUL, {sq, minusOne}, {out});
        return out;
    };
    const int endLogits = peakAt(endId, "end_logits");
    const int startLogits = peakAt(startId, "start_logits");
    b.SetInputs({ids, mask, segments});
    b.SetOutputs({endLogits, startLogits});
    return b.Build();
}

TEST(BertTest, AnswersTheSpanBetweenThePeaks) {
    engine::tflite::EngineInterpreterFactory interpreters;
    Bert bert(interpreters, PeakModel(IdOf(u"brown"), IdOf(u"fox")), VOCABULARY);
    const std::u16string passage = u"The quick brown\nfox jumps over the lazy dog.";
    const std::vector<Bert::Answer> answers = bert.Invoke(u"What jumps?", passage);
    ASSERT_FALSE(answers.empty());
    // The span keeps the passage's own line break.
    EXPECT_EQ(Utf16ToUtf8(answers[0].text()), "brown\nfox");
    EXPECT_EQ(answers[0].matched.index, 10);
    EXPECT_GT(answers[0].score.logit, 0.0f);
    float sum = 0.0f;
    for (const auto& a : answers) sum += a.score.logit;
    EXPECT_LE(sum, 1.0001f);
    EXPECT_LE(answers.size(), 5u);
    EXPECT_EQ(answers[0].score.ToString().rfind("[s:", 0), 0u);
}

TEST(BertTest, SequenceLayoutAndQuestionCut) {
    engine::tflite::EngineInterpreterFactory interpreters;
    Bert bert(interpreters, PeakModel(0, 0), VOCABULARY);
    std::u16string question;
    for (int i = 0; i < 100; ++i) question += u"q ";
    const Bert::ContentData data = bert.PreProcess(question, u"the dogs jumps");
    // [CLS] + 64 question tokens + [SEP] in segment 0, then "the dog ##s jumps [SEP]".
    const auto& ids = bert.inputs0();
    const auto& mask = bert.inputs1();
    const auto& segments = bert.inputs2();
    EXPECT_EQ(ids[0], IdOf(u"[CLS]"));
    EXPECT_EQ(ids[65], IdOf(u"[SEP]"));
    EXPECT_EQ(std::count(segments.begin(), segments.begin() + 66, 0), 66);
    EXPECT_EQ(std::vector<int32_t>(ids.begin() + 66, ids.begin() + 71),
            (std::vector<int32_t>{IdOf(u"the"), IdOf(u"dog"), IdOf(u"##s"), IdOf(u"jumps"),
                    IdOf(u"[SEP]")}));
    EXPECT_EQ(std::accumulate(mask.begin(), mask.end(), 0), 71);
    EXPECT_EQ(std::accumulate(segments.begin(), segments.end(), 0), 5);
    // Position + 1 of each passage token names its word.
    EXPECT_EQ(data.tokenIdxToWordIdxMapping.at(67), 0);
    EXPECT_EQ(data.tokenIdxToWordIdxMapping.at(68), 1);
    EXPECT_EQ(data.tokenIdxToWordIdxMapping.at(69), 1);
    EXPECT_EQ(data.tokenIdxToWordIdxMapping.at(70), 2);
    EXPECT_EQ(data.tokenIdxToWordIdxMapping.count(71), 0u);

    // A passage longer than the sequence is cut; the last position is still "[SEP]".
    std::u16string longPassage;
    for (int i = 0; i < 500; ++i) longPassage += u"fox ";
    bert.PreProcess(u"what", longPassage);
    EXPECT_EQ(ids[383], IdOf(u"[SEP]"));
    EXPECT_EQ(std::accumulate(mask.begin(), mask.end(), 0), 384);
}

TEST(BertTest, RankingAndSpanRules) {
    EXPECT_EQ(Bert::CandidateAnswerIndexes({1.0f, 3.0f, 3.0f, 2.0f, 3.0f}, 3),
            (std::vector<int32_t>{1, 2, 4}));

    Bert::ContentData data;
    data.originalContent = u"a fox, the fox  runs";
    data.contentWords = {u"a", u"fox,", u"the", u"fox", u"runs"};
    data.tokenIdxToWordIdxMapping = {{10, 3}, {11, 4}, {12, 0}};
    // "fox runs" first occurs at its second place (the first "fox" is followed by a comma).
    const auto span = data.TokenToWord(10, 11);
    ASSERT_TRUE(span.has_value());
    EXPECT_EQ(span->index, 11);
    EXPECT_EQ(Utf16ToUtf8(span->text), "fox  runs");
    EXPECT_FALSE(data.TokenToWord(9, 11).has_value());

    testsupport::ScopedLogCapture log;
    data.contentWords[4] = u"walks";
    EXPECT_FALSE(data.TokenToWord(10, 11).has_value());
    EXPECT_EQ(log.sink().Count(platform::LogLevel::ERROR, "Not matched: fox walks"), 1);
}

TEST(BertTest, StartInsideTheQuestionGivesNoAnswer) {
    engine::tflite::EngineInterpreterFactory interpreters;
    // "what" is in the question only: every pair starting there is dropped at the mapping.
    Bert bert(interpreters, PeakModel(IdOf(u"what"), IdOf(u"dog")), VOCABULARY);
    for (const auto& answer : bert.Invoke(u"what dog", u"the lazy dog")) {
        EXPECT_NE(answer.score.start, 1);
    }
}

TEST(BertTest, ModelsOfAnotherShapeAreRefused) {
    ModelBuilder b;
    const int in = b.AddTensor(ElementType::FLOAT32, {1, 4}, "in");
    const int out = b.AddTensor(ElementType::FLOAT32, {1, 4}, "out");
    b.AddOperator(BuiltinOperator::RELU, {in}, {out});
    b.SetInputs({in});
    b.SetOutputs({out});
    engine::tflite::EngineInterpreterFactory interpreters;
    EXPECT_THROW(Bert(interpreters, b.Build(), VOCABULARY), platform::ModelError);
    EXPECT_THROW((Bert(interpreters, PeakModel(0, 0), u"the\nfox\n")), VocabularyError);
}

}  // namespace
}  // namespace text
