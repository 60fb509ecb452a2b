// Output reading: shape checks and dequantization of 8-bit outputs.
#include "vision/tensor_output.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace vision {

namespace {

// These helpers let models with float or 8-bit outputs be handled alike. OutputShape is meant for
// setup: it rejects a rank or element type the callers cannot use, so they may index the
// dimensions directly. ReadOutputAsFloats runs after each inference, looks up the type again and
// either copies the bytes or dequantizes them.
bool IsReadable(platform::TensorElementType type) {
    return type == platform::TensorElementType::FLOAT32 ||
            type == platform::TensorElementType::UINT8 || type == platform::TensorElementType::INT8;
}

}  // namespace

std::vector<int> OutputShape(const platform::Interpreter& interpreter, int index, int minRank) {
    const platform::TensorInfo info = interpreter.GetOutputTensorInfo(index);
    if (static_cast<int>(info.shape.size()) < minRank) {
        throw std::out_of_range("output \"" + info.name + "\" has " +
                std::to_string(info.shape.size()) + " dimensions, " + std::to_string(minRank) +
                " are needed");
    }
    if (!IsReadable(info.type)) {
        throw std::invalid_argument("output \"" + info.name + "\" is not float32, uint8 or int8");
    }
    return info.shape;
}

void ReadOutputAsFloats(
        const platform::Interpreter& interpreter, int index, std::vector<float>& out) {
    const platform::TensorInfo info = interpreter.GetOutputTensorInfo(index);
    const std::span<const std::byte> bytes = interpreter.OutputTensorBytes(index);
    const auto count = static_cast<std::size_t>(info.ElementCount());
    // The vector is resized before the byte count is checked, so a throw below can leave it
    // resized but not filled.
    out.resize(count);
    switch (info.type) {
        case platform::TensorElementType::FLOAT32:
            // Too few bytes leaves the switch for the error at the end, before anything is read
            // past the tensor.
            if (bytes.size() < count * sizeof(float)) break;
            std::memcpy(out.data(), bytes.data(), count * sizeof(float));
            return;
        case platform::TensorElementType::UINT8:
        case platform::TensorElementType::INT8: {
            if (bytes.size() < count) break;
            // Without quantization parameters the scale is 1, so the raw value is only shifted by
            // the reported zero point.
            const float scale = info.quantization.isQuantized() ? info.quantization.scale() : 1.0f;
            const auto zeroPoint = static_cast<float>(info.quantization.zeroPoint());
            const bool isSigned = info.type == platform::TensorElementType::INT8;
            for (std::size_t i = 0; i < count; ++i) {
                const auto byte = static_cast<std::uint8_t>(bytes[i]);
                // The same bits mean different numbers: byte 0xFF is 255 as uint8 and -1 as int8.
                const float q = isSigned ? static_cast<float>(static_cast<std::int8_t>(byte))
                                         : static_cast<float>(byte);
                // With scale 0.5 and zero point 128, a uint8 value of 200 becomes 0.5 * (200 -
                // 128) = 36.
                out[i] = scale * (q - zeroPoint);
            }
            return;
        }
        default:
            throw std::invalid_argument(
                    "output \"" + info.name + "\" is not float32, uint8 or int8");
    }
    throw std::runtime_error("output \"" + info.name + "\" holds fewer bytes than its shape");
}

}  // namespace vision
