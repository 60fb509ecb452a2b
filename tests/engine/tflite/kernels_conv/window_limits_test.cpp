// Hostile window options (huge strides, dilations, filter sizes) are refused with a Status by
// every windowed kernel instead of overflowing index arithmetic.

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/tflite/kernel_api.h"
#include "tests/engine/tflite/kernel_test_util.h"

namespace engine::tflite {

// Prepares convolution, pooling and transpose convolution kernels with window options that are far
// too large, zero or negative, and expects a failed Status from Prepare. The tensors are small and
// well formed and none of the tests goes on to Run, so the refusal must come from checking the
// options before any data is processed.
const KernelRegistration* Register_Conv2D();
const KernelRegistration* Register_DepthwiseConv2D();
const KernelRegistration* Register_AveragePool2D();
const KernelRegistration* Register_MaxPool2D();
const KernelRegistration* Register_TransposeConv();

namespace {

using testing::KernelTester;
using testing::OptionsBuilder;

// Largest 32-bit signed value: adding 1 to it, or multiplying it by 2, no longer fits in an int.
constexpr int32_t BIG = std::numeric_limits<int32_t>::max();

TEST(WindowLimitsTest, ConvolutionsRefuseHugeStridesAndDilations) {
    struct Case {
        int strideW, strideH, dilationW, dilationH;
    };
    // With a filter of 3, a dilation of 1 << 29 spans 2 * 2^29 + 1 = 2^30 + 1, which still fits in
    // 32 bits yet must be refused. The last two cases cover a zero stride and a negative dilation.
    const Case cases[] = {{BIG, 1, 1, 1}, {1, BIG, 1, 1}, {1, 1, BIG, 1}, {1, 1, 1, 1 << 29},
            {0, 1, 1, 1}, {1, 1, -3, 1}};
    for (const Case& c : cases) {
        for (bool depthwise : {false, true}) {
            KernelTester t(depthwise ? Register_DepthwiseConv2D() : Register_Conv2D(),
                    depthwise ? BuiltinOperator::DEPTHWISE_CONV_2D : BuiltinOperator::CONV_2D);
            t.AddInput<float>({1, 5, 5, 2}, std::vector<float>(50, 1.0f));
            // The depthwise filter has a leading 1 and one last-dimension entry per channel, 1 * 3
            // * 3 * 2 = 18 values; the ordinary one has two output channels, hence 36.
            t.AddConstantInput<float>(depthwise ? Shape{1, 3, 3, 2} : Shape{2, 3, 3, 2},
                    std::vector<float>(depthwise ? 18 : 36, 1.0f));
            t.AddOutput(ElementType::FLOAT32);
            OptionsBuilder o;
            o.Int(1, c.strideW).Int(2, c.strideH);
            // The dilation fields sit one slot later in the depthwise options, so using the wrong
            // pair would test a different field.
            if (depthwise) {
                o.Int(5, c.dilationW).Int(6, c.dilationH);
            } else {
                o.Int(4, c.dilationW).Int(5, c.dilationH);
            }
            t.SetOptions(o);
            EXPECT_FALSE(t.Prepare().ok()) << c.strideW << " " << c.dilationW;
        }
    }
}

TEST(WindowLimitsTest, PoolsRefuseHugeWindows) {
    struct Case {
        int stride, filterW, filterH;
    };
    // The last case has a filter width of 0; the others put BIG in the strides or in one filter
    // side.
    const Case cases[] = {{BIG, 2, 2}, {1, BIG, 2}, {1, 2, BIG}, {1, 0, 2}};
    for (const Case& c : cases) {
        for (bool isMax : {false, true}) {
            KernelTester t(isMax ? Register_MaxPool2D() : Register_AveragePool2D(),
                    isMax ? BuiltinOperator::MAX_POOL_2D : BuiltinOperator::AVERAGE_POOL_2D);
            t.AddInput<float>({1, 4, 4, 1}, std::vector<float>(16, 1.0f));
            t.AddOutput(ElementType::FLOAT32);
            t.SetOptions(OptionsBuilder()
                                 .Int(1, c.stride)
                                 .Int(2, c.stride)
                                 .Int(3, c.filterW)
                                 .Int(4, c.filterH));
            const Status s = t.Prepare();
            ASSERT_FALSE(s.ok());
            // This text is a common tail of both operator names, so one check serves MAX_POOL_2D
            // and AVERAGE_POOL_2D.
            EXPECT_NE(s.message().find("POOL_2D node 0"), std::string::npos) << s.message();
        }
    }
}

TEST(WindowLimitsTest, TransposeConvRefusesHugeStrides) {
    KernelTester t(Register_TransposeConv(), BuiltinOperator::TRANSPOSE_CONV);
    t.AddConstantInput<int32_t>({4}, {1, 8, 8, 1});
    t.AddConstantInput<float>({1, 2, 2, 1}, {1, 1, 1, 1});
    t.AddInput<float>({1, 4, 4, 1}, std::vector<float>(16, 1.0f));
    t.AddOutput(ElementType::FLOAT32);
    // Height stride 2 fits the 4 to 8 growth with a filter of 2, which leaves the width stride as
    // the value to refuse.
    t.SetOptions(OptionsBuilder().Int(1, BIG).Int(2, 2));
    EXPECT_FALSE(t.Prepare().ok());
}

}  // namespace
}  // namespace engine::tflite
