// Decoding of single-shot detector outputs shared by the face and palm detectors: sigmoid
// scores, anchor-relative boxes and keypoints, and hard suppression of overlapping boxes.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "geometry/ssd_anchor.h"
#include "geometry/ssd_anchors_calculator.h"
#include "ml/rect_util.h"
#include "platform/inference.h"
#include "platform/scene/math.h"

namespace facehand {

/// Where a detector's outputs sit: per anchor a regression row of `rowLength` floats (box
/// centre offset, box size, then (x, y) per keypoint, in model-input pixels) and a logit.
struct DetectorOutputs {
    std::span<const float> rows;
    std::span<const float> logits;
    int rowLength = 0;
    int keypointCount = 0;
};

/// Appends to `out` every anchor whose sigmoid score is at least `scoreThreshold` (NaN
/// fails), in anchor order, decoded into fractions of the model input (y down). `Result`
/// needs the fields `score`, `rect` and `keypoints` (a vector of points). `width`, `height`:
/// the model input size. Any thread.
template <typename Result>
void DecodeDetections(const DetectorOutputs& outputs,
        const std::vector<geometry::SsdAnchor>& anchors, float width, float height,
        float scoreThreshold, std::vector<Result>& out) {
    const std::size_t stride = static_cast<std::size_t>(outputs.rowLength);
    for (std::size_t i = 0; i < anchors.size(); ++i) {
        const float score = 1.0f / (std::exp(-outputs.logits[i]) + 1.0f);
        if (!(score >= scoreThreshold)) continue;
        const geometry::SsdAnchor& anchor = anchors[i];
        const float* r = &outputs.rows[i * stride];
        const float cx = (r[0] + width * anchor.x) / width;
        const float cy = (r[1] + height * anchor.y) / height;
        const float bw = r[2] / width;
        const float bh = r[3] / height;
        Result result;
        result.score = score;
        result.rect = {cx - bw * 0.5f, cy - bh * 0.5f, bw, bh};
        result.keypoints.resize(static_cast<std::size_t>(outputs.keypointCount));
        for (int k = 0; k < outputs.keypointCount; ++k) {
            result.keypoints[static_cast<std::size_t>(k)] = {
                    (r[4 + 2 * k] + anchor.x * width) / width,
                    (r[5 + 2 * k] + anchor.y * height) / height};
        }
        out.push_back(std::move(result));
    }
}

/// Hard suppression into `kept` (cleared first): candidates best first (a stable sort, so
/// equal scores keep their order), each dropped when its IoU with an already kept box is at
/// least `iouThreshold`; stops once `maxCount` are kept. Any thread.
template <typename Result>
void SuppressOverlaps(const std::vector<Result>& candidates, float iouThreshold,
        std::size_t maxCount, std::vector<Result>& kept) {
    if (&candidates == &kept) {
        const std::vector<Result> copy = candidates;
        SuppressOverlaps(copy, iouThreshold, maxCount, kept);
        return;
    }
    kept.clear();
    std::vector<const Result*> order;
    order.reserve(candidates.size());
    for (const Result& candidate : candidates) order.push_back(&candidate);
    std::stable_sort(order.begin(), order.end(),
            [](const Result* a, const Result* b) { return a->score > b->score; });
    for (const Result* candidate : order) {
        const bool overlaps = std::any_of(kept.begin(), kept.end(), [&](const Result& k) {
            return ml::NormalizedIntersectionOverUnion(candidate->rect, k.rect) >= iouThreshold;
        });
        if (overlaps) continue;
        kept.push_back(*candidate);
        if (kept.size() >= maxCount) break;
    }
}

/// One anchor layout a detector model may have: its input size and anchor options.
struct AnchorLayout {
    std::string name;
    geometry::SsdAnchorsCalculator::Options options;
};

/// The layout for a model of `width` × `height` input and `rows` output rows: `preferred`
/// when its anchor count is `rows`, else the first of `others` with that input size and
/// anchor count (logged once per process at information level with `detector`'s name).
/// None fits: logs at error level and throws std::invalid_argument naming the model's size
/// and rows.
AnchorLayout ChooseAnchorLayout(const std::string& detector, const AnchorLayout& preferred,
        const std::vector<AnchorLayout>& others, int width, int height, int rows);

/// Which outputs of a detector hold the regression rows and the logits.
struct DetectorTensors {
    int rowsOutput = 0;
    int logitsOutput = 1;
    /// Anchors the model scores (rows of both outputs).
    int rows = 0;
};

/// Finds the [1, n, `rowLength`] float output and the [1, n, 1] (or [1, n]) float output of
/// a detector, in either order. Another layout: logs at error level and throws
/// std::invalid_argument naming `modelPath` and the shapes found.
DetectorTensors FindDetectorTensors(
        const platform::Interpreter& interpreter, int rowLength, const std::string& modelPath);

}  // namespace facehand
