// Re-evaluates one node in double precision from the real values of its inputs: what the
// operator computes with no rounding, to measure how far a kernel's output lies from it.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "engine/core/status.h"
#include "engine/tflite/inspect/real_tensor.h"
#include "engine/tflite/kernel_api.h"

namespace engine::tflite::inspect {

/// True when EvaluateFloat64 handles nodes of this operator.
bool CanEvaluateFloat64(BuiltinOperator op);

/// Names of the operators EvaluateFloat64 handles ("ADD", "CONV_2D", ...), sorted.
std::vector<std::string> Float64Operators();

/// Computes the node's outputs in double from `inputs` (one per node input, `present` false for
/// omitted ones). `outputs` are the node's output tensors as the kernel left them: they give
/// the shapes, types and quantization of the results. Quantized results are clamped to the
/// range their type can hold (not rounded); integer results follow the operator's integer
/// rule (truncation for CAST, flooring for FLOOR_DIV). Fails (UNSUPPORTED) for other
/// operators, and with INVALID_ARGUMENT when inputs and outputs do not fit together.
Expected<std::vector<RealTensor>> EvaluateFloat64(const Node& node,
        std::span<const RealTensor> inputs, std::span<const Tensor* const> outputs);

}  // namespace engine::tflite::inspect
