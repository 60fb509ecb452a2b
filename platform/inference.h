// The neural-network inference runtime for model files: interpreter, signature runner,
// tensor descriptions, options with accelerators, and the factory the app installs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

/// Element type of a tensor; values are the model file's type codes.
enum class TensorElementType : int {
    FLOAT32 = 0,
    FLOAT16 = 1,
    INT32 = 2,
    UINT8 = 3,
    INT64 = 4,
    STRING = 5,
    BOOL = 6,
    INT16 = 7,
    COMPLEX64 = 8,
    INT8 = 9,
    FLOAT64 = 10,
    OTHER = 127,
};

/// "FLOAT32", "UINT8", ...
inline const char* TensorElementTypeName(TensorElementType type) {
    switch (type) {
        case TensorElementType::FLOAT32:
            return "FLOAT32";
        case TensorElementType::FLOAT16:
            return "FLOAT16";
        case TensorElementType::INT32:
            return "INT32";
        case TensorElementType::UINT8:
            return "UINT8";
        case TensorElementType::INT64:
            return "INT64";
        case TensorElementType::STRING:
            return "STRING";
        case TensorElementType::BOOL:
            return "BOOL";
        case TensorElementType::INT16:
            return "INT16";
        case TensorElementType::COMPLEX64:
            return "COMPLEX64";
        case TensorElementType::INT8:
            return "INT8";
        case TensorElementType::FLOAT64:
            return "FLOAT64";
        case TensorElementType::OTHER:
            return "OTHER";
    }
    return "OTHER";
}

/// Bytes per element (0 for STRING and OTHER).
inline size_t TensorElementSize(TensorElementType type) {
    switch (type) {
        case TensorElementType::FLOAT32:
            return 4;
        case TensorElementType::FLOAT16:
            return 2;
        case TensorElementType::INT32:
            return 4;
        case TensorElementType::UINT8:
            return 1;
        case TensorElementType::INT64:
            return 8;
        case TensorElementType::STRING:
            return 0;
        case TensorElementType::BOOL:
            return 1;
        case TensorElementType::INT16:
            return 2;
        case TensorElementType::COMPLEX64:
            return 8;
        case TensorElementType::INT8:
            return 1;
        case TensorElementType::FLOAT64:
            return 8;
        case TensorElementType::OTHER:
            return 0;
    }
    return 0;
}

/// Affine quantization of a tensor: real = scale[c] * (q - zeroPoint[c]); empty = not quantized.
struct TensorQuantization {
    std::vector<float> scales;
    std::vector<int64_t> zeroPoints;
    int quantizedDimension = 0;

    bool isQuantized() const { return !scales.empty(); }
    float scale() const { return scales.empty() ? 0.0f : scales[0]; }
    int64_t zeroPoint() const { return zeroPoints.empty() ? 0 : zeroPoints[0]; }
};

/// Description of one tensor (a copy; it does not follow later resizes).
struct TensorInfo {
    std::string name;
    TensorElementType type = TensorElementType::FLOAT32;
    /// Row-major dimensions; empty for a scalar.
    std::vector<int> shape;
    TensorQuantization quantization;
    /// Bytes of data (element count x element size).
    size_t bytes = 0;

    /// Product of the dimensions (1 for a scalar).
    int64_t ElementCount() const {
        int64_t n = 1;
        for (int d : shape) n *= d;
        return n;
    }
};

/// One operator of a model's main graph, as the model file states it (a copy).
struct OperatorInfo {
    /// The builtin operator's name ("CONV_2D") or a custom operator's own name.
    std::string name;
    bool custom = false;
    /// Indices of main-graph tensors (for GetTensorInfo); -1 marks an optional input left out.
    std::vector<int> inputs;
    std::vector<int> outputs;
    /// A custom operator's options as the file stores them (most are a FlexBuffer map); empty
    /// for builtin operators.
    std::vector<std::uint8_t> customOptions;
};

/// Inference hardware path. Values are fixed (they appear in scene settings).
enum class Accelerator : int {
    NONE = 0,
    NNAPI = 1,
    GPU = 2,
    XNNPACK = 4,
};

/// The accelerator for a settings value; any other value throws std::invalid_argument.
inline Accelerator AcceleratorFromValue(int value) {
    switch (value) {
        case 0:
            return Accelerator::NONE;
        case 1:
            return Accelerator::NNAPI;
        case 2:
            return Accelerator::GPU;
        case 4:
            return Accelerator::XNNPACK;
        default:
            break;
    }
    throw std::invalid_argument("unknown accelerator value " + std::to_string(value));
}

inline const char* AcceleratorName(Accelerator accelerator) {
    switch (accelerator) {
        case Accelerator::NONE:
            return "NONE";
        case Accelerator::NNAPI:
            return "NNAPI";
        case Accelerator::GPU:
            return "GPU";
        case Accelerator::XNNPACK:
            return "XNNPACK";
    }
    return "UNKNOWN";
}

/// Settings of the Android neural-network accelerator (kept so that callers can state them;
/// platforms without it ignore them).
struct NnapiOptions {
    bool allowFp16 = false;
    /// Folder where the driver may cache compiled models ("" = no cache).
    std::string cacheDir;
    /// Identifies the model in that cache.
    std::string modelToken;
};

/// Settings of the GPU accelerator (stated by callers; how far they apply depends on the
/// platform).
struct GpuOptions {
    bool isPrecisionLossAllowed = false;
    /// 0 = fast single answer, 1 = sustained speed.
    int inferencePreference = 0;
    /// 0 = automatic, 1 = max precision, 2 = min latency, 3 = min memory usage.
    int inferencePriority1 = 0;
    int inferencePriority2 = 0;
    int inferencePriority3 = 0;
};

/// How an interpreter is built.
struct InterpreterOptions {
    /// Threads used by invoke (>= 1). 0 means one per processor core.
    int threadCount = 1;
    /// Accelerators in order of preference. NNAPI on a platform without it writes the error
    /// "NNAPI is only supported on Android" through platform::LogError (once, when the
    /// interpreter is built) and runs on the processor; GPU runs on the processor's fastest path
    /// and writes one information line; XNNPACK selects the processor's fast path.
    std::vector<Accelerator> accelerators;
    NnapiOptions nnapi;
    GpuOptions gpu;
    /// Memory over speed: weights the model stores in half precision stay half the size in
    /// memory (results are the same), at one more pass over them per invoke (about a tenth
    /// longer for the full pose landmark model).
    bool compactWeights = false;

    /// The image-model base's rules for one accelerator: NONE = one thread per core; NNAPI and
    /// GPU = that accelerator; XNNPACK = one thread per core plus XNNPACK. `cores` is the
    /// processor count (>= 1).
    static InterpreterOptions ForAccelerator(Accelerator accelerator, int cores) {
        InterpreterOptions options;
        switch (accelerator) {
            case Accelerator::NONE:
                options.threadCount = cores;
                break;
            case Accelerator::NNAPI:
                options.accelerators = {Accelerator::NNAPI};
                break;
            case Accelerator::GPU:
                options.accelerators = {Accelerator::GPU};
                break;
            case Accelerator::XNNPACK:
                options.threadCount = cores;
                options.accelerators = {Accelerator::XNNPACK};
                break;
        }
        return options;
    }
};

/// A model file that cannot be used: malformed, truncated, or using something the runtime
/// does not support. what() says what is wrong and where ("tensor 12 of subgraph 0: ...").
class ModelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// A failure while preparing or running a model that was accepted (a kernel refusing a resized
/// shape, an input value out of range, ...).
class InferenceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Opaque identifier of a GPU buffer owned by the graphics layer.
using GpuBufferId = uint64_t;

/// Runs one named signature of a model: inputs and outputs are addressed by the signature's
/// names, not by position. Same threading and lifetime rules as Interpreter.
class SignatureRunner {
public:
    virtual ~SignatureRunner() = default;

    /// The signature's key ("serving_default").
    virtual const std::string& Key() const = 0;
    /// Input and output names in the signature's order.
    virtual const std::vector<std::string>& InputNames() const = 0;
    virtual const std::vector<std::string>& OutputNames() const = 0;

    /// Descriptions by name; an unknown name throws std::out_of_range.
    virtual TensorInfo GetInputTensorInfo(std::string_view name) const = 0;
    virtual TensorInfo GetOutputTensorInfo(std::string_view name) const = 0;

    /// Changes an input's shape; takes effect at the next AllocateTensors (Invoke calls it when
    /// needed). A shape the model cannot take throws InferenceError at that point.
    virtual void ResizeInputTensor(std::string_view name, std::span<const int> shape) = 0;
    virtual void AllocateTensors() = 0;

    /// Copies raw little-endian bytes into an input; the size must equal the input's byte size
    /// (std::invalid_argument otherwise).
    virtual void SetInputTensorData(std::string_view name, std::span<const std::byte> data) = 0;
    /// Runs the signature. Kernel failures throw InferenceError.
    virtual void Invoke() = 0;
    /// Copies an output out; `out` must have exactly the output's byte size.
    virtual void GetOutputTensorData(std::string_view name, std::span<std::byte> out) const = 0;

    template <typename T>
    void SetInputTensorData(std::string_view name, std::span<const T> values) {
        SetInputTensorData(name, std::as_bytes(values));
    }
    template <typename T>
    void GetOutputTensorData(std::string_view name, std::span<T> values) const {
        GetOutputTensorData(name, std::as_writable_bytes(values));
    }
};

/// A model ready to run, built by InterpreterFactory.
///
/// Threading: not thread-safe. Build it on any thread; afterwards one thread at a time may call
/// it (the model wrappers invoke on a worker thread and read results after switching back).
/// Tensor indices: inputs and outputs are numbered 0..count-1 in the model's order; an index out
/// of range throws std::out_of_range.
///
///     auto interpreter = factory.CreateInterpreter(bytes, options);
///     interpreter->AllocateTensors();
///     interpreter->SetInputTensorData<float>(0, pixels);
///     interpreter->Invoke();
///     interpreter->GetOutputTensorData<float>(0, scores);
class Interpreter {
public:
    virtual ~Interpreter() = default;

    /// Plans tensor memory (again after a resize). Throws InferenceError when a kernel refuses
    /// the shapes.
    virtual void AllocateTensors() = 0;
    /// Changes the shape of input `inputIndex`; the plan is redone at the next AllocateTensors
    /// (Invoke does it when needed).
    virtual void ResizeInputTensor(int inputIndex, std::span<const int> shape) = 0;

    virtual int InputCount() const = 0;
    virtual int OutputCount() const = 0;
    /// All tensors of the main graph (inputs, outputs, weights and intermediates).
    virtual int TensorCount() const = 0;

    virtual TensorInfo GetInputTensorInfo(int inputIndex) const = 0;
    virtual TensorInfo GetOutputTensorInfo(int outputIndex) const = 0;
    /// Any tensor of the main graph by its index in the model.
    virtual TensorInfo GetTensorInfo(int tensorIndex) const = 0;
    /// The main-graph tensor index of output `outputIndex`, for following the graph from it.
    virtual int OutputTensorIndex(int outputIndex) const = 0;

    /// Operators of the main graph in the file's (execution) order. Wrappers read what a model
    /// keeps only in its operators, such as a custom operator's options.
    virtual int OperatorCount() const = 0;
    /// One operator by its position (std::out_of_range outside 0 ... OperatorCount() − 1).
    virtual OperatorInfo GetOperatorInfo(int operatorIndex) const = 0;

    /// Copies raw little-endian bytes into an input; the size must equal the input's byte size
    /// (std::invalid_argument otherwise).
    virtual void SetInputTensorData(int inputIndex, std::span<const std::byte> data) = 0;
    /// Runs the model. Kernel failures throw InferenceError.
    virtual void Invoke() = 0;
    /// Copies an output out; `out` must have exactly the output's byte size.
    virtual void GetOutputTensorData(int outputIndex, std::span<std::byte> out) const = 0;
    /// The output's bytes in place: valid until the next Invoke, resize or allocation; empty
    /// for an output left out of SetOutputsNeeded.
    virtual std::span<const std::byte> OutputTensorBytes(int outputIndex) const = 0;
    /// Names the outputs the caller reads (all of them by default): the following invokes compute
    /// only the work those outputs depend on, and reading another output throws InferenceError.
    /// The plan is redone at the next AllocateTensors or Invoke when the set changed (set the
    /// inputs after this call: a new plan starts them from zeros). An index
    /// out of range throws std::out_of_range, an empty set std::invalid_argument; the set then
    /// stays as it was.
    virtual void SetOutputsNeeded(std::span<const int> outputIndices) = 0;
    /// The input's bytes in place for writing without a copy; same validity.
    virtual std::span<std::byte> InputTensorBytes(int inputIndex) = 0;

    /// Keys of the model's named signatures (empty when it has none).
    virtual std::vector<std::string> SignatureKeys() const = 0;
    /// A runner for one signature, sharing this interpreter's model. An unknown key throws
    /// std::out_of_range. The runner must not outlive the interpreter.
    virtual std::unique_ptr<SignatureRunner> GetSignatureRunner(std::string_view key) = 0;

    /// GPU buffer binding hooks. Platforms without a GPU accelerator return false (the caller
    /// logs and carries on) and leave the interpreter unchanged.
    virtual bool IsGpuBindingSupported() const = 0;
    virtual bool BindInputToGpuBuffer(int inputIndex, GpuBufferId buffer) = 0;
    virtual bool BindOutputToGpuBuffer(int outputIndex, GpuBufferId buffer) = 0;
    /// Lets outputs stay in bound buffers instead of processor memory.
    virtual void SetAllowBufferHandleOutput(bool allow) = 0;
    /// Hands the graph to the GPU accelerator. 0 = done; non-zero = not possible here (the
    /// interpreter keeps running on the processor).
    virtual int ModifyGraphWithGpuAccelerator() = 0;

    template <typename T>
    void SetInputTensorData(int inputIndex, std::span<const T> values) {
        SetInputTensorData(inputIndex, std::as_bytes(values));
    }
    template <typename T>
    void GetOutputTensorData(int outputIndex, std::span<T> values) const {
        GetOutputTensorData(outputIndex, std::as_writable_bytes(values));
    }
};

/// Builds interpreters from model bytes. The composition root makes one and hands it on; it is
/// thread-safe (wrappers may build interpreters on worker threads).
class InterpreterFactory {
public:
    virtual ~InterpreterFactory() = default;

    /// Loads, verifies and prepares a model. The interpreter keeps `model` alive. Throws
    /// ModelError for a malformed file or an operator without a kernel (its name and index in
    /// the message), std::invalid_argument for bad options.
    virtual std::unique_ptr<Interpreter> CreateInterpreter(
            std::shared_ptr<const std::vector<uint8_t>> model,
            const InterpreterOptions& options) = 0;

    /// Loads a model file like CreateInterpreter, reading it in place where the platform can
    /// (a read-only mapping: its pages stay the file cache's, and once the runtime packed the
    /// weights they need not stay resident, so the model is not held twice). For models in
    /// the file system; bundled or downloaded bytes go through CreateInterpreter. Throws
    /// platform::FileError when the file is missing or unreadable, else like CreateInterpreter.
    virtual std::unique_ptr<Interpreter> CreateInterpreterFromFile(
            const std::filesystem::path& path, const InterpreterOptions& options) = 0;

    /// Loads a model and opens one of its signatures. Same failures as CreateInterpreter, and
    /// std::out_of_range for an unknown signature key. The runner owns its interpreter.
    virtual std::unique_ptr<SignatureRunner> CreateSignatureRunner(
            std::shared_ptr<const std::vector<uint8_t>> model, const InterpreterOptions& options,
            std::string_view signatureKey) = 0;

    std::unique_ptr<Interpreter> CreateInterpreter(
            std::vector<uint8_t> model, const InterpreterOptions& options) {
        return CreateInterpreter(
                std::make_shared<const std::vector<uint8_t>>(std::move(model)), options);
    }
};

}  // namespace platform
