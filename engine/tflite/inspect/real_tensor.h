// A tensor's values as real numbers in double precision (8-bit and int32 data dequantized).
#pragma once

#include <vector>

#include "engine/core/status.h"
#include "engine/tflite/kernel_api.h"

namespace engine::tflite::inspect {

/// Values in row-major order with the shape, type and quantization of the tensor they came
/// from. `present` is false for an omitted optional input.
struct RealTensor {
    bool present = false;
    ElementType type = ElementType::FLOAT32;
    Shape shape;
    Quantization quantization;
    std::vector<double> values;

    int64_t NumElements() const { return static_cast<int64_t>(values.size()); }
    /// Stored value of element i (quantization undone; the value itself when unquantized).
    double Stored(int64_t i) const;
};

/// Reads a tensor as real values: scale * (q - zero point), per channel where the
/// quantization is; unquantized integers, booleans and float16 as their values. Fails for
/// types without numeric values (strings, resources) and for missing data.
Expected<RealTensor> ToReal(const Tensor& tensor);

/// Step of one quantized unit of an 8- or 16-bit tensor quantized per tensor; 0 otherwise.
double QuantizationStep(const Tensor& tensor);

}  // namespace engine::tflite::inspect
