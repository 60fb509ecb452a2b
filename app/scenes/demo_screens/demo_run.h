// Opens one demo screen directly: without a window (a few frames, then a picture) or in a
// desktop window.
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

#include "app/scenes/content/windowed_app.h"
#include "platform/camera.h"
#include "platform/gfx/texture_device.h"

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
    /// The camera screens' camera: a picture, a video file (both played in a loop) or a V4L2
    /// device; empty: /dev/video0 in a window when there is one, else no camera.
    std::string camera;
    /// Window: the content service's address for the sign-in screen the index leads back to.
    std::string baseUrl;
};

/// Prints "screen: PATH" for the screen opened and "screenshot: PATH" for a picture written.
/// Returns 0, or writes the reason to `err` and returns 2 (no such demo), 6 (picture not
/// written) or 1 (anything else).
int RunDemoScreen(const DemoRunOptions& options, std::ostream& out, std::ostream& err);

/// Makes the window register the demo screens beside the content screens (the index's back
/// button leads to the sign-in screen). `camera` as DemoRunOptions::camera.
void AddDemoScreens(content::WindowedAppOptions& window, const std::filesystem::path& textAssets,
        const std::string& camera = {});

/// Opens `path` as a camera screen's camera source on `device` (see DemoRunOptions::camera):
/// pictures and clips loop; `realTime` paces clips at their own rate, else every frame is
/// shown once, one per frame of the app (a headless run sees the same frames every time).
std::function<std::unique_ptr<platform::CameraSource>()> CameraOpener(
        const std::string& path, platform::gfx::TextureDevice& device, bool realTime);

/// The names `--demo` accepts, one per line.
std::string DemoNames();

}  // namespace app::demo_screens
