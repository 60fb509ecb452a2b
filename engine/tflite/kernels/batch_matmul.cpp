// BATCH_MATMUL: batched matrix product with optional transposes and broadcast batch dims, for
// float32 and int8.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "engine/tflite/kernel_api.h"
#include "engine/tflite/kernels/op_data.h"
#include "engine/tflite/kernels/quantization_util.h"
#include "engine/tflite/operator_options.h"

// The inner loops run over contiguous channels; vectorising them needs GCC's full cost
// model, which the default -O2 build does not use.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif

namespace engine::tflite {
namespace {

// Multiplies stacks of matrices with up to three batch dimensions. Prepare fills OpData through
// PlanMatrices, PlanBatches and PlanArithmetic, in that order because the output shape needs the
// matrix sizes; Eval only reads the plan. ForEachBatch then pairs the input matrices for each
// output matrix, and MatMulBatch computes it row by row, handing each accumulator to a callback
// that stores it. Transposes and broadcasting exist only as strides, so no input is rearranged or
// copied.
constexpr int BATCH_DIMS = 3;

// The plan passed from Prepare to Eval. A prime marks a matrix after its optional transpose, and
// strides count elements, not bytes.
struct OpData {
    ElementType type = ElementType::FLOAT32;
    int rows = 0;   // rows of A'
    int depth = 0;  // columns of A' = rows of B'
    int cols = 0;   // columns of B'
    // Broadcast batch sizes, with unused leading dimensions set to 1; a 0 leaves Eval with nothing
    // to compute.
    int64_t outBatch[BATCH_DIMS] = {};
    int64_t aBatchStride[BATCH_DIMS] = {};  // 0 on broadcast dims
    int64_t bBatchStride[BATCH_DIMS] = {};
    // Element strides of A'[i, k] and B'[k, j] inside one matrix.
    int64_t aRowStride = 0;
    int64_t aDepthStride = 0;
    int64_t bDepthStride = 0;
    int64_t bColStride = 0;
    // Negated zero points, so adding the offset to a stored value removes its zero point: with
    // zero point 3, a stored 10 becomes 7.
    int32_t aOffset = 0;
    int32_t bOffset = 0;
    int32_t outputZeroPoint = 0;
    QuantizedMultiplier multiplier;
    int scratchId = -1;
};

// out[i, j] = sum_k A'[i, k] * B'[k, j] for one batch. When rows of B' are contiguous the
// innermost loop runs over j into an accumulator row; otherwise over k as a dot product. Either
// way each output sums over k in order.
template <typename TIn, typename TAcc, typename Finish>
void MatMulBatch(const OpData& d, const TIn* a, TAcc aOffset, const TIn* b, TAcc bOffset, TAcc* acc,
        Finish&& finish) {
    for (int i = 0; i < d.rows; ++i) {
        const TIn* aRow = a + i * d.aRowStride;
        // Holds for an untransposed B. Each element of the A' row then scales a whole row of B',
        // so memory is read in sequence.
        if (d.bColStride == 1) {
            // The accumulator row is shared by all output rows and has to be cleared for each.
            // With a depth of 0 the zeros themselves are the result.
            std::fill(acc, acc + d.cols, TAcc{});
            for (int k = 0; k < d.depth; ++k) {
                const TAcc x = static_cast<TAcc>(aRow[k * d.aDepthStride]) + aOffset;
                const TIn* bRow = b + k * d.bDepthStride;
                for (int j = 0; j < d.cols; ++j) {
                    acc[j] = AccumulateAdd(acc[j], x * (static_cast<TAcc>(bRow[j]) + bOffset));
                }
            }
        } else {
            // With B transposed, k is the direction that is contiguous in B, so each output
            // element is computed as a dot product along it.
            for (int j = 0; j < d.cols; ++j) {
                const TIn* bCol = b + j * d.bColStride;
                TAcc sum{};
                for (int k = 0; k < d.depth; ++k) {
                    sum = AccumulateAdd(sum,
                            (static_cast<TAcc>(aRow[k * d.aDepthStride]) + aOffset) *
                                    (static_cast<TAcc>(bCol[k * d.bDepthStride]) + bOffset));
                }
                acc[j] = sum;
            }
        }
        // Passes the position inside this matrix only; the callback adds where the matrix starts
        // in the output.
        for (int j = 0; j < d.cols; ++j) finish(static_cast<int64_t>(i) * d.cols + j, acc[j]);
    }
}

// Matrix sizes and strides of the two inputs, transposed as the options say.
Status PlanMatrices(const Node& node, const Tensor& a, const Tensor& b, OpData& d) {
    const fb::BatchMatMulOptionsT& options = OrDefaults(OptionsOf(node).AsBATCH_MATMUL());
    const bool adjX = options.adjX;
    const bool adjY = options.adjY;
    const int aR = a.Dim(-2), aC = a.Dim(-1), bR = b.Dim(-2), bC = b.Dim(-1);
    // With adjX, an A of [2,3] acts as 3 x 2: rows is 3 and depth is 2, so B' has to have 2 rows.
    d.rows = adjX ? aC : aR;
    d.depth = adjX ? aR : aC;
    d.cols = adjY ? bR : bC;
    if ((adjY ? bC : bR) != d.depth) {
        return NodeError(node, "prepare",
                "inner dimensions of " + a.shape.ToString() + " and " + b.shape.ToString() +
                        " differ");
    }
    // Transposing swaps the two strides. For an A of [2,3] with adjX, A'[i, k] is A[k, i], found
    // at i * 1 + k * 3.
    d.aRowStride = adjX ? 1 : aC;
    d.aDepthStride = adjX ? aC : 1;
    d.bDepthStride = adjY ? 1 : bC;
    d.bColStride = adjY ? bC : 1;
    return Status::Ok();
}

// Batch dims, right-aligned and padded with 1 to three dims, broadcast between the inputs;
// returns the output shape.
Expected<Shape> PlanBatches(const Node& node, const Tensor& a, const Tensor& b, OpData& d) {
    const int rankA = a.Rank(), rankB = b.Rank();
    // Starts as the size of one matrix and is multiplied by each batch dimension passed, which is
    // why the loop runs from the innermost dimension outward.
    int64_t aStride = static_cast<int64_t>(a.Dim(-2)) * a.Dim(-1);
    int64_t bStride = static_cast<int64_t>(b.Dim(-2)) * b.Dim(-1);
    int32_t outDims[BATCH_DIMS];
    for (int i = BATCH_DIMS - 1; i >= 0; --i) {
        const int fromEnd = BATCH_DIMS - i;  // 1 = innermost batch dim
        // A dimension the input does not have counts as 1. For rank 4, fromEnd 1 and 2 read dims 1
        // and 0, and fromEnd 3 falls off the front.
        const int32_t da = rankA - 2 - fromEnd >= 0 ? a.Dim(rankA - 2 - fromEnd) : 1;
        const int32_t db = rankB - 2 - fromEnd >= 0 ? b.Dim(rankB - 2 - fromEnd) : 1;
        if (da != db && da != 1 && db != 1) {
            return NodeError(node, "prepare",
                    "batch dimensions of " + a.shape.ToString() + " and " + b.shape.ToString() +
                            " do not broadcast");
        }
        outDims[i] = std::max(da, db);
        // The maximum of 0 and 1 would be 1, yet an empty dimension broadcast against 1 has to
        // stay empty.
        if (da == 0 || db == 0) outDims[i] = 0;
        d.outBatch[i] = outDims[i];
        // Stride 0 reuses the same matrix along a broadcast dimension. For A [2,1,3,4] and B
        // [5,4,6], the batch sizes are 1, 2, 5, with strides 0, 12, 0 for A and 0, 0, 24 for B.
        d.aBatchStride[i] = da == 1 ? 0 : aStride;
        d.bBatchStride[i] = db == 1 ? 0 : bStride;
        aStride *= da;
        bStride *= db;
    }
    Shape outShape;
    const int outRank = std::max(rankA, rankB);
    // Skips the padding, so the output has the larger of the two input ranks; the example above
    // starts at i = 1 and gives [2,5,3,6].
    for (int i = BATCH_DIMS - (outRank - 2); i < BATCH_DIMS; ++i) outShape.PushBack(outDims[i]);
    outShape.PushBack(d.rows);
    outShape.PushBack(d.cols);
    return outShape;
}

// Element type, and for int8 the offsets and the output multiplier.
Status PlanArithmetic(
        const Node& node, const Tensor& a, const Tensor& b, const Tensor& output, OpData& d) {
    d.type = a.type;
    TFLITE_ENSURE(node, b.type == a.type && output.type == a.type,
            "inputs and output must have the same type");
    switch (a.type) {
        case ElementType::FLOAT32:
            return Status::Ok();
        case ElementType::INT8: {
            TFLITE_ENSURE(node, a.IsQuantized() && b.IsQuantized() && output.IsQuantized(),
                    "inputs and output must carry quantization parameters");
            // The plan has room for just one offset per input and one multiplier.
            TFLITE_ENSURE(node, !a.quantization.IsPerChannel() && !b.quantization.IsPerChannel(),
                    "per-channel quantized inputs are not supported");
            // Converts accumulator units to output units. Scales 0.5 and 0.25 with output scale
            // 0.5 give 0.25, so a sum of 100 becomes 25 before the zero point is added.
            const double real = static_cast<double>(a.quantization.Scale()) *
                    static_cast<double>(b.quantization.Scale()) /
                    static_cast<double>(output.quantization.Scale());
            // An output scale of 0 makes the ratio infinite or NaN, and both fail this test.
            TFLITE_ENSURE(node, real > 0.0 && std::isfinite(real), "scales must be positive");
            d.multiplier = QuantizeMultiplier(real);
            d.aOffset = -a.quantization.ZeroPoint();
            d.bOffset = -b.quantization.ZeroPoint();
            d.outputZeroPoint = output.quantization.ZeroPoint();
            return Status::Ok();
        }
        default:
            return NodeUnsupported(node, "prepare",
                    std::string("input type ") + ElementTypeName(a.type) + " is not supported");
    }
}

Status Prepare(KernelContext& context, const Node& node) {
    auto& d = misc::GetOpData<OpData>(node);
    // Clears the plan of an earlier Prepare, since the float path sets no offsets or multiplier.
    d = OpData{};
    TFLITE_ENSURE(node, node.inputs.size() == 2 && node.outputs.size() == 1,
            "expects 2 inputs and 1 output");
    const Tensor* a = context.Input(node, 0);
    const Tensor* b = context.Input(node, 1);
    const Tensor* output = context.Output(node, 0);
    TFLITE_ENSURE(node, a != nullptr && b != nullptr && output != nullptr,
            "inputs and output are required");
    const int rankA = a->Rank(), rankB = b->Rank();
    // PlanMatrices needs two matrix dimensions, and the plan arrays hold no more than BATCH_DIMS
    // batch dimensions.
    if (rankA < 2 || rankB < 2 || rankA > 2 + BATCH_DIMS || rankB > 2 + BATCH_DIMS) {
        return NodeError(node, "prepare",
                "inputs " + a->shape.ToString() + " and " + b->shape.ToString() +
                        " must have rank 2 to 5");
    }
    RETURN_IF_ERROR(PlanMatrices(node, *a, *b, d));
    ASSIGN_OR_RETURN(const Shape outShape, PlanBatches(node, *a, *b, d));
    RETURN_IF_ERROR(PlanArithmetic(node, *a, *b, *output, d));
    // One row of accumulators, 4 bytes each for either float or int32. The minimum of 1 avoids a
    // zero-byte request when there are no columns.
    ASSIGN_OR_RETURN(
            d.scratchId, context.RequestScratch(static_cast<size_t>(std::max(1, d.cols)) * 4));
    return context.ResizeOutput(node.outputs[0], outShape);
}

// Output matrices are packed in loop order, so a running index is enough for them, while the
// inputs need strides to repeat broadcast matrices. makeFinish builds a fresh callback for each
// output matrix from its start index.
template <typename TIn, typename TAcc, typename MakeFinish>
void ForEachBatch(const OpData& d, const TIn* a, const TIn* b, TAcc aOffset, TAcc bOffset,
        TAcc* acc, MakeFinish&& makeFinish) {
    const int64_t matrix = static_cast<int64_t>(d.rows) * d.cols;
    int64_t outIndex = 0;
    for (int64_t b0 = 0; b0 < d.outBatch[0]; ++b0) {
        for (int64_t b1 = 0; b1 < d.outBatch[1]; ++b1) {
            for (int64_t b2 = 0; b2 < d.outBatch[2]; ++b2) {
                const TIn* aBatch = a + b0 * d.aBatchStride[0] + b1 * d.aBatchStride[1] +
                        b2 * d.aBatchStride[2];
                const TIn* bBatch = b + b0 * d.bBatchStride[0] + b1 * d.bBatchStride[1] +
                        b2 * d.bBatchStride[2];
                MatMulBatch(d, aBatch, aOffset, bBatch, bOffset, acc, makeFinish(outIndex));
                outIndex += matrix;
            }
        }
    }
}

Status Eval(KernelContext& context, const Node& node) {
    const auto& d = *static_cast<const OpData*>(node.userData);
    const Tensor* a = context.Input(node, 0);
    const Tensor* b = context.Input(node, 1);
    Tensor* output = context.Output(node, 0);
    void* scratch = context.GetScratch(d.scratchId);
    switch (d.type) {
        case ElementType::FLOAT32: {
            float* out = output->Data<float>();
            // Zero offsets let float share the loops written for int8.
            ForEachBatch(d, a->Data<float>(), b->Data<float>(), 0.0f, 0.0f,
                    static_cast<float*>(scratch), [&](int64_t base) {
                        return [out, base](int64_t at, float v) { out[base + at] = v; };
                    });
            return Status::Ok();
        }
        case ElementType::INT8: {
            int8_t* out = output->Data<int8_t>();
            ForEachBatch(d, a->Data<int8_t>(), b->Data<int8_t>(), d.aOffset, d.bOffset,
                    static_cast<int32_t*>(scratch), [&](int64_t base) {
                        return [&d, out, base](int64_t at, int32_t v) {
                            // Rescales the sum to output units first and adds the zero point
                            // afterwards, since the zero point is already in those units.
                            const int32_t q = MultiplyByQuantizedMultiplier(v, d.multiplier) +
                                    d.outputZeroPoint;
                            // The clamp has to come before the cast: 240 saturates to 127, whereas
                            // casting it directly would wrap to -16.
                            out[base + at] = static_cast<int8_t>(std::clamp(q, -128, 127));
                        };
                    });
            return Status::Ok();
        }
        default:
            return NodeUnsupported(node, "evaluate", "unsupported type");
    }
}

}  // namespace

ENGINE_TFLITE_REGISTRATION(BatchMatmul, "BATCH_MATMUL")

}  // namespace engine::tflite
