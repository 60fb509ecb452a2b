// Interpreter: kernel resolution, preparation with constant folding, arena planning, invoke.

#include "engine/tflite/interpreter.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <malloc.h>
#include <sys/mman.h>

#include "engine/tflite/arena_planner.h"
#include "engine/tflite/thread_pool.h"

namespace engine::tflite {

namespace {

constexpr size_t ALIGNMENT = 64;
// Buffers from this size on are mapped pages of their own: freeing one (a folded weight once
// its nodes packed it) gives the memory back at once instead of leaving a resident hole in the
// allocator's heap.
constexpr size_t MAPPED_BUFFER_BYTES = size_t{256} << 10;

bool IsAligned(const void* p, size_t alignment) {
    return reinterpret_cast<uintptr_t>(p) % alignment == 0;
}

// Alignment a constant needs so that typed access is valid: its element size (a power of two).
size_t ConstantAlignment(ElementType type) {
    const size_t size = ElementSize(type);
    if (size == 0) return 1;
    return std::min<size_t>(size, 16);
}

// Preparing frees much of what it made on the way (folded weights once packed, the reference
// kernels' packed copies, the state of nodes that were fused) in between the packed copies
// that stay: their pages go back to the system rather than staying resident as holes.
void ReturnFreedHeap() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace

Interpreter::Interpreter(
        std::shared_ptr<const Model> model, const InterpreterConfig& config, uint32_t subgraphIndex)
        : model_(std::move(model)),
          subgraph_(&model_->subgraphs()[subgraphIndex]),
          resolver_(config.resolver != nullptr ? config.resolver : &OpResolver::BuiltinOps()),
          config_(config),
          threadCount_(std::max(config.threadCount, 1)) {}

Interpreter::~Interpreter() {
    ClearFusions();
    for (NodeState& state : nodes_) {
        if (state.initialized && state.registration->free != nullptr) {
            state.registration->free(state.node.userData);
        }
    }
}

std::vector<std::string> Interpreter::MissingKernels(
        const Model& model, uint32_t subgraphIndex, const OpResolver& resolver) {
    std::vector<std::string> missing;
    if (subgraphIndex >= model.subgraphs().size()) return missing;
    const SubgraphSpec& g = model.subgraphs()[subgraphIndex];
    for (size_t i = 0; i < g.operators.size(); ++i) {
        const OperatorCodeSpec& code = model.operatorCodes()[g.operators[i].opcodeIndex];
        const KernelRegistration* r = code.code == BuiltinOperator::CUSTOM
                ? resolver.FindCustom(code.customName)
                : resolver.FindBuiltin(code.code);
        if (r == nullptr)
            missing.push_back("operator " + std::to_string(i) + " (" + code.Name() + ")");
    }
    return missing;
}

Expected<std::unique_ptr<Interpreter>> Interpreter::Create(std::shared_ptr<const Model> model,
        const InterpreterConfig& config, uint32_t subgraphIndex) {
    if (model == nullptr) return Status(InvalidArgument("failed to build interpreter: no model"));
    if (subgraphIndex >= model->subgraphs().size()) {
        return Status(InvalidArgument("failed to build interpreter: subgraph " +
                std::to_string(subgraphIndex) + " does not exist"));
    }
    std::unique_ptr<Interpreter> interpreter(
            new Interpreter(std::move(model), config, subgraphIndex));
    RETURN_IF_ERROR(interpreter->Build());
    return interpreter;
}

Status Interpreter::Build() {
    const std::vector<std::string> missing = MissingKernels(
            *model_, static_cast<uint32_t>(subgraph_ - model_->subgraphs().data()), *resolver_);
    if (!missing.empty()) {
        std::string list;
        for (const std::string& m : missing) list += (list.empty() ? "" : ", ") + m;
        return Unsupported("failed to build interpreter: no kernel for " + list);
    }
    RETURN_IF_ERROR(LoadTensors());
    RETURN_IF_ERROR(AllocateVariables());
    RETURN_IF_ERROR(CreateNodes());
    RETURN_IF_ERROR(CheckDataFlow());
    InitNodes();
    if (threadCount_ > 1 && config_.threadPool == nullptr) {
        pool_ = std::make_unique<InterpreterThreadPool>(threadCount_);
    }
    return Status::Ok();
}

// Tensors as the model describes them; constants point into the model bytes, or into an
// aligned copy when the file's offset is not aligned for their type.
Status Interpreter::LoadTensors() {
    const size_t count = subgraph_->tensors.size();
    tensors_.resize(count);
    storage_.assign(count, Storage::NONE);
    heap_.resize(count);
    modelConstant_.assign(count, false);
    isGraphOutput_.assign(count, false);
    foldProducer_.assign(count, -1);
    for (int32_t out : subgraph_->outputs) isGraphOutput_[out] = true;
    outputNeeded_.assign(subgraph_->outputs.size(), true);
    for (size_t i = 0; i < count; ++i) {
        const TensorSpec& spec = subgraph_->tensors[i];
        Tensor& t = tensors_[i];
        t.name = spec.name;
        t.type = spec.type;
        t.shape = spec.shape;
        t.quantization = spec.quantization;
        t.isVariable = spec.isVariable;
        t.sparsity = spec.sparsity.get();
        if (spec.HasData()) {
            t.isConstant = !spec.isVariable;
            modelConstant_[i] = t.isConstant;
            t.bytes = spec.data.size();
            const size_t alignment = ConstantAlignment(spec.type);
            if (IsAligned(spec.data.data(), alignment)) {
                t.data = const_cast<uint8_t*>(spec.data.data());
                storage_[i] = Storage::MODEL;
            } else {
                RETURN_IF_ERROR(EnsureHeapBuffer(heap_[i], spec.data.size()));
                std::memcpy(heap_[i].data.get(), spec.data.data(), spec.data.size());
                t.data = heap_[i].data.get();
                storage_[i] = Storage::OWNED_CONSTANT;
            }
        }
    }
    return Status::Ok();
}

// Variables keep their value across invokes:
// persistent heap storage, initial value from the file or zeros.
Status Interpreter::AllocateVariables() {
    const size_t count = subgraph_->tensors.size();
    for (size_t i = 0; i < count; ++i) {
        Tensor& t = tensors_[i];
        if (!t.isVariable) continue;
        ASSIGN_OR_RETURN(size_t bytes, CheckedBytes(t, t.shape));
        RETURN_IF_ERROR(EnsureHeapBuffer(heap_[i], bytes));
        const TensorSpec& spec = subgraph_->tensors[i];
        std::memset(heap_[i].data.get(), 0, bytes);
        if (spec.HasData() && spec.data.size() == bytes) {
            std::memcpy(heap_[i].data.get(), spec.data.data(), bytes);
        }
        t.data = heap_[i].data.get();
        t.bytes = bytes;
        storage_[i] = Storage::HEAP;
    }

    return Status::Ok();
}

// One node per operator, with its kernel; no operator reads or writes twice its own output or
// writes a constant.
Status Interpreter::CreateNodes() {
    nodes_.resize(subgraph_->operators.size());
    for (size_t i = 0; i < nodes_.size(); ++i) {
        const OperatorSpec& op = subgraph_->operators[i];
        const OperatorCodeSpec& code = model_->operatorCodes()[op.opcodeIndex];
        NodeState& state = nodes_[i];
        state.registration = code.code == BuiltinOperator::CUSTOM
                ? resolver_->FindCustom(code.customName)
                : resolver_->FindBuiltin(code.code);
        Node& node = state.node;
        node.index = static_cast<int>(i);
        node.builtinCode = code.code;
        node.customName = code.customName;
        node.version = code.version;
        node.inputs = op.inputs;
        node.outputs = op.outputs;
        node.optionsType = op.optionsType;
        node.options = &op.options;
        node.customOptions = op.customOptions;
        for (size_t o = 0; o < op.outputs.size(); ++o) {
            const int32_t out = op.outputs[o];
            const bool readsOwnOutput =
                    std::find(op.inputs.begin(), op.inputs.end(), out) != op.inputs.end();
            const bool writtenTwice = std::find(op.outputs.begin() + o + 1, op.outputs.end(),
                                              out) != op.outputs.end();
            if (readsOwnOutput || writtenTwice) {
                return InvalidArgument("failed to build interpreter: operator " +
                        std::to_string(i) + " (" + code.Name() + ") " +
                        (readsOwnOutput ? "reads" : "writes twice") + " its output tensor " +
                        std::to_string(out));
            }
        }
        for (int32_t out : op.outputs) {
            if (modelConstant_[out]) {
                return InvalidArgument("failed to build interpreter: operator " +
                        std::to_string(i) + " (" + code.Name() + ") writes to constant tensor " +
                        std::to_string(out));
            }
        }
    }
    return Status::Ok();
}

// Every tensor has at most one producer, and graph inputs have none: plans and kernels size
// a tensor once, from its producer. Operators run in stored order, so each reads only what an
// earlier operator produced.
Status Interpreter::CheckDataFlow() const {
    const size_t count = subgraph_->tensors.size();
    std::vector<int> producer(count, -1);
    for (int32_t in : subgraph_->inputs) producer[in] = static_cast<int>(nodes_.size());
    for (size_t i = 0; i < nodes_.size(); ++i) {
        for (int32_t out : subgraph_->operators[i].outputs) {
            if (producer[out] >= 0) {
                return InvalidArgument("failed to build interpreter: tensor " +
                        std::to_string(out) + " is written by operator " + std::to_string(i) +
                        " and " +
                        (producer[out] == static_cast<int>(nodes_.size())
                                        ? std::string("is a graph input")
                                        : "by operator " + std::to_string(producer[out])));
            }
            producer[out] = static_cast<int>(i);
        }
    }
    // Operators run in stored order, so each reads only what an earlier operator produced
    // (a later producer would resize the tensor after its reader was prepared).
    for (size_t i = 0; i < nodes_.size(); ++i) {
        for (int32_t in : subgraph_->operators[i].inputs) {
            if (in == ABSENT_TENSOR) continue;
            const int p = producer[in];
            if (p >= static_cast<int>(i) && p < static_cast<int>(nodes_.size())) {
                return InvalidArgument("failed to build interpreter: operator " +
                        std::to_string(i) + " reads tensor " + std::to_string(in) +
                        " before operator " + std::to_string(p) + " writes it");
            }
        }
    }
    for (int32_t in : subgraph_->inputs) {
        if (modelConstant_[in]) {
            return InvalidArgument("failed to build interpreter: input tensor " +
                    std::to_string(in) + " is a constant");
        }
    }
    return Status::Ok();
}

void Interpreter::InitNodes() {
    for (NodeState& state : nodes_) {
        if (state.registration->init != nullptr) {
            state.node.userData = state.registration->init(*this, state.node);
        }
        state.initialized = true;
    }
}

Expected<size_t> Interpreter::CheckedBytes(const Tensor& t, const Shape& shape) const {
    const size_t elementSize = ElementSize(t.type);
    if (elementSize == 0) {
        return Status(Unsupported(std::string("failed to size tensor \"") + t.name +
                "\": element type " + ElementTypeName(t.type) + " is not supported"));
    }
    uint64_t bytes = elementSize;
    for (int i = 0; i < shape.Rank(); ++i) {
        const int32_t d = shape[i];
        if (d < 0) {
            return Status(InvalidArgument("failed to size tensor \"" + t.name +
                    "\": negative dimension in " + shape.ToString()));
        }
        if (d != 0 && bytes > config_.maxTensorBytes / static_cast<uint64_t>(d)) {
            return Status(InvalidArgument("failed to size tensor \"" + t.name + "\": shape " +
                    shape.ToString() + " is above the size limit"));
        }
        bytes *= static_cast<uint64_t>(d);
    }
    if (bytes > config_.maxTensorBytes) {
        return Status(InvalidArgument("failed to size tensor \"" + t.name + "\": shape " +
                shape.ToString() + " is above the size limit"));
    }
    return static_cast<size_t>(bytes);
}

void Interpreter::BufferDelete::operator()(uint8_t* p) const {
    if (mappedBytes != 0) {
        munmap(p, mappedBytes);
    } else {
        ::operator delete[](p, std::align_val_t{ALIGNMENT});
    }
}

Interpreter::Buffer Interpreter::AllocateBuffer(size_t bytes) {
    bytes = std::max<size_t>(bytes, 1);
    if (bytes >= MAPPED_BUFFER_BYTES) {
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return Buffer(nullptr, BufferDelete{});
        return Buffer(static_cast<uint8_t*>(p), BufferDelete{bytes});
    }
    auto* p = static_cast<uint8_t*>(
            ::operator new[](bytes, std::align_val_t{ALIGNMENT}, std::nothrow));
    if (p != nullptr) std::memset(p, 0, bytes);
    return Buffer(p, BufferDelete{});
}

Status Interpreter::EnsureHeapBuffer(HeapBuffer& heap, size_t bytes) {
    if (heap.capacity >= bytes && heap.data != nullptr) return Status::Ok();
    const size_t capacity = std::max<size_t>(bytes, 1);
    Buffer buffer = AllocateBuffer(capacity);
    if (buffer == nullptr)
        return Internal("failed to allocate " + std::to_string(bytes) + " bytes");
    heap.data = std::move(buffer);
    heap.capacity = capacity;
    return Status::Ok();
}

Status Interpreter::EnsureHeap(int32_t index, size_t bytes) {
    RETURN_IF_ERROR(EnsureHeapBuffer(heap_[index], bytes));
    tensors_[index].data = heap_[index].data.get();
    tensors_[index].bytes = bytes;
    storage_[index] = Storage::HEAP;
    return Status::Ok();
}

Tensor* Interpreter::GetTensor(int32_t index) {
    if (index < 0 || index >= static_cast<int32_t>(tensors_.size())) return nullptr;
    return &tensors_[index];
}

Status Interpreter::ResizeInput(int inputIndex, const Shape& shape) {
    if (inputIndex < 0 || inputIndex >= InputCount()) {
        return InvalidArgument("failed to resize input " + std::to_string(inputIndex) +
                ": the model has " + std::to_string(InputCount()) + " inputs");
    }
    Tensor& t = tensors_[InputTensorIndex(inputIndex)];
    ASSIGN_OR_RETURN(size_t bytes, CheckedBytes(t, shape));
    if (t.shape == shape) return Status::Ok();
    t.shape = shape;
    t.bytes = bytes;
    needsAllocation_ = true;
    return Status::Ok();
}

Status Interpreter::SetOutputsNeeded(std::span<const int> outputIndices) {
    if (outputIndices.empty()) {
        return InvalidArgument("failed to set the needed outputs: the set is empty");
    }
    std::vector<bool> needed(outputNeeded_.size(), false);
    for (int i : outputIndices) {
        if (i < 0 || i >= OutputCount()) {
            return InvalidArgument("failed to set the needed outputs: output " + std::to_string(i) +
                    " does not exist (the model has " + std::to_string(OutputCount()) + ")");
        }
        needed[i] = true;
    }
    if (needed == outputNeeded_) return Status::Ok();
    outputNeeded_ = std::move(needed);
    needsAllocation_ = true;
    return Status::Ok();
}

void Interpreter::MarkUnneededNodes() {
    // Backwards from the needed outputs; a node that writes a variable (or nothing) has effects
    // beyond its outputs and always runs.
    std::vector<bool> tensorNeeded(tensors_.size(), false);
    for (size_t i = 0; i < outputNeeded_.size(); ++i) {
        if (outputNeeded_[i]) tensorNeeded[subgraph_->outputs[i]] = true;
    }
    for (auto it = nodes_.rbegin(); it != nodes_.rend(); ++it) {
        NodeState& state = *it;
        bool needed = state.node.outputs.empty();
        for (int32_t out : state.node.outputs) {
            needed = needed || tensorNeeded[out] || tensors_[out].isVariable;
        }
        if (needed) {
            for (int32_t in : state.node.inputs) {
                if (in != ABSENT_TENSOR) tensorNeeded[in] = true;
            }
        } else if (!state.unneeded) {
            // Its packed weights and primitives go; asking for it again prepares fresh state.
            ResetKernelState(state);
        }
        state.unneeded = !needed;
        if (!needed) {
            // What it folded or sized on the heap goes too (the plan's reset below forgets the
            // pointers).
            for (int32_t out : state.node.outputs) {
                if (!modelConstant_[out] && !tensors_[out].isVariable) heap_[out] = HeapBuffer{};
            }
            state.folded = false;
            state.deferred = false;
            state.scratch.clear();
            state.released.clear();
            state.packedBytes = 0;
            state.inPlace.clear();
        }
    }
}

Status Interpreter::ResizeOutput(int32_t index, const Shape& shape) {
    Tensor* t = GetTensor(index);
    if (t == nullptr) {
        return InvalidArgument(
                "failed to resize tensor " + std::to_string(index) + ": no such tensor");
    }
    if (t->isConstant || t->isVariable) {
        return InvalidArgument("failed to resize tensor \"" + t->name + "\": it is a constant");
    }
    ASSIGN_OR_RETURN(size_t bytes, CheckedBytes(*t, shape));
    if (phase_ == Phase::EVAL && !t->isDynamic) {
        return InvalidArgument("failed to resize tensor \"" + t->name + "\" to " +
                shape.ToString() + ": only dynamic tensors may change shape during invoke");
    }
    t->shape = shape;
    t->bytes = bytes;
    if (t->isDynamic) return EnsureHeap(index, bytes);
    if (storage_[index] == Storage::ARENA) {
        t->data = nullptr;
        storage_[index] = Storage::NONE;
    }
    return Status::Ok();
}

Status Interpreter::MarkOutputDynamic(int32_t index) {
    Tensor* t = GetTensor(index);
    if (t == nullptr || t->isConstant || t->isVariable || phase_ != Phase::PREPARE) {
        return InvalidArgument("failed to mark tensor " + std::to_string(index) +
                " dynamic: only outputs may be marked, during prepare");
    }
    t->isDynamic = true;
    ASSIGN_OR_RETURN(size_t bytes, CheckedBytes(*t, t->shape));
    return EnsureHeap(index, bytes);
}

Expected<int> Interpreter::RequestScratch(size_t bytes) {
    if (phase_ != Phase::PREPARE || current_ == nullptr) {
        return Status(InvalidArgument("failed to reserve scratch: only allowed during prepare"));
    }
    if (bytes > config_.maxTensorBytes) {
        return Status(InvalidArgument("failed to reserve scratch: " + std::to_string(bytes) +
                " bytes is above the size limit"));
    }
    Scratch s;
    s.bytes = bytes;
    current_->scratch.push_back(std::move(s));
    return static_cast<int>(current_->scratch.size() - 1);
}

void* Interpreter::GetScratch(int id) {
    if (current_ == nullptr || id < 0 || static_cast<size_t>(id) >= current_->scratch.size()) {
        return nullptr;
    }
    return current_->scratch[id].data;
}

KernelThreadPool* Interpreter::ThreadPool() {
    if (config_.threadPool != nullptr) return config_.threadPool.get();
    return pool_.get();
}

int Interpreter::PlannedNodeCount() const {
    return static_cast<int>(std::count_if(nodes_.begin(), nodes_.end(), Runs));
}

int Interpreter::UnneededNodeCount() const {
    return static_cast<int>(std::count_if(
            nodes_.begin(), nodes_.end(), [](const NodeState& s) { return s.unneeded; }));
}

int Interpreter::FoldedNodeCount() const {
    return static_cast<int>(std::count_if(
            nodes_.begin(), nodes_.end(), [](const NodeState& s) { return s.folded; }));
}

int Interpreter::FusedNodeCount() const {
    return static_cast<int>(std::count_if(
            nodes_.begin(), nodes_.end(), [](const NodeState& s) { return s.skipped; }));
}

size_t Interpreter::ConstantBytes() const {
    size_t bytes = 0;
    for (size_t i = 0; i < tensors_.size(); ++i) {
        const bool owned = storage_[i] == Storage::OWNED_CONSTANT ||
                (storage_[i] == Storage::HEAP && tensors_[i].isConstant && !modelConstant_[i]);
        if (owned) bytes += heap_[i].capacity;
    }
    return bytes;
}

size_t Interpreter::PackedBytes() const {
    size_t bytes = 0;
    for (const NodeState& state : nodes_) {
        if (Runs(state)) bytes += state.packedBytes;
    }
    return bytes;
}

void Interpreter::ReleaseConstantInput(const Node& node, int i) {
    if (phase_ != Phase::PREPARE || current_ == nullptr || i < 0 ||
            static_cast<size_t>(i) >= node.inputs.size() || node.inputs[i] == ABSENT_TENSOR) {
        return;
    }
    current_->released.push_back(node.inputs[i]);
}

void Interpreter::ShareInputWithOutput(const Node& node, int input, int output) {
    if (phase_ != Phase::PREPARE || current_ == nullptr || input < 0 || output < 0 ||
            static_cast<size_t>(input) >= node.inputs.size() ||
            static_cast<size_t>(output) >= node.outputs.size() ||
            node.inputs[input] == ABSENT_TENSOR) {
        return;
    }
    current_->inPlace.emplace_back(node.inputs[input], node.outputs[output]);
}

void Interpreter::AddPackedBytes(size_t bytes) {
    if (phase_ == Phase::PREPARE && current_ != nullptr) current_->packedBytes += bytes;
}

bool Interpreter::IsReleasable(int32_t index) const {
    const Tensor& t = tensors_[index];
    if (!t.isConstant || t.isVariable || t.data == nullptr || isGraphOutput_[index]) return false;
    return storage_[index] == Storage::OWNED_CONSTANT ||
            (storage_[index] == Storage::HEAP && foldProducer_[index] >= 0);
}

void Interpreter::ReleaseConstant(int32_t index) {
    if (!IsReleasable(index)) return;
    heap_[index] = HeapBuffer{};
    tensors_[index].data = nullptr;
    storage_[index] = Storage::RELEASED;
}

Status Interpreter::RestoreConstant(int32_t index) {
    if (storage_[index] != Storage::RELEASED) return Status::Ok();
    Tensor& t = tensors_[index];
    if (modelConstant_[index]) {
        const TensorSpec& spec = subgraph_->tensors[index];
        RETURN_IF_ERROR(EnsureHeapBuffer(heap_[index], spec.data.size()));
        std::memcpy(heap_[index].data.get(), spec.data.data(), spec.data.size());
        t.data = heap_[index].data.get();
        storage_[index] = Storage::OWNED_CONSTANT;
        return Status::Ok();
    }
    // A folded result: run its producer again (its inputs first, if they were freed too).
    // Kernels are deterministic, so outputs that were kept are rewritten with the same bytes.
    NodeState& producer = nodes_[foldProducer_[index]];
    RETURN_IF_ERROR(RestoreInputs(producer.node.inputs));
    for (int32_t out : producer.node.outputs) {
        if (storage_[out] == Storage::RELEASED)
            RETURN_IF_ERROR(EnsureHeap(out, tensors_[out].bytes));
    }
    for (Scratch& s : producer.scratch) {
        RETURN_IF_ERROR(EnsureHeapBuffer(s.heap, s.bytes));
        s.data = s.heap.data.get();
    }
    const Status status = EvalNode(producer);
    for (Scratch& s : producer.scratch) {
        s.heap = HeapBuffer{};
        s.data = nullptr;
    }
    return status;
}

Status Interpreter::RestoreInputs(std::span<const int32_t> inputs) {
    for (int32_t in : inputs) {
        if (in != ABSENT_TENSOR) RETURN_IF_ERROR(RestoreConstant(in));
    }
    return Status::Ok();
}

void Interpreter::ReleaseUnreadConstants() {
    std::vector<bool> read(tensors_.size(), false);
    for (const NodeState& state : nodes_) {
        if (!Runs(state)) continue;
        const Node& node = state.fusion != nullptr ? state.fusion->node : state.node;
        for (int32_t in : node.inputs) {
            if (in == ABSENT_TENSOR) continue;
            const bool released = !state.deferred &&
                    std::find(state.released.begin(), state.released.end(), in) !=
                            state.released.end();
            if (!released) read[in] = true;
        }
    }
    for (size_t i = 0; i < tensors_.size(); ++i) {
        if (!read[i]) ReleaseConstant(static_cast<int32_t>(i));
    }
}

void Interpreter::ResetKernelState(NodeState& state) {
    if (state.registration->free != nullptr) state.registration->free(state.node.userData);
    state.node.userData = state.registration->init != nullptr
            ? state.registration->init(*this, state.node)
            : nullptr;
}

Status Interpreter::PrepareNode(NodeState& state) {
    current_ = &state;
    phase_ = Phase::PREPARE;
    state.scratch.clear();
    state.released.clear();
    state.packedBytes = 0;
    state.inPlace.clear();
    const KernelRegistration* registration =
            state.fusion != nullptr ? state.fusion->fused.registration : state.registration;
    const Node& node = state.fusion != nullptr ? state.fusion->node : state.node;
    Status status =
            registration->prepare != nullptr ? registration->prepare(*this, node) : Status::Ok();
    phase_ = Phase::IDLE;
    current_ = nullptr;
    return status;
}

Status Interpreter::EvalNode(NodeState& state) {
    current_ = &state;
    phase_ = Phase::EVAL;
    Status status = state.fusion != nullptr
            ? state.fusion->fused.registration->eval(*this, state.fusion->node)
            : state.registration->eval(*this, state.node);
    phase_ = Phase::IDLE;
    current_ = nullptr;
    return status;
}

void Interpreter::ClearFusions() {
    for (NodeState& state : nodes_) {
        state.skipped = false;
        if (state.fusion == nullptr) continue;
        const FusedNode& fused = state.fusion->fused;
        if (fused.registration->free != nullptr) fused.registration->free(fused.userData);
        state.fusion.reset();
    }
}

Status Interpreter::FuseNodes() {
    // Readers per tensor among the nodes that run; graph outputs count as a reader.
    std::vector<int> readers(tensors_.size(), 0);
    std::vector<int> reader(tensors_.size(), -1);
    for (size_t i = 0; i < nodes_.size(); ++i) {
        if (nodes_[i].folded || nodes_[i].unneeded) continue;
        for (int32_t in : nodes_[i].node.inputs) {
            if (in == ABSENT_TENSOR) continue;
            ++readers[in];
            reader[in] = static_cast<int>(i);
        }
    }
    for (int32_t out : subgraph_->outputs) readers[out] += 2;
    for (NodeState& first : nodes_) {
        if (!Runs(first) || first.deferred || first.fusion != nullptr ||
                first.node.outputs.size() != 1) {
            continue;
        }
        const int32_t link = first.node.outputs[0];
        const Tensor& linkTensor = tensors_[link];
        if (readers[link] != 1 || linkTensor.isDynamic || linkTensor.isVariable) continue;
        NodeState& second = nodes_[reader[link]];
        if (!Runs(second) || second.deferred || second.fusion != nullptr) {
            continue;
        }
        std::optional<FusedNode> fused = config_.fuser->Fuse(*this, first.node, second.node, link);
        if (!fused) continue;
        auto fusion = std::make_unique<NodeState::Fusion>();
        fusion->fused = std::move(*fused);
        fusion->node = fusion->fused.likeFirst ? first.node : second.node;
        fusion->node.inputs = fusion->fused.inputs;
        fusion->node.outputs = fusion->fused.outputs;
        fusion->node.userData = fusion->fused.userData;
        // The fused node packs its own weights: constants the unfused nodes released come back
        // for its prepare (and go again once the plan is complete).
        if (Status restored = RestoreInputs(fusion->node.inputs); !restored.ok()) {
            if (fusion->fused.registration->free != nullptr) {
                fusion->fused.registration->free(fusion->fused.userData);
            }
            return restored;
        }
        std::vector<Scratch> ownScratch = std::move(second.scratch);
        std::vector<int32_t> ownReleased = std::move(second.released);
        auto ownInPlace = std::move(second.inPlace);
        const size_t ownPackedBytes = second.packedBytes;
        second.fusion = std::move(fusion);
        if (!PrepareNode(second).ok()) {
            const FusedNode& undone = second.fusion->fused;
            if (undone.registration->free != nullptr) undone.registration->free(undone.userData);
            second.fusion.reset();
            second.scratch = std::move(ownScratch);
            second.released = std::move(ownReleased);
            second.inPlace = std::move(ownInPlace);
            second.packedBytes = ownPackedBytes;
            continue;
        }
        first.skipped = true;
        // Neither unfused node runs in this plan: their kernel state (packed weights,
        // primitives) goes now; a re-plan prepares fresh state again.
        ResetKernelState(first);
        ResetKernelState(second);
        first.released.clear();
        first.inPlace.clear();
        first.packedBytes = 0;
        // What the fused node packed goes at once, so restored weights do not pile up over
        // all the fusions of the plan.
        ReleaseUnreadConstants();
        if (model_->file() != nullptr) model_->file()->DropResidentPages();
    }
    return Status::Ok();
}

Status Interpreter::AllocateTensors() {
    ClearFusions();
    MarkUnneededNodes();
    // Undo what the previous plan derived: folded results and dynamic marks go back to plain
    // activations (their inputs' shapes may have changed).
    for (size_t i = 0; i < tensors_.size(); ++i) {
        Tensor& t = tensors_[i];
        foldProducer_[i] = -1;
        if (modelConstant_[i] || t.isVariable) continue;
        t.isConstant = false;
        t.isDynamic = false;
        if (storage_[i] == Storage::ARENA || storage_[i] == Storage::HEAP ||
                storage_[i] == Storage::RELEASED) {
            t.data = nullptr;
            storage_[i] = Storage::NONE;
        }
    }
    std::vector<bool> isGraphInput(tensors_.size(), false);
    for (int32_t in : subgraph_->inputs) isGraphInput[in] = true;
    // A derived constant is freed as soon as its last reader is prepared, if every reader that
    // runs keeps its own copy, so folded and packed copies of all weights never coexist.
    std::vector<int> lastReader(tensors_.size(), -1);
    for (size_t i = 0; i < nodes_.size(); ++i) {
        if (nodes_[i].unneeded) continue;
        for (int32_t in : nodes_[i].node.inputs) {
            if (in != ABSENT_TENSOR) lastReader[in] = static_cast<int>(i);
        }
    }
    std::vector<bool> read(tensors_.size(), false);
    const ModelFile* modelFile = model_->file();
    for (size_t i = 0; i < nodes_.size(); ++i) {
        NodeState& state = nodes_[i];
        if (state.unneeded) continue;
        RETURN_IF_ERROR(RestoreInputs(state.node.inputs));
        RETURN_IF_ERROR(PlanNode(state, isGraphInput));
        // The file bytes this node folded or packed need not stay resident (those read
        // again come back from the file), so they do not add to the weights being prepared.
        if (modelFile != nullptr && (state.folded || !state.released.empty())) {
            modelFile->DropResidentPages();
        }
        for (int32_t in : state.node.inputs) {
            if (in == ABSENT_TENSOR) continue;
            const bool released = !state.deferred &&
                    std::find(state.released.begin(), state.released.end(), in) !=
                            state.released.end();
            if (!state.folded && !released) read[in] = true;
            if (lastReader[in] == static_cast<int>(i) && !read[in]) ReleaseConstant(in);
        }
    }
    if (config_.fuser != nullptr) RETURN_IF_ERROR(FuseNodes());
    ReleaseUnreadConstants();
    RETURN_IF_ERROR(PlanArena());
    needsAllocation_ = false;
    // Weights are packed now: file pages only the preparation read need not stay resident
    // (any still read per invoke come back from the file).
    if (modelFile != nullptr) modelFile->DropResidentPages();
    ReturnFreedHeap();
    return Status::Ok();
}

// Prepares one node of a new plan, defers it to invoke time when an input's shape is known only
// then, and folds it when its result does not depend on the graph inputs.
Status Interpreter::PlanNode(NodeState& state, const std::vector<bool>& isGraphInput) {
    state.folded = false;
    state.deferred = false;
    state.released.clear();
    state.packedBytes = 0;
    state.inPlace.clear();
    const Node& node = state.node;
    bool anyDynamic = false;
    bool allConstant = true;
    for (int32_t in : node.inputs) {
        if (in == ABSENT_TENSOR) continue;
        anyDynamic = anyDynamic || tensors_[in].isDynamic;
        allConstant = allConstant && tensors_[in].isConstant;
    }
    if (anyDynamic) {
        // Shapes are known only once the producer has run: prepare during invoke.
        state.deferred = true;
        for (int32_t out : node.outputs) {
            tensors_[out].isDynamic = true;
            ASSIGN_OR_RETURN(size_t bytes, CheckedBytes(tensors_[out], tensors_[out].shape));
            RETURN_IF_ERROR(EnsureHeap(out, bytes));
        }
        return Status::Ok();
    }
    RETURN_IF_ERROR(PrepareNode(state));
    // A node whose inputs are all constant (or a SHAPE, whose result depends only on its
    // input's static shape) runs once now and leaves the per-invoke plan.
    const bool shapeOnly = node.builtinCode == BuiltinOperator::SHAPE;
    bool foldable = (allConstant || shapeOnly) && !node.outputs.empty();
    for (int32_t out : node.outputs) {
        foldable = foldable && !isGraphInput[out] && !tensors_[out].isVariable;
    }
    if (!foldable) return Status::Ok();
    bool dynamicResult = false;
    for (int32_t out : node.outputs) {
        if (tensors_[out].isDynamic) {
            dynamicResult = true;
            continue;
        }
        ASSIGN_OR_RETURN(size_t bytes, CheckedBytes(tensors_[out], tensors_[out].shape));
        RETURN_IF_ERROR(EnsureHeap(out, bytes));
    }
    for (Scratch& s : state.scratch) {
        RETURN_IF_ERROR(EnsureHeapBuffer(s.heap, s.bytes));
        s.data = s.heap.data.get();
    }
    RETURN_IF_ERROR(EvalNode(state));
    // Fold scratch is needed again only to recompute a freed result.
    for (Scratch& s : state.scratch) {
        s.heap = HeapBuffer{};
        s.data = nullptr;
    }
    for (int32_t out : node.outputs) {
        tensors_[out].isConstant = true;
        tensors_[out].isDynamic = false;
        // A result whose shape was set while it ran cannot be recomputed into a sized buffer.
        if (!dynamicResult) foldProducer_[out] = node.index;
    }
    state.folded = true;
    return Status::Ok();
}

void Interpreter::JoinInPlaceOutputs(const std::vector<bool>& inArena, std::vector<int>& last,
        std::vector<int32_t>& group) const {
    int step = 0;
    for (const NodeState& state : nodes_) {
        if (!Runs(state)) continue;
        ++step;
        if (state.deferred) continue;
        const Node& node = state.fusion != nullptr ? state.fusion->node : state.node;
        int32_t joined = -1;  // one output per buffer and node
        for (const auto& [in, out] : state.inPlace) {
            if (!inArena[in] || !inArena[out] || group[out] != out) continue;
            const int32_t root = group[in];
            if (root == joined || last[root] != step || tensors_[in].bytes != tensors_[out].bytes ||
                    std::count(node.inputs.begin(), node.inputs.end(), in) != 1) {
                continue;
            }
            group[out] = root;
            last[root] = std::max(last[root], last[out]);
            joined = root;
        }
    }
}

// A zeroed arena of at least `bytes`: the one in place when large enough.
Status Interpreter::EnsureArenaCapacity(size_t bytes) {
    if (bytes > arenaCapacity_ || arena_ == nullptr) {
        const size_t capacity = std::max<size_t>(bytes, ALIGNMENT);
        arena_.reset();
        arena_ = AllocateBuffer(capacity);
        if (arena_ == nullptr) {
            arenaCapacity_ = 0;
            return Internal(
                    "failed to allocate the tensor arena of " + std::to_string(bytes) + " bytes");
        }
        arenaCapacity_ = capacity;
    } else {
        // Tensors read before anything writes them see zeros, never stale data (a new arena
        // is zeroed already).
        std::memset(arena_.get(), 0, arenaCapacity_);
    }
    return Status::Ok();
}

Interpreter::ArenaLayout Interpreter::TensorLifetimes() {
    constexpr int NONE = std::numeric_limits<int>::max();
    ArenaLayout layout;
    layout.first.assign(tensors_.size(), NONE);
    layout.last.assign(tensors_.size(), -1);
    auto use = [&](int32_t index, int step) {
        if (index == ABSENT_TENSOR) return;
        layout.first[index] = std::min(layout.first[index], step);
        layout.last[index] = std::max(layout.last[index], step);
    };
    int step = 0;
    for (int32_t in : subgraph_->inputs) use(in, 0);
    for (NodeState& state : nodes_) {
        if (!Runs(state)) continue;
        ++step;
        const Node& node = state.fusion != nullptr ? state.fusion->node : state.node;
        for (int32_t in : node.inputs) use(in, step);
        for (int32_t out : node.outputs) use(out, step);
        layout.scratchOwners.push_back({&state, step});
    }
    const int end = step + 1;
    // Graph inputs and outputs outlive every step: callers set inputs once and invoke again, and
    // read outputs until the next invoke, so no intermediate may share their memory.
    for (int32_t in : subgraph_->inputs) use(in, end);
    for (size_t i = 0; i < outputNeeded_.size(); ++i) {
        if (outputNeeded_[i]) use(subgraph_->outputs[i], end);
    }
    return layout;
}

Status Interpreter::SizeArenaTensors(ArenaLayout& layout) {
    layout.inArena.assign(tensors_.size(), false);
    for (size_t i = 0; i < tensors_.size(); ++i) {
        Tensor& t = tensors_[i];
        if (layout.last[i] < 0 || t.isConstant || t.isVariable || t.isDynamic) continue;
        ASSIGN_OR_RETURN(t.bytes, CheckedBytes(t, t.shape));
        layout.inArena[i] = true;
    }
    layout.group.resize(tensors_.size());
    for (size_t i = 0; i < layout.group.size(); ++i) layout.group[i] = static_cast<int32_t>(i);
    return Status::Ok();
}

Status Interpreter::PlaceInArena(const ArenaLayout& layout) {
    // One request per buffer group, from the group's first use to its last, then one per scratch
    // buffer for its node's step.
    std::vector<ArenaRequest> requests;
    std::vector<int32_t> requestTensor;  // -1 for scratch
    std::vector<Scratch*> requestScratch;
    std::vector<size_t> requestOf(tensors_.size(), 0);
    for (size_t i = 0; i < tensors_.size(); ++i) {
        if (!layout.inArena[i] || layout.group[i] != static_cast<int32_t>(i)) continue;
        requestOf[i] = requests.size();
        requests.push_back({tensors_[i].bytes, layout.first[i], layout.last[i]});
        requestTensor.push_back(static_cast<int32_t>(i));
        requestScratch.push_back(nullptr);
    }
    for (const auto& [state, s] : layout.scratchOwners) {
        if (state->deferred) continue;  // prepared during invoke; heap scratch
        for (Scratch& scratch : state->scratch) {
            requests.push_back({scratch.bytes, s, s});
            requestTensor.push_back(-1);
            requestScratch.push_back(&scratch);
        }
    }
    const ArenaPlan plan = engine::tflite::PlanArena(requests, ALIGNMENT);
    if (plan.totalBytes > config_.maxArenaBytes) {
        return InvalidArgument("failed to plan tensor memory: " + std::to_string(plan.totalBytes) +
                " bytes is above the limit of " + std::to_string(config_.maxArenaBytes));
    }
    RETURN_IF_ERROR(EnsureArenaCapacity(plan.totalBytes));
    arenaBytes_ = plan.totalBytes;
    for (size_t r = 0; r < requests.size(); ++r) {
        if (requestTensor[r] >= 0) continue;
        requestScratch[r]->arenaOffset = plan.offsets[r];
        requestScratch[r]->data = arena_.get() + plan.offsets[r];
    }
    for (size_t i = 0; i < tensors_.size(); ++i) {
        if (!layout.inArena[i]) continue;
        tensors_[i].data = arena_.get() + plan.offsets[requestOf[layout.group[i]]];
        storage_[i] = Storage::ARENA;
    }
    return Status::Ok();
}

Status Interpreter::PlanArena() {
    ArenaLayout layout = TensorLifetimes();
    RETURN_IF_ERROR(SizeArenaTensors(layout));
    // An output computed in its input's memory joins the input's buffer when nothing reads the
    // input (or what shares its buffer) after that node. Graph inputs and outputs are read at
    // the last step, so they never give their buffer away.
    JoinInPlaceOutputs(layout.inArena, layout.last, layout.group);
    return PlaceInArena(layout);
}

Status Interpreter::Invoke() {
    if (needsAllocation_) RETURN_IF_ERROR(AllocateTensors());
    for (NodeState& state : nodes_) {
        if (!Runs(state)) continue;
        if (state.deferred) {
            RETURN_IF_ERROR(PrepareNode(state));
            for (Scratch& s : state.scratch) {
                RETURN_IF_ERROR(EnsureHeapBuffer(s.heap, s.bytes));
                s.data = s.heap.data.get();
            }
        }
        RETURN_IF_ERROR(EvalNode(state));
        if (config_.observer != nullptr) {
            config_.observer->AfterNode(
                    *this, state.fusion != nullptr ? state.fusion->node : state.node);
        }
    }
    if (KernelThreadPool* pool = ThreadPool()) pool->LetWorkersSleep();
    return Status::Ok();
}

}  // namespace engine::tflite
