// platform::Interpreter, SignatureRunner and InterpreterFactory on top of the engine's
// interpreter: statuses become the platform's exceptions here.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/tflite/interpreter.h"
#include "platform/inference.h"

namespace engine::tflite {

/// The app's InterpreterFactory. Thread-safe (holds no mutable state).
///
/// Accelerators: NNAPI writes the error "NNAPI is only supported on Android" and is dropped;
/// GPU writes one information line and runs on the processor; XNNPACK and NONE run on the
/// processor. A thread count of 0 means one per processor core.
class EngineInterpreterFactory final : public platform::InterpreterFactory {
public:
    using platform::InterpreterFactory::CreateInterpreter;

    std::unique_ptr<platform::Interpreter> CreateInterpreter(
            std::shared_ptr<const std::vector<uint8_t>> model,
            const platform::InterpreterOptions& options) override;
    std::unique_ptr<platform::SignatureRunner> CreateSignatureRunner(
            std::shared_ptr<const std::vector<uint8_t>> model,
            const platform::InterpreterOptions& options, std::string_view signatureKey) override;
};

/// Converts engine tensor descriptions to the platform's.
platform::TensorInfo DescribeTensor(const Tensor& tensor);

/// Resolves the options into an engine configuration, writing the accelerator log lines.
/// Throws std::invalid_argument for a negative thread count.
InterpreterConfig ResolveOptions(const platform::InterpreterOptions& options);

}  // namespace engine::tflite
