// The sample robot is a skinned character: its surface follows its bones, posed by hand or by
// two-bone IK, as the body-tracking screen poses it.
#include <gtest/gtest.h>

#include "app/package_generator/sample_content.h"
#include "engine/io/packages/glb_package_reader.h"
#include "engine/io/packages/scene_package_loader.h"
#include "engine/rig/constraint_rig_service.h"
#include "tests/engine/render/render_fixture.h"

namespace {

using testsupport::RenderTest;
using testsupport::Rgba;

constexpr int SIDE = 64;

// The robot (hips 1 m up, right arm along +x at 1.5 m), seen from behind, in front of a camera at
// shoulder height: 13.9 px per metre around the centre pixel (32, 32), which is world (0, 1.5).
class RobotSkinningTest : public RenderTest {
protected:
    void SetUp() override {
        RenderTest::SetUp();
        if (IsSkipped()) return;
        auto package = std::make_shared<const platform::PackageData>(
                engine::io::GlbPackageReader().Read(tools::MakeRobotPackage(), "robot"));
        for (const platform::PackageObject& object : loader_.LoadAllObjects(package)) {
            if (object.kind == platform::PackageObjectKind::GAME_OBJECT) robot_ = object.gameObject;
        }
        ASSERT_NE(robot_, nullptr);
        character_ = &scenes_.Instantiate(*robot_);
        character_->SetActive(true);
        auto& cameraObject = scenes_.CreateObject("Camera");
        cameraObject.transform().SetPosition({0, 1.5f, -4});
        camera_ = &cameraObject.AddComponent<platform::Camera>();
        camera_->backgroundColor = {0, 0, 0, 1};
        camera_->targetTexture = Target(SIDE, SIDE);
    }
    void TearDown() override {
        loader_.UnloadAllPackages();
        RenderTest::TearDown();
    }

    platform::Transform& Bone(const char* path) {
        platform::Transform* bone = character_->transform().Find(path);
        EXPECT_NE(bone, nullptr) << path;
        return *bone;
    }
    bool Covered(const std::vector<std::byte>& pixels, int x, int y) const {
        return At(pixels, SIDE, x, y) != Rgba{0, 0, 0, 255};
    }
    std::vector<std::byte> Frame() {
        renderer_->RenderFrame();
        return Read(camera_->targetTexture);
    }

    engine::io::ScenePackageLoader loader_{scenes_};
    platform::GameObject* robot_ = nullptr;
    platform::GameObject* character_ = nullptr;
    platform::Camera* camera_ = nullptr;
};

constexpr const char* UPPER_ARM_R = "Armature/Pivot/Spline/UpperArm_R";
constexpr const char* ARM_R = "Armature/Pivot/Spline/UpperArm_R/Arm_R";
constexpr const char* HAND_R = "Armature/Pivot/Spline/UpperArm_R/Arm_R/Hand_R";
// World (0.65, 1.5): the right forearm at rest. (0.5, 1.64): above the elbow. (0.22, 1.91):
// above the right shoulder.
constexpr int FOREARM_X = 41, FOREARM_Y = 32;
constexpr int ABOVE_ELBOW_X = 39, ABOVE_ELBOW_Y = 34;
constexpr int ABOVE_SHOULDER_X = 35, ABOVE_SHOULDER_Y = 38;

TEST_F(RobotSkinningTest, BendingTheElbowMovesTheForearmSurface) {
    const auto rest = Frame();
    EXPECT_TRUE(Covered(rest, FOREARM_X, FOREARM_Y));
    EXPECT_FALSE(Covered(rest, ABOVE_ELBOW_X, ABOVE_ELBOW_Y));
    EXPECT_TRUE(Covered(rest, 32, 32)) << "the chest";

    Bone(ARM_R).SetLocalRotation(platform::AngleAxisDegrees(90.0f, {0, 0, 1}));
    const auto bent = Frame();
    EXPECT_FALSE(Covered(bent, FOREARM_X, FOREARM_Y));
    EXPECT_TRUE(Covered(bent, ABOVE_ELBOW_X, ABOVE_ELBOW_Y));
    EXPECT_TRUE(Covered(bent, 32, 32)) << "the chest";
}

TEST_F(RobotSkinningTest, TwoBoneIKRaisesTheArmAndTheSurfaceFollows) {
    engine::rig::ConstraintRigService rigs(scenes_);
    auto& rigObject = scenes_.CreateObject("RigController", &Bone("Armature/Pivot/Spline"));
    auto& rig = rigObject.AddComponent<platform::Rig>();
    auto& controller = scenes_.CreateObject("IKController_Hand_R", &rigObject.transform());
    auto& target = scenes_.CreateObject("Hand_R_Target", &controller.transform());
    auto& ik = controller.AddComponent<platform::TwoBoneIKConstraint>();
    ik.root = &Bone(UPPER_ARM_R);
    ik.mid = &Bone(ARM_R);
    ik.tip = &Bone(HAND_R);
    ik.target = &target.transform();
    auto& builder = character_->AddComponent<platform::RigBuilder>();
    builder.layers = {{&rig, true}};
    rigs.Build(builder);
    rigs.Rebind(*character_);
    // Out of reach straight above the shoulder: the arm straightens upwards.
    target.transform().SetPosition({0.22f, 3.0f, 0.0f});
    rigs.Evaluate(builder);

    const auto raised = Frame();
    EXPECT_FALSE(Covered(raised, FOREARM_X, FOREARM_Y));
    EXPECT_TRUE(Covered(raised, ABOVE_SHOULDER_X, ABOVE_SHOULDER_Y));
}

}  // namespace
