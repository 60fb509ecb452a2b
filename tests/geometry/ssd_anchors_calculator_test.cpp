// Anchor generation: reference detector configurations, grouping, scales and bad options.
#include "geometry/ssd_anchors_calculator.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace geometry {
namespace {

using Options = SsdAnchorsCalculator::Options;

// The options every detector of the system uses, apart from input size, scales and strides.
Options DetectorOptions(int inputSize, float minScale, std::vector<int> strides) {
    Options options;
    options.inputSizeWidth = inputSize;
    options.inputSizeHeight = inputSize;
    options.minScale = minScale;
    options.maxScale = 0.75f;
    options.anchorOffsetX = 0.5f;
    options.anchorOffsetY = 0.5f;
    // Derived from the strides so that the two cannot disagree.
    options.numLayers = static_cast<int>(strides.size());
    options.strides.assign(strides.begin(), strides.end());
    // One ratio plus the interpolated anchor enabled below makes two anchors per layer in each
    // cell, which the reference counts rely on.
    options.aspectRatios = {1.0f};
    options.reduceBoxesInLowestLayer = false;
    options.interpolatedScaleAspectRatio = 1.0f;
    options.fixedAnchorSize = true;
    return options;
}

// One group of layers sharing a feature map. perCell adds up the anchors of all its layers, so
// three layers with two anchors each make 6.
struct Grid {
    int cells;    // feature map is cells x cells
    int perCell;  // anchors per cell
};

struct ReferenceCase {
    const char* name;
    Options options;
    std::size_t total;
    std::vector<Grid> grids;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type; it prints the name instead of raw bytes.
void PrintTo(const ReferenceCase& c, std::ostream* os) {
    *os << c.name;
}

class ReferenceConfigurationTest : public testing::TestWithParam<ReferenceCase> {};

TEST_P(ReferenceConfigurationTest, CountOrderAndSizes) {
    const ReferenceCase& reference = GetParam();
    const std::vector<SsdAnchor> anchors = SsdAnchorsCalculator::Generate(reference.options);
    ASSERT_EQ(anchors.size(), reference.total);

    // Runs on across the grids, which checks the order: group by group, then rows, columns and the
    // anchors of one cell.
    std::size_t index = 0;
    for (const Grid& grid : reference.grids) {
        for (int row = 0; row < grid.cells; ++row) {
            for (int column = 0; column < grid.cells; ++column) {
                const double expectedX = (column + 0.5) / grid.cells;
                const double expectedY = (row + 0.5) / grid.cells;
                for (int k = 0; k < grid.perCell; ++k, ++index) {
                    // Stops before reading past the end if the grids describe more anchors than
                    // the total; the check after the loops catches fewer.
                    ASSERT_LT(index, anchors.size());
                    const SsdAnchor& anchor = anchors[index];
                    ASSERT_NEAR(anchor.x, expectedX, 1e-6) << "anchor " << index;
                    ASSERT_NEAR(anchor.y, expectedY, 1e-6) << "anchor " << index;
                    ASSERT_EQ(anchor.width, 1.0f) << "anchor " << index;
                    ASSERT_EQ(anchor.height, 1.0f) << "anchor " << index;
                }
            }
        }
    }
    EXPECT_EQ(index, anchors.size());
    // The first centre is computed in float and compared exactly, which is stricter than the
    // tolerance used in the loop.
    const float firstCentre = 0.5f / static_cast<float>(reference.grids.front().cells);
    EXPECT_TRUE(anchors.front().Equals(SsdAnchor{firstCentre, firstCentre, 1.0f, 1.0f}))
            << anchors.front().ToString();
}

// The totals follow from the grids. For pose224, 224 / 8 = 28, 224 / 16 = 14 and 224 / 32 = 7, so
// 28 * 28 * 2 + 14 * 14 * 2 + 7 * 7 * 6 = 1568 + 392 + 294 = 2254.
INSTANTIATE_TEST_SUITE_P(Detectors, ReferenceConfigurationTest,
        testing::Values(
                ReferenceCase{"pose224", DetectorOptions(224, 0.1484375f, {8, 16, 32, 32, 32}),
                        2254, {{28, 2}, {14, 2}, {7, 6}}},
                ReferenceCase{"face128", DetectorOptions(128, 0.1484375f, {8, 16, 16, 16}), 896,
                        {{16, 2}, {8, 6}}},
                ReferenceCase{"palm256", DetectorOptions(256, 0.1171875f, {8, 16, 32, 32, 32}),
                        2944, {{32, 2}, {16, 2}, {8, 6}}}),
        [](const testing::TestParamInfo<ReferenceCase>& info) { return info.param.name; });

// A one-cell feature map makes each anchor's size easy to read off.
Options SingleCellOptions(std::vector<int> strides) {
    Options options;
    options.inputSizeWidth = 8;
    options.inputSizeHeight = 8;
    options.minScale = 0.2f;
    options.maxScale = 0.8f;
    options.anchorOffsetX = 0.5f;
    options.anchorOffsetY = 0.5f;
    options.strides.assign(strides.begin(), strides.end());
    // Explicit 1 x 1 maps take the place of sizes computed from the strides, which then decide
    // just the grouping of layers.
    options.featureMapWidth.assign(strides.size(), 1);
    options.featureMapHeight.assign(strides.size(), 1);
    // Two ratios plus the interpolated anchor give three anchors per layer.
    options.aspectRatios = {1.0f, 2.0f};
    options.interpolatedScaleAspectRatio = 1.0f;
    options.fixedAnchorSize = false;
    return options;
}

struct Size {
    double width;
    double height;
};

void ExpectSizes(const std::vector<SsdAnchor>& anchors, const std::vector<Size>& expected) {
    // A fatal assertion leaves just this helper, not the calling test, and needs a void return
    // type. It protects the indexing below.
    ASSERT_EQ(anchors.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(anchors[i].width, expected[i].width, 1e-6) << "anchor " << i;
        EXPECT_NEAR(anchors[i].height, expected[i].height, 1e-6) << "anchor " << i;
    }
}

TEST(SsdAnchorsCalculatorTest, RegularAndInterpolatedAnchorSizes) {
    // Two groups (strides 8 and 16); scales 0.2 and 0.8. The interpolated anchor of layer 0
    // uses the next layer's scale even though that layer is in another group; the last
    // layer's uses 1.0.
    const std::vector<SsdAnchor> anchors =
            SsdAnchorsCalculator::Generate(SingleCellOptions({8, 16}));
    // A ratio r turns scale s into width s * sqrt(r) and height s / sqrt(r), keeping the area. For
    // s = 0.2 and r = 2 that is about 0.283 by 0.141.
    const double r2 = std::sqrt(2.0);
    // The geometric mean of two neighbouring scales: sqrt(0.16) = 0.4 here, and about 0.894 for
    // the last layer.
    const double interpolated0 = std::sqrt(0.2 * 0.8);
    const double interpolated1 = std::sqrt(0.8 * 1.0);
    ExpectSizes(anchors,
            {{0.2, 0.2}, {0.2 * r2, 0.2 / r2}, {interpolated0, interpolated0}, {0.8, 0.8},
                    {0.8 * r2, 0.8 / r2}, {interpolated1, interpolated1}});
}

TEST(SsdAnchorsCalculatorTest, ReducedLowestLayerAffectsLayerZeroOnly) {
    // Equal neighbouring strides put both layers into one group, so their anchors share a cell.
    Options options = SingleCellOptions({8, 8});
    options.reduceBoxesInLowestLayer = true;
    // One group of two layers: layer 0 gets the three predefined anchors (no interpolated
    // one), layer 1 (scale 0.8) the regular ones, interleaved in the same cell.
    const std::vector<SsdAnchor> anchors = SsdAnchorsCalculator::Generate(options);
    const double r2 = std::sqrt(2.0);
    // The predefined anchors are a square of 0.1 and the ratios 2 and 1/2 at the minimum scale of
    // 0.2; the configured ratios are not used for layer 0.
    ExpectSizes(anchors,
            {{0.1, 0.1}, {0.2 * r2, 0.2 / r2}, {0.2 / r2, 0.2 * r2}, {0.8, 0.8},
                    {0.8 * r2, 0.8 / r2}, {std::sqrt(0.8), std::sqrt(0.8)}});
}

TEST(SsdAnchorsCalculatorTest, InterpolatedAnchorNeedsPositiveRatio) {
    // NaN belongs in this list because comparisons with it are false: a test for "greater than
    // zero" leaves the anchor out, while one for "not positive" would let it in.
    for (const float ratio : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
        Options options = SingleCellOptions({8, 16});
        options.interpolatedScaleAspectRatio = ratio;
        const double r2 = std::sqrt(2.0);
        ExpectSizes(SsdAnchorsCalculator::Generate(options),
                {{0.2, 0.2}, {0.2 * r2, 0.2 / r2}, {0.8, 0.8}, {0.8 * r2, 0.8 / r2}});
    }
}

TEST(SsdAnchorsCalculatorTest, FixedSizeKeepsCountPerCell) {
    Options options = SingleCellOptions({8, 16});
    options.fixedAnchorSize = true;
    // Two layers with three anchors each still yield six. The fixed size replaces the computed
    // shapes but does not merge the duplicates this creates.
    ExpectSizes(SsdAnchorsCalculator::Generate(options), std::vector<Size>(6, Size{1.0, 1.0}));
}

struct GroupingCase {
    const char* name;
    std::vector<int> strides;
    int inputSize;
    std::vector<Grid> grids;
};

void PrintTo(const GroupingCase& c, std::ostream* os) {
    *os << c.name;
}

class GroupingTest : public testing::TestWithParam<GroupingCase> {};

// With one anchor per layer, perCell equals the number of layers in a group, so a wrong grouping
// shows up in both the count and the positions.
TEST_P(GroupingTest, GroupsFollowRunsOfEqualStrides) {
    const GroupingCase& c = GetParam();
    Options options = DetectorOptions(c.inputSize, 0.2f, c.strides);
    options.interpolatedScaleAspectRatio = 0.0f;  // one anchor per layer
    const std::vector<SsdAnchor> anchors = SsdAnchorsCalculator::Generate(options);
    std::size_t index = 0;
    for (const Grid& grid : c.grids) {
        for (int row = 0; row < grid.cells; ++row) {
            for (int column = 0; column < grid.cells; ++column) {
                for (int k = 0; k < grid.perCell; ++k, ++index) {
                    ASSERT_LT(index, anchors.size());
                    ASSERT_NEAR(anchors[index].x, (column + 0.5) / grid.cells, 1e-6);
                    ASSERT_NEAR(anchors[index].y, (row + 0.5) / grid.cells, 1e-6);
                }
            }
        }
    }
    EXPECT_EQ(index, anchors.size());
}

// In separateEqualStrides the third layer does not rejoin the first, since a group ends where the
// stride changes. Sizes round up: 225 / 8 = 28.1 becomes 29 and 100 / 32 = 3.1 becomes 4. No
// strides give no anchors.
INSTANTIATE_TEST_SUITE_P(Strides, GroupingTest,
        testing::Values(GroupingCase{"empty", {}, 64, {}},
                GroupingCase{"separateEqualStrides", {8, 16, 8}, 64, {{8, 1}, {4, 1}, {8, 1}}},
                GroupingCase{"sharedGroup", {8, 16, 16, 16}, 64, {{8, 1}, {4, 3}}},
                GroupingCase{"roundsUp", {8}, 225, {{29, 1}}},
                GroupingCase{"roundsUpOddStride", {32, 32}, 100, {{4, 2}}}),
        [](const testing::TestParamInfo<GroupingCase>& info) { return info.param.name; });

TEST(SsdAnchorsCalculatorTest, ExplicitFeatureMapsOverrideStrides) {
    Options options = DetectorOptions(64, 0.2f, {8, 16});
    options.interpolatedScaleAspectRatio = 0.0f;
    // Stride 8 on an input of 64 would give an 8 x 8 map; the explicit sizes give 2 * 3 + 1 = 7
    // anchors instead. Unequal height and width expose a swap of the two.
    options.featureMapHeight = {2, 1};
    options.featureMapWidth = {3, 1};
    const std::vector<SsdAnchor> anchors = SsdAnchorsCalculator::Generate(options);
    ASSERT_EQ(anchors.size(), 7u);
    // Row-major over a 3-wide, 2-high map, then the single cell of layer 1.
    EXPECT_NEAR(anchors[1].x, 1.5 / 3.0, 1e-6);
    EXPECT_NEAR(anchors[1].y, 0.5 / 2.0, 1e-6);
    // Index 3 is the first cell of the second row, because a row has three columns.
    EXPECT_NEAR(anchors[3].x, 0.5 / 3.0, 1e-6);
    EXPECT_NEAR(anchors[3].y, 1.5 / 2.0, 1e-6);
    EXPECT_NEAR(anchors[6].x, 0.5, 1e-6);
}

TEST(SsdAnchorsCalculatorTest, MissingFeatureMapEntryIsAnArgumentError) {
    struct Case {
        std::vector<int> heights;
        std::vector<int> widths;
        const char* fragment;
    };
    // The last case shows that an empty width list is not filled in from the strides once heights
    // are given.
    const Case cases[] = {
            {{2}, {2, 1}, "featureMapHeight has no entry for layer 1"},
            {{2, 1}, {2}, "featureMapWidth has no entry for layer 1"},
            {{2, 1}, {}, "featureMapWidth has no entry for layer 0"},
    };
    for (const Case& c : cases) {
        Options options = DetectorOptions(64, 0.2f, {8, 16});
        options.featureMapHeight.assign(c.heights.begin(), c.heights.end());
        options.featureMapWidth.assign(c.widths.begin(), c.widths.end());
        // Caught by hand instead of with EXPECT_THROW, because the message has to name both the
        // list and the layer.
        try {
            (void)SsdAnchorsCalculator::Generate(options);
            ADD_FAILURE() << "no error for " << c.fragment;
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string(error.what()).find(c.fragment), std::string::npos)
                    << error.what();
        }
    }
}

TEST(SsdAnchorsCalculatorTest, EntriesOnlyNeededForLayersThatStartAGroup) {
    Options options = DetectorOptions(64, 0.2f, {8, 16, 16});
    options.featureMapHeight = {1, 1};  // layer 2 shares layer 1's map
    options.featureMapWidth = {1, 1};
    // Layer 0 contributes two anchors in its single cell; layers 1 and 2 share the other cell and
    // contribute two each.
    EXPECT_EQ(SsdAnchorsCalculator::Generate(options).size(), 2u + 4u);
}

TEST(SsdAnchorsCalculatorTest, ZeroStrideIsAnArgumentError) {
    // The stride is a divisor when the map size is computed, so zero has to be refused first.
    EXPECT_THROW((void)SsdAnchorsCalculator::Generate(DetectorOptions(64, 0.2f, {8, 0})),
            std::invalid_argument);
    // Stride 1 would make the map 2147483647 cells on each side, or about 9.2e18 anchors at two
    // per cell.
    EXPECT_THROW((void)SsdAnchorsCalculator::Generate(DetectorOptions(2147483647, 0.2f, {1})),
            std::invalid_argument);
}

TEST(SsdAnchorsCalculatorTest, ScaleMultipliesBeforeDividing) {
    // For these values (max - min) * index / (n - 1) and (max - min) * (index / (n - 1))
    // differ in the last bit; the formula fixes the first.
    const float minScale = 0.1484375f;
    const float maxScale = 0.75f;
    int differing = 0;
    // Starts at 2 because the formula divides by n - 1.
    for (int n = 2; n <= 8; ++n) {
        for (int index = 0; index < n; ++index) {
            const float range = maxScale - minScale;
            const float multiplyFirst =
                    minScale + range * static_cast<float>(index) / (static_cast<float>(n) - 1.0f);
            const float divideFirst =
                    minScale + range * (static_cast<float>(index) / (static_cast<float>(n) - 1.0f));
            differing += multiplyFirst != divideFirst;
            // Compared without tolerance, since the two orders of operation differ by no more than
            // rounding.
            EXPECT_EQ(SsdAnchorsCalculator::CalculateScale(minScale, maxScale, index, n),
                    multiplyFirst)
                    << index << "/" << n;
        }
    }
    // Without a differing case the comparisons above would pass for either order and prove
    // nothing.
    EXPECT_GT(differing, 0) << "no case tells the two operation orders apart";
    EXPECT_EQ(SsdAnchorsCalculator::CalculateScale(minScale, maxScale, 0, 5), minScale);
    // The last index must give exactly the maximum: range * 4 / 4 is the range again, and these
    // scales are exact in binary.
    EXPECT_EQ(SsdAnchorsCalculator::CalculateScale(minScale, maxScale, 4, 5), maxScale);
}

TEST(SsdAnchorsCalculatorTest, SingleLayerUsesTheMidpointScale) {
    // One layer would make the formula divide 0 by 0, so the midpoint (0.2 + 0.8) / 2 is used
    // instead.
    EXPECT_FLOAT_EQ(SsdAnchorsCalculator::CalculateScale(0.2f, 0.8f, 0, 1), 0.5f);

    Options options = SingleCellOptions({8});
    const std::vector<SsdAnchor> anchors = SsdAnchorsCalculator::Generate(options);
    const double r2 = std::sqrt(2.0);
    // The only layer is also the last, so its interpolated anchor pairs 0.5 with 1.0 and measures
    // sqrt(0.5), about 0.707.
    ExpectSizes(anchors, {{0.5, 0.5}, {0.5 * r2, 0.5 / r2}, {std::sqrt(0.5), std::sqrt(0.5)}});
    for (const SsdAnchor& anchor : anchors) {
        EXPECT_TRUE(std::isfinite(anchor.width) && std::isfinite(anchor.height));
    }
}

}  // namespace
}  // namespace geometry
