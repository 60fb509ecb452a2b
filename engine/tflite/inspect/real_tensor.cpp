// A tensor's values as real numbers in double precision.

#include "engine/tflite/inspect/real_tensor.h"

#include <cmath>
#include <cstring>
#include <string>

#include "engine/tflite/kernels/half_float.h"

namespace engine::tflite::inspect {
namespace {

// Turns a tensor's raw buffer into doubles and, where it holds quantized integers, into real
// units. ToReal drives the work: it rejects types and buffers it cannot read, sizes the value
// vector, has ReadStoredValues fill it by element type, then lets Dequantize rescale it in place.
// The vector must have its final size before reading, because its size is the loop bound of the
// read. Stored and QuantizationStep serve callers that need to get from real units back to
// quantized ones.
template <typename T>
void ReadValues(const Tensor& tensor, std::vector<double>& values) {
    const T* data = tensor.Data<T>();
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<double>(data[i]);
}

// The stored values as they are, one double per element.
Status ReadStoredValues(const Tensor& tensor, std::vector<double>& values) {
    switch (tensor.type) {
        case ElementType::FLOAT32:
            ReadValues<float>(tensor, values);
            break;
        case ElementType::FLOAT64:
            ReadValues<double>(tensor, values);
            break;
        case ElementType::INT8:
            ReadValues<int8_t>(tensor, values);
            break;
        case ElementType::UINT8:
            ReadValues<uint8_t>(tensor, values);
            break;
        case ElementType::INT16:
            ReadValues<int16_t>(tensor, values);
            break;
        case ElementType::UINT16:
            ReadValues<uint16_t>(tensor, values);
            break;
        case ElementType::INT32:
            ReadValues<int32_t>(tensor, values);
            break;
        case ElementType::UINT32:
            ReadValues<uint32_t>(tensor, values);
            break;
        // A double holds integers exactly only up to 2^53, so larger 64-bit values are rounded
        // here.
        case ElementType::INT64:
            ReadValues<int64_t>(tensor, values);
            break;
        case ElementType::UINT64:
            ReadValues<uint64_t>(tensor, values);
            break;
        // Read as bytes, so a nonzero byte other than 1 keeps its number.
        case ElementType::BOOL:
            ReadValues<uint8_t>(tensor, values);
            break;
        // The elements are 16-bit patterns, not integers, so each one is decoded before it is
        // widened.
        case ElementType::FLOAT16: {
            const auto* data = tensor.Data<uint16_t>();
            for (size_t i = 0; i < values.size(); ++i) values[i] = misc::HalfToFloat(data[i]);
            break;
        }
        default:
            return Unsupported(std::string("failed to read tensor \"") + tensor.name + "\": type " +
                    ElementTypeName(tensor.type) + " is not read");
    }
    return Status::Ok();
}

// Per-channel parameters must name an axis of the shape and give one scale and zero point per
// index along it.
Status CheckPerChannelParameters(const Tensor& tensor) {
    const Quantization& q = tensor.quantization;
    const int rank = tensor.Rank();
    const int axis = q.quantizedDimension;
    // The range test on the axis comes first, so Dim is never asked for an axis outside the shape.
    // For shape [2, 3, 4] and axis 1, three scales and three zero points are required.
    if (q.IsPerChannel() &&
            (axis < 0 || axis >= rank || tensor.Dim(axis) != static_cast<int32_t>(q.scale.size()) ||
                    q.zeroPoint.size() != q.scale.size())) {
        return InvalidArgument("failed to read tensor \"" + tensor.name +
                "\": " + std::to_string(q.scale.size()) + " scales do not match shape " +
                tensor.shape.ToString());
    }
    return Status::Ok();
}

// scale × (stored - zero point), per channel where the parameters are per channel.
void Dequantize(const Tensor& tensor, std::vector<double>& values) {
    const Quantization& q = tensor.quantization;
    const int rank = tensor.Rank();
    const int axis = q.quantizedDimension;
    int64_t inner = 1;
    if (q.IsPerChannel()) {
        // Counts the elements that share one index along the axis. For shape [2, 3, 4] and axis 1
        // it is 4, so element 17 gives 17 / 4 = 4 and 4 % 3 = channel 1. A zero dimension leaves
        // no values, so the division by inner is not reached.
        for (int d = axis + 1; d < rank; ++d) inner *= tensor.Dim(d);
    }
    const int64_t channels = static_cast<int64_t>(q.scale.size());
    for (int64_t i = 0; i < static_cast<int64_t>(values.size()); ++i) {
        const int64_t c = q.IsPerChannel() ? (i / inner) % channels : 0;
        // A channel without a zero point counts as 0.
        const double zeroPoint = c < static_cast<int64_t>(q.zeroPoint.size())
                ? static_cast<double>(q.zeroPoint[c])
                : 0.0;
        // With scale 0.5 and zero point 10, a stored 14 becomes 2.0.
        values[i] = static_cast<double>(q.scale[c]) * (values[i] - zeroPoint);
    }
}

}  // namespace

double RealTensor::Stored(int64_t i) const {
    if (!quantization.IsQuantized() || quantization.IsPerChannel()) return values[i];
    // Inverts the per-tensor formula: 2.0 with scale 0.5 and zero point 10 gives 14. The result is
    // not rounded, so it may miss an integer by a tiny fraction.
    return values[i] / quantization.scale[0] + static_cast<double>(quantization.ZeroPoint());
}

Expected<RealTensor> ToReal(const Tensor& tensor) {
    RealTensor real;
    real.present = true;
    real.type = tensor.type;
    real.shape = tensor.shape;
    real.quantization = tensor.quantization;
    const int64_t count = tensor.NumElements();
    const size_t elementSize = ElementSize(tensor.type);
    // Must precede the size test below, which an element size of 0 would satisfy with any buffer.
    if (elementSize == 0) {
        return Unsupported(std::string("failed to read tensor \"") + tensor.name + "\": type " +
                ElementTypeName(tensor.type) + " has no numeric values");
    }
    const bool dense = tensor.data != nullptr && tensor.sparsity == nullptr &&
            tensor.bytes >= static_cast<size_t>(count) * elementSize;
    // An empty tensor may have no data and yields an empty vector.
    if (count > 0 && !dense) {
        return InvalidArgument("failed to read tensor \"" + tensor.name + "\": no dense data");
    }
    real.values.resize(static_cast<size_t>(count));
    RETURN_IF_ERROR(ReadStoredValues(tensor, real.values));
    const Quantization& q = tensor.quantization;
    // These types keep their stored values even when quantization parameters are attached.
    if (!q.IsQuantized() || tensor.type == ElementType::FLOAT32 ||
            tensor.type == ElementType::FLOAT16 || tensor.type == ElementType::BOOL) {
        return real;
    }
    // Has to pass before Dequantize, which indexes scales by channel without checking.
    RETURN_IF_ERROR(CheckPerChannelParameters(tensor));
    Dequantize(tensor, real.values);
    return real;
}

double QuantizationStep(const Tensor& tensor) {
    const bool narrow = tensor.type == ElementType::INT8 || tensor.type == ElementType::UINT8 ||
            tensor.type == ElementType::INT16;
    // Per-channel tensors have one scale per channel, hence no single step to return.
    if (!narrow || !tensor.IsQuantized() || tensor.quantization.IsPerChannel()) return 0.0;
    return tensor.quantization.scale[0];
}

}  // namespace engine::tflite::inspect
