// The pose pipeline per frame on a 1280 × 720 clip made from the shared media: tracking and
// detector modes, lite and full models, 1 and 2 threads, synchronous and asynchronous; and the
// split into conversion, inference, decoding and filters. Every benchmark reports the heap
// allocations per frame (operator new calls of the process).
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/adjustable_thread_count_factory.h"
#include "bench/isa_context.h"
#include "bench/model_environment.h"
#include "bench/shared_dir.h"
#include "engine/core/frame_loop.h"
#include "engine/core/task_scheduler.h"
#include "engine/core/thread_pool.h"
#include "engine/gfx/gl/gl_device.h"
#include "engine/gfx/gpu_image_to_tensor_converter.h"
#include "engine/io/camera/ffmpeg_camera_source.h"
#include "engine/tflite/platform_interpreter.h"
#include "platform/gfx/image_codec.h"
#include "pose/blaze_pose.h"

// The counting operators below pair malloc with free; GCC cannot see that through inlining.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

// Times the pose pipeline whole and stage by stage. The replaced allocation operators count into
// one process-wide total, and the benchmarks report the difference of two readings of it, so
// allocations of worker threads are included. Both benchmarks take their textures, model services
// and thread-count factory from one shared environment, which is filled on first use, before any
// timed loop. They must look at its failure text first, because the services and frames are there
// only when that text is empty.
std::atomic<long> allocations{0};

}  // namespace

// The replacement holds for the whole program, libraries that call this operator included. Relaxed
// order is enough, because the counter is just a total and no other data is published through it.
void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would look like a failed allocation, so a request for zero
    // bytes asks for one.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using benchsupport::SharedDir;

using ThreadCountFactory = benchsupport::AdjustableThreadCountFactory;

// Never destroyed, so the services may keep pointers to the loop, the scheduler and the factory.
// The declaration order matters: the scheduler takes the pool's address and the loop takes the
// scheduler's.
struct Environment {
    std::unique_ptr<app::composition::ModelServices> services;
    engine::gfx::gl::GlDevice* device = nullptr;
    engine::core::WorkerThreadPool pool{2};
    engine::core::FrameTaskScheduler tasks{&pool};
    engine::core::FrameLoop loop{engine::core::FrameLoop::Options{}, &tasks};
    platform::Files* files = nullptr;
    ThreadCountFactory factory;
    std::vector<platform::gfx::TextureHandle> frames;
    // Empty means ready. Otherwise it holds the reason that the benchmarks pass to SkipWithError.
    std::string whyNot;

    // Dereferences the services, so it may be called only after whyNot was found empty.
    ml::ImageModelServices Services() { return services->ImageModels(); }

    static Environment& Get() { return benchsupport::SharedEnvironment<Environment>(); }

    // Stops at the first failure with the reason in whyNot, leaving the later members null or
    // empty.
    void Init() {
        const std::filesystem::path models = SharedDir() / "models";
        const std::filesystem::path clip = SharedDir() / "media/person_video_1_zoom.mp4";
        if (!std::filesystem::exists(models / "pose_landmark_full.tflite") ||
                !std::filesystem::exists(clip)) {
            whyNot = "shared models or media not found under " + SharedDir().string();
            return;
        }
        // The loop and scheduler are handed over for the asynchronous passes, and the factory so
        // that a benchmark can change the thread count later.
        services = benchsupport::MakeModelServices(
                "orbisnap_pose_bench", &factory, whyNot, &loop, &tasks);
        if (!services) return;
        device = &services->device();
        files = &services->files();
        loop.SetScreenSize(1280, 720);
        // 30 frames of the clip, each scaled by 720 / 640 and centred on a 1280 × 720 picture.
        engine::io::FfmpegCameraSource camera({.path = clip.string(), .realTime = false}, *device);
        camera.Play();
        // Ends at 30 frames or when a wait for the next one fails. A wait that succeeds without a
        // new picture from Update is simply repeated.
        while (frames.size() < 30 && camera.WaitForFrame(5000)) {
            if (!camera.Update()) continue;
            // The picture is read back and uploaded again as a texture of its own, so the kept
            // frames don't depend on the camera, which is a local of this method.
            const platform::gfx::Image small = platform::gfx::ReadImage(*device, camera.texture());
            // Every byte starts at 40, so the strips left and right of the clip stay a dark, even
            // grey.
            platform::gfx::Image big{1280, 720, platform::gfx::TextureFormat::RGBA8,
                    std::vector<std::uint8_t>(1280 * 720 * 4, 40)};
            // Keeps the aspect ratio at full height. A 360 × 640 frame gives w = 405 and fills
            // columns 438 to 842. w must not exceed 1280, or a row would run over into its
            // neighbours.
            const int w = small.width * 720 / small.height;
            for (int y = 0; y < 720; ++y) {
                // Nearest-neighbour sampling by integer division. With 640 source rows, y = 719
                // gives 639, the last row, so the index stays inside the source.
                const int sy = y * small.height / 720;
                for (int x = 0; x < w; ++x) {
                    const int sx = x * small.width / w;
                    std::copy_n(
                            &small.pixels[(static_cast<std::size_t>(sy) * small.width + sx) * 4], 4,
                            &big.pixels[(static_cast<std::size_t>(y) * 1280 + (640 - w / 2 + x)) *
                                    4]);
                }
            }
            frames.push_back(platform::gfx::CreateTexture(*device, big));
        }
        camera.Stop();
    }
};

enum Mode { TRACKING = 0, DETECTOR = 1 };

// Args: mode, model (0 lite, 1 full), threads, async.
void BM_Pipeline(benchmark::State& state) {
    // The library may call this function several times to find an iteration count. The clip is
    // prepared once, but the pipeline is built anew in each call, outside the timed loop.
    Environment& env = Environment::Get();
    if (!env.whyNot.empty()) {
        state.SkipWithError(env.whyNot.c_str());
        return;
    }
    const bool detector = state.range(0) == DETECTOR;
    const bool async = state.range(3) != 0;
    // The factory is shared by all runs, so each run sets its own thread count before it builds
    // its pipeline.
    env.factory.threads = static_cast<int>(state.range(2));
    pose::BlazePose::Options options;
    options.detect.modelPath = "pose_detection.tflite";
    options.landmark.modelPath =
            state.range(1) == 0 ? "pose_landmark_lite.tflite" : "pose_landmark_full.tflite";
    pose::BlazePose pipeline(options, env.loop, env.Services());
    std::size_t frame = 0;
    // One frame through the pipeline, walking round the clip so that the person moves between
    // passes.
    auto pass = [&] {
        const platform::gfx::TextureHandle texture = env.frames[frame++ % env.frames.size()];
        // Tracking is dropped before the pass, so the detector has to find the person again on
        // every frame.
        if (detector) pipeline.ResetTracking();
        if (!async) {
            benchmark::DoNotOptimize(pipeline.Invoke(texture));
            return;
        }
        // The benchmark thread drives the frame loop itself until the task is done, so the
        // asynchronous time includes the steps spent waiting. The result is read only after that.
        auto handle = env.tasks.Start(pipeline.InvokeAsync(texture, {}));
        while (!handle.IsDone()) env.loop.StepFrame(0.0f);
        benchmark::DoNotOptimize(handle.Result());
    };
    for (int i = 0; i < 3; ++i) pass();  // warm: buffers, filters' windows, tracking
    long people = 0, detections = 0;
    // Read after the three warm passes, so first-time allocations don't count. The timed loop
    // therefore starts at the clip's fourth frame.
    const long before = allocations.load();
    for (auto _ : state) {
        pass();
        people += pipeline.LandmarkResult() ? 1 : 0;
        detections += pipeline.DetectorRan() ? 1 : 0;
    }
    const double n = static_cast<double>(state.iterations());
    // Averages over the timed passes: 1200 allocations in 400 passes give 3 per frame. The next
    // two counters are shares of passes between 0 and 1.
    state.counters["allocs_per_frame"] = static_cast<double>(allocations.load() - before) / n;
    state.counters["tracked"] = static_cast<double>(people) / n;
    state.counters["detector_ran"] = static_cast<double>(detections) / n;
    // kIsRate divides the pass count by the elapsed time, which is wall time here because of
    // UseRealTime.
    state.counters["fps"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
}

// 2 × 2 × 2 × 2 = 16 runs. Wall time is used because inference and asynchronous work may run on
// other threads, whose CPU time the main thread's clock would miss.
BENCHMARK(BM_Pipeline)
        ->ArgNames({"detector", "full", "threads", "async"})
        ->ArgsProduct({{TRACKING, DETECTOR}, {0, 1}, {1, 2}, {0, 1}})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(1.0);

// The stages of one tracking pass of the landmark model and one detector pass.
class LandmarkStages : public pose::PoseLandmarkDetect {
public:
    using PoseLandmarkDetect::GetResult;
    using PoseLandmarkDetect::PoseLandmarkDetect;
    using PoseLandmarkDetect::RunInterpreter;
    using PoseLandmarkDetect::ToTensor;
};
// The using declarations make the stage methods callable from the benchmark. GetResults needs
// none, as it is already public.
class DetectStages : public pose::PoseDetect {
public:
    using PoseDetect::PoseDetect;
    using PoseDetect::RunInterpreter;
    using PoseDetect::ToTensor;
};

// The two decoding stages run the same code in the timed loop. They differ in useFilter, which is
// set when the landmark model is built.
enum Stage { CONVERSION = 0, INFERENCE = 1, DECODING = 2, DECODING_AND_FILTERS = 3 };

// Args: stage, model (0 lite, 1 full, 2 detector), threads.
void BM_Stage(benchmark::State& state) {
    Environment& env = Environment::Get();
    if (!env.whyNot.empty()) {
        state.SkipWithError(env.whyNot.c_str());
        return;
    }
    env.factory.threads = static_cast<int>(state.range(2));
    const auto stage = static_cast<Stage>(state.range(0));
    // One fixed frame, so all iterations of a stage do their work on the same picture.
    const platform::gfx::TextureHandle texture = env.frames[0];
    std::unique_ptr<DetectStages> detect;
    std::unique_ptr<LandmarkStages> landmark;
    pose::PoseDetect::Options detectOptions;
    detectOptions.modelPath = "pose_detection.tflite";
    // Built for landmark runs too, since the landmark model needs the detector's region for its
    // first pass.
    detect = std::make_unique<DetectStages>(detectOptions, env.Services());
    detect->Invoke(texture);
    const pose::PoseDetect::Result region = detect->GetResults();
    if (state.range(1) < 2) {
        pose::PoseLandmarkDetect::Options options;
        options.modelPath =
                state.range(1) == 0 ? "pose_landmark_lite.tflite" : "pose_landmark_full.tflite";
        options.useFilter = stage == DECODING_AND_FILTERS;
        landmark = std::make_unique<LandmarkStages>(options, env.Services());
        // A full pass before timing leaves the model with input and output to work on, so
        // inference or decoding can then be repeated alone.
        landmark->Invoke(texture, region);
    }
    // Taken once, outside the timing. The identity matrix for the detector is never used, as its
    // ToTensor takes no crop.
    const platform::Matrix4x4 crop = landmark ? landmark->CropMatrix() : platform::Matrix4x4(1.0f);
    const long before = allocations.load();
    for (auto _ : state) {
        switch (stage) {
            case CONVERSION:
                if (landmark) {
                    landmark->ToTensor(texture, crop);
                } else {
                    detect->ToTensor(texture);
                }
                break;
            case INFERENCE:
                if (landmark) {
                    landmark->RunInterpreter();
                } else {
                    detect->RunInterpreter();
                }
                break;
            case DECODING:
            case DECODING_AND_FILTERS:
                if (landmark) {
                    // Passing the address keeps a copy of the result out of the measured time.
                    benchmark::DoNotOptimize(&landmark->GetResult(texture));
                } else {
                    benchmark::DoNotOptimize(detect->GetResults());
                }
                break;
        }
    }
    state.counters["allocs_per_call"] = static_cast<double>(allocations.load() - before) /
            static_cast<double>(state.iterations());
}

// The ArgsProduct calls add up: 6 + 6 + 1 = 13 runs. Two threads are tried for inference alone,
// and the filters with the lite landmark model alone.
BENCHMARK(BM_Stage)
        ->ArgNames({"stage", "model", "threads"})
        ->ArgsProduct({{CONVERSION, DECODING}, {0, 1, 2}, {1}})
        ->ArgsProduct({{INFERENCE}, {0, 1, 2}, {1, 2}})
        ->ArgsProduct({{DECODING_AND_FILTERS}, {0}, {1}})
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
