// Conversion of a 1280 x 720 camera picture into a 256 x 256 x 3 float tensor on the headless
// device: resize (Fill) and convert, synchronously and with the asynchronous readback.
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/gfx/gl/gl_device.h"
#include "engine/gfx/gpu_image_to_tensor_converter.h"
#include "engine/gfx/texture_resizer.h"
#include "engine/gfx/texture_to_tensor.h"
#include "ml/resize_options.h"

namespace {

using platform::gfx::TextureDesc;
using platform::gfx::TextureHandle;

// The converter, resizer and tensor pass are built on the device, so it is declared first and
// would be destroyed last. The benchmarks share the one tensor and overwrite its 256 * 256 * 3 =
// 196608 floats.
struct Fixture {
    std::unique_ptr<engine::gfx::gl::GlDevice> device;
    std::unique_ptr<engine::gfx::GpuImageToTensorConverter> converter;
    std::unique_ptr<engine::gfx::TextureResizer> resizer;
    std::unique_ptr<engine::gfx::TextureToTensor> tensorPass;
    TextureHandle camera;
    std::vector<float> tensor = std::vector<float>(256 * 256 * 3);
    // The whole picture, Fill, as the image-model base asks for it.
    platform::ImageToTensorRequest request;

    // A view of the shared vector, not a copy: results are read from tensor afterwards. The vector
    // must not be resized while an asynchronous conversion is pending.
    platform::TensorBuffer Tensor() { return platform::TensorBuffer::Of(std::span(tensor)); }
    // Takes its size, transform and rectangle from the same request the converter gets, so the
    // separate halves do the same job as the whole path.
    TextureHandle Resize() {
        return resizer->Resize(
                camera, request.width, request.height, false, request.transform, request.uvRect);
    }

    static Fixture* Get() {
        // Runs once, on the first call. A failure is remembered too: the pointer stays null and
        // each benchmark skips itself.
        static Fixture* fixture = [] {
            engine::gfx::gl::GlDevice::Options deviceOptions;
            deviceOptions.shaderFolder = ORBISNAP_SHADER_DIR;
            auto device = engine::gfx::gl::GlDevice::Create(deviceOptions);
            // The cast gives both return statements the type Fixture*, which the lambda's return
            // type deduction needs.
            if (!device.ok()) return static_cast<Fixture*>(nullptr);
            // Never deleted, so no GL teardown happens during static destruction at exit.
            auto* f = new Fixture;
            f->device = std::move(device).value();
            // The one device fills all three constructor parameters. It has to be moved into the
            // fixture before this line, because these objects refer to it there.
            f->converter = std::make_unique<engine::gfx::GpuImageToTensorConverter>(
                    *f->device, *f->device, *f->device);
            f->resizer = std::make_unique<engine::gfx::TextureResizer>(*f->device);
            f->tensorPass = std::make_unique<engine::gfx::TextureToTensor>(*f->device, *f->device);
            f->camera = f->device->CreateTexture(TextureDesc::Texture(1280, 720));
            std::vector<std::uint8_t> pixels(1280 * 720 * 4);
            // A repeating byte pattern instead of a flat colour. The cast keeps the low eight
            // bits: byte 9 is 279, stored as 23.
            for (size_t i = 0; i < pixels.size(); ++i)
                pixels[i] = static_cast<std::uint8_t>(i * 31);
            f->device->WritePixels(f->camera, std::as_bytes(std::span(pixels)));
            // This size must agree with the length of tensor, and the 1280 × 720 passed to
            // GetTextureST with the camera texture.
            const ml::ResizeOptions options{256, 256};
            f->request.source = f->camera;
            f->request.width = options.width;
            f->request.height = options.height;
            f->request.uvRect = ml::GetTextureST(1280, 720, options);
            f->request.transform = ml::GetVertTransform(0.0f, false, false);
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
        // The tensor is ready when this returns, so the time includes waiting for the GPU and the
        // readback.
        f->converter->Convert(f->request, f->Tensor());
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
        // One conversion is in flight at a time, since all of them write to the same tensor. The
        // figure is therefore latency, not the throughput of overlapping requests.
        platform::Completion<void> done = f->converter->ConvertAsync(f->request, f->Tensor());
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
        platform::Completion<void> done = f->converter->ConvertAsync(f->request, f->Tensor());
        // Only the call above is timed. Finishing the GPU work and polling until completion leaves
        // nothing queued that could slow the next issue or write to the tensor during it.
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
        f->Resize();
        // GL commands are queued, so without this wait the loop would measure only their
        // submission.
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
    // Resized once, outside the loop, and reused as the input of each conversion.
    TextureHandle fitted = f->Resize();
    for (auto _ : state) {
        // The 3 matches the three floats per pixel that tensor has room for.
        f->tensorPass->ToTensor(fitted, f->Tensor(), 3);
        benchmark::DoNotOptimize(f->tensor.data());
    }
}
BENCHMARK(BM_ConvertOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
