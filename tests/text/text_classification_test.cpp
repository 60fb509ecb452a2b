// Word ids of a sentence, the vocabulary rules, and the real movie-review model.
#include "text/text_classification.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/tflite/platform_interpreter.h"
#include "tests/support/shared_data.h"
#include "text/unicode_text.h"
#include "text/vocabulary.h"

namespace text {
namespace {

// One buffer serves several calls, and its length, not the sentence's, decides how many ids are
// written.
TEST(TextClassificationTest, TextToInputWritesStartIdsAndPadding) {
    // The lines differ on purpose: several spaces before an id, a CRLF ending, a blank line and a
    // trailing space must all parse. No word has id 2, so a 2 in the results below can't have come
    // from this table.
    const VocabularyTable vocabulary = LoadWordIdVocabulary(
            u"<PAD> 0\n<START> 1\ngreat 20\n"
            u"movie   21\r\n\nword 7 \n");
    // Filled with -1, which is no id in the table, so a slot that the first call failed to write
    // would show up in the comparison.
    std::vector<int32_t> inputs(6, -1);
    TextClassification::TextToInput(u"", vocabulary, inputs);
    EXPECT_EQ(inputs, (std::vector<int32_t>{1, 0, 0, 0, 0, 0}));

    // "Great" finds the entry "great", so case is folded before the lookup, and the final "!" adds
    // no empty word.
    TextClassification::TextToInput(u"Great movie!", vocabulary, inputs);
    EXPECT_EQ(inputs, (std::vector<int32_t>{1, 20, 21, 0, 0, 0}));
    // The six separators only separate; unknown words are UNKNOWN.
    TextClassification::TextToInput(u"great,movie.odd?\nword", vocabulary, inputs);
    // "odd" is not in the table and becomes 2. The start id and four words take five slots, which
    // leaves one for padding.
    EXPECT_EQ(inputs, (std::vector<int32_t>{1, 20, 21, 2, 7, 0}));

    // The start id takes slot 0, so 256 slots hold 255 words. The first 255 of the 300 words are
    // "great" and the other 45 "movie".
    std::vector<int32_t> model(256);
    std::u16string words;
    for (int i = 0; i < 300; ++i) words += i < 255 ? u"great " : u"movie ";
    TextClassification::TextToInput(words, vocabulary, model);
    EXPECT_EQ(model[0], 1);
    // Exactly 255 ids of 20 after the start id means that the end of the sentence was cut: had the
    // beginning been dropped, some slots would hold 21.
    EXPECT_EQ(std::count(model.begin() + 1, model.end(), 20), 255);
}

// The four refused inputs are a word without an id, a word listed twice with different ids, a line
// with a lone number, and a repeated line in the list format, where one neighbour ends in CRLF.
TEST(TextClassificationTest, VocabularyLinesNeedAnIdAndUniqueWords) {
    EXPECT_THROW(LoadWordIdVocabulary(u"good 1\nbad\n"), VocabularyError);
    EXPECT_THROW(LoadWordIdVocabulary(u"good 1\ngood 2\n"), VocabularyError);
    EXPECT_THROW(LoadWordIdVocabulary(u"12\n"), VocabularyError);
    EXPECT_THROW(LoadLineVocabulary(u"a\nb\r\na\n"), VocabularyError);
    // In the list format the id is a running count of words, not the line number: the blank second
    // line uses up no id, so "b" gets 1. The CR is stripped, or the lookup of "a" would throw.
    const VocabularyTable lines = LoadLineVocabulary(u"a\r\n\r\nb\n");
    EXPECT_EQ(lines.at(u"a"), 0);
    EXPECT_EQ(lines.at(u"b"), 1);
}

// Binary mode keeps the line endings as they are in the file. A file that can't be opened reads as
// empty text, so callers check that it exists first.
std::u16string ReadSharedText(const std::string& relative) {
    std::ifstream in(testsupport::SharedPath(relative), std::ios::binary);
    return Utf8ToUtf16(std::string(std::istreambuf_iterator<char>(in), {}));
}

// Reads the model unchanged; text mode could alter bytes on some platforms.
std::vector<uint8_t> ReadSharedBytes(const std::string& relative) {
    std::ifstream in(testsupport::SharedPath(relative), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Checks the side of 0.5 on which a review falls, not exact scores.
TEST(TextClassificationTest, RealModelTellsPositiveFromNegativeReviews) {
    SKIP_IF_NO_SHARED("models/movie_review.tflite");
    SKIP_IF_NO_SHARED("labels/movie_review_vocab.txt");
    engine::tflite::EngineInterpreterFactory interpreters;
    TextClassification classifier(interpreters, ReadSharedBytes("models/movie_review.tflite"),
            ReadSharedText("labels/movie_review_vocab.txt"));
    // Both groups use "movie" and "ever seen", so such shared words can't decide the outcome.
    const char16_t* positive[] = {
            u"This is a wonderful movie, the acting is brilliant and the story is beautiful.",
            u"One of the best films I have ever seen. A great and moving masterpiece!",
    };
    const char16_t* negative[] = {
            u"Awful, boring and stupid. The worst movie I have ever seen, a complete waste of "
            u"money.",
            u"The worst film ever, a waste of time. Bad script, bad actors, just bad.",
    };
    for (const char16_t* review : positive) {
        const auto& result = classifier.Invoke(review);
        EXPECT_GT(result.positive, 0.5f) << Utf16ToUtf8(review);
        // The two scores are shares of one whole, and the tolerance allows for float rounding.
        EXPECT_NEAR(result.positive + result.negative, 1.0f, 1e-4f);
    }
    for (const char16_t* review : negative) {
        EXPECT_GT(classifier.Invoke(review).negative, 0.5f) << Utf16ToUtf8(review);
    }
    classifier.Dispose();
    EXPECT_THROW(classifier.Invoke(u"good"), platform::InferenceError);
}

}  // namespace
}  // namespace text
