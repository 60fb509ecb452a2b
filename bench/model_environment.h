// What the model benchmarks share: their one environment and the model services over the
// shared models.
#pragma once

#include <exception>
#include <memory>
#include <string>

#include "app/composition/model_services.h"
#include "bench/shared_dir.h"

namespace benchsupport {

/// The one `Environment` of a benchmark binary, made and `Init()`ed on first use and never
/// destroyed (the process ends with the GL context still current).
template <typename Environment>
Environment& SharedEnvironment() {
    static Environment* env = [] {
        auto* made = new Environment;
        made->Init();
        return made;
    }();
    return *env;
}

/// The composition root's model services over SharedDir()/models (data and cache in a
/// scratch folder named `scratchName`), with `interpreters` (null: the engine's) and, for
/// asynchronous passes, `loop` and `tasks`; null with the reason in `whyNot` when they cannot
/// be made.
inline std::unique_ptr<app::composition::ModelServices> MakeModelServices(
        const std::string& scratchName, platform::InterpreterFactory* interpreters,
        std::string& whyNot, engine::core::FrameLoop* loop = nullptr,
        platform::TaskScheduler* tasks = nullptr) {
    app::composition::ModelServices::Options options;
    options.modelsDir = SharedDir() / "models";
    options.scratchName = scratchName;
    options.interpreters = interpreters;
    try {
        return app::composition::ModelServices::Create(loop, tasks, nullptr, options);
    } catch (const std::exception& error) {
        whyNot = error.what();
        return nullptr;
    }
}

}  // namespace benchsupport
