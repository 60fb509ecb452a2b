// CAST: element-wise C-style type conversion between the numeric types and bool: floats
// truncate towards zero (saturating, NaN -> 0), integers wrap, bool is 0/1.

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "engine/tflite/kernels/node_checks.h"
#include "engine/tflite/kernels/op_data.h"

namespace engine::tflite {
namespace {

template <typename To, typename From>
To Convert(From v) {
    if constexpr (std::is_same_v<To, bool>) {
        return v != From{};
    } else if constexpr (std::is_floating_point_v<From> && std::is_integral_v<To>) {
        // Out-of-range float -> int conversion is undefined in C++; saturate instead.
        if (std::isnan(v)) return To{0};
        if (v <= static_cast<From>(std::numeric_limits<To>::min())) {
            return std::numeric_limits<To>::min();
        }
        if (v >= static_cast<From>(std::numeric_limits<To>::max())) {
            return std::numeric_limits<To>::max();
        }
        return static_cast<To>(v);
    } else if constexpr (std::is_integral_v<From> && std::is_integral_v<To>) {
        // Modular conversion (well defined since C++20).
        return static_cast<To>(v);
    } else {
        return static_cast<To>(v);
    }
}

// Bool tensors are read and written as bytes, so a stored byte other than 0/1 still reads as
// true instead of being an invalid bool.
template <typename T>
using Storage = std::conditional_t<std::is_same_v<T, bool>, uint8_t, T>;

template <typename To, typename From>
void Run(const Tensor& in, Tensor& out) {
    const int64_t n = in.NumElements();
    const auto* src = in.Data<Storage<From>>();
    auto* dst = out.Data<Storage<To>>();
    for (int64_t i = 0; i < n; ++i) {
        if constexpr (std::is_same_v<From, bool>) {
            dst[i] = static_cast<Storage<To>>(Convert<To, bool>(src[i] != 0));
        } else {
            dst[i] = static_cast<Storage<To>>(Convert<To, From>(src[i]));
        }
    }
}

// Calls f(From{}) for the source type; false when unsupported.
template <typename F>
bool WithType(ElementType type, F&& f) {
    switch (type) {
        case ElementType::FLOAT32:
            f(float{});
            return true;
        case ElementType::FLOAT64:
            f(double{});
            return true;
        case ElementType::INT32:
            f(int32_t{});
            return true;
        case ElementType::INT64:
            f(int64_t{});
            return true;
        case ElementType::UINT8:
            f(uint8_t{});
            return true;
        case ElementType::INT8:
            f(int8_t{});
            return true;
        case ElementType::INT16:
            f(int16_t{});
            return true;
        case ElementType::UINT16:
            f(uint16_t{});
            return true;
        case ElementType::UINT32:
            f(uint32_t{});
            return true;
        case ElementType::UINT64:
            f(uint64_t{});
            return true;
        case ElementType::BOOL:
            f(bool{});
            return true;
        default:
            return false;
    }
}

Status Prepare(KernelContext& context, const Node& node) {
    RETURN_IF_ERROR(misc::RequireTensors(node, context, 1, 1));
    const Tensor& in = *context.Input(node, 0);
    const Tensor& out = *context.Output(node, 0);
    if (!WithType(in.type, [](auto) {})) return misc::UnsupportedType(node, in.type);
    if (!WithType(out.type, [](auto) {})) return misc::UnsupportedType(node, out.type);
    return misc::ResizeNodeOutput(context, node, 0, in.shape);
}

Status Eval(KernelContext& context, const Node& node) {
    const Tensor& in = *context.Input(node, 0);
    Tensor& out = *context.Output(node, 0);
    const bool ok = WithType(in.type, [&](auto from) {
        WithType(out.type, [&](auto to) { Run<decltype(to), decltype(from)>(in, out); });
    });
    return ok ? Status::Ok() : misc::UnsupportedType(node, in.type, "eval");
}

}  // namespace

ENGINE_TFLITE_STATELESS_REGISTRATION(Cast, "CAST")

}  // namespace engine::tflite
