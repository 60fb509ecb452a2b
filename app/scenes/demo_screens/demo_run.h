// Opens one demo screen directly: without a window (a few frames, then a picture) or in a
// desktop window.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>

#include "app/scenes/content/windowed_app.h"

namespace app::demo_screens {

struct DemoRunOptions {
    /// The screen, by scene path or short name ("TextClassification", "Index").
    std::string name;
    bool window = false;
    /// Headless: where the screen's picture goes (PNG); empty: no picture.
    std::filesystem::path screenshot;
    /// Headless: the streaming-assets folder (model files); empty: the settings' folder.
    std::filesystem::path assets;
    /// Where vocabularies and response lists are read; empty: the streaming-assets folder.
    std::filesystem::path textAssets;
    /// Screen size; 0: 1080 × 1920 headless, 540 × 960 in a window.
    int width = 0;
    int height = 0;
    /// Headless: frames to run before the picture.
    int frames = 30;
    /// Window: the content service's address for the sign-in screen the index leads back to.
    std::string baseUrl;
};

/// Prints "screen: PATH" for the screen opened and "screenshot: PATH" for a picture written.
/// Returns 0, or writes the reason to `err` and returns 2 (no such demo), 6 (picture not
/// written) or 1 (anything else).
int RunDemoScreen(const DemoRunOptions& options, std::ostream& out, std::ostream& err);

/// Makes the window register the demo screens beside the content screens (the index's back
/// button leads to the sign-in screen).
void AddDemoScreens(content::WindowedAppOptions& window, const std::filesystem::path& textAssets);

/// The names `--demo` accepts, one per line.
std::string DemoNames();

}  // namespace app::demo_screens
