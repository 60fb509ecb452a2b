// Whole-model invoke time of the shared models on every engine at 1 and 2 threads, and single
// convolution layers in the shapes that dominate the camera models (GMAC/s as a counter).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/isa_context.h"
#include "engine/tflite/fast/fast_ops.h"
#include "engine/tflite/interpreter.h"
#include "engine/tflite/model/model.h"

namespace engine::tflite::fast {
namespace {

std::filesystem::path ModelPath(const std::string& file) {
    const char* dir = std::getenv("ORBISNAP_SHARED_DIR");
    return std::filesystem::path(dir != nullptr ? dir : ORBISNAP_SHARED_DIR_DEFAULT) / "models" /
            file;
}

std::unique_ptr<Interpreter> Open(
        const std::string& file, FastEngine engine, int threads, std::string& error) {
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
    InterpreterConfig config;
    config.threadCount = threads;
    config.resolver = &FastOps(engine);
    config.fuser = FastFuser(engine);
    // As the app sets it up: the library's worker team also runs the other kernels.
    config.threadPool = EngineThreadPool(engine, threads);
    auto interpreter = Interpreter::Create(*model, config);
    if (!interpreter.ok() || !(*interpreter)->AllocateTensors().ok()) {
        error = "cannot prepare " + file;
        return nullptr;
    }
    std::mt19937 rng(7);
    for (int i = 0; i < (*interpreter)->InputCount(); ++i) {
        Tensor* t = (*interpreter)->Input(i);
        if (t->type == ElementType::FLOAT32) {
            std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
            for (int64_t k = 0; k < t->NumElements(); ++k) t->Data<float>()[k] = dist(rng);
        } else {
            for (size_t k = 0; k < t->bytes; ++k) {
                t->Data<uint8_t>()[k] = static_cast<uint8_t>(rng());
            }
        }
    }
    return std::move(*interpreter);
}

void BM_Model(benchmark::State& state, const char* file, FastEngine engine) {
    std::string error;
    auto interpreter = Open(file, engine, static_cast<int>(state.range(0)), error);
    if (interpreter == nullptr) {
        state.SkipWithError(error.c_str());
        return;
    }
    for (int i = 0; i < 3; ++i) (void)interpreter->Invoke();
    for (auto _ : state) {
        if (!interpreter->Invoke().ok()) {
            state.SkipWithError("invoke failed");
            return;
        }
    }
}

#define MODEL_BENCH(stem)                                                                 \
    BENCHMARK_CAPTURE(BM_Model, stem##_reference, #stem ".tflite", FastEngine::REFERENCE) \
            ->Arg(1)                                                                      \
            ->Unit(benchmark::kMillisecond);                                              \
    BENCHMARK_CAPTURE(BM_Model, stem##_onednn, #stem ".tflite", FastEngine::ONEDNN)       \
            ->Arg(1)                                                                      \
            ->Arg(2)                                                                      \
            ->Unit(benchmark::kMillisecond);                                              \
    BENCHMARK_CAPTURE(BM_Model, stem##_xnnpack, #stem ".tflite", FastEngine::XNNPACK)     \
            ->Arg(1)                                                                      \
            ->Arg(2)                                                                      \
            ->Unit(benchmark::kMillisecond)

MODEL_BENCH(pose_detection);
MODEL_BENCH(pose_landmark_lite);
MODEL_BENCH(pose_landmark_full);
MODEL_BENCH(face_detection_short_range);
MODEL_BENCH(face_landmark);
MODEL_BENCH(palm_detection_full);
MODEL_BENCH(hand_landmark_lite);
MODEL_BENCH(selfie_segmentation);
MODEL_BENCH(deeplabv3);
MODEL_BENCH(mobilenet_v1_0 .25_224_quant);
MODEL_BENCH(mobilenet_v2_1 .0_224_quant);
MODEL_BENCH(coco_ssd_mobilenet_v1_1 .0_quant_2018_06_29);
MODEL_BENCH(movenet_singlepose_lightning_int8);

}  // namespace
}  // namespace engine::tflite::fast
BENCHMARK_MAIN();
