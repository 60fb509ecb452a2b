// Capture on the GL device: the rendered screen, record targets through a camera, UI textures,
// and the capture demo's snapshot of its rendered scene.
#include "capture/device_capture_graphics.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/scenes/capture_demo/capture_demo_app.h"
#include "engine/render/gfx_scene_renderer.h"
#include "engine/render/primitive_meshes.h"
#include "engine/scene/scene_runtime.h"
#include "platform/gfx/unique_handles.h"
#include "tests/engine/gfx/headless_device.h"

namespace {

using capture::RgbaImage;

// Compares without tolerance and wants full alpha, so it suits flat colours such as the cleared
// background and the unlit cube, not lit or smoothed pixels.
bool IsColor(const RgbaImage& image, int x, int y, int r, int g, int b) {
    const std::uint8_t* p = image.Pixel(x, y);
    return p[0] == r && p[1] == g && p[2] == b && p[3] == 255;
}

// Sets up a red unit cube before a blue background. The device is shared and only borrowed.
// Members are destroyed in reverse order, so the material, the mesh, the capture graphics and the
// renderer go before the scene they were built on.
class DeviceCaptureGraphicsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping here leaves the pointers below null; that is harmless because GoogleTest does
        // not run a test body after a skip in SetUp.
        SKIP_IF_NO_GPU();
        device_ = testsupport::SharedHeadlessDevice().device.get();
        // GL calls act on the context that is current on this thread, so this comes before the
        // renderer and the meshes are made.
        device_->MakeCurrent();
        auto renderer = engine::render::GfxSceneRenderer::Create(*device_, scenes_, nullptr);
        ASSERT_TRUE(renderer.ok()) << renderer.status().message();
        renderer_ = std::move(renderer).value();
        graphics_ = std::make_unique<capture::DeviceCaptureGraphics>(*device_, *renderer_);

        cameraObject_ = &scenes_.CreateObject("Main Camera");
        // The cube stays at the origin, three units in front of the camera, where it fills the
        // middle of the view and leaves the corners blue.
        cameraObject_->transform().SetPosition({0, 0, -3});
        cameraObject_->AddComponent<platform::Camera>().backgroundColor = {0, 0, 1, 1};
        mesh_ = platform::gfx::UniqueMesh(
                *device_, device_->CreateMesh(engine::render::MakeCube(1.0f)));
        // An unlit shader keeps the cube exactly (255, 0, 0) whatever the lighting, which the
        // exact colour checks need.
        material_ = platform::gfx::UniqueMaterial(
                *device_, device_->CreateMaterial(device_->FindShader("Unlit/Color")));
        device_->SetMaterialColor(material_.get(), "_Color", {1, 0, 0, 1});
        auto& cube = scenes_.CreateObject("Cube").AddComponent<platform::MeshRenderer>();
        cube.mesh = mesh_.get();
        cube.material = material_.get();
    }

    engine::gfx::gl::GlDevice* device_ = nullptr;
    engine::scene::SceneRuntime scenes_;
    std::unique_ptr<engine::render::GfxSceneRenderer> renderer_;
    std::unique_ptr<capture::DeviceCaptureGraphics> graphics_;
    platform::GameObject* cameraObject_ = nullptr;
    platform::gfx::UniqueMesh mesh_;
    platform::gfx::UniqueMaterial material_;
};

TEST_F(DeviceCaptureGraphicsTest, ReadScreenTakesTheRenderedRectangle) {
    renderer_->RenderFrame();
    const int w = device_->ScreenWidth(), h = device_->ScreenHeight();
    const RgbaImage centre = graphics_->ReadScreen(w / 2 - 2, h / 2 - 2, 4, 4);
    ASSERT_EQ(centre.width, 4);
    EXPECT_TRUE(IsColor(centre, 1, 1, 255, 0, 0));
    // Rows count from the bottom, so the top three start at h - 3.
    const RgbaImage corner = graphics_->ReadScreen(0, h - 3, 3, 3);  // top-left corner
    EXPECT_TRUE(IsColor(corner, 0, 2, 0, 0, 255));
    // The rectangle would end at column w + 1, one past the edge. A read that does not fit is
    // refused, not cut down to the screen.
    EXPECT_THROW(graphics_->ReadScreen(w - 2, 0, 3, 1), std::out_of_range);
    EXPECT_THROW(graphics_->ReadScreen(-1, 0, 1, 1), std::out_of_range);
}

// True when some pixel of the row across the cube edge is neither pure colour.
bool EdgeIsSmoothed(const RgbaImage& whole) {
    for (int x = 0; x < whole.width; ++x) {
        const std::uint8_t* p = whole.Pixel(x, whole.height / 2);
        // Mixing the red cube with the blue background leaves both channels between the extremes,
        // while a pixel drawn from one sample has each at 0 or 255.
        if (p[0] > 0 && p[0] < 255 && p[2] > 0 && p[2] < 255) return true;
    }
    return false;
}

TEST_F(DeviceCaptureGraphicsTest, RecordTargetRendersTheCameraWithDepthAndMultisampling) {
    // Replaces the fixture's graphics, whose default setting draws a single sample on software
    // devices; with AS_ASKED the two samples requested below are used there as well.
    graphics_ = std::make_unique<capture::DeviceCaptureGraphics>(
            *device_, *renderer_, capture::DeviceCaptureGraphics::SoftwareMultisampling::AS_ASKED);
    auto target = graphics_->CreateRecordTarget(64, 128, 24, 2);
    ASSERT_EQ(target->width(), 64);
    ASSERT_EQ(target->height(), 128);
    target->Render(cameraObject_);
    // The centred square of a 64 x 128 target starts at row (128 - 64) / 2 = 32, so its pixel (32,
    // 32) is pixel (32, 64) of the whole target.
    const RgbaImage square = target->Read(0, 32, 64, 64);
    EXPECT_TRUE(IsColor(square, 32, 32, 255, 0, 0));
    // Either flat colour is accepted here, since it depends on the camera's view whether the cube
    // reaches this corner.
    EXPECT_TRUE(IsColor(square, 0, 0, 255, 0, 0) || IsColor(square, 0, 0, 0, 0, 255));
    const RgbaImage whole = target->Read(0, 0, 64, 128);
    EXPECT_TRUE(IsColor(whole, 0, 0, 0, 0, 255));
    EXPECT_TRUE(IsColor(whole, 32, 64, 255, 0, 0));
    EXPECT_TRUE(EdgeIsSmoothed(whole)) << "the samples smooth a cube edge";
    // Rows 100 to 163 do not fit into a target of 128 rows.
    EXPECT_THROW(target->Read(0, 100, 64, 64), std::out_of_range);
    // Without a Camera on the object, the main camera renders.
    target->Render(&scenes_.CreateObject("Not a camera"));
    EXPECT_TRUE(IsColor(target->Read(0, 0, 64, 128), 32, 64, 255, 0, 0));
    EXPECT_THROW(graphics_->CreateRecordTarget(0, 10, 24, 2), std::invalid_argument);
}

TEST_F(DeviceCaptureGraphicsTest, SoftwareRasterisersDrawRecordTargetsOnceAPixelByDefault) {
    // The single sample is a rule for software rasterisers only, so a hardware device has nothing
    // to show here.
    if (!device_->RastersInSoftware()) GTEST_SKIP() << "the device draws in hardware";
    // The same request as in the multisampling test, but through the fixture's default graphics:
    // two samples are asked for and the cube's edge must still come out hard.
    auto target = graphics_->CreateRecordTarget(64, 128, 24, 2);
    target->Render(cameraObject_);
    const RgbaImage whole = target->Read(0, 0, 64, 128);
    EXPECT_TRUE(IsColor(whole, 32, 64, 255, 0, 0));
    EXPECT_FALSE(EdgeIsSmoothed(whole));
}

TEST_F(DeviceCaptureGraphicsTest, UploadedPicturesLiveUntilReleased) {
    RgbaImage picture(3, 2, 10, 20, 30, 255);
    // One odd value in the top right pixel shows whether columns and rows arrive in the right
    // order.
    picture.Pixel(2, 1)[0] = 200;
    const auto texture = graphics_->Upload(picture);
    EXPECT_EQ(graphics_->liveTextureCount(), 1u);
    const auto pixels = device_->ReadPixels(texture);
    ASSERT_EQ(pixels.size(), picture.rgba.size());
    // Four bytes a pixel and three pixels a row put pixel (2, 1) at byte (1 * 3 + 2) * 4 = 20.
    EXPECT_EQ(int(pixels[(1 * 3 + 2) * 4]), 200);
    EXPECT_EQ(int(pixels[0]), 10);
    graphics_->Release(texture);
    graphics_->Release(texture);  // twice is harmless
    EXPECT_EQ(graphics_->liveTextureCount(), 0u);
    // The handle must be dead on the device as well, not merely dropped from the live count.
    EXPECT_THROW(device_->GetTextureDesc(texture), std::invalid_argument);
}

TEST(CaptureDemoDeviceTest, SnapshotShowsTheRenderedSceneWithoutTheUi) {
    app::capture_demo::CaptureDemoApp::Options options;
    options.graphics = app::capture_demo::GraphicsMode::DEVICE_IF_AVAILABLE;
    options.screenWidth = 540;
    options.screenHeight = 1170;
    app::capture_demo::CaptureDemoApp app(options);
    // The mode may fall back when no device can be had, so the app is asked what it really uses.
    if (!app.usesDevice()) GTEST_SKIP() << app.graphicsDescription();
    EXPECT_EQ(app.graphicsDescription().rfind("GL device (", 0), 0u);
    // The accessor belongs to the mode without a device and throws in this one.
    EXPECT_THROW(app.graphics(), std::logic_error);
    app.Step(3);
    app::capture_demo::CaptureDemoApp::Click(*app.controls().Btn_ScreanShot);
    // Waits up to 30 steps for the share window and does not count on the picture being ready
    // after one.
    ASSERT_TRUE(app.StepUntil([&] { return app.shareWindow().gameObject().activeSelf(); }, 30));
    const auto& shot = app.shareWindow().ScreenShotTex;
    ASSERT_TRUE(shot);
    // The square is as wide as the screen and takes rows (1170 - 540) / 2 = 315 to 854.
    ASSERT_EQ(shot->width, 540);
    ASSERT_EQ(shot->height, 540);
    // The camera's background in a corner, the lit cube in the middle.
    EXPECT_TRUE(IsColor(*shot, 2, 2, 20, 92, 140))
            << int(shot->Pixel(2, 2)[0]) << " " << int(shot->Pixel(2, 2)[1]) << " "
            << int(shot->Pixel(2, 2)[2]);
    EXPECT_FALSE(IsColor(*shot, 270, 270, 20, 92, 140));
    const std::uint8_t* centre = shot->Pixel(270, 270);
    // Lighting changes the exact shade, so only the order of the channels is compared.
    EXPECT_GT(centre[2], centre[0]);  // the blue cube
    // The share window shows the picture through a device texture the canvas draws.
    EXPECT_TRUE(app.shareWindow().shownTexture().valid());
}

}  // namespace
