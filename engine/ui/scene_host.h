// Wires the scene runtime, touch input, UI event system and text measurer into the frame loop.
#pragma once

#include <memory>
#include <vector>

#include "engine/core/status.h"
#include "engine/scene/scene_runtime.h"
#include "engine/ui/event_system.h"
#include "engine/ui/freetype_text_measurer.h"
#include "engine/ui/touch_input.h"
#include "platform/frame_loop.h"

namespace engine::ui {

/// The scene side of the engine for a composition root. While it lives:
///  - the scene's components get the frame loop, `tasks` (may be null), the text measurer and
///    the graphics device set with SetGraphicsDevice through their scene's context;
///  - each frame, UPDATE first samples the touches and routes them to the UI (order -100),
///    then runs the components (order 0); LATE_UPDATE and AFTER_RENDER run the scene's share;
///  - the first scene that finishes loading triggers the frame loop's start-up routines.
/// Destruction removes the callbacks and tears every object down (OnDisable, OnDestroy).
/// Main thread only; `loop` and `tasks` must outlive the host.
class SceneHost {
public:
    static Expected<std::unique_ptr<SceneHost>> Create(platform::FrameLoop& loop,
            platform::TaskScheduler* tasks,
            platform::ui::Font defaultFont = FreeTypeTextMeasurer::DejaVuSans());
    ~SceneHost();
    SceneHost(const SceneHost&) = delete;
    SceneHost& operator=(const SceneHost&) = delete;

    engine::scene::SceneRuntime& scenes() { return *scenes_; }
    TouchInput& input() { return input_; }
    EventSystem& events() { return *events_; }
    FreeTypeTextMeasurer& text() { return *text_; }

    /// Gives the scene's components `device` (null: none); it must outlive the host.
    void SetGraphicsDevice(platform::gfx::GraphicsDevice* device);

private:
    explicit SceneHost(platform::FrameLoop& loop);

    platform::FrameLoop& loop_;
    std::unique_ptr<FreeTypeTextMeasurer> text_;
    TouchInput input_;
    std::unique_ptr<engine::scene::SceneRuntime> scenes_;
    std::unique_ptr<EventSystem> events_;
    std::vector<platform::PhaseCallbackId> callbacks_;
};

}  // namespace engine::ui
