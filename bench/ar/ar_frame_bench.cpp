// One frame of the plane placement screen on a 1080 × 1920 headless screen: the room session's
// update, the room drawn as the camera picture, the placed model (a lit cube and 20 spheres),
// the screen's canvas, and the GPU finishing the frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "app/scenes/ar/ar_scenes.h"
#include "app/scenes/ar_backends/ar_backend.h"
#include "app/scenes/content/content_services.h"
#include "ar/plane/ar_ui_manager.h"
#include "engine/core/core_runtime.h"
#include "engine/gfx/gl/gl_device.h"
#include "engine/render/gfx_scene_renderer.h"
#include "engine/render/primitive_meshes.h"
#include "engine/scene/scene_runtime.h"
#include "engine/ui/freetype_text_measurer.h"
#include "engine/ui/touch_input.h"
#include "platform/gfx/unique_handles.h"
#include "platform/scene/game_object.h"
#include "platform/scene/mesh_renderer.h"
#include "platform/scene/transform.h"
#include "platform/ui/selectable.h"
#include "session/game_manager.h"

namespace {

// Builds the placement screen once on a headless GL device and then times single frames of it.
// Make creates the device, core, scene runtime, renderer and room, hands the model over through
// the GameManager singleton, loads the scene and steps it until the screen reports an instance,
// then clicks its button. BM_ArFrame repeats Step and waits for the GPU. A failed Make has already
// marked the run as skipped, so the caller just returns.
constexpr int WIDTH = 1080;
constexpr int HEIGHT = 1920;

// Members are destroyed in reverse order, so the meshes and the material, which were created on
// the device, are released while it still exists. Callbacks capture this, so the object must stay
// where it is once Make has run.
struct ArFrame {
    std::unique_ptr<engine::gfx::gl::GlDevice> device;
    std::unique_ptr<engine::core::CoreRuntime> core;
    std::unique_ptr<engine::ui::FreeTypeTextMeasurer> text;
    std::unique_ptr<engine::scene::SceneRuntime> scenes;
    std::unique_ptr<engine::render::GfxSceneRenderer> renderer;
    std::unique_ptr<app::ar_backends::ArBackend> backend;
    engine::ui::TouchInput input;
    engine::scene::SceneRuntime* templates = nullptr;
    platform::gfx::UniqueMesh cube, sphere;
    platform::gfx::UniqueMaterial material;

    // Also runs after a Make that stopped halfway, hence the null checks. The renderer and the
    // device are detached while the core and its frame loop are still alive. The singleton
    // outlives this object, so its reference to the model is cleared before the scenes holding
    // that model go. The scenes in turn go before the backend that built their backdrop.
    ~ArFrame() {
        if (renderer) renderer->Detach();
        if (device) device->DetachFrameLoop();
        session::GameManager::instance().loadModel = nullptr;
        scenes.reset();
        backend.reset();
        renderer.reset();
    }

    bool Make(benchmark::State& state) {
        engine::gfx::gl::GlDevice::Options gl;
        gl.shaderFolder = ORBISNAP_SHADER_DIR;
        gl.width = WIDTH;
        gl.height = HEIGHT;
        auto madeDevice = engine::gfx::gl::GlDevice::Create(gl);
        if (!madeDevice.ok()) {
            state.SkipWithError(madeDevice.status().message().c_str());
            return false;
        }
        device = std::move(madeDevice).value();
        engine::core::CoreOptions options;
        options.frameLoop.screenWidth = WIDTH;
        options.frameLoop.screenHeight = HEIGHT;
        auto madeCore = engine::core::CoreRuntime::Create(options);
        auto madeText = engine::ui::FreeTypeTextMeasurer::Create(
                engine::ui::FreeTypeTextMeasurer::DejaVuSans());
        if (!madeCore.ok() || !madeText.ok()) {
            state.SkipWithError("no engine core or fonts");
            return false;
        }
        core = std::move(madeCore).value();
        text = std::move(madeText).value();
        scenes = std::make_unique<engine::scene::SceneRuntime>(
                core->SceneContextWith(text.get(), device.get()));
        for (auto phase : {platform::FramePhase::UPDATE, platform::FramePhase::LATE_UPDATE,
                     platform::FramePhase::AFTER_RENDER}) {
            // The phase is captured by value, since the loop variable is gone by the time the
            // callback runs.
            core->loop().AddPhaseCallback(phase, [this, phase] { scenes->RunPhase(phase); });
        }
        auto madeRenderer =
                app::content::AttachContentRenderer(*device, *scenes, text.get(), core->loop());
        app::ar_backends::ArBackendOptions ar;
        ar.screenWidth = WIDTH;
        ar.screenHeight = HEIGHT;
        auto madeBackend = app::ar_backends::OpenRoomBackend(
                app::ar_backends::DefaultRoom("plane"), device.get(), ar);
        if (!madeRenderer.ok() || !madeBackend.ok()) {
            state.SkipWithError("no renderer or room");
            return false;
        }
        renderer = std::move(madeRenderer).value();
        backend = std::move(madeBackend).value();

        // The model: a lit cube with 20 spheres round it, 1.2 m tall.
        cube = platform::gfx::UniqueMesh(
                *device, device->CreateMesh(engine::render::MakeCube(0.5f)));
        sphere = platform::gfx::UniqueMesh(
                *device, device->CreateMesh(engine::render::MakeSphere(0.08f)));
        material = platform::gfx::UniqueMaterial(
                *device, device->CreateMaterial(device->FindShader("Standard")));
        auto& model = scenes->CreateTemplate("Model");
        scenes->DontDestroyOnLoad(model);  // as a package's model survives the scene loads
        // Each part only borrows its handles; the owners are the Unique members of this struct.
        // All 21 parts share one material.
        auto add = [&](platform::gfx::MeshHandle mesh, platform::Vector3 at) {
            auto& part = scenes->CreateObject("Part", &model.transform());
            part.transform().SetLocalPosition(at);
            auto& r = part.AddComponent<platform::MeshRenderer>();
            r.mesh = mesh;
            r.material = material.get();
        };
        add(cube.get(), {0.0f, 0.25f, 0.0f});
        for (int i = 0; i < 20; ++i) {
            // 0.314159 is about π / 10, so the 20 spheres make one full turn while climbing 6 cm
            // each: sphere 5 sits at x ≈ 0, y = 0.30, z = 0.45, and the last centre is at y =
            // 1.14.
            const float a = 0.314159f * static_cast<float>(i);
            add(sphere.get(),
                    {0.45f * std::cos(a), 0.06f * static_cast<float>(i), 0.45f * std::sin(a)});
        }
        // The screen is given this same GameManager in its services below, which is how it gets at
        // the model. The reference is therefore set before the scene loads.
        session::GameManager::instance().loadModel = &model;

        // Whatever session is asked for, the answer is the one room session opened above. The
        // input is the member that Step advances.
        app::ar_scenes::RegisterArScenes(*scenes,
                app::ar_scenes::ArScreenServices{.tasks = core->tasks(),
                        .loop = core->loop(),
                        .packages = nullPackages,
                        .game = session::GameManager::instance(),
                        .input = input,
                        .session = [this](const std::string&) { return &backend->session(); },
                        .backdrop =
                                [this](platform::SceneManager& s, platform::GameObject& camera) {
                                    backend->BuildBackdrop(s, camera);
                                }});
        if (!scenes->LoadSceneNow("Scenes/AR").ok()) {
            state.SkipWithError("the AR screen did not build");
            return false;
        }
        core->loop().NotifyFirstSceneLoaded();
        // Past the plane detection, then placed.
        for (int i = 0; i < 40; ++i) Step();
        // The 40 frames above simulate about 0.67 s. Without an instance by then, the timed frames
        // would lack the model and look too cheap, so the run is skipped instead.
        platform::GameObject* object = scenes->FindObject("ARUIManager");
        auto* screen = object ? object->GetComponent<ar::ARUIManager>() : nullptr;
        if (!screen || !screen->isInstantiated) {
            state.SkipWithError("the model was not placed");
            return false;
        }
        platform::ui::PointerEventData click;
        // The click goes straight to the button, without a pointer position or hit test. The Step
        // after it runs the first frame following the click outside the timing.
        screen->Btn_Clcik->OnPointerClick(click);
        Step();
        return true;
    }

    // Opens the input frame before the loop runs the components that read it. The fixed 1/60 s
    // step makes the simulated time independent of how long a frame really takes.
    void Step() {
        input.BeginFrame();
        core->loop().StepFrame(1.0f / 60.0f);
    }

    /// No packages are loaded here.
    struct NoPackages final : platform::ContentPackages {
        // Stands in for the package service that the screen needs by reference: loading yields an
        // empty list and unloading has nothing to do.
        std::vector<platform::PackageObject> LoadAllObjects(
                std::shared_ptr<const platform::PackageData>) override {
            return {};
        }
        void UnloadAllPackages() override {}
        void ClearDownloadCache() override {}
        std::size_t loadedPackageCount() const override { return 0; }
    } nullPackages;
};

void BM_ArFrame(benchmark::State& state) {
    ArFrame frame;
    if (!frame.Make(state)) return;
    for (auto _ : state) {
        frame.Step();
        // Waits until the GPU has completed the frame; otherwise the time would cover little more
        // than issuing the commands.
        frame.device->Finish();
    }
}
// Wall time is used because waiting for the GPU may cost hardly any CPU time.
BENCHMARK(BM_ArFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
