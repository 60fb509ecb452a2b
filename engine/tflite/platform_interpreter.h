// platform::Interpreter, SignatureRunner and InterpreterFactory on top of the engine's
// interpreter: statuses become the platform's exceptions here.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/tflite/fast/fast_ops.h"
#include "engine/tflite/interpreter.h"
#include "platform/inference.h"

namespace engine::tflite {

/// The app's InterpreterFactory. Thread-safe (holds no mutable state).
///
/// Accelerators: NNAPI writes the error "NNAPI is only supported on Android" and is dropped;
/// GPU writes one information line and runs on the processor; XNNPACK and NONE run on the
/// processor. A thread count of 0 means one per processor core. Every setting runs on the
/// fastest engine of this processor unless the factory is built for another one (`reference`
/// forces the reference kernels).
class EngineInterpreterFactory final : public platform::InterpreterFactory {
public:
    using platform::InterpreterFactory::CreateInterpreter;

    EngineInterpreterFactory() = default;
    explicit EngineInterpreterFactory(fast::FastEngine engine) : engine_(engine) {}

    std::unique_ptr<platform::Interpreter> CreateInterpreter(
            std::shared_ptr<const std::vector<uint8_t>> model,
            const platform::InterpreterOptions& options) override;
    std::unique_ptr<platform::SignatureRunner> CreateSignatureRunner(
            std::shared_ptr<const std::vector<uint8_t>> model,
            const platform::InterpreterOptions& options, std::string_view signatureKey) override;
    /// The file is mapped (ModelFile): a file that cannot be opened or read is a FileError.
    std::unique_ptr<platform::Interpreter> CreateInterpreterFromFile(
            const std::filesystem::path& path,
            const platform::InterpreterOptions& options) override;

private:
    fast::FastEngine engine_ = fast::DefaultFastEngine();
};

/// Converts engine tensor descriptions to the platform's.
platform::TensorInfo DescribeTensor(const Tensor& tensor);

/// Resolves the options into an engine configuration, writing the accelerator log lines.
/// Throws std::invalid_argument for a negative thread count.
/// `engine` selects the kernel table (InterpreterConfig::resolver).
InterpreterConfig ResolveOptions(const platform::InterpreterOptions& options,
        fast::FastEngine engine = fast::DefaultFastEngine());

}  // namespace engine::tflite
