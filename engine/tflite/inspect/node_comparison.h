// Runs a model node by node and measures each node's outputs against a float64
// re-evaluation of that node from its actual inputs, and against reference tensors.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/core/status.h"
#include "engine/tflite/interpreter.h"
#include "engine/tflite/kernel_api.h"

namespace engine::tflite::inspect {

struct ComparisonTolerance {
    /// Allowed distance of an 8/16-bit quantized output, in quantization steps.
    double steps = 1.0;
    /// Allowed distance of a float output from its float64 re-evaluation, relative to
    /// max(1, max |re-evaluated value|).
    double float64Relative = 1e-4;
    /// Allowed distance of a float output from its reference tensor, relative to
    /// max(1, max |reference value|). A float tensor computed by DEQUANTIZE also passes
    /// within `steps` steps of its input's quantization.
    double referenceRelative = 1e-3;
    /// Keep every written tensor's data in the report (ComparisonReport::data).
    bool keepData = false;
};

/// How far one tensor lies from what it is compared with.
struct Distance {
    bool compared = false;
    double maxAbs = 0.0;      // real units
    double steps = 0.0;       // maxAbs in quantization steps (0 when the tensor has none)
    int64_t over = 0;         // elements beyond the tolerance
    int64_t worstIndex = -1;  // element with the largest difference
    double tolerance = 0.0;   // real units
    std::string note;         // why the comparison was not made
    bool Departs() const { return compared && over > 0; }
};

/// One output tensor of one node.
struct TensorReport {
    int node = 0;
    std::string op;
    int32_t tensor = 0;
    std::string name;
    ElementType type = ElementType::FLOAT32;
    Shape shape;
    double step = 0.0;  // quantization step of the tensor, or of DEQUANTIZE's input
    Distance float64;
    Distance reference;
};

struct ComparisonReport {
    /// In execution order.
    std::vector<TensorReport> tensors;
    /// Index into `tensors` of the first one departing from its float64 re-evaluation (a node
    /// computing wrongly from its own inputs), or -1.
    int firstFloat64Departure = -1;
    /// Index into `tensors` of the first one departing from its reference tensor, or -1.
    int firstReferenceDeparture = -1;
    /// Operators run that have no float64 evaluation.
    std::vector<std::string> notEvaluated;
    /// Raw data of every tensor a node wrote, by tensor index (filled when asked for).
    std::map<int32_t, std::vector<uint8_t>> data;
};

/// Sets `inputs` (raw bytes per graph input, in input order; sizes must match) into a fresh
/// interpreter built with `config` (its observer is replaced), runs it once and compares every
/// node's outputs. `references` maps tensor indices to raw tensor data of the tensor's own
/// type and size. Fails when the interpreter cannot be built or run, or an input size differs.
Expected<ComparisonReport> CompareNodes(std::shared_ptr<const Model> model,
        InterpreterConfig config, std::span<const std::vector<uint8_t>> inputs,
        const std::map<int32_t, std::vector<uint8_t>>& references,
        const ComparisonTolerance& tolerance = {});

}  // namespace engine::tflite::inspect
