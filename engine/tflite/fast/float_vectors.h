// Float vectors of the compiler's vector extension for our own kernels: one source that each
// target-attributed build (AVX-512, AVX2, the baseline) turns into its own instructions, with
// unaligned loads and stores.
#pragma once

#include <cstdint>
#include <cstring>

namespace engine::tflite::fast {

using Vec4 = float __attribute__((vector_size(16)));
using Vec8 = float __attribute__((vector_size(32)));
using Vec16 = float __attribute__((vector_size(64)));

template <typename V>
constexpr int64_t LanesOf = static_cast<int64_t>(sizeof(V) / sizeof(float));

template <typename V>
__attribute__((always_inline)) inline V LoadAs(const float* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename V>
__attribute__((always_inline)) inline void StoreAs(float* p, V v) {
    std::memcpy(p, &v, sizeof v);
}

/// Every lane `s`.
template <typename V>
__attribute__((always_inline)) inline V Broadcast(float s) {
    return V{} + s;
}

}  // namespace engine::tflite::fast
