// The headless example screens of the demo entry point: a turning model, a button, a frame task.
#pragma once

#include <string>
#include <vector>

#include "platform/frame_loop.h"
#include "platform/scene/scene_manager.h"
#include "platform/tasks.h"

namespace app::scenes {

inline constexpr const char* DEMO_SCENE = "Scenes/Demo";
inline constexpr const char* GOODBYE_SCENE = "Scenes/Goodbye";

/// What the demo screens use; both must outlive the scenes.
struct DemoServices {
    platform::FrameLoop& loop;
    platform::TaskScheduler& tasks;
};

/// Registers "Scenes/Demo" and "Scenes/Goodbye".
///
/// "Scenes/Demo": an object "Turntable" turning about y at 90 degrees per second with two
/// children turning on their own, an object template "Marker", a survivor "AppRoot" that
/// counts frames across scene loads, and a canvas (1080 x 1920 reference, matched on height)
/// with a button "Btn_Spawn" and a label "Status". The screen controller "DemoController"
/// binds the button (each click copies the template under the turntable), starts a frame
/// task that waits one second of frame time, then waits for a click, then loads
/// "Scenes/Goodbye". "Scenes/Goodbye" logs what survived and asks the frame loop to quit.
/// Every step is written to the engine log at information level.
void RegisterDemoScenes(platform::SceneManager& scenes, const DemoServices& services);

}  // namespace app::scenes
