// Reply suggestions for an incoming message: the message's UTF-16 code units go into the
// model's input; replies come from the fixed list of canned responses.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/inference.h"

namespace text {

/// Not thread-safe; the demo screen calls it on the main thread.
///
/// The model reads one message as code units in input 0 ([N] or [1, N], any integer or float
/// element type; longer messages are cut, shorter ones padded with zeros) and, where it suggests
/// replies, gives one score per canned response in output 0 (float, as many elements as responses).
/// A response scoring at least `MIN_SCORE` qualifies; the best `MAX_REPLIES` are suggested. When
/// none qualifies, or the model gives no such scores, the first `MAX_REPLIES` responses of the
/// list are the back-off answer.
class SmartReply {
public:
    static constexpr float MIN_SCORE = 0.5f;
    static constexpr size_t MAX_REPLIES = 3;

    /// `responses`: one per LF-separated line, in file order (an empty line is an empty
    /// response). Builds the interpreter on 2 processor threads; throws platform::ModelError.
    SmartReply(platform::InterpreterFactory& interpreters, std::vector<uint8_t> model,
            std::u16string_view responses, const std::string& modelName = "model");

    /// Copies `text`'s code units, one per element, into input 0 and runs the model.
    void Invoke(std::u16string_view text);
    /// Invoke, then the suggested replies (see the class comment).
    std::vector<std::u16string> Suggest(std::u16string_view text);
    void Dispose();

    const std::vector<std::u16string>& responses() const { return responses_; }

private:
    std::unique_ptr<platform::Interpreter> interpreter_;
    std::vector<std::u16string> responses_;
    std::vector<std::byte> input_;
    std::vector<float> scores_;
};

}  // namespace text
