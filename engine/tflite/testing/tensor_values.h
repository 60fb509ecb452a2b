// C++ values as tensor data, for code that builds tensors in tests and tools: their element
// type and their raw bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "engine/tflite/kernel_api.h"

namespace engine::tflite::testing {

/// The element type matching a C++ type (uint16_t stands for FLOAT16 bits); any other type
/// does not compile.
template <typename T>
constexpr ElementType ElementTypeOf() {
    if constexpr (std::is_same_v<T, float>)
        return ElementType::FLOAT32;
    else if constexpr (std::is_same_v<T, int32_t>)
        return ElementType::INT32;
    else if constexpr (std::is_same_v<T, uint8_t>)
        return ElementType::UINT8;
    else if constexpr (std::is_same_v<T, int8_t>)
        return ElementType::INT8;
    else if constexpr (std::is_same_v<T, int16_t>)
        return ElementType::INT16;
    else if constexpr (std::is_same_v<T, int64_t>)
        return ElementType::INT64;
    else if constexpr (std::is_same_v<T, bool>)
        return ElementType::BOOL;
    else if constexpr (std::is_same_v<T, uint16_t>)
        return ElementType::FLOAT16;
    else if constexpr (std::is_same_v<T, double>)
        return ElementType::FLOAT64;
    else
        static_assert(sizeof(T) == 0, "no element type for this C++ type");
}

/// The little-endian bytes of `values` as a tensor holds them (a bool is one byte, 0 or 1).
template <typename T>
std::vector<uint8_t> ValueBytes(const std::vector<T>& values) {
    std::vector<uint8_t> bytes(values.size() * sizeof(T));
    if constexpr (std::is_same_v<T, bool>) {
        for (std::size_t i = 0; i < values.size(); ++i) bytes[i] = values[i] ? 1 : 0;
    } else if (!values.empty()) {
        std::memcpy(bytes.data(), values.data(), bytes.size());
    }
    return bytes;
}

}  // namespace engine::tflite::testing
