// Crop matrix: the worked example, corners under rotation, mirroring, shift and bad regions.
#include "geometry/rect_transformation_calculator.h"

#include <cmath>
#include <random>

#include <gtest/gtest.h>
#include <glm/gtc/matrix_access.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

namespace geometry {
namespace {

using Options = RectTransformationCalculator::Options;

// The system's fixed degree-to-radian factor (a float constant, not π / 180 in double).
constexpr double kRadiansPerDegree = 0.017453292;

// Crop point of an image point under the matrix (the matrix takes viewport points).
glm::vec2 CropOfImagePoint(const glm::mat4& matrix, glm::vec2 image) {
    const glm::vec2 viewport = ImageToViewport(image);
    // The last row of the matrix is (0, 0, 0, 1), so w stays 1 and no perspective division is
    // needed.
    const glm::vec4 crop = matrix * glm::vec4(viewport, 0.0f, 1.0f);
    return {crop.x, crop.y};
}

void ExpectPoint(glm::vec2 actual, double x, double y, double tolerance = 1e-5) {
    EXPECT_NEAR(actual.x, x, tolerance);
    EXPECT_NEAR(actual.y, y, tolerance);
}

void ExpectMatrixNear(const glm::mat4& actual, const glm::mat4& expected, double tolerance) {
    for (int column = 0; column < 4; ++column) {
        for (int row = 0; row < 4; ++row) {
            EXPECT_NEAR(actual[column][row], expected[column][row], tolerance)
                    << "row " << row << " column " << column;
        }
    }
}

// Independent reference for square regions (and for any region at 0 or 180 degrees): an image
// point q lands at 0.5 + R(θ) D (q − c) − shift with D = diag(1 / sx, 1 / sy), after the
// mirrors have replaced q by its image about the picture centre. Computed in double.
glm::dvec2 ReferenceCrop(const Options& options, glm::dvec2 q) {
    // The mirrors act on the picture before the crop, so they must come ahead of the offset from
    // the region's centre.
    if (options.mirrorHorizontal) {
        q.x = 1.0 - q.x;
    }
    if (options.mirrorVertical) {
        q.y = 1.0 - q.y;
    }
    // These are divisors further down, so callers must pass regions and scales above zero.
    const double sx = double{options.rect.width} * options.scale.x;
    const double sy = double{options.rect.height} * options.scale.y;
    const double cx = double{options.rect.x} + options.rect.width / 2.0;
    const double cy = double{options.rect.y} + options.rect.height / 2.0;
    const double dx = (q.x - cx) / sx;
    const double dy = (q.y - cy) / sy;
    const double theta = options.rotationDegree * kRadiansPerDegree;
    // The shift is subtracted after the rotation and is thus measured along the crop's axes, in
    // crop sizes. At 90 degrees an offset of (0.5, 0) lands at (0.5, 1) before the shift.
    return {0.5 + std::cos(theta) * dx - std::sin(theta) * dy - options.shift.x,
            0.5 + std::sin(theta) * dx + std::cos(theta) * dy - options.shift.y};
}

TEST(RectTransformationCalculatorTest, WorkedExample) {
    Options options;
    options.rect = {0.25f, 0.25f, 0.5f, 0.5f};
    const glm::mat4 matrix = RectTransformationCalculator::CalcMatrix(options);
    // The glm constructor fills columns, so the transpose lets the numbers be written as rows.
    // Check with the region's top left corner: image (0.25, 0.25) is viewport (0.25, 0.75), giving
    // 2 * 0.25 - 0.5 = 0 and -2 * 0.75 + 1.5 = 0.
    const glm::mat4 expected = glm::transpose(glm::mat4(2.0f, 0.0f, 0.0f, -0.5f,  // row 0
            0.0f, -2.0f, 0.0f, 1.5f,                                              // row 1
            0.0f, 0.0f, 1.0f, 0.0f,                                               // row 2
            0.0f, 0.0f, 0.0f, 1.0f));
    ExpectMatrixNear(matrix, expected, 1e-6);
}

// The two are inverse translations: PUSH_MATRIX brings the picture's centre to the origin and
// POP_MATRIX takes it back, so a turn or mirror placed between them acts about the centre.
TEST(RectTransformationCalculatorTest, ConstantMatricesTranslateByHalf) {
    const glm::vec4 origin(0.0f, 0.0f, 0.0f, 1.0f);
    EXPECT_EQ(RectTransformationCalculator::POP_MATRIX * origin, glm::vec4(0.5f, 0.5f, 0.0f, 1.0f));
    EXPECT_EQ(RectTransformationCalculator::PUSH_MATRIX * origin,
            glm::vec4(-0.5f, -0.5f, 0.0f, 1.0f));
}

TEST(RectTransformationCalculatorTest, IsCameraModifiedFollowsMirrorFlags) {
    for (const bool horizontal : {false, true}) {
        for (const bool vertical : {false, true}) {
            Options options;
            options.mirrorHorizontal = horizontal;
            options.mirrorVertical = vertical;
            EXPECT_EQ(options.IsCameraModified(), horizontal || vertical);
        }
    }
}

// States where the region's top left and bottom right image corners land in the crop; together
// with the centre they fix rotation and orientation.
struct CornerCase {
    Rect rect;
    float rotationDegree;
    glm::vec2 topLeftCrop;
    glm::vec2 bottomRightCrop;
};

TEST(RectTransformationCalculatorTest, CornersUnderRotation) {
    // The quarter turns use a square region. At 90 degrees the top left offset (-0.5, -0.5) turns
    // into (0.5, -0.5), which is crop point (1, 0). The half turns of both signs must agree.
    const CornerCase cases[] = {
            {{0.1f, 0.2f, 0.3f, 0.4f}, 0.0f, {0.0f, 0.0f}, {1.0f, 1.0f}},
            {{0.1f, 0.2f, 0.3f, 0.4f}, -180.0f, {1.0f, 1.0f}, {0.0f, 0.0f}},
            {{0.6f, 0.05f, 0.3f, 0.3f}, 180.0f, {1.0f, 1.0f}, {0.0f, 0.0f}},
            {{0.6f, 0.05f, 0.3f, 0.3f}, 90.0f, {1.0f, 0.0f}, {0.0f, 1.0f}},
            {{0.6f, 0.05f, 0.3f, 0.3f}, -90.0f, {0.0f, 1.0f}, {1.0f, 0.0f}},
    };
    for (const CornerCase& c : cases) {
        Options options;
        options.rect = c.rect;
        options.rotationDegree = c.rotationDegree;
        const glm::mat4 matrix = RectTransformationCalculator::CalcMatrix(options);
        SCOPED_TRACE(testing::Message() << "rotation " << c.rotationDegree);
        const glm::vec2 centre(c.rect.x + c.rect.width / 2, c.rect.y + c.rect.height / 2);
        ExpectPoint(CropOfImagePoint(matrix, centre), 0.5, 0.5);
        ExpectPoint(
                CropOfImagePoint(matrix, {c.rect.x, c.rect.y}), c.topLeftCrop.x, c.topLeftCrop.y);
        ExpectPoint(CropOfImagePoint(matrix, {c.rect.x + c.rect.width, c.rect.y + c.rect.height}),
                c.bottomRightCrop.x, c.bottomRightCrop.y);
    }
}

// Rotation and mirroring are switched on so that a depth row touched by either would show. The
// comparison is exact because these rows should hold plain zeros and ones, not rounded products.
TEST(RectTransformationCalculatorTest, ZPassesThrough) {
    Options options;
    options.rect = {0.2f, 0.3f, 0.4f, 0.4f};
    options.rotationDegree = 33.0f;
    options.mirrorHorizontal = true;
    const glm::mat4 matrix = RectTransformationCalculator::CalcMatrix(options);
    EXPECT_EQ(glm::row(matrix, 2), glm::vec4(0.0f, 0.0f, 1.0f, 0.0f));
    EXPECT_EQ(glm::row(matrix, 3), glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
}

TEST(RectTransformationCalculatorTest, PositiveShiftMovesTheCropDown) {
    Options options;
    options.rect = {0.25f, 0.25f, 0.5f, 0.5f};
    // The shift is in crop sizes, not picture sizes: 0.5 of a crop 0.5 high moves the centre by
    // 0.25, from 0.5 to 0.75.
    options.shift = {0.0f, 0.5f};
    const glm::mat4 matrix = RectTransformationCalculator::CalcMatrix(options);
    // The crop centre now sits half a crop below the region centre.
    ExpectPoint(CropOfImagePoint(matrix, {0.5f, 0.75f}), 0.5, 0.5);
}

TEST(RectTransformationCalculatorTest, MirroringBothWaysEqualsHalfTurnOfThePicture) {
    Options plain;
    plain.rect = {0.1f, 0.3f, 0.35f, 0.35f};
    plain.rotationDegree = 25.0f;
    plain.shift = {0.1f, -0.2f};
    plain.scale = {1.5f, 1.5f};
    Options mirrored = plain;
    mirrored.mirrorHorizontal = true;
    mirrored.mirrorVertical = true;

    // A half turn about the picture centre, applied to viewport points before the crop.
    const glm::mat4 halfTurn = RectTransformationCalculator::POP_MATRIX *
            glm::mat4(glm::vec4(-1, 0, 0, 0), glm::vec4(0, -1, 0, 0), glm::vec4(0, 0, 1, 0),
                    glm::vec4(0, 0, 0, 1)) *
            RectTransformationCalculator::PUSH_MATRIX;
    // The half turn stands on the right, so it reaches the point first: (x, y) becomes (1 - x, 1 -
    // y) and is then cropped. On the left it would turn the finished crop instead, which differs
    // once there is a shift.
    ExpectMatrixNear(RectTransformationCalculator::CalcMatrix(mirrored),
            RectTransformationCalculator::CalcMatrix(plain) * halfTurn, 1e-5);

    // Each flag alone mirrors its own axis.
    Options horizontal = plain;
    horizontal.mirrorHorizontal = true;
    Options vertical = plain;
    vertical.mirrorVertical = true;
    const glm::vec2 point(0.3f, 0.45f);
    const glm::mat4 plainMatrix = RectTransformationCalculator::CalcMatrix(plain);
    const glm::vec2 h =
            CropOfImagePoint(RectTransformationCalculator::CalcMatrix(horizontal), point);
    const glm::vec2 v = CropOfImagePoint(RectTransformationCalculator::CalcMatrix(vertical), point);
    // A mirrored crop at a point must equal the plain crop at the mirrored point, which checks
    // each flag without building a second matrix.
    const glm::vec2 expectedH = CropOfImagePoint(plainMatrix, {1.0f - point.x, point.y});
    const glm::vec2 expectedV = CropOfImagePoint(plainMatrix, {point.x, 1.0f - point.y});
    ExpectPoint(h, expectedH.x, expectedH.y);
    ExpectPoint(v, expectedV.x, expectedV.y);
}

TEST(RectTransformationCalculatorTest, MatchesReferenceOverRandomRegions) {
    // The fixed seed makes a failing trial repeatable with the same standard library.
    std::mt19937 random(20240611);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::uniform_real_distribution<float> signedUnit(-1.0f, 1.0f);
    const float rightAngles[] = {0.0f, 180.0f, -180.0f};
    for (int trial = 0; trial < 200; ++trial) {
        Options options;
        const bool square = trial % 2 == 0;
        // The smallest side is 0.05 and the smallest scale below is 0.5, so no trial is degenerate
        // and the reference can divide.
        const float width = 0.05f + 0.6f * unit(random);
        const float height = square ? width : 0.05f + 0.6f * unit(random);
        // The corner may start at -0.2 and the region may run past 1, so regions partly outside
        // the picture are covered too.
        options.rect = {unit(random) - 0.2f, unit(random) - 0.2f, width, height};
        const float scale = 0.5f + 2.0f * unit(random);
        options.scale = {scale, square ? scale : 0.5f + 2.0f * unit(random)};
        // Non-square regions keep the simple form only at multiples of a half turn.
        options.rotationDegree = square ? 360.0f * signedUnit(random) : rightAngles[trial % 3];
        options.shift = {0.5f * signedUnit(random), 0.5f * signedUnit(random)};
        // Together with the square flag these bits of the trial number run through all eight
        // combinations in each eight trials.
        options.mirrorHorizontal = (trial / 2) % 2 == 1;
        options.mirrorVertical = (trial / 4) % 2 == 1;
        const glm::mat4 matrix = RectTransformationCalculator::CalcMatrix(options);
        for (int point = 0; point < 4; ++point) {
            const glm::vec2 image(1.4f * unit(random) - 0.2f, 1.4f * unit(random) - 0.2f);
            const glm::dvec2 expected = ReferenceCrop(options, image);
            SCOPED_TRACE(testing::Message() << "trial " << trial << " point " << point);
            // The tolerance is wider than elsewhere because a small region magnifies rounding: a
            // side of 0.05 at scale 0.5 multiplies an error by 40.
            ExpectPoint(CropOfImagePoint(matrix, image), expected.x, expected.y, 2e-4);
        }
    }
}

TEST(RectTransformationCalculatorTest, QuarterTurnKeepsTheCentre) {
    Options options;
    options.rect = {0.2f, 0.1f, 0.4f, 0.4f};
    options.rotationDegree = 90.0f;
    const glm::mat4 matrix = RectTransformationCalculator::CalcMatrix(options);
    ExpectPoint(CropOfImagePoint(matrix, {0.4f, 0.3f}), 0.5, 0.5);
    // A point right of the centre moves to below it in the crop (y grows downward).
    ExpectPoint(CropOfImagePoint(matrix, {0.6f, 0.3f}), 0.5, 1.0);
}

// Pairs a region that has no usable extent with the ordinary region it must behave like.
struct DegenerateCase {
    const char* name;
    Rect rect;
    glm::vec2 scale;
    Rect substitute;  // region whose regular matrix the degenerate one must equal
    glm::vec2 substituteScale;
};

TEST(RectTransformationCalculatorTest, DegenerateRegionsGiveFiniteInvertibleMatrices) {
    const DegenerateCase cases[] = {
            {"point", {0.4f, 0.6f, 0.0f, 0.0f}, {1.5f, 1.5f}, {-0.1f, 0.1f, 1.0f, 1.0f}, {1, 1}},
            {"zeroWidth", {0.4f, 0.2f, 0.0f, 0.3f}, {1.0f, 1.0f}, {0.25f, 0.2f, 0.3f, 0.3f},
                    {1, 1}},
            {"zeroHeight", {0.1f, 0.5f, 0.2f, 0.0f}, {2.0f, 2.0f}, {0.1f, 0.3f, 0.2f, 0.4f},
                    {2, 1}},
            {"zeroScale", {0.2f, 0.2f, 0.4f, 0.4f}, {0.0f, 1.0f}, {0.2f, 0.2f, 0.4f, 0.4f}, {1, 1}},
            {"subnormal", {0.4f, 0.6f, 1e-39f, 0.0f}, {1.0f, 1.0f}, {-0.1f, 0.1f, 1.0f, 1.0f},
                    {1, 1}},
    };
    for (const DegenerateCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (const float rotation : {0.0f, 37.0f}) {
            Options options;
            options.rect = c.rect;
            options.scale = c.scale;
            options.rotationDegree = rotation;
            options.shift = {0.1f, -0.05f};
            options.mirrorHorizontal = true;
            const glm::mat4 matrix = RectTransformationCalculator::CalcMatrix(options);
            // Landmarks return to the picture through the inverse, so a finite matrix alone is not
            // enough.
            const glm::mat4 inverse = glm::inverse(matrix);
            for (int column = 0; column < 4; ++column) {
                for (int row = 0; row < 4; ++row) {
                    ASSERT_TRUE(std::isfinite(matrix[column][row]));
                    ASSERT_TRUE(std::isfinite(inverse[column][row]));
                }
            }
            // Keeps the matrix clearly away from singular, where an inverse could still be finite
            // but useless.
            EXPECT_GT(std::abs(glm::determinant(matrix)), 1e-3f);

            // The copy keeps rotation, shift and mirror, so a difference can only come from how
            // the region and scale were replaced.
            Options substitute = options;
            substitute.rect = c.substitute;
            substitute.scale = c.substituteScale;
            ExpectMatrixNear(matrix, RectTransformationCalculator::CalcMatrix(substitute), 1e-5);
        }
    }
}

}  // namespace
}  // namespace geometry
