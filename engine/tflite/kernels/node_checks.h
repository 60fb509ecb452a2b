// Prepare-time checks shared by the kernels: tensors present, types alike, quantization
// usable, axes in range, outputs sized.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "engine/core/status.h"
#include "engine/tflite/kernel_api.h"
#include "engine/tflite/kernels/quantization_util.h"

namespace engine::tflite::misc {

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
                    "constant input " + std::to_string(i) + " holds " + std::to_string(t->bytes) +
                            " bytes, " + t->shape.ToString() + " needs " + std::to_string(needed) +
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

/// "input type X is not supported" at Prepare, for kernels that name their input's type.
inline Status UnsupportedInputType(const Node& node, ElementType type) {
    return NodeUnsupported(node, "prepare",
            std::string("input type ") + ElementTypeName(type) + " is not supported");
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

/// Resizes output `i` when it is dynamic (its shape known only at Eval), else leaves it.
inline Status ResizeOutputIfDynamic(
        KernelContext& context, const Node& node, int i, const Shape& shape) {
    if (!context.Output(node, i)->isDynamic) return Status::Ok();
    return ResizeNodeOutput(context, node, i, shape);
}

/// The clamp of a fused activation on a float output.
inline Status FloatActivationRange(const Node& node, FusedActivation activation, FloatRange& out) {
    auto range = ComputeFloatActivationRange(activation);
    if (!range.ok()) return NodeError(node, "prepare", range.status().message());
    out = *range;
    return Status::Ok();
}

/// The clamp of a fused activation on a uint8 or int8 `output`, in its quantized units.
inline Status QuantizedActivationRange(
        const Node& node, FusedActivation activation, const Tensor& output, QuantizedRange& out) {
    const float scale = output.quantization.Scale();
    const int32_t zeroPoint = output.quantization.ZeroPoint();
    auto range = output.type == ElementType::UINT8
            ? ComputeQuantizedActivationRange<uint8_t>(activation, scale, zeroPoint)
            : ComputeQuantizedActivationRange<int8_t>(activation, scale, zeroPoint);
    if (!range.ok()) return NodeError(node, "prepare", range.status().message());
    out = *range;
    return Status::Ok();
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

/// Fails unless input 0 and output 0 have the same type and a fixed element size.
inline Status RequireMovableTypes(const Node& node, const Tensor& in, const Tensor& out) {
    RETURN_IF_ERROR(RequireSameType(node, in, out));
    if (ElementSize(in.type) == 0) return UnsupportedType(node, in.type);
    return Status::Ok();
}

}  // namespace engine::tflite::misc
