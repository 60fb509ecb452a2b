// The demo screens' scenes: the demo index and one scene per on-device model demo.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/scenes/content/content_scenes.h"
#include "platform/camera.h"
#include "platform/files.h"
#include "platform/frame_loop.h"
#include "platform/gfx/graphics_device.h"
#include "platform/image_to_tensor_converter.h"
#include "platform/inference.h"
#include "platform/json.h"
#include "platform/permissions.h"
#include "platform/tasks.h"

namespace platform {
class SceneManager;
}  // namespace platform

namespace app::demo_screens {

using content::DEMO_INDEX_SCENE;

/// Every service the demo screens use, borrowed from the composition root: each must outlive
/// the scenes.
struct DemoScreenServices {
    platform::Files& files;
    platform::TaskScheduler& tasks;
    platform::Permissions& permissions;
    platform::InterpreterFactory& interpreters;
    const platform::JsonParser& json;
    /// The renderer's device, for the drawing pad and the camera screens; null when nothing
    /// renders.
    platform::gfx::GraphicsDevice* device = nullptr;
    /// The frame loop the renderer draws in (the camera screens draw after the canvases);
    /// null when nothing renders.
    platform::FrameLoop* loop = nullptr;
    /// Picture-to-tensor converters of the camera screens' models; null: no camera screens.
    platform::ImageToTensorConverterFactory* converters = nullptr;
    /// Opens the camera source a camera screen shows (each screen opens its own); empty: there
    /// is no camera, and the camera screens say so.
    std::function<std::unique_ptr<platform::CameraSource>()> openCamera = {};
    /// Where vocabularies and response lists are read; empty: the streaming-assets folder.
    std::filesystem::path textAssets;
    /// Scene the index's back button opens; empty: the index has none.
    std::string backScene;
};

/// One demo screen: its caption in the index, its scene path, its builder.
struct DemoScreen {
    std::string displayName;
    std::string path;
    std::function<void(platform::SceneManager&, const DemoScreenServices&)> build;
};

/// The demo screens in index order. Adding a screen is adding its entry here.
const std::vector<DemoScreen>& DemoScreens();

/// Registers the index and every demo screen. `services` is copied; what it refers to must
/// outlive `scenes`.
void RegisterDemoScreens(platform::SceneManager& scenes, const DemoScreenServices& services);

/// The scene path of a demo by path or short name ("TextClassification", "Index"); empty
/// when there is none.
std::string FindDemoScene(const std::string& name);

}  // namespace app::demo_screens
