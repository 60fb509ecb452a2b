// Harness for kernel tests: builds tensors in memory, runs one registration's Init, Prepare and
// Eval, and reads the outputs back.
//
//     KernelTester t(Register_Add(), BuiltinOperator::ADD);
//     t.AddInput<float>({1, 2}, {1.f, 2.f});
//     t.AddConstantInput<float>({1}, {10.f});
//     t.AddOutput(ElementType::FLOAT32);
//     t.SetOptions(OptionsBuilder().Enum(0, 1 /*RELU*/));
//     ASSERT_TRUE(t.Run().ok());
//     EXPECT_EQ(t.Output<float>(0), (std::vector<float>{11.f, 12.f}));
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/status.h"
#include "engine/tflite/kernel_api.h"
#include "engine/tflite/operator_options.h"
#include "engine/tflite/testing/options_builder.h"
#include "engine/tflite/testing/tensor_values.h"

namespace engine::tflite::testing {

/// round(x / scale) + zeroPoint, clamped to T's range.
template <typename T>
std::vector<T> QuantizeValues(const std::vector<float>& values, float scale, int32_t zeroPoint) {
    std::vector<T> out;
    out.reserve(values.size());
    for (float v : values) {
        // Computed in double, with halves rounded away from zero. For example 1.0 with scale 0.5
        // and zero point 10 gives 2 + 10 = 12.
        const double q = std::round(static_cast<double>(v) / scale) + zeroPoint;
        const double lo = std::numeric_limits<T>::min();
        const double hi = std::numeric_limits<T>::max();
        // Clamped before the cast, because converting a double outside T's range is undefined
        // behaviour. For int8, 100 with scale 0.5 and zero point 0 gives 200, stored as 127.
        out.push_back(static_cast<T>(q < lo ? lo : (q > hi ? hi : q)));
    }
    return out;
}

// The inverse of QuantizeValues apart from rounding and clamping: scale * (q - zeroPoint). With
// scale 0.5 and zero point 10, a stored 12 gives 1.0. Values are widened to int32 first, so the
// subtraction is not done in the narrow type.
template <typename T>
std::vector<float> DequantizeValues(const std::vector<T>& values, float scale, int32_t zeroPoint) {
    std::vector<float> out;
    out.reserve(values.size());
    for (T v : values) out.push_back(scale * (static_cast<int32_t>(v) - zeroPoint));
    return out;
}

/// Runs one kernel on tensors held in memory. It is also the KernelContext the kernel sees.
/// Tensor storage is sized exactly (so AddressSanitizer catches overruns) and 64-byte aligned.
class KernelTester : public KernelContext {
public:
    // The registration is not owned and must outlive the tester, whose destructor still reads it.
    explicit KernelTester(const KernelRegistration* registration,
            BuiltinOperator code = BuiltinOperator::CUSTOM, std::string customName = {})
            : registration_(registration), customName_(std::move(customName)) {
        node_.builtinCode = code;
    }
    // free is paired with the Init phase, so it is skipped if Prepare was never called. The
    // tensors and scratch buffers still exist while it runs.
    ~KernelTester() override {
        if (initialized_ && registration_->free != nullptr) registration_->free(node_.userData);
    }
    // A copy would release the same userData twice, and its node would still point to the options
    // of the source object.
    KernelTester(const KernelTester&) = delete;
    KernelTester& operator=(const KernelTester&) = delete;

    /// Adds a non-constant input with the given values; returns its tensor index.
    template <typename T>
    int AddInput(Shape shape, const std::vector<T>& values, Quantization q = {}) {
        // The last two flags mean not constant and is an input; the latter also appends the tensor
        // to the node's input list, so the order of Add calls is the kernel's input order.
        return AddTensor(ElementTypeOf<T>(), shape, ValueBytes(values), std::move(q), false, true);
    }
    /// Adds a constant (weight) input.
    template <typename T>
    int AddConstantInput(Shape shape, const std::vector<T>& values, Quantization q = {}) {
        return AddTensor(ElementTypeOf<T>(), shape, ValueBytes(values), std::move(q), true, true);
    }
    /// Adds an input of any type from raw little-endian bytes.
    int AddRawInput(ElementType type, Shape shape, std::vector<uint8_t> bytes, Quantization q = {},
            bool constant = false) {
        return AddTensor(type, shape, std::move(bytes), std::move(q), constant, true);
    }
    /// Adds an omitted optional input (-1).
    void AddAbsentInput() { inputs_.push_back(ABSENT_TENSOR); }
    /// Adds an output. The kernel's Prepare is expected to size it with ResizeOutput; the shape
    /// given here is what the model file would have stored.
    int AddOutput(ElementType type, Shape shape = {}, Quantization q = {}) {
        // The returned value is a tensor index, as used by TensorAt. Output, OutputShape and
        // OutputTensor take the position among the outputs instead: with two inputs added first,
        // the first output has index 2 and position 0.
        const int index = AddTensor(type, shape, {}, std::move(q), false, false);
        outputs_.push_back(index);
        return index;
    }
    /// Attaches a sparse description to a constant input added before.
    void SetSparsity(int tensorIndex, SparsityParameters sparsity) {
        // Held through a unique_ptr so that the address stored in the tensor stays valid when this
        // vector grows.
        sparsity_.push_back(std::make_unique<SparsityParameters>(std::move(sparsity)));
        tensors_[tensorIndex].tensor.sparsity = sparsity_.back().get();
    }

    // Only stores the bytes. They are decoded in the next Prepare, so calling Eval alone keeps the
    // earlier options.
    void SetOptions(const OptionsBuilder& options, uint8_t optionsType = 0) {
        optionsBytes_ = options.Build();
        node_.optionsType = optionsType;
    }
    void SetCustomOptions(std::vector<uint8_t> bytes) { customOptions_ = std::move(bytes); }
    void SetVersion(int32_t version) { node_.version = version; }
    void SetThreadPool(KernelThreadPool* pool) { pool_ = pool; }

    /// Init (first time only) and Prepare.
    Status Prepare() {
        // Must come first, because Init and Prepare read the node's inputs, outputs and options.
        FinishNode();
        if (!initialized_) {
            // Runs once per tester, so userData carries over when a test calls Run several times.
            // inPrepare_ is still false here, so resizing an ordinary output or asking for scratch
            // from Init is refused.
            if (registration_->init != nullptr) node_.userData = registration_->init(*this, node_);
            initialized_ = true;
        }
        // Drops the buffers of the previous Prepare, so scratch ids start again at 0.
        scratch_.clear();
        inPrepare_ = true;
        Status status = registration_->prepare != nullptr ? registration_->prepare(*this, node_)
                                                          : Status::Ok();
        // Cleared on failure as well, since the status is returned only afterwards.
        inPrepare_ = false;
        return status;
    }
    // Needs an earlier Prepare, which fills in the node and sizes the outputs.
    Status Eval() { return registration_->eval(*this, node_); }
    /// Prepare then Eval.
    Status Run() {
        RETURN_IF_ERROR(Prepare());
        return Eval();
    }

    /// Replaces the values (and optionally the shape) of an input before another Run.
    template <typename T>
    void SetInput(int tensorIndex, Shape shape, const std::vector<T>& values) {
        // Replaces the storage, so data pointers taken before are no longer valid. The tensor
        // keeps its type, so T has to match the one it was added with.
        Slot& slot = tensors_[tensorIndex];
        slot.tensor.shape = shape;
        SetStorage(slot, ValueBytes(values));
    }

    Tensor& TensorAt(int index) { return tensors_[index].tensor; }
    Tensor& OutputTensor(int i) { return tensors_[outputs_[i]].tensor; }
    Shape OutputShape(int i) { return OutputTensor(i).shape; }
    template <typename T>
    std::vector<T> Output(int i) {
        const Tensor& t = OutputTensor(i);
        // The element count comes from the stored bytes, not the shape: 24 bytes read as float
        // give 6 values. An empty tensor has null data, hence the check before the copy.
        std::vector<T> out(t.bytes / sizeof(T));
        if (!out.empty()) std::memcpy(out.data(), t.data, out.size() * sizeof(T));
        return out;
    }
    const Node& node() const { return node_; }

    // KernelContext
    int TensorCount() const override { return static_cast<int>(tensors_.size()); }
    Tensor* GetTensor(int32_t index) override {
        // An absent optional input has index -1 and therefore gives nullptr, which kernels must
        // check.
        if (index < 0 || index >= TensorCount()) return nullptr;
        return &tensors_[index].tensor;
    }
    Status ResizeOutput(int32_t index, const Shape& shape) override {
        Tensor* t = GetTensor(index);
        if (t == nullptr || t->isConstant)
            return InvalidArgument(
                    "failed to resize tensor " + std::to_string(index) + ": not a writable tensor");
        // Sizes are fixed once Prepare ends, except for outputs marked dynamic. Refusing the call
        // here exposes a kernel that forgot to mark one.
        if (!inPrepare_ && !t->isDynamic) {
            return InvalidArgument("failed to resize tensor " + std::to_string(index) +
                    ": resized during Eval but not marked dynamic");
        }
        // Checked before the byte count below, where a negative value would turn into a huge
        // size_t.
        for (int32_t d : shape) {
            if (d < 0) return InvalidArgument("failed to resize tensor: negative dimension");
        }
        t->shape = shape;
        const size_t bytes = static_cast<size_t>(shape.NumElements()) * ElementSize(t->type);
        // Each resize makes a new buffer, even for the same shape, so kernels must fetch the data
        // pointer afterwards. The 0xCD filler makes elements the kernel did not write stand out,
        // where zeros might pass for results. A [2,3] FLOAT32 output gets 24 bytes.
        SetStorage(tensors_[index], std::vector<uint8_t>(bytes, 0xCD));
        return Status::Ok();
    }
    Status MarkOutputDynamic(int32_t index) override {
        Tensor* t = GetTensor(index);
        if (t == nullptr || t->isConstant || !inPrepare_) {
            return InvalidArgument("failed to mark tensor dynamic");
        }
        // Nothing in this class clears the mark, so it also holds for later Prepare calls on the
        // same tester.
        t->isDynamic = true;
        return Status::Ok();
    }
    Expected<int> RequestScratch(size_t bytes) override {
        if (!inPrepare_) return Status(InvalidArgument("scratch requested outside Prepare"));
        // The id is the position in scratch_. Buffers are held by pointer, so earlier ones stay in
        // place when the vector grows.
        scratch_.push_back(AlignedBytes(bytes));
        return static_cast<int>(scratch_.size() - 1);
    }
    void* GetScratch(int id) override {
        return id >= 0 && static_cast<size_t>(id) < scratch_.size() ? scratch_[id].get() : nullptr;
    }
    KernelThreadPool* ThreadPool() override { return pool_; }
    // Without a pool the kernel is told there is one thread.
    int ThreadCount() const override { return pool_ != nullptr ? pool_->ThreadCount() : 1; }

private:
    // Memory from the aligned new[] must go back through delete[] with the same alignment of 64;
    // the default deleter would not pass it.
    struct AlignedDelete {
        void operator()(uint8_t* p) const { ::operator delete[](p, std::align_val_t{64}); }
    };
    using Buffer = std::unique_ptr<uint8_t[], AlignedDelete>;
    // tensor.data points into storage. Moving a slot moves only the owning pointer, so data stays
    // valid when tensors_ grows, although Tensor pointers obtained earlier do not.
    struct Slot {
        Tensor tensor;
        Buffer storage;
    };

    static Buffer AlignedBytes(size_t bytes) {
        auto* p = static_cast<uint8_t*>(
                ::operator new[](bytes == 0 ? 1 : bytes, std::align_val_t{64}));
        return Buffer(p);
    }
    static void SetStorage(Slot& slot, const std::vector<uint8_t>& bytes) {
        slot.storage = AlignedBytes(bytes.size());
        if (!bytes.empty()) std::memcpy(slot.storage.get(), bytes.data(), bytes.size());
        // An empty tensor reports null data although storage holds a one-byte buffer, so a kernel
        // that touches it fails at once.
        slot.tensor.data = bytes.empty() ? nullptr : slot.storage.get();
        slot.tensor.bytes = bytes.size();
    }
    int AddTensor(ElementType type, Shape shape, std::vector<uint8_t> bytes, Quantization q,
            bool constant, bool isInput) {
        Slot slot;
        slot.tensor.name = "t" + std::to_string(tensors_.size());
        slot.tensor.type = type;
        slot.tensor.shape = shape;
        slot.tensor.quantization = std::move(q);
        slot.tensor.isConstant = constant;
        // Outputs start with filler sized by the given shape. The default empty shape counts as
        // one element, so a FLOAT32 output begins with 4 bytes. Types without a fixed size start
        // empty.
        if (!isInput && ElementSize(type) > 0) {
            bytes.assign(static_cast<size_t>(shape.NumElements()) * ElementSize(type), 0xCD);
        }
        SetStorage(slot, bytes);
        tensors_.push_back(std::move(slot));
        const int index = static_cast<int>(tensors_.size() - 1);
        if (isInput) inputs_.push_back(index);
        return index;
    }
    // Rebuilt on each Prepare, so inputs and options set since the last run take effect.
    void FinishNode() {
        node_.inputs = inputs_;
        node_.outputs = outputs_;
        node_.customName = customName_;
        node_.customOptions = customOptions_;
        std::optional<size_t> tablePos;
        if (!optionsBytes_.empty()) {
            // A FlatBuffer begins with the offset of its root table, which is the position the
            // decoder needs. Without options the position stays unset.
            tablePos = flatbuffers::ReadScalar<flatbuffers::uoffset_t>(optionsBytes_.data());
        }
        auto decoded = DecodeOperatorOptions(node_.builtinCode, optionsBytes_, tablePos);
        // A table that cannot be decoded is a mistake in the test's own setup, so it asserts
        // instead of returning a status a test could take for a kernel error.
        ENGINE_ASSERT(decoded.ok(), "options builder produced a bad table");
        options_ = std::move(*decoded);
        // Points to a member, so the decoded options live as long as the tester and are replaced
        // in place by the next Prepare.
        node_.options = &options_;
    }

    const KernelRegistration* registration_;
    std::string customName_;
    Node node_;
    std::vector<Slot> tensors_;
    std::vector<int32_t> inputs_;
    std::vector<int32_t> outputs_;
    std::vector<uint8_t> optionsBytes_;
    OperatorOptions options_;
    std::vector<uint8_t> customOptions_;
    std::vector<Buffer> scratch_;
    std::vector<std::unique_ptr<SparsityParameters>> sparsity_;
    KernelThreadPool* pool_ = nullptr;
    bool initialized_ = false;
    // True only while the kernel's prepare function runs; it decides whether resizing, dynamic
    // marking and scratch requests are allowed.
    bool inPrepare_ = false;
};

}  // namespace engine::tflite::testing
