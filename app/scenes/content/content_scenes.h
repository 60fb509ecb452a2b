// The content screens' scenes: "Scenes/Main" (sign-in), "Scenes/Asset" (catalogue) and
// "Scenes/Glue" (preview).
#pragma once

#include "platform/browser.h"
#include "platform/content_packages.h"
#include "platform/credentials.h"
#include "platform/files.h"
#include "platform/frame_loop.h"
#include "platform/gfx/graphics_device.h"
#include "platform/http.h"
#include "platform/json.h"
#include "platform/microphone.h"
#include "platform/permissions.h"
#include "platform/picture_decoder.h"
#include "platform/platform_identity.h"
#include "platform/settings.h"
#include "platform/tasks.h"
#include "session/game_manager.h"

namespace platform {
class SceneManager;
}  // namespace platform

namespace app::content {

/// The demo index's scene: the sign-in screen offers it when it is registered.
inline constexpr const char* DEMO_INDEX_SCENE = "Scenes/Demo/Index";

/// Every service the content screens use, borrowed from the composition root: each must
/// outlive the scenes (the builders hand the screens what each of them uses).
struct ContentScreenServices {
    platform::Settings& settings;
    platform::Files& files;
    platform::TaskScheduler& tasks;
    platform::FrameLoop& loop;
    platform::HttpClient& http;
    platform::JsonParser& json;
    platform::CredentialStore& credentials;
    platform::Browser& browser;
    platform::Permissions& permissions;
    platform::PlatformIdentity& identity;
    platform::ContentPackages& packages;
    platform::PackageReader& reader;
    platform::PictureDecoder& pictures;
    session::GameManager& game;
    /// The renderer's device, for pictures on the GPU; null when nothing renders.
    platform::gfx::GraphicsDevice* device = nullptr;
    /// Null when there is no microphone.
    platform::Microphone* microphone = nullptr;
};

/// Registers the three scene builders. Each builds its canvas and controls and attaches the
/// screen controller with every reference set. Also registers the start-up log lines with the
/// frame loop's start-up hook. `services` is copied; what it refers to must outlive `scenes`.
void RegisterContentScenes(platform::SceneManager& scenes, const ContentScreenServices& services);

/// Builders, one per scene.
void BuildMainScene(platform::SceneManager& scenes, const ContentScreenServices& services);
void BuildAssetScene(platform::SceneManager& scenes, const ContentScreenServices& services);
void BuildGlueScene(platform::SceneManager& scenes, const ContentScreenServices& services);

}  // namespace app::content
