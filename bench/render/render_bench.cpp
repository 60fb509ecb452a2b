// Scene rendering speed on the headless device: a full frame with canvases, and one capture
// step of a recording (render a 720 × 1560 multisampled target, read the square, JPEG encode).
#include <benchmark/benchmark.h>

#include <memory>

#include "capture/device_capture_graphics.h"
#include "capture/image_codec_picture_codec.h"
#include "engine/gfx/gl/gl_device.h"
#include "engine/io/codecs/image_codecs.h"
#include "engine/render/gfx_scene_renderer.h"
#include "engine/render/primitive_meshes.h"
#include "engine/scene/scene_runtime.h"
#include "engine/ui/freetype_text_measurer.h"
#include "platform/gfx/unique_handles.h"
#include "platform/ui/canvas.h"
#include "platform/ui/graphic.h"
#include "platform/ui/text.h"

namespace {

// Measures drawing one fixed scene, first as a plain frame and then as a recording step that
// draws, reads back and encodes. Make builds device, text measurer, renderer and scene in that
// order and must return true before anything else is used; on false the run is already marked as
// skipped. The members are destroyed in reverse order, so meshes and material go before the device
// they were created on. Both benchmarks build their own scene outside the timed loop.
struct Bench {
    std::unique_ptr<engine::gfx::gl::GlDevice> device;
    engine::scene::SceneRuntime scenes;
    std::unique_ptr<engine::ui::FreeTypeTextMeasurer> text;
    std::unique_ptr<engine::render::GfxSceneRenderer> renderer;
    // Own the device resources. The renderers in the scene hold plain handles to them, so these
    // must live as long as the scene is drawn.
    platform::gfx::UniqueMesh cube, sphere;
    platform::gfx::UniqueMaterial material;
    platform::GameObject* camera = nullptr;

    // A 1080 × 2340 screen, a lit cube and 20 spheres, a canvas with 30 images and 10 labels.
    bool Make(benchmark::State& state) {
        engine::gfx::gl::GlDevice::Options options;
        options.shaderFolder = ORBISNAP_SHADER_DIR;
        options.width = 1080;
        options.height = 2340;
        auto made = engine::gfx::gl::GlDevice::Create(options);
        if (!made.ok()) {
            state.SkipWithError(made.status().message().c_str());
            return false;
        }
        device = std::move(made).value();
        text = std::move(engine::ui::FreeTypeTextMeasurer::Create(
                                 engine::ui::FreeTypeTextMeasurer::DejaVuSans()))
                       .value();
        // The scenes and the renderer use the same measurer, which this struct owns.
        scenes.SetContext({.text = text.get()});
        renderer = std::move(engine::render::GfxSceneRenderer::Create(*device, scenes, text.get()))
                           .value();
        cube = platform::gfx::UniqueMesh(
                *device, device->CreateMesh(engine::render::MakeCube(0.6f)));
        sphere = platform::gfx::UniqueMesh(
                *device, device->CreateMesh(engine::render::MakeSphere(0.1f)));
        material = platform::gfx::UniqueMaterial(
                *device, device->CreateMaterial(device->FindShader("Standard")));
        camera = &scenes.CreateObject("Main Camera");
        // Three units in front of the cube at the origin; the spheres at z = -0.5 are nearer, 2.5
        // units away in depth.
        camera->transform().SetPosition({0, 0, -3});
        camera->AddComponent<platform::Camera>();
        // All 21 items share one material, and the 20 spheres share one mesh.
        auto add = [&](platform::gfx::MeshHandle mesh, platform::Vector3 at) {
            auto& r = scenes.CreateObject("Item").AddComponent<platform::MeshRenderer>();
            r.transform().SetPosition(at);
            r.mesh = mesh;
            r.material = material.get();
        };
        add(cube.get(), {0, 0, 0});
        // A diagonal row from (-0.6, 0.8) down to (0.54, -0.72), passing in front of the cube.
        for (int i = 0; i < 20; ++i)
            add(sphere.get(), {-0.6f + 0.06f * i, 0.8f - 0.08f * i, -0.5f});
        auto& canvas = scenes.CreateUIObject("Canvas").AddComponent<platform::ui::Canvas>();
        canvas.SetScreenSize({1080, 2340});
        for (int i = 0; i < 40; ++i) {
            auto& object = scenes.CreateUIObject("Element", &canvas.transform());
            auto* rect = object.rectTransform();
            rect->SetSizeDelta({300, 60});
            // Elements are 60 high but only 50 apart, so neighbours overlap by 10 units and the
            // translucent images have something to blend with. The last one, i = 39, lies at (480,
            // 950).
            rect->SetAnchoredPosition({-300.0f + 20.0f * i, -1000.0f + 50.0f * i});
            // True for i = 3, 7, … 39, which makes 10 labels and leaves 30 images.
            if (i % 4 == 3) {
                auto& label = object.AddComponent<platform::ui::Text>();
                label.SetText("Encodeing... 42%");
                label.SetFontSize(32);
            } else {
                object.AddComponent<platform::ui::Image>().SetColor({0.2f, 0.2f, 0.2f, 0.6f});
            }
        }
        return true;
    }
};

void BM_RenderFrame(benchmark::State& state) {
    Bench bench;
    if (!bench.Make(state)) return;
    for (auto _ : state) {
        bench.renderer->RenderFrame();
        // Inside the timed loop, so that waiting for the device counts as part of the frame and
        // work doesn't pile up over iterations.
        bench.device->Finish();
    }
}
BENCHMARK(BM_RenderFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DeviceCaptureStep(benchmark::State& state) {
    Bench bench;
    if (!bench.Make(state)) return;
    // Refers to the device and renderer in bench, which is declared earlier and so destroyed
    // later.
    capture::DeviceCaptureGraphics graphics(*bench.device, *bench.renderer);
    engine::io::PngJpegCodec images;
    capture::ImageCodecPictureCodec codec(images);
    // Made once, so creating the target is not part of the step's time.
    auto target = graphics.CreateRecordTarget(720, 1560, 24, 2);
    for (auto _ : state) {
        target->Render(bench.camera);
        // The square is centred in the height: (1560 - 720) / 2 = 420, so rows 420 to 1139 are
        // read and 420 rows are left out on either side. The encoder needs the pixels in main
        // memory, so the drawing has to be complete by the end of this call and no separate Finish
        // is needed.
        const capture::RgbaImage square = target->Read(0, (1560 - 720) / 2, 720, 720);
        benchmark::DoNotOptimize(codec.EncodeJpeg(square, 75));
    }
}
BENCHMARK(BM_DeviceCaptureStep)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
