// An interpreter factory that runs every interpreter on a fixed number of threads.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "platform/inference.h"

namespace app::composition {

/// Forwards to `inner` with the thread count replaced by `threads`. `inner` must outlive it.
class ThreadCountFactory final : public platform::InterpreterFactory {
public:
    // Keeps a reference to `inner` and owns nothing.
    ThreadCountFactory(platform::InterpreterFactory& inner, int threads)
            : inner_(inner), threads_(threads) {}
    using platform::InterpreterFactory::CreateInterpreter;
    std::unique_ptr<platform::Interpreter> CreateInterpreter(
            std::shared_ptr<const std::vector<uint8_t>> model,
            const platform::InterpreterOptions& options) override {
        // The caller's options are const, so a copy is changed. Only the thread count differs:
        // with threads_ = 4, options asking for 1 thread reach `inner` as 4, and the other
        // settings pass through.
        platform::InterpreterOptions adjusted = options;
        adjusted.threadCount = threads_;
        return inner_.CreateInterpreter(std::move(model), adjusted);
    }
    std::unique_ptr<platform::Interpreter> CreateInterpreterFromFile(
            const std::filesystem::path& path,
            const platform::InterpreterOptions& options) override {
        // Forwards to the file call of `inner` instead of loading the model here, so `inner` keeps
        // its own way of opening files.
        platform::InterpreterOptions adjusted = options;
        adjusted.threadCount = threads_;
        return inner_.CreateInterpreterFromFile(path, adjusted);
    }
    std::unique_ptr<platform::SignatureRunner> CreateSignatureRunner(
            std::shared_ptr<const std::vector<uint8_t>> model,
            const platform::InterpreterOptions& options, std::string_view key) override {
        // Signature runners need the same override, or they would run on the thread count in the
        // caller's options.
        platform::InterpreterOptions adjusted = options;
        adjusted.threadCount = threads_;
        return inner_.CreateSignatureRunner(std::move(model), adjusted, key);
    }

private:
    platform::InterpreterFactory& inner_;
    int threads_;
};

}  // namespace app::composition
