// Tests for TRANSPOSE_CONV and the "Convolution2DTransposeBias" custom op: hand-computed
// scatters, a double-precision reference, bit-exact quantized outputs and errors.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/tflite/kernel_api.h"
#include "tests/engine/tflite/kernel_test_util.h"
#include "tests/engine/tflite/kernels_conv/reference.h"

namespace engine::tflite {

// Runs two transpose convolution kernels through KernelTester and compares their results with
// ReferenceScatter, a plain loop that adds each input pixel, weighted by the filter, into the
// output in double. TRANSPOSE_CONV is handed the output size as its first input, then filter, data
// and an optional bias; the custom op takes data, filter and bias and works the size out itself,
// so the two groups of tests derive their padding differently. ReferenceScatter knows nothing of
// bias or quantization: callers add the bias afterwards, and the quantized test feeds it codes
// with the zero point removed and requantizes the sums with RefRequantizeFloat.
const KernelRegistration* Register_TransposeConv();
const KernelRegistration* Register_Convolution2DTransposeBias();

namespace {

using testing::KernelTester;
using testing::OptionsBuilder;

// out[oy, ox, oc] += in[y, x, ic] * w[oc, ky, kx, ic] with oy = y*s - padTop + ky, in double.
std::vector<double> ReferenceScatter(int n, int h, int w, int ci, int oh, int ow, int co, int kh,
        int kw, int sh, int sw, int padTop, int padLeft, const std::vector<double>& in,
        const std::vector<double>& filter) {
    // Casting the first factor makes the whole product a size_t. The zero fill matters because
    // overlapping windows accumulate with += and some outputs may receive no contribution.
    std::vector<double> out(static_cast<size_t>(n) * oh * ow * co, 0.0);
    for (int b = 0; b < n; ++b)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int ky = 0; ky < kh; ++ky)
                    for (int kx = 0; kx < kw; ++kx) {
                        const int oy = y * sh - padTop + ky, ox = x * sw - padLeft + kx;
                        // Contributions that land in the padding are dropped, not wrapped. With 9
                        // input rows, k = 2, s = 2, padTop = 0 and 17 output rows, y = 8 and ky =
                        // 1 give oy = 17, which is discarded.
                        if (oy < 0 || oy >= oh || ox < 0 || ox >= ow) continue;
                        for (int oc = 0; oc < co; ++oc)
                            for (int ic = 0; ic < ci; ++ic)
                                out[((b * oh + oy) * ow + ox) * co + oc] +=
                                        in[((b * h + y) * w + x) * ci + ic] *
                                        filter[((oc * kh + ky) * kw + kx) * ci + ic];
                    }
    return out;
}

// Widens to double before the reference runs, so its sums carry far less rounding error than the
// float kernel's. The offset is added to each element after the conversion.
template <typename T>
std::vector<double> ToDouble(const std::vector<T>& v, double offset = 0.0) {
    std::vector<double> d;
    for (T x : v) d.push_back(static_cast<double>(x) + offset);
    return d;
}

// A 2x2 filter with stride 2 gives windows that touch but don't overlap, so each pixel fills its
// own 2x2 block: input 10 becomes 10, 20 in row 0 and 30, 40 in row 1. The values are small whole
// numbers, so exact float comparison works.
TEST(TransposeConvTest, HandComputedStrideTwoReplicatesPixels) {
    KernelTester t(Register_TransposeConv(), BuiltinOperator::TRANSPOSE_CONV);
    t.AddConstantInput<int32_t>({4}, {1, 4, 4, 1});
    t.AddConstantInput<float>({1, 2, 2, 1}, {1, 2, 3, 4});
    t.AddInput<float>({1, 2, 2, 1}, {1, 10, 100, 1000});
    t.AddOutput(ElementType::FLOAT32);
    t.SetOptions(OptionsBuilder().Enum(0, 1).Int(1, 2).Int(2, 2));
    ASSERT_TRUE(t.Run().ok());
    EXPECT_EQ(t.OutputShape(0), (Shape{1, 4, 4, 1}));
    EXPECT_EQ(t.Output<float>(0),
            (std::vector<float>{
                    1, 2, 10, 20, 3, 4, 30, 40, 100, 200, 1000, 2000, 300, 400, 3000, 4000}));
}

TEST(TransposeConvTest, FloatMatchesReferenceWithPaddingAndBias) {
    struct Case {
        int n, h, w, ci, co, k, s, padding, oh, ow;
    };
    // Covers overlapping windows (k greater than s), stride 1, a batch of two, both padding modes
    // and an odd output size. The output sizes have to agree with the input: for 9x7 at stride 2,
    // the rounded-up quotients are 5 and 4, the input's height and width.
    const Case cases[] = {{1, 4, 5, 3, 2, 3, 2, 0, 8, 10}, {2, 3, 3, 2, 3, 3, 1, 0, 3, 3},
            {1, 4, 4, 4, 5, 4, 2, 1, 10, 10}, {1, 5, 4, 2, 2, 3, 2, 0, 9, 7}};
    // Each array takes a fresh seed, so input, filter and bias differ from one another while a
    // failing case stays reproducible.
    uint32_t seed = 500;
    for (const Case& c : cases) {
        const auto in = testing::RandomFloats(c.n * c.h * c.w * c.ci, -1, 1, seed++);
        const auto w = testing::RandomFloats(c.co * c.k * c.k * c.ci, -1, 1, seed++);
        const auto bias = testing::RandomFloats(c.co, -1, 1, seed++);
        KernelTester t(Register_TransposeConv(), BuiltinOperator::TRANSPOSE_CONV);
        t.AddConstantInput<int32_t>({4}, {c.n, c.oh, c.ow, c.co});
        t.AddConstantInput<float>({c.co, c.k, c.k, c.ci}, w);
        t.AddInput<float>({c.n, c.h, c.w, c.ci}, in);
        t.AddConstantInput<float>({c.co}, bias);
        t.AddOutput(ElementType::FLOAT32);
        t.SetOptions(
                OptionsBuilder().Enum(0, static_cast<int8_t>(c.padding)).Int(1, c.s).Int(2, c.s));
        const Status s = t.Run();
        ASSERT_TRUE(s.ok()) << s.message();
        // Padding of the forward convolution from the output size.
        auto pad = [&](int out) {
            // Mode 0 rounds the forward size up, mode 1 counts the windows that fit. For out = 9,
            // k = 3, s = 2 in mode 0, fwd is 5 and the total padding 4 * 2 + 3 - 9 = 2, so 1 goes
            // in front. For out = 8 the total is 1 and the halving gives 0: the odd pixel falls at
            // the end.
            const int fwd = c.padding == 0 ? (out + c.s - 1) / c.s : (out - c.k) / c.s + 1;
            return std::max(0, (fwd - 1) * c.s + c.k - out) / 2;
        };
        auto ref = ReferenceScatter(c.n, c.h, c.w, c.ci, c.oh, c.ow, c.co, c.k, c.k, c.s, c.s,
                pad(c.oh), pad(c.ow), ToDouble(in), ToDouble(w));
        // Channels are the innermost dimension of the output, so i % co picks the channel's bias.
        for (size_t i = 0; i < ref.size(); ++i) ref[i] += bias[i % c.co];
        testing::ExpectAllNear(t.Output<float>(0), ref, std::vector<double>(ref.size(), 2e-5));
    }
}

TEST(TransposeConvTest, QuantizedIsBitExact) {
    const int h = 3, w = 4, ci = 3, co = 4, k = 3, s = 2, oh = 6, ow = 8;
    for (bool int8 : {false, true}) {
        const int32_t qmin = int8 ? -128 : 0, qmax = int8 ? 127 : 255;
        const int32_t inZp = int8 ? -3 : 130, wZp = int8 ? 0 : 120, outZp = int8 ? 2 : 125;
        // The int8 case has one filter scale per output channel with zero points of 0; the uint8
        // case has a single scale and a nonzero filter zero point. The lookup of the expected
        // scale below depends on this difference.
        std::vector<float> wScales = int8 ? std::vector<float>{0.01f, 0.02f, 0.015f, 0.005f}
                                          : std::vector<float>{0.012f};
        // Both types share the same random bytes. In the int8 pass they are reinterpreted, so byte
        // 200 means -56 there.
        const auto in = testing::RandomInts<uint8_t>(h * w * ci, 0, 255, 600);
        const auto wRaw = testing::RandomInts<uint8_t>(co * k * k * ci, 0, 255, 601);
        const auto bias = testing::RandomInts<int32_t>(co, -1000, 1000, 602);
        KernelTester t(Register_TransposeConv(), BuiltinOperator::TRANSPOSE_CONV);
        t.AddConstantInput<int32_t>({4}, {1, oh, ow, co});
        std::vector<uint8_t> inBytes = in, wBytes = wRaw;
        const ElementType type = int8 ? ElementType::INT8 : ElementType::UINT8;
        t.AddRawInput(type, {co, k, k, ci}, wBytes,
                int8 ? testing::PerChannelParams(wScales, std::vector<int64_t>(co, 0), 0)
                     : testing::QuantParams(wScales[0], wZp),
                true);
        t.AddRawInput(type, {1, h, w, ci}, inBytes, testing::QuantParams(0.05f, inZp));
        t.AddConstantInput<int32_t>({co}, bias);
        t.AddOutput(type, {}, testing::QuantParams(0.1f, outZp));
        t.SetOptions(OptionsBuilder().Enum(0, 0).Int(1, s).Int(2, s));
        const Status st = t.Run();
        ASSERT_TRUE(st.ok()) << st.message();
        // Removing the zero points first lets ReferenceScatter form the integer accumulator
        // without error. No sum can exceed 27 products of at most 130 * 135, which is below 2^24,
        // so the later conversion to float is exact as well.
        auto asValues = [&](const std::vector<uint8_t>& raw, int32_t zp) {
            std::vector<double> v;
            for (uint8_t b : raw) v.push_back((int8 ? static_cast<int8_t>(b) : b) - zp);
            return v;
        };
        // The literals 3 and 4 are the input height and width. Both totals come to 1 (4 + 3 - 6
        // and 6 + 3 - 8), so the leading padding is 0 and the spare pixel is at the bottom and
        // right.
        const int padH = std::max(0, (3 - 1) * s + k - oh) / 2;
        const int padW = std::max(0, (4 - 1) * s + k - ow) / 2;
        const auto acc = ReferenceScatter(1, h, w, ci, oh, ow, co, k, k, s, s, padH, padW,
                asValues(in, inZp), asValues(wRaw, wZp));
        // The output is read as raw bytes for both types and sign-converted below, just before the
        // comparison.
        const auto out = t.Output<uint8_t>(0);
        for (size_t i = 0; i < out.size(); ++i) {
            const int oc = static_cast<int>(i % co);
            // The bias joins the accumulator before scaling, as it is in units of input scale
            // times filter scale. In int8 channel 0 the factor is 0.05 * 0.01 / 0.1 = 0.005, so a
            // total of 1000 becomes 5 steps, plus zero point 2, giving 7.
            const int32_t expected =
                    testing::RefRequantizeFloat(static_cast<int64_t>(acc[i]) + bias[oc], 0.05f,
                            wScales[int8 ? oc : 0], 0.1f, outZp, qmin, qmax);
            const int32_t actual = int8 ? static_cast<int8_t>(out[i]) : out[i];
            ASSERT_EQ(actual, expected) << i;
        }
    }
}

// Packs three 32-bit integers in host byte order: padding, then stride width, then stride height.
// The custom op reads this raw block instead of an options table.
std::vector<uint8_t> RawOptions(int32_t padding, int32_t strideW, int32_t strideH) {
    std::vector<uint8_t> bytes(12);
    std::memcpy(bytes.data(), &padding, 4);
    std::memcpy(bytes.data() + 4, &strideW, 4);
    std::memcpy(bytes.data() + 8, &strideH, 4);
    return bytes;
}

TEST(Convolution2DTransposeBiasTest, SizesOutputFromInputAndMatchesReference) {
    struct Case {
        int h, w, ci, co, k, s;
        int32_t padding;  // C enum: 1 SAME, 2 VALID
        int oh, ow;
    };
    // The full extent is (in - 1) * s + k, less the padding in mode 1. With k = 3 and s = 2, 5
    // rows span 11 and lose 2 to give 9, 6 columns span 13 and lose 1 to give 12; mode 2 keeps 11
    // and 13.
    const Case cases[] = {
            {16, 16, 16, 1, 2, 2, 1, 32, 32},  // the segmentation models' upsampler
            {9, 16, 16, 1, 2, 2, 1, 17, 32},   // odd input: one pixel of padding
            {5, 6, 3, 2, 3, 2, 1, 9, 12},
            {5, 6, 3, 2, 3, 2, 2, 11, 13},
    };
    uint32_t seed = 700;
    for (const Case& c : cases) {
        const auto in = testing::RandomFloats(c.h * c.w * c.ci, -1, 1, seed++);
        const auto w = testing::RandomFloats(c.co * c.k * c.k * c.ci, -1, 1, seed++);
        const auto bias = testing::RandomFloats(c.co, -1, 1, seed++);
        KernelTester t(Register_Convolution2DTransposeBias(), BuiltinOperator::CUSTOM,
                "Convolution2DTransposeBias");
        t.AddInput<float>({1, c.h, c.w, c.ci}, in);
        t.AddConstantInput<float>({c.co, c.k, c.k, c.ci}, w);
        t.AddConstantInput<float>({c.co}, bias);
        t.AddOutput(ElementType::FLOAT32);
        t.SetCustomOptions(RawOptions(c.padding, c.s, c.s));
        const Status s = t.Run();
        ASSERT_TRUE(s.ok()) << s.message();
        // The shape has to match before the values are compared, because the reference is sized
        // from the expected dimensions.
        ASSERT_EQ(t.OutputShape(0), (Shape{1, c.oh, c.ow, c.co}));
        // Here the padding follows from the input size, since no output size is given. For in = 9,
        // k = 2, s = 2 it is 2 - 0 - 1 = 1; for in = 16 it is 2 - 1 - 1 = 0. Half of it, rounded
        // down, goes in front.
        auto totalPad = [&](int in) {
            return c.padding == 1 ? std::max(0, c.k - (in - 1) % c.s - 1) : 0;
        };
        auto ref = ReferenceScatter(1, c.h, c.w, c.ci, c.oh, c.ow, c.co, c.k, c.k, c.s, c.s,
                totalPad(c.h) / 2, totalPad(c.w) / 2, ToDouble(in), ToDouble(w));
        for (size_t i = 0; i < ref.size(); ++i) ref[i] += bias[i % c.co];
        testing::ExpectAllNear(t.Output<float>(0), ref, std::vector<double>(ref.size(), 2e-5));
    }
}

TEST(Convolution2DTransposeBiasTest, RejectsBadOptionsAndTypes) {
    struct Case {
        std::vector<uint8_t> options;
        const char* message;
    };
    // The first block holds 8 bytes, so the second stride is absent. The others have the full
    // length and one bad field each: a padding value of 0, which this op doesn't accept, and a
    // stride width of 0.
    const Case cases[] = {
            {{1, 0, 0, 0, 2, 0, 0, 0}, "expected 12"},
            {RawOptions(0, 2, 2), "SAME (1) or VALID (2)"},
            {RawOptions(1, 0, 2), "strides"},
    };
    for (const Case& c : cases) {
        KernelTester t(Register_Convolution2DTransposeBias(), BuiltinOperator::CUSTOM,
                "Convolution2DTransposeBias");
        // The tensors are well formed, so the options are the sole reason for the failure, and it
        // has to surface in Prepare, before any evaluation.
        t.AddInput<float>({1, 2, 2, 1}, {1, 2, 3, 4});
        t.AddConstantInput<float>({1, 2, 2, 1}, {1, 1, 1, 1});
        t.AddConstantInput<float>({1}, {0});
        t.AddOutput(ElementType::FLOAT32);
        t.SetCustomOptions(c.options);
        const Status s = t.Prepare();
        ASSERT_FALSE(s.ok());
        EXPECT_NE(s.message().find("Convolution2DTransposeBias node 0"), std::string::npos)
                << s.message();
        EXPECT_NE(s.message().find(c.message), std::string::npos) << s.message();
    }
    // The reverse situation: the options are good, but uint8 data meets a float filter, which must
    // be reported as UNSUPPORTED.
    KernelTester t(Register_Convolution2DTransposeBias(), BuiltinOperator::CUSTOM,
            "Convolution2DTransposeBias");
    t.AddInput<uint8_t>({1, 2, 2, 1}, {1, 2, 3, 4});
    t.AddConstantInput<float>({1, 2, 2, 1}, {1, 1, 1, 1});
    t.AddConstantInput<float>({1}, {0});
    t.AddOutput(ElementType::FLOAT32);
    t.SetCustomOptions(RawOptions(1, 2, 2));
    EXPECT_EQ(t.Prepare().code(), StatusCode::UNSUPPORTED);
}

}  // namespace
}  // namespace engine::tflite
