// Package renderers draw through the scene renderer: mesh frame, textures, shared materials.
#include "engine/render/package_draw_cache.h"

#include <gtest/gtest.h>

#include "platform/content_packages.h"
#include "tests/engine/render/render_fixture.h"
#include "tests/support/capture_log.h"

namespace {

using testsupport::RenderTest;
using testsupport::Rgba;

// A glTF quad in the z = 0 plane, counter-clockwise seen from +z; uv (0,0) is the picture's
// top-left corner.
platform::PackagePrimitive Quad(float half) {
    platform::PackagePrimitive quad;
    quad.positions = {{-half, -half, 0}, {half, -half, 0}, {half, half, 0}, {-half, half, 0}};
    quad.uvs = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
    // Two triangles that share the diagonal from corner 0 to corner 2, both counter-clockwise.
    quad.indices = {0, 1, 2, 0, 2, 3};
    quad.material = 0;
    return quad;
}

TEST(PackageMeshDataTest, MirrorsZAndComputesOutwardNormalsBeforeMirroring) {
    platform::PackagePrimitive triangle;
    triangle.positions = {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}};  // faces +z in glTF
    // Normals and indices are left empty on purpose, so the conversion has to supply them.
    triangle.uvs = {{0, 0}, {1, 0}, {0, 0.25f}};
    const platform::gfx::MeshData mesh = engine::render::PackageDrawCache::ToMeshData(triangle);
    ASSERT_EQ(mesh.positions.size(), 3u);
    EXPECT_FLOAT_EQ(mesh.positions[1].x, 1.0f);
    EXPECT_FLOAT_EQ(mesh.positions[1].z, -1.0f);
    // The edges lie in x and y, so their cross product is +z whether or not z has been mirrored.
    // It must be taken first and then mirrored to -z; taken afterwards it would point into the
    // body.
    ASSERT_EQ(mesh.normals.size(), 3u);
    for (const auto& n : mesh.normals)
        EXPECT_NEAR(n.z, -1.0f, 1e-6f);  // still facing away from the body
    // The picture's v runs downwards and the mesh's upwards, so 0.25 becomes 1 - 0.25 = 0.75.
    EXPECT_FLOAT_EQ(mesh.uvs[2].y, 0.75f);
    // Without indices the vertices are numbered in order, and mirroring does not reverse that
    // order.
    EXPECT_EQ(mesh.indices, (std::vector<std::uint32_t>{0, 1, 2}));

    // Normals that are given are kept rather than recomputed, with just z negated: (0, 0.6, 0.8)
    // becomes (0, 0.6, -0.8).
    triangle.normals = {{0, 0.6f, 0.8f}, {0, 0.6f, 0.8f}, {0, 0.6f, 0.8f}};
    const platform::gfx::MeshData given = engine::render::PackageDrawCache::ToMeshData(triangle);
    EXPECT_FLOAT_EQ(given.normals[0].y, 0.6f);
    EXPECT_FLOAT_EQ(given.normals[0].z, -0.8f);
}

class PackageDrawTest : public RenderTest {
protected:
    // A package with one quad mesh, a 2 x 2 picture (top row red, bottom row green) on an
    // unlit material, and a model object with the renderer in front of the camera.
    void SetUp() override {
        RenderTest::SetUp();
        // After a skip there is no device or renderer, and Target below would use the null device.
        if (IsSkipped()) return;
        auto data = std::make_shared<platform::PackageData>();
        data->textures.push_back({"Picture", 2, 2,
                {255, 0, 0, 255, 255, 0, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255}});
        data->meshes.push_back({"Quad", {Quad(1.0f)}});
        package_ = data;
        texture_ = std::make_shared<platform::TextureObject>();
        // The pointer aims at the picture inside the package but shares ownership of the whole
        // package, so holding the texture keeps the package alive.
        texture_->pixels =
                std::shared_ptr<const platform::PackageTexture>(package_, &data->textures[0]);
        material_ = std::make_shared<platform::MaterialObject>();
        material_->shader = "Unlit/Texture";
        material_->textures["_MainTex"] = texture_;

        auto& cameraObject = scenes_.CreateObject("Camera");
        cameraObject.transform().SetPosition({0, 0, -3});
        camera_ = &cameraObject.AddComponent<platform::Camera>();
        camera_->backgroundColor = {0, 0, 1, 1};
        camera_->targetTexture = Target(32, 32);
        model_ = &scenes_.CreateObject("Model");
        auto& renderer = model_->AddComponent<platform::PackageRenderer>();
        renderer.package = package_;
        // An index into the package's meshes, here its single quad.
        renderer.mesh = 0;
        renderer.sharedMaterial = material_;
    }

    std::vector<std::byte> Frame() {
        renderer_->RenderFrame();
        return Read(camera_->targetTexture);
    }

    // The test's own strong references. The material also holds the texture, and the texture holds
    // the package, so a release takes effect once the whole chain is let go.
    std::shared_ptr<const platform::PackageData> package_;
    std::shared_ptr<platform::TextureObject> texture_;
    std::shared_ptr<platform::MaterialObject> material_;
    platform::Camera* camera_ = nullptr;
    platform::GameObject* model_ = nullptr;
};

TEST_F(PackageDrawTest, PictureTopRowIsDrawnAtTheTop) {
    // At distance 3 the quad reaches about 16 × 1.73 / 3 = 9 px from the centre, so rows 24 and 8
    // fall in its upper and lower halves and the corner shows the background.
    const auto pixels = Frame();
    EXPECT_EQ(At(pixels, 32, 16, 24), (Rgba{255, 0, 0, 255}));  // rows bottom to top
    EXPECT_EQ(At(pixels, 32, 16, 8), (Rgba{0, 255, 0, 255}));
    EXPECT_EQ(At(pixels, 32, 0, 0), (Rgba{0, 0, 255, 255}));
    EXPECT_EQ(renderer_->packages().meshCount(), 1u);
}

TEST_F(PackageDrawTest, SharedMaterialChangesShowInTheNextFrame) {
    // Draws once before the change, so that the later frames have to update what was cached here.
    Frame();
    material_->color = {0.0f, 0.0f, 0.0f, 1.0f};
    // The colour multiplies the picture, so black turns the red row black.
    EXPECT_EQ(At(Frame(), 32, 16, 24), (Rgba{0, 0, 0, 255}));
    material_->textures.clear();  // no picture: white times the colour
    material_->color = {1.0f, 1.0f, 0.0f, 1.0f};
    // This pixel was green with the picture, so yellow shows that the old texture is no longer
    // used.
    EXPECT_EQ(At(Frame(), 32, 16, 8), (Rgba{255, 255, 0, 255}));
}

TEST_F(PackageDrawTest, InactiveOrBrokenRenderersDrawNothingAndReleasedPackagesAreFreed) {
    Frame();
    model_->SetActive(false);
    // The quad would cover this centre pixel, so blue means nothing was drawn.
    EXPECT_EQ(At(Frame(), 32, 16, 16), (Rgba{0, 0, 255, 255}));
    model_->SetActive(true);
    model_->GetComponent<platform::PackageRenderer>()->mesh = 7;  // out of range
    EXPECT_EQ(At(Frame(), 32, 16, 16), (Rgba{0, 0, 255, 255}));

    scenes_.Destroy(*model_);
    scenes_.RunPhase(platform::FramePhase::LATE_UPDATE);  // destruction happens at the frame's end
    scenes_.RunPhase(platform::FramePhase::AFTER_RENDER);
    // The model and its renderer are gone by now, so these are the references that still keep the
    // cached entries' sources alive.
    package_.reset();
    texture_.reset();
    material_.reset();
    // The cache gives up its entries in the course of later frames, so two are rendered before the
    // counts are read.
    Frame();
    Frame();
    EXPECT_EQ(renderer_->packages().meshCount(), 0u);
    EXPECT_EQ(renderer_->packages().materialCount(), 0u);
    EXPECT_EQ(renderer_->packages().textureCount(), 0u);
}

TEST_F(PackageDrawTest, PrimitiveWithIndicesBeyondItsVerticesIsSkippedWithAWarning) {
    auto broken = std::make_shared<platform::PackageData>();
    broken->meshes.push_back({"Broken", {Quad(1.0f)}});
    // The quad has vertices 0 to 3. Entry 4 belongs to the second triangle, yet the whole
    // primitive is left out, including the first triangle whose indices are valid.
    broken->meshes[0].primitives[0].indices[4] = 9;
    model_->GetComponent<platform::PackageRenderer>()->package = broken;
    // Has to exist before the frame is drawn, as the warning is logged during drawing.
    testsupport::ScopedLogCapture log;
    EXPECT_EQ(At(Frame(), 32, 16, 16), (Rgba{0, 0, 255, 255}));
    EXPECT_EQ(log.sink().Count(platform::LogLevel::WARNING, "\"Broken\" not drawn"), 1);
}

}  // namespace
