// Tests of the primitive drawer on the headless device.
#include "engine/render/mesh_primitive_drawer.h"

#include <gtest/gtest.h>
#include <glm/gtc/matrix_transform.hpp>

#include "tests/engine/gfx/headless_device.h"

namespace platform::gfx {
namespace {

// Queues a few coloured shapes, lets the drawer render them through an orthographic camera into a
// 64 × 64 texture, and samples single pixels to see where each shape landed. Device() makes the
// shared context current on every call and dereferences the device without a check, so a test must
// pass SKIP_IF_NO_GPU first.
engine::gfx::gl::GlDevice& Device() {
    auto& device = *testsupport::SharedHeadlessDevice().device;
    device.MakeCurrent();
    return device;
}

Camera OrthoCamera(TextureHandle target) {
    Camera camera;
    camera.view = glm::lookAt(Vector3(0, 0, 10), Vector3(0), Vector3(0, 1, 0));
    // Eight world units span 64 pixels, so a pixel is (world + 4) * 8 on both axes: the point at
    // (-3, 3) lands on (8, 56).
    camera.projection = glm::ortho(-4.0f, 4.0f, -4.0f, 4.0f, 0.1f, 100.0f);
    camera.target = target;
    return camera;
}

TEST(PrimitiveDrawerTest, ApplyDrawsTheQueueOnceAndClearsIt) {
    SKIP_IF_NO_GPU();
    TextureHandle target = Device().CreateTexture(TextureDesc::Target(64, 64));
    Device().SetRenderTarget(target);
    Device().Clear(Color(0, 0, 0, 1));
    Device().SetRenderTarget({});
    Camera camera = OrthoCamera(target);
    engine::render::MeshPrimitiveDrawer draw(
            Device(), [&] { return std::optional<Camera>(camera); }, 0);
    // A drawer is listed in Live() from its construction until Dispose, exactly once.
    EXPECT_EQ(std::count(engine::render::MeshPrimitiveDrawer::Live().begin(),
                      engine::render::MeshPrimitiveDrawer::Live().end(), &draw),
            1);

    draw.color = Color(0, 0, 1, 1);
    draw.Cube(Vector3(-2, -2, 0), 1.0f);  // pixels 8 ... 24
    // The colour belongs to the shapes queued after it is set: the cube queued above must stay
    // blue although the queue is drawn later.
    draw.color = Color(1, 0, 0, 1);
    draw.Line3D(Vector3(0, 2, 0), Vector3(3, 2, 0), 0.5f);
    draw.Rect(platform::Rect{0, -3, 2, 2}, 0.25f);
    draw.Point(Vector3(-3, 3, 0), 0.5f);
    // In order: 12 triangles for the cube, 12 for the line, which is a box too, 48 for the four
    // box edges of the rectangle, and 2 for the point, 74 in all.
    EXPECT_EQ(draw.QueuedTriangles(), 2u * 6 + 2u * 6 + 4u * 2u * 6 + 2u);
    draw.Apply();
    EXPECT_EQ(draw.QueuedTriangles(), 0u) << "queue cleared";

    const auto pixels = Device().ReadPixels(target);
    auto at = [&](int x, int y) {
        // Four bytes per pixel and 64 pixels per row, with row 0 at the bottom: (44, 48) starts at
        // byte (48 * 64 + 44) * 4 = 12464.
        const size_t i = (static_cast<size_t>(y) * 64 + x) * 4;
        return std::array<int, 3>{int(pixels[i]), int(pixels[i + 1]), int(pixels[i + 2])};
    };
    EXPECT_EQ(at(16, 16), (std::array<int, 3>{0, 0, 255})) << "cube";
    EXPECT_EQ(at(44, 48), (std::array<int, 3>{255, 0, 0})) << "line";
    EXPECT_EQ(at(32, 8), (std::array<int, 3>{255, 0, 0})) << "rectangle edge";
    // This is world (1, -2), the middle of the rectangle that runs from (0, -3) to (2, -1).
    EXPECT_EQ(at(40, 16), (std::array<int, 3>{0, 0, 0})) << "rectangle is an outline";
    EXPECT_EQ(at(8, 56), (std::array<int, 3>{255, 0, 0})) << "point";
    EXPECT_EQ(at(56, 8), (std::array<int, 3>{0, 0, 0}));

    draw.Dispose();
    EXPECT_EQ(std::count(engine::render::MeshPrimitiveDrawer::Live().begin(),
                      engine::render::MeshPrimitiveDrawer::Live().end(), &draw),
            0);
    Device().DestroyTexture(target);
}

}  // namespace
}  // namespace platform::gfx
