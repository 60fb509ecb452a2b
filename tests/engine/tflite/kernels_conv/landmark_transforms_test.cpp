// Tests for the face-mesh attention custom ops: Landmarks2TransformMatrix, TransformLandmarks
// and TransformTensorBilinear.

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include <flatbuffers/flexbuffers.h>
#include <gtest/gtest.h>

#include "engine/tflite/kernel_api.h"
#include "tests/engine/tflite/kernel_test_util.h"
#include "tests/engine/tflite/kernels_conv/reference.h"

namespace engine::tflite {

// Exercises three kernels that fit together: one derives a 4x4 crop matrix from landmarks, one
// applies such a matrix to points, and one samples an image through it. The matrices are row-major
// and map output or crop coordinates to input coordinates. MatrixOptions and SizeOptions build the
// option bytes, while RunMatrix and Resample run one node and return its output for the tests to
// check. The expected positions come from plain geometry, and bad options or shapes must already
// fail in Prepare.
const KernelRegistration* Register_Landmarks2TransformMatrix();
const KernelRegistration* Register_TransformLandmarks();
const KernelRegistration* Register_TransformTensorBilinear();

namespace {

using testing::KernelTester;

// One outSize serves as both height and width, and one scale as both scale_x and scale_y, so the
// crops in these tests are square in pixels even when the landmark box is not. The subset may be
// empty, which the rejection test relies on.
std::vector<uint8_t> MatrixOptions(const std::vector<int>& subset, int left, int right, float scale,
        int outSize, float target = 0.0f) {
    flexbuffers::Builder fbb;
    fbb.Map([&]() {
        fbb.Int("left_rotation_idx", left);
        fbb.Int("right_rotation_idx", right);
        fbb.Int("output_height", outSize);
        fbb.Int("output_width", outSize);
        fbb.Float("scale_x", scale);
        fbb.Float("scale_y", scale);
        fbb.Vector("subset_idxs", [&]() {
            for (int i : subset) fbb.Int(i);
        });
        fbb.Float("target_rotation_radians", target);
    });
    fbb.Finish();
    return fbb.GetBuffer();
}

// Applies a row-major 4x4 matrix to (x, y, 0, 1).
std::pair<double, double> Apply(const std::vector<float>& m, double x, double y) {
    return {m[0] * x + m[1] * y + m[3], m[4] * x + m[5] * y + m[7]};
}

// Runs the matrix kernel on count landmarks of three values each. It uses EXPECT instead of ASSERT
// because a GoogleTest ASSERT returns without a value and cannot be used in a function that
// returns one.
std::vector<float> RunMatrix(
        const std::vector<float>& landmarks, int count, const std::vector<uint8_t>& options) {
    KernelTester t(Register_Landmarks2TransformMatrix(), BuiltinOperator::CUSTOM,
            "Landmarks2TransformMatrix");
    t.AddInput<float>({1, count, 3}, landmarks);
    t.AddOutput(ElementType::FLOAT32);
    t.SetCustomOptions(options);
    const Status s = t.Run();
    EXPECT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(t.OutputShape(0), (Shape{1, 4, 4}));
    return t.Output<float>(0);
}

TEST(Landmarks2TransformMatrixTest, AxisAlignedBoxIsScaledAroundTheSubset) {
    // Landmarks 0 and 1 level (no rotation); the subset spans x 10..30, y 20..40. Landmark 4
    // lies outside the subset and must not widen the box.
    const std::vector<float> lm = {10, 30, 0, 30, 30, 0, 20, 20, 0, 20, 40, 0, 100, 100, 0};
    // The subset is 20 x 20, and scaling by 1.5 makes it 30 x 30. Spread over 16 crop pixels that
    // is 1.875 input units per pixel, so crop x = 8 maps to 5 + 8 * 1.875 = 20.
    const auto m = RunMatrix(lm, 5, MatrixOptions({0, 1, 2, 3}, 0, 1, 1.5f, 16));
    // Box 30 x 30 around (20, 30): crop (0,0) -> (5, 15), crop (16,16) -> (35, 45).
    auto [cx, cy] = Apply(m, 8, 8);
    EXPECT_NEAR(cx, 20, 1e-5);
    EXPECT_NEAR(cy, 30, 1e-5);
    auto [x0, y0] = Apply(m, 0, 0);
    EXPECT_NEAR(x0, 5, 1e-5);
    EXPECT_NEAR(y0, 15, 1e-5);
    auto [x1, y1] = Apply(m, 16, 16);
    EXPECT_NEAR(x1, 35, 1e-5);
    EXPECT_NEAR(y1, 45, 1e-5);
    // Elements 10 and 15 are the diagonal entries for z and for the last coordinate. They must be
    // 1 so that depth and the homogeneous coordinate pass through unscaled.
    EXPECT_EQ(m[10], 1.0f);
    EXPECT_EQ(m[15], 1.0f);
}

// Points 0 and 1 lie on one horizontal line in the base layout, so after turning, the line from
// one to the other has exactly the angle theta. The angle 2.5 is beyond a quarter turn, so the
// kernel must take the quadrant from the signs of both differences; a plain slope would give 2.5 -
// pi instead.
TEST(Landmarks2TransformMatrixTest, BoxTurnsWithTheLandmarks) {
    // A base layout turned by theta (y down) and shifted: the crop turns and moves with it.
    const std::vector<std::pair<double, double>> base = {{-4, 0}, {6, 0}, {0, -3}, {1, 5}};
    for (double theta : {0.3, -1.2, 2.5}) {
        const double c = std::cos(theta), s = std::sin(theta);
        std::vector<float> lm;
        for (auto [x, y] : base) {
            lm.push_back(static_cast<float>(50 + c * x - s * y));
            lm.push_back(static_cast<float>(60 + s * x + c * y));
            lm.push_back(0);
        }
        const auto m = RunMatrix(lm, 4, MatrixOptions({0, 1, 2, 3}, 0, 1, 2.0f, 8));
        // Base box: u -4..6, v -3..5 -> centre (1, 1), size 10 x 8, scaled to 20 x 16.
        auto expect = [&](double u, double v, double cropX, double cropY) {
            auto [x, y] = Apply(m, cropX, cropY);
            EXPECT_NEAR(x, 50 + c * u - s * v, 1e-4) << theta;
            EXPECT_NEAR(y, 60 + s * u + c * v, 1e-4) << theta;
        };
        expect(1, 1, 4, 4);    // centre
        expect(-9, -7, 0, 0);  // top-left corner of the scaled box
        expect(11, 9, 8, 8);   // bottom-right corner
    }
}

TEST(Landmarks2TransformMatrixTest, RejectsBadOptions) {
    const std::vector<float> lm(12, 1.0f);
    struct Case {
        std::vector<uint8_t> options;
        const char* message;
    };
    // With four landmarks the valid indices are 0 to 3, so a rotation index of 4 is the first one
    // out of range. The limit holds both for the subset and for the rotation indices.
    const Case cases[] = {
            {{7, 7}, "not a FlexBuffer map"},
            {MatrixOptions({0, 9}, 0, 1, 1.5f, 16), "below the landmark count"},
            {MatrixOptions({0, 1}, 0, 4, 1.5f, 16), "below the landmark count"},
            {MatrixOptions({}, 0, 1, 1.5f, 16), "at least one landmark"},
            {MatrixOptions({0, 1}, 0, 1, 1.5f, 0), "must be positive"},
    };
    for (const Case& c : cases) {
        KernelTester t(Register_Landmarks2TransformMatrix(), BuiltinOperator::CUSTOM,
                "Landmarks2TransformMatrix");
        t.AddInput<float>({1, 4, 3}, lm);
        t.AddOutput(ElementType::FLOAT32);
        t.SetCustomOptions(c.options);
        const Status s = t.Prepare();
        ASSERT_FALSE(s.ok()) << c.message;
        EXPECT_NE(s.message().find("Landmarks2TransformMatrix node 0"), std::string::npos);
        EXPECT_NE(s.message().find(c.message), std::string::npos) << s.message();
    }
}

TEST(TransformLandmarksTest, AppliesTheMatrixToTwoAndThreeDimensionalPoints) {
    // The rows compute 2x + 1, 3y - 1 and z + 5, so point (-2, 4) goes to (-3, 11).
    // Two-dimensional points use only the first two rows, and a z of 7 becomes 12.
    const std::vector<float> m = {2, 0, 0, 1, 0, 3, 0, -1, 0, 0, 1, 5, 0, 0, 0, 1};
    {
        KernelTester t(
                Register_TransformLandmarks(), BuiltinOperator::CUSTOM, "TransformLandmarks");
        t.AddInput<float>({1, 2, 2}, {1, 1, -2, 4});
        t.AddInput<float>({1, 4, 4}, m);
        t.AddOutput(ElementType::FLOAT32);
        ASSERT_TRUE(t.Run().ok());
        EXPECT_EQ(t.OutputShape(0), (Shape{1, 2, 2}));
        EXPECT_EQ(t.Output<float>(0), (std::vector<float>{3, 2, -3, 11}));
    }
    {
        KernelTester t(
                Register_TransformLandmarks(), BuiltinOperator::CUSTOM, "TransformLandmarks");
        t.AddInput<float>({1, 1, 3}, {1, 1, 7});
        t.AddInput<float>({1, 4, 4}, m);
        t.AddOutput(ElementType::FLOAT32);
        ASSERT_TRUE(t.Run().ok());
        EXPECT_EQ(t.Output<float>(0), (std::vector<float>{3, 2, 12}));
    }
    KernelTester bad(Register_TransformLandmarks(), BuiltinOperator::CUSTOM, "TransformLandmarks");
    bad.AddInput<float>({1, 2, 2}, {1, 1, -2, 4});
    bad.AddInput<float>({1, 3, 3}, std::vector<float>(9, 0.0f));
    bad.AddOutput(ElementType::FLOAT32);
    const Status s = bad.Prepare();
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.message().find("must be 4x4"), std::string::npos) << s.message();
}

std::vector<uint8_t> SizeOptions(int h, int w) {
    flexbuffers::Builder fbb;
    fbb.Map([&]() {
        fbb.Int("output_height", h);
        fbb.Int("output_width", w);
    });
    fbb.Finish();
    return fbb.GetBuffer();
}

// Runs the sampling kernel and returns the image. Batch and channel counts must carry over from
// the input shape, while height and width come from the options.
std::vector<float> Resample(const std::vector<float>& input, Shape shape,
        const std::vector<float>& matrix, int outH, int outW) {
    KernelTester t(
            Register_TransformTensorBilinear(), BuiltinOperator::CUSTOM, "TransformTensorBilinear");
    t.AddInput<float>(shape, input);
    t.AddInput<float>({1, 4, 4}, matrix);
    t.AddOutput(ElementType::FLOAT32);
    t.SetCustomOptions(SizeOptions(outH, outW));
    const Status s = t.Run();
    EXPECT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(t.OutputShape(0), (Shape{shape[0], outH, outW, shape[3]}));
    return t.Output<float>(0);
}

TEST(TransformTensorBilinearTest, SamplesThroughTheMatrix) {
    // 3x3 image, 2 channels: channel 0 = 10*y + x, channel 1 = 100.
    std::vector<float> img;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) {
            img.push_back(10.0f * y + x);
            img.push_back(100.0f);
        }
    const std::vector<float> identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // Exact equality under the identity shows that integer output coordinates hit input pixels
    // directly, with no half-pixel offset.
    EXPECT_EQ(Resample(img, {1, 3, 3, 2}, identity, 3, 3), img);

    // Half-step shift: interpolates between neighbours; taps past the edge read zero.
    const std::vector<float> shift = {1, 0, 0, 0.5f, 0, 1, 0, 0.5f, 0, 0, 1, 0, 0, 0, 0, 1};
    // Output pixel (0, 0) reads from (0.5, 0.5), where all four neighbours weigh a quarter. Index
    // 4 is channel 0 of pixel x = 2, y = 0.
    const auto shifted = Resample(img, {1, 3, 3, 2}, shift, 2, 3);
    EXPECT_FLOAT_EQ(shifted[0], 5.5f);  // (0,1,10,11) averaged
    EXPECT_FLOAT_EQ(shifted[1], 100.0f);
    EXPECT_FLOAT_EQ(shifted[4], (2 + 12) / 4.0f);  // x = 2.5: the right taps are outside
    // Channel 1 is 100 everywhere, so its value shows how much weight fell inside the image: two
    // of four taps give 50. Outside taps count as zero, and the remaining weights are not scaled
    // up to make up for them.
    EXPECT_FLOAT_EQ(shifted[5], 50.0f);

    // Scale 2 plus an offset far outside: zeros.
    const std::vector<float> away = {2, 0, 0, 50, 0, 2, 0, 50, 0, 0, 1, 0, 0, 0, 0, 1};
    const auto outside = Resample(img, {1, 3, 3, 2}, away, 2, 2);
    for (float v : outside) EXPECT_EQ(v, 0.0f);

    // Rotation by 90 degrees about the centre (1, 1): out(x, y) = in(2 - y, x).
    const std::vector<float> turn = {0, -1, 0, 2, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const auto turned = Resample(img, {1, 3, 3, 2}, turn, 3, 3);
    // Checks channel 0 only, whose values identify each pixel. Output (2, 1) must read input (1,
    // 2), which holds 21; a rotation in the opposite direction would read (1, 0), which holds 1.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) {
            EXPECT_FLOAT_EQ(turned[(y * 3 + x) * 2], 10.0f * x + (2 - y)) << x << "," << y;
        }
}

TEST(TransformTensorBilinearTest, RejectsBadShapesAndOptions) {
    struct Case {
        Shape input, matrix;
        std::vector<uint8_t> options;
        const char* message;
    };
    // The first input lacks a batch dimension, and the second matrix has only two rows of four.
    // The last two rows keep the shapes valid, so only the options can cause the failure.
    const Case cases[] = {
            {{3, 3, 2}, {1, 4, 4}, SizeOptions(2, 2), "must be 4-D"},
            {{1, 3, 3, 2}, {1, 2, 4}, SizeOptions(2, 2), "must be 4x4"},
            {{1, 3, 3, 2}, {1, 4, 4}, SizeOptions(0, 2), "output_height and output_width"},
            {{1, 3, 3, 2}, {1, 4, 4}, {1, 2}, "not a FlexBuffer map"},
    };
    for (const Case& c : cases) {
        KernelTester t(Register_TransformTensorBilinear(), BuiltinOperator::CUSTOM,
                "TransformTensorBilinear");
        t.AddInput<float>(c.input, std::vector<float>(c.input.NumElements(), 1.0f));
        t.AddInput<float>(c.matrix, std::vector<float>(c.matrix.NumElements(), 0.0f));
        t.AddOutput(ElementType::FLOAT32);
        t.SetCustomOptions(c.options);
        const Status s = t.Prepare();
        ASSERT_FALSE(s.ok()) << c.message;
        EXPECT_NE(s.message().find(c.message), std::string::npos) << s.message();
    }
}

}  // namespace
}  // namespace engine::tflite
