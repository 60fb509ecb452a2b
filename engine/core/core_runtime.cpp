// Creation order of the core services and their registration with platform::Services.
#include "engine/core/core_runtime.h"

#include "platform/services.h"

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

    platform::Services::Install<platform::Settings>(core->settings_.get());
    platform::Services::Install<platform::Files>(core->files_.get());
    platform::Services::Install<platform::ThreadPool>(core->pool_.get());
    platform::Services::Install<platform::TaskScheduler>(core->tasks_.get());
    platform::Services::Install<platform::FrameLoop>(core->loop_.get());
    return core;
}

CoreRuntime::~CoreRuntime() {
    // Only remove what is still ours (a test may have installed something else since).
    auto uninstall = [](auto* mine) {
        using Interface = std::remove_pointer_t<decltype(mine)>;
        if (platform::Services::Find<Interface>() == mine) {
            platform::Services::Install<Interface>(nullptr);
        }
    };
    if (loop_) uninstall(static_cast<platform::FrameLoop*>(loop_.get()));
    if (tasks_) uninstall(static_cast<platform::TaskScheduler*>(tasks_.get()));
    if (pool_) uninstall(static_cast<platform::ThreadPool*>(pool_.get()));
    if (files_) uninstall(static_cast<platform::Files*>(files_.get()));
    if (settings_) uninstall(static_cast<platform::Settings*>(settings_.get()));
    loop_.reset();
    tasks_.reset();
    pool_.reset();
}

}  // namespace engine::core
