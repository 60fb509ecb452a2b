// Tests for RESIZE_BILINEAR (float, uint8, int8 with 11-bit weights; corner and half-pixel
// modes) and RESIZE_NEAREST_NEIGHBOR, including a run-time output size.

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/engine/tflite/kernels_misc/misc_test_util.h"

namespace engine::tflite {
namespace {

using namespace misctest;

// Checks the two resize kernels against a bilinear reference computed in double and against small
// hand-worked outputs. A mode picks how an output index maps to an input coordinate; the same mode
// sets the kernel's options and steers the reference, so both sides must agree on the mapping.
// Float results are held to a tight relative tolerance, quantized ones to a single step, and exact
// vectors pin down the rounding of ties. The last test changes the output size between evaluations
// and feeds inputs that must be rejected.
enum class Mode { PLAIN, ALIGN_CORNERS, HALF_PIXEL };

// PLAIN leaves both flags false. The two flags are never set together, since a mode has one value.
OptionsBuilder BilinearOptions(Mode mode) {
    return OptionsBuilder().Bool(2, mode == Mode::ALIGN_CORNERS).Bool(3, mode == Mode::HALF_PIXEL);
}

// Sample position of output index o in input coordinates.
double SourceCoordinate(int o, int in, int out, Mode mode) {
    // Maps the first and last output samples exactly onto the first and last input samples: 2 -> 3
    // gives 0, 0.5, 1. A single output sample would divide by zero, so it reads position 0.
    if (mode == Mode::ALIGN_CORNERS) return out > 1 ? o * (in - 1.0) / (out - 1.0) : 0.0;
    const double scale = static_cast<double>(in) / out;
    // Half-pixel mode aligns pixel centres: 2 -> 4 has scale 0.5 and gives -0.25, 0.25, 0.75,
    // 1.25. The ends fall outside the image, so the caller has to clamp.
    return mode == Mode::HALF_PIXEL ? (o + 0.5) * scale - 0.5 : o * scale;
}

// Bilinear sample of a clamped-edge image at (y, x), in double.
std::vector<double> ReferenceBilinear(
        const std::vector<double>& img, int n, int h, int w, int c, int oh, int ow, Mode mode) {
    std::vector<double> out;
    for (int b = 0; b < n; ++b) {
        for (int oy = 0; oy < oh; ++oy) {
            // Clamping comes before the floor, so y0 is a valid row and the weight fy stays within
            // 0 and 1.
            const double y = std::clamp(SourceCoordinate(oy, h, oh, mode), 0.0, h - 1.0);
            // On the last row y1 equals y0, which keeps the read in bounds; fy is 0 there, so the
            // second row adds nothing.
            const int y0 = static_cast<int>(std::floor(y)), y1 = std::min(y0 + 1, h - 1);
            for (int ox = 0; ox < ow; ++ox) {
                const double x = std::clamp(SourceCoordinate(ox, w, ow, mode), 0.0, w - 1.0);
                const int x0 = static_cast<int>(std::floor(x)), x1 = std::min(x0 + 1, w - 1);
                const double fy = y - y0, fx = x - x0;
                for (int k = 0; k < c; ++k) {
                    // The image is stored as batch, row, column, channel, with the channel varying
                    // fastest.
                    auto at = [&](int yy, int xx) { return img[((b * h + yy) * w + xx) * c + k]; };
                    // The four weights sum to 1, so a constant image stays constant.
                    out.push_back(at(y0, x0) * (1 - fy) * (1 - fx) + at(y0, x1) * (1 - fy) * fx +
                            at(y1, x0) * fy * (1 - fx) + at(y1, x1) * fy * fx);
                }
            }
        }
    }
    return out;
}

TEST(ResizeOpsTest, FloatBilinearMatchesReferenceInEveryMode) {
    struct Size {
        int n, h, w, c, oh, ow;
    };
    // Covers mixed up- and downscaling, pure upscaling, pure downscaling, and an input of height 1
    // whose width is unchanged.
    const std::vector<Size> sizes = {
            {2, 5, 7, 3, 9, 4}, {1, 3, 3, 2, 8, 6}, {1, 4, 4, 1, 2, 2}, {1, 1, 5, 2, 3, 5}};
    uint32_t seed = 60;
    for (Mode mode : {Mode::PLAIN, Mode::ALIGN_CORNERS, Mode::HALF_PIXEL}) {
        for (const Size& s : sizes) {
            const auto in = RandomFloats(s.n * s.h * s.w * s.c, -3, 3, seed++);
            KernelTester t(Register_ResizeBilinear(), BuiltinOperator::RESIZE_BILINEAR);
            t.AddInput<float>({s.n, s.h, s.w, s.c}, in);
            // The size tensor holds height first, then width.
            t.AddConstantInput<int32_t>({2}, {s.oh, s.ow});
            t.AddOutput(ElementType::FLOAT32);
            t.SetOptions(BilinearOptions(mode));
            ASSERT_TRUE(t.Run().ok());
            EXPECT_EQ(t.OutputShape(0), (Shape{s.n, s.oh, s.ow, s.c}));
            const std::vector<double> img(in.begin(), in.end());
            ExpectNear(t.Output<float>(0),
                    ReferenceBilinear(img, s.n, s.h, s.w, s.c, s.oh, s.ow, mode), 1e-5,
                    "RESIZE_BILINEAR");
        }
    }
    // Corner-aligned 2 -> 3 uses only the weights 0, 0.5 and 1, which floats represent exactly, so
    // exact equality can be demanded. The centre is the mean of all four pixels, 1.5.
    KernelTester corners(Register_ResizeBilinear(), BuiltinOperator::RESIZE_BILINEAR);
    corners.AddInput<float>({1, 2, 2, 1}, {0, 1, 2, 3});
    corners.AddConstantInput<int32_t>({2}, {3, 3});
    corners.AddOutput(ElementType::FLOAT32);
    corners.SetOptions(BilinearOptions(Mode::ALIGN_CORNERS));
    ASSERT_TRUE(corners.Run().ok());
    EXPECT_EQ(corners.Output<float>(0), (std::vector<float>{0, 0.5f, 1, 1, 1.5f, 2, 2, 2.5f, 3}));
}

template <typename T>
void CheckQuantizedBilinear(Mode mode, uint32_t seed) {
    const int n = 1, h = 6, w = 5, c = 4, oh = 11, ow = 13;
    // Inputs span the whole range of T, so neighbouring pixels can differ by nearly 255 and weight
    // errors show up.
    const auto in = RandomInts<T>(
            n * h * w * c, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), seed);
    KernelTester t(Register_ResizeBilinear(), BuiltinOperator::RESIZE_BILINEAR);
    t.AddInput<T>({n, h, w, c}, in, QuantParams(0.5f, 3));
    t.AddConstantInput<int32_t>({2}, {oh, ow});
    t.AddOutput(testing::ElementTypeOf<T>(), {}, QuantParams(0.5f, 3));
    t.SetOptions(BilinearOptions(mode));
    ASSERT_TRUE(t.Run().ok());
    const std::vector<double> img(in.begin(), in.end());
    const auto expected = ReferenceBilinear(img, n, h, w, c, oh, ow, mode);
    // Raw values interpolate directly (same parameters in and out): within one step.
    ExpectWithinSteps(t.Output<T>(0), expected, 1.0f, 0, 1, "quantized RESIZE_BILINEAR");
}

TEST(ResizeOpsTest, QuantizedBilinearIsWithinOneStep) {
    uint32_t seed = 70;
    for (Mode mode : {Mode::PLAIN, Mode::ALIGN_CORNERS, Mode::HALF_PIXEL}) {
        // Each type and mode pair gets its own seed and thus its own image.
        CheckQuantizedBilinear<uint8_t>(mode, seed++);
        CheckQuantizedBilinear<int8_t>(mode, seed++);
    }
}

TEST(ResizeOpsTest, Int8UsesElevenBitWeightsAndRoundsTiesUp) {
    // Half-pixel 2 -> 4: sample offsets 1/4 and 3/4 between the two pixels (the outer ones
    // clamped onto the edge pixels).
    KernelTester t(Register_ResizeBilinear(), BuiltinOperator::RESIZE_BILINEAR);
    // Two pixels of two channels, interleaved: channel 0 runs from -100 to 100 and channel 1 from
    // 0 to 2.
    t.AddInput<int8_t>({1, 1, 2, 2}, {-100, 0, 100, 2}, QuantParams(1.0f, 0));
    t.AddConstantInput<int32_t>({2}, {1, 4});
    t.AddOutput(ElementType::INT8, {}, QuantParams(1.0f, 0));
    t.SetOptions(BilinearOptions(Mode::HALF_PIXEL));
    ASSERT_TRUE(t.Run().ok());
    // channel 0: -100, -50, 50, 100; channel 1: 0, 0.5 -> 1, 1.5 -> 2, 2.
    EXPECT_EQ(t.Output<int8_t>(0), (std::vector<int8_t>{-100, 0, -50, 1, 50, 2, 100, 2}));

    // Plain 2 -> 4 (a feature-pyramid upsampling): the midpoints are exact halves, rounded up
    // on both sides of zero: -3.5 -> -3, 3.5 -> 4.
    KernelTester halves(Register_ResizeBilinear(), BuiltinOperator::RESIZE_BILINEAR);
    // The pixels are (-3, 3) and (-4, 4). Scale 0.5 samples at 0, 0.5, 1 and 1.5; the last clamps
    // to 1, so only the second output pixel is a tie.
    halves.AddInput<int8_t>({1, 1, 2, 2}, {-3, 3, -4, 4}, QuantParams(0.5f, 0));
    halves.AddConstantInput<int32_t>({2}, {1, 4});
    halves.AddOutput(ElementType::INT8, {}, QuantParams(0.5f, 0));
    halves.SetOptions(BilinearOptions(Mode::PLAIN));
    ASSERT_TRUE(halves.Run().ok());
    EXPECT_EQ(halves.Output<int8_t>(0), (std::vector<int8_t>{-3, 3, -3, 4, -4, 4, -4, 4}));
}

TEST(ResizeOpsTest, NearestNeighborPicksSourcePixels) {
    struct Case {
        int outW;
        bool alignCorners, halfPixel;
        std::vector<float> expected;
    };
    // Source columns, traced per case: plain 3 -> 6 floors 0, 0.5, 1, 1.5, 2, 2.5. Corner-aligned
    // 3 -> 5 steps by 0.5 and rounds halves up, giving 0, 1, 1, 2, 2. Half-pixel floors (o + 0.5)
    // * scale: 0.75 and 2.25 for width 2, and 0.375, 1.125, 1.875, 2.625 for width 4.
    const std::vector<Case> cases = {
            {6, false, false, {1, 1, 2, 2, 3, 3}},
            {5, true, false, {1, 2, 2, 3, 3}},
            {2, false, true, {1, 3}},
            {4, false, true, {1, 2, 2, 3}},
    };
    for (const Case& c : cases) {
        KernelTester t(Register_ResizeNearestNeighbor(), BuiltinOperator::RESIZE_NEAREST_NEIGHBOR);
        t.AddInput<float>({1, 1, 3, 1}, {1, 2, 3});
        t.AddConstantInput<int32_t>({2}, {1, c.outW});
        t.AddOutput(ElementType::FLOAT32);
        // The flags sit in option fields 0 and 1 here, not 2 and 3 as for the bilinear kernel.
        t.SetOptions(OptionsBuilder().Bool(0, c.alignCorners).Bool(1, c.halfPixel));
        ASSERT_TRUE(t.Run().ok());
        EXPECT_EQ(t.Output<float>(0), c.expected) << c.outW << c.alignCorners << c.halfPixel;
    }
}

TEST(ResizeOpsTest, RunTimeSizeResizesTheOutput) {
    KernelTester t(Register_ResizeNearestNeighbor(), BuiltinOperator::RESIZE_NEAREST_NEIGHBOR);
    t.AddInput<int8_t>({1, 2, 2, 1}, {1, 2, 3, 4});
    // The size is added as an ordinary input, not a constant, so it may change between
    // evaluations; its index is kept for that.
    const int size = t.AddInput<int32_t>({2}, {4, 4});
    t.AddOutput(ElementType::INT8);
    ASSERT_TRUE(t.Run().ok());
    EXPECT_EQ(t.OutputShape(0), (Shape{1, 4, 4, 1}));
    EXPECT_EQ(t.Output<int8_t>(0),
            (std::vector<int8_t>{1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4}));
    // Only Eval runs again, so the kernel has to resize its output during evaluation. The single
    // output pixel comes from source (0, 0).
    t.SetInput<int32_t>(size, {2}, {1, 1});
    ASSERT_TRUE(t.Eval().ok());
    EXPECT_EQ(t.Output<int8_t>(0), (std::vector<int8_t>{1}));
    // A height of zero is invalid. As the size is known only at run time, the error must come from
    // evaluation, not preparation.
    t.SetInput<int32_t>(size, {2}, {0, 3});
    Status s = t.Eval();
    EXPECT_TRUE(Contains(s, "failed to eval RESIZE_NEAREST_NEIGHBOR")) << s.message();

    KernelTester bad(Register_ResizeBilinear(), BuiltinOperator::RESIZE_BILINEAR);
    // A 3-D input lacks one of the batch, height, width and channel dimensions, so the run must
    // fail with a message naming the required rank.
    bad.AddInput<float>({2, 2, 1}, {1, 2, 3, 4});
    bad.AddConstantInput<int32_t>({2}, {4, 4});
    bad.AddOutput(ElementType::FLOAT32);
    EXPECT_TRUE(Contains(bad.Run(), "4-D"));
}

}  // namespace
}  // namespace engine::tflite
