// Scene builder of the digit demo's drawing pad.
#include "app/scenes/demo_screens/digit_pad_screen.h"

#include <exception>
#include <memory>
#include "app/scenes/demo_screens/demo_screen_kit.h"

#include "demo/line_drawer.h"
#include "platform/gfx/image_codec.h"
#include "platform/log.h"
#include "vision/digit_recognizer.h"

namespace app::demo_screens {

namespace pui = platform::ui;

// Builds a screen where a drawing goes from the pad's OnDraw to the recognizer and its text to the
// output label. DigitModelFile tries the two model names in order, so the fallback counts only
// when the first is absent. The builder lays out the widgets first and then stops early where
// something is lacking: without a device there is no drawer, and without a usable model the pad
// still has its drawer and clear button but no recognizer.
std::string DigitModelFile(const platform::Files& files) {
    for (const char* name : {DIGIT_MODEL_FILE, DIGIT_MODEL_FALLBACK_FILE}) {
        if (files.Exists(files.StreamingAssetsPath() / name)) return name;
    }
    return "";
}

void BuildDigitPadScene(platform::SceneManager& scenes, const DemoScreenServices& services) {
    auto& root = MakeDemoScreen(scenes, "Digit drawing pad");
    // The pad's pivot is its centre: the drawer maps its rectangle onto -1 … 1 from there.
    const platform::Vector2 top{0.5f, 1.0f};
    // With a centre pivot, 840 units around y = -740 cover 320 to 1160 below the top, which leaves
    // 40 above the clear button at 1200.
    auto& pad = content::MakeUIObject(
            scenes, "LineDrawer", root, {top, {0.5f, 0.5f}, {840, 840}, {0, -740}});
    pad.AddComponent<pui::RawImage>();
    auto& clear = content::MakeButton(scenes, "ClearBtn", root, FromTop(1200, 400, 110), "Clear");
    auto& output = content::MakeLabel(scenes, "OutputText", root, FromTop(1350, 960, 400), "", 36);
    output.SetAlignment(pui::TextAnchor::UPPER_CENTER);

    if (!services.device) {
        output.SetText("No renderer: the drawing pad cannot draw here.");
        return;
    }
    // Wired before the model is looked up, so the later early returns leave a pad that can be
    // cleared.
    auto& drawer = pad.AddComponent<demo::LineDrawer>(demo::LineDrawerContext{*services.device});
    clear.onClick.AddListener([&drawer] { drawer.ClearTexture(); });

    const std::string file = DigitModelFile(services.files);
    if (file.empty()) {
        output.SetText("Draw a digit.\nThe digit recognizer expects\n" +
                (services.files.StreamingAssetsPath() / DIGIT_MODEL_FILE).string());
        return;
    }
    std::shared_ptr<vision::DigitRecognizer> digits;
    // A model that cannot be loaded must not stop the scene from being built: the error goes to
    // the log and the label, and no OnDraw listener is added.
    try {
        digits = std::make_shared<vision::DigitRecognizer>(
                services.files, services.interpreters, file);
    } catch (const std::exception& error) {
        platform::LogError(std::string("digit recognizer: ") + error.what());
        output.SetText(error.what());
        return;
    }
    output.SetText("Draw a digit.");
    // The listener owns the recognizer: it lives as long as the pad.
    platform::gfx::RenderDevice& device = *services.device;
    drawer.OnDraw.AddListener([digits, &device, &output](platform::gfx::TextureHandle texture) {
        // The texture is read back into an image for the recognizer. When OnDrawTexture returns
        // false the label keeps its previous text.
        if (digits->OnDrawTexture(platform::gfx::ReadImage(device, texture))) {
            output.SetText(digits->text());
        }
    });
}

}  // namespace app::demo_screens
