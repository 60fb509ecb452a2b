// Content packages: the parsed form of a downloaded package (a glTF 2.0 binary file).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/scene/component.h"
#include "platform/scene/game_object.h"
#include "platform/scene/transform.h"

namespace platform {

/// A package that could not be read (truncated, malformed, inconsistent).
class PackageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// How a package maps onto the objects the preview and AR screens use:
///
/// - Every root node of the package's scene is a model object (the last one counts where one
///   is wanted). Its direct children may include a node named "Reference", whose glTF `extras`
///   object names the reference picture ({"xRReferenceImage": "<image name>"}): that becomes
///   the child's `ReferenceContainer`; and a node named "Character", whose children are the
///   character's mesh parts (skinned meshes whose bones are nodes of the model).
/// - Every glTF image is a texture object, named by the image's name.
/// - A material's texture slots: "_MainTex" = the base colour texture, "_BumpMap" = the
///   normal map; each slot holds the name of the texture's image. The material's shader name
///   comes from its `extras` {"shader": "..."} and is "Standard" otherwise.
/// - The objects of a package, in package order: textures (image order), then materials
///   (material order), then meshes (mesh order), then model objects (scene root order).
struct PackageTexture {
    std::string name;
    int width = 0;
    int height = 0;
    /// width × height × 4 bytes, RGBA, row 0 at the top.
    std::vector<std::uint8_t> rgba;
};

struct PackageMaterial {
    std::string name;
    std::string shader = "Standard";
    std::array<float, 4> baseColor = {1.0f, 1.0f, 1.0f, 1.0f};
    /// Slot name ("_MainTex", "_BumpMap") to texture name.
    std::map<std::string, std::string> textureSlots;
};

/// One drawable part of a mesh: triangles with one material.
struct PackagePrimitive {
    std::vector<std::array<float, 3>> positions;
    std::vector<std::array<float, 3>> normals;
    std::vector<std::array<float, 2>> uvs;
    std::vector<std::array<std::uint16_t, 4>> joints;
    std::vector<std::array<float, 4>> weights;
    std::vector<std::uint32_t> indices;
    /// Index into `PackageData::materials`, or -1.
    int material = -1;
};

struct PackageMesh {
    std::string name;
    std::vector<PackagePrimitive> primitives;
};

struct PackageSkin {
    std::string name;
    /// Node indices of the bones.
    std::vector<int> joints;
    /// One column-major 4 × 4 matrix per joint (identity when the package gives none).
    std::vector<std::array<float, 16>> inverseBindMatrices;
};

struct PackageNode {
    std::string name;
    std::array<float, 3> translation = {0.0f, 0.0f, 0.0f};
    /// Quaternion x, y, z, w.
    std::array<float, 4> rotation = {0.0f, 0.0f, 0.0f, 1.0f};
    std::array<float, 3> scale = {1.0f, 1.0f, 1.0f};
    /// Index into `PackageData::meshes`, or -1.
    int mesh = -1;
    /// Index into `PackageData::skins`, or -1.
    int skin = -1;
    std::vector<int> children;
    /// For a "Reference" node: name of the reference picture's texture ("" when none).
    std::string referenceImage;
};

/// A whole package. Node, mesh, material and skin indices are checked when it is read: every
/// index is in range and the node hierarchy is a forest.
struct PackageData {
    std::string name;
    std::vector<PackageTexture> textures;
    std::vector<PackageMaterial> materials;
    std::vector<PackageMesh> meshes;
    std::vector<PackageSkin> skins;
    std::vector<PackageNode> nodes;
    /// Root nodes of the scene, in scene order: the model objects.
    std::vector<int> models;

    /// Index of the texture with this name (the last one when several share it), or -1.
    int FindTexture(const std::string& textureName) const {
        int found = -1;
        for (std::size_t i = 0; i < textures.size(); ++i) {
            if (textures[i].name == textureName) found = static_cast<int>(i);
        }
        return found;
    }
};

/// Reads packages. Any thread (the HTTP client decodes on its network thread).
///
///     auto request = http.Get(url, [&](const auto& body) {
///         return std::any(std::make_shared<const platform::PackageData>(reader.Read(body, "")));
///     });
class PackageReader {
public:
    virtual ~PackageReader() = default;
    /// Parses a whole package. Throws `PackageError` with the reason when it is not a valid
    /// package; never reads outside `bytes`.
    virtual PackageData Read(
            const std::vector<std::uint8_t>& bytes, const std::string& name) const = 0;
};

/// A 2D texture object loaded from a package. `isReadable` is false for package textures:
/// their pixels belong to the renderer; a readable copy is made by the screens that need
/// pixels (see the preview's duplicateTexture).
struct TextureObject {
    std::string name;
    std::shared_ptr<const PackageTexture> pixels;
    bool isReadable = false;
};

/// A material loaded from a package: its shader by name and its named texture slots.
struct MaterialObject {
    std::string name;
    std::string shader = "Standard";
    std::array<float, 4> color = {1.0f, 1.0f, 1.0f, 1.0f};
    /// Slot ("_MainTex", "_BumpMap") to texture; a slot without an entry has no texture.
    std::map<std::string, std::shared_ptr<TextureObject>> textures;
};

/// Draws one mesh of a package with a shared material (one per mesh part object).
class PackageRenderer : public Cloneable<PackageRenderer> {
public:
    /// Shared by every copy of the model (a copy of the object shares the material).
    std::shared_ptr<MaterialObject> sharedMaterial;
    std::shared_ptr<const PackageData> package;
    /// Indices into `package`: the mesh drawn, its skin (or -1).
    int mesh = -1;
    int skin = -1;
    /// The skin's joints as objects of the model, one per joint of the skin, in its order (set
    /// by the loader; a copy of the model points at its own bones). The mesh follows them;
    /// with a different count it draws in its bind pose. Borrowed: bones of the same model.
    std::vector<Transform*> bones;

    void OnCloned(const CloneMap& map) override {
        for (Transform*& bone : bones) {
            if (bone) bone = &map.Remap(&bone->gameObject())->transform();
        }
    }
};

/// Placed on a model's "Reference" child: the picture image tracking looks for.
class ReferenceContainer : public Cloneable<ReferenceContainer> {
public:
    std::shared_ptr<TextureObject> xRReferenceImage;
};

enum class PackageObjectKind { TEXTURE_2D, MATERIAL, MESH, GAME_OBJECT };

/// One object of a loaded package, in package order.
struct PackageObject {
    PackageObjectKind kind = PackageObjectKind::GAME_OBJECT;
    /// The engine type's name ("Texture2D", "Material", "Mesh", "GameObject").
    std::string typeName;
    std::string name;
    /// For GAME_OBJECT: the model object (an inactive template, kept across scene loads
    /// until the packages are unloaded).
    GameObject* gameObject = nullptr;
    /// For TEXTURE_2D.
    std::shared_ptr<TextureObject> texture;
    /// For MATERIAL.
    std::shared_ptr<MaterialObject> material;
};

/// The loaded packages and every object made from them. Main thread.
///
///     auto objects = packages.LoadAllObjects(package);   // textures, materials, meshes, models
///     ...
///     packages.UnloadAllPackages();                        // every way back to the catalogue
class ContentPackages {
public:
    virtual ~ContentPackages() = default;
    /// Makes the objects of a package (see the mapping above), in package order. Model
    /// objects are inactive templates kept across scene loads; copy them to show them.
    virtual std::vector<PackageObject> LoadAllObjects(
            std::shared_ptr<const PackageData> package) = 0;
    /// Unloads every package and destroys every object loaded from them (at the end of the
    /// frame, as scene objects go).
    virtual void UnloadAllPackages() = 0;
    /// Forgets downloaded package files kept for reuse (loaded packages stay loaded).
    virtual void ClearDownloadCache() = 0;
    /// Number of packages loaded now.
    virtual std::size_t loadedPackageCount() const = 0;
};

}  // namespace platform
