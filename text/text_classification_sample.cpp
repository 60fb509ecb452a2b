// The sentiment demo screen.
#include "text/text_classification_sample.h"

#include <cstdio>
#include <exception>
#include <utility>
#include <vector>

#include "platform/log.h"
#include "text/demo_assets.h"
#include "text/unicode_text.h"

namespace text {

namespace {

// Connects a text field to the sentiment classifier. Start builds the classifier from two asset
// files, subscribes to edits and classifies the text already in the field; later edits reach
// OnTextChanged, which runs the model and shows two percentages. If loading fails, classification_
// stays null and OnTextChanged does nothing.
std::string Percent(const char* name, float share) {
    char number[32];
    std::snprintf(number, sizeof number, "%.1f", static_cast<double>(share) * 100.0);
    return std::string(name) + ": " + number + "%";
}

}  // namespace

std::string TextClassificationSample::FormatResult(const TextClassification::Result& result) {
    return Percent("Positive", result.positive) + "\n" + Percent("Negative", result.negative);
}

void TextClassificationSample::Start() {
    try {
        // The model first: a screen without either names the model file.
        std::vector<std::uint8_t> model = ReadStreamingAsset(context_.files, fileName);
        // Arguments are evaluated in no fixed order, so the model is read in its own statement
        // above.
        classification_ = std::make_unique<TextClassification>(context_.interpreters,
                std::move(model), ReadStreamingText(context_.files, vocabularyFile), fileName);
    } catch (const std::exception& error) {
        platform::LogError(std::string("text classification: ") + error.what());
        if (resultLabel) resultLabel->SetText(error.what());
        return;
    }
    if (!textInput) return;
    changed_ = textInput->onValueChanged.AddListener(
            [this](const std::string& text) { OnTextChanged(text); });
    // Text entered before the listener was added raised no event for it, so it is classified here.
    OnTextChanged(textInput->text());
}

void TextClassificationSample::OnTextChanged(const std::string& text) {
    if (!classification_) return;
    platform::LogInfo(text);
    // The reference points into the classifier, and the next Invoke overwrites it.
    const TextClassification::Result& result = classification_->Invoke(Utf8ToUtf16(text));
    if (resultLabel) resultLabel->SetText(FormatResult(result));
}

void TextClassificationSample::OnDestroy() {
    // The listener captures this, so it must not outlast the screen.
    if (textInput) textInput->onValueChanged.RemoveListener(changed_);
    if (classification_) classification_->Dispose();
    classification_.reset();
}

}  // namespace text
