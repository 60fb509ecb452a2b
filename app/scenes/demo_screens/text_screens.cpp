// Scene builders of the text-model demo screens.
#include "app/scenes/demo_screens/text_screens.h"

#include "app/scenes/demo_screens/demo_screen_kit.h"
#include "text/bert_sample.h"
#include "text/smart_reply_sample.h"
#include "text/text_classification_sample.h"

namespace app::demo_screens {

namespace pui = platform::ui;

namespace {

/// A text asset's name: in the text-asset folder when one is set, else in the
/// streaming-assets folder.
std::string TextAsset(const DemoScreenServices& services, const std::string& name) {
    // With textAssets set to "assets", "vocab.txt" becomes "assets/vocab.txt"; with it empty the
    // name is returned unchanged. The path operator drops the folder when the name is an absolute
    // path.
    return services.textAssets.empty() ? name : (services.textAssets / name).string();
}

// Upper-left alignment keeps the first line in place however long the result grows. The label
// starts empty and is filled by the sample it is handed to.
pui::Text& MakeResultLabel(platform::SceneManager& scenes, platform::Transform& root,
        const content::Place& place, int fontSize) {
    auto& label = content::MakeLabel(scenes, "ResultLabel", root, place, "", fontSize);
    label.SetAlignment(pui::TextAnchor::UPPER_LEFT);
    return label;
}

}  // namespace

// The three builders in this group share one order: widgets first, then the sample component on an
// object of its own, then the sample's fields. The widgets must exist first because the sample is
// given pointers to them, and these stay usable only while the scene's objects live.
void BuildTextClassificationScene(
        platform::SceneManager& scenes, const DemoScreenServices& services) {
    auto& root = MakeDemoScreen(scenes, "Text classification");
    auto& input = content::MakeInput(scenes, "TextInput", root, FromTop(340, 960, 140),
            "Type a movie review", pui::ContentType::STANDARD);
    // Set before the sample gets hold of the field, so there is text to classify without typing.
    input.SetText("This is a wonderful movie, I loved it.");
    auto& result = MakeResultLabel(scenes, root, FromTop(560, 960, 200), 48);
    auto& sample = scenes.CreateObject("TextClassificationSample")
                           .AddComponent<text::TextClassificationSample>(
                                   text::TextClassificationSampleContext{.files = services.files,
                                           .interpreters = services.interpreters});
    // The sample's own default file name is read, given its folder by TextAsset and written back.
    // This has to follow AddComponent, which creates the default, and must run only once: a second
    // pass would prepend a relative folder again.
    sample.vocabularyFile = TextAsset(services, sample.vocabularyFile);
    sample.textInput = &input;
    sample.resultLabel = &result;
}

// Joins two dropdowns, a passage label, a question field, an ask button and a status label to one
// BertSample. The builder adds no listeners and no dropdown options itself; it only hands over the
// widgets and the JSON they are to be filled from.
void BuildBertScene(platform::SceneManager& scenes, const DemoScreenServices& services) {
    auto& root = MakeDemoScreen(scenes, "Question answering");
    auto& passages = MakeDropdown(scenes, "SentenceDropdown", root, FromTop(260, 960, 100));
    auto& passage =
            content::MakeLabel(scenes, "SentenceLabel", root, FromTop(900, 960, 1000), "", 32);
    passage.SetAlignment(pui::TextAnchor::UPPER_LEFT);
    // Rich text lets markup tags in the label's string act as formatting instead of showing as
    // plain characters.
    passage.SetSupportRichText(true);
    auto& questions = MakeDropdown(scenes, "TempletesDropdown", root, FromTop(1480, 960, 100));
    auto& question = content::MakeInput(scenes, "QuestionInput", root, FromTop(1610, 960, 110),
            "Ask a question", pui::ContentType::STANDARD);
    auto& ask = content::MakeButton(scenes, "AskButton", root, FromTop(1760, 500, 120), "Ask");
    auto& status = content::MakeLabel(scenes, "StatusLabel", root, FromTop(1870, 960, 80), "", 28);
    // Red sets the status messages apart from the passage and the question.
    status.SetColor({0.85f, 0.1f, 0.1f, 1.0f});
    status.SetAlignment(pui::TextAnchor::MIDDLE_CENTER);

    auto& sample =
            scenes.CreateObject("BertSample")
                    .AddComponent<text::BertSample>(text::BertSampleContext{.files = services.files,
                            .interpreters = services.interpreters,
                            .json = services.json});
    // Only the vocabulary goes through TextAsset; the passages come from the program itself, so
    // this screen needs no data file for them.
    sample.vocabularyFile = TextAsset(services, sample.vocabularyFile);
    // The pointer refers to a string literal, which lives as long as the program, so nobody has to
    // free it or keep it alive.
    sample.qaJson = BertDemoData();
    sample.sentenceDropdown = &passages;
    sample.sentenceLabel = &passage;
    sample.templetesDropdown = &questions;
    sample.questionInput = &question;
    sample.askButton = &ask;
    sample.statusLabel = &status;
}

// The builder makes no input widget here: the output label is the only one the sample is given.
void BuildSmartReplyScene(platform::SceneManager& scenes, const DemoScreenServices& services) {
    auto& root = MakeDemoScreen(scenes, "Smart reply");
    auto& output = MakeResultLabel(scenes, root, FromTop(600, 960, 700), 40);
    auto& sample = scenes.CreateObject("SmartReplySample")
                           .AddComponent<text::SmartReplySample>(text::SmartReplySampleContext{
                                   .files = services.files, .interpreters = services.interpreters});
    // Same read, prefix and write back as for the vocabulary files, here for the response list.
    sample.responseFile = TextAsset(services, sample.responseFile);
    sample.outputLabel = &output;
}

const char* BertDemoData() {
    // The raw string ends only at the closing parenthesis followed by json and a quote, so quotes
    // and parentheses in the passages need no escaping. Line breaks in it are part of the data,
    // which JSON allows between values but not inside a string, so each "content" has to stay on
    // one line. Questions belong to the passage whose object they are in; a new passage is another
    // object in "contents" with the same three keys.
    return R"json({
  "contents": [
    {
      "title": "Lighthouses",
      "content": "A lighthouse is a tower that sends out light to guide ships at night. The first lighthouses burned wood or coal in an open fire. Later towers used oil lamps with mirrors, and in 1822 a French engineer built a lens made of rings of glass that could be seen more than twenty miles away. Today most lighthouses run by themselves on electric power and need no keeper.",
      "questions": [
        "What does a lighthouse do?",
        "What did the first lighthouses burn?",
        "When was the glass lens built?",
        "How far could the lens be seen?"
      ]
    },
    {
      "title": "Honey bees",
      "content": "Honey bees live in colonies of up to sixty thousand workers and a single queen. Workers gather nectar from flowers and turn it into honey, which they store in wax cells. A worker bee lives for about six weeks in summer, while the queen can live for several years. Bees tell each other where food is with a waggle dance.",
      "questions": [
        "How many workers can a colony have?",
        "Where do bees store honey?",
        "How long does a worker bee live in summer?",
        "How do bees tell each other where food is?"
      ]
    }
  ]
})json";
}

}  // namespace app::demo_screens
