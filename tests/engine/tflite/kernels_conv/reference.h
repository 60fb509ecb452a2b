// Test-side references for the convolution-family kernels: seeded random data, an independent
// integer requantization written from the arithmetic rules, and float comparison helpers.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace engine::tflite::testing {

inline std::vector<float> RandomFloats(size_t n, float lo, float hi, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(lo, hi);
    std::vector<float> v(n);
    for (float& x : v) x = dist(rng);
    return v;
}

template <typename T>
std::vector<T> RandomInts(size_t n, int32_t lo, int32_t hi, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32_t> dist(lo, hi);
    std::vector<T> v(n);
    for (T& x : v) x = static_cast<T>(dist(rng));
    return v;
}

/// (M, shift) with real ~= M * 2^(shift - 31), M in [2^30, 2^31): found by scaling the real
/// value into [0.5, 1) with exact power-of-two steps, then rounding half away from zero.
struct RefMultiplier {
    int64_t m = 0;
    int shift = 0;
};
inline RefMultiplier RefQuantizeMultiplier(double real) {
    if (real == 0.0) return {};
    int shift = 0;
    while (real >= 1.0) {
        real /= 2.0;
        ++shift;
    }
    while (real < 0.5) {
        real *= 2.0;
        --shift;
    }
    int64_t m = static_cast<int64_t>(std::round(real * 2147483648.0));
    if (m == (int64_t{1} << 31)) {
        m /= 2;
        ++shift;
    }
    if (shift < -31) return {};
    return {m, shift};
}

/// acc * M * 2^(shift - 31): first the doubling high multiply rounded half away from zero (on
/// acc * 2^max(shift, 0)), then a right shift by max(-shift, 0) rounded half away from zero.
inline int32_t RefRequantize(int64_t acc, RefMultiplier m) {
    const int left = m.shift > 0 ? m.shift : 0;
    const int right = m.shift > 0 ? 0 : -m.shift;
    const int64_t x = acc * (int64_t{1} << left);
    // High multiply: round(x * M / 2^31), ties away from zero.
    const __int128 p = static_cast<__int128>(x) * m.m;
    const __int128 half = static_cast<__int128>(1) << 30;
    __int128 high = p >= 0 ? (p + half) >> 31 : -((-p + half - 1) >> 31);
    if (high > std::numeric_limits<int32_t>::max()) high = std::numeric_limits<int32_t>::max();
    auto h = static_cast<int64_t>(high);
    if (right == 0) return static_cast<int32_t>(h);
    const int64_t div = int64_t{1} << right;
    const int64_t q = h >= 0 ? (h + div / 2) / div : -((-h + div / 2) / div);
    return static_cast<int32_t>(q);
}

inline int32_t Clamp(int32_t v, int32_t lo, int32_t hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

/// Float requantization of the MAC kernels: the accumulator as float times
/// s_in * s_w / s_out (float arithmetic, in that order), rounded half to even, plus the zero
/// point, clamped to [lo, hi].
inline int32_t RefRequantizeFloat(int64_t acc, float inScale, float wScale, float outScale,
        int32_t zeroPoint, int32_t lo, int32_t hi) {
    const float scale = inScale * wScale / outScale;
    const double v = static_cast<double>(static_cast<float>(acc) * scale);
    const double fl = std::floor(v);
    double r = fl;
    if (v - fl > 0.5) r = fl + 1;
    if (v - fl == 0.5) r = std::fmod(fl, 2.0) == 0.0 ? fl : fl + 1;
    const double q = r + zeroPoint;
    return q < lo ? lo : (q > hi ? hi : static_cast<int32_t>(q));
}

/// Expects |actual - expected| <= tolerance[i] for every element.
inline void ExpectAllNear(const std::vector<float>& actual, const std::vector<double>& expected,
        const std::vector<double>& tolerance) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        ASSERT_NEAR(actual[i], expected[i], tolerance[i]) << "element " << i;
    }
}

}  // namespace engine::tflite::testing
