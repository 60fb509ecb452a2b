// The rig's share of a body-tracking frame: two-bone IK on four limbs (legs and arms).
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>

#include "engine/rig/constraint_rig_service.h"
#include "engine/scene/scene_runtime.h"

namespace {

// A character with two legs and two arms, each rigged with one constraint, as the body
// tracking screen rigs it; targets and hints move every frame.
void BM_TwoBoneIKFourLimbs(benchmark::State& state) {
    engine::scene::SceneRuntime scenes;
    // Works on the scenes passed in, so it is declared after them and destroyed first.
    engine::rig::ConstraintRigService rigs(scenes);
    auto& character = scenes.CreateObject("Character");
    auto& rigObject = scenes.CreateObject("RigController", &character.transform());
    auto& rig = rigObject.AddComponent<platform::Rig>();
    // Plain pointers to objects that belong to the scene; they are kept so that the loop can move
    // them.
    std::array<platform::GameObject*, 4> targets{};
    std::array<platform::GameObject*, 4> hints{};
    for (int limb = 0; limb < 4; ++limb) {
        // Limbs 0 and 1 are the left and right leg with roots at height 0.9, 2 and 3 the arms at
        // 1.4. The timed loop repeats both formulas and must stay in step with them.
        const float side = limb % 2 == 0 ? -1.0f : 1.0f;
        const float height = limb < 2 ? 0.9f : 1.4f;
        auto& root = scenes.CreateObject("Root", &character.transform());
        root.transform().SetLocalPosition({0.2f * side, height, 0.0f});
        auto& mid = scenes.CreateObject("Mid", &root.transform());
        // Mid and tip hang 0.4 below their parents, so a limb can reach 0.8 from its root. At rest
        // a leg's tip is at height 0.9 - 0.8 = 0.1.
        mid.transform().SetLocalPosition({0.0f, -0.4f, 0.0f});
        auto& tip = scenes.CreateObject("Tip", &mid.transform());
        tip.transform().SetLocalPosition({0.0f, -0.4f, 0.0f});
        // Targets and hints hang under the rig and not under the bones, so solving a limb doesn't
        // move its own target.
        auto& controller = scenes.CreateObject("IKController", &rigObject.transform());
        targets[limb] = &scenes.CreateObject("Target", &controller.transform());
        hints[limb] = &scenes.CreateObject("Hint", &controller.transform());
        auto& ik = controller.AddComponent<platform::TwoBoneIKConstraint>();
        ik.root = &root.transform();
        ik.mid = &mid.transform();
        ik.tip = &tip.transform();
        ik.target = &targets[limb]->transform();
        ik.hint = &hints[limb]->transform();
    }
    auto& builder = character.AddComponent<platform::RigBuilder>();
    builder.layers = {{&rig, true}};
    // Comes after all constraints and the layer are filled in. The loop then changes nothing but
    // positions, so building is not timed.
    rigs.Build(builder);
    float phase = 0.0f;
    for (auto _ : state) {
        phase += 0.05f;
        for (int limb = 0; limb < 4; ++limb) {
            const float side = limb % 2 == 0 ? -1.0f : 1.0f;
            const float height = limb < 2 ? 0.9f : 1.4f;
            // The target circles 0.6 below the root with radius 0.3, always √(0.36 + 0.09) ≈ 0.67
            // away. That is less than the reach of 0.8, so the limb has to bend in every frame.
            // One round takes about 126 iterations.
            targets[limb]->transform().SetPosition(
                    {0.2f * side + 0.3f * std::sin(phase), height - 0.6f, 0.3f * std::cos(phase)});
            // At the resting height of the mid joint but one unit along z, which gives the bend a
            // clear direction.
            hints[limb]->transform().SetPosition({0.2f * side, height - 0.4f, 1.0f});
        }
        rigs.Evaluate(builder);
        benchmark::DoNotOptimize(targets[0]->transform().position());
    }
    state.SetLabel("per frame, 4 limbs");
}
BENCHMARK(BM_TwoBoneIKFourLimbs)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
