// What the components of a scene may use beyond the scene itself.
#pragma once

namespace platform {

class FrameLoop;
class TaskScheduler;
namespace ui {
class TextMeasurer;
}
namespace gfx {
class GraphicsDevice;
}

/// The services a scene runtime hands to its components (through
/// `gameObject().sceneManager().context()`), given by the composition root that builds the
/// runtime. Any of them may be null where nothing provides it (a test without a frame loop or
/// a device); each component says what it does then. Everything pointed at must outlive the
/// runtime.
///
///     engine::scene::SceneRuntime scenes({.loop = &loop, .tasks = &tasks, .text = &measurer});
struct SceneContext {
    /// Screen size and frame time (canvases, scroll views).
    FrameLoop* loop = nullptr;
    /// Ends the tasks of destroyed objects at once (else at the scheduler's next frame).
    TaskScheduler* tasks = nullptr;
    /// Lays out the text of labels; a label measured without one is a wiring bug (abort).
    ui::TextMeasurer* text = nullptr;
    /// Sizes camera targets (the aspect of a camera; 1 without a device).
    gfx::GraphicsDevice* device = nullptr;
};

}  // namespace platform
