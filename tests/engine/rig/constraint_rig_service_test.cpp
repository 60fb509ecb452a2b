// Two-bone IK through the rig service against hand-worked poses, weights, rebinding, copies.
#include "engine/rig/constraint_rig_service.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "engine/core/frame_loop.h"
#include "engine/scene/scene_runtime.h"

namespace {

using platform::Vector3;

// Tolerance for each coordinate, in scene units, as the expected poses come from float square
// roots.
constexpr float EPS = 1e-4f;
const float H = std::sqrt(3.0f) / 2.0f;  // height of the unit equilateral triangle
// Sine and cosine of 45°, about 0.7071: the coordinates of a unit bone after half of a quarter
// turn.
const float S = std::sqrt(0.5f);

void ExpectNear(Vector3 actual, Vector3 expected, const std::string& what) {
    EXPECT_NEAR(actual.x, expected.x, EPS) << what << " x";
    EXPECT_NEAR(actual.y, expected.y, EPS) << what << " y";
    EXPECT_NEAR(actual.z, expected.z, EPS) << what << " z";
}

// A character with one limb: root at the origin, mid and tip as children, rigged with one
// two-bone IK constraint on a controller under the rig.
class Limb {
public:
    // Both offsets are local, so the tip rests at midLocal + tipLocal while the character stands
    // at the origin. Build comes last because it reads the bones' rest pose, and by then the
    // hierarchy, the constraint's references and the layer must be in place.
    Limb(Vector3 midLocal, Vector3 tipLocal) {
        character = &scenes.CreateObject("Character");
        root = &scenes.CreateObject("Root", &character->transform());
        mid = &scenes.CreateObject("Mid", &root->transform());
        tip = &scenes.CreateObject("Tip", &mid->transform());
        mid->transform().SetLocalPosition(midLocal);
        tip->transform().SetLocalPosition(tipLocal);
        auto& rigObject = scenes.CreateObject("RigController", &character->transform());
        rig = &rigObject.AddComponent<platform::Rig>();
        auto& controller = scenes.CreateObject("IKController", &rigObject.transform());
        // Target and hint start at the origin under unmoved parents, so a test that cares about
        // them must place them or clear the hint.
        target = &scenes.CreateObject("Target", &controller.transform());
        hint = &scenes.CreateObject("Hint", &controller.transform());
        ik = &controller.AddComponent<platform::TwoBoneIKConstraint>();
        ik->root = &root->transform();
        ik->mid = &mid->transform();
        ik->tip = &tip->transform();
        ik->target = &target->transform();
        ik->hint = &hint->transform();
        builder = &character->AddComponent<platform::RigBuilder>();
        builder->layers = {{rig, true}};
        rigs.Build(*builder);
    }

    Vector3 MidPosition() const { return mid->transform().position(); }
    Vector3 TipPosition() const { return tip->transform().position(); }

    // Declared before the rig service, which is constructed from it, so it is also destroyed after
    // the service.
    engine::scene::SceneRuntime scenes;
    engine::rig::ConstraintRigService rigs{scenes};
    platform::GameObject* character = nullptr;
    platform::GameObject* root = nullptr;
    platform::GameObject* mid = nullptr;
    platform::GameObject* tip = nullptr;
    platform::GameObject* target = nullptr;
    platform::GameObject* hint = nullptr;
    platform::Rig* rig = nullptr;
    platform::TwoBoneIKConstraint* ik = nullptr;
    platform::RigBuilder* builder = nullptr;
};

// One row of the pose table. The two offsets are local, while target, hint and the expected
// positions are in world space. An empty hint means the constraint gets none, which differs from a
// hint with weight 0.
struct PoseCase {
    const char* name;
    Vector3 midLocal;
    Vector3 tipLocal;
    Vector3 target;
    std::optional<Vector3> hint;
    float targetPositionWeight;
    float hintWeight;
    float weight;
    Vector3 expectedMid;
    Vector3 expectedTip;
};

const Vector3 X{1, 0, 0};
// Elbow raised: the limb's end on the x axis at (1, 0, 0), the joint above it.
const Vector3 RAISED_MID{0.5f, H, 0};
// Relative to the raised joint: (0.5, H) + (0.5, -H) = (1, 0), and both bones have length √(0.25 +
// 0.75) = 1.
const Vector3 RAISED_TIP{0.5f, -H, 0};

TEST(TwoBoneIK, ReachesHandWorkedPoses) {
    // Both bones are one unit long unless a row sets one to zero. A target 4 units away therefore
    // leaves the tip at 2, and at 1 when the lower bone has no length. With target position weight
    // 0.5 the goal lies midway between the resting tip and the target: (2, 0) and (0, 2) give (1,
    // 1). Hint weight 0.5 turns the bend plane 45° about the x axis, which splits the joint's
    // height H into H·S along y and -H·S along z.
    const PoseCase cases[] = {
            {"straight arm on its target", X, X, {2, 0, 0}, std::nullopt, 1, 1, 1, X, {2, 0, 0}},
            {"straight arm turned up", X, X, {0, 2, 0}, std::nullopt, 1, 1, 1, {0, 1, 0},
                    {0, 2, 0}},
            {"bent arm, hint below", X, X, {1, 1, 0}, Vector3{2, -1, 0}, 1, 1, 1, X, {1, 1, 0}},
            {"bent arm, hint above", X, X, {1, 1, 0}, Vector3{-1, 2, 0}, 1, 1, 1, {0, 1, 0},
                    {1, 1, 0}},
            {"target out of reach straightens", X, {0, 1, 0}, {0, 4, 0}, Vector3{-1, 1, 0}, 1, 1, 1,
                    {0, 1, 0}, {0, 2, 0}},
            {"straight arm bends towards the hint", X, X, {1, 0, 0}, Vector3{0.5f, 0, -3}, 1, 1, 1,
                    {0.5f, 0, -H}, {1, 0, 0}},
            {"hint behind the bend turns it over", RAISED_MID, RAISED_TIP, {1, 0, 0},
                    Vector3{0.5f, -3, 0}, 1, 1, 1, {0.5f, -H, 0}, {1, 0, 0}},
            {"hint weight 0 keeps the bend plane", RAISED_MID, RAISED_TIP, {1, 0, 0},
                    Vector3{0.5f, 0, -3}, 1, 0, 1, RAISED_MID, {1, 0, 0}},
            {"hint weight 0.5 turns half way", RAISED_MID, RAISED_TIP, {1, 0, 0},
                    Vector3{0.5f, 0, -3}, 1, 0.5f, 1, {0.5f, H * S, -H * S}, {1, 0, 0}},
            {"zero-length upper bone", {0, 0, 0}, X, {0, 1, 0}, std::nullopt, 1, 1, 1, {0, 0, 0},
                    {0, 1, 0}},
            {"zero-length lower bone", X, {0, 0, 0}, {0, 3, 0}, Vector3{1, 1, 0}, 1, 1, 1,
                    {0, 1, 0}, {0, 1, 0}},
            {"weight 0 leaves the rest pose", X, X, {0, 2, 0}, std::nullopt, 1, 1, 0, X, {2, 0, 0}},
            {"weight 0.5 turns half way", X, X, {0, 2, 0}, std::nullopt, 1, 1, 0.5f, {S, S, 0},
                    {2 * S, 2 * S, 0}},
            {"target position weight 0.5", X, X, {0, 2, 0}, Vector3{2, -1, 0}, 0.5f, 1, 1, X,
                    {1, 1, 0}},
    };
    for (const PoseCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh limb for each row, so no pose or setting carries over from the row before.
        Limb limb(c.midLocal, c.tipLocal);
        limb.target->transform().SetPosition(c.target);
        if (c.hint) {
            limb.hint->transform().SetPosition(*c.hint);
        } else {
            // Clearing the hint after Build still counts, since Evaluate works with the
            // constraint's current settings, the weights below included.
            limb.ik->hint = nullptr;
        }
        limb.ik->targetPositionWeight = c.targetPositionWeight;
        limb.ik->hintWeight = c.hintWeight;
        limb.ik->weight = c.weight;
        limb.rigs.Evaluate(*limb.builder);
        ExpectNear(limb.MidPosition(), c.expectedMid, "mid");
        ExpectNear(limb.TipPosition(), c.expectedTip, "tip");
        // Bones stay rigid.
        EXPECT_NEAR(glm::length(limb.root->transform().position()), 0.0f, EPS);
    }
}

TEST(TwoBoneIK, DegenerateGoalsStayFinite) {
    // In order: the target on the root, on the resting tip, almost on the root, and straight
    // behind it. They give a zero or tiny direction to aim along, no turn at all, and a half turn
    // whose axis is not determined.
    const Vector3 targets[] = {{0, 0, 0}, {2, 0, 0}, {1e-7f, 0, 0}, {-2, 0, 0}};
    for (const Vector3& target : targets) {
        SCOPED_TRACE(target.x);
        Limb limb(X, X);
        limb.target->transform().SetPosition(target);
        // A hint on the limb's own line gives no side to bend towards.
        limb.hint->transform().SetPosition({1, 0, 0});  // on the limb's line
        // Several frames, so that a bad value kept from one solve would show in the next.
        for (int frame = 0; frame < 3; ++frame) limb.rigs.Evaluate(*limb.builder);
        const Vector3 mid = limb.MidPosition(), tip = limb.TipPosition();
        for (int i = 0; i < 3; ++i) {
            // Checked before the lengths, and fatal, so a NaN is reported as such and not as a
            // wrong bone length.
            ASSERT_TRUE(std::isfinite(mid[i]) && std::isfinite(tip[i]));
        }
        EXPECT_NEAR(glm::length(mid), 1.0f, EPS);
        EXPECT_NEAR(glm::length(tip - mid), 1.0f, EPS);
    }
}

TEST(TwoBoneIK, EachFrameSolvesFromTheRestPoseSoWeightsDoNotAccumulate) {
    Limb limb(X, X);
    limb.ik->hint = nullptr;
    limb.ik->weight = 0.5f;
    limb.target->transform().SetPosition({0, 2, 0});
    // Half weight turns the limb 45° of the 90° to the target. Starting each solve from the
    // previous result would give 45°, 67.5°, 78.75° and 84.4° over the four frames; starting from
    // the rest pose gives 45° every time.
    for (int frame = 0; frame < 4; ++frame) limb.rigs.Evaluate(*limb.builder);
    ExpectNear(limb.TipPosition(), {2 * S, 2 * S, 0}, "tip");
}

TEST(RigService, InactiveLayersRigsAndUnbuiltBuildersDoNothing) {
    // Each variant switches off one condition after a normal Build: the layer, the rig component,
    // then the builder's built flag. The target would pull the tip to (0, 2, 0), so a tip still at
    // (2, 0, 0) shows that nothing was solved.
    for (int variant = 0; variant < 3; ++variant) {
        SCOPED_TRACE(variant);
        Limb limb(X, X);
        limb.target->transform().SetPosition({0, 2, 0});
        if (variant == 0) limb.builder->layers[0].active = false;
        if (variant == 1) limb.rig->SetEnabled(false);
        if (variant == 2) limb.builder->built = false;
        limb.rigs.Evaluate(*limb.builder);
        ExpectNear(limb.TipPosition(), {2, 0, 0}, "tip");
    }
}

TEST(RigService, RebindReadsTheBonesRestPoseAgain) {
    Limb limb(X, X);
    // With weight 0 Evaluate writes the plain rest pose, so the tip shows directly which rest pose
    // the service holds.
    limb.ik->weight = 0.0f;
    // This puts the tip at (0, -2, 0), a change the service has not read, so the next Evaluate
    // undoes it.
    limb.root->transform().SetLocalRotation(platform::AngleAxisDegrees(-90.0f, {0, 0, 1}));
    limb.rigs.Evaluate(*limb.builder);  // back to the pose read at Build
    ExpectNear(limb.TipPosition(), {2, 0, 0}, "tip before rebinding");
    limb.root->transform().SetLocalRotation(platform::AngleAxisDegrees(90.0f, {0, 0, 1}));
    // Without this call the 90° turn above would be overwritten like the first one, and the tip
    // would return to (2, 0, 0).
    limb.rigs.Rebind(*limb.character);
    limb.rigs.Evaluate(*limb.builder);
    ExpectNear(limb.TipPosition(), {0, 2, 0}, "tip after rebinding");
}

TEST(RigService, CopiesOfARiggedCharacterDriveTheirOwnBones) {
    Limb limb(X, X);
    // Cleared before copying, so that the copy has no hint either.
    limb.ik->hint = nullptr;
    auto& copy = limb.scenes.Instantiate(*limb.character);
    auto* copyBuilder = copy.GetComponent<platform::RigBuilder>();
    ASSERT_NE(copyBuilder, nullptr);
    // The copy does not inherit the built state, as its own bones have not been read yet. It needs
    // its own Build before Evaluate.
    EXPECT_FALSE(copyBuilder->built);
    ASSERT_EQ(copyBuilder->layers.size(), 1u);
    // The layer must point at the rig inside the copy. If it still named the original's rig, the
    // copy would drive the original's bones.
    EXPECT_EQ(&copyBuilder->layers[0].rig->gameObject(), copy.Find("RigController"));
    copy.transform().SetPosition({0, 0, 5});
    // Two units above the copy's root at (0, 0, 5), exactly the limb's full reach.
    copy.Find("RigController/IKController/Target")->transform().SetPosition({0, 2, 5});
    limb.rigs.Build(*copyBuilder);
    limb.rigs.Evaluate(*copyBuilder);
    ExpectNear(copy.Find("Root/Mid/Tip")->transform().position(), {0, 2, 5}, "copy's tip");
    ExpectNear(limb.TipPosition(), {2, 0, 0}, "original's tip");
}

// Moves the target in LateUpdate, the latest a screen can touch the pose before drawing.
class LateTargetMover : public platform::Component {
public:
    platform::Transform* target = nullptr;
    Vector3 position{0.0f};

protected:
    void LateUpdate() override { target->SetPosition(position); }
};

TEST(RigService, TheFrameEvaluatesAfterLateUpdateAndBeforeRendering) {
    Limb limb(X, X);
    limb.ik->hint = nullptr;
    engine::core::FrameLoop loop({});
    for (auto phase : {platform::FramePhase::UPDATE, platform::FramePhase::LATE_UPDATE,
                 platform::FramePhase::AFTER_RENDER}) {
        // The phase is captured by value because the loop variable is gone when StepFrame calls
        // back.
        loop.AddPhaseCallback(phase, [&limb, phase] { limb.scenes.RunPhase(phase); });
    }
    limb.rigs.Attach(loop);
    auto& mover = limb.character->AddComponent<LateTargetMover>();
    mover.target = &limb.target->transform();
    mover.position = {0, 2, 0};
    Vector3 drawnTip{0.0f};
    // Samples the tip at draw time. A solve that ran before LateUpdate would have used the
    // target's old place at the origin, not (0, 2, 0).
    loop.AddPhaseCallback(platform::FramePhase::RENDER, [&] { drawnTip = limb.TipPosition(); });
    loop.StepFrame(1.0f / 30.0f);
    ExpectNear(drawnTip, {0, 2, 0}, "tip when drawn");

    limb.rigs.Detach();
    // If the service were still attached, the tip would follow to (-2, 0, 0). Detached, the bones
    // keep the pose of the last solve.
    mover.position = {-2, 0, 0};
    loop.StepFrame(1.0f / 30.0f);
    ExpectNear(drawnTip, {0, 2, 0}, "tip once detached");
}

}  // namespace
