// The multiply-adds one invoke of a model does: CONV_2D, DEPTHWISE_CONV_2D, FULLY_CONNECTED,
// TRANSPOSE_CONV and BATCH_MATMUL from the shapes in the file.
#pragma once

#include <cstdint>
#include <span>

#include "engine/tflite/kernel_api.h"
#include "engine/tflite/model/model.h"

namespace bench {

struct ModelWork {
    /// Every multiply-add of the dense layers.
    double denseMacs = 0.0;
    /// The same with the 1 × 1 convolutions that run sparse (weights at most half non-zero)
    /// counted on their non-zero weights only: the work the fast path executes.
    double executedMacs = 0.0;
    /// True when the convolutions take 8-bit activations (the int8 peak applies).
    bool quantized = false;
};

/// The dense multiply-adds of one operator from its input shapes (input, filter, and for
/// TRANSPOSE_CONV the activations third) and its first output's shape; 0 for other operators.
double OperatorMacs(engine::tflite::BuiltinOperator code,
        std::span<const engine::tflite::Shape* const> inputs, const engine::tflite::Shape& output);

/// From the first subgraph's static shapes (dimensions of -1 count as 1), over the operators
/// the graph outputs `neededOutputs` depend on (indices into the graph's outputs; empty = all
/// outputs), as the interpreter plans them after SetOutputsNeeded.
ModelWork CountModelWork(
        const engine::tflite::Model& model, std::span<const int> neededOutputs = {});

}  // namespace bench
