// A picture of the preview screen's model.
#include "app/scenes/content/preview_capture.h"

#include <cmath>
#include <exception>
#include <fstream>
#include <limits>
#include <map>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "platform/content_packages.h"
#include "platform/gfx/graphics_device.h"
#include "platform/gfx/image_codec.h"
#include "platform/scene/game_object.h"

namespace app::content {
namespace {

namespace gfx = platform::gfx;
using platform::Matrix4x4;
using platform::Vector3;

/// Owns what one capture creates on the device, and releases it however the capture ends.
class DeviceResources {
public:
    // Keeps a reference, so the device must outlive this object.
    explicit DeviceResources(gfx::GraphicsDevice& device) : device_(device) {}
    // Runs on a normal return, an early return and an exception alike. Materials go before the
    // textures that were set on them.
    ~DeviceResources() {
        for (auto& mesh : meshes_) device_.DestroyMesh(mesh);
        for (auto& material : materials_) device_.DestroyMaterial(material);
        for (auto& texture : textures_) device_.DestroyTexture(texture);
    }
    // Hands the same handle back, so that a resource can be created, registered and used in one
    // expression.
    gfx::MeshHandle Keep(gfx::MeshHandle mesh) {
        meshes_.push_back(mesh);
        return mesh;
    }
    gfx::MaterialHandle Keep(gfx::MaterialHandle material) {
        materials_.push_back(material);
        return material;
    }
    gfx::TextureHandle Keep(gfx::TextureHandle texture) {
        textures_.push_back(texture);
        return texture;
    }

private:
    gfx::GraphicsDevice& device_;
    std::vector<gfx::MeshHandle> meshes_;
    std::vector<gfx::MaterialHandle> materials_;
    std::vector<gfx::TextureHandle> textures_;
};

/// The picture as a device image: rows bottom to top.
gfx::Image ToImage(const platform::PackageTexture& picture) {
    gfx::Image image{picture.width, picture.height, gfx::TextureFormat::RGBA8, {}};
    image.pixels.resize(picture.rgba.size());
    // Four bytes a pixel without padding: a picture 2 pixels wide has rows of 8 bytes.
    const std::size_t row = static_cast<std::size_t>(picture.width) * 4;
    for (int y = 0; y < picture.height; ++y) {
        // Target row y takes source row height - 1 - y: with 3 rows, row 0 comes from row 2 and
        // row 2 from row 0. The source must hold width × height × 4 bytes, as nothing here checks
        // it.
        std::copy_n(picture.rgba.data() + static_cast<std::size_t>(picture.height - 1 - y) * row, row,
                image.pixels.data() + static_cast<std::size_t>(y) * row);
    }
    return image;
}

/// A package primitive in the engine's frame (z mirrored; texture rows bottom to top).
gfx::MeshData ToMesh(const platform::PackagePrimitive& primitive) {
    gfx::MeshData mesh;
    mesh.positions.reserve(primitive.positions.size());
    // (1, 2, 3) becomes (1, 2, -3). The indices below keep their order, so the mirroring reverses
    // each triangle's winding as seen from a fixed side.
    for (const auto& p : primitive.positions) mesh.positions.emplace_back(p[0], p[1], -p[2]);
    for (const auto& n : primitive.normals) mesh.normals.emplace_back(n[0], n[1], -n[2]);
    // v is turned over to match the row flip in ToImage: 0.25 becomes 0.75. The two must change
    // together, or textures appear upside down.
    for (const auto& uv : primitive.uvs) mesh.uvs.emplace_back(uv[0], 1.0f - uv[1]);
    mesh.indices = primitive.indices;
    // Comes after the positions and indices are filled in, since normals are worked out from them.
    // Normals that the package brings are kept.
    if (mesh.normals.empty()) mesh.RecalculateNormals();
    mesh.RecalculateBounds();
    return mesh;
}

}  // namespace

std::string CapturePreviewPng(gfx::GraphicsDevice& device, gfx::ImageCodec& codec, const platform::GameObject& pivot,
        int width, int height, const std::filesystem::path& path) {
    // Also keeps the aspect ratio below from dividing by zero.
    if (width <= 0 || height <= 0) return "the picture size must be positive";
    try {
        // Lives inside the try block, so every return from it and every exception releases what
        // was created so far.
        DeviceResources resources(device);
        // Keyed by the texture object's address: renderers that share a texture share one upload.
        std::map<const platform::TextureObject*, gfx::TextureHandle> textures;
        gfx::TextureHandle white;
        auto textureFor = [&](const std::shared_ptr<platform::TextureObject>& texture) -> gfx::TextureHandle {
            if (!texture || !texture->pixels || texture->pixels->width <= 0) {
                // A missing or empty picture is replaced by a single white pixel, created at the
                // first need and reused for the rest of this capture.
                if (!white) {
                    gfx::Image pixel{1, 1, gfx::TextureFormat::RGBA8, {255, 255, 255, 255}};
                    white = resources.Keep(gfx::CreateTexture(device, pixel));
                }
                return white;
            }
            auto found = textures.find(texture.get());
            if (found != textures.end()) return found->second;
            gfx::TextureHandle handle = resources.Keep(gfx::CreateTexture(device, ToImage(*texture->pixels)));
            textures[texture.get()] = handle;
            return handle;
        };

        std::vector<gfx::DrawItem> items;
        // The bounds start inside out, so that the first vertex sets both of them.
        Vector3 low(std::numeric_limits<float>::max());
        Vector3 high(-std::numeric_limits<float>::max());
        for (platform::PackageRenderer* renderer : pivot.GetComponentsInChildren<platform::PackageRenderer>()) {
            // A renderer without a package, or with a mesh index outside it, is left out instead
            // of failing the capture.
            if (!renderer->package || renderer->mesh < 0 ||
                    static_cast<std::size_t>(renderer->mesh) >= renderer->package->meshes.size()) {
                continue;
            }
            const Matrix4x4 world = renderer->transform().localToWorldMatrix();
            const auto& material = renderer->sharedMaterial;
            // One material per renderer, shared by all primitives of its mesh.
            gfx::MaterialHandle drawn = resources.Keep(device.CreateMaterial(
                    device.FindShader(material && !material->shader.empty() ? material->shader : "Standard")));
            std::shared_ptr<platform::TextureObject> mainTexture;
            if (material) {
                // Without this entry mainTexture stays null, and textureFor answers with the white
                // pixel.
                auto it = material->textures.find("_MainTex");
                if (it != material->textures.end()) mainTexture = it->second;
                device.SetMaterialColor(drawn, "_Color",
                        {material->color[0], material->color[1], material->color[2], material->color[3]});
            } else {
                device.SetMaterialColor(drawn, "_Color", {1, 1, 1, 1});
            }
            device.SetMaterialTexture(drawn, "_MainTex", textureFor(mainTexture));
            device.SetMaterialVector(drawn, "_MainTex_ST", {1.0f, 1.0f, 0.0f, 0.0f});
            device.SetMaterialFloat(drawn, "_Glossiness", 0.3f);
            for (const auto& primitive : renderer->package->meshes[static_cast<std::size_t>(renderer->mesh)].primitives) {
                const gfx::MeshData data = ToMesh(primitive);
                for (const Vector3& p : data.positions) {
                    // Each vertex is measured in world space, which fits a rotated object more
                    // tightly than turning its local box would. The 1 in w lets the translation
                    // apply.
                    const Vector3 w = Vector3(world * platform::Vector4(p, 1.0f));
                    low = glm::min(low, w);
                    high = glm::max(high, w);
                }
                items.push_back({resources.Keep(device.CreateMesh(data)), drawn, world, 0});
            }
        }
        // Also reached when renderers were found but each was skipped or had no primitives.
        if (items.empty()) return "the preview shows no model to capture";

        // Framed from the front (the engine looks along +z); the device wants a right-handed
        // view, so the engine's left-handed world is mirrored in z first.
        const Vector3 centre = (low + high) * 0.5f;
        // Half the box's diagonal, the radius of a sphere around it: a box of 2 × 4 × 4 has a
        // diagonal of 6 and a radius of 3. The minimum keeps the distance and the near plane above
        // zero for a model that is a single point.
        const float radius = std::max(glm::length(high - low) * 0.5f, 0.01f);
        const float fov = glm::radians(35.0f);
        const float aspect = static_cast<float>(width) / static_cast<float>(height);
        // The field of view is vertical, so in a portrait picture the horizontal half angle is the
        // tighter one. At 1080 × 1920 the aspect is 0.5625, and the 17.5° half angle shrinks to
        // about 10.1°.
        const float fit = aspect < 1.0f ? std::atan(std::tan(fov * 0.5f) * aspect) : fov * 0.5f;
        // At radius / sin(fit) the sphere just touches the sides of the view, and 5 % is added as
        // margin. A radius of 3 at 17.5° gives about 9.98, then 10.5.
        const float distance = radius / std::sin(fit) * 1.05f;
        const Matrix4x4 mirror = glm::scale(Matrix4x4(1.0f), Vector3(1.0f, 1.0f, -1.0f));
        const Vector3 eye = centre + Vector3(0.0f, radius * 0.35f, -distance);
        gfx::Camera camera;
        // The mirror is used twice: on the eye and centre for lookAt, and as the rightmost factor,
        // which takes world points into that same mirrored space.
        camera.view = glm::lookAt(Vector3(mirror * platform::Vector4(eye, 1.0f)),
                              Vector3(mirror * platform::Vector4(centre, 1.0f)), Vector3(0.0f, 1.0f, 0.0f)) *
                mirror;
        // Both planes scale with the distance, so tiny and huge models are neither clipped nor
        // drawn with a needlessly wide depth range.
        camera.projection = glm::perspective(fov, aspect, distance * 0.05f, distance * 4.0f);
        camera.clearColor = {0.86f, 0.9f, 0.95f, 1.0f};
        gfx::TextureHandle target = resources.Keep(
                device.CreateTexture(gfx::TextureDesc::Target(width, height, gfx::TextureFormat::RGBA8, true)));
        camera.target = target;
        gfx::Lighting lighting;
        lighting.direction = {-0.35f, -0.6f, 0.7f};  // from above, over the viewer's shoulder
        lighting.ambient = {0.35f, 0.35f, 0.38f, 1.0f};
        device.SetLighting(lighting);
        device.RenderCamera(camera, items);

        const std::vector<std::uint8_t> png = codec.EncodePng(gfx::ReadImage(device, target));
        // Opened only after drawing and encoding have succeeded, so a failure there leaves an
        // existing file as it was.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
        // A stream that could not be opened stays failed through the write, so a missing folder is
        // reported here too.
        if (!out) return "failed to write " + path.string();
    } catch (const std::exception& e) {
        return std::string("failed to capture the preview: ") + e.what();
    }
    return "";
}

}  // namespace app::content
