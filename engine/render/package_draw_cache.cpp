// Device meshes, textures and materials for the package renderers of the scene.
#include "engine/render/package_draw_cache.h"

#include <algorithm>
#include <string>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "platform/gfx/image_codec.h"
#include "platform/log.h"

namespace engine::render {

namespace gfx = platform::gfx;

// Turns package renderers into draw items, creating device meshes, textures and materials on first
// use and reusing them afterwards. Collect is the way in: it checks the mesh index, gets the mesh
// and material, works out the joint matrices and appends one item per primitive. Entries are keyed
// by the source object's address, with a weak reference beside it that tells whether the address
// still belongs to the same object. The cache owns the device handles and destroys them when an
// entry is replaced or pruned, or when the cache itself goes.
PackageDrawCache::PackageDrawCache(gfx::RenderDevice& device) : device_(device) {}

// Materials are destroyed before the textures they refer to. The fallback material and the white
// texture are made on demand, so they may not exist.
PackageDrawCache::~PackageDrawCache() {
    for (auto& [key, entry] : meshes_) {
        for (gfx::MeshHandle mesh : entry.primitives) device_.DestroyMesh(mesh);
    }
    for (auto& [key, entry] : materials_) device_.DestroyMaterial(entry.handle);
    for (auto& [key, entry] : textures_) device_.DestroyTexture(entry.handle);
    if (fallback_.valid()) device_.DestroyMaterial(fallback_);
    if (white_.valid()) device_.DestroyTexture(white_);
}

gfx::MeshData PackageDrawCache::ToMeshData(const platform::PackagePrimitive& primitive) {
    gfx::MeshData mesh;
    mesh.positions.reserve(primitive.positions.size());
    for (const auto& p : primitive.positions) mesh.positions.emplace_back(p[0], p[1], p[2]);
    mesh.indices = primitive.indices;
    if (mesh.indices.empty()) {
        // Without indices, each three positions in a row form a triangle and one or two left over
        // are dropped: 8 positions give 6 indices.
        mesh.indices.resize(mesh.positions.size() - mesh.positions.size() % 3);
        for (std::size_t i = 0; i < mesh.indices.size(); ++i)
            mesh.indices[i] = static_cast<std::uint32_t>(i);
    }
    // An attribute is used only when it has one value per position. Missing normals are computed;
    // missing UVs or skin data are left out.
    if (primitive.normals.size() == primitive.positions.size()) {
        for (const auto& n : primitive.normals) mesh.normals.emplace_back(n[0], n[1], n[2]);
    } else {
        // In glTF's own frame, where the winding and the normals agree.
        mesh.RecalculateNormals();
    }
    // Mirroring z goes from glTF's right-handed frame to a left-handed one. The indices keep their
    // order, so the winding turns around, which is why normals have to be computed before this
    // step.
    for (auto& p : mesh.positions) p.z = -p.z;
    for (auto& n : mesh.normals) n.z = -n.z;
    if (primitive.uvs.size() == primitive.positions.size()) {
        // Flips v to match the bottom-to-top rows that TextureFor uploads: 0.25 becomes 0.75.
        for (const auto& uv : primitive.uvs) mesh.uvs.emplace_back(uv[0], 1.0f - uv[1]);
    }
    if (primitive.joints.size() == primitive.positions.size() &&
            primitive.weights.size() == primitive.positions.size()) {
        for (const auto& j : primitive.joints) mesh.joints.emplace_back(j[0], j[1], j[2], j[3]);
        for (const auto& w : primitive.weights) mesh.weights.emplace_back(w[0], w[1], w[2], w[3]);
    }
    // Comes after the mirroring, so the bounds fit the final positions.
    mesh.RecalculateBounds();
    return mesh;
}

std::size_t PackageDrawCache::meshCount() const {
    std::size_t count = 0;
    for (const auto& [key, entry] : meshes_) count += entry.primitives.size();
    return count;
}

// `mesh` must be a valid index into the package's meshes; Collect checks that before calling.
const PackageDrawCache::MeshEntry& PackageDrawCache::MeshFor(
        const std::shared_ptr<const platform::PackageData>& package, int mesh) {
    const auto key = std::make_pair(package.get(), mesh);
    auto found = meshes_.find(key);
    // An expired reference locks to null, which cannot equal the live package, so a reused address
    // is not taken for a hit.
    if (found != meshes_.end() && found->second.package.lock() == package) return found->second;
    if (found != meshes_.end()) {
        // A new package at a released one's address.
        for (gfx::MeshHandle handle : found->second.primitives) device_.DestroyMesh(handle);
        meshes_.erase(found);
    }
    MeshEntry entry;
    entry.package = package;
    for (const auto& primitive : package->meshes[static_cast<std::size_t>(mesh)].primitives) {
        if (primitive.positions.empty()) continue;
        try {
            // A primitive rejected with one of these two errors is logged and left out, while the
            // others still draw. The entry is cached even if it ends up empty, so the failure is
            // not retried or logged on each frame.
            entry.primitives.push_back(device_.CreateMesh(ToMeshData(primitive)));
        } catch (const std::out_of_range& error) {
            platform::LogWarning("package mesh \"" +
                    package->meshes[static_cast<std::size_t>(mesh)].name +
                    "\" not drawn: " + error.what());
        } catch (const std::invalid_argument& error) {
            platform::LogWarning("package mesh \"" +
                    package->meshes[static_cast<std::size_t>(mesh)].name +
                    "\" not drawn: " + error.what());
        }
    }
    return meshes_.emplace(key, std::move(entry)).first->second;
}

gfx::TextureHandle PackageDrawCache::TextureFor(
        const std::shared_ptr<platform::TextureObject>& texture) {
    const platform::PackageTexture* pixels =
            texture && texture->pixels ? texture->pixels.get() : nullptr;
    // Requires exactly four bytes per pixel, which the row copy below relies on. A null texture,
    // or one that fails the check, gets a shared 1 x 1 white texture.
    const bool usable = pixels && pixels->width > 0 && pixels->height > 0 &&
            pixels->rgba.size() == static_cast<std::size_t>(pixels->width) * pixels->height * 4;
    if (!usable) {
        if (!white_.valid())
            white_ = gfx::CreateTexture(
                    device_, gfx::Image{1, 1, gfx::TextureFormat::RGBA8, {255, 255, 255, 255}});
        return white_;
    }
    auto found = textures_.find(texture.get());
    if (found != textures_.end()) {
        // Giving the texture object new pixel data also counts as a miss and leads to a new device
        // texture.
        if (found->second.texture.lock() == texture && found->second.pixels == texture->pixels) {
            return found->second.handle;
        }
        // A material may still refer to this handle; MaterialFor sets the texture on each call and
        // so picks up the replacement.
        device_.DestroyTexture(found->second.handle);
        textures_.erase(found);
    }
    gfx::Image image{pixels->width, pixels->height, gfx::TextureFormat::RGBA8, {}};
    image.pixels.resize(pixels->rgba.size());
    const std::size_t row = static_cast<std::size_t>(pixels->width) * 4;
    for (int y = 0; y < pixels->height; ++y) {
        // Reverses the row order: with height 4, output row 0 comes from source row 3.
        std::copy_n(pixels->rgba.data() + static_cast<std::size_t>(pixels->height - 1 - y) * row,
                row, image.pixels.data() + static_cast<std::size_t>(y) * row);
    }
    TextureEntry entry{texture, texture->pixels, gfx::CreateTexture(device_, image)};
    return textures_.emplace(texture.get(), std::move(entry)).first->second.handle;
}

// An unknown name falls back to Standard with a warning. Standard is looked up outside the try
// block, so an error there reaches the caller.
gfx::ShaderHandle PackageDrawCache::ShaderFor(const std::string& name) {
    if (!name.empty() && name != "Standard") {
        try {
            return device_.FindShader(name);
        } catch (const gfx::GraphicsError& error) {
            platform::LogWarning("package shader \"" + name +
                    "\" not found, drawn with Standard: " + error.what());
        }
    }
    return device_.FindShader("Standard");
}

gfx::MaterialHandle PackageDrawCache::MaterialFor(
        const std::shared_ptr<platform::MaterialObject>& material) {
    // All renderers without a material share one white fallback.
    if (!material) {
        if (!fallback_.valid()) {
            fallback_ = device_.CreateMaterial(device_.FindShader("Standard"));
            device_.SetMaterialColor(fallback_, "_Color", {1.0f, 1.0f, 1.0f, 1.0f});
            device_.SetMaterialTexture(fallback_, "_MainTex", TextureFor(nullptr));
            device_.SetMaterialVector(fallback_, "_MainTex_ST", {1.0f, 1.0f, 0.0f, 0.0f});
            device_.SetMaterialFloat(fallback_, "_Glossiness", 0.3f);
        }
        return fallback_;
    }
    auto found = materials_.find(material.get());
    // The shader is fixed when the device material is created, so a changed shader name needs a
    // new one, just as a reused address does.
    if (found != materials_.end() &&
            (found->second.material.lock() != material ||
                    found->second.shader != material->shader)) {
        device_.DestroyMaterial(found->second.handle);
        materials_.erase(found);
        found = materials_.end();
    }
    if (found == materials_.end()) {
        MaterialEntry entry{
                material, material->shader, device_.CreateMaterial(ShaderFor(material->shader))};
        device_.SetMaterialVector(entry.handle, "_MainTex_ST", {1.0f, 1.0f, 0.0f, 0.0f});
        device_.SetMaterialFloat(entry.handle, "_Glossiness", 0.3f);
        found = materials_.emplace(material.get(), std::move(entry)).first;
    }
    const gfx::MaterialHandle handle = found->second.handle;
    const auto& c = material->color;
    // Written on cache hits as well, so edits to the colour or texture show the next time the
    // material is collected.
    device_.SetMaterialColor(handle, "_Color", {c[0], c[1], c[2], c[3]});
    auto mainTexture = material->textures.find("_MainTex");
    device_.SetMaterialTexture(handle, "_MainTex",
            TextureFor(mainTexture == material->textures.end() ? nullptr : mainTexture->second));
    return handle;
}

void PackageDrawCache::Collect(const platform::PackageRenderer& renderer,
        const platform::Matrix4x4& world, int layer, std::vector<gfx::DrawItem>& items) {
    if (!renderer.package || renderer.mesh < 0 ||
            static_cast<std::size_t>(renderer.mesh) >= renderer.package->meshes.size()) {
        return;
    }
    const MeshEntry& mesh = MeshFor(renderer.package, renderer.mesh);
    // Returns before MaterialFor, so no material is created for a mesh with nothing to draw.
    if (mesh.primitives.empty()) return;
    const gfx::MaterialHandle material = MaterialFor(renderer.sharedMaterial);
    // Computed once and shared by the items of all primitives; null means the items carry no
    // skinning.
    auto joints = JointMatrices(renderer, world);
    for (gfx::MeshHandle primitive : mesh.primitives) {
        items.push_back({primitive, material, world, layer, joints});
    }
}

std::shared_ptr<const std::vector<platform::Matrix4x4>> PackageDrawCache::JointMatrices(
        const platform::PackageRenderer& renderer, const platform::Matrix4x4& world) {
    const platform::PackageData& package = *renderer.package;
    if (renderer.skin < 0 || static_cast<std::size_t>(renderer.skin) >= package.skins.size()) {
        return nullptr;
    }
    const platform::PackageSkin& skin = package.skins[static_cast<std::size_t>(renderer.skin)];
    const std::size_t count = skin.joints.size();
    // The loop reads bones and inverse bind matrices by the same index, so both counts must equal
    // the joint count.
    if (count == 0 || count > gfx::MAX_SKIN_JOINTS || renderer.bones.size() != count ||
            skin.inverseBindMatrices.size() != count) {
        return nullptr;
    }
    // The package's bind matrices are in glTF's right-handed frame: mirror z on both sides.
    const platform::Matrix4x4 mirror = glm::scale(platform::Matrix4x4(1.0f), {1.0f, 1.0f, -1.0f});
    // Bone matrices lead to world space, but the item carries `world` separately, so it is taken
    // out here.
    const platform::Matrix4x4 toObject = glm::inverse(world);
    auto joints = std::make_shared<std::vector<platform::Matrix4x4>>(count);
    for (std::size_t i = 0; i < count; ++i) {
        // One missing bone turns off skinning for the whole renderer, not just for that joint.
        if (!renderer.bones[i]) return nullptr;
        // The product below applies right to left: mirror the vertex back to glTF's frame, bring
        // it into joint space, mirror again, then go through the bone to the world and back to the
        // object. make_mat4 reads the 16 values column by column.
        const platform::Matrix4x4 inverseBind = glm::make_mat4(skin.inverseBindMatrices[i].data());
        (*joints)[i] =
                toObject * renderer.bones[i]->localToWorldMatrix() * mirror * inverseBind * mirror;
    }
    return joints;
}

// Frees the device objects of sources that no longer exist. Sources that are alive but not drawn
// keep their entries, and the fallback material and white texture stay as well.
void PackageDrawCache::Prune() {
    for (auto it = meshes_.begin(); it != meshes_.end();) {
        if (it->second.package.expired()) {
            for (gfx::MeshHandle mesh : it->second.primitives) device_.DestroyMesh(mesh);
            // erase returns the next entry; the old iterator is no longer valid.
            it = meshes_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = materials_.begin(); it != materials_.end();) {
        if (it->second.material.expired()) {
            device_.DestroyMaterial(it->second.handle);
            it = materials_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = textures_.begin(); it != textures_.end();) {
        if (it->second.texture.expired()) {
            device_.DestroyTexture(it->second.handle);
            it = textures_.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace engine::render
