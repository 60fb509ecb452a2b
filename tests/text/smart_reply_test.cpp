// Smart reply on models built here: code units reach the input, scores pick the replies, and
// the back-off list answers when nothing qualifies.
#include "text/smart_reply.h"

#include <gtest/gtest.h>

#include "engine/tflite/platform_interpreter.h"
#include "engine/tflite/testing/model_builder.h"
#include "text/unicode_text.h"

namespace text {
namespace {

using engine::tflite::BuiltinOperator;
using engine::tflite::ElementType;
using engine::tflite::testing::ModelBuilder;

// Splitting at the newlines gives five entries, and the blank line counts as one: 0 "Ok", 1 "Yes",
// 2 "No", 3 "", 4 "Thanks". The position is what links a reply to its score, so dropping the blank
// entry would move "Thanks" to score 3 and break the tests below.
constexpr char16_t RESPONSES[] = u"Ok\nYes\nNo\n\nThanks";

// Scores = code unit / 100 (float [1, 5]), so the message itself chooses the replies.
std::vector<uint8_t> UnitScoreModel() {
    ModelBuilder b;
    const int in = b.AddTensor(ElementType::INT32, {1, 5}, "message");
    const int asFloat = b.AddTensor(ElementType::FLOAT32, {1, 5}, "units");
    // The scale is a float, which is why the integer units are cast before the multiplication.
    // Unit 90 becomes 0.9 and unit 5 becomes 0.05.
    const int scale = b.AddConstant<float>({1}, {0.01f}, "scale");
    const int out = b.AddTensor(ElementType::FLOAT32, {1, 5}, "reply_scores");
    b.AddOperator(BuiltinOperator::CAST, {in}, {asFloat});
    b.AddOperator(BuiltinOperator::MUL, {asFloat, scale}, {out});
    b.SetInputs({in});
    b.SetOutputs({out});
    return b.Build();
}

// Gives back `scores` whatever the message is: the input is multiplied by zero and the constants
// are added, so the output still depends on the input tensor. `scores` must hold five values to
// fill [1, 5]. The message tensor is float here but int32 in the model above, so between them the
// tests cover both input types.
std::vector<uint8_t> ScoreModel(std::vector<float> scores) {
    ModelBuilder b;
    const int in = b.AddTensor(ElementType::FLOAT32, {1, 5}, "message");
    const int zero = b.AddConstant<float>({1}, {0.0f}, "zero");
    const int masked = b.AddTensor(ElementType::FLOAT32, {1, 5}, "masked");
    const int fixed = b.AddConstant<float>({1, 5}, scores, "scores");
    const int out = b.AddTensor(ElementType::FLOAT32, {1, 5}, "reply_scores");
    b.AddOperator(BuiltinOperator::MUL, {in, zero}, {masked});
    b.AddOperator(BuiltinOperator::ADD, {masked, fixed}, {out});
    b.SetInputs({in});
    b.SetOutputs({out});
    return b.Build();
}

// Converts to UTF-8 so that results compare with plain literals and print readably when a check
// fails.
std::vector<std::string> Utf8(const std::vector<std::u16string>& v) {
    std::vector<std::string> out;
    for (const auto& s : v) out.push_back(Utf16ToUtf8(s));
    return out;
}

// The first message has units 5, 90, 5, 70, 60, so entries 1, 3 and 4 win, and the blank entry 3
// is returned like another reply. In the second the fifth unit is the first 'Z', so entry 4 alone
// scores high and the two later 'Z's have no slot.
TEST(SmartReplyTest, CodeUnitsGoIntoTheInput) {
    engine::tflite::EngineInterpreterFactory interpreters;
    SmartReply reply(interpreters, UnitScoreModel(), RESPONSES);
    EXPECT_EQ(Utf8(reply.responses()), (std::vector<std::string>{"Ok", "Yes", "No", "", "Thanks"}));
    // 'Z' = 90, 'F' = 70, '<' = 60: scores 0.9, 0.7 and 0.6 pick three replies in that order.
    EXPECT_EQ(Utf8(reply.Suggest(u"\u0005Z\u0005F<")),
            (std::vector<std::string>{"Yes", "", "Thanks"}));
    // Units past the input's length are cut; missing ones are zero.
    EXPECT_EQ(Utf8(reply.Suggest(u"\u0005\u0005\u0005\u0005ZZZ")),
            (std::vector<std::string>{"Thanks"}));
    // An empty message leaves five zero scores, so nothing qualifies and the back-off list
    // answers.
    EXPECT_EQ(Utf8(reply.Suggest(u"")), (std::vector<std::string>{"Ok", "Yes", "No"}));
}

// Replies come back by falling score, not by their place in the list: entry 4 at 0.9 precedes
// entry 1 at 0.7, and 0.2 is left out.
TEST(SmartReplyTest, ScoresChooseTheRepliesAndBackOffOtherwise) {
    engine::tflite::EngineInterpreterFactory interpreters;
    SmartReply scored(interpreters, ScoreModel({0.1f, 0.7f, 0.2f, 0.0f, 0.9f}), RESPONSES);
    EXPECT_EQ(Utf8(scored.Suggest(u"How are you")), (std::vector<std::string>{"Thanks", "Yes"}));
    // The best score here is 0.45 and still gives the back-off list, while 0.6 qualified in the
    // test above, so the limit lies between the two.
    SmartReply low(interpreters, ScoreModel({0.1f, 0.2f, 0.3f, 0.4f, 0.45f}), RESPONSES);
    EXPECT_EQ(Utf8(low.Suggest(u"How are you")), (std::vector<std::string>{"Ok", "Yes", "No"}));
    // After Dispose the object must refuse to run with an exception instead of returning old
    // scores.
    low.Dispose();
    EXPECT_THROW(low.Invoke(u"x"), platform::InferenceError);
}

}  // namespace
}  // namespace text
