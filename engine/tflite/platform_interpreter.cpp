// The platform's inference interfaces implemented with the engine interpreter.

#include "engine/tflite/platform_interpreter.h"

#include <cstring>
#include <stdexcept>
#include <thread>

#include "platform/files.h"
#include "platform/log.h"

namespace engine::tflite {

namespace {

// Adapts the engine interpreter to the platform's inference interfaces. A factory resolves the
// options, loads the model, creates an interpreter over one subgraph and wraps it in a core that
// turns failed statuses into exceptions and copies tensor bytes in and out. Index-based calls and
// name-based signature calls both go through such a core; a signature on the same subgraph shares
// it, so inputs, resizes and results are common to both. Callers set inputs, which allocates when
// needed, then invoke, then read outputs. Load failures surface as model errors, run failures as
// inference errors, and bad arguments as standard exceptions.
[[noreturn]] void ThrowModelError(const Status& status) {
    throw platform::ModelError(status.message());
}

[[noreturn]] void ThrowInferenceError(const Status& status) {
    throw platform::InferenceError(status.message());
}

// Copies the dimensions into int32_t storage, the element type FromDims takes. A shape it refuses
// is the caller's mistake, hence invalid_argument and not a model or inference error.
Shape ToShape(std::span<const int> dims) {
    std::vector<int32_t> d(dims.begin(), dims.end());
    auto shape = Shape::FromDims(std::span<const int32_t>(d));
    if (!shape.ok()) throw std::invalid_argument(shape.status().message());
    return *shape;
}

// One interpreter over one subgraph; shared by the platform interpreter and signature runners.
class InterpreterCore {
public:
    explicit InterpreterCore(std::unique_ptr<Interpreter> interpreter)
            : interpreter_(std::move(interpreter)) {}

    Interpreter& get() { return *interpreter_; }
    const Interpreter& get() const { return *interpreter_; }

    void Allocate() {
        Status s = interpreter_->AllocateTensors();
        if (!s.ok()) ThrowInferenceError(s);
    }
    void Invoke() {
        Status s = interpreter_->Invoke();
        if (!s.ok()) ThrowInferenceError(s);
    }
    // A refused resize is reported as a bad argument, unlike failures in Allocate and Invoke.
    // Nothing is allocated here; InputTensor does that later if the interpreter then says it needs
    // it.
    void ResizeTensor(int inputIndex, std::span<const int> shape) {
        Status s = interpreter_->ResizeInput(inputIndex, ToShape(shape));
        if (!s.ok()) throw std::invalid_argument(s.message());
    }
    // Allocates on demand so that the tensor's size and data pointer match its current shape
    // before anyone uses them. The index is not checked here: callers pass one already checked by
    // CheckIndex or found by InputPosition.
    Tensor& InputTensor(int inputIndex) {
        if (interpreter_->NeedsAllocation()) Allocate();
        return *interpreter_->Input(inputIndex);
    }
    void SetInput(int inputIndex, std::span<const std::byte> data) {
        Tensor& t = InputTensor(inputIndex);
        // The size must match exactly, with no partial writes: a FLOAT32 tensor of shape 1x4 holds
        // 16 bytes, so 12 or 20 bytes throw before anything is copied.
        if (data.size() != t.bytes) {
            throw std::invalid_argument("failed to set input " + std::to_string(inputIndex) +
                    " (\"" + t.name + "\"): got " + std::to_string(data.size()) +
                    " bytes, the tensor " + t.shape.ToString() + " " + ElementTypeName(t.type) +
                    " holds " + std::to_string(t.bytes));
        }
        // An empty tensor may have a null pointer, and memcpy must not be given one even for zero
        // bytes.
        if (!data.empty()) std::memcpy(t.data, data.data(), data.size());
    }
    void GetOutput(int outputIndex, std::span<std::byte> out) const {
        const Tensor& t = interpreter_->TensorAt(interpreter_->OutputTensorIndex(outputIndex));
        // Tested before the buffer size, so a caller asking for an output left out by
        // SetOutputsNeeded learns that reason even if its buffer is also the wrong size.
        if (!interpreter_->IsOutputNeeded(outputIndex)) {
            throw platform::InferenceError("failed to read output " + std::to_string(outputIndex) +
                    " (\"" + t.name + "\"): it is not among the outputs set as needed");
        }
        if (out.size() != t.bytes) {
            throw std::invalid_argument("failed to read output " + std::to_string(outputIndex) +
                    " (\"" + t.name + "\"): buffer of " + std::to_string(out.size()) +
                    " bytes, the tensor holds " + std::to_string(t.bytes));
        }
        // When the tensor has no data, the caller's buffer is left as it was.
        if (!out.empty() && t.data != nullptr) std::memcpy(out.data(), t.data, out.size());
    }

private:
    std::unique_ptr<Interpreter> interpreter_;
};

// Valid indices run from 0 to count - 1: with a count of 2, both -1 and 2 throw. The noun in
// `what` only shapes the message.
void CheckIndex(int index, int count, const char* what) {
    if (index < 0 || index >= count) {
        throw std::out_of_range(std::string(what) + " index " + std::to_string(index) +
                " is out of range (count " + std::to_string(count) + ")");
    }
}

// Resolves a signature's tensor names to positions once, in the constructor, and afterwards
// forwards every call to the core by position. A runner with a borrowed core must not outlive the
// interpreter that lent it.
class EngineSignatureRunner final : public platform::SignatureRunner {
public:
    // `core` is owned when `owned` is given, else borrowed from an interpreter.
    EngineSignatureRunner(const SignatureSpec& signature, InterpreterCore* core,
            std::unique_ptr<InterpreterCore> owned)
            : key_(signature.key), core_(core), owned_(std::move(owned)) {
        const Interpreter& in = core_->get();
        // The signature names tensors by their index in the subgraph, while the core takes
        // positions in the input list. With subgraph inputs {7, 3}, a signature input on tensor 3
        // gets position 1. The loop has no break, so a tensor listed twice resolves to its last
        // position.
        for (const SignatureTensor& t : signature.inputs) {
            int position = -1;
            for (int i = 0; i < in.InputCount(); ++i) {
                if (in.InputTensorIndex(i) == t.tensorIndex) position = i;
            }
            if (position < 0) {
                throw platform::ModelError("failed to open signature \"" + key_ + "\": input \"" +
                        t.name + "\" is not an input of its subgraph");
            }
            // Name and position are appended together: the two vectors are parallel, and
            // InputPosition relies on equal indices.
            inputNames_.push_back(t.name);
            inputPositions_.push_back(position);
        }
        // Outputs are resolved the same way against the subgraph's output list. A tensor missing
        // from it makes construction fail, so a finished runner has a position for every name.
        for (const SignatureTensor& t : signature.outputs) {
            int position = -1;
            for (int i = 0; i < in.OutputCount(); ++i) {
                if (in.OutputTensorIndex(i) == t.tensorIndex) position = i;
            }
            if (position < 0) {
                throw platform::ModelError("failed to open signature \"" + key_ + "\": output \"" +
                        t.name + "\" is not an output of its subgraph");
            }
            outputNames_.push_back(t.name);
            outputPositions_.push_back(position);
        }
    }

    const std::string& Key() const override { return key_; }
    const std::vector<std::string>& InputNames() const override { return inputNames_; }
    const std::vector<std::string>& OutputNames() const override { return outputNames_; }

    platform::TensorInfo GetInputTensorInfo(std::string_view name) const override {
        return DescribeTensor(
                core_->get().TensorAt(core_->get().InputTensorIndex(InputPosition(name))));
    }
    platform::TensorInfo GetOutputTensorInfo(std::string_view name) const override {
        return DescribeTensor(
                core_->get().TensorAt(core_->get().OutputTensorIndex(OutputPosition(name))));
    }
    void ResizeInputTensor(std::string_view name, std::span<const int> shape) override {
        core_->ResizeTensor(InputPosition(name), shape);
    }
    void AllocateTensors() override { core_->Allocate(); }
    void SetInputTensorData(std::string_view name, std::span<const std::byte> data) override {
        core_->SetInput(InputPosition(name), data);
    }
    void Invoke() override { core_->Invoke(); }
    void GetOutputTensorData(std::string_view name, std::span<std::byte> out) const override {
        core_->GetOutput(OutputPosition(name), out);
    }

private:
    // A linear search in signature order; the first match wins if a name repeats. An unknown name
    // throws out_of_range, the same type CheckIndex uses for a bad index.
    int InputPosition(std::string_view name) const {
        for (size_t i = 0; i < inputNames_.size(); ++i) {
            if (inputNames_[i] == name) return inputPositions_[i];
        }
        throw std::out_of_range(
                "signature \"" + key_ + "\" has no input \"" + std::string(name) + "\"");
    }
    int OutputPosition(std::string_view name) const {
        for (size_t i = 0; i < outputNames_.size(); ++i) {
            if (outputNames_[i] == name) return outputPositions_[i];
        }
        throw std::out_of_range(
                "signature \"" + key_ + "\" has no output \"" + std::string(name) + "\"");
    }

    std::string key_;
    // Used for every call, whether the core is owned or borrowed.
    InterpreterCore* core_;
    // Only keeps an owned core alive; null when the core belongs to an EngineInterpreter.
    std::unique_ptr<InterpreterCore> owned_;
    std::vector<std::string> inputNames_;
    std::vector<int> inputPositions_;
    std::vector<std::string> outputNames_;
    std::vector<int> outputPositions_;
};

// The index-based view of a core. Each method that takes an index checks it before passing it on,
// because InterpreterCore does no range check of its own.
class EngineInterpreter final : public platform::Interpreter {
public:
    explicit EngineInterpreter(
            std::unique_ptr<engine::tflite::Interpreter> interpreter, InterpreterConfig config)
            : core_(std::move(interpreter)), config_(config) {}

    void AllocateTensors() override { core_.Allocate(); }
    void ResizeInputTensor(int inputIndex, std::span<const int> shape) override {
        CheckIndex(inputIndex, InputCount(), "input");
        core_.ResizeTensor(inputIndex, shape);
    }
    int InputCount() const override { return core_.get().InputCount(); }
    int OutputCount() const override { return core_.get().OutputCount(); }
    int TensorCount() const override {
        return static_cast<int>(core_.get().subgraph().tensors.size());
    }
    platform::TensorInfo GetInputTensorInfo(int inputIndex) const override {
        CheckIndex(inputIndex, InputCount(), "input");
        return DescribeTensor(core_.get().TensorAt(core_.get().InputTensorIndex(inputIndex)));
    }
    platform::TensorInfo GetOutputTensorInfo(int outputIndex) const override {
        CheckIndex(outputIndex, OutputCount(), "output");
        return DescribeTensor(core_.get().TensorAt(core_.get().OutputTensorIndex(outputIndex)));
    }
    platform::TensorInfo GetTensorInfo(int tensorIndex) const override {
        CheckIndex(tensorIndex, TensorCount(), "tensor");
        return DescribeTensor(core_.get().TensorAt(tensorIndex));
    }
    int OutputTensorIndex(int outputIndex) const override {
        CheckIndex(outputIndex, OutputCount(), "output");
        return core_.get().OutputTensorIndex(outputIndex);
    }
    int OperatorCount() const override {
        return static_cast<int>(core_.get().subgraph().operators.size());
    }
    platform::OperatorInfo GetOperatorInfo(int operatorIndex) const override {
        CheckIndex(operatorIndex, OperatorCount(), "operator");
        const OperatorSpec& op =
                core_.get().subgraph().operators[static_cast<std::size_t>(operatorIndex)];
        // An operator stores an index into the model's table of operator codes, not the code
        // itself, so its name and custom flag are looked up there.
        const OperatorCodeSpec& code = core_.get().model().operatorCodes()[op.opcodeIndex];
        platform::OperatorInfo info;
        info.name = code.Name();
        info.custom = code.code == BuiltinOperator::CUSTOM;
        info.inputs.assign(op.inputs.begin(), op.inputs.end());
        info.outputs.assign(op.outputs.begin(), op.outputs.end());
        info.customOptions.assign(op.customOptions.begin(), op.customOptions.end());
        return info;
    }
    void SetInputTensorData(int inputIndex, std::span<const std::byte> data) override {
        CheckIndex(inputIndex, InputCount(), "input");
        core_.SetInput(inputIndex, data);
    }
    void Invoke() override { core_.Invoke(); }
    void GetOutputTensorData(int outputIndex, std::span<std::byte> out) const override {
        CheckIndex(outputIndex, OutputCount(), "output");
        core_.GetOutput(outputIndex, out);
    }
    std::span<const std::byte> OutputTensorBytes(int outputIndex) const override {
        CheckIndex(outputIndex, OutputCount(), "output");
        const Tensor& t = core_.get().TensorAt(core_.get().OutputTensorIndex(outputIndex));
        // A direct view of the tensor's memory, not a copy. A tensor without data yields an empty
        // span, so a null pointer never comes with a nonzero length.
        return {static_cast<const std::byte*>(t.data), t.data == nullptr ? 0 : t.bytes};
    }
    void SetOutputsNeeded(std::span<const int> outputIndices) override {
        // All indices are checked before any is applied, so one bad index leaves the earlier
        // selection in place.
        for (int i : outputIndices) CheckIndex(i, OutputCount(), "output");
        Status s = core_.get().SetOutputsNeeded(outputIndices);
        if (!s.ok()) throw std::invalid_argument(s.message());
    }
    std::span<std::byte> InputTensorBytes(int inputIndex) override {
        CheckIndex(inputIndex, InputCount(), "input");
        // Going through InputTensor allocates first if needed, so the span covers the current
        // shape. Writing to it fills the input directly, without SetInputTensorData and its size
        // check.
        Tensor& t = core_.InputTensor(inputIndex);
        return {static_cast<std::byte*>(t.data), t.data == nullptr ? 0 : t.bytes};
    }
    std::vector<std::string> SignatureKeys() const override {
        std::vector<std::string> keys;
        for (const SignatureSpec& s : core_.get().model().signatures()) keys.push_back(s.key);
        return keys;
    }
    std::unique_ptr<platform::SignatureRunner> GetSignatureRunner(std::string_view key) override {
        const Model& model = core_.get().model();
        const SignatureSpec* signature = model.FindSignature(key);
        if (signature == nullptr) {
            throw std::out_of_range("the model has no signature \"" + std::string(key) + "\"");
        }
        // Compares addresses, which shows whether the signature's subgraph is the very one this
        // interpreter runs. If so, the runner borrows core_: it sees the same tensors, and it must
        // be destroyed before this object.
        if (&model.subgraphs()[signature->subgraphIndex] == &core_.get().subgraph()) {
            return std::make_unique<EngineSignatureRunner>(*signature, &core_, nullptr);
        }
        // A signature on another subgraph gets its own interpreter over the same model.
        auto other = engine::tflite::Interpreter::Create(
                core_.get().sharedModel(), config_, signature->subgraphIndex);
        if (!other.ok()) ThrowModelError(other.status());
        auto owned = std::make_unique<InterpreterCore>(std::move(*other));
        // Moving the unique_ptr does not move the core it points to, so this pointer stays valid
        // inside the runner that takes ownership.
        InterpreterCore* raw = owned.get();
        return std::make_unique<EngineSignatureRunner>(*signature, raw, std::move(owned));
    }

    // Buffer binding is not offered. The bind methods still check the index, so a wrong one throws
    // as elsewhere, and then return false because nothing was bound.
    bool IsGpuBindingSupported() const override { return false; }
    bool BindInputToGpuBuffer(int inputIndex, platform::GpuBufferId) override {
        CheckIndex(inputIndex, InputCount(), "input");
        return false;
    }
    bool BindOutputToGpuBuffer(int outputIndex, platform::GpuBufferId) override {
        CheckIndex(outputIndex, OutputCount(), "output");
        return false;
    }
    void SetAllowBufferHandleOutput(bool) override {}
    int ModifyGraphWithGpuAccelerator() override { return 1; }

private:
    mutable InterpreterCore core_;
    // Kept so that runners on other subgraphs are created with the same kernels, threads and
    // weight settings as this interpreter.
    InterpreterConfig config_;
};

// Loading and creation both report failure as a ModelError carrying the engine's message, so no
// half-built interpreter reaches the caller.
std::unique_ptr<engine::tflite::Interpreter> BuildInterpreter(
        std::shared_ptr<const std::vector<uint8_t>> bytes, const InterpreterConfig& config,
        uint32_t subgraph) {
    auto model = Model::Load(std::move(bytes));
    if (!model.ok()) ThrowModelError(model.status());
    auto interpreter = engine::tflite::Interpreter::Create(*model, config, subgraph);
    if (!interpreter.ok()) ThrowModelError(interpreter.status());
    // The unique_ptr sits inside the Expected and cannot be copied, so it has to be moved out
    // explicitly.
    return std::move(*interpreter);
}

}  // namespace

platform::TensorInfo DescribeTensor(const Tensor& tensor) {
    platform::TensorInfo info;
    info.name = tensor.name;
    switch (tensor.type) {
        // The cast is right only where both enums give a type the same number, so the types are
        // listed one by one. Before adding one, check its value in the platform enum; the rest
        // become OTHER.
        case ElementType::FLOAT32:
        case ElementType::FLOAT16:
        case ElementType::INT32:
        case ElementType::UINT8:
        case ElementType::INT64:
        case ElementType::STRING:
        case ElementType::BOOL:
        case ElementType::INT16:
        case ElementType::COMPLEX64:
        case ElementType::INT8:
        case ElementType::FLOAT64:
            info.type = static_cast<platform::TensorElementType>(tensor.type);
            break;
        default:
            info.type = platform::TensorElementType::OTHER;
            break;
    }
    info.shape.assign(tensor.shape.begin(), tensor.shape.end());
    info.quantization.scales = tensor.quantization.scale;
    info.quantization.zeroPoints = tensor.quantization.zeroPoint;
    info.quantization.quantizedDimension = tensor.quantization.quantizedDimension;
    // Worked out from shape and type instead of read from tensor.bytes: a FLOAT32 tensor of shape
    // 1x2x3 reports 6 * 4 = 24.
    info.bytes = static_cast<size_t>(tensor.NumElements()) * ElementSize(tensor.type);
    return info;
}

InterpreterConfig ResolveOptions(
        const platform::InterpreterOptions& options, fast::FastEngine engine) {
    // Refused before anything else happens, so a bad count neither creates a pool nor writes a log
    // line.
    if (options.threadCount < 0) {
        throw std::invalid_argument(
                "thread count " + std::to_string(options.threadCount) + " is negative");
    }
    InterpreterConfig config;
    // hardware_concurrency may return 0 when the count is unknown; the maximum keeps at least one
    // thread. On 8 cores a request of 0 gives 8, and a request of 3 stays 3.
    const int cores = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    config.threadCount = options.threadCount == 0 ? cores : options.threadCount;
    // Only the address is stored, so the table FastOps refers to must outlive every interpreter
    // built from this configuration.
    config.resolver = &fast::FastOps(engine);
    config.fuser = fast::FastFuser(engine);
    // Comes after the thread count is settled, since the pool needs the real number and not the 0
    // that stands for one per core.
    config.threadPool = fast::EngineThreadPool(engine, config.threadCount);
    config.compactWeights = options.compactWeights;
    // The requested accelerators change only what is logged; the configuration is the same for all
    // of them. An entry listed twice logs twice.
    for (platform::Accelerator a : options.accelerators) {
        switch (a) {
            case platform::Accelerator::NNAPI:
                platform::LogError("NNAPI is only supported on Android");
                break;
            case platform::Accelerator::GPU:
                platform::LogInfo(
                        "GPU accelerator: no GPU inference on this platform, running on "
                        "the processor's fastest path");
                break;
            case platform::Accelerator::XNNPACK:
            case platform::Accelerator::NONE:
                break;
        }
    }
    return config;
}

std::unique_ptr<platform::Interpreter> EngineInterpreterFactory::CreateInterpreter(
        std::shared_ptr<const std::vector<uint8_t>> model,
        const platform::InterpreterOptions& options) {
    // Options are resolved before the model is parsed, so a negative thread count throws first.
    const InterpreterConfig config = ResolveOptions(options, engine_);
    // The configuration is used to build the interpreter and also stored in the adapter, for later
    // signature runners. Subgraph 0 is the one run by index-based calls.
    return std::make_unique<EngineInterpreter>(
            BuildInterpreter(std::move(model), config, 0), config);
}

std::unique_ptr<platform::Interpreter> EngineInterpreterFactory::CreateInterpreterFromFile(
        const std::filesystem::path& path, const platform::InterpreterOptions& options) {
    const InterpreterConfig config = ResolveOptions(options, engine_);
    auto file = ModelFile::Open(path.string());
    // A failure to open or read becomes a FileError that carries the path; once the bytes are
    // available, failures are ModelErrors.
    if (!file.ok()) throw platform::FileError(file.status().message(), path);
    auto model = Model::LoadFile(std::move(*file));
    if (!model.ok()) ThrowModelError(model.status());
    auto interpreter = engine::tflite::Interpreter::Create(*model, config, 0);
    if (!interpreter.ok()) ThrowModelError(interpreter.status());
    return std::make_unique<EngineInterpreter>(std::move(*interpreter), config);
}

std::unique_ptr<platform::SignatureRunner> EngineInterpreterFactory::CreateSignatureRunner(
        std::shared_ptr<const std::vector<uint8_t>> bytes,
        const platform::InterpreterOptions& options, std::string_view signatureKey) {
    const InterpreterConfig config = ResolveOptions(options, engine_);
    auto model = Model::Load(std::move(bytes));
    if (!model.ok()) ThrowModelError(model.status());
    // Points into the loaded model, which the local `model` keeps alive until the runner's
    // constructor has copied the key and names.
    const SignatureSpec* signature = (*model)->FindSignature(signatureKey);
    if (signature == nullptr) {
        throw std::out_of_range("the model has no signature \"" + std::string(signatureKey) + "\"");
    }
    // Built directly on the signature's subgraph, so no interpreter for subgraph 0 is made along
    // the way.
    auto interpreter =
            engine::tflite::Interpreter::Create(*model, config, signature->subgraphIndex);
    if (!interpreter.ok()) ThrowModelError(interpreter.status());
    auto core = std::make_unique<InterpreterCore>(std::move(*interpreter));
    InterpreterCore* raw = core.get();
    // This runner owns its core, so unlike one that borrows from an interpreter it can be kept on
    // its own.
    return std::make_unique<EngineSignatureRunner>(*signature, raw, std::move(core));
}

}  // namespace engine::tflite
