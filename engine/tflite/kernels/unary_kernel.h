// Element-wise unary kernels: 8-bit lookup tables, vectorised float maps and the clamp
// activations.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "engine/core/status.h"
#include "engine/tflite/kernel_api.h"
#include "engine/tflite/kernels/element_dispatch.h"
#include "engine/tflite/kernels/node_checks.h"
#include "engine/tflite/kernels/op_data.h"
#include "engine/tflite/kernels/quantization_util.h"

namespace engine::tflite::misc {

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
        table[i] = !(r >= static_cast<float>(qmin))  ? static_cast<T>(qmin)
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
    data.range.max = std::isinf(hi)
            ? qmax
            : std::min(qmax, data.zeroPointOut + static_cast<int32_t>(std::round(hi / so)));
    return Status::Ok();
}

/// dst[i] = f(src[i]) over a uint8 or int8 tensor of type T: f maps the stored value to the
/// stored result, both as int32, and the result saturates to T.
template <typename T, typename F>
inline void ApplyQuantized(const Tensor& in, Tensor& out, F&& f) {
    constexpr int32_t qmin = std::numeric_limits<T>::min(), qmax = std::numeric_limits<T>::max();
    const int64_t n = in.NumElements();
    const T* src = in.Data<T>();
    T* dst = out.Data<T>();
    for (int64_t i = 0; i < n; ++i) {
        dst[i] = static_cast<T>(std::clamp(f(static_cast<int32_t>(src[i])), qmin, qmax));
    }
}

template <typename T>
inline void EvalClampQuantized(const Tensor& in, Tensor& out, const UnaryOpData& d) {
    ApplyQuantized<T>(in, out, [&d](int32_t q) {
        const int32_t r = d.zeroPointOut + MultiplyByQuantizedMultiplier(q - d.zeroPointIn, d.mult);
        return ClampToRange(r, d.range);
    });
}

inline Status EvalClampActivation(KernelContext& context, const Node& node) {
    const auto& d = GetOpData<UnaryOpData>(node);
    const Tensor& in = *context.Input(node, 0);
    Tensor& out = *context.Output(node, 0);
    return DispatchFloatOrQuantized8(
            node, in.type,
            [&] {
                const float lo = d.floatLo, hi = d.floatHi;
                ApplyFloat(in, out, [lo, hi](float x) { return x < lo ? lo : (x > hi ? hi : x); });
            },
            [&](auto type) { EvalClampQuantized<decltype(type)>(in, out, d); });
}

/// Prepare and Eval of an element-wise y = F(x) on float32 only.
template <float (*F)(float)>
struct FloatUnaryKernel {
    static Status Prepare(KernelContext& context, const Node& node) {
        RETURN_IF_ERROR(PrepareUnaryShape(context, node));
        const ElementType type = context.Input(node, 0)->type;
        return type == ElementType::FLOAT32 ? Status::Ok() : UnsupportedType(node, type);
    }
    static Status Eval(KernelContext& context, const Node& node) {
        ApplyFloat(*context.Input(node, 0), *context.Output(node, 0), [](float x) { return F(x); });
        return Status::Ok();
    }
};

/// Prepare and Eval of an element-wise y = F(x) on float32, and on uint8/int8 through a
/// 256-entry table built at Prepare.
template <float (*F)(float)>
struct TabledUnaryKernel {
    static Status Prepare(KernelContext& context, const Node& node) {
        RETURN_IF_ERROR(PrepareUnaryShape(context, node));
        const Tensor& in = *context.Input(node, 0);
        if (in.type == ElementType::FLOAT32) return Status::Ok();
        if (!IsQuantized8(in.type)) return UnsupportedType(node, in.type);
        BuildTable(in, *context.Output(node, 0), GetOpData<UnaryOpData>(node), F);
        return Status::Ok();
    }
    static Status Eval(KernelContext& context, const Node& node) {
        const Tensor& in = *context.Input(node, 0);
        Tensor& out = *context.Output(node, 0);
        if (in.type == ElementType::FLOAT32) {
            ApplyFloat(in, out, F);
        } else if (IsQuantized8(in.type)) {
            ApplyTable(in, out, GetOpData<UnaryOpData>(node));
        } else {
            return UnsupportedType(node, in.type, "eval");
        }
        return Status::Ok();
    }
};

/// Declares the registration record of `KERNEL` (FloatUnaryKernel or TabledUnaryKernel).
#define ENGINE_TFLITE_UNARY_KERNEL_REGISTRATION(Name, NAME_STRING, KERNEL)                 \
    const KernelRegistration* Register_##Name() {                                          \
        static const KernelRegistration registration{NAME_STRING,                          \
                misc::NewOpData<misc::UnaryOpData>, misc::DeleteOpData<misc::UnaryOpData>, \
                KERNEL::Prepare, KERNEL::Eval};                                            \
        return &registration;                                                              \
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
