// Anchor list of a single-shot detector, computed once from the model's layer constants.
#include "geometry/ssd_anchors_calculator.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace geometry {
namespace {

// Feature-map extent derived from the input size: ⌈input / stride⌉ in float arithmetic.
std::int32_t DerivedCells(std::int32_t inputSize, std::int32_t stride, std::size_t layer) {
    // Checked ahead of the division, which in float would give infinity, or NaN for 0 / 0, instead
    // of failing with a clear reason.
    if (stride == 0) {
        throw std::invalid_argument("failed to generate SSD anchors: stride of layer " +
                std::to_string(layer) + " is 0");
    }
    // Rounding up keeps a partly covered last cell: 224 / 32 gives 7, 225 / 32 gives 8.
    const float cells = std::ceil(static_cast<float>(inputSize) / static_cast<float>(stride));
    // 2^31 is the first float above every int32; negative sizes only reach -2^31.
    if (!(cells < 2147483648.0f)) {
        throw std::invalid_argument("failed to generate SSD anchors: feature map of layer " +
                std::to_string(layer) + " does not fit a 32-bit size");
    }
    // The range check has to come first, since converting a float that does not fit the integer
    // type is undefined. A zero or negative extent passes through, and Generate then adds no
    // anchors for that group.
    return static_cast<std::int32_t>(cells);
}

// Bounds-checked lookup whose error names the list and the layer. Generate asks only for the layer
// that starts a group, so strides {8, 16, 32, 32, 32} need entries 0 to 2.
std::int32_t FeatureMapEntry(
        const std::vector<std::int32_t>& sizes, const char* name, std::size_t layer) {
    if (layer >= sizes.size()) {
        throw std::invalid_argument("failed to generate SSD anchors: " + std::string(name) +
                " has no entry for layer " + std::to_string(layer) + " (" +
                std::to_string(sizes.size()) + " entries)");
    }
    return sizes[layer];
}

}  // namespace

// Linear interpolation over the layer index. For 0.1484375 to 0.75 over five layers, layer 1 gets
// 0.1484375 + 0.6015625 / 4 = 0.298828125.
float SsdAnchorsCalculator::CalculateScale(float minScale, float maxScale, std::int32_t strideIndex,
        std::int32_t numStrides) noexcept {
    if (numStrides == 1) {
        return (minScale + maxScale) / 2.0f;
    }
    return minScale +
            (maxScale - minScale) * static_cast<float>(strideIndex) /
            (static_cast<float>(numStrides) - 1.0f);
}

// Handles one group per pass: collect ratio and scale pairs, turn them into box sizes, find the
// grid size, then emit the boxes cell by cell. Empty strides give an empty list.
std::vector<SsdAnchor> SsdAnchorsCalculator::Generate(const Options& options) {
    std::vector<SsdAnchor> anchors;
    const std::size_t layerCount = options.strides.size();
    const auto numStrides = static_cast<std::int32_t>(layerCount);
    const bool explicitMaps = !options.featureMapHeight.empty();

    // Per-group working lists, reused across groups.
    std::vector<float> aspectRatios;
    std::vector<float> scales;
    std::vector<float> anchorHeights;
    std::vector<float> anchorWidths;

    std::size_t layerId = 0;
    while (layerId < layerCount) {
        aspectRatios.clear();
        scales.clear();
        anchorHeights.clear();
        anchorWidths.clear();

        std::size_t last = layerId;
        // The first test compares a layer with itself, so last advances at least once and the
        // outer loop ends. Strides {8, 16, 32, 32, 32} form the groups 0, 1 and 2 to 4, while {8,
        // 16, 8} forms three groups, as only neighbours are joined.
        while (last < layerCount && options.strides[last] == options.strides[layerId]) {
            const float scale = CalculateScale(options.minScale, options.maxScale,
                    static_cast<std::int32_t>(last), numStrides);
            if (last == 0 && options.reduceBoxesInLowestLayer) {
                aspectRatios.insert(aspectRatios.end(), {1.0f, 2.0f, 0.5f});
                // aspectRatios and scales are parallel lists: entry i of both describes one
                // anchor, so each branch must add equally many to both.
                scales.insert(scales.end(), {0.1f, scale, scale});
            } else {
                for (const float ratio : options.aspectRatios) {
                    aspectRatios.push_back(ratio);
                    scales.push_back(scale);
                }
                if (options.interpolatedScaleAspectRatio > 0.0f) {
                    // The next layer's scale is used even if that layer belongs to another group.
                    // With the scales above, the last layer gets sqrt(0.75 * 1.0), about 0.866.
                    const float scaleNext = last == layerCount - 1
                            ? 1.0f
                            : CalculateScale(options.minScale, options.maxScale,
                                      static_cast<std::int32_t>(last + 1), numStrides);
                    scales.push_back(std::sqrt(scale * scaleNext));
                    aspectRatios.push_back(options.interpolatedScaleAspectRatio);
                }
            }
            ++last;
        }

        for (std::size_t i = 0; i < aspectRatios.size(); ++i) {
            // Splitting the ratio by its root keeps the area at scale squared: scale 0.2 at ratio
            // 4 gives height 0.1 and width 0.4.
            const float ratioSqrt = std::sqrt(aspectRatios[i]);
            anchorHeights.push_back(scales[i] / ratioSqrt);
            anchorWidths.push_back(scales[i] * ratioSqrt);
        }

        std::int32_t mapHeight = 0;
        std::int32_t mapWidth = 0;
        if (explicitMaps) {
            mapHeight = FeatureMapEntry(options.featureMapHeight, "featureMapHeight", layerId);
            mapWidth = FeatureMapEntry(options.featureMapWidth, "featureMapWidth", layerId);
        } else {
            const std::int32_t stride = options.strides[layerId];
            mapHeight = DerivedCells(options.inputSizeHeight, stride, layerId);
            mapWidth = DerivedCells(options.inputSizeWidth, stride, layerId);
        }

        // Skipping here also protects the code below: a negative extent would become a huge
        // unsigned number, and an empty ratio list would mean dividing by zero.
        if (mapHeight > 0 && mapWidth > 0 && !aspectRatios.empty()) {
            const std::size_t perCell = aspectRatios.size();
            const std::size_t cells =
                    static_cast<std::size_t>(mapHeight) * static_cast<std::size_t>(mapWidth);
            // Dividing the remaining room avoids computing cells * perCell before it is known to
            // fit.
            if (cells > (anchors.max_size() - anchors.size()) / perCell) {
                throw std::invalid_argument(
                        "failed to generate SSD anchors: too many anchors in the group of layer " +
                        std::to_string(layerId));
            }
            // For the 224 px example the groups add 28 * 28 * 2 = 1568, 14 * 14 * 2 = 392 and 7 *
            // 7 * 6 = 294 anchors, 2254 together.
            anchors.reserve(anchors.size() + cells * perCell);
            const auto heightF = static_cast<float>(mapHeight);
            const auto widthF = static_cast<float>(mapWidth);
            for (std::int32_t row = 0; row < mapHeight; ++row) {
                // Normalised by the grid, not by pixels: row 0 with offset 0.5 on 28 rows lies at
                // 0.5 / 28, about 0.0179.
                const float centreY = (static_cast<float>(row) + options.anchorOffsetY) / heightF;
                for (std::int32_t column = 0; column < mapWidth; ++column) {
                    const float centreX =
                            (static_cast<float>(column) + options.anchorOffsetX) / widthF;
                    for (std::size_t i = 0; i < perCell; ++i) {
                        // A fixed size replaces only width and height. Ratios and scales still
                        // decide how many anchors a cell gets, so a cell can hold identical ones.
                        if (options.fixedAnchorSize) {
                            anchors.push_back({centreX, centreY, 1.0f, 1.0f});
                        } else {
                            anchors.push_back(
                                    {centreX, centreY, anchorWidths[i], anchorHeights[i]});
                        }
                    }
                }
            }
        }
        layerId = last;
    }
    return anchors;
}

}  // namespace geometry
