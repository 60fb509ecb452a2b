// Scene builders of the text-model demo screens.
#pragma once

#include "app/scenes/demo_screens/demo_screens.h"

namespace app::demo_screens {

void BuildTextClassificationScene(
        platform::SceneManager& scenes, const DemoScreenServices& services);
void BuildBertScene(platform::SceneManager& scenes, const DemoScreenServices& services);
void BuildSmartReplyScene(platform::SceneManager& scenes, const DemoScreenServices& services);

/// The question-answering screen's passages and questions (JSON: "contents", each with
/// "title", "content" and "questions").
const char* BertDemoData();

}  // namespace app::demo_screens
