// 8-bit ADD, SUB and MUL. Where the reference rounds once (its single-rounding range: ADD and
// SUB as one fixed-point multiply-add and shift, MUL as one float scale), its arithmetic runs
// as vector loops over rows. Otherwise each output byte is one table lookup: an output byte
// depends only on the two input bytes and the node's constant quantization, so the reference
// kernel's arithmetic (QuantizedAddSub, QuantizedMul) is evaluated once at prepare for all
// 256 x 256 input pairs. Either way the bytes are the reference's for any input.
// Broadcasting follows the reference kernel's own plan; large outputs split over the thread
// count (by rows of the innermost dimension when both operands broadcast).

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/tflite/fast/nodes/nodes.h"
#include "engine/tflite/fast/nodes/vector_clones.h"
#include "engine/tflite/kernels/binary_common.h"
#include "engine/tflite/kernels/quantization_util.h"

namespace engine::tflite::fast {
namespace {

// Elements below which the lookups stay on the calling thread (about 10 microseconds).
constexpr int64_t PARALLEL_CHUNK = 8192;

// The reference's single-rounding arithmetic of one node (binary_common.h).
struct SingleRounding {
    int32_t multA = 0, multB = 0, bias = 0, shift = 0;  // ADD, SUB
    int32_t zeroPointA = 0, zeroPointB = 0;             // MUL
    float scale = 0.0f, lo = 0.0f, hi = 0.0f;           // MUL: clamp bounds minus zeroPointOut
    int32_t zeroPointOut = 0, min = 0, max = 0;
};

// n outputs of a row; an operand whose STEP is false is one value for the whole row.
template <typename T, bool MUL, bool STEP_A, bool STEP_B>
FAST_LOOP void SingleRoundingRow(
        const T* a, const T* b, T* out, int64_t n, const SingleRounding* arithmetic) {
    const SingleRounding r = *arithmetic;
    for (int64_t i = 0; i < n; ++i) {
        const int32_t x = a[STEP_A ? i : 0], y = b[STEP_B ? i : 0];
        int32_t v;
        if constexpr (MUL) {
            // RequantizeFloat of the product.
            float f = static_cast<float>((x - r.zeroPointA) * (y - r.zeroPointB)) * r.scale;
            f = f < r.lo ? r.lo : (f > r.hi ? r.hi : f);
            constexpr float MAGIC = 12582912.0f;
            v = static_cast<int32_t>((f + MAGIC) - MAGIC) + r.zeroPointOut;
        } else {
            // QuantizedAddSub, then ClampToRange.
            v = ((r.bias + x * r.multA + y * r.multB) >> r.shift) + r.zeroPointOut;
            v = v < r.min ? r.min : (v > r.max ? r.max : v);
        }
        out[i] = static_cast<T>(v);
    }
}

template <typename T, bool MUL>
void SingleRoundingSpan(const uint8_t* a, bool stepA, const uint8_t* b, bool stepB, uint8_t* out,
        int64_t n, const SingleRounding& r) {
    const auto* x = reinterpret_cast<const T*>(a);
    const auto* y = reinterpret_cast<const T*>(b);
    auto* o = reinterpret_cast<T*>(out);
    if (stepA && stepB) {
        VectorCall<SingleRoundingRow<T, MUL, true, true>>(x, y, o, n, &r);
    } else if (stepA) {
        VectorCall<SingleRoundingRow<T, MUL, true, false>>(x, y, o, n, &r);
    } else {
        VectorCall<SingleRoundingRow<T, MUL, false, true>>(x, y, o, n, &r);
    }
}

template <BuiltinOperator CODE>
struct QuantizedBinaryNode : FastNodeBase {
    std::vector<uint8_t> table;  // output byte of (a byte, b byte) at a * 256 + b
    BroadcastPlan plan;
    bool singleRounding = false;  // the vector loops, else the table
    bool u8 = true;
    SingleRounding arithmetic;

    template <typename T>
    void FillTable(const BinaryOpData& d) {
        for (int x = 0; x < 256; ++x) {
            for (int y = 0; y < 256; ++y) {
                const int32_t vx = static_cast<T>(static_cast<uint8_t>(x));
                const int32_t vy = static_cast<T>(static_cast<uint8_t>(y));
                const int32_t r = CODE == BuiltinOperator::MUL
                        ? QuantizedMul(d, vx, vy)
                        : ClampToRange(QuantizedAddSub(d, vx, vy, CODE == BuiltinOperator::SUB),
                                  d.quantRange);
                table[static_cast<size_t>(x * 256 + y)] = static_cast<uint8_t>(static_cast<T>(r));
            }
        }
    }

    Expected<BuildOutcome> Build(KernelContext& context, const Node& node) {
        const Tensor* a = context.Input(node, 0);
        const Tensor* b = context.Input(node, 1);
        const Tensor* out = context.Output(node, 0);
        if (a == nullptr || b == nullptr || out == nullptr) return FallBack("an operand is absent");
        const ElementType type = a->type;
        if ((type != ElementType::UINT8 && type != ElementType::INT8) || b->type != type ||
                out->type != type || a->isDynamic || b->isDynamic || out->isDynamic) {
            return FallBack("operands are not static 8-bit tensors of one type");
        }
        const auto& d = misc::GetOpData<BinaryOpData>(ReferenceNode(node, *this));
        plan = d.plan;
        u8 = type == ElementType::UINT8;
        singleRounding = d.singleRounding;
        if (singleRounding) {
            SingleRounding& r = arithmetic;
            r.multA = d.addMultA, r.multB = d.addMultB, r.bias = d.addBias, r.shift = d.addShift;
            r.zeroPointA = d.zeroPointA, r.zeroPointB = d.zeroPointB, r.scale = d.mulScale;
            r.zeroPointOut = d.zeroPointOut, r.min = d.quantRange.min, r.max = d.quantRange.max;
            r.lo = static_cast<float>(d.quantRange.min - d.zeroPointOut);
            r.hi = static_cast<float>(d.quantRange.max - d.zeroPointOut);
            table.clear();
            return RUNS_FAST;
        }
        table.assign(256 * 256, 0);
        if (u8) {
            FillTable<uint8_t>(d);
        } else {
            FillTable<int8_t>(d);
        }
        context.AddPackedBytes(table.size());
        return RUNS_FAST;
    }

    // out[i] for n outputs from a and b, each stepping one element per output or (step false)
    // holding one value.
    void Span(const uint8_t* a, bool stepA, const uint8_t* b, bool stepB, uint8_t* out,
            int64_t n) const {
        constexpr bool MUL = CODE == BuiltinOperator::MUL;
        if (singleRounding) {
            if (u8) {
                SingleRoundingSpan<uint8_t, MUL>(a, stepA, b, stepB, out, n, arithmetic);
            } else {
                SingleRoundingSpan<int8_t, MUL>(a, stepA, b, stepB, out, n, arithmetic);
            }
            return;
        }
        const uint8_t* t = table.data();
        const int64_t sa = stepA ? 1 : 0, sb = stepB ? 1 : 0;
        for (int64_t i = 0; i < n; ++i) {
            out[i] = t[(static_cast<size_t>(a[i * sa]) << 8) | b[i * sb]];
        }
    }

    Status Run(KernelContext& context, const Node& node) {
        const auto* a = static_cast<const uint8_t*>(context.Input(node, 0)->data);
        const auto* b = static_cast<const uint8_t*>(context.Input(node, 1)->data);
        auto* out = static_cast<uint8_t*>(context.Output(node, 0)->data);
        using Kind = BroadcastPlan::Kind;
        // In place only as the same buffer (element i written after it is read).
        const bool separate = (out == a || !detail::Overlaps(out, plan.size, a, plan.sizeA)) &&
                (out == b || !detail::Overlaps(out, plan.size, b, plan.sizeB));
        if (!separate) {
            const auto& d = misc::GetOpData<BinaryOpData>(ReferenceNode(node, *this));
            const bool subtract = CODE == BuiltinOperator::SUB;
            auto f = [&d, subtract, this](uint8_t x, uint8_t y) {
                const int32_t vx = u8 ? x : static_cast<int8_t>(x);
                const int32_t vy = u8 ? y : static_cast<int8_t>(y);
                const int32_t r = CODE == BuiltinOperator::MUL
                        ? QuantizedMul(d, vx, vy)
                        : ClampToRange(QuantizedAddSub(d, vx, vy, subtract), d.quantRange);
                return static_cast<uint8_t>(r);
            };
            BroadcastApply(plan, a, b, out, f);
            return Status::Ok();
        }
        const int64_t chunk = context.ThreadCount() > 1 ? PARALLEL_CHUNK : plan.size;
        if (plan.kind != Kind::GENERAL) {
            // Element i reads only element i of a full-size input (or the single value of a
            // broadcast one), so disjoint ranges run independently, in place too.
            const bool stepA = plan.kind != Kind::SCALAR_A, stepB = plan.kind != Kind::SCALAR_B;
            ParallelFor(context.ThreadPool(), plan.size, chunk, [&](int64_t begin, int64_t end) {
                Span(a + (stepA ? begin : 0), stepA, b + (stepB ? begin : 0), stepB, out + begin,
                        end - begin);
            });
            return Status::Ok();
        }
        // Rows of the innermost dimension (the output is larger than each input, so it aliases
        // neither).
        const int last = plan.rank - 1;
        const int64_t inner = plan.dims[last];
        const bool stepA = plan.strideA[last] != 0, stepB = plan.strideB[last] != 0;
        ParallelFor(context.ThreadPool(), plan.size / inner, std::max<int64_t>(1, chunk / inner),
                [&](int64_t begin, int64_t end) {
                    for (int64_t row = begin; row < end; ++row) {
                        int64_t offA = 0, offB = 0;
                        for (int64_t d = last - 1, rest = row; d >= 0; --d) {
                            const int64_t i = rest % plan.dims[d];
                            rest /= plan.dims[d];
                            offA += i * plan.strideA[d];
                            offB += i * plan.strideB[d];
                        }
                        Span(a + offA, stepA, b + offB, stepB, out + row * inner, inner);
                    }
                });
        return Status::Ok();
    }
};

}  // namespace

const KernelRegistration* QuantizedAddNode() {
    return FastNodeRegistration<QuantizedBinaryNode<BuiltinOperator::ADD>,
            BuiltinOperator::ADD>::Get("ADD");
}

const KernelRegistration* QuantizedSubNode() {
    return FastNodeRegistration<QuantizedBinaryNode<BuiltinOperator::SUB>,
            BuiltinOperator::SUB>::Get("SUB");
}

const KernelRegistration* QuantizedMulNode() {
    return FastNodeRegistration<QuantizedBinaryNode<BuiltinOperator::MUL>,
            BuiltinOperator::MUL>::Get("MUL");
}

}  // namespace engine::tflite::fast
