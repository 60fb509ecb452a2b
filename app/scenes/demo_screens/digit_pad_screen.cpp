// Scene builder of the digit demo's drawing pad.
#include "app/scenes/demo_screens/digit_pad_screen.h"

#include "app/scenes/demo_screens/demo_screen_kit.h"
#include "demo/line_drawer.h"

namespace app::demo_screens {

namespace pui = platform::ui;

void BuildDigitPadScene(platform::SceneManager& scenes, const DemoScreenServices& services) {
    auto& root = MakeDemoScreen(scenes, "Digit drawing pad");
    // The pad's pivot is its centre: the drawer maps its rectangle onto -1 … 1 from there.
    const platform::Vector2 top{0.5f, 1.0f};
    auto& pad = content::MakeUIObject(
            scenes, "LineDrawer", root, {top, {0.5f, 0.5f}, {840, 840}, {0, -740}});
    pad.AddComponent<pui::RawImage>();
    auto& clear = content::MakeButton(scenes, "ClearBtn", root, FromTop(1200, 400, 110), "Clear");
    auto& output = content::MakeLabel(scenes, "OutputText", root, FromTop(1350, 960, 400), "", 36);
    output.SetAlignment(pui::TextAnchor::UPPER_CENTER);

    const bool model =
            services.files.Exists(services.files.StreamingAssetsPath() / DIGIT_MODEL_FILE);
    std::string status = model ? std::string("Draw a digit.")
                               : std::string("Draw a digit.\nThe digit recognizer expects\n") +
                    (services.files.StreamingAssetsPath() / DIGIT_MODEL_FILE).string();
    if (!services.device) {
        output.SetText("No renderer: the drawing pad cannot draw here.");
        return;
    }
    output.SetText(status);
    auto& drawer = pad.AddComponent<demo::LineDrawer>(demo::LineDrawerContext{*services.device});
    clear.onClick.AddListener([&drawer] { drawer.ClearTexture(); });
}

}  // namespace app::demo_screens
