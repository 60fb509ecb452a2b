// The fast pooling nodes against the reference kernels: SAME and VALID windows, strides,
// channel counts off the vector width, fused activations, NaN taps in a maximum, and the
// overlapping windows that stay on the reference's reduction tables.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "engine/tflite/fast/fast_ops.h"
#include "engine/tflite/fast/omp_thread_pool.h"
#include "tests/engine/tflite/kernel_test_util.h"

namespace engine::tflite::fast {
namespace {

using testing::KernelTester;
using testing::OptionsBuilder;

// One pooling node over an NHWC input. stride and filter each serve both height and width, so the
// windows are square. padding is 0 for SAME and 1 for VALID; activation is 0 for none, 1 for RELU
// and 3 for RELU6.
struct PoolCase {
    std::string name;
    BuiltinOperator op;
    Shape input;
    int padding, stride, filter, activation;
    int threads;
};

// The fixed seed makes a failing case repeat with the same numbers. NaNs replace indices 0, 7, 14,
// 21 and so on; with 16 channels these land on channels 0, 7, 14 and 5, so they wander over
// channels and window positions.
std::vector<float> Values(int64_t n, bool withNaN) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> dist(-4.0f, 4.0f);
    std::vector<float> v(n);
    for (float& x : v) x = dist(rng);
    if (withNaN) {
        for (int64_t i = 0; i < n; i += 7) v[i] = std::numeric_limits<float>::quiet_NaN();
    }
    return v;
}

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const PoolCase& c, std::ostream* os) {
    *os << c.name;
}

class FastPoolTest : public ::testing::TestWithParam<PoolCase> {};

TEST_P(FastPoolTest, SameAsReference) {
    const PoolCase& c = GetParam();
    const bool max = c.op == BuiltinOperator::MAX_POOL_2D;
    // Only maxima get NaNs: which value survives one depends on the order and direction of the
    // comparisons, and the two kernels have to agree on that.
    const std::vector<float> input = Values(c.input.NumElements(), max);
    std::vector<float> results[2];
    const FastEngine engines[2] = {FastEngine::REFERENCE, FastEngine::ONEDNN};
    for (int k = 0; k < 2; ++k) {
        KernelTester t(FastOps(engines[k]).FindBuiltin(c.op), c.op);
        OmpThreadPool pool(c.threads);
        // A single-threaded case leaves the tester without a pool. The tester gets only a pointer,
        // so the pool has to live until Run returns.
        if (c.threads > 1) t.SetThreadPool(&pool);
        t.AddInput<float>(c.input, input);
        t.AddOutput(ElementType::FLOAT32);
        t.SetOptions(OptionsBuilder()
                             .Enum(0, c.padding)
                             .Int(1, c.stride)
                             .Int(2, c.stride)
                             .Int(3, c.filter)
                             .Int(4, c.filter)
                             .Enum(5, c.activation));
        const Status status = t.Run();
        ASSERT_TRUE(status.ok()) << c.name << ": " << status.message();
        results[k] = t.Output<float>(0);
    }
    // memcmp reads results[0].size() floats from both buffers, so a size mismatch has to end the
    // test first.
    ASSERT_EQ(results[0].size(), results[1].size());
    // Same taps in the same order: identical bits, NaN included.
    EXPECT_EQ(
            0, std::memcmp(results[0].data(), results[1].data(), results[0].size() * sizeof(float)))
            << c.name;
}

// In max_same_odd, 7 rows at stride 2 give 4 output rows, which span 3 * 2 + 3 = 9 rows: one row
// of padding on each side. In avg_global the VALID window covers the whole 8 x 8 input and leaves
// one pixel. Names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Shapes, FastPoolTest,
        ::testing::Values(PoolCase{"max_2x2_s2", BuiltinOperator::MAX_POOL_2D, {1, 16, 16, 16}, 0,
                                  2, 2, 0, 1},
                PoolCase{"max_same_odd", BuiltinOperator::MAX_POOL_2D, {2, 7, 9, 5}, 0, 2, 3, 0, 1},
                PoolCase{"max_valid_relu6", BuiltinOperator::MAX_POOL_2D, {1, 9, 9, 12}, 1, 2, 3, 3,
                        1},
                PoolCase{"avg_same_edges", BuiltinOperator::AVERAGE_POOL_2D, {1, 7, 7, 3}, 0, 1, 3,
                        0, 1},
                PoolCase{"avg_global", BuiltinOperator::AVERAGE_POOL_2D, {1, 8, 8, 40}, 1, 1, 8, 0,
                        1},
                PoolCase{"avg_relu_threads", BuiltinOperator::AVERAGE_POOL_2D, {1, 64, 64, 24}, 0,
                        2, 2, 1, 2},
                // Overlapping large windows keep the reference's reduction tables.
                PoolCase{"avg_overlapping", BuiltinOperator::AVERAGE_POOL_2D, {1, 40, 40, 2}, 0, 1,
                        15, 0, 1}),
        [](const ::testing::TestParamInfo<PoolCase>& info) { return info.param.name; });

}  // namespace
}  // namespace engine::tflite::fast
