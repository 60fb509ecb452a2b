// Headless render of a lit cube with an overlay, compared with the approved picture.
// ORBISNAP_UPDATE_GOLDEN=1 writes the picture instead (approve it by committing it).
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>
#include <glm/gtc/matrix_transform.hpp>

#include "engine/io/codecs/image_codecs.h"
#include "engine/render/mesh_primitive_drawer.h"
#include "tests/engine/gfx/headless_device.h"

namespace platform::gfx {
namespace {

// Builds a unit cube by hand, draws it into a small multisampled texture and lays a line and a
// half-transparent cube on top. The texture is then read back and goes one of two ways: with the
// update variable set it is encoded into the approved PNG and the test ends as skipped, otherwise
// it is compared pixel by pixel with the decoded file. The camera pass comes first, the overlay
// second and the read-back last, so that the picture holds both layers.
MeshData CubeMesh() {
    MeshData mesh;
    const Vector3 normals[6] = {
            {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (const Vector3& n : normals) {
        // The helper axis must not be parallel to the normal, or the cross product below would be
        // zero and the face would collapse. So the two Y faces take X and the other four take Y.
        const Vector3 u = std::abs(n.y) > 0.5f ? Vector3(1, 0, 0) : Vector3(0, 1, 0);
        const Vector3 v = glm::cross(n, u);
        // Taken before the four corners are added, so the face's indices start at its own
        // vertices: the third face has base 8 and uses 8 to 11. Faces share no vertices, which
        // gives the cube 24 of them and lets each face have its own normals and texture
        // coordinates.
        const auto base = static_cast<std::uint32_t>(mesh.positions.size());
        for (const auto& [a, b] : {std::pair{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}) {
            // For the +X face u is +Y and v is +Z, so a = b = -1 gives 0.5 * (1, -1, -1) = (0.5,
            // -0.5, -0.5).
            mesh.positions.push_back(0.5f * (n + float(a) * u + float(b) * v));
            mesh.uvs.push_back(Vector2(a > 0, b > 0));
        }
        // Counter-clockwise seen from outside.
        const bool flip = glm::dot(glm::cross(u, v), n) < 0;
        static constexpr std::uint32_t FRONT[6] = {0, 1, 2, 0, 2, 3};
        static constexpr std::uint32_t BACK[6] = {0, 2, 1, 0, 3, 2};
        for (std::uint32_t i : flip ? BACK : FRONT) mesh.indices.push_back(base + i);
    }
    mesh.RecalculateNormals();
    mesh.RecalculateBounds();
    return mesh;
}

TEST(GoldenRenderTest, LitCubeWithOverlay) {
    SKIP_IF_NO_GPU();
    auto& device = *testsupport::SharedHeadlessDevice().device;
    device.MakeCurrent();
    TextureDesc desc = TextureDesc::Target(96, 96, TextureFormat::RGBA8, true);
    desc.samples = 4;
    TextureHandle target = device.CreateTexture(desc);
    MeshHandle cube = device.CreateMesh(CubeMesh());
    MaterialHandle material = device.CreateMaterial(device.FindShader("Standard"));
    device.SetMaterialColor(material, "_Color", Color(0.9f, 0.5f, 0.2f, 1.0f));
    device.SetMaterialFloat(material, "_Glossiness", 0.5f);
    Camera camera;
    camera.view = glm::lookAt(Vector3(2.0f, 1.6f, 2.4f), Vector3(0), Vector3(0, 1, 0));
    camera.projection = glm::perspective(glm::radians(45.0f), 1.0f, 0.1f, 20.0f);
    camera.target = target;
    camera.clearColor = Color(0.1f, 0.1f, 0.15f, 1.0f);
    device.SetLighting({});
    const DrawItem item{cube, material, glm::rotate(Matrix4x4(1), 0.3f, Vector3(0, 1, 0)), 0};
    device.RenderCamera(camera, std::span(&item, 1));
    engine::render::MeshPrimitiveDrawer draw(device, [&] { return std::optional<Camera>(camera); });
    draw.color = Color(0, 1, 0, 1);
    draw.Line3D(Vector3(-0.5f, 0.55f, 0.5f), Vector3(0.5f, 0.55f, 0.5f), 0.04f);
    draw.color = Color(0, 0, 1, 0.5f);
    draw.Cube(Vector3(0.5f, 0.5f, 0.5f), 0.12f);
    draw.Apply();

    engine::io::PngJpegCodec codec;
    const Image picture = ReadImage(device, target);
    const std::string path = std::string(ORBISNAP_GOLDEN_DIR) + "/lit_cube.png";
    // Just the first character is looked at, so an unset or empty variable, or "0", leads to the
    // comparison.
    if (const char* update = std::getenv("ORBISNAP_UPDATE_GOLDEN"); update && *update == '1') {
        const std::vector<std::uint8_t> png = codec.EncodePng(picture);
        std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(png.data()), static_cast<long>(png.size()));
        GTEST_SKIP() << "wrote " << path;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << "no approved picture at " << path;
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::vector<std::uint8_t> bytes(
            (std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const Image golden = codec.Decode(bytes);
    ASSERT_EQ(golden.width, picture.width);
    ASSERT_EQ(golden.height, picture.height);
    // Drivers round differently at edges: allow small differences and a few edge pixels.
    int off = 0;
    // Walks four bytes per pixel and compares the first three, leaving alpha out. The index runs
    // over the rendered picture but also reads the approved one, which is why the sizes are
    // asserted first. A difference of 12 passes and 13 counts, and the break counts a pixel once
    // even if several channels differ.
    for (size_t i = 0; i < picture.pixels.size(); i += 4) {
        for (size_t c = 0; c < 3; ++c) {
            if (std::abs(int(picture.pixels[i + c]) - int(golden.pixels[i + c])) > 12) {
                ++off;
                break;
            }
        }
    }
    // Integer division makes the limit 9216 / 100 = 92 pixels.
    EXPECT_LE(off, 96 * 96 / 100) << off << " pixels differ from " << path;

    draw.Dispose();
    device.DestroyMaterial(material);
    device.DestroyMesh(cube);
    device.DestroyTexture(target);
}

}  // namespace
}  // namespace platform::gfx
