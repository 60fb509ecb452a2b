// MEAN and SUM over a set of axes, for float32, int32, uint8 and int8.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "engine/tflite/kernel_api.h"
#include "engine/tflite/kernels/quantization_util.h"
#include "engine/tflite/operator_options.h"

namespace engine::tflite {
namespace {

// Sums an input over chosen axes and, for MEAN, divides by the number of elements folded together.
// MakePlan turns shape and axes into a ReducePlan, and ForEachReduced walks the input with it,
// pairing each input element with its output element. Prepare builds the plan when the axes are
// constant; otherwise Eval builds it and resizes the output on each run. Init fixes the kind in
// OpData, which Prepare, Eval and Free then share through the node's userData.
enum class ReduceKind { MEAN, SUM };

// Both operators use the same options type but store it under different union members, so the
// builtin code decides which one to read.
bool KeepDims(const Node& node) {
    const OperatorOptions& options = OptionsOf(node);
    const fb::ReducerOptionsT* reducer =
            node.builtinCode == BuiltinOperator::SUM ? options.AsSUM() : options.AsMEAN();
    return OrDefaults(reducer).keepDims;
}

// Input dims plus, per dim, the stride of the matching output element (0 for reduced dims).
struct ReducePlan {
    int rank = 0;
    int32_t dims[Shape::MAX_RANK] = {};
    int64_t outStrides[Shape::MAX_RANK] = {};
    int64_t inputCount = 0;
    int64_t outputCount = 0;
    int64_t reducedCount = 1;  // input elements folded into each output element
    Shape outputShape;
};

// Allocated by InitMean or InitSum and deleted by Free. Prepare rebuilds everything except kind,
// and Eval replaces the plan when dynamic is set.
struct OpData {
    ReduceKind kind = ReduceKind::MEAN;
    ElementType type = ElementType::FLOAT32;
    bool keepDims = false;
    // Set when the axes are not constant, in which case plan stays at its defaults until Eval.
    bool dynamic = false;
    ReducePlan plan;
    int32_t inputZeroPoint = 0;
    int32_t outputZeroPoint = 0;
    QuantizedMultiplier multiplier;  // s_in / s_out (before dividing by the count)
    int scratchId = -1;
};

// Works from the shape and axis values alone, so Prepare and Eval can both call it. An
// out-of-range axis fails; an empty axis list reduces nothing and leaves reducedCount at 1.
Expected<ReducePlan> MakePlan(
        const Node& node, const Shape& input, const Tensor& axes, bool keepDims) {
    ReducePlan plan;
    plan.rank = input.Rank();
    bool reduced[Shape::MAX_RANK] = {};
    const int64_t axisCount = axes.NumElements();
    for (int64_t i = 0; i < axisCount; ++i) {
        const int64_t raw =
                axes.type == ElementType::INT64 ? axes.Data<int64_t>()[i] : axes.Data<int32_t>()[i];
        // Negative axes count from the end: -1 on a rank 4 input means axis 3.
        const int64_t axis = raw < 0 ? raw + plan.rank : raw;
        if (axis < 0 || axis >= plan.rank) {
            return NodeError(node, "prepare",
                    "axis " + std::to_string(raw) + " is out of range for input " +
                            input.ToString());
        }
        reduced[axis] = true;  // duplicates are ignored
    }
    Shape keep;
    keep.Resize(plan.rank);
    for (int d = 0; d < plan.rank; ++d) {
        plan.dims[d] = input[d];
        keep[d] = reduced[d] ? 1 : input[d];
        // Multiplying per dimension rather than per listed axis keeps a repeated axis from being
        // counted twice. An empty reduced dimension makes the count 0, which the MEAN paths must
        // handle.
        if (reduced[d]) plan.reducedCount *= input[d];
    }
    int64_t stride = 1;
    // For input {2,3,4} reduced over axis 1, keep is {2,1,4} and the strides become {4,0,1}. The 0
    // makes all steps along axis 1 land on the same output element.
    for (int d = plan.rank - 1; d >= 0; --d) {
        plan.outStrides[d] = reduced[d] ? 0 : stride;
        stride *= keep[d];
    }
    plan.inputCount = input.NumElements();
    // Valid with or without keepDims, because dropping dimensions of size 1 does not change the
    // element count.
    plan.outputCount = keep.NumElements();
    // In the same example the output shape is {2,1,4} with keepDims and {2,4} without it.
    if (keepDims) {
        plan.outputShape = keep;
    } else {
        for (int d = 0; d < plan.rank; ++d) {
            if (!reduced[d]) plan.outputShape.PushBack(input[d]);
        }
    }
    return plan;
}

// Visits the input in row-major order, calling add(outIndex, inIndex): every output element
// receives its inputs in increasing input order.
template <typename Add>
void ForEachReduced(const ReducePlan& plan, Add&& add) {
    // With no input, add is never called and the outputs keep whatever the caller filled in
    // beforehand.
    if (plan.inputCount == 0) return;
    // A scalar has no last dimension, so the stride lookup below would index -1.
    if (plan.rank == 0) {
        add(0, 0);
        return;
    }
    int32_t index[Shape::MAX_RANK] = {};
    const int last = plan.rank - 1;
    // This is 0 when the last dimension is reduced, so a whole row then folds into one output
    // element.
    const int64_t innerStride = plan.outStrides[last];
    int64_t out = 0;
    // Each pass handles one row along the last dimension; out is the output index where that row
    // starts.
    for (int64_t in = 0; in < plan.inputCount; in += plan.dims[last]) {
        for (int32_t i = 0; i < plan.dims[last]; ++i) add(out + i * innerStride, in + i);
        int d = last - 1;
        // Advances the outer indices like an odometer, moving out along with them. For {2,3,4}
        // over axis 1, the first three rows start at output 0 and the next three at output 4.
        for (; d >= 0; --d) {
            out += plan.outStrides[d];
            if (++index[d] < plan.dims[d]) break;
            // When an index wraps, its stride has been added dims[d] times, so this takes out back
            // to the start of that dimension before the next outer one advances.
            out -= plan.outStrides[d] * plan.dims[d];
            index[d] = 0;
        }
        if (d < 0) break;
    }
}

// The kind is the only difference between the two operators' data, and it must be set here because
// Prepare carries it over instead of deriving it.
void* InitMean(KernelContext&, const Node&) {
    auto* data = new OpData;
    data->kind = ReduceKind::MEAN;
    return data;
}
void* InitSum(KernelContext&, const Node&) {
    auto* data = new OpData;
    data->kind = ReduceKind::SUM;
    return data;
}
void Free(void* data) {
    delete static_cast<OpData*>(data);
}

Status Prepare(KernelContext& context, const Node& node) {
    auto& data = *static_cast<OpData*>(node.userData);
    // Saved across the reset, which clears the plan, dynamic flag and scratch id left by an
    // earlier Prepare.
    const ReduceKind kind = data.kind;
    data = OpData{};
    data.kind = kind;
    TFLITE_ENSURE(node, node.inputs.size() == 2 && node.outputs.size() == 1,
            "expects 2 inputs (input, axes) and 1 output");
    const Tensor* input = context.Input(node, 0);
    const Tensor* axes = context.Input(node, 1);
    const Tensor* output = context.Output(node, 0);
    TFLITE_ENSURE(node, input != nullptr && axes != nullptr && output != nullptr,
            "input, axes and output are required");
    TFLITE_ENSURE(node, axes->type == ElementType::INT32 || axes->type == ElementType::INT64,
            "axes must be int32 or int64");
    TFLITE_ENSURE(node, axes->Rank() <= 1, "axes must be a scalar or 1-D");
    if (output->type != input->type) {
        return NodeError(node, "prepare",
                std::string("output type ") + ElementTypeName(output->type) +
                        " differs from input type " + ElementTypeName(input->type));
    }
    data.type = input->type;
    data.keepDims = KeepDims(node);
    // Float32 and int32 need no precomputed values; the 8-bit types need zero points and a
    // multiplier.
    switch (input->type) {
        case ElementType::FLOAT32:
        case ElementType::INT32:
            break;
        case ElementType::UINT8:
        case ElementType::INT8: {
            TFLITE_ENSURE(node, input->IsQuantized() && output->IsQuantized(),
                    "input and output must carry quantization parameters");
            const float si = input->quantization.Scale();
            const float so = output->quantization.Scale();
            TFLITE_ENSURE(node, si > 0.0f && so > 0.0f, "scales must be positive");
            data.inputZeroPoint = input->quantization.ZeroPoint();
            data.outputZeroPoint = output->quantization.ZeroPoint();
            // The element count is left out because it may not be known until Eval;
            // ReduceQuantized folds it in for MEAN.
            data.multiplier = QuantizeMultiplier(static_cast<double>(si) / static_cast<double>(so));
            break;
        }
        default:
            return NodeUnsupported(node, "prepare",
                    std::string("input type ") + ElementTypeName(input->type) +
                            " is not supported");
    }
    if (input->IsQuantized()) {
        // An int64 accumulator per output element; the output is never larger than the input.
        ASSIGN_OR_RETURN(data.scratchId,
                context.RequestScratch(
                        static_cast<size_t>(std::max<int64_t>(1, input->NumElements())) * 8));
    }
    // Axis values that are not constant can only be read at run time, so planning and resizing are
    // put off to Eval. The type and quantization checks above have already run by then.
    if (!axes->isConstant) {
        data.dynamic = true;
        return context.MarkOutputDynamic(node.outputs[0]);
    }
    ASSIGN_OR_RETURN(data.plan, MakePlan(node, input->shape, *axes, data.keepDims));
    return context.ResizeOutput(node.outputs[0], data.plan.outputShape);
}

// Sums are kept in 64 bits and saturated to int32 before rescaling, so huge reductions stay
// defined; within int32 range this equals the runtime's 32-bit arithmetic.
template <typename T>
void ReduceQuantized(const OpData& data, const T* input, int64_t* acc, T* output) {
    const ReducePlan& plan = data.plan;
    std::fill(acc, acc + plan.outputCount, int64_t{0});
    ForEachReduced(plan, [&](int64_t out, int64_t in) { acc[out] += input[in]; });
    // A copy, so dividing by the count does not alter the stored multiplier and a later Eval
    // starts from the same value.
    QuantizedMultiplier m = data.multiplier;
    if (data.kind == ReduceKind::MEAN) m = DivideMultiplierByCount(m, plan.reducedCount);
    // Each output element folds the same number of inputs, so one zero-point total serves them
    // all. For a MEAN of 10, 20 and 30 with both zero points 10 and equal scales, 60 - 30 = 30, a
    // third of that is 10, and adding the output zero point gives 20.
    const int64_t zeroSum = data.inputZeroPoint * plan.reducedCount;
    constexpr int32_t qmin = std::numeric_limits<T>::min();
    constexpr int32_t qmax = std::numeric_limits<T>::max();
    constexpr int64_t I32_MIN = std::numeric_limits<int32_t>::min();
    constexpr int64_t I32_MAX = std::numeric_limits<int32_t>::max();
    for (int64_t i = 0; i < plan.outputCount; ++i) {
        const auto centred = static_cast<int32_t>(std::clamp(acc[i] - zeroSum, I32_MIN, I32_MAX));
        // Widened before the output zero point is added, so the addition cannot overflow; the
        // clamp to T follows.
        const int64_t v = static_cast<int64_t>(MultiplyByQuantizedMultiplier(centred, m)) +
                data.outputZeroPoint;
        output[i] = static_cast<T>(std::clamp<int64_t>(v, qmin, qmax));
    }
}

Status Eval(KernelContext& context, const Node& node) {
    auto& data = *static_cast<OpData*>(node.userData);
    const Tensor* input = context.Input(node, 0);
    const Tensor* axes = context.Input(node, 1);
    Tensor* output = context.Output(node, 0);
    if (data.dynamic) {
        // Runs on every Eval, since axis values may change between runs. The resize comes before
        // the output's data pointer is fetched in the switch below.
        ASSIGN_OR_RETURN(data.plan, MakePlan(node, input->shape, *axes, data.keepDims));
        RETURN_IF_ERROR(context.ResizeOutput(node.outputs[0], data.plan.outputShape));
    }
    const ReducePlan& plan = data.plan;
    const bool mean = data.kind == ReduceKind::MEAN;
    switch (data.type) {
        case ElementType::FLOAT32: {
            const float* in = input->Data<float>();
            float* out = output->Data<float>();
            std::fill(out, out + plan.outputCount, 0.0f);
            // Additions follow input order, and float rounding depends on that order, so another
            // traversal could change the last bits.
            ForEachReduced(plan, [&](int64_t o, int64_t i) { out[o] += in[i]; });
            // Reducing over an empty dimension gives a count of 0; skipping the division leaves
            // the filled 0 instead of producing NaN.
            if (mean && plan.reducedCount > 0) {
                const auto count = static_cast<float>(plan.reducedCount);
                for (int64_t i = 0; i < plan.outputCount; ++i) out[i] /= count;
            }
            return Status::Ok();
        }
        case ElementType::INT32: {
            const int32_t* in = input->Data<int32_t>();
            int32_t* out = output->Data<int32_t>();
            std::fill(out, out + plan.outputCount, 0);
            // Wrapping sum, as int32 arithmetic in the runtime would do.
            ForEachReduced(plan, [&](int64_t o, int64_t i) {
                out[o] = static_cast<int32_t>(
                        static_cast<uint32_t>(out[o]) + static_cast<uint32_t>(in[i]));
            });
            if (mean && plan.reducedCount > 0) {
                for (int64_t i = 0; i < plan.outputCount; ++i) {
                    // The division is done in 64 bits and truncates toward zero: inputs -3 and -4
                    // sum to -7 and average to -3.
                    out[i] = static_cast<int32_t>(out[i] / plan.reducedCount);
                }
            }
            return Status::Ok();
        }
        case ElementType::UINT8:
            ReduceQuantized(data, input->Data<uint8_t>(),
                    static_cast<int64_t*>(context.GetScratch(data.scratchId)),
                    output->Data<uint8_t>());
            return Status::Ok();
        case ElementType::INT8:
            ReduceQuantized(data, input->Data<int8_t>(),
                    static_cast<int64_t*>(context.GetScratch(data.scratchId)),
                    output->Data<int8_t>());
            return Status::Ok();
        // Prepare has already rejected other types, and data.type holds the type it accepted.
        default:
            return NodeUnsupported(node, "evaluate", "unsupported type");
    }
}

}  // namespace

// The function-local static is built once on first use and lives until the program ends, so the
// returned pointer stays valid and the caller must not free it.
const KernelRegistration* Register_Mean() {
    static const KernelRegistration registration{"MEAN", InitMean, Free, Prepare, Eval};
    return &registration;
}

// Shares Free, Prepare and Eval with MEAN; only the name and the Init function differ.
const KernelRegistration* Register_Sum() {
    static const KernelRegistration registration{"SUM", InitSum, Free, Prepare, Eval};
    return &registration;
}

}  // namespace engine::tflite
