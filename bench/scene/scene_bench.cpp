// Scene runtime and UI costs per frame: transforms, updates, copies, text layout, raycasts.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/scene/scene_runtime.h"
#include "engine/ui/event_system.h"
#include "engine/ui/freetype_text_measurer.h"
#include "engine/ui/touch_input.h"
#include "platform/ui/canvas.h"
#include "platform/ui/graphic.h"
#include "platform/ui/selectable.h"

namespace {

using platform::FramePhase;

// Measures what the scene runtime and the UI cost with small synthetic scenes. Each benchmark
// builds its scene or request before the timed loop and then repeats a single operation on it.
// This component does next to nothing in its update, so the update benchmark shows the cost of
// reaching components rather than of their work, and the copy benchmark uses it as a minimal load
// on its objects.
class Counter : public platform::Cloneable<Counter> {
public:
    int count = 0;

protected:
    // Called by the scene when the UPDATE phase runs.
    void Update() override { ++count; }
};

// World position of the leaf of a chain of `depth` objects after its root moved.
void BM_WorldPositionAfterRootMove(benchmark::State& state) {
    engine::scene::SceneRuntime scene;
    platform::Transform* parent = nullptr;
    platform::Transform* root = nullptr;
    // Each object becomes the parent of the next, so after the loop parent is the leaf and root
    // the first object. The depth must be at least 1, or both stay null.
    for (int i = 0; i < state.range(0); ++i) {
        auto& go = scene.CreateObject("n" + std::to_string(i), parent);
        go.transform().SetLocalPosition({0.1f, 0.2f, 0.3f});
        go.transform().SetLocalRotation(platform::EulerDegrees(1, 2, 3));
        if (!root) root = &go.transform();
        parent = &go.transform();
    }
    float x = 0.0f;
    for (auto _ : state) {
        // The root gets a new x each time, so the leaf's world position can't simply be taken from
        // the last iteration. Reading it involves the whole chain, whose links all have a rotation
        // of their own.
        root->SetLocalPosition({x += 0.001f, 0.0f, 0.0f});
        benchmark::DoNotOptimize(parent->position());
    }
}
BENCHMARK(BM_WorldPositionAfterRootMove)->Arg(8)->Arg(32);

// One UPDATE phase over N components.
void BM_UpdatePhase(benchmark::State& state) {
    engine::scene::SceneRuntime scene;
    for (int i = 0; i < state.range(0); ++i) scene.CreateObject("o").AddComponent<Counter>();
    // One phase before timing, so that work done once for new components stays out of the result.
    scene.RunPhase(FramePhase::UPDATE);
    for (auto _ : state) scene.RunPhase(FramePhase::UPDATE);
    // Reports components per second: an iteration counts as 1000 items for the argument 1000.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_UpdatePhase)->Arg(1000);

// Instantiate and destroy a template of 1 + 4 + 16 objects with a component each.
void BM_InstantiateTemplate(benchmark::State& state) {
    engine::scene::SceneRuntime scene;
    auto& prefab = scene.CreateTemplate("prefab");
    prefab.AddComponent<Counter>();
    for (int i = 0; i < 4; ++i) {
        // Children are created directly under the template, so they are part of what Instantiate
        // copies: 21 objects with 21 components.
        auto& child = scene.CreateObject("c", &prefab.transform());
        child.AddComponent<Counter>();
        for (int j = 0; j < 4; ++j) {
            scene.CreateObject("g", &child.transform()).AddComponent<Counter>();
        }
    }
    for (auto _ : state) {
        auto& copy = scene.Instantiate(prefab);
        scene.Destroy(copy);
        // Run after each Destroy so that the end of the frame, with any clean-up the scene leaves
        // to it, is timed together with the copy.
        scene.RunPhase(FramePhase::AFTER_RENDER);
    }
}
BENCHMARK(BM_InstantiateTemplate);

// Preferred height of a 60-word profile text wrapped at 900 units.
void BM_TextPreferredHeight(benchmark::State& state) {
    auto measurer = engine::ui::FreeTypeTextMeasurer::Create(
            engine::ui::FreeTypeTextMeasurer::DejaVuSans());
    if (!measurer.ok()) {
        state.SkipWithError(measurer.status().message().c_str());
        return;
    }
    std::string text;
    // Words 0, 7, … 56 are bold, 9 of the 60, so the measurer also has to deal with markup and
    // changes of style.
    for (int i = 0; i < 60; ++i) text += i % 7 == 0 ? "<b>word</b> " : "profile ";
    platform::ui::TextLayoutRequest request;
    request.text = text;
    request.fontSize = 40;
    request.wrapWidth = 900.0f;
    for (auto _ : state) benchmark::DoNotOptimize((*measurer)->Measure(request).height);
}
BENCHMARK(BM_TextPreferredHeight);

// Raycast into a canvas with a grid of 200 buttons.
void BM_Raycast(benchmark::State& state) {
    engine::scene::SceneRuntime scene;
    engine::ui::TouchInput input;
    engine::ui::EventSystem events(scene, input);
    auto& canvasObject = scene.CreateUIObject("Canvas");
    canvasObject.AddComponent<platform::ui::Canvas>().SetScreenSize({1080, 1920});
    for (int i = 0; i < 200; ++i) {
        auto& go = scene.CreateUIObject("b", &canvasObject.transform());
        go.rectTransform()->SetSizeDelta({100, 80});
        // Ten columns 105 apart and twenty rows 90 apart. i % 10 is the column and the integer
        // division i / 10 the row, so i = 199 lands at (1005, 1770), inside the 1080 × 1920
        // screen. Buttons of 100 × 80 leave gaps of 5 and 10.
        go.rectTransform()->SetPosition({60.0f + static_cast<float>(i % 10) * 105.0f,
                60.0f + static_cast<float>(i / 10) * 90.0f, 0});
        go.AddComponent<platform::ui::Image>();
        go.AddComponent<platform::ui::Button>();
    }
    // The point is near the middle of the grid, close to button 104 at (480, 960), so buttons lie
    // on all sides of it.
    for (auto _ : state) benchmark::DoNotOptimize(events.Raycast({530, 950}));
}
BENCHMARK(BM_Raycast);

}  // namespace

BENCHMARK_MAIN();
