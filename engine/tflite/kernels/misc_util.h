// Numeric helpers shared by the element-wise, activation and data-movement kernels.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string_view>
#include <string>
#include <type_traits>

#include "engine/core/status.h"
#include "engine/tflite/kernel_api.h"
#include "engine/tflite/kernels/quantization_util.h"

namespace engine::tflite::misc {

/// IEEE binary16 -> binary32, exact (subnormals, infinities and NaN payloads included).
inline float HalfToFloat(uint16_t h) {
    const uint32_t sign = static_cast<uint32_t>(h & 0x8000u) << 16;
    const uint32_t exponent = (h >> 10) & 0x1fu;
    uint32_t mantissa = h & 0x3ffu;
    uint32_t bits;
    if (exponent == 0x1f) {
        bits = sign | 0x7f800000u | (mantissa << 13);
    } else if (exponent != 0) {
        bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
    } else if (mantissa == 0) {
        bits = sign;
    } else {
        // Subnormal: normalise the mantissa; the value is mantissa * 2^-24.
        int e = 113;
        while ((mantissa & 0x400u) == 0) {
            mantissa <<= 1;
            --e;
        }
        bits = sign | (static_cast<uint32_t>(e) << 23) | ((mantissa & 0x3ffu) << 13);
    }
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

/// round() as the runtime uses it: half away from zero, then saturate to T's range.
template <typename T>
inline T RoundClamp(float v, int32_t lo = std::numeric_limits<T>::min(),
        int32_t hi = std::numeric_limits<T>::max()) {
    const float r = std::round(v);
    if (!(r >= static_cast<float>(lo))) return static_cast<T>(lo);  // also NaN
    if (r > static_cast<float>(hi)) return static_cast<T>(hi);
    return static_cast<T>(static_cast<int32_t>(r));
}

/// A 256-entry table for a unary op on 8-bit data: entry [q - min(T)] holds
/// clamp(round(f(s_in * (q - zp_in)) / s_out) + zp_out), computed in float.
template <typename T, typename F>
inline std::array<T, 256> BuildUnaryTable(
        float scaleIn, int32_t zpIn, float scaleOut, int32_t zpOut, F&& f) {
    std::array<T, 256> table{};
    constexpr int32_t qmin = std::numeric_limits<T>::min();
    for (int32_t i = 0; i < 256; ++i) {
        const int32_t q = qmin + i;
        const float x = scaleIn * static_cast<float>(q - zpIn);
        const float y = f(x);
        // The zero point is added after rounding, as the runtime does.
        const float r = std::round(y / scaleOut) + static_cast<float>(zpOut);
        table[i] = !(r >= static_cast<float>(qmin))     ? static_cast<T>(qmin)
                   : r > static_cast<float>(qmin + 255) ? static_cast<T>(qmin + 255)
                                                        : static_cast<T>(static_cast<int32_t>(r));
    }
    return table;
}

/// Looks up a table built by BuildUnaryTable.
template <typename T>
inline T LookUp(const std::array<T, 256>& table, T q) {
    return table[static_cast<int32_t>(q) - std::numeric_limits<T>::min()];
}

/// Remainder with the divisor's sign (C remainder, then shifted by b when the signs differ).
template <typename T>
inline T FloorMod(T a, T b) {
    T r;
    if constexpr (std::is_floating_point_v<T>) {
        r = std::fmod(a, b);
    } else {
        if (b == -1) return 0;  // avoids the INT_MIN % -1 trap
        r = a % b;
    }
    if (r != 0 && ((r < 0) != (b < 0))) r += b;
    return r;
}

/// Copies an N-d block: for every index i over `counts`,
/// dst[Σ i·dstStrides] = src[Σ i·srcStrides] (strides in elements of `elemSize` bytes).
/// Dimensions that are contiguous in both are merged first, and a run that is contiguous in both
/// becomes one memcpy. Used by every data-movement kernel (slices, transposes, padding,
/// concatenation, space/batch/depth shuffles).
class BlockCopy {
public:
    static constexpr int MAX_DIMS = 8;

    void Reset() { rank_ = 0; }
    /// Appends one dimension (outermost first).
    void AddDim(int64_t count, int64_t srcStride, int64_t dstStride) {
        if (rank_ < MAX_DIMS) {
            counts_[rank_] = count;
            src_[rank_] = srcStride;
            dst_[rank_] = dstStride;
        }
        ++rank_;
    }
    bool Valid() const { return rank_ <= MAX_DIMS; }

    /// Runs the copy; `src` and `dst` point at the block's first element.
    void Run(const void* src, void* dst, size_t elemSize) const {
        // Collapse size-1 dims and dims contiguous with their inner neighbour.
        int64_t counts[MAX_DIMS], ss[MAX_DIMS], ds[MAX_DIMS];
        int n = 0;
        for (int k = 0; k < rank_; ++k) {
            if (counts_[k] == 0) return;
            if (counts_[k] == 1) continue;
            counts[n] = counts_[k];
            ss[n] = src_[k];
            ds[n] = dst_[k];
            ++n;
        }
        int m = 0;
        for (int k = 0; k < n; ++k) {
            if (m > 0 && ss[m - 1] == counts[k] * ss[k] && ds[m - 1] == counts[k] * ds[k]) {
                counts[m - 1] *= counts[k];
                ss[m - 1] = ss[k];
                ds[m - 1] = ds[k];
            } else {
                counts[m] = counts[k];
                ss[m] = ss[k];
                ds[m] = ds[k];
                ++m;
            }
        }
        const auto* s = static_cast<const uint8_t*>(src);
        auto* d = static_cast<uint8_t*>(dst);
        if (m == 0) {
            std::memcpy(d, s, elemSize);
            return;
        }
        switch (elemSize) {
        case 1: Loop<uint8_t>(m, counts, ss, ds, s, d); return;
        case 2: Loop<uint16_t>(m, counts, ss, ds, s, d); return;
        case 4: Loop<uint32_t>(m, counts, ss, ds, s, d); return;
        case 8: Loop<uint64_t>(m, counts, ss, ds, s, d); return;
        default: LoopBytes(m, counts, ss, ds, s, d, elemSize); return;
        }
    }

private:
    template <typename T>
    static void Loop(int rank, const int64_t* counts, const int64_t* ss, const int64_t* ds,
            const uint8_t* src, uint8_t* dst) {
        const int last = rank - 1;
        const int64_t inner = counts[last], is = ss[last], id = ds[last];
        int64_t index[MAX_DIMS] = {};
        int64_t so = 0, dof = 0;
        for (;;) {
            const T* ps = reinterpret_cast<const T*>(src) + so;
            T* pd = reinterpret_cast<T*>(dst) + dof;
            if (is == 1 && id == 1) {
                std::memcpy(pd, ps, static_cast<size_t>(inner) * sizeof(T));
            } else {
                for (int64_t i = 0; i < inner; ++i) {
                    std::memcpy(pd + i * id, ps + i * is, sizeof(T));
                }
            }
            int k = last - 1;
            for (; k >= 0; --k) {
                so += ss[k];
                dof += ds[k];
                if (++index[k] < counts[k]) break;
                so -= ss[k] * counts[k];
                dof -= ds[k] * counts[k];
                index[k] = 0;
            }
            if (k < 0) return;
        }
    }

    static void LoopBytes(int rank, const int64_t* counts, const int64_t* ss, const int64_t* ds,
            const uint8_t* src, uint8_t* dst, size_t elemSize) {
        const int last = rank - 1;
        int64_t index[MAX_DIMS] = {};
        int64_t so = 0, dof = 0;
        const auto e = static_cast<int64_t>(elemSize);
        for (;;) {
            for (int64_t i = 0; i < counts[last]; ++i) {
                std::memcpy(
                        dst + (dof + i * ds[last]) * e, src + (so + i * ss[last]) * e, elemSize);
            }
            int k = last - 1;
            for (; k >= 0; --k) {
                so += ss[k];
                dof += ds[k];
                if (++index[k] < counts[k]) break;
                so -= ss[k] * counts[k];
                dof -= ds[k] * counts[k];
                index[k] = 0;
            }
            if (k < 0) return;
        }
    }

    int rank_ = 0;
    int64_t counts_[MAX_DIMS] = {};
    int64_t src_[MAX_DIMS] = {};
    int64_t dst_[MAX_DIMS] = {};
};

/// Row-major element strides of `dims`.
template <typename D>
inline void RowMajorStrides(const D& dims, int64_t* strides) {
    int64_t s = 1;
    for (size_t k = dims.size(); k-- > 0;) {
        strides[k] = s;
        s *= dims[k];
    }
}

/// Fills `count` elements of `elemSize` bytes with the element at `value`.
inline void FillElements(void* dst, int64_t count, const void* value, size_t elemSize) {
    auto* d = static_cast<uint8_t*>(dst);
    bool allZero = true;
    for (size_t i = 0; i < elemSize; ++i) allZero &= static_cast<const uint8_t*>(value)[i] == 0;
    if (allZero || elemSize == 1) {
        std::memset(d, allZero ? 0 : *static_cast<const uint8_t*>(value),
                static_cast<size_t>(count) * elemSize);
        return;
    }
    for (int64_t i = 0; i < count; ++i) std::memcpy(d + i * elemSize, value, elemSize);
}

/// Values of a small int32/int64 parameter tensor (axes, paddings, begin/end, block sizes).
struct IndexValues {
    static constexpr int CAPACITY = 2 * Shape::MAX_RANK;
    std::array<int64_t, CAPACITY> v{};
    int size = 0;
    int64_t operator[](int i) const { return v[i]; }
    std::span<const int64_t> Span() const { return {v.data(), static_cast<size_t>(size)}; }
};

/// Reads the int32/int64 tensor `t` (`what` names it in errors). No allocation, so Eval may
/// call it for parameters that are only known at run time.
inline Status ReadIndexValues(const Node& node, const Tensor* t, std::string_view what,
        IndexValues& out, std::string_view verb = "prepare") {
    if (t == nullptr) return NodeError(node, verb, std::string(what) + " tensor is missing");
    const int64_t n = t->NumElements();
    if (n > IndexValues::CAPACITY) {
        return NodeError(node, verb,
                std::string(what) + " has " + std::to_string(n) + " entries (at most " +
                        std::to_string(IndexValues::CAPACITY) + ")");
    }
    if (t->data == nullptr && n > 0) {
        return NodeError(node, verb, std::string(what) + " has no data");
    }
    out.size = static_cast<int>(n);
    if (t->type == ElementType::INT32) {
        for (int i = 0; i < out.size; ++i) out.v[i] = t->Data<int32_t>()[i];
    } else if (t->type == ElementType::INT64) {
        for (int i = 0; i < out.size; ++i) out.v[i] = t->Data<int64_t>()[i];
    } else {
        return NodeUnsupported(node, verb,
                std::string(what) + " must be INT32 or INT64, not " + ElementTypeName(t->type));
    }
    return Status::Ok();
}

/// Inputs and output 0 of a node, checked for presence.
inline Status RequireTensors(
        const Node& node, KernelContext& context, int minInputs, int minOutputs) {
    if (static_cast<int>(node.inputs.size()) < minInputs ||
            static_cast<int>(node.outputs.size()) < minOutputs) {
        return NodeError(node, "prepare",
                "expects at least " + std::to_string(minInputs) + " inputs and " +
                        std::to_string(minOutputs) + " outputs, has " +
                        std::to_string(node.inputs.size()) + " and " +
                        std::to_string(node.outputs.size()));
    }
    for (int i = 0; i < minInputs; ++i) {
        if (context.Input(node, i) == nullptr) {
            return NodeError(node, "prepare", "input " + std::to_string(i) + " is missing");
        }
    }
    // Constant inputs must be dense and hold every element (sparse weights go through DENSIFY).
    for (int i = 0; i < static_cast<int>(node.inputs.size()); ++i) {
        const Tensor* t = context.Input(node, i);
        if (t == nullptr || !t->isConstant) continue;
        const size_t needed = static_cast<size_t>(t->NumElements()) * ElementSize(t->type);
        if (t->sparsity != nullptr || (ElementSize(t->type) > 0 && t->bytes < needed)) {
            return NodeError(node, "prepare",
                    "constant input " + std::to_string(i) + " holds " +
                            std::to_string(t->bytes) + " bytes, " + t->shape.ToString() +
                            " needs " + std::to_string(needed) +
                            (t->sparsity != nullptr ? " (sparse: densify it first)" : ""));
        }
    }
    for (int i = 0; i < minOutputs; ++i) {
        if (context.Output(node, i) == nullptr) {
            return NodeError(node, "prepare", "output " + std::to_string(i) + " is missing");
        }
    }
    return Status::Ok();
}

/// Fails unless input and output share the element type.
inline Status RequireSameType(const Node& node, const Tensor& a, const Tensor& b) {
    if (a.type != b.type) {
        return NodeError(node, "prepare",
                std::string("type mismatch: ") + ElementTypeName(a.type) + " vs " +
                        ElementTypeName(b.type));
    }
    return Status::Ok();
}

/// "type X is not supported" for Eval/Prepare dispatch fall-through.
inline Status UnsupportedType(
        const Node& node, ElementType type, std::string_view verb = "prepare") {
    return NodeUnsupported(
            node, verb, std::string("element type ") + ElementTypeName(type) + " is not supported");
}

/// True for the 8-bit quantized element types.
inline bool IsQuantized8(ElementType t) {
    return t == ElementType::UINT8 || t == ElementType::INT8;
}

/// Fails unless an 8-bit tensor carries a positive per-tensor scale.
/// The zero point must also lie in the type's range, which keeps the integer pipelines from
/// overflowing on hostile parameters.
inline Status RequirePerTensorQuantization(const Node& node, const Tensor& t, const char* what) {
    if (!t.IsQuantized() || !(t.quantization.Scale() > 0.0f) ||
            !std::isfinite(t.quantization.Scale())) {
        return NodeError(
                node, "prepare", std::string(what) + " needs a positive quantization scale");
    }
    int64_t lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
    if (t.type == ElementType::UINT8) {
        lo = 0;
        hi = 255;
    } else if (t.type == ElementType::INT8) {
        lo = -128;
        hi = 127;
    } else if (t.type == ElementType::INT16) {
        lo = -32768;
        hi = 32767;
    }
    const int64_t zp = t.quantization.zeroPoint.empty() ? 0 : t.quantization.zeroPoint[0];
    if (zp < lo || zp > hi) {
        return NodeError(node, "prepare",
                std::string(what) + " zero point " + std::to_string(zp) +
                        " is outside the range of " + ElementTypeName(t.type));
    }
    return Status::Ok();
}

/// QuantizeMultiplier of a positive real ratio of scales, refusing ratios whose power-of-two
/// exponent the fixed-point pipeline cannot apply (above 2^31).
inline Status CheckedMultiplier(const Node& node, double real, QuantizedMultiplier& out) {
    if (!(real >= 0.0) || !std::isfinite(real)) {
        return NodeError(node, "prepare", "quantization scales give an invalid multiplier");
    }
    out = QuantizeMultiplier(real);
    if (out.shift > 31) {
        return NodeUnsupported(node, "prepare",
                "the ratio of quantization scales (" + std::to_string(real) + ") is too large");
    }
    return Status::Ok();
}

/// Fused activation from its stored value, refusing values these kernels do not fuse.
inline Status ReadActivation(const Node& node, int8_t stored, FusedActivation& out) {
    auto act = ToFusedActivation(stored);
    if (!act.ok()) return NodeError(node, "prepare", act.status().message());
    if (*act == FusedActivation::TANH || *act == FusedActivation::SIGN_BIT) {
        return NodeUnsupported(node, "prepare",
                std::string("fused activation ") + FusedActivationName(*act) + " is not supported");
    }
    out = *act;
    return Status::Ok();
}

/// Resizes output `i` of the node.
inline Status ResizeNodeOutput(
        KernelContext& context, const Node& node, int i, const Shape& shape) {
    return context.ResizeOutput(node.outputs[i], shape);
}

/// Normalises an axis in [-rank, rank) to [0, rank), or fails.
inline Status NormalizeAxis(
        const Node& node, int64_t axis, int rank, int& out, std::string_view verb = "prepare") {
    if (axis < -rank || axis >= rank) {
        return NodeError(node, verb,
                "axis " + std::to_string(axis) + " is out of range for rank " +
                        std::to_string(rank));
    }
    out = static_cast<int>(axis < 0 ? axis + rank : axis);
    return Status::Ok();
}

/// Standard Init/Free for a kernel whose per-node state is `T`.
template <typename T>
void* NewOpData(KernelContext&, const Node&) {
    return new T();
}
template <typename T>
void DeleteOpData(void* p) {
    delete static_cast<T*>(p);
}
template <typename T>
T& GetOpData(const Node& node) {
    return *static_cast<T*>(node.userData);
}

/// Per-node state of the element-wise unary kernels (activations and math).
struct UnaryOpData {
    // 8-bit lookup table (uint8 or int8 entries as raw bytes), indexed by q - min(T).
    std::array<uint8_t, 256> table{};
    float floatLo = 0.0f, floatHi = 0.0f, alpha = 0.0f;
    int32_t zeroPointIn = 0, zeroPointOut = 0;
    QuantizedMultiplier mult, multNegative;
    QuantizedRange range;
    bool negateNegative = false;
    bool approximate = false;  // GELU
    // HARD_SWISH fixed point.
    int16_t outputMult16 = 0, reluishMult16 = 0;
    int outputShift = 0, reluishShift = 0;
};

/// Shared Prepare of a unary op: one input, one output of the same type and shape; 8-bit
/// tensors must carry per-tensor quantization.
inline Status PrepareUnaryShape(KernelContext& context, const Node& node) {
    RETURN_IF_ERROR(RequireTensors(node, context, 1, 1));
    const Tensor& in = *context.Input(node, 0);
    const Tensor& out = *context.Output(node, 0);
    RETURN_IF_ERROR(RequireSameType(node, in, out));
    if (IsQuantized8(in.type)) {
        RETURN_IF_ERROR(RequirePerTensorQuantization(node, in, "input"));
        RETURN_IF_ERROR(RequirePerTensorQuantization(node, out, "output"));
    }
    return ResizeNodeOutput(context, node, 0, in.shape);
}

/// Fills the node's 8-bit table with f over the input's quantized values.
template <typename F>
inline void BuildTable(const Tensor& in, const Tensor& out, UnaryOpData& data, F&& f) {
    const float si = in.quantization.Scale(), so = out.quantization.Scale();
    const int32_t zi = in.quantization.ZeroPoint(), zo = out.quantization.ZeroPoint();
    if (in.type == ElementType::UINT8) {
        auto t = BuildUnaryTable<uint8_t>(si, zi, so, zo, f);
        std::memcpy(data.table.data(), t.data(), 256);
    } else {
        auto t = BuildUnaryTable<int8_t>(si, zi, so, zo, f);
        std::memcpy(data.table.data(), t.data(), 256);
    }
}

/// Applies the node's 8-bit table.
inline void ApplyTable(const Tensor& in, Tensor& out, const UnaryOpData& data) {
    const int64_t n = in.NumElements();
    const auto* src = static_cast<const uint8_t*>(in.data);
    auto* dst = static_cast<uint8_t*>(out.data);
    // int8 values index from -128: flipping the top bit maps them to 0..255.
    const uint8_t flip = in.type == ElementType::INT8 ? 0x80 : 0x00;
    for (int64_t i = 0; i < n; ++i) dst[i] = data.table[src[i] ^ flip];
}

/// dst[i] = f(src[i]) in fixed-length blocks that the compiler vectorizes; src and dst are
/// disjoint (restrict).
template <typename T, typename U, typename F>
inline void MapBlocks(const T* __restrict src, U* __restrict dst, int64_t n, F& f) {
    constexpr int64_t BLOCK = 8;
    int64_t i = 0;
    for (; i + BLOCK <= n; i += BLOCK) {
        for (int64_t k = 0; k < BLOCK; ++k) dst[i + k] = f(src[i + k]);
    }
    for (; i < n; ++i) dst[i] = f(src[i]);
}

/// out[i] = f(in[i]) over float tensors (in place allowed).
template <typename F>
inline void ApplyFloat(const Tensor& in, Tensor& out, F&& f) {
    const int64_t n = in.NumElements();
    const float* src = in.Data<float>();
    float* dst = out.Data<float>();
    if (src == dst) {
        for (int64_t i = 0; i < n; ++i) dst[i] = f(src[i]);
    } else {
        MapBlocks(src, dst, n, f);
    }
}

/// Prepare of RELU / RELU6 / RELU_N1_TO_1: clamp to [lo, hi] (hi may be +inf). 8-bit data is
/// rescaled by s_in/s_out and clamped to the quantized bounds.
inline Status PrepareClampActivation(KernelContext& context, const Node& node, float lo, float hi) {
    RETURN_IF_ERROR(PrepareUnaryShape(context, node));
    auto& data = GetOpData<UnaryOpData>(node);
    data.floatLo = lo;
    data.floatHi = hi;
    const Tensor& in = *context.Input(node, 0);
    const Tensor& out = *context.Output(node, 0);
    if (in.type == ElementType::FLOAT32) return Status::Ok();
    if (!IsQuantized8(in.type)) return UnsupportedType(node, in.type);
    const float so = out.quantization.Scale();
    data.zeroPointIn = in.quantization.ZeroPoint();
    data.zeroPointOut = out.quantization.ZeroPoint();
    RETURN_IF_ERROR(misc::CheckedMultiplier(
            node, static_cast<double>(in.quantization.Scale()) / so, data.mult));
    const int32_t qmin = in.type == ElementType::UINT8 ? 0 : -128;
    const int32_t qmax = qmin + 255;
    data.range.min = std::max(qmin, data.zeroPointOut + static_cast<int32_t>(std::round(lo / so)));
    data.range.max =
            std::isinf(hi)
                    ? qmax
                    : std::min(qmax, data.zeroPointOut + static_cast<int32_t>(std::round(hi / so)));
    return Status::Ok();
}

template <typename T>
inline void EvalClampQuantized(const Tensor& in, Tensor& out, const UnaryOpData& d) {
    const int64_t n = in.NumElements();
    const T* src = in.Data<T>();
    T* dst = out.Data<T>();
    for (int64_t i = 0; i < n; ++i) {
        const int32_t r =
                d.zeroPointOut +
                MultiplyByQuantizedMultiplier(static_cast<int32_t>(src[i]) - d.zeroPointIn, d.mult);
        dst[i] = static_cast<T>(ClampToRange(r, d.range));
    }
}

inline Status EvalClampActivation(KernelContext& context, const Node& node) {
    const auto& d = GetOpData<UnaryOpData>(node);
    const Tensor& in = *context.Input(node, 0);
    Tensor& out = *context.Output(node, 0);
    switch (in.type) {
    case ElementType::FLOAT32: {
        const float lo = d.floatLo, hi = d.floatHi;
        ApplyFloat(in, out, [lo, hi](float x) { return x < lo ? lo : (x > hi ? hi : x); });
        return Status::Ok();
    }
    case ElementType::UINT8: EvalClampQuantized<uint8_t>(in, out, d); return Status::Ok();
    case ElementType::INT8: EvalClampQuantized<int8_t>(in, out, d); return Status::Ok();
    default: return UnsupportedType(node, in.type, "eval");
    }
}

/// Copies input 0 to output 0 unchanged (reshape-like ops); a no-op when they share storage.
inline void CopyInputToOutput(KernelContext& context, const Node& node) {
    const Tensor& in = *context.Input(node, 0);
    Tensor& out = *context.Output(node, 0);
    const size_t bytes = std::min(in.bytes, out.bytes);
    if (in.data != out.data && bytes > 0) std::memmove(out.data, in.data, bytes);
}

/// Fails unless input 0 and output 0 have the same type and a fixed element size.
inline Status RequireMovableTypes(const Node& node, const Tensor& in, const Tensor& out) {
    RETURN_IF_ERROR(RequireSameType(node, in, out));
    if (ElementSize(in.type) == 0) return UnsupportedType(node, in.type);
    return Status::Ok();
}

/// Declares the registration record of a kernel whose per-node state is `OpData`.
#define ENGINE_TFLITE_REGISTRATION(Name, NAME_STRING)                                             \
    const KernelRegistration* Register_##Name() {                                                 \
        static const KernelRegistration registration{                                             \
                NAME_STRING, misc::NewOpData<OpData>, misc::DeleteOpData<OpData>, Prepare, Eval}; \
        return &registration;                                                                     \
    }

/// Declares the registration record of a kernel without per-node state.
#define ENGINE_TFLITE_STATELESS_REGISTRATION(Name, NAME_STRING) \
    const KernelRegistration* Register_##Name() {               \
        static const KernelRegistration registration{           \
                NAME_STRING, nullptr, nullptr, Prepare, Eval};  \
        return &registration;                                   \
    }

/// Declares the registration record of a unary kernel using UnaryOpData.
#define ENGINE_TFLITE_UNARY_REGISTRATION(Name, NAME_STRING)                                \
    const KernelRegistration* Register_##Name() {                                          \
        static const KernelRegistration registration{NAME_STRING,                          \
                misc::NewOpData<misc::UnaryOpData>, misc::DeleteOpData<misc::UnaryOpData>, \
                Prepare, Eval};                                                            \
        return &registration;                                                              \
    }

}  // namespace engine::tflite::misc
