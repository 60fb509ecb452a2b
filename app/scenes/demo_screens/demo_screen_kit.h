// What every demo screen's layout shares: its camera, canvas, title and back button.
#pragma once

#include <string>

#include "app/scenes/content/ui_kit.h"
#include "platform/scene/scene_manager.h"
#include "platform/ui/dropdown.h"

namespace app::demo_screens {

/// Camera, canvas with the screen's title at the top and, unless `backScene` is empty, a back
/// button to it in the top-left corner. Returns the canvas's transform.
platform::Transform& MakeDemoCanvas(
        platform::SceneManager& scenes, const std::string& title, const std::string& backScene);

/// Camera, canvas with the screen's title at the top, and a back button to the index in the
/// top-left corner. Returns the canvas's transform.
platform::Transform& MakeDemoScreen(platform::SceneManager& scenes, const std::string& title);

/// A button that opens `scene`, with its caption bound to its label.
platform::GameObject& MakeSceneButton(platform::SceneManager& scenes, const std::string& name,
        platform::Transform& parent, const content::Place& place, const std::string& scene,
        const std::string& caption);

/// A dropdown whose caption shows the chosen option.
platform::ui::Dropdown& MakeDropdown(platform::SceneManager& scenes, const std::string& name,
        platform::Transform& parent, const content::Place& place);

/// A placement below the top edge, centred: `y` from the top, width and height.
content::Place FromTop(float y, float width, float height);

}  // namespace app::demo_screens
