// Question answering on a model built here whose logits peak at chosen token ids, so that the
// answer span is known; sequence building, ranking and span mapping on their own.
#include "text/bert.h"
#include "text/bert_sample.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "engine/core/local_files.h"
#include "engine/io/json/nlohmann_json_parser.h"
#include "engine/scene/scene_runtime.h"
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

// One token a line. "dogs" is left out on purpose: it has to be split into "dog" and the
// continuation piece "##s", which the sequence test checks.
const char16_t* VOCABULARY =
        u"[PAD]\n[UNK]\n[CLS]\n[SEP]\nthe\nquick\nbrown\nfox\njumps\nover\n"
        u"lazy\ndog\nwhat\n?\n##s\nq\n";

// Looks the id up through the same loader the tests exercise, so expected ids follow the list when
// it changes. at() makes a token missing from the list throw instead of passing as some id.
int32_t IdOf(std::u16string_view token) {
    return LoadLineVocabulary(VOCABULARY).at(std::u16string(token));
}

// Logits -(id - peak)^2: 0 at every position holding `peak`, negative elsewhere.
std::vector<uint8_t> PeakModel(int32_t startId, int32_t endId) {
    ModelBuilder b;
    const int ids = b.AddTensor(ElementType::INT32, {1, 384}, "input_ids");
    // The mask and the segments are declared because the model must have three inputs, but no
    // operator reads them. The logits depend on the ids alone, so a peak also appears where the
    // token stands in the question.
    const int mask = b.AddTensor(ElementType::INT32, {1, 384}, "input_mask");
    const int segments = b.AddTensor(ElementType::INT32, {1, 384}, "segment_ids");
    const int asFloat = b.AddTensor(ElementType::FLOAT32, {1, 384}, "ids_float");
    // The ids are integers and the arithmetic below is on floats.
    b.AddOperator(BuiltinOperator::CAST, {ids}, {asFloat});
    const int minusOne = b.AddConstant<float>({1}, {-1.0f}, "minus_one");
    // Adds one chain of operators that computes d = id - peak, then d * d, then its negative. With
    // a peak of 6, the ids 6, 7 and 8 give 0, -1 and -4, so the wanted token scores highest
    // wherever it stands.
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
    // The end logits come first and the start logits second, the reverse of this function's
    // parameters. Swapping them would make every expected span run backwards.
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
    // "The " and "quick " take 4 + 6 = 10 characters, so "brown" starts at index 10.
    EXPECT_EQ(answers[0].matched.index, 10);
    EXPECT_GT(answers[0].score.logit, 0.0f);
    float sum = 0.0f;
    // The scores behave as shares of one whole: each is above 0 and together they stay within 1,
    // with a little room for float rounding.
    for (const auto& a : answers) sum += a.score.logit;
    EXPECT_LE(sum, 1.0001f);
    // The list of answers is capped at five.
    EXPECT_LE(answers.size(), 5u);
    // rfind with position 0 can match only at the start, so this asks whether the text begins with
    // "[s:".
    EXPECT_EQ(answers[0].score.ToString().rfind("[s:", 0), 0u);
}

TEST(BertTest, SequenceLayoutAndQuestionCut) {
    engine::tflite::EngineInterpreterFactory interpreters;
    // The peaks do not matter here, because PreProcess only builds the inputs and the logits are
    // never looked at.
    Bert bert(interpreters, PeakModel(0, 0), VOCABULARY);
    std::u16string question;
    // One hundred single-token words, well past the 64 question tokens that are kept.
    for (int i = 0; i < 100; ++i) question += u"q ";
    const Bert::ContentData data = bert.PreProcess(question, u"the dogs jumps");
    // [CLS] + 64 question tokens + [SEP] in segment 0, then "the dog ##s jumps [SEP]".
    const auto& ids = bert.inputs0();
    const auto& mask = bert.inputs1();
    const auto& segments = bert.inputs2();
    EXPECT_EQ(ids[0], IdOf(u"[CLS]"));
    EXPECT_EQ(ids[65], IdOf(u"[SEP]"));
    // Positions 0 to 65: one [CLS], 64 question tokens and one [SEP] make 66.
    EXPECT_EQ(std::count(segments.begin(), segments.begin() + 66, 0), 66);
    EXPECT_EQ(std::vector<int32_t>(ids.begin() + 66, ids.begin() + 71),
            (std::vector<int32_t>{
                    IdOf(u"the"), IdOf(u"dog"), IdOf(u"##s"), IdOf(u"jumps"), IdOf(u"[SEP]")}));
    // 66 positions for the question part and 5 for the passage part make 71 in use. The rest is
    // padding with mask 0.
    EXPECT_EQ(std::accumulate(mask.begin(), mask.end(), 0), 71);
    // Segment 1 covers the four passage tokens and the closing [SEP]. Padding goes back to 0, so
    // the sum is 5.
    EXPECT_EQ(std::accumulate(segments.begin(), segments.end(), 0), 5);
    // Position + 1 of each passage token names its word.
    EXPECT_EQ(data.tokenIdxToWordIdxMapping.at(67), 0);
    // "dog" and "##s" stand at positions 67 and 68, so the keys 68 and 69 both name word 1,
    // "dogs".
    EXPECT_EQ(data.tokenIdxToWordIdxMapping.at(68), 1);
    EXPECT_EQ(data.tokenIdxToWordIdxMapping.at(69), 1);
    EXPECT_EQ(data.tokenIdxToWordIdxMapping.at(70), 2);
    // Key 71 would be the closing [SEP] at position 70, which belongs to no word.
    EXPECT_EQ(data.tokenIdxToWordIdxMapping.count(71), 0u);

    // A passage longer than the sequence is cut; the last position is still "[SEP]".
    std::u16string longPassage;
    for (int i = 0; i < 500; ++i) longPassage += u"fox ";
    // Runs on the same object, and the references taken above now show the new arrays. [CLS],
    // "what" and [SEP] take 3 positions and the final [SEP] one, leaving 380 for the 500 words of
    // the passage.
    bert.PreProcess(u"what", longPassage);
    EXPECT_EQ(ids[383], IdOf(u"[SEP]"));
    // Every position is in use, so no padding is left.
    EXPECT_EQ(std::accumulate(mask.begin(), mask.end(), 0), 384);
}

TEST(BertTest, RankingAndSpanRules) {
    // The three values of 3.0 win, and equal values keep the order of their indexes. Index 3, with
    // 2.0, is left out although it comes before index 4.
    EXPECT_EQ(Bert::CandidateAnswerIndexes({1.0f, 3.0f, 3.0f, 2.0f, 3.0f}, 3),
            (std::vector<int32_t>{1, 2, 4}));

    Bert::ContentData data;
    data.originalContent = u"a fox, the fox  runs";
    data.contentWords = {u"a", u"fox,", u"the", u"fox", u"runs"};
    // Token 10 names word 3, "fox", and token 11 names word 4, "runs".
    data.tokenIdxToWordIdxMapping = {{10, 3}, {11, 4}, {12, 0}};
    // "fox runs" first occurs at its second place (the first "fox" is followed by a comma).
    const auto span = data.TokenToWord(10, 11);
    ASSERT_TRUE(span.has_value());
    // "a fox, the " is 11 characters long.
    EXPECT_EQ(span->index, 11);
    // The text is cut from the original content, so both spaces stay, although the words are
    // looked for as a sequence without regard to how wide the gap is.
    EXPECT_EQ(Utf16ToUtf8(span->text), "fox  runs");
    // Token 9 has no entry in the mapping, so there is no word to start from.
    EXPECT_FALSE(data.TokenToWord(9, 11).has_value());

    // Installed before the failing lookup so that its error line is caught. The earlier log sink
    // comes back when the test ends.
    testsupport::ScopedLogCapture log;
    // The word list now disagrees with the content: the mapping still succeeds, but "fox walks" is
    // nowhere in the text.
    data.contentWords[4] = u"walks";
    EXPECT_FALSE(data.TokenToWord(10, 11).has_value());
    EXPECT_EQ(log.sink().Count(platform::LogLevel::ERROR, "Not matched: fox walks"), 1);
}

TEST(BertTest, StartInsideTheQuestionGivesNoAnswer) {
    engine::tflite::EngineInterpreterFactory interpreters;
    // "what" is in the question only: every pair starting there is dropped at the mapping.
    Bert bert(interpreters, PeakModel(IdOf(u"what"), IdOf(u"dog")), VOCABULARY);
    for (const auto& answer : bert.Invoke(u"what dog", u"the lazy dog")) {
        // Position 0 is [CLS], so "what" stands at position 1, exactly where the start logits
        // peak. An empty list of answers passes as well.
        EXPECT_NE(answer.score.start, 1);
    }
}

TEST(BertTest, ModelsOfAnotherShapeAreRefused) {
    // A model that is well formed in itself but has one float input of four values, where Bert
    // needs three inputs of token data.
    ModelBuilder b;
    const int in = b.AddTensor(ElementType::FLOAT32, {1, 4}, "in");
    const int out = b.AddTensor(ElementType::FLOAT32, {1, 4}, "out");
    b.AddOperator(BuiltinOperator::RELU, {in}, {out});
    b.SetInputs({in});
    b.SetOutputs({out});
    engine::tflite::EngineInterpreterFactory interpreters;
    EXPECT_THROW(Bert(interpreters, b.Build(), VOCABULARY), platform::ModelError);
    // Here the model has the right shape and the vocabulary is at fault: it lacks the special
    // tokens such as [CLS] and [SEP].
    EXPECT_THROW((Bert(interpreters, PeakModel(0, 0), u"the\nfox\n")), VocabularyError);
}

TEST(BertSampleTest, HighlightCountsCodeUnits) {
    // The emoji before the span is two code units: the span still lands on "fox".
    const std::u16string passage = u"\U0001F98A fox runs";
    // Two code units for the emoji and one for the space put "fox" at index 3. Counting whole
    // characters would give 2 and shift the tags.
    EXPECT_EQ(BertSample::Highlight(passage, {3, 3, u"fox"}),
            "\xF0\x9F\xA6\x8A <b><color=#ffa500ff>fox</color></b> runs");
}

/// The question-answering screen on a scene, with its model in a scratch streaming-assets folder.
class BertSampleScreenTest : public ::testing::Test {
protected:
    // The process id in the folder name keeps test programs running side by side out of each
    // other's files. The vocabulary is written for every test, while the model is left to
    // WriteModel so that one test can do without it.
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
                ("orbisnap-bert-screen-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_ / "assets");
        auto files = engine::core::LocalFiles::Create(
                {folder_ / "data", folder_ / "cache", folder_ / "assets"});
        ASSERT_TRUE(files.ok()) << files.status().message();
        files_ = std::move(files).value();
        const std::u16string vocabulary = VOCABULARY;
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a screen reads it.
        std::ofstream(folder_ / "assets" / "vocab.txt") << Utf16ToUtf8(vocabulary);
    }
    void TearDown() override {
        // The error code overload keeps a failed clean-up from throwing out of the tear-down.
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    // Call before Start, which runs the update that loads the model.
    void WriteModel(const std::vector<uint8_t>& model) {
        std::ofstream out(folder_ / "assets" / "qa.tflite", std::ios::binary);
        out.write(reinterpret_cast<const char*>(model.data()),
                static_cast<std::streamsize>(model.size()));
    }

    // Builds the screen, fills in its fields and widgets, and only then runs one update, in which
    // the component starts and reads them. Anything a test wants in place at the start, such as
    // the model file, must exist before this call.
    BertSample& Start() {
        auto& sample =
                scenes_.CreateObject("BertSample")
                        .AddComponent<BertSample>(BertSampleContext{
                                .files = *files_, .interpreters = interpreters_, .json = json_});
        sample.fileName = "qa.tflite";
        sample.vocabularyFile = "vocab.txt";
        // The second passage has no questions on purpose, so that a test can check what choosing
        // it does to the question list.
        sample.qaJson = R"({"contents": [
            {"title": "Fox", "content": "The quick brown fox jumps over the lazy dog.",
             "questions": ["What jumps?", "What is lazy?"]},
            {"title": "Dog", "content": "The lazy dog.", "questions": []}]})";
        sample.sentenceDropdown = &Add<platform::ui::Dropdown>("SentenceDropdown");
        sample.sentenceLabel = &Add<platform::ui::Text>("SentenceLabel");
        sample.templetesDropdown = &Add<platform::ui::Dropdown>("TempletesDropdown");
        sample.questionInput = &Add<platform::ui::InputField>("QuestionInput");
        sample.askButton = &Add<platform::ui::Button>("AskButton");
        sample.statusLabel = &Add<platform::ui::Text>("StatusLabel");
        scenes_.RunPhase(platform::FramePhase::UPDATE);
        return sample;
    }

    // Puts each widget on a UI object of its own.
    template <typename T>
    T& Add(const char* name) {
        return scenes_.CreateUIObject(name).AddComponent<T>();
    }

    std::filesystem::path folder_;
    std::unique_ptr<engine::core::LocalFiles> files_;
    engine::tflite::EngineInterpreterFactory interpreters_;
    engine::io::NlohmannJsonParser json_;
    // Declared last and so destroyed first: the components in the scene go before the files,
    // interpreters and parser that their context was built from.
    engine::scene::SceneRuntime scenes_;
};

TEST_F(BertSampleScreenTest, ChoosersFillTheQuestionAndTheAnswerIsHighlighted) {
    WriteModel(PeakModel(IdOf(u"brown"), IdOf(u"fox")));
    BertSample& sample = Start();
    ASSERT_EQ(sample.sentenceDropdown->options().size(), 2u);
    EXPECT_EQ(sample.sentenceLabel->text(), "The quick brown fox jumps over the lazy dog.");
    ASSERT_EQ(sample.templetesDropdown->options().size(), 2u);

    // Moves away from the first question so that going back to 0 is a real change of value and
    // fills the input again.
    sample.templetesDropdown->SetValue(1);
    EXPECT_EQ(sample.questionInput->text(), "What is lazy?");
    sample.templetesDropdown->SetValue(0);
    EXPECT_EQ(sample.questionInput->text(), "What jumps?");

    // Asks the question now in the input field. The model's peaks ignore the question, so the
    // answer is "brown fox" whatever is asked.
    sample.askButton->onClick.Invoke();
    EXPECT_EQ(sample.sentenceLabel->text(),
            "The quick <b><color=#ffa500ff>brown fox</color></b> jumps over the lazy dog.");

    // Choosing another passage drops the highlighted text, empties the question list and clears
    // the question left from the first passage.
    sample.sentenceDropdown->SetValue(1);
    EXPECT_EQ(sample.sentenceLabel->text(), "The lazy dog.");
    EXPECT_TRUE(sample.templetesDropdown->options().empty());
    EXPECT_EQ(sample.questionInput->text(), "");
}

TEST_F(BertSampleScreenTest, BlankQuestionLeavesThePassageAsItIs) {
    // The model is in place and would find an answer in this passage, so an unchanged label shows
    // that the blank question itself was turned away.
    WriteModel(PeakModel(IdOf(u"brown"), IdOf(u"fox")));
    BertSample& sample = Start();
    const std::string passage = sample.sentenceLabel->text();
    for (const char* question : {"", "   ", "\t\n"}) {
        sample.Ask(question);
        EXPECT_EQ(sample.sentenceLabel->text(), passage) << "'" << question << "'";
    }
}

TEST_F(BertSampleScreenTest, MissingModelSaysWhichFileItExpects) {
    BertSample& sample = Start();
    // The message must name the full path, so that the user knows where to put the file.
    const std::string expected = (folder_ / "assets" / "qa.tflite").string();
    EXPECT_NE(sample.statusLabel->text().find(expected), std::string::npos)
            << sample.statusLabel->text();
    EXPECT_TRUE(sample.sentenceDropdown->options().empty()) << "the screen does nothing more";
}

}  // namespace
}  // namespace text
