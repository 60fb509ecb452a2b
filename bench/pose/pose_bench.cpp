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

#include "bench/isa_context.h"
#include "engine/core/frame_loop.h"
#include "engine/core/local_files.h"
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

std::atomic<long> allocations{0};

}  // namespace

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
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

std::filesystem::path SharedDir() {
    if (const char* dir = std::getenv("ORBISNAP_SHARED_DIR")) return dir;
    return ORBISNAP_SHARED_DIR_DEFAULT;
}

// A thread count for every interpreter the wrappers build.
class ThreadCountFactory final : public platform::InterpreterFactory {
public:
    using platform::InterpreterFactory::CreateInterpreter;
    std::unique_ptr<platform::Interpreter> CreateInterpreter(
            std::shared_ptr<const std::vector<uint8_t>> model,
            const platform::InterpreterOptions& options) override {
        platform::InterpreterOptions adjusted = options;
        adjusted.threadCount = threads;
        return inner.CreateInterpreter(std::move(model), adjusted);
    }
    std::unique_ptr<platform::SignatureRunner> CreateSignatureRunner(
            std::shared_ptr<const std::vector<uint8_t>> model,
            const platform::InterpreterOptions& options, std::string_view key) override {
        return inner.CreateSignatureRunner(std::move(model), options, key);
    }
    engine::tflite::EngineInterpreterFactory inner;
    int threads = 1;
};

struct Environment {
    std::unique_ptr<engine::gfx::gl::GlDevice> device;
    std::unique_ptr<engine::gfx::GpuImageToTensorConverterFactory> converters;
    engine::core::WorkerThreadPool pool{2};
    engine::core::FrameTaskScheduler tasks{&pool};
    engine::core::FrameLoop loop{engine::core::FrameLoop::Options{}, &tasks};
    std::unique_ptr<engine::core::LocalFiles> files;
    ThreadCountFactory factory;
    std::vector<platform::gfx::TextureHandle> frames;
    std::string whyNot;

    ml::ImageModelServices Services() {
        return {*files, factory, *converters, *device, device.get(), &tasks};
    }

    static Environment& Get() {
        static Environment* env = [] {
            auto* e = new Environment;
            e->Init();
            return e;
        }();
        return *env;
    }

    void Init() {
        const std::filesystem::path models = SharedDir() / "models";
        const std::filesystem::path clip = SharedDir() / "media/person_video_1_zoom.mp4";
        if (!std::filesystem::exists(models / "pose_landmark_full.tflite") ||
                !std::filesystem::exists(clip)) {
            whyNot = "shared models or media not found under " + SharedDir().string();
            return;
        }
        engine::gfx::gl::GlDevice::Options options;
        options.shaderFolder = ORBISNAP_SHADER_DIR;
        auto made = engine::gfx::gl::GlDevice::Create(options);
        if (!made.ok()) {
            whyNot = made.status().message();
            return;
        }
        device = std::move(made).value();
        const auto scratch = std::filesystem::temp_directory_path() / "orbisnap_pose_bench";
        files = std::move(engine::core::LocalFiles::Create({scratch / "d", scratch / "c", models}))
                        .value();
        converters = std::make_unique<engine::gfx::GpuImageToTensorConverterFactory>(*device);
        device->AttachFrameLoop(loop);
        loop.SetScreenSize(1280, 720);
        // 30 frames of the clip, each scaled by 720 / 640 and centred on a 1280 × 720 picture.
        engine::io::FfmpegCameraSource camera({.path = clip.string(), .realTime = false}, *device);
        camera.Play();
        while (frames.size() < 30 && camera.WaitForFrame(5000)) {
            if (!camera.Update()) continue;
            const platform::gfx::Image small = platform::gfx::ReadImage(*device, camera.texture());
            platform::gfx::Image big{1280, 720, platform::gfx::TextureFormat::RGBA8,
                    std::vector<std::uint8_t>(1280 * 720 * 4, 40)};
            const int w = small.width * 720 / small.height;
            for (int y = 0; y < 720; ++y) {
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
    Environment& env = Environment::Get();
    if (!env.whyNot.empty()) {
        state.SkipWithError(env.whyNot.c_str());
        return;
    }
    const bool detector = state.range(0) == DETECTOR;
    const bool async = state.range(3) != 0;
    env.factory.threads = static_cast<int>(state.range(2));
    pose::BlazePose::Options options;
    options.detect.modelPath = "pose_detection.tflite";
    options.landmark.modelPath =
            state.range(1) == 0 ? "pose_landmark_lite.tflite" : "pose_landmark_full.tflite";
    pose::BlazePose pipeline(options, env.loop, env.Services());
    std::size_t frame = 0;
    auto pass = [&] {
        const platform::gfx::TextureHandle texture = env.frames[frame++ % env.frames.size()];
        if (detector) pipeline.ResetTracking();
        if (!async) {
            benchmark::DoNotOptimize(pipeline.Invoke(texture));
            return;
        }
        auto handle = env.tasks.Start(pipeline.InvokeAsync(texture, {}));
        while (!handle.IsDone()) env.loop.StepFrame(0.0f);
        benchmark::DoNotOptimize(handle.Result());
    };
    for (int i = 0; i < 3; ++i) pass();  // warm: buffers, filters' windows, tracking
    long people = 0, detections = 0;
    const long before = allocations.load();
    for (auto _ : state) {
        pass();
        people += pipeline.LandmarkResult() ? 1 : 0;
        detections += pipeline.DetectorRan() ? 1 : 0;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["allocs_per_frame"] = static_cast<double>(allocations.load() - before) / n;
    state.counters["tracked"] = static_cast<double>(people) / n;
    state.counters["detector_ran"] = static_cast<double>(detections) / n;
    state.counters["fps"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
}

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
class DetectStages : public pose::PoseDetect {
public:
    using PoseDetect::PoseDetect;
    using PoseDetect::RunInterpreter;
    using PoseDetect::ToTensor;
};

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
    const platform::gfx::TextureHandle texture = env.frames[0];
    std::unique_ptr<DetectStages> detect;
    std::unique_ptr<LandmarkStages> landmark;
    pose::PoseDetect::Options detectOptions;
    detectOptions.modelPath = "pose_detection.tflite";
    detect = std::make_unique<DetectStages>(detectOptions, env.Services());
    detect->Invoke(texture);
    const pose::PoseDetect::Result region = detect->GetResults();
    if (state.range(1) < 2) {
        pose::PoseLandmarkDetect::Options options;
        options.modelPath =
                state.range(1) == 0 ? "pose_landmark_lite.tflite" : "pose_landmark_full.tflite";
        options.useFilter = stage == DECODING_AND_FILTERS;
        landmark = std::make_unique<LandmarkStages>(options, env.Services());
        landmark->Invoke(texture, region);
    }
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

BENCHMARK(BM_Stage)
        ->ArgNames({"stage", "model", "threads"})
        ->ArgsProduct({{CONVERSION, DECODING}, {0, 1, 2}, {1}})
        ->ArgsProduct({{INFERENCE}, {0, 1, 2}, {1, 2}})
        ->ArgsProduct({{DECODING_AND_FILTERS}, {0}, {1}})
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
