// The contract between the interpreter and its operator kernels: element types, tensors,
// nodes, the kernel context and the registration record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/core/status.h"

namespace engine::tflite {

namespace fb {
struct OperatorOptionsUnion;
}

// ---------------------------------------------------------------------------------------------
// Element types
// ---------------------------------------------------------------------------------------------

/// Tensor element type; values are the model file's TensorType codes.
enum class ElementType : int8_t {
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
    COMPLEX128 = 11,
    UINT64 = 12,
    RESOURCE = 13,
    VARIANT = 14,
    UINT32 = 15,
    UINT16 = 16,
    INT4 = 17,
    BFLOAT16 = 18,
    INT2 = 19,
    UINT4 = 20,
    FLOAT8_E4M3FN = 21,
    FLOAT8_E5M2 = 22,
};

/// True for the codes listed in ElementType.
bool IsKnownElementType(int code);

/// Bytes per element; 0 for types without a fixed byte size (STRING, RESOURCE, VARIANT,
/// sub-byte types). BOOL is one byte (0 or 1).
size_t ElementSize(ElementType type);

/// Upper-case name ("FLOAT32"); "UNKNOWN" for codes outside the enum.
const char* ElementTypeName(ElementType type);

// ---------------------------------------------------------------------------------------------
// Builtin operator codes
// ---------------------------------------------------------------------------------------------

// X(NAME, code) for every builtin operator the file format defines below the StableHLO range.
// clang-format off
#define ENGINE_TFLITE_BUILTIN_OPERATORS(X)                                                       \
    X(ADD, 0) X(AVERAGE_POOL_2D, 1) X(CONCATENATION, 2) X(CONV_2D, 3) X(DEPTHWISE_CONV_2D, 4)     \
    X(DEPTH_TO_SPACE, 5) X(DEQUANTIZE, 6) X(EMBEDDING_LOOKUP, 7) X(FLOOR, 8)                      \
    X(FULLY_CONNECTED, 9) X(HASHTABLE_LOOKUP, 10) X(L2_NORMALIZATION, 11) X(L2_POOL_2D, 12)       \
    X(LOCAL_RESPONSE_NORMALIZATION, 13) X(LOGISTIC, 14) X(LSH_PROJECTION, 15) X(LSTM, 16)         \
    X(MAX_POOL_2D, 17) X(MUL, 18) X(RELU, 19) X(RELU_N1_TO_1, 20) X(RELU6, 21) X(RESHAPE, 22)     \
    X(RESIZE_BILINEAR, 23) X(RNN, 24) X(SOFTMAX, 25) X(SPACE_TO_DEPTH, 26) X(SVDF, 27)            \
    X(TANH, 28) X(CONCAT_EMBEDDINGS, 29) X(SKIP_GRAM, 30) X(CALL, 31) X(CUSTOM, 32)               \
    X(EMBEDDING_LOOKUP_SPARSE, 33) X(PAD, 34) X(UNIDIRECTIONAL_SEQUENCE_RNN, 35) X(GATHER, 36)    \
    X(BATCH_TO_SPACE_ND, 37) X(SPACE_TO_BATCH_ND, 38) X(TRANSPOSE, 39) X(MEAN, 40) X(SUB, 41)     \
    X(DIV, 42) X(SQUEEZE, 43) X(UNIDIRECTIONAL_SEQUENCE_LSTM, 44) X(STRIDED_SLICE, 45)            \
    X(BIDIRECTIONAL_SEQUENCE_RNN, 46) X(EXP, 47) X(TOPK_V2, 48) X(SPLIT, 49) X(LOG_SOFTMAX, 50)   \
    X(DELEGATE, 51) X(BIDIRECTIONAL_SEQUENCE_LSTM, 52) X(CAST, 53) X(PRELU, 54) X(MAXIMUM, 55)    \
    X(ARG_MAX, 56) X(MINIMUM, 57) X(LESS, 58) X(NEG, 59) X(PADV2, 60) X(GREATER, 61)              \
    X(GREATER_EQUAL, 62) X(LESS_EQUAL, 63) X(SELECT, 64) X(SLICE, 65) X(SIN, 66)                  \
    X(TRANSPOSE_CONV, 67) X(SPARSE_TO_DENSE, 68) X(TILE, 69) X(EXPAND_DIMS, 70) X(EQUAL, 71)      \
    X(NOT_EQUAL, 72) X(LOG, 73) X(SUM, 74) X(SQRT, 75) X(RSQRT, 76) X(SHAPE, 77) X(POW, 78)       \
    X(ARG_MIN, 79) X(FAKE_QUANT, 80) X(REDUCE_PROD, 81) X(REDUCE_MAX, 82) X(PACK, 83)             \
    X(LOGICAL_OR, 84) X(ONE_HOT, 85) X(LOGICAL_AND, 86) X(LOGICAL_NOT, 87) X(UNPACK, 88)          \
    X(REDUCE_MIN, 89) X(FLOOR_DIV, 90) X(REDUCE_ANY, 91) X(SQUARE, 92) X(ZEROS_LIKE, 93)          \
    X(FILL, 94) X(FLOOR_MOD, 95) X(RANGE, 96) X(RESIZE_NEAREST_NEIGHBOR, 97) X(LEAKY_RELU, 98)    \
    X(SQUARED_DIFFERENCE, 99) X(MIRROR_PAD, 100) X(ABS, 101) X(SPLIT_V, 102) X(UNIQUE, 103)       \
    X(CEIL, 104) X(REVERSE_V2, 105) X(ADD_N, 106) X(GATHER_ND, 107) X(COS, 108) X(WHERE, 109)     \
    X(RANK, 110) X(ELU, 111) X(REVERSE_SEQUENCE, 112) X(MATRIX_DIAG, 113) X(QUANTIZE, 114)        \
    X(MATRIX_SET_DIAG, 115) X(ROUND, 116) X(HARD_SWISH, 117) X(IF, 118) X(WHILE, 119)             \
    X(NON_MAX_SUPPRESSION_V4, 120) X(NON_MAX_SUPPRESSION_V5, 121) X(SCATTER_ND, 122)              \
    X(SELECT_V2, 123) X(DENSIFY, 124) X(SEGMENT_SUM, 125) X(BATCH_MATMUL, 126)                    \
    X(PLACEHOLDER_FOR_GREATER_OP_CODES, 127) X(CUMSUM, 128) X(CALL_ONCE, 129)                     \
    X(BROADCAST_TO, 130) X(RFFT2D, 131) X(CONV_3D, 132) X(IMAG, 133) X(REAL, 134)                 \
    X(COMPLEX_ABS, 135) X(HASHTABLE, 136) X(HASHTABLE_FIND, 137) X(HASHTABLE_IMPORT, 138)         \
    X(HASHTABLE_SIZE, 139) X(REDUCE_ALL, 140) X(CONV_3D_TRANSPOSE, 141) X(VAR_HANDLE, 142)        \
    X(READ_VARIABLE, 143) X(ASSIGN_VARIABLE, 144) X(BROADCAST_ARGS, 145)                          \
    X(RANDOM_STANDARD_NORMAL, 146) X(BUCKETIZE, 147) X(RANDOM_UNIFORM, 148) X(MULTINOMIAL, 149)   \
    X(GELU, 150) X(DYNAMIC_UPDATE_SLICE, 151) X(RELU_0_TO_1, 152) X(UNSORTED_SEGMENT_PROD, 153)   \
    X(UNSORTED_SEGMENT_MAX, 154) X(UNSORTED_SEGMENT_SUM, 155) X(ATAN2, 156)                       \
    X(UNSORTED_SEGMENT_MIN, 157) X(SIGN, 158) X(BITCAST, 159) X(BITWISE_XOR, 160)                 \
    X(RIGHT_SHIFT, 161)
// clang-format on

/// Builtin operator code as stored in OperatorCode.builtin_code. Files may carry codes not
/// listed here (newer or StableHLO ops); they stay representable as plain integers.
enum class BuiltinOperator : int32_t {
#define ENGINE_TFLITE_ENUM_ENTRY(name, code) name = code,
    ENGINE_TFLITE_BUILTIN_OPERATORS(ENGINE_TFLITE_ENUM_ENTRY)
#undef ENGINE_TFLITE_ENUM_ENTRY
};

/// Operator name ("CONV_2D"); "BUILTIN_<code>" for codes outside the list.
std::string BuiltinOperatorName(BuiltinOperator op);

// ---------------------------------------------------------------------------------------------
// Shapes and tensors
// ---------------------------------------------------------------------------------------------

/// Row-major dimensions held inline (no heap). Rank 0 is a scalar with one element.
class Shape {
public:
    static constexpr int MAX_RANK = 8;

    Shape() = default;
    /// Asserts rank <= MAX_RANK (use FromDims for untrusted input).
    Shape(std::initializer_list<int32_t> dims);
    explicit Shape(std::span<const int32_t> dims);
    /// Checked construction: fails for rank > MAX_RANK or a negative dimension.
    static Expected<Shape> FromDims(std::span<const int32_t> dims);
    static Expected<Shape> FromDims(std::span<const int64_t> dims);

    int Rank() const { return rank_; }
    int32_t operator[](int i) const { return dims_[i]; }
    int32_t& operator[](int i) { return dims_[i]; }
    /// Dimension i; negative i counts from the back (-1 = last).
    int32_t Dim(int i) const { return dims_[i < 0 ? rank_ + i : i]; }
    const int32_t* begin() const { return dims_; }
    const int32_t* end() const { return dims_ + rank_; }
    const int32_t* data() const { return dims_; }
    std::span<const int32_t> Dims() const { return {dims_, static_cast<size_t>(rank_)}; }

    /// Sets the rank; new dimensions are 1. Asserts rank <= MAX_RANK.
    void Resize(int rank);
    /// Appends a dimension. Asserts rank < MAX_RANK.
    void PushBack(int32_t dim);

    /// Product of the dimensions (1 for a scalar); dims are non-negative and the loader caps
    /// tensor sizes, so this never overflows for tensors the interpreter holds.
    int64_t NumElements() const;
    /// "[1,224,224,3]".
    std::string ToString() const;

    bool operator==(const Shape& other) const;
    bool operator!=(const Shape& other) const { return !(*this == other); }

private:
    int32_t dims_[MAX_RANK] = {};
    int rank_ = 0;
};

/// Affine quantization: real = scale[c] * (q - zeroPoint[c]). One entry = per-tensor, N entries
/// = per-channel along quantizedDimension. Empty scale = not quantized.
struct Quantization {
    std::vector<float> scale;
    std::vector<int64_t> zeroPoint;
    int32_t quantizedDimension = 0;

    bool IsQuantized() const { return !scale.empty(); }
    bool IsPerChannel() const { return scale.size() > 1; }
    /// First (or only) scale; 0 when not quantized.
    float Scale() const { return scale.empty() ? 0.0f : scale[0]; }
    /// First (or only) zero point; 0 when not quantized.
    int32_t ZeroPoint() const { return zeroPoint.empty() ? 0 : static_cast<int32_t>(zeroPoint[0]); }
};

enum class DimensionKind : int8_t { DENSE = 0, SPARSE_CSR = 1 };

/// One storage level of a sparse tensor; segment and index vectors are widened to int32.
struct DimensionMetadata {
    DimensionKind format = DimensionKind::DENSE;
    int32_t denseSize = 0;
    std::vector<int32_t> arraySegments;
    std::vector<int32_t> arrayIndices;
};

/// Sparse storage description of a constant tensor (the loader checks that every vector has
/// the length its level needs and that indices are in range).
struct SparsityParameters {
    std::vector<int32_t> traversalOrder;
    std::vector<int32_t> blockMap;
    std::vector<DimensionMetadata> dimMetadata;
};

/// A tensor as kernels see it. Data is at least 16-byte aligned for arena tensors and aligned
/// to the element size for constants. `bytes` is NumElements() * ElementSize(type) except for
/// sparse constants, where it is the stored value bytes. Constant data may point into the model
/// file's bytes: kernels never write to constant tensors.
struct Tensor {
    std::string name;
    ElementType type = ElementType::FLOAT32;
    Shape shape;
    void* data = nullptr;
    size_t bytes = 0;
    Quantization quantization;
    /// Data is fixed before any invoke (a weight, or the folded result of weight-only nodes).
    bool isConstant = false;
    bool isVariable = false;
    /// Shape is set by its producer during Eval (see KernelContext::MarkOutputDynamic).
    bool isDynamic = false;
    /// Non-null for sparse constants (DENSIFY input); points into the interpreter's model.
    const SparsityParameters* sparsity = nullptr;

    template <typename T>
    T* Data() {
        return static_cast<T*>(data);
    }
    template <typename T>
    const T* Data() const {
        return static_cast<const T*>(data);
    }
    std::span<uint8_t> Bytes() { return {static_cast<uint8_t*>(data), bytes}; }
    std::span<const uint8_t> Bytes() const { return {static_cast<const uint8_t*>(data), bytes}; }

    int Rank() const { return shape.Rank(); }
    int32_t Dim(int i) const { return shape.Dim(i); }
    int64_t NumElements() const { return shape.NumElements(); }
    bool IsQuantized() const { return quantization.IsQuantized(); }
};

// ---------------------------------------------------------------------------------------------
// Nodes
// ---------------------------------------------------------------------------------------------

/// Marks an optional input that the operator omits.
inline constexpr int32_t ABSENT_TENSOR = -1;

/// One operator instance in execution order. Spans and views borrow from the interpreter (or
/// the test harness) and stay valid for the node's lifetime.
struct Node {
    /// Position in the subgraph's operator list.
    int index = 0;
    BuiltinOperator builtinCode = BuiltinOperator::ADD;
    /// Set when builtinCode is CUSTOM ("TFLite_Detection_PostProcess").
    std::string_view customName;
    int32_t version = 1;
    /// Tensor indices; ABSENT_TENSOR (-1) for an omitted optional input.
    std::span<const int32_t> inputs;
    std::span<const int32_t> outputs;
    /// BuiltinOptions union type as stored (0 = none).
    uint8_t optionsType = 0;
    /// The decoded builtin options (read through OptionsOf in operator_options.h); null for a
    /// node built without them.
    const fb::OperatorOptionsUnion* options = nullptr;
    /// Raw custom options bytes (a FlexBuffer, or a raw struct for some custom ops); unaligned.
    std::span<const uint8_t> customOptions;
    /// Per-node state returned by KernelRegistration::init (owned by the kernel, released in
    /// its free).
    void* userData = nullptr;

    /// "CONV_2D" or the custom name.
    std::string OpName() const;
};

// ---------------------------------------------------------------------------------------------
// Threads
// ---------------------------------------------------------------------------------------------

/// Worker threads a kernel may split its Eval over. Kernels never require it: a null pool means
/// "run on the calling thread".
class KernelThreadPool {
public:
    virtual ~KernelThreadPool() = default;
    /// Threads that run work, including the caller (>= 1).
    virtual int ThreadCount() const = 0;
    /// Calls fn(arg, begin, end) over disjoint ranges covering [0, count) and returns when all
    /// are done. Ranges are at least `minChunk` long (except the last). fn must not throw.
    virtual void Run(int64_t count, int64_t minChunk,
            void (*fn)(void* arg, int64_t begin, int64_t end), void* arg) = 0;
    /// Called when a stretch of work ends (an invoke): the workers may sleep now instead of
    /// spinning for a next job that is not coming soon. Pools whose spin is short ignore it.
    virtual void LetWorkersSleep() {}
};

/// Runs f(begin, end) over [0, count), on `pool` when given, else inline. No allocation.
template <typename F>
void ParallelFor(KernelThreadPool* pool, int64_t count, int64_t minChunk, F&& f) {
    if (count <= 0) return;
    if (pool == nullptr || pool->ThreadCount() <= 1 || count <= minChunk) {
        f(int64_t{0}, count);
        return;
    }
    using Fn = std::remove_reference_t<F>;
    pool->Run(
            count, minChunk,
            [](void* arg, int64_t begin, int64_t end) { (*static_cast<Fn*>(arg))(begin, end); },
            const_cast<void*>(static_cast<const void*>(&f)));
}

// ---------------------------------------------------------------------------------------------
// Kernel context
// ---------------------------------------------------------------------------------------------

/// What a kernel may ask of its runtime. Implemented by the interpreter and by the kernel test
/// harness. Not thread-safe: called from the thread running Prepare/Eval.
class KernelContext {
public:
    virtual ~KernelContext() = default;

    virtual int TensorCount() const = 0;
    /// Tensor by index; null for ABSENT_TENSOR or an index out of range.
    virtual Tensor* GetTensor(int32_t index) = 0;

    /// i-th input / output of a node; null when i is past the end or the input is absent.
    Tensor* Input(const Node& node, int i) {
        return i >= 0 && static_cast<size_t>(i) < node.inputs.size() ? GetTensor(node.inputs[i])
                                                                     : nullptr;
    }
    Tensor* Output(const Node& node, int i) {
        return i >= 0 && static_cast<size_t>(i) < node.outputs.size() ? GetTensor(node.outputs[i])
                                                                      : nullptr;
    }

    /// Sets the shape of a non-constant tensor (normally an output of the node being prepared).
    /// In Prepare this is the planned shape; the arena is laid out after every Prepare. In Eval
    /// it is allowed only for tensors marked dynamic; their storage is (re)allocated at once and
    /// `data`/`bytes` are valid on return. Fails for constants, rank > MAX_RANK, negative
    /// dimensions or sizes above the runtime's cap.
    virtual Status ResizeOutput(int32_t tensorIndex, const Shape& shape) = 0;

    /// Prepare only: the tensor's shape depends on input values known only at Eval (the node's
    /// non-constant inputs). Its producer must call ResizeOutput in every Eval before writing.
    /// Nodes that read it are prepared again during invoke once the shape is known.
    virtual Status MarkOutputDynamic(int32_t tensorIndex) = 0;

    /// Prepare only: reserves `bytes` of scratch memory for this node's Eval; returns an id.
    /// Requests are reset each time the node is prepared.
    virtual Expected<int> RequestScratch(size_t bytes) = 0;
    /// Eval only: the scratch buffer with that id (16-byte aligned, contents undefined).
    virtual void* GetScratch(int id) = 0;

    /// Prepare only: the node keeps its own copy of constant input `i` (weights packed into a
    /// library's layout) and will not read that tensor's data again until it is prepared
    /// again. The runtime may then free the data of a constant it derived itself (a folded
    /// dequantization or densification, an aligned copy) once no node that runs still reads
    /// it; it restores the data before any node is prepared again. Constants in the model file
    /// stay where they are. Ignored outside Prepare and by runtimes that keep every constant.
    virtual void ReleaseConstantInput(const Node& node, int i) {
        (void)node;
        (void)i;
    }
    /// Prepare only: the node computes output `output` correctly when it occupies the same
    /// memory as input `input` (each element is read before its place is written). The runtime
    /// may then give both one buffer, when the input is read by no later node, is no graph
    /// input, no constant and has the output's byte size; the node sees at Eval whether it did
    /// (equal data pointers) and must be right either way. Ignored by runtimes that do not
    /// share.
    virtual void ShareInputWithOutput(const Node& node, int input, int output) {
        (void)node;
        (void)input;
        (void)output;
    }
    /// Prepare only: counts `bytes` of constant data this node keeps in its own copy (packed
    /// weights, library state sized by its weights) until its next prepare. For memory
    /// accounting (Interpreter::PackedBytes); ignored by runtimes that do not account.
    virtual void AddPackedBytes(size_t bytes) { (void)bytes; }

    /// Prepare: true when the caller trades speed for memory, so a node may keep its weights
    /// narrower where that reproduces them exactly (half-precision weights in half the bytes,
    /// widened again at every run).
    virtual bool CompactWeights() const { return false; }

    /// Worker threads for Eval, or null (run on the caller).
    virtual KernelThreadPool* ThreadPool() = 0;
    /// Thread count the interpreter was built with (>= 1).
    virtual int ThreadCount() const = 0;
};

// ---------------------------------------------------------------------------------------------
// Registration
// ---------------------------------------------------------------------------------------------

/// A kernel: plain function pointers (any may be null except eval).
///
/// - init: once per node at interpreter build; returns per-node state (new'ed) or null.
/// - free: releases that state (called with null too, must accept it).
/// - prepare: validates types and shapes, sets output shapes (ResizeOutput), precomputes
///   multipliers/tables/packed weights into userData, requests scratch. Called again after an
///   input resize, so it must reset what it computed before. Constant inputs have their data.
/// - eval: computes outputs; switches on element type; never allocates (except through
///   ResizeOutput for dynamic outputs).
///
/// Failures are Status values whose message reads "failed to <verb> <what>: <reason>" with
/// the op name, node index and shapes (see NodeError).
struct KernelRegistration {
    const char* name = nullptr;
    void* (*init)(KernelContext& context, const Node& node) = nullptr;
    void (*free)(void* userData) = nullptr;
    Status (*prepare)(KernelContext& context, const Node& node) = nullptr;
    Status (*eval)(KernelContext& context, const Node& node) = nullptr;
};

/// "failed to <verb> <OP> node <index>: <reason>", with code INVALID_ARGUMENT (or `code`).
Status NodeError(const Node& node, std::string_view verb, std::string_view reason,
        StatusCode code = StatusCode::INVALID_ARGUMENT);

/// Unsupported type/feature: "failed to <verb> <OP> node <index>: <reason>" with UNSUPPORTED.
Status NodeUnsupported(const Node& node, std::string_view verb, std::string_view reason);

}  // namespace engine::tflite

/// Returns NodeError(node, "prepare", msg) from the calling function when `cond` is false.
#define TFLITE_ENSURE(node, cond, msg)                                     \
    do {                                                                   \
        if (!(cond))                                                       \
            return ::engine::tflite::NodeError(                            \
                    (node), "prepare", std::string(msg) + " (" #cond ")"); \
    } while (0)
