// Per-frame cost of landmark smoothing, and the one-off costs of anchors and crop matrices.
#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <glm/vec3.hpp>

#include "geometry/rect_transformation_calculator.h"
#include "geometry/relative_velocity_filter.h"
#include "geometry/ssd_anchors_calculator.h"

namespace {

using geometry::RelativeVelocityFilter;
using geometry::RelativeVelocityFilter3D;

constexpr int kLandmarks = 33;
constexpr int kRecordedFrames = 256;

// One frame = 33 landmarks × 3 axes through their filters, as the pose landmark model does.
void BM_SmoothPoseLandmarksPerFrame(benchmark::State& state) {
    // One filter per landmark, kept across frames, because each one smooths against the history of
    // its own point.
    std::vector<RelativeVelocityFilter3D> filters;
    filters.reserve(kLandmarks);
    for (int i = 0; i < kLandmarks; ++i) {
        filters.emplace_back(
                5, 10.0f, RelativeVelocityFilter::DistanceEstimationMode::LegacyTransition);
        filters.back().SetVelocityScale(glm::vec3(0.1f));
    }
    // Jittering landmarks around a slowly moving body, replayed in a loop.
    std::mt19937 random(7);
    std::normal_distribution<float> jitter(0.0f, 0.004f);
    // A flat array, frame after frame: landmark i of frame f is at f * 33 + i, so landmark 5 of
    // frame 2 is element 71. The input is made up front to keep random numbers out of the timing.
    std::vector<glm::vec3> frames(static_cast<std::size_t>(kRecordedFrames) * kLandmarks);
    for (int f = 0; f < kRecordedFrames; ++f) {
        for (int i = 0; i < kLandmarks; ++i) {
            // The drift moves x only, from 0 to 0.255 over the 256 frames, and drops back to 0
            // when the replay wraps.
            const float drift = 0.001f * static_cast<float>(f);
            frames[static_cast<std::size_t>(f) * kLandmarks + i] = glm::vec3(
                    0.3f + 0.012f * static_cast<float>(i) + drift + jitter(random),
                    0.2f + 0.018f * static_cast<float>(i) + jitter(random), jitter(random) * 10.0f);
        }
    }
    const float valueScale = 1.0f / 0.45f;
    double timestamp = 0.0;
    std::size_t frame = 0;
    for (auto _ : state) {
        // Time keeps rising by 1/30 per frame even when the recording starts over, so the filters
        // never see it run backwards.
        timestamp += 1.0 / 30.0;
        const glm::vec3* landmarks = &frames[frame * kLandmarks];
        for (int i = 0; i < kLandmarks; ++i) {
            glm::vec3 smoothed =
                    filters[static_cast<std::size_t>(i)].Apply(timestamp, valueScale, landmarks[i]);
            benchmark::DoNotOptimize(smoothed);
        }
        // Wraps from 255 to 0, which keeps the landmark pointer inside the recorded frames.
        frame = frame + 1 == kRecordedFrames ? 0 : frame + 1;
    }
    // Counts single coordinates: 33 landmarks × 3 axes make 99 items per frame.
    state.SetItemsProcessed(state.iterations() * kLandmarks * 3);
}
BENCHMARK(BM_SmoothPoseLandmarksPerFrame);

void BM_GeneratePalmAnchors(benchmark::State& state) {
    geometry::SsdAnchorsCalculator::Options options;
    options.inputSizeWidth = options.inputSizeHeight = 256;
    options.minScale = 0.1171875f;
    options.maxScale = 0.75f;
    options.anchorOffsetX = options.anchorOffsetY = 0.5f;
    // The layer count and the strides list belong together: five layers, five strides. Change both
    // at once.
    options.numLayers = 5;
    options.strides = {8, 16, 32, 32, 32};
    options.aspectRatios = {1.0f};
    options.interpolatedScaleAspectRatio = 1.0f;
    options.fixedAnchorSize = true;
    for (auto _ : state) {
        // A fresh vector is produced in each iteration, so its allocation is part of the measured
        // cost.
        std::vector<geometry::SsdAnchor> anchors =
                geometry::SsdAnchorsCalculator::Generate(options);
        benchmark::DoNotOptimize(anchors.data());
    }
}
BENCHMARK(BM_GeneratePalmAnchors);

void BM_CalcCropMatrix(benchmark::State& state) {
    geometry::RectTransformationCalculator::Options options;
    options.rect = {0.3f, 0.2f, 0.4f, 0.4f};
    options.shift = {0.0f, -0.1f};
    options.scale = {1.25f, 1.25f};
    options.mirrorHorizontal = true;
    float rotation = 0.0f;
    for (auto _ : state) {
        options.rotationDegree = rotation;
        // Turning half a degree per iteration gives each call a different angle, so the matrix
        // can't be computed once and reused. The angle isn't wrapped at 360.
        rotation += 0.5f;
        glm::mat4 matrix = geometry::RectTransformationCalculator::CalcMatrix(options);
        benchmark::DoNotOptimize(matrix);
    }
}
BENCHMARK(BM_CalcCropMatrix);

}  // namespace

BENCHMARK_MAIN();
