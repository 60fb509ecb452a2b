// Seeded random tensor contents for the fast-path tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace engine::tflite::testing {

/// `n` values uniform in [-1, 1) from `seed`; with `density` < 1 about that share of them is
/// kept and the rest are zero (pruned weights).
inline std::vector<float> RandomValues(size_t n, uint32_t seed, double density = 1.0) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::uniform_real_distribution<double> keep(0.0, 1.0);
    std::vector<float> v(n);
    for (float& x : v) x = density >= 1.0 || keep(rng) < density ? value(rng) : 0.0f;
    return v;
}

/// `n` integers spread over the whole range of T (8-bit tensor contents) from `seed`.
template <typename T>
std::vector<T> RandomIntegers(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> dist(
            std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
    std::vector<T> v(n);
    for (T& x : v) x = static_cast<T>(dist(rng));
    return v;
}

}  // namespace engine::tflite::testing
