// The AR screens' scenes: "Scenes/AR" (plane placement) and "Scenes/ImageTracking".
#pragma once

#include <functional>
#include <string>

#include "app/scenes/capture_overlays/capture_overlays.h"
#include "platform/ar_session.h"
#include "platform/content_packages.h"
#include "platform/frame_loop.h"
#include "platform/input.h"
#include "platform/scene/scene_manager.h"
#include "platform/tasks.h"
#include "session/game_manager.h"

namespace capture {
class CaptureGraphics;
}

namespace app::ar_scenes {

/// What the AR screens use, borrowed from the composition root: each must outlive the scenes.
struct ArScreenServices {
    platform::TaskScheduler& tasks;
    platform::FrameLoop& loop;
    platform::ContentPackages& packages;
    session::GameManager& game;
    const platform::Input& input;
    /// The AR session for the scene being built, named by its path ("Scenes/AR"); the root
    /// opens it (or has it open) and keeps it while the scene lives. Null: the scene shows why
    /// there is no AR.
    std::function<platform::ar::ArSession*(const std::string& scene)> session;
    /// Adds the camera picture behind the content to the scene being built (`arCamera` is its
    /// AR camera); null: a plain background.
    std::function<void(platform::SceneManager&, platform::GameObject& arCamera)> backdrop;
    /// Reads the rendered screen for snapshots; null: no snapshots.
    capture::CaptureGraphics* graphics = nullptr;
    /// The share and record windows' services; null: the scenes carry no capture windows (the
    /// snapshot and record buttons then do nothing).
    const capture_overlays::CaptureServices* capture = nullptr;
};

/// Shown when the scene opens without an AR session.
inline constexpr const char* NO_AR_SESSION = "AR is not available on this device";

void RegisterArScenes(platform::SceneManager& scenes, const ArScreenServices& services);
void BuildArScene(platform::SceneManager& scenes, const ArScreenServices& services);
void BuildImageTrackingScene(platform::SceneManager& scenes, const ArScreenServices& services);

}  // namespace app::ar_scenes
