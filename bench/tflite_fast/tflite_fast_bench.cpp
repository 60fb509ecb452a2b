// Whole-model invoke time of the shared models on every engine at 1, 2 and 4 threads, with the
// multiply-adds executed per second (GMAC/s) and their share of this core's measured peak
// times the threads (peak_share: the fp32 FMA peak at the vector width our kernels use, or
// the 8-bit peak of the instructions our 8-bit GEMM uses; the peaks are in the context).
// The pose landmark models also run as the pose pipeline runs them, computing only the outputs
// it reads (the "_pose" cases), with the work counted on those outputs.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "bench/isa_context.h"
#include "bench/tflite_fast/core_peak.h"
#include "bench/tflite_fast/model_work.h"
#include "engine/tflite/fast/fast_ops.h"
#include "engine/tflite/interpreter.h"
#include "engine/tflite/model/model.h"

namespace engine::tflite::fast {
namespace {

// The environment variable is read on each call and wins over the directory compiled in as the
// default.
std::filesystem::path ModelPath(const std::string& file) {
    const char* dir = std::getenv("ORBISNAP_SHARED_DIR");
    return std::filesystem::path(dir != nullptr ? dir : ORBISNAP_SHARED_DIR_DEFAULT) / "models" /
            file;
}

// The comma expression exists for its side effect: as a namespace-scope initializer it runs before
// main, so the peak is already in the context when the benchmark header is printed. The
// measurement is therefore made even when a filter selects none of the models.
const bool PEAK_CONTEXT_ADDED =
        (benchmark::AddCustomContext("core_peak", bench::MeasuredCorePeak().Describe()), true);

// The outputs the pose pipeline reads: landmarks, presence and world landmarks.
constexpr int POSE_OUTPUTS[] = {0, 1, 4};

// `outputs` empty: all outputs are computed.
std::unique_ptr<Interpreter> Open(const std::string& file, FastEngine engine, int threads,
        std::span<const int> outputs, std::string& error, bench::ModelWork& work) {
    // Every failure below fills `error` and returns null, and the caller reports that text. `work`
    // is written only once the model has loaded, so it means nothing after an early failure.
    std::ifstream in(ModelPath(file), std::ios::binary);
    if (!in) {
        error = "model " + file + " not found";
        return nullptr;
    }
    auto bytes = std::make_shared<const std::vector<uint8_t>>(
            (std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto model = Model::Load(bytes);
    if (!model.ok()) {
        error = model.status().message();
        return nullptr;
    }
    // Counted over the same outputs that are handed to SetOutputsNeeded below. If the two
    // differed, the rates would be computed from work the interpreter does not do.
    work = bench::CountModelWork(**model, outputs);
    InterpreterConfig config;
    config.threadCount = threads;
    // Resolver, fuser and thread pool are all taken for the same engine. Change them together, or
    // a case would measure a mixture under one engine's name.
    config.resolver = &FastOps(engine);
    config.fuser = FastFuser(engine);
    // As the app sets it up: the library's worker team also runs the other kernels.
    config.threadPool = EngineThreadPool(engine, threads);
    auto interpreter = Interpreter::Create(*model, config);
    // The output selection comes before AllocateTensors, so the plan is prepared for the reduced
    // graph. The leading ok() test stops a failed creation from being dereferenced; that case
    // falls through to the next check, which reports it.
    if (interpreter.ok() && !outputs.empty() && !(*interpreter)->SetOutputsNeeded(outputs).ok()) {
        error = "cannot select the outputs of " + file;
        return nullptr;
    }
    if (!interpreter.ok() || !(*interpreter)->AllocateTensors().ok()) {
        error = "cannot prepare " + file;
        return nullptr;
    }
    // Inputs are written after AllocateTensors, when their buffers exist. The fixed seed gives
    // each engine and thread count the same data for a given model.
    std::mt19937 rng(7);
    for (int i = 0; i < (*interpreter)->InputCount(); ++i) {
        Tensor* t = (*interpreter)->Input(i);
        if (t->type == ElementType::FLOAT32) {
            std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
            for (int64_t k = 0; k < t->NumElements(); ++k) t->Data<float>()[k] = dist(rng);
        } else {
            // Any type other than float32 is filled byte by byte over its whole size, so wider
            // integers get random bit patterns too and no separate branch per type is needed.
            for (size_t k = 0; k < t->bytes; ++k) {
                t->Data<uint8_t>()[k] = static_cast<uint8_t>(rng());
            }
        }
    }
    return std::move(*interpreter);
}

void BM_ModelOutputs(benchmark::State& state, const char* file, FastEngine engine,
        std::span<const int> outputs) {
    std::string error;
    bench::ModelWork work;
    const int threads = static_cast<int>(state.range(0));
    auto interpreter = Open(file, engine, threads, outputs, error, work);
    if (interpreter == nullptr) {
        state.SkipWithError(error.c_str());
        return;
    }
    // Three untimed runs let one-time costs such as first-touch page faults and cold caches pass
    // before measuring. Their status is dropped because a persistent failure shows up in the loop
    // below.
    for (int i = 0; i < 3; ++i) (void)interpreter->Invoke();
    for (auto _ : state) {
        if (!interpreter->Invoke().ok()) {
            state.SkipWithError("invoke failed");
            return;
        }
    }
    // The peak has to match the arithmetic of the convolutions: 8-bit models are compared with the
    // int8 peak, the others with the fp32 one.
    const bench::CorePeak& peak = bench::MeasuredCorePeak();
    const double corePeak = work.quantized ? peak.Int8ForKernels() : peak.Fp32ForKernels();
    const double gmacs = work.executedMacs * 1e-9;
    state.counters["GMAC/s"] =
            benchmark::Counter(gmacs, benchmark::Counter::kIsIterationInvariantRate);
    // Without a measured peak the share is left out of the report, which also avoids a division by
    // zero.
    if (corePeak > 0.0) {
        // Dividing before the rate is taken gives (GMAC/s) / (peak * threads). For example, 0.5
        // GMAC per invoke at 10 ms is 50 GMAC/s; with a peak of 100 per core and 2 threads the
        // share is 0.25.
        state.counters["peak_share"] = benchmark::Counter(
                gmacs / (corePeak * threads), benchmark::Counter::kIsIterationInvariantRate);
    }
    // These two are plain values, not rates. They are equal when no convolution was counted as
    // sparse; 300 against 400 would mean a quarter of the dense work is skipped.
    state.counters["MMAC"] = work.executedMacs * 1e-6;
    state.counters["dense_MMAC"] = work.denseMacs * 1e-6;
}

// The empty span makes Open skip SetOutputsNeeded and makes the work count cover all graph
// outputs.
void BM_Model(benchmark::State& state, const char* file, FastEngine engine) {
    BM_ModelOutputs(state, file, engine, {});
}

// `stem` is pasted into the case name and so must be a valid identifier, while `file` is free
// text. Each Arg becomes state.range(0), the thread count. The reference engine runs on one thread
// only. The last registration has no semicolon, as the line using the macro supplies it.
#define MODEL_BENCH(stem, file)                                                \
    BENCHMARK_CAPTURE(BM_Model, stem##_reference, file, FastEngine::REFERENCE) \
            ->Arg(1)                                                           \
            ->Unit(benchmark::kMillisecond);                                   \
    BENCHMARK_CAPTURE(BM_Model, stem##_onednn, file, FastEngine::ONEDNN)       \
            ->Arg(1)                                                           \
            ->Arg(2)                                                           \
            ->Arg(4)                                                           \
            ->Unit(benchmark::kMillisecond);                                   \
    BENCHMARK_CAPTURE(BM_Model, stem##_xnnpack, file, FastEngine::XNNPACK)     \
            ->Arg(1)                                                           \
            ->Arg(2)                                                           \
            ->Arg(4)                                                           \
            ->Unit(benchmark::kMillisecond)

MODEL_BENCH(pose_detection, "pose_detection.tflite");
MODEL_BENCH(pose_landmark_lite, "pose_landmark_lite.tflite");
MODEL_BENCH(pose_landmark_full, "pose_landmark_full.tflite");

// POSE_OUTPUTS is used inside the function the capture macro generates and is viewed through a
// span when the case runs, so it must keep static storage; a local array would not do.
#define POSE_BENCH(stem, file)                                                                     \
    BENCHMARK_CAPTURE(BM_ModelOutputs, stem##_pose_onednn, file, FastEngine::ONEDNN, POSE_OUTPUTS) \
            ->Arg(1)                                                                               \
            ->Arg(2)                                                                               \
            ->Arg(4)                                                                               \
            ->Unit(benchmark::kMillisecond);                                                       \
    BENCHMARK_CAPTURE(                                                                             \
            BM_ModelOutputs, stem##_pose_xnnpack, file, FastEngine::XNNPACK, POSE_OUTPUTS)         \
            ->Arg(1)                                                                               \
            ->Arg(2)                                                                               \
            ->Arg(4)                                                                               \
            ->Unit(benchmark::kMillisecond)

// Both landmark models are also registered with MODEL_BENCH above, so the plain and the "_pose"
// cases of one engine show what leaving out the unread outputs saves.
POSE_BENCH(pose_landmark_lite, "pose_landmark_lite.tflite");
POSE_BENCH(pose_landmark_full, "pose_landmark_full.tflite");
MODEL_BENCH(face_detection_short_range, "face_detection_short_range.tflite");
MODEL_BENCH(face_landmark, "face_landmark.tflite");
MODEL_BENCH(palm_detection_full, "palm_detection_full.tflite");
MODEL_BENCH(hand_landmark_lite, "hand_landmark_lite.tflite");
MODEL_BENCH(hand_landmark_full, "hand_landmark_full.tflite");
MODEL_BENCH(selfie_segmentation, "selfie_segmentation.tflite");
MODEL_BENCH(deeplabv3, "deeplabv3.tflite");
// The dot in this file name could not be part of a pasted identifier, hence the separately spelled
// stem.
MODEL_BENCH(mobilenet_v1_quant, "mobilenet_v1_0.25_224_quant.tflite");
MODEL_BENCH(mobilenet_v2_quant, "mobilenet_v2_1.0_224_quant.tflite");
MODEL_BENCH(coco_ssd_mobilenet_v1_quant, "coco_ssd_mobilenet_v1_1.0_quant_2018_06_29.tflite");
MODEL_BENCH(movenet_singlepose_lightning_int8, "movenet_singlepose_lightning_int8.tflite");

}  // namespace
}  // namespace engine::tflite::fast
BENCHMARK_MAIN();
