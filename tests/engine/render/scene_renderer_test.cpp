// The scene renderer: cameras draw the enabled mesh renderers at their poses, in depth order.
#include "engine/render/gfx_scene_renderer.h"

#include <gtest/gtest.h>

#include "tests/engine/render/render_fixture.h"

namespace {

using testsupport::RenderTest;
using testsupport::Rgba;

// Checks how cameras turn a scene into pixels, from the matrices up to several cameras sharing one
// target. The matrix test needs no device; the others use the render fixture, place cameras and
// cubes, render a frame or ask a camera to describe itself, and compare the result. The colours
// come in two forms, as floats for setting up the scene and as bytes for what is read back.
// Cameras mostly sit on the negative z side and look along +z at cubes near the origin.
constexpr platform::Color RED{1, 0, 0, 1};
constexpr platform::Color GREEN{0, 1, 0, 1};
constexpr platform::Color BLUE{0, 0, 1, 1};
const Rgba RED8{255, 0, 0, 255};
const Rgba GREEN8{0, 255, 0, 255};
const Rgba BLUE8{0, 0, 255, 255};

TEST(CameraMatrixTest, ForwardIsInFrontAndRightStaysRight) {
    engine::scene::SceneRuntime scenes;
    auto& camera = scenes.CreateObject("Camera").AddComponent<platform::Camera>();
    camera.transform().SetPosition({1, 2, -3});
    camera.transform().SetEulerAngles({0, 90, 0});  // looks along +x, right is -z
    const platform::Matrix4x4 view = camera.worldToCameraMatrix();
    // Two units along +x from the camera. View space looks down its negative z axis, so the point
    // lands at z = -2.
    const platform::Vector4 ahead = view * platform::Vector4(3, 2, -3, 1);
    EXPECT_NEAR(ahead.z, -2.0f, 1e-5f);
    EXPECT_NEAR(ahead.x, 0.0f, 1e-5f);
    // One unit towards -z from the camera, which is its right after the turn, so x must be +1; a
    // mirrored view would give -1.
    const platform::Vector4 right = view * platform::Vector4(1, 2, -4, 1);
    EXPECT_NEAR(right.x, 1.0f, 1e-5f);
    const platform::Vector4 clip = camera.ProjectionMatrix(1.0f) * ahead;
    // A positive w puts the point in front of the camera, and a depth below 1 in size puts it
    // between the near and far planes.
    EXPECT_GT(clip.w, 0.0f);
    EXPECT_LT(std::abs(clip.z / clip.w), 1.0f);
}

TEST_F(RenderTest, DescribeTakesTheAspectOfTheCamerasPartOfItsTarget) {
    // Sets the context again, now with the device, because a camera without a target takes its
    // aspect from the screen.
    scenes_.SetContext({.text = text_.get(), .device = device_});
    auto& camera = scenes_.CreateObject("Camera").AddComponent<platform::Camera>();
    camera.targetTexture = Target(64, 16);
    camera.rect = {0.0f, 0.0f, 0.5f, 1.0f};  // 32 x 16
    camera.clearFlags = platform::CameraClearFlags::DEPTH;
    const platform::gfx::Camera described = camera.Describe();
    // Half of 64 px by the full 16 px is 32 / 16 = 2, not the whole target's 4.
    EXPECT_EQ(described.projection, camera.ProjectionMatrix(2.0f));
    EXPECT_EQ(described.target, camera.targetTexture);
    EXPECT_EQ(described.clear, platform::gfx::CameraClear::DEPTH);
    // An empty target stands for the screen, and the half-width rect still applies, hence the
    // factor 0.5.
    camera.targetTexture = {};
    EXPECT_EQ(camera.Describe().projection,
            camera.ProjectionMatrix(
                    0.5f * float(device_->ScreenWidth()) / float(device_->ScreenHeight())));
}

TEST_F(RenderTest, CubeLandsAtItsPlaceAndTheBackgroundFillsTheCorners) {
    auto& cameraObject = scenes_.CreateObject("Camera");
    cameraObject.transform().SetPosition({0, 0, -3});
    auto& camera = cameraObject.AddComponent<platform::Camera>();
    camera.backgroundColor = BLUE;
    camera.targetTexture = Target(64, 48);
    AddCube("Centre", {0, 0, 0}, 0.8f, RED);
    AddCube("Right", {1.1f, 0.6f, 0}, 0.4f, GREEN);  // right of and above the centre
    renderer_->RenderFrame();

    const auto pixels = Read(camera.targetTexture);
    EXPECT_EQ(At(pixels, 64, 32, 24), RED8);
    // The small cube: right half, upper half (rows run bottom to top).
    const float f = 1.0f / std::tan(glm::radians(30.0f));
    // Projects the cube's centre by hand for a 60 degree vertical view at distance 3: f is about
    // 1.73, which gives column 47 here and row 32 below. Just x is divided by the aspect of 64 /
    // 48.
    const int gx = static_cast<int>((0.5f + 0.5f * 1.1f * f / (64.0f / 48.0f) / 3.0f) * 64);
    const int gy = static_cast<int>((0.5f + 0.5f * 0.6f * f / 3.0f) * 48);
    EXPECT_EQ(At(pixels, 64, gx, gy), GREEN8) << gx << ", " << gy;
    // The mirrored column, 64 - 47 = 17, must be background, so a picture flipped left to right
    // fails.
    EXPECT_EQ(At(pixels, 64, 64 - gx, gy), BLUE8);
    for (auto [x, y] : {std::pair{0, 0}, {63, 0}, {0, 47}, {63, 47}}) {
        EXPECT_EQ(At(pixels, 64, x, y), BLUE8) << x << ", " << y;
    }
}

TEST_F(RenderTest, NearerCubeHidesFartherOneWhateverTheirOrder) {
    auto& cameraObject = scenes_.CreateObject("Camera");
    cameraObject.transform().SetPosition({0, 0, -4});
    auto& camera = cameraObject.AddComponent<platform::Camera>();
    camera.targetTexture = Target(32, 32);
    AddCube("Near", {0, 0, -1}, 0.5f, GREEN);
    // Added second, so without a depth test it would paint over the near cube. Its front face
    // reaches about 12 px from the centre and the near one's under 3 px, so row 26, 10 px up,
    // shows this cube alone.
    AddCube("Far", {0, 0, 1}, 3.0f, RED);
    renderer_->RenderFrame();
    const auto pixels = Read(camera.targetTexture);
    EXPECT_EQ(At(pixels, 32, 16, 16), GREEN8);
    // Past the near cube's edge the far one shows.
    EXPECT_EQ(At(pixels, 32, 16, 26), RED8);
}

TEST_F(RenderTest, InactiveObjectsDisabledRenderersAndMaskedLayersAreNotDrawn) {
    auto& cameraObject = scenes_.CreateObject("Camera");
    cameraObject.transform().SetPosition({0, 0, -3});
    auto& camera = cameraObject.AddComponent<platform::Camera>();
    camera.backgroundColor = BLUE;
    camera.targetTexture = Target(32, 32);
    // All layers but number 5, the one given to the last cube below.
    camera.cullingMask = ~(1u << 5);
    // All three cubes cover the centre pixel, so a single one drawn by mistake would turn it red.
    AddCube("Off", {0, 0, 0}, 1.0f, RED).SetActive(false);
    AddCube("Disabled", {0, 0, 0.1f}, 1.0f, RED)
            .GetComponent<platform::MeshRenderer>()
            ->SetEnabled(false);
    AddCube("Masked", {0, 0, 0.2f}, 1.0f, RED).SetLayer(5);
    renderer_->RenderFrame();
    EXPECT_EQ(At(Read(camera.targetTexture), 32, 16, 16), BLUE8);
}

TEST_F(RenderTest, CamerasRenderInDepthOrderAndTheLastScreenCameraIsMain) {
    auto target = Target(16, 16);
    // Created before the early camera, so an order by creation instead of depth would let the
    // green clear wipe out the cube.
    auto& late = scenes_.CreateObject("Late").AddComponent<platform::Camera>();
    late.depth = 1;
    late.clearFlags = platform::CameraClearFlags::DEPTH;  // keeps what the early camera drew
    late.targetTexture = target;
    // The right half of the target, columns 8 to 15, so this camera's view centre is at column 12.
    late.rect = {0.5f, 0.0f, 0.5f, 1.0f};
    late.transform().SetPosition({0, 0, -3});
    auto& early = scenes_.CreateObject("Early").AddComponent<platform::Camera>();
    early.depth = -1;
    early.backgroundColor = GREEN;
    early.targetTexture = target;
    early.transform().SetPosition({0, 0, -3});
    early.transform().SetEulerAngles({0, 180, 0});  // looks away from the cube
    // Has no target texture, so it is the one camera here that draws to the screen and has to be
    // the main one, although another has a greater depth.
    auto& screen = scenes_.CreateObject("Screen").AddComponent<platform::Camera>();
    AddCube("Cube", {0, 0, 0}, 1.0f, RED);
    renderer_->RenderFrame();
    const auto pixels = Read(target);
    EXPECT_EQ(At(pixels, 16, 1, 8), GREEN8);   // only the early camera drew the left half
    EXPECT_EQ(At(pixels, 16, 12, 8), RED8);    // the late camera's view centre
    EXPECT_EQ(At(pixels, 16, 15, 1), GREEN8);  // the late camera did not clear colour
    EXPECT_EQ(renderer_->MainCamera(), &screen);
    ASSERT_EQ(renderer_->Cameras().size(), 3u);
    // The list is in rendering order, lowest depth first, so the camera at -1 leads it.
    EXPECT_EQ(renderer_->Cameras().front(), &early);
}

}  // namespace
