// The question-answering demo screen.
#include "text/bert_sample.h"

#include <exception>
#include <utility>
#include <vector>

#include "platform/log.h"
#include "text/demo_assets.h"
#include "text/unicode_text.h"

namespace text {

namespace {

// Loads a question-answering model and a set of passages, then shows the best answer to a question
// inside its passage. Start builds the Bert object and the passage list, then wires the controls.
// The listeners pass control on: a new passage goes to SelectPassage, a template question fills
// the input field, and the button hands the field's text to Ask. SelectPassage and Ask share
// selected_, an index into dataSets_ that is checked before use because the list can be empty.
bool IsBlank(const std::string& text) {
    return text.find_first_not_of(" \t\r\n\v\f") == std::string::npos;
}

}  // namespace

// Cuts the UTF-16 string before converting, because UTF-8 byte offsets shift after any non-ASCII
// character. With "in Paris now", index 3 and length 5, the parts are "in ", "Paris" and " now".
std::string BertSample::Highlight(
        const std::u16string& passage, const Bert::ContentData::Span& span) {
    const auto start = static_cast<std::size_t>(span.index);
    const auto length = static_cast<std::size_t>(span.length);
    return Utf16ToUtf8(passage.substr(0, start)) + ANSWER_HIGHLIGHT_START +
            Utf16ToUtf8(passage.substr(start, length)) + ANSWER_HIGHLIGHT_END +
            Utf16ToUtf8(passage.substr(start + length));
}

void BertSample::Start() {
    try {
        // The model first: a screen without either names the model file.
        std::vector<std::uint8_t> model = ReadStreamingAsset(context_.files, fileName);
        bert_ = std::make_unique<Bert>(context_.interpreters, std::move(model),
                ReadStreamingText(context_.files, vocabularyFile), fileName);
        dataSets_ = platform::ReadJsonObject<QASetCollection>(context_.json, qaJson).contents;
    } catch (const std::exception& error) {
        platform::LogError(std::string("question answering: ") + error.what());
        if (statusLabel) statusLabel->SetText(error.what());
        // The passages are parsed after the model is built, so bad JSON arrives here with a live
        // Bert; dropping it makes Ask return early.
        bert_.reset();
        return;
    }
    if (!sentenceDropdown || !sentenceLabel || !templetesDropdown || !questionInput || !askButton)
        return;
    std::vector<std::string> titles;
    for (const QASet& set : dataSets_) titles.push_back(set.title);
    sentenceDropdown->ClearOptions();
    sentenceDropdown->AddOptions(titles);
    // Set silently and before the listener exists, so the first passage is shown once, by the
    // direct SelectPassage call below.
    sentenceDropdown->SetValueWithoutNotify(0);
    sentenceChanged_ = sentenceDropdown->onValueChanged.AddListener([this](int index) {
        platform::LogInfo("sentence dropdown: " + std::to_string(index));
        SelectPassage(index);
    });
    SelectPassage(0);
    templateChanged_ = templetesDropdown->onValueChanged.AddListener([this](int index) {
        if (selected_ < 0 || static_cast<std::size_t>(selected_) >= dataSets_.size()) return;
        const auto& questions = dataSets_[static_cast<std::size_t>(selected_)].questions;
        if (index >= 0 && static_cast<std::size_t>(index) < questions.size()) {
            questionInput->SetText(questions[static_cast<std::size_t>(index)]);
        }
    });
    asked_ = askButton->onClick.AddListener([this] { Ask(questionInput->text()); });
}

void BertSample::SelectPassage(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= dataSets_.size()) return;
    selected_ = index;
    const QASet& set = dataSets_[static_cast<std::size_t>(index)];
    sentenceLabel->SetText(set.content);
    templetesDropdown->ClearOptions();
    templetesDropdown->AddOptions(set.questions);
    questionInput->SetText("");
}

void BertSample::Ask(const std::string& question) {
    if (!bert_ || IsBlank(question)) return;
    if (selected_ < 0 || static_cast<std::size_t>(selected_) >= dataSets_.size()) return;
    // Taken from the data set, not from the label, which may still carry highlight tags from an
    // earlier answer. The span indices count from the start of this same string.
    const std::u16string passage =
            Utf8ToUtf16(dataSets_[static_cast<std::size_t>(selected_)].content);
    platform::LogInfo("questions: " + question);
    const std::vector<Bert::Answer> answers = bert_->Invoke(Utf8ToUtf16(question), passage);
    if (answers.empty()) {
        platform::LogError("Answer Not Found!");
        return;
    }
    for (std::size_t i = 0; i < answers.size(); ++i) {
        platform::LogInfo("Answer " + std::to_string(i) + ": " + answers[i].ToString());
    }
    sentenceLabel->SetText(Highlight(passage, answers.front().matched));
}

// The listeners capture this, so they are detached before the screen goes away.
void BertSample::OnDestroy() {
    if (sentenceDropdown) sentenceDropdown->onValueChanged.RemoveListener(sentenceChanged_);
    if (templetesDropdown) templetesDropdown->onValueChanged.RemoveListener(templateChanged_);
    if (askButton) askButton->onClick.RemoveListener(asked_);
    if (bert_) bert_->Dispose();
    bert_.reset();
}

}  // namespace text
