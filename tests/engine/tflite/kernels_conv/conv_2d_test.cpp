// Tests for CONV_2D: hand-computed cases, a double-precision reference over seeded random
// shapes, bit-exact uint8 / per-channel int8 requantization, and shape/type errors.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/tflite/kernel_api.h"
#include "tests/engine/tflite/kernel_test_util.h"
#include "tests/engine/tflite/kernels_conv/reference.h"

namespace engine::tflite {

// Checks the CONV_2D kernel against hand-computed values and against a direct loop over the
// definition of a grouped, dilated convolution. A ConvCase supplies the tensor shapes, the kernel
// options and the reference parameters together, so kernel and reference see the same problem.
// ReferenceConv returns sums without bias or activation; the float test and RunQuantized add those
// in their own arithmetic, the first within a tolerance and the second exactly. Further tests
// replace a non-constant filter between two Evals and expect Prepare to reject bad shapes, types
// and activations.
const KernelRegistration* Register_Conv2D();

namespace {

using testing::KernelTester;
using testing::OptionsBuilder;

// filterC is the channel depth of the filter. When it is smaller than inC the convolution is
// grouped: inC 6 with filterC 2 means 3 groups.
struct ConvCase {
    int batches, inH, inW, inC;
    int outC, kH, kW, filterC;
    int strideH, strideW, dilationH, dilationW;
    int padding;     // 0 SAME, 1 VALID
    int activation;  // 0 NONE, 1 RELU, 2 RELU_N1_TO_1, 3 RELU6
    bool bias;
};

// The numbers are option field slots. Width comes before height for both strides and dilations,
// the reverse of the field order in ConvCase, so swapping them would go unnoticed on square cases.
OptionsBuilder ConvOptions(const ConvCase& c) {
    return OptionsBuilder()
            .Enum(0, static_cast<int8_t>(c.padding))
            .Int(1, c.strideW)
            .Int(2, c.strideH)
            .Enum(3, static_cast<int8_t>(c.activation))
            .Int(4, c.dilationW)
            .Int(5, c.dilationH);
}

// SAME rounds in/stride up and ignores the kernel: 12 with stride 3 gives 4. VALID counts the
// positions where the dilated kernel fits entirely: 9 with kernel 3 and stride 2 gives (9-3)/2+1 =
// 4. VALID needs an input at least as large as the effective kernel.
int OutSize(int padding, int in, int k, int stride, int dilation) {
    const int effective = (k - 1) * dilation + 1;
    return padding == 0 ? (in + stride - 1) / stride : (in - effective) / stride + 1;
}

// Accumulator (before bias) and the sum of |terms| for every output element, in double,
// straight from the definition: output channel oc of group g reads input channels
// g*Ci .. g*Ci+Ci-1; taps outside the input are skipped.
struct RefConv {
    // Both vectors are filled in batch, row, column, channel order, so an element's output channel
    // is its index modulo outC.
    std::vector<double> sum;
    // Measures how much magnitude went into a sum even when the terms cancel, which is what the
    // float tolerance scales with.
    std::vector<double> absSum;
    int outH = 0, outW = 0;
};
// The offsets are added to the stored values before multiplying. Float callers pass 0, and
// quantized callers pass the negated zero points so the products use zero-based integers.
template <typename TIn, typename TW>
RefConv ReferenceConv(const ConvCase& c, const std::vector<TIn>& in, double inOffset,
        const std::vector<TW>& w, double wOffset) {
    RefConv r;
    r.outH = OutSize(c.padding, c.inH, c.kH, c.strideH, c.dilationH);
    r.outW = OutSize(c.padding, c.inW, c.kW, c.strideW, c.dilationW);
    const int effH = (c.kH - 1) * c.dilationH + 1;
    const int effW = (c.kW - 1) * c.dilationW + 1;
    // This is the padding before the input; an odd total leaves the extra element after it. Input
    // 12, kernel 5 and stride 2 give 6 outputs and a total of 5*2+5-12 = 3, so 1 goes before and 2
    // after. For VALID the total is never positive, so the result is 0.
    const int padH = std::max(0, (r.outH - 1) * c.strideH + effH - c.inH) / 2;
    const int padW = std::max(0, (r.outW - 1) * c.strideW + effW - c.inW) / 2;
    // inC must be a multiple of filterC, and outC a multiple of the group count. With inC 6,
    // filterC 2 and outC 6 there are 3 groups of 2 outputs, so output channel 3 belongs to group 1
    // and reads input channels 2 and 3.
    const int groups = c.inC / c.filterC;
    const int perGroup = c.outC / groups;
    for (int b = 0; b < c.batches; ++b)
        for (int oy = 0; oy < r.outH; ++oy)
            for (int ox = 0; ox < r.outW; ++ox)
                for (int oc = 0; oc < c.outC; ++oc) {
                    double s = 0, a = 0;
                    const int g = oc / perGroup;
                    for (int ky = 0; ky < c.kH; ++ky)
                        for (int kx = 0; kx < c.kW; ++kx)
                            for (int ic = 0; ic < c.filterC; ++ic) {
                                const int iy = oy * c.strideH - padH + ky * c.dilationH;
                                const int ix = ox * c.strideW - padW + kx * c.dilationW;
                                // Skipping a tap is the same as padding with real zero. In the
                                // quantized runs that means padding with the input zero point, not
                                // with a stored 0.
                                if (iy < 0 || iy >= c.inH || ix < 0 || ix >= c.inW) continue;
                                const double x = in[((b * c.inH + iy) * c.inW + ix) * c.inC +
                                                         g * c.filterC + ic] +
                                        inOffset;
                                // The filter is laid out as output channel, row, column, input
                                // channel within the group, so the group number shifts only the
                                // input index.
                                const double wv =
                                        w[((oc * c.kH + ky) * c.kW + kx) * c.filterC + ic] +
                                        wOffset;
                                s += x * wv;
                                a += std::abs(x * wv);
                            }
                    r.sum.push_back(s);
                    r.absSum.push_back(a);
                }
    return r;
}

// Works on real values, so only the float test uses it; RunQuantized expresses the same limits as
// quantized bounds.
double ClampActivation(double v, int activation) {
    switch (activation) {
        case 1:
            return std::max(v, 0.0);
        case 2:
            return std::min(std::max(v, -1.0), 1.0);
        case 3:
            return std::min(std::max(v, 0.0), 6.0);
        default:
            return v;
    }
}

TEST(Conv2DTest, HandComputedValidAndSame) {
    // 3x3 single-channel input, 2x2 filter of ones and an identity-like second filter.
    const std::vector<float> input = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // The second filter subtracts the bottom-right tap from the top-left one, which is -4 at every
    // position of this input, as in 1-5.
    const std::vector<float> filter = {1, 1, 1, 1, /* second */ 1, 0, 0, -1};
    {
        KernelTester t(Register_Conv2D(), BuiltinOperator::CONV_2D);
        t.AddInput<float>({1, 3, 3, 1}, input);
        t.AddConstantInput<float>({2, 2, 2, 1}, filter);
        // One bias per output channel: the first window sums to 1+2+4+5 = 12 and becomes 12.5,
        // while the second channel is unchanged.
        t.AddConstantInput<float>({2}, {0.5f, 0.0f});
        t.AddOutput(ElementType::FLOAT32);
        t.SetOptions(OptionsBuilder().Enum(0, 1).Int(1, 1).Int(2, 1));
        {
            const Status runStatus = t.Run();
            ASSERT_TRUE(runStatus.ok()) << runStatus.message();
        }
        EXPECT_EQ(t.OutputShape(0), (Shape{1, 2, 2, 2}));
        // Channels are innermost, so the results of the two filters alternate.
        EXPECT_EQ(t.Output<float>(0),
                (std::vector<float>{12.5f, -4, 16.5f, -4, 24.5f, -4, 28.5f, -4}));
    }
    {
        // SAME, stride 2: output 2x2; padding total 1 goes after, so taps past the end skip.
        KernelTester t(Register_Conv2D(), BuiltinOperator::CONV_2D);
        t.AddInput<float>({1, 3, 3, 1}, input);
        t.AddConstantInput<float>({1, 2, 2, 1}, {1, -1, 0, 0.5f});
        // Keeps the bias slot present but empty, whereas the float test below leaves the input out
        // altogether.
        t.AddAbsentInput();
        t.AddOutput(ElementType::FLOAT32);
        // Padding is not set, and the expected 2x2 shape relies on that meaning SAME; VALID would
        // give 1x1.
        t.SetOptions(OptionsBuilder().Int(1, 2).Int(2, 2).Enum(3, 3 /*RELU6*/));
        {
            const Status runStatus = t.Run();
            ASSERT_TRUE(runStatus.ok()) << runStatus.message();
        }
        EXPECT_EQ(t.OutputShape(0), (Shape{1, 2, 2, 1}));
        // The raw values are 1-2+2.5 = 1.5, 3, 7-8 = -1 and 9. RELU6 then raises -1 to 0 and
        // lowers 9 to 6, so both limits are exercised.
        EXPECT_EQ(t.Output<float>(0), (std::vector<float>{1.5f, 3, 0, 6}));
    }
}

// The first row is also used by the non-constant filter test, which depends on its activation
// being NONE.
const ConvCase FLOAT_CASES[] = {
        {1, 7, 6, 3, 5, 3, 3, 3, 1, 1, 1, 1, 0, 0, true},
        {2, 9, 8, 4, 6, 3, 2, 4, 2, 1, 1, 1, 1, 1, true},
        {1, 10, 11, 2, 4, 3, 3, 2, 1, 1, 2, 3, 0, 3, false},  // dilated SAME
        {1, 8, 8, 6, 6, 3, 3, 2, 2, 2, 1, 1, 0, 2, true},     // 3 groups
        {1, 5, 5, 16, 8, 1, 1, 16, 1, 1, 1, 1, 1, 0, true},   // pointwise
        {1, 12, 12, 3, 8, 5, 5, 3, 3, 2, 1, 1, 0, 1, true},   // asymmetric stride
};

TEST(Conv2DTest, FloatMatchesDoubleReference) {
    uint32_t seed = 1;
    for (const ConvCase& c : FLOAT_CASES) {
        const auto in = testing::RandomFloats(
                static_cast<size_t>(c.batches) * c.inH * c.inW * c.inC, -1, 1, seed++);
        const auto w = testing::RandomFloats(
                static_cast<size_t>(c.outC) * c.kH * c.kW * c.filterC, -1, 1, seed++);
        // Drawn even for rows without a bias, which keeps the seeds of later rows independent of
        // that flag.
        const auto bias = testing::RandomFloats(c.outC, -1, 1, seed++);
        KernelTester t(Register_Conv2D(), BuiltinOperator::CONV_2D);
        t.AddInput<float>({c.batches, c.inH, c.inW, c.inC}, in);
        t.AddConstantInput<float>({c.outC, c.kH, c.kW, c.filterC}, w);
        if (c.bias) t.AddConstantInput<float>({c.outC}, bias);
        t.AddOutput(ElementType::FLOAT32);
        t.SetOptions(ConvOptions(c));
        {
            const Status runStatus = t.Run();
            ASSERT_TRUE(runStatus.ok()) << runStatus.message();
        }
        const RefConv ref = ReferenceConv(c, in, 0.0, w, 0.0);
        EXPECT_EQ(t.OutputShape(0), (Shape{c.batches, ref.outH, ref.outW, c.outC}));
        // The tolerance is set per element. An output near zero can come from large terms that
        // cancel, so it is scaled by the sum of magnitudes, with the added 1 keeping a floor under
        // it.
        std::vector<double> expected, tolerance;
        for (size_t i = 0; i < ref.sum.size(); ++i) {
            const double b = c.bias ? bias[i % c.outC] : 0.0;
            expected.push_back(ClampActivation(ref.sum[i] + b, c.activation));
            // float accumulation over at most a few hundred terms
            tolerance.push_back(2e-6 * (1.0 + ref.absSum[i]));
        }
        testing::ExpectAllNear(t.Output<float>(0), expected, tolerance);
    }
}

TEST(Conv2DTest, NonConstantFilterIsPackedAtEval) {
    const ConvCase c = FLOAT_CASES[0];
    const auto in = testing::RandomFloats(c.inH * c.inW * c.inC, -1, 1, 11);
    const auto w = testing::RandomFloats(c.outC * c.kH * c.kW * c.filterC, -1, 1, 12);
    KernelTester t(Register_Conv2D(), BuiltinOperator::CONV_2D);
    t.AddInput<float>({1, c.inH, c.inW, c.inC}, in);
    // Added as an ordinary input, so the kernel cannot count on the weights staying fixed after
    // Prepare. The index is kept to replace them later.
    const int filterIndex = t.AddInput<float>({c.outC, c.kH, c.kW, c.filterC}, w);
    t.AddOutput(ElementType::FLOAT32);
    t.SetOptions(ConvOptions(c));
    {
        const Status runStatus = t.Run();
        ASSERT_TRUE(runStatus.ok()) << runStatus.message();
    }
    // New weights without a new Prepare must be used by the next Eval.
    std::vector<float> doubled = w;
    // There is no bias input and no activation, so the output is linear in the weights and
    // doubling them must double it. Weights cached from the first run would leave the output
    // unchanged.
    for (float& v : doubled) v *= 2;
    const auto first = t.Output<float>(0);
    t.SetInput<float>(filterIndex, {c.outC, c.kH, c.kW, c.filterC}, doubled);
    ASSERT_TRUE(t.Eval().ok());
    const auto second = t.Output<float>(0);
    for (size_t i = 0; i < first.size(); ++i) EXPECT_NEAR(second[i], 2 * first[i], 1e-5);
}

struct QuantCase {
    ConvCase shape;
    bool perChannel;  // int8 per-channel when true, else uint8 per-tensor
};

// T and qc.perChannel must agree: int8_t goes with per-channel scales and uint8_t with a single
// one. The expected value is built from exact integer sums, then requantized and clamped, and must
// equal the kernel's output.
template <typename T>
void RunQuantized(const QuantCase& qc, uint32_t seed) {
    const ConvCase& c = qc.shape;
    constexpr bool U8 = std::is_same_v<T, uint8_t>;
    const int32_t qmin = U8 ? 0 : -128;
    const int32_t qmax = U8 ? 255 : 127;
    const float inScale = 0.02f, outScale = 0.05f;
    const int32_t inZp = U8 ? 120 : -5, outZp = U8 ? 128 : 3;
    // The uint8 filter has a nonzero zero point, so its offset matters; the int8 filter is
    // symmetric around 0.
    const int32_t wZp = U8 ? 131 : 0;
    std::vector<float> wScales;
    if (qc.perChannel) {
        // Every channel gets its own scale, starting at 0.003 and rising by 0.001, so using a
        // neighbour's scale changes the expected result.
        for (int oc = 0; oc < c.outC; ++oc) wScales.push_back(0.003f + 0.001f * oc);
    } else {
        wScales.push_back(0.004f);
    }
    const auto in = testing::RandomInts<T>(
            static_cast<size_t>(c.batches) * c.inH * c.inW * c.inC, qmin, qmax, seed);
    const auto w = testing::RandomInts<T>(
            static_cast<size_t>(c.outC) * c.kH * c.kW * c.filterC, qmin, qmax, seed + 1);
    // Bias values are already in accumulator units, input scale times filter scale, and so are
    // added below without rescaling.
    const auto bias = testing::RandomInts<int32_t>(c.outC, -3000, 3000, seed + 2);

    KernelTester t(Register_Conv2D(), BuiltinOperator::CONV_2D);
    t.AddInput<T>({c.batches, c.inH, c.inW, c.inC}, in, testing::QuantParams(inScale, inZp));
    // The final 0 is the axis the scales run along, which is the output channel dimension of this
    // filter.
    Quantization wq = qc.perChannel
            ? testing::PerChannelParams(wScales, std::vector<int64_t>(c.outC, 0), 0)
            : testing::QuantParams(wScales[0], wZp);
    t.AddConstantInput<T>({c.outC, c.kH, c.kW, c.filterC}, w, wq);
    if (c.bias) t.AddConstantInput<int32_t>({c.outC}, bias);
    t.AddOutput(testing::ElementTypeOf<T>(), {}, testing::QuantParams(outScale, outZp));
    t.SetOptions(ConvOptions(c));
    {
        const Status runStatus = t.Run();
        ASSERT_TRUE(runStatus.ok()) << runStatus.message();
    }

    const RefConv ref = ReferenceConv(c, in, -inZp, w, -wZp);
    int32_t lo = qmin, hi = qmax;
    // In quantized form real 0 is the output zero point, so that is the lower bound for both RELU
    // and RELU6. The upper RELU6 bound is 6/0.05 = 120 steps higher: 248 for uint8 and 123 for
    // int8.
    if (c.activation == 1 || c.activation == 3) lo = std::max(qmin, outZp);
    if (c.activation == 3)
        hi = std::min(qmax, outZp + static_cast<int32_t>(std::round(6 / outScale)));
    const auto out = t.Output<T>(0);
    ASSERT_EQ(out.size(), ref.sum.size());
    for (size_t i = 0; i < out.size(); ++i) {
        const int oc = static_cast<int>(i % c.outC);
        // The double sum holds a whole number exactly, so the cast does not round. The bias joins
        // before requantization, while the value is still an integer accumulator.
        const auto acc = static_cast<int64_t>(ref.sum[i]) + (c.bias ? bias[oc] : 0);
        const int32_t expected = testing::RefRequantizeFloat(
                acc, inScale, wScales[qc.perChannel ? oc : 0], outScale, outZp, lo, hi);
        ASSERT_EQ(static_cast<int32_t>(out[i]), expected) << "element " << i;
    }
}

// The last field selects the element type as well as the scale layout, since the test below
// dispatches on it.
const QuantCase QUANT_CASES[] = {
        {{1, 7, 6, 3, 5, 3, 3, 3, 1, 1, 1, 1, 0, 0, true}, false},
        {{1, 9, 8, 4, 6, 3, 2, 4, 2, 1, 1, 1, 1, 1, true}, false},
        {{1, 10, 11, 2, 4, 3, 3, 2, 1, 1, 2, 3, 0, 3, false}, false},
        {{1, 8, 8, 6, 6, 3, 3, 2, 2, 2, 1, 1, 0, 3, true}, true},
        {{2, 6, 5, 8, 8, 1, 1, 8, 1, 1, 1, 1, 1, 0, true}, true},
        {{1, 9, 9, 3, 7, 3, 3, 3, 2, 2, 2, 2, 0, 1, true}, true},
};

TEST(Conv2DTest, QuantizedIsBitExact) {
    uint32_t seed = 100;
    for (const QuantCase& qc : QUANT_CASES) {
        if (qc.perChannel) {
            RunQuantized<int8_t>(qc, seed);
        } else {
            RunQuantized<uint8_t>(qc, seed);
        }
        // One run uses seed to seed+2, so a step of 10 keeps the data of different rows apart.
        seed += 10;
    }
}

TEST(Conv2DTest, RejectsBadShapesAndTypes) {
    struct Case {
        const char* what;
        Shape input, filter;
        ElementType filterType;
        const char* message;
    };
    const Case cases[] = {
            {"3-D input", {1, 4, 4}, {2, 3, 3, 4}, ElementType::FLOAT32, "must be 4-D"},
            {"channel mismatch", {1, 4, 4, 3}, {2, 3, 3, 2}, ElementType::FLOAT32,
                    "does not match input"},
            {"int32 filter", {1, 4, 4, 2}, {2, 3, 3, 2}, ElementType::INT32, "float filter"},
            // No whole group of input channels: nothing to divide the output channels by.
            {"empty channels", {1, 4, 4, 0}, {2, 3, 3, 2}, ElementType::FLOAT32,
                    "does not match input"},
            {"fewer channels than the filter", {1, 4, 4, 2}, {2, 3, 3, 4}, ElementType::FLOAT32,
                    "does not match input"},
    };
    for (const Case& c : cases) {
        KernelTester t(Register_Conv2D(), BuiltinOperator::CONV_2D);
        t.AddInput<float>(c.input, std::vector<float>(c.input.NumElements(), 0.0f));
        // Raw bytes let the filter type vary by row. Four bytes per element is right for both
        // FLOAT32 and INT32, the two types in the table.
        t.AddRawInput(c.filterType, c.filter, std::vector<uint8_t>(c.filter.NumElements() * 4, 0),
                {}, true);
        t.AddOutput(ElementType::FLOAT32);
        const Status s = t.Prepare();
        ASSERT_FALSE(s.ok()) << c.what;
        EXPECT_NE(s.message().find("CONV_2D node 0"), std::string::npos) << s.message();
        // Matching the specific text makes sure the row failed for its intended reason and not
        // because of some other check.
        EXPECT_NE(s.message().find(c.message), std::string::npos) << s.message();
    }
    // Fused TANH is not a fused activation of this kernel.
    KernelTester t(Register_Conv2D(), BuiltinOperator::CONV_2D);
    // The shapes and types here are consistent, which leaves the activation code as the reason for
    // the rejection.
    t.AddInput<float>({1, 3, 3, 1}, std::vector<float>(9, 1.0f));
    t.AddConstantInput<float>({1, 1, 1, 1}, {1.0f});
    t.AddOutput(ElementType::FLOAT32);
    t.SetOptions(OptionsBuilder().Enum(3, 4));
    EXPECT_FALSE(t.Prepare().ok());
}

}  // namespace
}  // namespace engine::tflite
