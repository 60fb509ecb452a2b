// The sentiment demo screen: classifies the sentence as it is edited.
#pragma once

#include <memory>
#include <string>

#include "platform/files.h"
#include "platform/inference.h"
#include "platform/scene/component.h"
#include "platform/ui/input_field.h"
#include "platform/ui/text.h"
#include "text/text_classification.h"

namespace text {

/// What the screen uses; every service must outlive the screen.
struct TextClassificationSampleContext {
    platform::Files& files;
    platform::InterpreterFactory& interpreters;
};

/// Controller of the sentiment screen. `fileName` and `vocabularyFile` are read from the
/// streaming-assets folder when the screen starts; when either cannot be used the result label
/// says why (naming the file expected) and the screen does nothing more.
class TextClassificationSample : public platform::Component {
public:
    std::string fileName = "movie_review.tflite";
    std::string vocabularyFile = "movie_review_vocab.txt";
    platform::ui::InputField* textInput = nullptr;
    platform::ui::Text* resultLabel = nullptr;

    explicit TextClassificationSample(TextClassificationSampleContext context)
            : context_(context) {}

    /// Classifies `text` and shows the two percentages.
    void OnTextChanged(const std::string& text);
    /// "Positive: 87.5%\nNegative: 12.5%"
    static std::string FormatResult(const TextClassification::Result& result);
    /// Null until the screen has started with a usable model.
    const TextClassification* classification() const { return classification_.get(); }

protected:
    void Start() override;
    void OnDestroy() override;

private:
    TextClassificationSampleContext context_;
    std::unique_ptr<TextClassification> classification_;
    platform::ListenerId changed_{};
};

}  // namespace text
