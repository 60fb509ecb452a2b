// Creation order of the core services.
#include "engine/core/core_runtime.h"

namespace engine::core {

Expected<std::unique_ptr<CoreRuntime>> CoreRuntime::Create(CoreOptions options) {
    std::unique_ptr<CoreRuntime> core(new CoreRuntime());
    std::filesystem::path settingsPath = options.settingsPath.empty()
            ? DefaultSettingsPath(options.environment)
            : options.settingsPath;
    core->settings_ = JsonSettings::Load(settingsPath);
    DeclareFolderSettings(*core->settings_);
    ASSIGN_OR_RETURN(core->files_,
            LocalFiles::Create(ResolveAppFolders(*core->settings_, options.environment)));
    core->pool_ = std::make_unique<WorkerThreadPool>(options.workerThreads);
    core->tasks_ = std::make_unique<FrameTaskScheduler>(core->pool_.get());
    core->loop_ = std::make_unique<FrameLoop>(options.frameLoop, core->tasks_.get());
    return core;
}

CoreRuntime::~CoreRuntime() {
    // The loop goes before the scheduler it drives, the scheduler before the pool it feeds.
    loop_.reset();
    tasks_.reset();
    pool_.reset();
}

}  // namespace engine::core
