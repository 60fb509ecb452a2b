// Skinned package meshes follow their bones on the GPU: bending the elbow moves the forearm.
#include "engine/render/package_draw_cache.h"

#include <gtest/gtest.h>

#include "platform/content_packages.h"
#include "tests/engine/render/render_fixture.h"

namespace {

using testsupport::RenderTest;
using testsupport::Rgba;

// Pixels can be worked out by hand: 3 units from the camera the view is about 3.46 units high, so
// one unit spans about 9.2 pixels and the origin falls at pixel 16. The arm is 0.3 units thick,
// about 2.8 pixels, enough to cover the centre of row 16.
constexpr int SIDE = 32;

// A quad of the glTF z = 0 plane from x0 to x1, skinned wholly to `joint`.
void AppendQuad(
        platform::PackagePrimitive& arm, float x0, float x1, float half, std::uint16_t joint) {
    // Taken before the insert, so it is the index of this quad's first new vertex: 0 for the first
    // quad, 4 for the second.
    const auto base = static_cast<std::uint32_t>(arm.positions.size());
    arm.positions.insert(
            arm.positions.end(), {{x0, -half, 0}, {x1, -half, 0}, {x1, half, 0}, {x0, half, 0}});
    for (int i = 0; i < 4; ++i) {
        arm.normals.push_back({0, 0, 1});
        arm.joints.push_back({joint, 0, 0, 0});
        arm.weights.push_back({1, 0, 0, 0});
    }
    // Two triangles that share the diagonal from corner 0 to corner 2. The second quad becomes 4,
    // 5, 6 and 4, 6, 7, so the quads share no vertices at the elbow and each keeps its own joint.
    for (std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) arm.indices.push_back(base + i);
}

std::array<float, 16> Translation(float x) {
    std::array<float, 16> m{};
    m[0] = m[5] = m[10] = m[15] = 1.0f;
    // The matrix is column-major, so the translation sits in elements 12 to 14.
    m[12] = x;
    return m;
}

// An arm lying along x: the upper arm from -1 to 0 on bone "UpperArm" (at x = -1), the forearm
// from 0 to 1 on bone "Arm" (at the elbow, x = 0), drawn with "Standard" in front of a camera.
class SkinnedPackageDrawTest : public RenderTest {
protected:
    void SetUp() override {
        RenderTest::SetUp();
        // A skip in the base SetUp returns only from that function, so this one has to stop by
        // itself.
        if (IsSkipped()) return;
        auto data = std::make_shared<platform::PackageData>();
        platform::PackagePrimitive arm;
        AppendQuad(arm, -1.0f, 0.0f, 0.15f, 0);
        AppendQuad(arm, 0.0f, 1.0f, 0.15f, 1);
        data->meshes.push_back({"Arm", {arm}});
        // These are inverse bind matrices: the upper arm's bone rests at x = -1, so its inverse
        // moves by +1, and the elbow rests at 0. With the bones at rest, bone times inverse bind
        // is the identity and the mesh is drawn as authored.
        data->skins.push_back({"ArmSkin", {0, 1}, {Translation(1.0f), Translation(0.0f)}});
        package_ = data;

        auto& cameraObject = scenes_.CreateObject("Camera");
        cameraObject.transform().SetPosition({0, 0, -3});
        camera_ = &cameraObject.AddComponent<platform::Camera>();
        camera_->backgroundColor = {0, 0, 1, 1};
        camera_->targetTexture = Target(SIDE, SIDE);

        auto& model = scenes_.CreateObject("Model");
        upperArm_ = &scenes_.CreateObject("UpperArm", &model.transform());
        upperArm_->transform().SetLocalPosition({-1, 0, 0});
        arm_ = &scenes_.CreateObject("Arm", &upperArm_->transform());
        // Local to the upper arm: -1 + 1 puts the elbow at world x = 0, where the two quads meet.
        arm_->transform().SetLocalPosition({1, 0, 0});
        auto& body = scenes_.CreateObject("Body", &model.transform());
        renderer_ = &body.AddComponent<platform::PackageRenderer>();
        renderer_->package = package_;
        renderer_->mesh = 0;
        renderer_->skin = 0;
        renderer_->bones = {&upperArm_->transform(), &arm_->transform()};
        renderer_->sharedMaterial = std::make_shared<platform::MaterialObject>();
    }

    bool Covered(const std::vector<std::byte>& pixels, int x, int y) const {
        // Whatever differs from the blue clear colour counts, so the check does not depend on
        // shading.
        return At(pixels, SIDE, x, y) != Rgba{0, 0, 255, 255};
    }
    std::vector<std::byte> Frame() {
        // Qualified because the fixture's own renderer_, the package renderer, hides the base
        // member of that name.
        RenderTest::renderer_->RenderFrame();
        return Read(camera_->targetTexture);
    }

    std::shared_ptr<const platform::PackageData> package_;
    platform::Camera* camera_ = nullptr;
    platform::GameObject* upperArm_ = nullptr;
    platform::GameObject* arm_ = nullptr;
    platform::PackageRenderer* renderer_ = nullptr;
};

// World (0.8, 0) and (0, 0.8) seen by the camera: 32 px over 2 × 3 tan 30° m.
constexpr int HAND_STRAIGHT_X = 23, HAND_STRAIGHT_Y = 16;
constexpr int HAND_RAISED_X = 16, HAND_RAISED_Y = 23;

TEST_F(SkinnedPackageDrawTest, BendingTheElbowMovesTheForearmAndLeavesTheUpperArm) {
    const auto straight = Frame();
    EXPECT_TRUE(Covered(straight, HAND_STRAIGHT_X, HAND_STRAIGHT_Y));
    EXPECT_FALSE(Covered(straight, HAND_RAISED_X, HAND_RAISED_Y));
    EXPECT_TRUE(Covered(straight, 9, 16));  // upper arm, x = -0.75

    // The bone turns about its own origin, the elbow, so the hand point (0.8, 0) goes to (0, 0.8).
    arm_->transform().SetLocalRotation(platform::AngleAxisDegrees(90.0f, {0, 0, 1}));
    const auto bent = Frame();
    EXPECT_FALSE(Covered(bent, HAND_STRAIGHT_X, HAND_STRAIGHT_Y));
    EXPECT_TRUE(Covered(bent, HAND_RAISED_X, HAND_RAISED_Y));
    EXPECT_TRUE(Covered(bent, 9, 16));
}

TEST_F(SkinnedPackageDrawTest, MovingTheWholeSkeletonMovesTheMesh) {
    // Only the parent bone moves; the forearm has to follow through the hierarchy. The hand goes
    // to (0.8, 0.8), hence the straight column with the raised row below.
    upperArm_->transform().SetLocalPosition({-1, 0.8f, 0});
    const auto raised = Frame();
    EXPECT_FALSE(Covered(raised, HAND_STRAIGHT_X, HAND_STRAIGHT_Y));
    EXPECT_TRUE(Covered(raised, HAND_STRAIGHT_X, HAND_RAISED_Y));
}

TEST_F(SkinnedPackageDrawTest, WithoutUsableBonesTheMeshKeepsItsBindPose) {
    arm_->transform().SetLocalRotation(platform::AngleAxisDegrees(90.0f, {0, 0, 1}));
    // One bone is left for two joints. The elbow stays turned by 90°, so a forearm still following
    // it would show up at the raised pixel.
    renderer_->bones.pop_back();
    const auto pixels = Frame();
    EXPECT_TRUE(Covered(pixels, HAND_STRAIGHT_X, HAND_STRAIGHT_Y));
    EXPECT_FALSE(Covered(pixels, HAND_RAISED_X, HAND_RAISED_Y));
}

TEST_F(SkinnedPackageDrawTest, TheDeviceRefusesMoreJointMatricesThanTheShaderHolds) {
    const auto mesh = device_->CreateMesh(
            engine::render::PackageDrawCache::ToMeshData(package_->meshes[0].primitives[0]));
    const auto material = device_->CreateMaterial(device_->FindShader("Standard"));
    std::vector<platform::Matrix4x4> joints(
            platform::gfx::MAX_SKIN_JOINTS + 1, platform::Matrix4x4(1.0f));
    const platform::Matrix4x4 identity(1.0f);
    device_->SetRenderTarget(camera_->targetTexture);
    EXPECT_THROW(device_->DrawSkinnedMesh(mesh, material, identity, identity, identity, joints),
            std::invalid_argument);
    // Two matrices are enough for this mesh, whose vertices name joints 0 and 1 only.
    joints.resize(2);
    EXPECT_NO_THROW(device_->DrawSkinnedMesh(mesh, material, identity, identity, identity, joints));
    device_->SetRenderTarget({});
    device_->DestroyMaterial(material);
    device_->DestroyMesh(mesh);
}

}  // namespace
