// Image tracking per 1280 x 720 frame on one core: finding the picture (ORB, matching, RANSAC,
// alignment) and following it (optical flow, homography, alignment).
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "bench/shared_dir.h"
#include "engine/ar/testing/tracking_clip.h"

namespace {

using namespace engine::ar;

using benchsupport::SharedDir;

// Times the tracker on frames drawn beforehand, in two modes: detection resets it before each
// frame so that it must find the picture anew, while following keeps its state from frame to
// frame. Both modes share one clip, and drawing and tracking use the same camera intrinsics.
constexpr int W = 1280, H = 720;

struct Clip {
    cv::Mat target;
    std::vector<cv::Mat> frames;
};

// 30 frames of the picture sliding and turning slowly, as a hand-held camera sees it.
const Clip* MakeClip() {
    static Clip clip;
    // Later calls reuse the finished clip. If the picture cannot be loaded, the frames stay empty
    // and the caller gets null.
    if (!clip.frames.empty()) return &clip;
    clip.target = testing::LoadGray(SharedDir() / "media/target_printed_1_starry_night.jpg");
    if (clip.target.empty()) return nullptr;
    const CameraIntrinsics camera = CameraIntrinsics::FromHorizontalFov(W, H, 60.0f);
    const cv::Mat background = testing::Background(W, H, 5);
    for (int f = 0; f < 30; ++f) {
        // Copies of a cv::Mat share their pixels, so each frame needs its own clone; drawing on
        // the background itself would pile up the pictures.
        cv::Mat frame = background.clone();
        testing::DrawPicture(frame, clip.target, 0.3f,
                testing::FacingPose({-0.05f + 0.003f * f, 0.01f, 0.8f}, {15.0f, 0.5f * f, 1.0f}),
                camera);
        clip.frames.push_back(frame);
    }
    return &clip;
}

void BM_ImageTracker(benchmark::State& state, bool follow) {
    cv::setNumThreads(1);
    const Clip* clip = MakeClip();
    if (!clip) {
        state.SkipWithError("shared media not found (set ORBISNAP_SHARED_DIR)");
        return;
    }
    // The 0.3 matches the size the picture is drawn at in MakeClip.
    auto tracker = ImageTracker::Create(testing::View(clip->target), 0.3f);
    if (!tracker.ok()) {
        state.SkipWithError(tracker.status().message().c_str());
        return;
    }
    const CameraIntrinsics camera = CameraIntrinsics::FromHorizontalFov(W, H, 60.0f);
    size_t f = 0;
    long found = 0;
    for (auto _ : state) {
        if (!follow) (*tracker)->Reset();
        found += (*tracker)->Process(testing::View(clip->frames[f]), camera).has_value();
        // After frame 29 the clip starts over, so the following mode also meets a jump from x =
        // 0.037 back to −0.05.
        f = (f + 1) % clip->frames.size();
    }
    // Shows whether the time is for successful tracking: 1.0 means the picture was found in every
    // iteration.
    state.counters["found_fraction"] =
            static_cast<double>(found) / static_cast<double>(state.iterations());
}
BENCHMARK_CAPTURE(BM_ImageTracker, detect_1280x720, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ImageTracker, track_1280x720, true)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
