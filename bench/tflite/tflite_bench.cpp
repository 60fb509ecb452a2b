// Benchmarks of the interpreter: loading and verifying model files, planning, and whole-model
// invokes with the reference kernels.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/isa_context.h"
#include "engine/tflite/interpreter.h"
#include "engine/tflite/model/model.h"

namespace {

using namespace engine::tflite;

// Measures three costs of the interpreter with Google Benchmark: parsing a model, planning its
// tensors and running it. The benchmarks share one path: the model's bytes are read from the
// models folder into a shared buffer, Model::Load parses them, and an Interpreter is created from
// the result. What comes before the timed loop is set-up and stays out of the figures. A model
// file that cannot be opened yields a null buffer, which each benchmark turns into a skip with a
// message.
std::filesystem::path ModelPath(const std::string& file) {
    const char* dir = std::getenv("ORBISNAP_SHARED_DIR");
    // The environment variable wins over the folder compiled in as the default.
    return std::filesystem::path(dir != nullptr ? dir : ORBISNAP_SHARED_DIR_DEFAULT) / "models" /
            file;
}

std::shared_ptr<const std::vector<uint8_t>> ReadModel(const std::string& file) {
    std::ifstream in(ModelPath(file), std::ios::binary);
    if (!in) return nullptr;
    return std::make_shared<const std::vector<uint8_t>>(
            (std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void BM_LoadModel(benchmark::State& state, const std::string& file) {
    auto bytes = ReadModel(file);
    if (bytes == nullptr) {
        state.SkipWithError("model file not found");
        return;
    }
    // The bytes are already in memory and shared by every pass, so disk speed has no part in the
    // result.
    for (auto _ : state) {
        auto model = Model::Load(bytes);
        benchmark::DoNotOptimize(model.ok());
    }
    // Total bytes are passes times file size: 100 passes over a 4 MB model count as 400 MB,
    // reported as a rate.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes->size()));
}

void BM_AllocateTensors(benchmark::State& state, const std::string& file) {
    auto bytes = ReadModel(file);
    if (bytes == nullptr) {
        state.SkipWithError("model file not found");
        return;
    }
    auto model = Model::Load(bytes);
    auto interpreter = Interpreter::Create(*model);
    if (!interpreter.ok()) {
        state.SkipWithError(interpreter.status().message().c_str());
        return;
    }
    // All passes plan the same interpreter, so the cost of creating it is left out.
    for (auto _ : state) {
        benchmark::DoNotOptimize((*interpreter)->AllocateTensors().ok());
    }
}

void BM_Invoke(benchmark::State& state, const std::string& file) {
    auto bytes = ReadModel(file);
    if (bytes == nullptr) {
        state.SkipWithError("model file not found");
        return;
    }
    auto model = Model::Load(bytes);
    InterpreterConfig config;
    // The thread count is the benchmark's first argument, so every registration of BM_Invoke needs
    // an Arg.
    config.threadCount = static_cast<int>(state.range(0));
    auto created = Interpreter::Create(*model, config);
    // The order matters: the interpreter may only be dereferenced once its creation is known to
    // have succeeded.
    if (!created.ok() || !(*created)->AllocateTensors().ok()) {
        state.SkipWithError("model does not run");
        return;
    }
    Interpreter& interpreter = **created;
    // A fixed seed gives the same inputs on each run, which keeps timings comparable between
    // builds.
    std::mt19937 rng(7);
    for (int i = 0; i < interpreter.InputCount(); ++i) {
        Tensor* t = interpreter.Input(i);
        if (t->type == ElementType::FLOAT32) {
            std::uniform_real_distribution<float> d(0.f, 1.f);
            for (int64_t k = 0; k < t->NumElements(); ++k) t->Data<float>()[k] = d(rng);
        } else if (t->type == ElementType::INT32) {
            // Whole numbers from 0 to 999, rather than arbitrary 32-bit patterns.
            for (int64_t k = 0; k < t->NumElements(); ++k) t->Data<int32_t>()[k] = rng() % 1000;
        } else {
            // Other types are filled byte by byte up to the tensor's size in bytes, so the element
            // width does not matter.
            for (size_t k = 0; k < t->bytes; ++k) t->Data<uint8_t>()[k] = rng() & 0xFF;
        }
    }
    for (auto _ : state) {
        if (!interpreter.Invoke().ok()) {
            state.SkipWithError("invoke failed");
            return;
        }
    }
}

BENCHMARK_CAPTURE(BM_LoadModel, pose_landmark_heavy, std::string("pose_landmark_heavy.tflite"))
        ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadModel, movenet, std::string("movenet_singlepose_lightning_int8.tflite"))
        ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_AllocateTensors, pose_landmark_full, std::string("pose_landmark_full.tflite"))
        ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(
        BM_Invoke, mobilenet_v1_float, std::string("mobilenet_v1_0.25_224_1_default_1.tflite"))
        ->Arg(1)
        ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Invoke, mobilenet_v1_quant, std::string("mobilenet_v1_0.25_224_quant.tflite"))
        ->Arg(1)
        ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(
        BM_Invoke, face_detection_short_range, std::string("face_detection_short_range.tflite"))
        ->Arg(1)
        ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Invoke, movie_review, std::string("movie_review.tflite"))
        ->Arg(1)
        ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
