// Face and hand tracking per frame on 1280 × 720 pictures made from the shared media, with the
// picture conversion included: each model alone, and the tracking passes (landmarks from the
// previous frame's landmarks, as on a camera stream) and detection passes, at 1 and 2 threads.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/composition/thread_count_factory.h"
#include "bench/model_environment.h"
#include "bench/shared_dir.h"
#include "engine/gfx/gl/gl_device.h"
#include "engine/gfx/gpu_image_to_tensor_converter.h"
#include "engine/io/codecs/image_codecs.h"
#include "engine/tflite/platform_interpreter.h"
#include "facehand/face_detect.h"
#include "facehand/face_mesh.h"
#include "facehand/hand_landmark_detect.h"
#include "facehand/palm_detect.h"
#include "platform/gfx/image_codec.h"

namespace {

using benchsupport::SharedDir;

// The benchmarks share one of these, so model services and textures are made outside the timed
// loops. The device and files pointers borrow from services and stay null until Init has got past
// creating it. A non-empty whyNot means the environment can't be used, and PREPARE tests it before
// anything else is touched.
struct Environment {
    std::unique_ptr<app::composition::ModelServices> services;
    engine::gfx::gl::GlDevice* device = nullptr;
    platform::Files* files = nullptr;
    engine::tflite::EngineInterpreterFactory interpreters;
    std::optional<app::composition::ThreadCountFactory> factory;
    platform::gfx::TextureHandle face;
    platform::gfx::TextureHandle hand;
    std::string whyNot;

    static Environment& Get() { return benchsupport::SharedEnvironment<Environment>(); }

    ml::ImageModelServices Services() {
        // Dereferences files and factory, so it may be called only after PREPARE has checked
        // whyNot and filled the factory.
        return {*files, *factory, services->converters(), *device};
    }

    // The picture scaled to the frame's height and centred on a grey 1280 × 720 frame.
    platform::gfx::TextureHandle Frame(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        const std::vector<std::uint8_t> bytes(
                (std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        engine::io::PngJpegCodec codec;
        const platform::gfx::Image small = codec.Decode(bytes);
        // Every byte starts at 40, alpha included; the copy below replaces all four channels where
        // the picture lands.
        platform::gfx::Image big{1280, 720, platform::gfx::TextureFormat::RGBA8,
                std::vector<std::uint8_t>(1280 * 720 * 4, 40)};
        // Width that keeps the picture's proportions at 720 rows, in integer arithmetic. A 600 ×
        // 800 picture gives 600 * 720 / 800 = 540, and the offset 640 - 270 puts it in columns 370
        // to 909.
        const int w = small.width * 720 / small.height;
        for (int y = 0; y < 720; ++y) {
            // Nearest-neighbour sampling: the division rounds down, so the source row stays below
            // the picture's height. With 800 source rows, frame row 719 reads row 798.
            const int sy = y * small.height / 720;
            for (int x = 0; x < w && 640 - w / 2 + x < 1280; ++x) {
                const int sx = x * small.width / w;
                // Both images are indexed as tightly packed rows of four bytes per pixel, so the
                // decoded picture has to be RGBA as well.
                std::copy_n(&small.pixels[(static_cast<std::size_t>(sy) * small.width + sx) * 4], 4,
                        &big.pixels[(static_cast<std::size_t>(y) * 1280 + (640 - w / 2 + x)) * 4]);
            }
        }
        return platform::gfx::CreateTexture(*device, big);
    }

    // Works from cheap to costly: file checks, then the services, then the textures, which need
    // the device. Each early return leaves the later members unset.
    void Init() {
        for (const char* file : {"models/face_landmark.tflite", "models/hand_landmark_full.tflite",
                     "media/face_close_1.jpg", "media/hand_open_palm.jpg"}) {
            if (!std::filesystem::exists(SharedDir() / file)) {
                whyNot = "shared models or media not found under " + SharedDir().string();
                return;
            }
        }
        services = benchsupport::MakeModelServices("orbisnap_facehand_bench", nullptr, whyNot);
        if (!services) return;
        device = &services->device();
        files = &services->files();
        // Decoding, scaling and texture creation happen here, so the benchmarks time only the
        // passes over a finished texture.
        face = Frame(SharedDir() / "media/face_close_1.jpg");
        hand = Frame(SharedDir() / "media/hand_open_palm.jpg");
    }
};

// This is a macro because it declares env in the calling benchmark and has to return from it when
// the environment is unusable. It then rebuilds the shared factory with the thread count from
// argument 0, destroying the previous one, so models must be created after it. The last statement
// has no semicolon; the caller supplies it.
#define PREPARE(env, state)                      \
    Environment& env = Environment::Get();       \
    if (!env.whyNot.empty()) {                   \
        state.SkipWithError(env.whyNot.c_str()); \
        return;                                  \
    }                                            \
    env.factory.emplace(env.interpreters, static_cast<int>(state.range(0)))

void Rate(benchmark::State& state) {
    // Passes per second over the timed duration, which is wall time for the benchmarks registered
    // with UseRealTime. Call it after the loop, when the iteration count is final.
    state.counters["fps"] = benchmark::Counter(
            static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_FaceDetect(benchmark::State& state) {
    PREPARE(env, state);
    // Built before the loop, so loading the model isn't part of the measured time.
    facehand::FaceDetect detect({}, env.Services());
    for (auto _ : state) {
        detect.Invoke(env.face);
        // Reading the results inside the loop makes their extraction count towards the frame, not
        // just the model run.
        benchmark::DoNotOptimize(detect.GetResults(0.7f, 0.3f).size());
    }
    Rate(state);
}

// One face mesh pass per frame on the region of the previous frame's landmarks.
void BM_FaceTracking(benchmark::State& state) {
    PREPARE(env, state);
    facehand::FaceDetect detect({}, env.Services());
    facehand::FaceMesh mesh({}, env.Services());
    // Detection runs once, untimed, to supply the first region; from then on the loop feeds
    // itself.
    detect.Invoke(env.face);
    const auto& faces = detect.GetResults(0.7f, 0.3f);
    // front() below needs at least one result, so an empty list ends the benchmark with a message.
    if (faces.empty()) {
        state.SkipWithError("no face in the picture");
        return;
    }
    facehand::FaceDetect::Result region = faces.front();
    long tracked = 0;
    for (auto _ : state) {
        mesh.Invoke(env.face, region);
        facehand::FaceMesh::Result& result = mesh.GetResult();
        // Only counts the pass; a low score neither stops the loop nor triggers a new detection.
        tracked += result.score >= 0.5f ? 1 : 0;
        // The next pass crops around this pass's landmarks, so each iteration depends on the one
        // before and a lost face can carry forward.
        region = facehand::FaceMesh::LandmarkToDetection(result);
    }
    // Share of passes that scored at least 0.5, to be read beside the timing: 297 of 300 gives
    // 0.99. It has no rate flag, so it isn't divided by time.
    state.counters["tracked"] =
            static_cast<double>(tracked) / static_cast<double>(state.iterations());
    Rate(state);
}

void BM_PalmDetect(benchmark::State& state) {
    PREPARE(env, state);
    // Names the full model, the same file BM_HandTracking loads when its second argument is 1.
    facehand::PalmDetect palms({"palm_detection_full.tflite"}, env.Services());
    for (auto _ : state) {
        palms.Invoke(env.hand);
        benchmark::DoNotOptimize(palms.GetResults(0.7f, 0.3f).size());
    }
    Rate(state);
}

// One hand landmark pass per frame on the region of the previous frame's joints. Arg 1: 0 lite,
// 1 full.
void BM_HandTracking(benchmark::State& state) {
    PREPARE(env, state);
    // One variant picks both the palm and the landmark model, so lite and full are never mixed
    // within a run.
    const std::string variant = state.range(1) == 0 ? "lite" : "full";
    facehand::PalmDetect palms({"palm_detection_" + variant + ".tflite"}, env.Services());
    facehand::HandLandmarkDetect hand({"hand_landmark_" + variant + ".tflite"}, env.Services());
    // As in BM_FaceTracking, a single untimed detection seeds the region.
    palms.Invoke(env.hand);
    const auto found = palms.GetResults(0.7f, 0.3f);
    if (found.empty()) {
        state.SkipWithError("no palm in the picture");
        return;
    }
    facehand::PalmDetect::Result region = found.front();
    long tracked = 0;
    for (auto _ : state) {
        hand.Invoke(env.hand, region);
        const facehand::HandLandmarkDetect::Result& result = hand.GetResult();
        tracked += result.score >= 0.5f ? 1 : 0;
        // Closes the loop: the joints just found define the region for the next pass, with no palm
        // detection in between.
        region = hand.LandmarkToDetection(result);
    }
    state.counters["tracked"] =
            static_cast<double>(tracked) / static_cast<double>(state.iterations());
    Rate(state);
}

// Argument 0 must be the thread count, because PREPARE reads it. Wall time is used since work on
// other threads or the GPU would be missing from the main thread's CPU time.
BENCHMARK(BM_FaceDetect)
        ->ArgNames({"threads"})
        ->Arg(1)
        ->Arg(2)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
BENCHMARK(BM_FaceTracking)
        ->ArgNames({"threads"})
        ->Arg(1)
        ->Arg(2)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
BENCHMARK(BM_PalmDetect)
        ->ArgNames({"threads"})
        ->Arg(1)
        ->Arg(2)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
// The product gives four runs: 1 and 2 threads, each with the lite and the full models.
BENCHMARK(BM_HandTracking)
        ->ArgNames({"threads", "full"})
        ->ArgsProduct({{1, 2}, {0, 1}})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
