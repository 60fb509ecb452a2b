// Anchor list of a single-shot detector, computed once from the model's layer constants.
#pragma once

#include <cstdint>
#include <vector>

#include "geometry/ssd_anchor.h"

namespace geometry {

/// Builds the anchor list whose order matches a single-shot detector's output rows. Stateless.
///
/// Layers are taken in groups of consecutive equal strides; the layers of a group share one
/// feature map and their anchors are interleaved per cell. The result holds the groups in
/// stride order; inside a group rows top to bottom, columns left to right, and per cell every
/// anchor of the group's first layer, then those of its next layer, and so on.
///
/// Example (the 224 px pose detector, 2254 anchors):
///
///     SsdAnchorsCalculator::Options options;
///     options.inputSizeWidth = options.inputSizeHeight = 224;
///     options.minScale = 0.1484375f;
///     options.maxScale = 0.75f;
///     options.anchorOffsetX = options.anchorOffsetY = 0.5f;
///     options.numLayers = 5;
///     options.strides = {8, 16, 32, 32, 32};
///     options.aspectRatios = {1.0f};
///     options.interpolatedScaleAspectRatio = 1.0f;
///     options.fixedAnchorSize = true;
///     std::vector<SsdAnchor> anchors = SsdAnchorsCalculator::Generate(options);
class SsdAnchorsCalculator {
public:
    /// The detector model's anchor constants. Filled by the caller.
    struct Options {
        std::int32_t inputSizeWidth = 0;   ///< model input width, px
        std::int32_t inputSizeHeight = 0;  ///< model input height, px
        float minScale = 0.0f;             ///< anchor scale of layer 0
        float maxScale = 0.0f;             ///< anchor scale of the last layer
        float anchorOffsetX = 0.0f;        ///< anchor centre inside its cell, in cells
        float anchorOffsetY = 0.0f;        ///< the same, vertically
        /// Informational only: the number of layers is the length of `strides`.
        std::int32_t numLayers = 0;
        /// Feature-map width per layer; consulted only when `featureMapHeight` is non-empty.
        std::vector<std::int32_t> featureMapWidth;
        /// Feature-map height per layer. When empty, both sizes come from the strides:
        /// ⌈input size / stride⌉.
        std::vector<std::int32_t> featureMapHeight;
        std::vector<std::int32_t> strides;  ///< stride of each layer, input px
        std::vector<float> aspectRatios;    ///< width over height of every layer's anchors
        /// Layer 0 gets three predefined anchors (scale 0.1 at ratio 1, its own scale at
        /// ratios 2 and 0.5) instead of the regular ones.
        bool reduceBoxesInLowestLayer = false;
        /// When greater than 0, every regular layer gets one extra anchor of this ratio whose
        /// scale is the geometric mean of its own and the next layer's (1.0 after the last).
        float interpolatedScaleAspectRatio = 0.0f;
        bool fixedAnchorSize = false;  ///< every anchor gets width = height = 1.0
    };

    SsdAnchorsCalculator() = delete;

    /// Generates the anchors for `options`. Allocates the returned list; keeps nothing.
    /// Throws std::invalid_argument (and returns no anchors) when `featureMapHeight` is
    /// non-empty but either feature-map list lacks the entry of a layer that starts a group,
    /// when a stride of 0 would have to divide the input size, or when the grid of a group
    /// does not fit a 32-bit size.
    static std::vector<SsdAnchor> Generate(const Options& options);

    /// minScale + (maxScale - minScale) * strideIndex / (numStrides - 1.0) in float arithmetic,
    /// the multiplication before the division. With a single layer (numStrides == 1) the
    /// formula would divide by zero; the scale is then the midpoint (minScale + maxScale) / 2,
    /// which is finite and lies between the two bounds that both name that one layer.
    static float CalculateScale(float minScale, float maxScale, std::int32_t strideIndex,
            std::int32_t numStrides) noexcept;
};

}  // namespace geometry
