// The question-answering demo screen: pick a passage, pick or type a question, see the answer
// highlighted in the passage.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/inference.h"
#include "platform/json.h"
#include "platform/scene/component.h"
#include "platform/ui/dropdown.h"
#include "platform/ui/input_field.h"
#include "platform/ui/selectable.h"
#include "platform/ui/text.h"
#include "text/bert.h"

namespace text {

inline constexpr const char* ANSWER_HIGHLIGHT_START = "<b><color=#ffa500ff>";
inline constexpr const char* ANSWER_HIGHLIGHT_END = "</color></b>";

/// What the screen uses; every service must outlive the screen.
struct BertSampleContext {
    platform::Files& files;
    platform::InterpreterFactory& interpreters;
    const platform::JsonParser& json;
};

/// Controller of the question-answering screen. The model (`fileName`) and vocabulary
/// (`vocabularyFile`) come from the streaming-assets folder; `qaJson` holds the passages. When
/// the model or the vocabulary cannot be used the screen's start fails: `statusLabel` says why
/// (naming the file expected) and the screen does nothing more.
class BertSample : public platform::Component {
public:
    struct QASet {
        std::string title;
        std::string content;
        std::vector<std::string> questions;
    };
    struct QASetCollection {
        std::vector<QASet> contents;
    };

    std::string fileName = "mobilebert_qa.tflite";
    std::string vocabularyFile = "mobilebert_vocab.txt";
    std::string qaJson;
    platform::ui::Dropdown* sentenceDropdown = nullptr;
    platform::ui::Text* sentenceLabel = nullptr;
    platform::ui::Dropdown* templetesDropdown = nullptr;
    platform::ui::InputField* questionInput = nullptr;
    platform::ui::Button* askButton = nullptr;
    /// Optional: where a failed start is explained.
    platform::ui::Text* statusLabel = nullptr;

    explicit BertSample(BertSampleContext context) : context_(context) {}

    /// `passage` with the span wrapped in the highlight tags (indices in UTF-16 code units).
    static std::string Highlight(
            const std::u16string& passage, const Bert::ContentData::Span& span);
    /// Asks the question about the selected passage (nothing for an empty or blank question).
    void Ask(const std::string& question);

    const std::vector<QASet>& dataSets() const { return dataSets_; }

protected:
    void Start() override;
    void OnDestroy() override;

private:
    void SelectPassage(int index);

    BertSampleContext context_;
    std::vector<QASet> dataSets_;
    int selected_ = 0;
    std::unique_ptr<Bert> bert_;
    platform::ListenerId sentenceChanged_{}, templateChanged_{}, asked_{};
};

template <typename Visitor>
void VisitJsonFields(Visitor&& visit, BertSample::QASet& record) {
    visit("title", record.title);
    visit("content", record.content);
    visit("questions", record.questions);
}

template <typename Visitor>
void VisitJsonFields(Visitor&& visit, BertSample::QASetCollection& record) {
    visit("contents", record.contents);
}

}  // namespace text
