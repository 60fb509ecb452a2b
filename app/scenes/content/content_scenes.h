// The content screens' scenes: "Scenes/Main" (sign-in), "Scenes/Asset" (catalogue) and
// "Scenes/Glue" (preview).
#pragma once

namespace platform {
class FrameLoop;
class SceneManager;
}  // namespace platform

namespace app::content {

/// Registers the three scene builders. Each builds its canvas and controls and attaches the
/// screen controller with every reference set. Also registers the start-up log lines with
/// `loop`'s start-up hook.
void RegisterContentScenes(platform::SceneManager& scenes, platform::FrameLoop& loop);

/// Builders, one per scene.
void BuildMainScene(platform::SceneManager& scenes);
void BuildAssetScene(platform::SceneManager& scenes);
void BuildGlueScene(platform::SceneManager& scenes);

}  // namespace app::content
