// Shared pieces of the misc kernel tests: kernel declarations, seeded data and an N-d index
// helper for straight-from-the-definition references.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "engine/tflite/kernel_api.h"
#include "tests/engine/tflite/kernel_test_util.h"

namespace engine::tflite {

// Expands the op list into one registration-function declaration per kernel, then supplies what
// the kernel tests share: seeded inputs, row-major index arithmetic and tolerance checks. Builtin
// and custom entries expand to the same declaration, so the first macro argument is dropped. The
// index helpers let a test walk every output position, map it back to an input element and
// compare, without relying on kernel code.
#define TFLITE_BUILTIN(code, Name) const KernelRegistration* Register_##Name();
#define TFLITE_CUSTOM(customName, Name) const KernelRegistration* Register_##Name();
#include "engine/tflite/kernels/misc_ops.inc"
#undef TFLITE_BUILTIN
#undef TFLITE_CUSTOM

namespace misctest {

using testing::KernelTester;
using testing::OptionsBuilder;
using testing::QuantParams;

// A new generator per call makes the data depend on the arguments alone, so a failure repeats. Two
// calls with equal arguments return equal vectors; vary the seed for independent inputs.
inline std::vector<float> RandomFloats(size_t n, float lo, float hi, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(lo, hi);
    std::vector<float> v(n);
    for (float& x : v) x = dist(rng);
    return v;
}

// Both bounds are inclusive and must fit T. Values are drawn as int32_t and then narrowed, because
// the standard distribution does not support 8-bit types.
template <typename T>
std::vector<T> RandomInts(size_t n, int32_t lo, int32_t hi, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32_t> dist(lo, hi);
    std::vector<T> v(n);
    for (T& x : v) x = static_cast<T>(dist(rng));
    return v;
}

inline std::vector<int> ToVector(const Shape& s) {
    return {s.begin(), s.end()};
}

// Empty dims give 1, the element count of a scalar.
inline int64_t Count(const std::vector<int>& dims) {
    int64_t n = 1;
    for (int d : dims) n *= d;
    return n;
}

/// Multi-index of flat position `flat` in row-major `dims`.
inline std::vector<int> Unflatten(int64_t flat, const std::vector<int>& dims) {
    std::vector<int> idx(dims.size());
    // The last dimension varies fastest, so it is peeled off first: 7 in {2, 3, 4} gives 3, then
    // 1, then 0, that is {0, 1, 3}. No dimension may be zero.
    for (size_t k = dims.size(); k-- > 0;) {
        idx[k] = static_cast<int>(flat % dims[k]);
        flat /= dims[k];
    }
    return idx;
}

// Inverse of Unflatten: {0, 1, 3} in {2, 3, 4} accumulates 0, 1, 7.
inline int64_t Flatten(const std::vector<int>& idx, const std::vector<int>& dims) {
    int64_t flat = 0;
    for (size_t k = 0; k < dims.size(); ++k) flat = flat * dims[k] + idx[k];
    return flat;
}

/// Element of a right-aligned broadcast operand for output index `outIdx`.
inline int64_t BroadcastIndex(const std::vector<int>& outIdx, const std::vector<int>& dims) {
    std::vector<int> idx(dims.size());
    // The operand's rank must not exceed the output's, or this unsigned difference wraps. For
    // outIdx {1, 2, 4} and dims {3, 1} the offset is 1 and idx becomes {2, 0}.
    const size_t offset = outIdx.size() - dims.size();
    for (size_t k = 0; k < dims.size(); ++k) idx[k] = dims[k] == 1 ? 0 : outIdx[offset + k];
    return Flatten(idx, dims);
}

/// Float closeness relative to the value's magnitude.
inline void ExpectNear(const std::vector<float>& actual, const std::vector<double>& expected,
        double relTol, const char* what) {
    // A fatal assertion leaves only this helper; the calling test carries on.
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (size_t i = 0; i < actual.size(); ++i) {
        // NaN compares unequal to everything, so it needs its own check.
        if (std::isnan(expected[i])) {
            EXPECT_TRUE(std::isnan(actual[i])) << what << " at " << i;
            continue;
        }
        // The floor of 1.0 makes the tolerance absolute for small values, where a purely relative
        // one would shrink to nothing.
        EXPECT_NEAR(actual[i], expected[i], relTol * std::max(1.0, std::fabs(expected[i])))
                << what << " at " << i;
    }
}

/// Every quantized value within `steps` of round(expected / scale) + zp.
template <typename T>
void ExpectWithinSteps(const std::vector<T>& actual, const std::vector<double>& expectedReal,
        float scale, int32_t zp, int steps, const char* what) {
    ASSERT_EQ(actual.size(), expectedReal.size()) << what;
    for (size_t i = 0; i < actual.size(); ++i) {
        double q = std::round(expectedReal[i] / scale) + zp;
        // Saturates as the output type does: an expected 300 becomes 255 for uint8_t.
        q = std::min<double>(
                std::max<double>(q, std::numeric_limits<T>::min()), std::numeric_limits<T>::max());
        EXPECT_LE(std::fabs(static_cast<double>(actual[i]) - q), steps)
                << what << " at " << i << " (expected real " << expectedReal[i] << ")";
    }
}

inline bool Contains(const Status& s, const std::string& text) {
    return s.message().find(text) != std::string::npos;
}

}  // namespace misctest
}  // namespace engine::tflite
