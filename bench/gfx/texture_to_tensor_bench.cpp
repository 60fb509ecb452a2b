// Conversion of a 1280 x 720 camera picture into a 256 x 256 x 3 float tensor on the headless
// device: resize (Fill) and convert, synchronously and with the asynchronous readback.
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/gfx/gl/gl_device.h"
#include "platform/ml/texture_resizer.h"
#include "platform/ml/texture_to_tensor.h"

namespace {

using platform::gfx::TextureDesc;
using platform::gfx::TextureHandle;

struct Fixture {
    std::unique_ptr<engine::gfx::gl::GlDevice> device;
    std::unique_ptr<platform::ml::TextureResizer> resizer;
    std::unique_ptr<platform::ml::TextureToTensor> converter;
    TextureHandle camera;
    std::vector<float> tensor = std::vector<float>(256 * 256 * 3);
    platform::ml::ResizeOptions options{256, 256};

    static Fixture* Get() {
        static Fixture* fixture = [] {
            engine::gfx::gl::GlDevice::Options deviceOptions;
            deviceOptions.shaderFolder = ORBISNAP_SHADER_DIR;
            auto device = engine::gfx::gl::GlDevice::Create(deviceOptions);
            if (!device.ok()) return static_cast<Fixture*>(nullptr);
            auto* f = new Fixture;
            f->device = std::move(device).value();
            f->resizer = std::make_unique<platform::ml::TextureResizer>(*f->device);
            f->converter = std::make_unique<platform::ml::TextureToTensor>(*f->device);
            f->camera = f->device->CreateTexture(TextureDesc::Texture(1280, 720));
            std::vector<std::uint8_t> pixels(1280 * 720 * 4);
            for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 31);
            f->device->WritePixels(f->camera, std::as_bytes(std::span(pixels)));
            return f;
        }();
        return fixture;
    }
};

void BM_CameraToTensorSync(benchmark::State& state) {
    Fixture* f = Fixture::Get();
    if (!f) {
        state.SkipWithError("no headless OpenGL device");
        return;
    }
    for (auto _ : state) {
        TextureHandle fitted = f->resizer->Resize(f->camera, f->options);
        f->converter->ToTensor(fitted, std::span<float>(f->tensor), 3);
        benchmark::DoNotOptimize(f->tensor.data());
    }
}
BENCHMARK(BM_CameraToTensorSync)->Unit(benchmark::kMillisecond)->UseRealTime();

// Issue, then poll as a frame loop would until the tensor has landed.
void BM_CameraToTensorAsync(benchmark::State& state) {
    Fixture* f = Fixture::Get();
    if (!f) {
        state.SkipWithError("no headless OpenGL device");
        return;
    }
    for (auto _ : state) {
        TextureHandle fitted = f->resizer->Resize(f->camera, f->options);
        platform::Completion<void> done =
                f->converter->ToTensorAsync(fitted, std::span<float>(f->tensor), 3);
        while (!done.IsDone()) f->device->PollReadbacks();
        benchmark::DoNotOptimize(f->tensor.data());
    }
}
BENCHMARK(BM_CameraToTensorAsync)->Unit(benchmark::kMillisecond)->UseRealTime();

// Main-thread cost of starting the asynchronous conversion (the GPU work is finished outside
// the timed part).
void BM_CameraToTensorAsyncIssue(benchmark::State& state) {
    Fixture* f = Fixture::Get();
    if (!f) {
        state.SkipWithError("no headless OpenGL device");
        return;
    }
    for (auto _ : state) {
        TextureHandle fitted = f->resizer->Resize(f->camera, f->options);
        platform::Completion<void> done =
                f->converter->ToTensorAsync(fitted, std::span<float>(f->tensor), 3);
        state.PauseTiming();
        f->device->Finish();
        while (!done.IsDone()) f->device->PollReadbacks();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CameraToTensorAsyncIssue)->Unit(benchmark::kMillisecond)->UseRealTime();

// The two halves of the synchronous path on their own.
void BM_ResizeOnly(benchmark::State& state) {
    Fixture* f = Fixture::Get();
    if (!f) {
        state.SkipWithError("no headless OpenGL device");
        return;
    }
    for (auto _ : state) {
        f->resizer->Resize(f->camera, f->options);
        f->device->Finish();
    }
}
BENCHMARK(BM_ResizeOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ConvertOnly(benchmark::State& state) {
    Fixture* f = Fixture::Get();
    if (!f) {
        state.SkipWithError("no headless OpenGL device");
        return;
    }
    TextureHandle fitted = f->resizer->Resize(f->camera, f->options);
    for (auto _ : state) {
        f->converter->ToTensor(fitted, std::span<float>(f->tensor), 3);
        benchmark::DoNotOptimize(f->tensor.data());
    }
}
BENCHMARK(BM_ConvertOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
