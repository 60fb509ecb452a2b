// The app's entry point: composition root that wires the engine to the subsystems.
//
// For now it runs the headless demo: the engine core and the scene host are created and
// installed as platform services, the demo screens are registered, and a bounded number of
// frames run at 60 frames per second of frame time while a scripted finger taps the demo's
// button. Everything the screens do is written to the engine log (standard error); the
// summary goes to standard output.
#include <iostream>
#include <memory>

#include "app/scenes/demo_scene.h"
#include "engine/core/core_runtime.h"
#include "engine/core/log_sinks.h"
#include "engine/ui/scene_host.h"
#include "platform/log.h"

namespace {

constexpr int SCREEN_WIDTH = 1080;   // px, a portrait phone screen
constexpr int SCREEN_HEIGHT = 1920;  // px
constexpr float FRAME_TIME = 1.0f / 60.0f;
constexpr int MAX_FRAMES = 600;
constexpr int TAP_FRAME = 90;  // the scripted finger goes down here and lifts two frames later

// Taps the centre of a UI object on the given frames (before the frame samples its input).
void ScriptTap(engine::core::FrameLoop& loop, engine::ui::SceneHost& host, const char* target) {
    loop.AddPhaseCallback(platform::FramePhase::UPDATE, [&loop, &host, target] {
        std::int64_t frame = loop.FrameCount();
        if (frame == TAP_FRAME) {
            platform::GameObject* object = host.scenes().FindObject(target);
            if (!object || !object->rectTransform()) {
                platform::LogWarning(std::string("scripted tap: no UI object '") + target + "'");
                return;
            }
            auto corners = object->rectTransform()->GetWorldCorners();
            platform::Vector2 centre{(corners[0].x + corners[2].x) * 0.5f,
                    (corners[0].y + corners[2].y) * 0.5f};
            platform::LogInfo("scripted finger down at (" + std::to_string(int(centre.x)) + ", " +
                    std::to_string(int(centre.y)) + ") px");
            host.input().Press(0, centre);
        } else if (frame == TAP_FRAME + 2) {
            host.input().Release(0);
        }
    }, -200);
}

}  // namespace

int main() {
    platform::SetLogSink(std::make_shared<engine::core::StderrLogSink>());
    platform::LogInfo("Orbisnap starting");

    engine::core::CoreOptions options;
    options.frameLoop.screenWidth = SCREEN_WIDTH;
    options.frameLoop.screenHeight = SCREEN_HEIGHT;
    auto core = engine::core::CoreRuntime::Create(options);
    if (!core.ok()) {
        platform::LogError(core.status().message());
        return 1;
    }
    engine::core::FrameLoop& loop = (*core)->loop();
    auto host = engine::ui::SceneHost::Create(loop);
    if (!host.ok()) {
        platform::LogError(host.status().message());
        return 1;
    }

    app::scenes::RegisterDemoScenes((*host)->scenes());
    loop.AddStartupRoutine("announce", [] {
        platform::LogInfo("start-up routine: after the first scene is loaded and the game is running");
    });
    ScriptTap(loop, **host, "Btn_Spawn");

    if (auto status = (*host)->scenes().LoadSceneNow(app::scenes::DEMO_SCENE); !status.ok()) {
        platform::LogError(status.message());
        return 1;
    }

    while (loop.FrameCount() < MAX_FRAMES && !loop.QuitRequested()) loop.StepFrame(FRAME_TIME);

    std::cout << "Orbisnap demo: " << loop.FrameCount() << " frames (" << loop.Time()
              << " s of frame time), scene '" << (*host)->scenes().activeScene() << "', "
              << (*host)->scenes().objectCount() << " objects alive, "
              << (loop.QuitRequested() ? "finished" : "stopped at the frame limit") << "\n";
    host->reset();
    return loop.QuitRequested() ? 0 : 1;
}
