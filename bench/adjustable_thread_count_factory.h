// An interpreter factory whose thread count a benchmark sets between its runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/tflite/platform_interpreter.h"
#include "platform/inference.h"

namespace benchsupport {

/// The engine's interpreters on `threads` threads, read when each interpreter is built
/// (signature runners keep the thread count they ask for).
class AdjustableThreadCountFactory final : public platform::InterpreterFactory {
public:
    using platform::InterpreterFactory::CreateInterpreter;
    std::unique_ptr<platform::Interpreter> CreateInterpreter(
            std::shared_ptr<const std::vector<uint8_t>> model,
            const platform::InterpreterOptions& options) override {
        platform::InterpreterOptions adjusted = options;
        adjusted.threadCount = threads;
        return inner.CreateInterpreter(std::move(model), adjusted);
    }
    std::unique_ptr<platform::Interpreter> CreateInterpreterFromFile(
            const std::filesystem::path& path,
            const platform::InterpreterOptions& options) override {
        platform::InterpreterOptions adjusted = options;
        adjusted.threadCount = threads;
        return inner.CreateInterpreterFromFile(path, adjusted);
    }
    std::unique_ptr<platform::SignatureRunner> CreateSignatureRunner(
            std::shared_ptr<const std::vector<uint8_t>> model,
            const platform::InterpreterOptions& options, std::string_view key) override {
        return inner.CreateSignatureRunner(std::move(model), options, key);
    }

    engine::tflite::EngineInterpreterFactory inner;
    int threads = 1;
};

}  // namespace benchsupport
