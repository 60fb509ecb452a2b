// Broadcasting plan and loops shared by the element-wise binary kernels.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/core/status.h"
#include "engine/tflite/kernel_api.h"
#include "engine/tflite/kernels/node_checks.h"
#include "engine/tflite/kernels/op_data.h"
#include "engine/tflite/kernels/quantization_util.h"
#include "engine/tflite/operator_options.h"

namespace engine::tflite {

/// How two operands map onto the broadcast output, planned once at Prepare. Adjacent
/// dimensions that broadcast the same way are merged, so a [1,H,W,C] + [1,1,1,C] add runs
/// as a [H*W, C] loop and matching shapes run as one flat loop.
struct BroadcastPlan {
    static constexpr int MAX_DIMS = 6;
    enum class Kind { SAME, SCALAR_A, SCALAR_B, GENERAL };

    Kind kind = Kind::SAME;
    int64_t size = 0;              ///< output element count
    int64_t sizeA = 0, sizeB = 0;  ///< input element counts
    int rank = 0;                  ///< collapsed rank (GENERAL only)
    std::array<int64_t, MAX_DIMS> dims{};
    std::array<int64_t, MAX_DIMS> strideA{};  ///< element strides; 0 on broadcast dims
    std::array<int64_t, MAX_DIMS> strideB{};
};

/// NumPy broadcast of two shapes (right-aligned, a 1 stretches), or an error naming `op`.
inline Expected<std::vector<int>> BroadcastShapes(
        std::span<const int> a, std::span<const int> b, const char* op) {
    const size_t rank = std::max(a.size(), b.size());
    if (rank > BroadcastPlan::MAX_DIMS) {
        return Unsupported(std::string("failed to prepare ") + op + ": rank " +
                std::to_string(rank) + " exceeds " + std::to_string(BroadcastPlan::MAX_DIMS));
    }
    std::vector<int> out(rank, 1);
    for (size_t i = 0; i < rank; ++i) {
        const int da = i < rank - a.size() ? 1 : a[i - (rank - a.size())];
        const int db = i < rank - b.size() ? 1 : b[i - (rank - b.size())];
        if (da != db && da != 1 && db != 1) {
            return InvalidArgument(std::string("failed to prepare ") + op +
                    ": shapes do not broadcast (dim " + std::to_string(i) + ": " +
                    std::to_string(da) + " vs " + std::to_string(db) + ")");
        }
        out[i] = da == 1 ? db : da;
    }
    return out;
}

/// Plans the loops for operands of shapes `a` and `b` (already known to broadcast).
inline BroadcastPlan MakeBroadcastPlan(std::span<const int> a, std::span<const int> b) {
    BroadcastPlan plan;
    const size_t rank = std::max(a.size(), b.size());
    std::vector<int64_t> da(rank, 1), db(rank, 1);
    for (size_t i = 0; i < a.size(); ++i) da[rank - a.size() + i] = a[i];
    for (size_t i = 0; i < b.size(); ++i) db[rank - b.size() + i] = b[i];
    std::vector<int64_t> dout(rank);
    int64_t sizeA = 1, sizeB = 1, sizeOut = 1;
    for (size_t i = 0; i < rank; ++i) {
        dout[i] = da[i] == 1 ? db[i] : da[i];
        sizeA *= da[i];
        sizeB *= db[i];
        sizeOut *= dout[i];
    }
    plan.size = sizeOut;
    plan.sizeA = sizeA;
    plan.sizeB = sizeB;
    if (da == db) {
        plan.kind = BroadcastPlan::Kind::SAME;
        return plan;
    }
    if (sizeA == 1) {
        plan.kind = BroadcastPlan::Kind::SCALAR_A;
        return plan;
    }
    if (sizeB == 1) {
        plan.kind = BroadcastPlan::Kind::SCALAR_B;
        return plan;
    }
    // Merge runs of dims with the same (a present, b present) pattern; size-1 output dims vanish.
    std::vector<int64_t> dims, fullA, fullB;
    for (size_t i = 0; i < rank; ++i) {
        const int64_t d = dout[i];
        if (d == 1) continue;
        const bool hasA = da[i] != 1, hasB = db[i] != 1;
        if (!dims.empty() && (fullA.back() != 0) == hasA && (fullB.back() != 0) == hasB) {
            dims.back() *= d;
        } else {
            dims.push_back(d);
            fullA.push_back(hasA ? 1 : 0);
            fullB.push_back(hasB ? 1 : 0);
        }
    }
    plan.kind = BroadcastPlan::Kind::GENERAL;
    plan.rank = static_cast<int>(dims.size());
    int64_t strideA = 1, strideB = 1;
    for (int i = plan.rank - 1; i >= 0; --i) {
        plan.dims[i] = dims[i];
        plan.strideA[i] = fullA[i] ? strideA : 0;
        plan.strideB[i] = fullB[i] ? strideB : 0;
        if (fullA[i]) strideA *= dims[i];
        if (fullB[i]) strideB *= dims[i];
    }
    return plan;
}

namespace detail {

// Row loops in blocks of a fixed length, which the compiler vectorizes at -O2; the pointers
// are restrict-qualified, so callers guarantee that `out` overlaps neither input.
constexpr int64_t ROW_BLOCK = 8;

template <typename TA, typename TB, typename TO, typename F>
inline void RowVV(
        const TA* __restrict a, const TB* __restrict b, TO* __restrict out, int64_t n, F& f) {
    int64_t i = 0;
    for (; i + ROW_BLOCK <= n; i += ROW_BLOCK) {
        for (int64_t k = 0; k < ROW_BLOCK; ++k) out[i + k] = f(a[i + k], b[i + k]);
    }
    for (; i < n; ++i) out[i] = f(a[i], b[i]);
}

template <typename TA, typename TB, typename TO, typename F>
inline void RowVS(const TA* __restrict a, TB vb, TO* __restrict out, int64_t n, F& f) {
    int64_t i = 0;
    for (; i + ROW_BLOCK <= n; i += ROW_BLOCK) {
        for (int64_t k = 0; k < ROW_BLOCK; ++k) out[i + k] = f(a[i + k], vb);
    }
    for (; i < n; ++i) out[i] = f(a[i], vb);
}

template <typename TA, typename TB, typename TO, typename F>
inline void RowSV(TA va, const TB* __restrict b, TO* __restrict out, int64_t n, F& f) {
    int64_t i = 0;
    for (; i + ROW_BLOCK <= n; i += ROW_BLOCK) {
        for (int64_t k = 0; k < ROW_BLOCK; ++k) out[i + k] = f(va, b[i + k]);
    }
    for (; i < n; ++i) out[i] = f(va, b[i]);
}

template <typename T, typename U>
inline bool Overlaps(const T* p, int64_t n, const U* q, int64_t m) {
    const auto p0 = reinterpret_cast<uintptr_t>(p), q0 = reinterpret_cast<uintptr_t>(q);
    const auto p1 = p0 + static_cast<uintptr_t>(n) * sizeof(T);
    const auto q1 = q0 + static_cast<uintptr_t>(m) * sizeof(U);
    return p0 < q1 && q0 < p1;
}

}  // namespace detail

/// out[i] = f(a[ia], b[ib]) over the plan. `f` is inlined; the innermost loop is contiguous.
/// `out` may be one of the inputs (in place) but must not partly overlap one.
template <typename TA, typename TB, typename TO, typename F>
inline void BroadcastApply(const BroadcastPlan& plan, const TA* a, const TB* b, TO* out, F&& f) {
    if (plan.size == 0) return;
    if (detail::Overlaps(out, plan.size, a, plan.sizeA) ||
            detail::Overlaps(out, plan.size, b, plan.sizeB)) {
        // In place: element i reads only inputs at i or broadcast values read before the write.
        switch (plan.kind) {
            case BroadcastPlan::Kind::SAME:
                for (int64_t i = 0; i < plan.size; ++i) out[i] = f(a[i], b[i]);
                return;
            case BroadcastPlan::Kind::SCALAR_A: {
                const TA va = a[0];
                for (int64_t i = 0; i < plan.size; ++i) out[i] = f(va, b[i]);
                return;
            }
            case BroadcastPlan::Kind::SCALAR_B: {
                const TB vb = b[0];
                for (int64_t i = 0; i < plan.size; ++i) out[i] = f(a[i], vb);
                return;
            }
            case BroadcastPlan::Kind::GENERAL:
                break;
        }
    } else {
        switch (plan.kind) {
            case BroadcastPlan::Kind::SAME:
                detail::RowVV(a, b, out, plan.size, f);
                return;
            case BroadcastPlan::Kind::SCALAR_A:
                detail::RowSV(a[0], b, out, plan.size, f);
                return;
            case BroadcastPlan::Kind::SCALAR_B:
                detail::RowVS(a, b[0], out, plan.size, f);
                return;
            case BroadcastPlan::Kind::GENERAL:
                break;
        }
    }
    // GENERAL: the output never aliases a broadcast input (it is larger than each of them).
    const int last = plan.rank - 1;
    const int64_t inner = plan.dims[last];
    const int64_t innerA = plan.strideA[last], innerB = plan.strideB[last];
    std::array<int64_t, BroadcastPlan::MAX_DIMS> index{};
    int64_t offA = 0, offB = 0;
    for (int64_t done = 0; done < plan.size; done += inner) {
        const TA* pa = a + offA;
        const TB* pb = b + offB;
        if (innerA && innerB) {
            detail::RowVV(pa, pb, out, inner, f);
        } else if (innerA) {
            detail::RowVS(pa, *pb, out, inner, f);
        } else {
            detail::RowSV(*pa, pb, out, inner, f);
        }
        out += inner;
        // Odometer step over the outer dims, keeping both offsets incrementally.
        for (int d = last - 1; d >= 0; --d) {
            offA += plan.strideA[d];
            offB += plan.strideB[d];
            if (++index[d] < plan.dims[d]) break;
            offA -= plan.strideA[d] * plan.dims[d];
            offB -= plan.strideB[d] * plan.dims[d];
            index[d] = 0;
        }
    }
}

/// Per-node state of the element-wise binary kernels.
struct BinaryOpData {
    BroadcastPlan plan;
    FusedActivation activation = FusedActivation::NONE;
    FloatRange floatRange;
    // Integer clamp of int32/int64 outputs under a fused activation.
    int64_t intMin = 0, intMax = 0;
    // Quantized (uint8/int8) parameters.
    QuantizedRange quantRange;
    int32_t zeroPointA = 0, zeroPointB = 0, zeroPointOut = 0;
    int leftShift = 0;
    QuantizedMultiplier multA, multB, multOut;
    /// 8-bit ADD/SUB with both input-to-output scale ratios in the runtime's single-rounding
    /// range (see PrepareAddSub): out = (bias + qa * addMultA + qb * addMultB) >> addShift.
    bool singleRounding = false;
    int32_t addMultA = 0, addMultB = 0, addBias = 0;
    int addShift = 0;
    /// 8-bit MUL in the single-rounding range: the product times this float scale, rounded.
    float mulScale = 0.0f;
};

/// The zero points of an 8-bit binary node's two inputs and output, each checked to carry
/// per-tensor quantization (`nameA`, `nameB` name the inputs in messages).
inline Status ReadBinaryZeroPoints(const Node& node, const Tensor& a, const Tensor& b,
        const Tensor& out, const char* nameA, const char* nameB, BinaryOpData& data) {
    RETURN_IF_ERROR(misc::RequirePerTensorQuantization(node, a, nameA));
    RETURN_IF_ERROR(misc::RequirePerTensorQuantization(node, b, nameB));
    RETURN_IF_ERROR(misc::RequirePerTensorQuantization(node, out, "output"));
    data.zeroPointA = a.quantization.ZeroPoint();
    data.zeroPointB = b.quantization.ZeroPoint();
    data.zeroPointOut = out.quantization.ZeroPoint();
    return Status::Ok();
}

/// Shared Prepare: two inputs of one type, output of that type (unless `outputType` says
/// otherwise), broadcast output shape, loop plan, and the fused activation (ADD, SUB, MUL and
/// DIV have one).
inline Status PrepareBinary(KernelContext& context, const Node& node, BinaryOpData& data) {
    RETURN_IF_ERROR(misc::RequireTensors(node, context, 2, 1));
    const Tensor& a = *context.Input(node, 0);
    const Tensor& b = *context.Input(node, 1);
    const Tensor& out = *context.Output(node, 0);
    RETURN_IF_ERROR(misc::RequireSameType(node, a, b));
    RETURN_IF_ERROR(misc::RequireSameType(node, a, out));
    auto shape = BroadcastShapes(a.shape.Dims(), b.shape.Dims(), node.OpName().c_str());
    if (!shape.ok()) return NodeError(node, "prepare", shape.status().message());
    auto outShape = Shape::FromDims(std::span<const int32_t>(*shape));
    if (!outShape.ok()) return NodeError(node, "prepare", outShape.status().message());
    data.plan = MakeBroadcastPlan(a.shape.Dims(), b.shape.Dims());
    RETURN_IF_ERROR(misc::ReadActivation(node, BinaryFusedActivation(node), data.activation));
    RETURN_IF_ERROR(misc::FloatActivationRange(node, data.activation, data.floatRange));
    data.intMin = std::numeric_limits<int64_t>::min();
    data.intMax = std::numeric_limits<int64_t>::max();
    if (data.activation != FusedActivation::NONE) {
        data.intMin = static_cast<int64_t>(std::max(data.floatRange.min, -9.2e18f));
        data.intMax = static_cast<int64_t>(std::min(data.floatRange.max, 9.2e18f));
    }
    if (misc::IsQuantized8(a.type)) {
        RETURN_IF_ERROR(ReadBinaryZeroPoints(node, a, b, out, "input 0", "input 1", data));
        RETURN_IF_ERROR(
                misc::QuantizedActivationRange(node, data.activation, out, data.quantRange));
    }
    return misc::ResizeNodeOutput(context, node, 0, *outShape);
}

/// Clamp for integer outputs under a fused activation.
template <typename T>
inline T ClampInt(T v, const BinaryOpData& d) {
    const int64_t w = static_cast<int64_t>(v);
    return w < d.intMin ? static_cast<T>(d.intMin) : (w > d.intMax ? static_cast<T>(d.intMax) : v);
}

/// Applies `f` over the node's inputs with broadcasting.
template <typename T, typename F>
inline void RunBinary(KernelContext& context, const Node& node, const BinaryOpData& data, F&& f) {
    const Tensor& a = *context.Input(node, 0);
    const Tensor& b = *context.Input(node, 1);
    Tensor& out = *context.Output(node, 0);
    BroadcastApply(data.plan, a.Data<T>(), b.Data<T>(), out.Data<T>(), f);
}

/// Prepare of a binary kernel that takes any of `types` (input 0's type) and needs nothing
/// beyond PrepareBinary.
inline Status PrepareBinaryOfTypes(
        KernelContext& context, const Node& node, std::initializer_list<ElementType> types) {
    RETURN_IF_ERROR(PrepareBinary(context, node, misc::GetOpData<BinaryOpData>(node)));
    const ElementType type = context.Input(node, 0)->type;
    for (ElementType accepted : types) {
        if (type == accepted) return Status::Ok();
    }
    return misc::UnsupportedType(node, type);
}

/// Declares the registration record of a binary kernel with BinaryOpData state, running
/// PREPARE and EVAL.
#define ENGINE_TFLITE_BINARY_REGISTRATION_OF(Name, NAME_STRING, PREPARE, EVAL)                   \
    const KernelRegistration* Register_##Name() {                                                \
        static const KernelRegistration registration{NAME_STRING, misc::NewOpData<BinaryOpData>, \
                misc::DeleteOpData<BinaryOpData>, PREPARE, EVAL};                                \
        return &registration;                                                                    \
    }

/// Declares the registration record of a binary kernel whose steps are Prepare and Eval.
#define ENGINE_TFLITE_BINARY_REGISTRATION(Name, NAME_STRING) \
    ENGINE_TFLITE_BINARY_REGISTRATION_OF(Name, NAME_STRING, Prepare, Eval)

// ---- ADD / SUB ----

/// Input-to-output scale ratios of an 8-bit ADD/SUB that the runtime's CPU path computes in
/// one fixed-point step; outside it, the runtime falls back to three rescalings.
inline constexpr double ADD_RATIO_MIN = 1.0 / 1024.0;
inline constexpr double ADD_RATIO_MAX = 256.0;

/// Single-rounding parameters of an 8-bit ADD/SUB: the ratios s_a/s_o and ±s_b/s_o (float)
/// become integers with 20 significant bits at a common shift, the zero points and a rounding
/// half fold into one bias.
inline void PrepareSingleRoundingAddSub(
        BinaryOpData& data, float sa, float sb, float so, bool subtract) {
    const float ratioA = sa / so;
    const float ratioB = (subtract ? -sb : sb) / so;
    int exponent = 0;
    std::frexp(std::max(std::fabs(ratioA), std::fabs(ratioB)), &exponent);
    // frexp's exponent is one above the float's binary exponent: shift = 20 - (exponent - 1).
    data.addShift = 21 - exponent;
    data.addMultA = static_cast<int32_t>(std::nearbyint(std::ldexp(ratioA, data.addShift)));
    data.addMultB = static_cast<int32_t>(std::nearbyint(std::ldexp(ratioB, data.addShift)));
    data.addBias = (int32_t{1} << (data.addShift - 1)) - data.addMultA * data.zeroPointA -
            data.addMultB * data.zeroPointB;
    data.singleRounding = true;
}

/// Prepare for ADD/SUB: shapes, activation and, for 8-bit types, the rescaling: one
/// fixed-point step when both scale ratios lie in [ADD_RATIO_MIN, ADD_RATIO_MAX), else both
/// inputs brought to a common scale with 20 bits of headroom and rescaled again.
inline Status PrepareAddSub(KernelContext& context, const Node& node, bool subtract) {
    auto& data = misc::GetOpData<BinaryOpData>(node);
    RETURN_IF_ERROR(PrepareBinary(context, node, data));
    const Tensor& a = *context.Input(node, 0);
    data.singleRounding = false;
    switch (a.type) {
        case ElementType::FLOAT32:
        case ElementType::INT32:
        case ElementType::INT64:
            return Status::Ok();
        case ElementType::UINT8:
        case ElementType::INT8: {
            const float fa = context.Input(node, 0)->quantization.Scale();
            const float fb = context.Input(node, 1)->quantization.Scale();
            const float fo = context.Output(node, 0)->quantization.Scale();
            const double sa = fa, sb = fb, so = fo;
            data.leftShift = 20;
            const double twiceMax = 2.0 * std::max(sa, sb);
            RETURN_IF_ERROR(misc::CheckedMultiplier(node, sa / twiceMax, data.multA));
            RETURN_IF_ERROR(misc::CheckedMultiplier(node, sb / twiceMax, data.multB));
            RETURN_IF_ERROR(misc::CheckedMultiplier(
                    node, twiceMax / ((1 << data.leftShift) * so), data.multOut));
            const float ratioA = fa / fo, ratioB = fb / fo;
            if (ratioA >= ADD_RATIO_MIN && ratioA < ADD_RATIO_MAX && ratioB >= ADD_RATIO_MIN &&
                    ratioB < ADD_RATIO_MAX) {
                PrepareSingleRoundingAddSub(data, fa, fb, fo, subtract);
            }
            return Status::Ok();
        }
        default:
            return misc::UnsupportedType(node, a.type);
    }
}

/// One 8-bit ADD/SUB element in stored units (before the output clamp). The single-rounding
/// form rounds half up (an arithmetic shift of the biased sum).
inline int32_t QuantizedAddSub(const BinaryOpData& d, int32_t x, int32_t y, bool subtract) {
    if (d.singleRounding) {
        const int32_t acc = d.addBias + x * d.addMultA + y * d.addMultB;
        return (acc >> d.addShift) + d.zeroPointOut;
    }
    const int32_t a =
            MultiplyByQuantizedMultiplier((x - d.zeroPointA) * (1 << d.leftShift), d.multA);
    const int32_t b =
            MultiplyByQuantizedMultiplier((y - d.zeroPointB) * (1 << d.leftShift), d.multB);
    return MultiplyByQuantizedMultiplier(subtract ? a - b : a + b, d.multOut) + d.zeroPointOut;
}

template <typename T>
inline void EvalAddSubQuantized(
        KernelContext& context, const Node& node, const BinaryOpData& d, bool subtract) {
    RunBinary<T>(context, node, d, [&d, subtract](T x, T y) {
        return static_cast<T>(ClampToRange(QuantizedAddSub(d, x, y, subtract), d.quantRange));
    });
}

// ---- MUL ----

/// Product-to-output scale ratios s_a*s_b/s_o of an 8-bit MUL that the runtime's CPU path
/// requantizes in float with one rounding; outside it, it rounds twice in fixed point.
inline constexpr double MUL_RATIO_MIN = 1.0 / 65536.0;
inline constexpr double MUL_RATIO_MAX = 256.0;

/// One 8-bit MUL element in stored units, clamped to the output range.
inline int32_t QuantizedMul(const BinaryOpData& d, int32_t x, int32_t y) {
    const int32_t product = (x - d.zeroPointA) * (y - d.zeroPointB);
    if (d.singleRounding) return RequantizeFloat(product, d.mulScale, d.zeroPointOut, d.quantRange);
    return ClampToRange(
            MultiplyByQuantizedMultiplier(product, d.multOut) + d.zeroPointOut, d.quantRange);
}

template <typename T>
inline void EvalAddSubInteger(
        KernelContext& context, const Node& node, const BinaryOpData& d, bool subtract) {
    // Wrapping arithmetic, as two's-complement hardware does it.
    using U = std::make_unsigned_t<T>;
    if (subtract) {
        RunBinary<T>(context, node, d, [&d](T x, T y) {
            return ClampInt(static_cast<T>(static_cast<U>(x) - static_cast<U>(y)), d);
        });
    } else {
        RunBinary<T>(context, node, d, [&d](T x, T y) {
            return ClampInt(static_cast<T>(static_cast<U>(x) + static_cast<U>(y)), d);
        });
    }
}

inline Status EvalAddSub(KernelContext& context, const Node& node, bool subtract) {
    const auto& d = misc::GetOpData<BinaryOpData>(node);
    const ElementType type = context.Input(node, 0)->type;
    switch (type) {
        case ElementType::FLOAT32:
            if (subtract) {
                RunBinary<float>(context, node, d,
                        [&d](float x, float y) { return ClampToRange(x - y, d.floatRange); });
            } else {
                RunBinary<float>(context, node, d,
                        [&d](float x, float y) { return ClampToRange(x + y, d.floatRange); });
            }
            return Status::Ok();
        case ElementType::INT32:
            EvalAddSubInteger<int32_t>(context, node, d, subtract);
            return Status::Ok();
        case ElementType::INT64:
            EvalAddSubInteger<int64_t>(context, node, d, subtract);
            return Status::Ok();
        case ElementType::UINT8:
            EvalAddSubQuantized<uint8_t>(context, node, d, subtract);
            return Status::Ok();
        case ElementType::INT8:
            EvalAddSubQuantized<int8_t>(context, node, d, subtract);
            return Status::Ok();
        default:
            return misc::UnsupportedType(node, type, "eval");
    }
}

}  // namespace engine::tflite
