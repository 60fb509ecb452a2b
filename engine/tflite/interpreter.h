// Runs one subgraph of a model with the registered kernels: tensors in one planned arena,
// weight-only chains folded at preparation, dynamic tensors for value-dependent shapes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/status.h"
#include "engine/tflite/kernel_api.h"
#include "engine/tflite/model/model.h"
#include "engine/tflite/op_resolver.h"

namespace engine::tflite {

class InterpreterThreadPool;

/// One node that does the work of two adjacent nodes, built by a NodeFuser.
struct FusedNode {
    /// Static record; its prepare builds the fused work (an error undoes the fusion) and its
    /// free releases `userData`.
    const KernelRegistration* registration = nullptr;
    void* userData = nullptr;
    std::vector<int32_t> inputs;
    std::vector<int32_t> outputs;
    /// The fused node carries the operator code and options of `first` (else of `second`).
    bool likeFirst = false;
};

/// Merges adjacent nodes after preparation, for a kernel library that runs them as one
/// operation (a padding folded into a convolution, a residual sum as its post-op).
class NodeFuser {
public:
    virtual ~NodeFuser() = default;
    /// `first` writes tensor `link` and `second` is its only reader (it is no graph output);
    /// both are prepared. The fused node runs at `second`'s place and `first` is skipped.
    virtual std::optional<FusedNode> Fuse(
            KernelContext& context, const Node& first, const Node& second, int32_t link) const = 0;
};

/// Sees every node right after it runs (diagnostic tools comparing intermediate tensors).
class NodeObserver {
public:
    virtual ~NodeObserver() = default;
    /// Called on the invoking thread after `node` evaluated without error. Its inputs and
    /// outputs are readable through `context` only until the next node runs: arena memory is
    /// reused, and an output may already occupy an input's memory.
    virtual void AfterNode(KernelContext& context, const Node& node) = 0;
};

struct InterpreterConfig {
    /// Threads for Eval (>= 1); above 1 the interpreter owns a worker pool.
    int threadCount = 1;
    /// Kernel table; null = OpResolver::BuiltinOps(). Borrowed, must outlive the interpreter.
    const OpResolver* resolver = nullptr;
    /// Worker threads for kernels; null = the interpreter owns a pool of threadCount threads.
    /// Shared, so a fast path can hand in the thread team its kernel library already uses.
    std::shared_ptr<KernelThreadPool> threadPool;
    /// Merges adjacent nodes at preparation; null = none. Borrowed, must outlive the interpreter.
    const NodeFuser* fuser = nullptr;
    /// Called after each node that runs (folded and fused-away nodes are not); null = none.
    /// Borrowed, must outlive the interpreter.
    NodeObserver* observer = nullptr;
    /// Caps on one tensor and on the whole arena (hostile shapes fail cleanly).
    size_t maxTensorBytes = size_t{1} << 30;
    size_t maxArenaBytes = size_t{4} << 30;
    /// Memory over speed: nodes keep half-precision weights in half the bytes and widen them at
    /// every run (KernelContext::CompactWeights).
    bool compactWeights = false;
};

/// Executes subgraph `subgraphIndex` of a model.
///
/// Lifecycle: Create (resolves every operator, runs kernel init) -> AllocateTensors (prepares
/// every node, folds nodes whose inputs are all constant, plans the arena) -> set inputs ->
/// Invoke, any number of times. ResizeInput and a new SetOutputsNeeded set mark the plan stale;
/// the next AllocateTensors or Invoke re-plans. Input and output data stay where they are until the
/// next re-plan; their contents until the next Invoke. Invoke allocates nothing except for dynamic
/// tensors.
///
/// Weights are held once: a constant the interpreter derived itself (a folded result, an
/// aligned copy of a model constant) is freed at AllocateTensors when every node that runs and
/// reads it keeps its own copy (KernelContext::ReleaseConstantInput) and it is no graph output;
/// such a tensor then has no data (null) until a re-plan needs it again and refolds it. Nodes
/// merged by the fuser lose their kernel state until a re-plan prepares them again. An output
/// shares its input's arena memory where the node allows it
/// (KernelContext::ShareInputWithOutput) and nothing reads the input afterwards.
///
/// Not thread-safe; one caller at a time.
class Interpreter final : public KernelContext {
public:
    /// Fails (UNSUPPORTED) when an operator has no kernel, naming every such operator with its
    /// index; INVALID_ARGUMENT for a subgraph index out of range.
    static Expected<std::unique_ptr<Interpreter>> Create(std::shared_ptr<const Model> model,
            const InterpreterConfig& config = {}, uint32_t subgraphIndex = 0);

    /// Names and indices of operators without a kernel ("operator 3 (FOO)"); empty when all
    /// are supported.
    static std::vector<std::string> MissingKernels(
            const Model& model, uint32_t subgraphIndex, const OpResolver& resolver);

    ~Interpreter() override;
    Interpreter(const Interpreter&) = delete;
    Interpreter& operator=(const Interpreter&) = delete;

    const Model& model() const { return *model_; }
    const std::shared_ptr<const Model>& sharedModel() const { return model_; }
    const SubgraphSpec& subgraph() const { return *subgraph_; }

    int InputCount() const { return static_cast<int>(subgraph_->inputs.size()); }
    int OutputCount() const { return static_cast<int>(subgraph_->outputs.size()); }
    int32_t InputTensorIndex(int i) const { return subgraph_->inputs[i]; }
    int32_t OutputTensorIndex(int i) const { return subgraph_->outputs[i]; }
    using KernelContext::Input;
    using KernelContext::Output;
    Tensor* Input(int i) { return GetTensor(InputTensorIndex(i)); }
    Tensor* Output(int i) { return GetTensor(OutputTensorIndex(i)); }
    const Tensor& TensorAt(int32_t index) const { return tensors_[index]; }

    /// Changes an input's shape (takes effect at the next AllocateTensors / Invoke).
    Status ResizeInput(int inputIndex, const Shape& shape);
    /// Names the graph outputs (0..OutputCount()-1) the caller reads; the plan then prepares and
    /// runs only the nodes they depend on (and nodes that write variables). An output left out
    /// holds nothing to read until it is asked for again: no data (null), or, when a node that
    /// runs writes it beside a needed output, memory that later nodes reuse. All outputs are
    /// needed by default. A changed set takes effect at the next AllocateTensors / Invoke, whose
    /// new plan starts inputs from zeros (set them afterwards); INVALID_ARGUMENT (set unchanged)
    /// for an index out of range or an empty set.
    Status SetOutputsNeeded(std::span<const int> outputIndices);
    /// Whether graph output `i` is computed by the current set.
    bool IsOutputNeeded(int i) const { return outputNeeded_[i]; }
    Status AllocateTensors();
    Status Invoke();
    bool NeedsAllocation() const { return needsAllocation_; }

    /// Arena bytes of the current plan, nodes run per invoke, nodes folded at preparation.
    size_t ArenaBytes() const { return arenaBytes_; }
    /// Bytes of constant data the interpreter holds itself: folded results and aligned copies
    /// of model constants still read by some node (model-file constants are borrowed, not
    /// counted).
    size_t ConstantBytes() const;
    /// Bytes of constants the nodes that run keep in their own copies (packed weights), as
    /// they report them (KernelContext::AddPackedBytes).
    size_t PackedBytes() const;
    int PlannedNodeCount() const;
    int FoldedNodeCount() const;
    /// Nodes no needed output depends on (neither prepared nor run).
    int UnneededNodeCount() const;
    /// Nodes merged into a neighbour by the fuser (not run; counted in neither figure above).
    int FusedNodeCount() const;

    // KernelContext
    int TensorCount() const override { return static_cast<int>(tensors_.size()); }
    Tensor* GetTensor(int32_t index) override;
    Status ResizeOutput(int32_t tensorIndex, const Shape& shape) override;
    Status MarkOutputDynamic(int32_t tensorIndex) override;
    Expected<int> RequestScratch(size_t bytes) override;
    void* GetScratch(int id) override;
    void ReleaseConstantInput(const Node& node, int i) override;
    void AddPackedBytes(size_t bytes) override;
    void ShareInputWithOutput(const Node& node, int input, int output) override;
    bool CompactWeights() const override { return config_.compactWeights; }
    KernelThreadPool* ThreadPool() override;
    int ThreadCount() const override { return threadCount_; }

private:
    /// Frees a buffer of AllocateBuffer: unmaps `mappedBytes` of pages, or returns a small
    /// buffer to the allocator.
    struct BufferDelete {
        BufferDelete() noexcept : mappedBytes(0) {}
        explicit BufferDelete(size_t mapped) noexcept : mappedBytes(mapped) {}
        void operator()(uint8_t* p) const;
        size_t mappedBytes;
    };
    using Buffer = std::unique_ptr<uint8_t[], BufferDelete>;
    /// A zeroed, 64-byte aligned buffer; null when out of memory.
    static Buffer AllocateBuffer(size_t bytes);
    struct HeapBuffer {
        Buffer data;
        size_t capacity = 0;
    };
    struct Scratch {
        size_t bytes = 0;
        size_t arenaOffset = 0;
        HeapBuffer heap;
        void* data = nullptr;
    };
    struct NodeState {
        Node node;
        const KernelRegistration* registration = nullptr;
        std::vector<Scratch> scratch;
        bool initialized = false;
        bool folded = false;
        bool deferred = false;
        /// Merged into the next node's fused node: not run.
        bool skipped = false;
        /// No needed output depends on it: neither prepared nor run.
        bool unneeded = false;
        /// Constant inputs (tensor indices) the last prepare said it no longer reads, and the
        /// bytes of its own copies.
        std::vector<int32_t> released;
        size_t packedBytes = 0;
        /// (input, output) tensor pairs the node may compute in one buffer.
        std::vector<std::pair<int32_t, int32_t>> inPlace;
        /// Set when this node runs as a fused node (its own registration and node stay for
        /// the next re-plan).
        struct Fusion {
            FusedNode fused;
            Node node;
        };
        std::unique_ptr<Fusion> fusion;
    };
    enum class Phase { IDLE, PREPARE, EVAL };
    /// OWNED_CONSTANT: an aligned copy of a model constant in heap_; RELEASED: an interpreter-
    /// owned constant freed because no running node reads it (restored on demand).
    enum class Storage { NONE, MODEL, OWNED_CONSTANT, ARENA, HEAP, RELEASED };

    Interpreter(std::shared_ptr<const Model> model, const InterpreterConfig& config,
            uint32_t subgraphIndex);
    Status Build();
    // Build's steps, in order.
    Status LoadTensors();
    Status AllocateVariables();
    Status CreateNodes();
    Status CheckDataFlow() const;
    void InitNodes();
    Status PrepareNode(NodeState& state);
    Status EvalNode(NodeState& state);
    Status PlanNode(NodeState& state, const std::vector<bool>& isGraphInput);
    // Marks the nodes no needed output depends on, freeing the kernel state of those that just
    // became unneeded.
    void MarkUnneededNodes();
    static bool Runs(const NodeState& state) {
        return !state.folded && !state.skipped && !state.unneeded;
    }
    // Puts each in-place output into its input's buffer group (see PlanArena).
    void JoinInPlaceOutputs(const std::vector<bool>& inArena, std::vector<int>& last,
            std::vector<int32_t>& group) const;
    Status EnsureArenaCapacity(size_t bytes);
    // The steps of PlanArena: when each tensor is used, which live in the arena and in whose
    // buffer, then one arena placement for them and the nodes' scratch buffers.
    struct ArenaLayout {
        std::vector<int> first, last;  // steps of first and last use; last -1 when unused
        std::vector<bool> inArena;
        std::vector<int32_t> group;  // the tensor whose buffer it uses (itself by default)
        std::vector<std::pair<NodeState*, int>> scratchOwners;  // each running node's step
    };
    ArenaLayout TensorLifetimes();
    Status SizeArenaTensors(ArenaLayout& layout);
    Status PlaceInArena(const ArenaLayout& layout);
    Status PlanArena();
    void ClearFusions();
    void ResetKernelState(NodeState& state);
    bool IsReleasable(int32_t index) const;
    void ReleaseConstant(int32_t index);
    Status RestoreConstant(int32_t index);
    Status RestoreInputs(std::span<const int32_t> inputs);
    void ReleaseUnreadConstants();
    Status FuseNodes();
    Status EnsureHeap(int32_t index, size_t bytes);
    Expected<size_t> CheckedBytes(const Tensor& t, const Shape& shape) const;
    static Status EnsureHeapBuffer(HeapBuffer& heap, size_t bytes);

    std::shared_ptr<const Model> model_;
    const SubgraphSpec* subgraph_ = nullptr;
    const OpResolver* resolver_ = nullptr;
    InterpreterConfig config_;
    int threadCount_ = 1;
    std::unique_ptr<InterpreterThreadPool> pool_;

    std::vector<Tensor> tensors_;
    std::vector<Storage> storage_;
    std::vector<HeapBuffer> heap_;
    std::vector<bool> modelConstant_;
    std::vector<bool> isGraphOutput_;
    /// Per graph output: read by the caller (SetOutputsNeeded).
    std::vector<bool> outputNeeded_;
    /// Node whose folding produced the tensor (its data can be recomputed), else -1.
    std::vector<int> foldProducer_;
    std::vector<NodeState> nodes_;

    Buffer arena_;
    size_t arenaCapacity_ = 0;
    size_t arenaBytes_ = 0;

    Phase phase_ = Phase::IDLE;
    NodeState* current_ = nullptr;
    bool needsAllocation_ = true;
};

}  // namespace engine::tflite
