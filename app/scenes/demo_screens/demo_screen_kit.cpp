// What every demo screen's layout shares.
#include "app/scenes/demo_screens/demo_screen_kit.h"

#include "app/scenes/demo_screens/demo_screens.h"
#include "demo/go_to_scene_button.h"
#include "platform/scene/mesh_renderer.h"

namespace app::demo_screens {

namespace pui = platform::ui;

// Creates the shared pieces of a demo screen as objects in the SceneManager and returns references
// that a builder goes on to wire up. MakeDemoScreen goes through MakeDemoCanvas with the index as
// back scene, and MakeDemoCanvas takes its back button from MakeSceneButton. FromTop anchors and
// pivots at the top centre and negates y because up is positive: FromTop(180, 900, 100) puts the
// top edge 180 units below the parent's top.
content::Place FromTop(float y, float width, float height) {
    const platform::Vector2 top{0.5f, 1.0f};
    return {top, top, {width, height}, {0.0f, -y}};
}

platform::Transform& MakeDemoCanvas(
        platform::SceneManager& scenes, const std::string& title, const std::string& backScene) {
    auto& camera = scenes.CreateObject("Main Camera").AddComponent<platform::Camera>();
    camera.backgroundColor = {0.93f, 0.94f, 0.96f, 1.0f};
    auto& root = content::MakeCanvas(scenes, "Canvas").transform();
    content::MakeLabel(scenes, "Title", root, FromTop(180, 900, 100), "<b>" + title + "</b>", 64)
            .SetAlignment(pui::TextAnchor::MIDDLE_CENTER);
    // Anchor and pivot are both the top-left corner, so the button's own corner sits 140 units in
    // and 70 down.
    if (!backScene.empty()) {
        const platform::Vector2 corner{0.0f, 1.0f};
        MakeSceneButton(scenes, "BackBtn", root, {corner, corner, {220, 90}, {140, -70}}, backScene,
                "Back");
    }
    return root;
}

platform::Transform& MakeDemoScreen(platform::SceneManager& scenes, const std::string& title) {
    return MakeDemoCanvas(scenes, title, DEMO_INDEX_SCENE);
}

platform::GameObject& MakeSceneButton(platform::SceneManager& scenes, const std::string& name,
        platform::Transform& parent, const content::Place& place, const std::string& scene,
        const std::string& caption) {
    auto& button = content::MakeButton(scenes, name, parent, place, " ");
    // The button starts with a blank caption; GoToSceneButton receives the real one together with
    // the text to write to, or null when there is no "Text" child.
    auto* label = button.gameObject().transform().Find("Text");
    button.gameObject().AddComponent<demo::GoToSceneButton>(
            scene, caption, label ? label->gameObject().GetComponent<pui::Text>() : nullptr);
    return button.gameObject();
}

pui::Dropdown& MakeDropdown(platform::SceneManager& scenes, const std::string& name,
        platform::Transform& parent, const content::Place& place) {
    auto& object = content::MakeUIObject(scenes, name, parent, place);
    auto& image = object.AddComponent<pui::Image>();
    image.SetType(pui::ImageType::SLICED);
    // The caption is centred and 40 units narrower than the dropdown, leaving 20 free on either
    // side: a width of 960 gives 920.
    auto& caption = content::MakeLabel(scenes, "Label", object.transform(),
            {{0.5f, 0.5f}, {0.5f, 0.5f}, {place.size.x - 40.0f, place.size.y}, {0, 0}}, "", 36);
    caption.SetAlignment(pui::TextAnchor::MIDDLE_LEFT);
    auto& dropdown = object.AddComponent<pui::Dropdown>();
    dropdown.SetTargetGraphic(&image);
    dropdown.SetCaptionText(&caption);
    return dropdown;
}

}  // namespace app::demo_screens
