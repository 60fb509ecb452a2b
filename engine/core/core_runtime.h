// The engine core as one bundle: settings, files, worker pool, task scheduler and frame loop,
// created in dependency order.
#pragma once

#include <filesystem>
#include <memory>

#include "engine/core/frame_loop.h"
#include "engine/core/json_settings.h"
#include "engine/core/local_files.h"
#include "engine/core/status.h"
#include "engine/core/task_scheduler.h"
#include "engine/core/thread_pool.h"
#include "platform/scene/scene_context.h"

namespace engine::core {

struct CoreOptions {
    /// Settings file; empty = DefaultSettingsPath().
    std::filesystem::path settingsPath;
    /// Worker threads; 0 = one per processor core.
    std::size_t workerThreads = 0;
    /// Where the XDG variables and HOME are read (tests pass their own).
    EnvironmentLookup environment = ReadEnvironment;
    FrameLoop::Options frameLoop;
};

/// Owns the core services for the composition root (app main, tools, tests), which hands them
/// on explicitly. Create it on the main thread. Destruction (main thread) ends pending tasks,
/// finishes queued worker jobs and joins the workers.
///
///     auto core = engine::core::CoreRuntime::Create({});
///     if (!core.ok()) { platform::LogError(core.status().message()); return 1; }
///     while (!(*core)->loop().QuitRequested()) (*core)->loop().TickRealTime();
class CoreRuntime {
public:
    /// Fails (IO_ERROR) only when the data or cache folder cannot be created.
    static Expected<std::unique_ptr<CoreRuntime>> Create(CoreOptions options);
    ~CoreRuntime();
    CoreRuntime(const CoreRuntime&) = delete;
    CoreRuntime& operator=(const CoreRuntime&) = delete;

    JsonSettings& settings() { return *settings_; }
    LocalFiles& files() { return *files_; }
    WorkerThreadPool& pool() { return *pool_; }
    FrameTaskScheduler& tasks() { return *tasks_; }
    FrameLoop& loop() { return *loop_; }

    /// What a scene runtime driven by this core gives its components: the frame loop and the
    /// task scheduler, with `text` and `device` (either may be null; both must outlive the
    /// scene).
    platform::SceneContext SceneContextWith(platform::ui::TextMeasurer* text = nullptr,
            platform::gfx::GraphicsDevice* device = nullptr) {
        return {.loop = loop_.get(), .tasks = tasks_.get(), .text = text, .device = device};
    }

private:
    CoreRuntime() = default;

    std::unique_ptr<JsonSettings> settings_;
    std::unique_ptr<LocalFiles> files_;
    std::unique_ptr<WorkerThreadPool> pool_;
    std::unique_ptr<FrameTaskScheduler> tasks_;
    std::unique_ptr<FrameLoop> loop_;
};

}  // namespace engine::core
