// Device meshes, textures and materials for the package renderers of the scene.
#pragma once

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "platform/content_packages.h"
#include "platform/gfx/graphics_types.h"
#include "platform/gfx/render_device.h"

namespace engine::render {

/// The device resources that draw loaded package objects (PackageRenderer components): one
/// device mesh per primitive, made on first use and kept while the package is alive; one device
/// texture per texture object; one device material per material object, refreshed from the
/// material's colour and "_MainTex" on every collect, so changes made to a shared material show
/// in the next frame. Prune() drops what belongs to packages, materials and textures nobody
/// holds any more.
///
/// Conventions: package meshes are in glTF's right-handed frame and become the scene's
/// left-handed one by mirroring z (positions and normals; the winding stays, because the
/// camera's view mirrors z back). Missing normals are computed before mirroring, so they point
/// outwards. Package pictures have rows top to bottom: they are flipped for the device, and
/// texture v becomes 1 - v. Skinned meshes follow their renderer's bones (GPU skinning with the
/// joint matrices of each collect); without usable bones they draw in their bind pose.
///
/// Main thread (the device's). The device must outlive the cache.
class PackageDrawCache {
public:
    explicit PackageDrawCache(platform::gfx::RenderDevice& device);
    ~PackageDrawCache();
    PackageDrawCache(const PackageDrawCache&) = delete;
    PackageDrawCache& operator=(const PackageDrawCache&) = delete;

    /// Appends the draw items of `renderer` (one per primitive of its mesh) at `world` on
    /// `layer`. A renderer without a package or with a mesh index out of range draws nothing.
    /// Throws GraphicsError on device failure.
    void Collect(const platform::PackageRenderer& renderer, const platform::Matrix4x4& world,
            int layer, std::vector<platform::gfx::DrawItem>& items);
    /// Releases the resources of expired packages, materials and textures.
    void Prune();

    std::size_t meshCount() const;
    std::size_t materialCount() const { return materials_.size(); }
    std::size_t textureCount() const { return textures_.size(); }

    /// A package primitive in the scene's frame, as drawn.
    static platform::gfx::MeshData ToMeshData(const platform::PackagePrimitive& primitive);

private:
    struct MeshEntry {
        std::weak_ptr<const platform::PackageData> package;
        std::vector<platform::gfx::MeshHandle> primitives;
    };
    struct TextureEntry {
        std::weak_ptr<platform::TextureObject> texture;
        std::shared_ptr<const platform::PackageTexture> pixels;
        platform::gfx::TextureHandle handle;
    };
    struct MaterialEntry {
        std::weak_ptr<platform::MaterialObject> material;
        std::string shader;
        platform::gfx::MaterialHandle handle;
    };

    platform::gfx::TextureHandle TextureFor(
            const std::shared_ptr<platform::TextureObject>& texture);
    platform::gfx::MaterialHandle MaterialFor(
            const std::shared_ptr<platform::MaterialObject>& material);
    const MeshEntry& MeshFor(const std::shared_ptr<const platform::PackageData>& package, int mesh);
    platform::gfx::ShaderHandle ShaderFor(const std::string& name);
    /// jointWorld × inverse bind, seen from the mesh object; null when the renderer has no
    /// usable skin or bones.
    static std::shared_ptr<const std::vector<platform::Matrix4x4>> JointMatrices(
            const platform::PackageRenderer& renderer, const platform::Matrix4x4& world);

    platform::gfx::RenderDevice& device_;
    std::map<std::pair<const platform::PackageData*, int>, MeshEntry> meshes_;
    std::map<const platform::TextureObject*, TextureEntry> textures_;
    std::map<const platform::MaterialObject*, MaterialEntry> materials_;
    platform::gfx::TextureHandle white_;
    platform::gfx::MaterialHandle fallback_;
};

}  // namespace engine::render
