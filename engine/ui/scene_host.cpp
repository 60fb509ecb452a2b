// Frame-loop wiring of the scene runtime and the UI.
#include "engine/ui/scene_host.h"

#include "platform/tasks.h"

namespace engine::ui {

using platform::FramePhase;

// Builds the text measurer, scene runtime and event system in order of dependency and drives them
// from frame loop callbacks. Create does the work that can fail, so the constructor only stores
// the loop. The callbacks hold a raw pointer to the heap-allocated host, and the destructor
// removes them before it tears down what they use.
SceneHost::SceneHost(platform::FrameLoop& loop) : loop_(loop) {}

Expected<std::unique_ptr<SceneHost>> SceneHost::Create(
        platform::FrameLoop& loop, platform::TaskScheduler* tasks, platform::ui::Font defaultFont) {
    std::unique_ptr<SceneHost> host(new SceneHost(loop));
    ASSIGN_OR_RETURN(host->text_, FreeTypeTextMeasurer::Create(std::move(defaultFont)));
    // The context holds a raw pointer to the measurer, so text_ must be created first.
    host->scenes_ = std::make_unique<engine::scene::SceneRuntime>(
            platform::SceneContext{.loop = &loop, .tasks = tasks, .text = host->text_.get()});
    host->events_ = std::make_unique<EventSystem>(*host->scenes_, host->input_);

    SceneHost* self = host.get();
    host->callbacks_.push_back(loop.AddPhaseCallback(
            FramePhase::UPDATE,
            [self] {
                self->input_.BeginFrame();
                self->events_->Process();
            },
            -100));
    for (FramePhase phase :
            {FramePhase::UPDATE, FramePhase::LATE_UPDATE, FramePhase::AFTER_RENDER}) {
        host->callbacks_.push_back(
                loop.AddPhaseCallback(phase, [self, phase] { self->scenes_->RunPhase(phase); }));
    }
    host->scenes_->sceneLoaded().AddListener([self](const std::string&) {
        // The check keeps later scene loads from notifying the loop again after start-up.
        if (!self->loop_.StartupDone()) self->loop_.NotifyFirstSceneLoaded();
    });
    return host;
}

void SceneHost::SetGraphicsDevice(platform::gfx::GraphicsDevice* device) {
    // Editing a copy of the context preserves its loop, tasks and text.
    platform::SceneContext context = scenes_->context();
    context.device = device;
    scenes_->SetContext(context);
}

SceneHost::~SceneHost() {
    for (platform::PhaseCallbackId id : callbacks_) loop_.RemovePhaseCallback(id);
    // Objects go first: their OnDestroy may still measure text or read input.
    events_.reset();
    scenes_.reset();
}

}  // namespace engine::ui
