// The fast "Convolution2DTransposeBias" nodes (oneDNN and XNNPACK) against the reference kernel
// over SAME and VALID padding, strides and kernel sizes of the segmentation models' decoders.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "engine/tflite/fast/fast_ops.h"
#include "tests/engine/tflite/fast/random_values.h"
#include "tests/engine/tflite/kernel_test_util.h"

namespace engine::tflite::fast {
namespace {

struct DeconvCase {
    std::string name;
    Shape input;
    // One kernel size and one stride serve both height and width, so each case has a square kernel
    // and equal steps.
    int outC, kernel, stride;
    int32_t padding;  // 1 SAME, 2 VALID
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// a dump of the struct.
void PrintTo(const DeconvCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<float> Random(size_t n, uint32_t seed) {
    return testing::RandomValues(n, seed);
}

// Packs padding, stride and stride again as three consecutive 32-bit integers, lowest byte first
// whatever the host's byte order: padding 1 and stride 2 give 01 00 00 00 02 00 00 00 02 00 00 00.
std::vector<uint8_t> Options(int32_t padding, int32_t stride) {
    std::vector<uint8_t> bytes(12, 0);
    const int32_t fields[3] = {padding, stride, stride};
    for (int i = 0; i < 3; ++i) {
        for (int b = 0; b < 4; ++b) bytes[i * 4 + b] = static_cast<uint8_t>(fields[i] >> (8 * b));
    }
    return bytes;
}

class TransposeConvNodeTest : public ::testing::TestWithParam<DeconvCase> {};

TEST_P(TransposeConvNodeTest, SameAsReference) {
    const DeconvCase& c = GetParam();
    // Output channels come first and input channels last: k3_s2_same gives {4, 3, 3, 12}.
    const Shape filter{c.outC, c.kernel, c.kernel, c.input.Dim(3)};
    const FastEngine engines[3] = {FastEngine::REFERENCE, FastEngine::ONEDNN, FastEngine::XNNPACK};
    std::vector<float> results[3];
    Shape shapes[3];
    for (int k = 0; k < 3; ++k) {
        testing::KernelTester t(FastOps(engines[k]).FindCustom("Convolution2DTransposeBias"),
                BuiltinOperator::CUSTOM);
        // The seeds are fixed per operand, so each engine gets identical input, filter and bias
        // values and the outputs can be compared.
        t.AddInput<float>(c.input, Random(c.input.NumElements(), 1));
        t.AddConstantInput<float>(filter, Random(filter.NumElements(), 2));
        t.AddConstantInput<float>(Shape{c.outC}, Random(c.outC, 3));
        t.AddOutput(ElementType::FLOAT32);
        t.SetCustomOptions(Options(c.padding, c.stride));
        const Status status = t.Run();
        ASSERT_TRUE(status.ok()) << FastEngineName(engines[k]) << ": " << status.message();
        results[k] = t.Output<float>(0);
        shapes[k] = t.OutputShape(0);
    }
    for (int k = 1; k < 3; ++k) {
        // Must stop the test on a mismatch: the loop below indexes both results by the reference's
        // size.
        ASSERT_EQ(shapes[0], shapes[k]) << FastEngineName(engines[k]);
        double worst = 0.0;
        for (size_t i = 0; i < results[0].size(); ++i) {
            worst = std::max(worst, std::fabs(static_cast<double>(results[0][i]) - results[k][i]));
        }
        EXPECT_LE(worst, 1e-4) << FastEngineName(engines[k]);
    }
}

// The names become test name suffixes, so they must be unique and hold only letters, digits and
// underscores. With kernel 2 and stride 2 neighbouring kernel footprints just touch; the other
// cases make them overlap and add up.
INSTANTIATE_TEST_SUITE_P(Shapes, TransposeConvNodeTest,
        ::testing::Values(DeconvCase{"k2_s2_same", {1, 8, 8, 16}, 8, 2, 2, 1},
                DeconvCase{"k3_s2_same", {1, 5, 7, 12}, 4, 3, 2, 1},
                DeconvCase{"k4_s2_valid", {2, 4, 4, 8}, 3, 4, 2, 2},
                DeconvCase{"k3_s1_same", {1, 6, 6, 5}, 7, 3, 1, 1},
                // Odd total padding along the height: the extra row is cut after.
                DeconvCase{"k4_s2_same_odd_padding", {1, 5, 6, 8}, 6, 4, 2, 1}),
        [](const ::testing::TestParamInfo<DeconvCase>& info) { return info.param.name; });

}  // namespace
}  // namespace engine::tflite::fast
