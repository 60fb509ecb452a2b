// A skinned draw: the sample robot posed every frame and rendered at 1280 × 720 with GPU
// skinning, against the same robot drawn unskinned (its bones unbound).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "app/package_generator/sample_content.h"
#include "engine/gfx/gl/gl_device.h"
#include "engine/io/packages/glb_package_reader.h"
#include "engine/io/packages/scene_package_loader.h"
#include "engine/render/gfx_scene_renderer.h"
#include "engine/scene/scene_runtime.h"
#include "engine/ui/freetype_text_measurer.h"

namespace {

// Draws the sample robot with one arm turning, with its bones bound or unbound as the flag says.
// Device, scene, renderer and loader are set up first, then the robot is loaded from a package
// built in memory and instantiated, and only posing and drawing are timed. The arm bone is turned
// in both variants, so the scene work is alike and the difference between the two times shows the
// cost of skinning.
void RobotFrame(benchmark::State& state, bool skinned) {
    engine::gfx::gl::GlDevice::Options options;
    options.shaderFolder = ORBISNAP_SHADER_DIR;
    options.width = 1280;
    options.height = 720;
    auto made = engine::gfx::gl::GlDevice::Create(options);
    if (!made.ok()) {
        state.SkipWithError(made.status().message().c_str());
        return;
    }
    auto device = std::move(made).value();
    engine::scene::SceneRuntime scenes;
    auto text = std::move(engine::ui::FreeTypeTextMeasurer::Create(
                                  engine::ui::FreeTypeTextMeasurer::DejaVuSans()))
                        .value();
    scenes.SetContext({.text = text.get()});
    auto renderer = std::move(engine::render::GfxSceneRenderer::Create(*device, scenes, text.get()))
                            .value();
    engine::io::ScenePackageLoader loader(scenes);
    auto package = std::make_shared<const platform::PackageData>(
            engine::io::GlbPackageReader().Read(tools::MakeRobotPackage(), "robot"));
    // The last game object in the package wins. The package must contain at least one, as the
    // pointer is dereferenced below.
    platform::GameObject* robot = nullptr;
    for (const auto& object : loader.LoadAllObjects(package)) {
        if (object.kind == platform::PackageObjectKind::GAME_OBJECT) robot = object.gameObject;
    }
    auto& character = scenes.Instantiate(*robot);
    // Makes sure the copy is drawn, whatever active state it took over from the loaded object.
    character.SetActive(true);
    // Done before the first frame, so no skinned frame is part of the unskinned run.
    if (!skinned) {
        for (auto* part : character.GetComponentsInChildren<platform::PackageRenderer>())
            part->bones.clear();
    }
    auto& camera = scenes.CreateObject("Main Camera");
    camera.transform().SetPosition({0, 1.2f, -3});
    camera.AddComponent<platform::Camera>();
    // The path is relative to the character and must match the bone names in the sample package,
    // because the loop uses the result without a check.
    platform::Transform* elbow =
            character.transform().Find("Armature/Pivot/Spline/UpperArm_L/Arm_L");
    float angle = 0.0f;
    for (auto _ : state) {
        // Steps of 3 degrees from 3 to 117 and then back to 0, since 120 mod 120 is 0: a cycle of
        // 40 poses. The pose changes in every iteration, so no frame can reuse the last one's.
        angle = std::fmod(angle + 3.0f, 120.0f);
        elbow->SetLocalRotation(platform::AngleAxisDegrees(angle, {0, 0, 1}));
        renderer->RenderFrame();
        device->Finish();
    }
    // Called while the scene and the device still exist; both are destroyed after the loader.
    loader.UnloadAllPackages();
}

void BM_SkinnedRobotFrame(benchmark::State& state) {
    RobotFrame(state, true);
}
void BM_UnskinnedRobotFrame(benchmark::State& state) {
    RobotFrame(state, false);
}
BENCHMARK(BM_SkinnedRobotFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_UnskinnedRobotFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
