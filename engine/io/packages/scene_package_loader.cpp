// Turning read packages into scene objects, and unloading them again.
#include "engine/io/packages/scene_package_loader.h"

#include <functional>

#include "platform/log.h"
#include "platform/scene/game_object.h"
#include "platform/scene/scene_manager.h"

namespace engine::io {

// Turns a package into a flat list of objects in dependency order: textures, then materials that
// look textures up by name, then meshes, then one template per model whose renderers pick
// materials by index. Skins are bound last, once the nodes of every model have their objects. The
// templates are remembered per load in loaded_, and UnloadAllPackages destroys them from there.
ScenePackageLoader::ScenePackageLoader(platform::SceneManager& scenes) : scenes_(scenes) {}

ScenePackageLoader::~ScenePackageLoader() = default;

std::vector<platform::PackageObject> ScenePackageLoader::LoadAllObjects(
        std::shared_ptr<const platform::PackageData> package) {
    std::vector<platform::PackageObject> objects;
    if (!package) return objects;
    const platform::PackageData& data = *package;

    std::vector<std::shared_ptr<platform::TextureObject>> textures;
    for (const platform::PackageTexture& source : data.textures) {
        auto texture = std::make_shared<platform::TextureObject>();
        texture->name = source.name;
        // Aliasing pointer: it points at the texture inside the package but shares ownership of
        // the whole package, so the pixels are not copied and stay valid as long as the texture
        // object lives.
        texture->pixels = std::shared_ptr<const platform::PackageTexture>(package, &source);
        textures.push_back(texture);
        objects.push_back({platform::PackageObjectKind::TEXTURE_2D, "Texture2D", source.name,
                nullptr, texture, nullptr});
    }
    // FindTexture's index is used directly on `textures`, which therefore must hold one entry per
    // package texture in the same order. An unknown name gives null.
    auto textureByName = [&](const std::string& name) -> std::shared_ptr<platform::TextureObject> {
        const int index = data.FindTexture(name);
        return index < 0 ? nullptr : textures[static_cast<std::size_t>(index)];
    };

    std::vector<std::shared_ptr<platform::MaterialObject>> materials;
    for (const platform::PackageMaterial& source : data.materials) {
        auto material = std::make_shared<platform::MaterialObject>();
        material->name = source.name;
        material->shader = source.shader;
        material->color = source.baseColor;
        for (const auto& [slot, textureName] : source.textureSlots) {
            // A slot whose texture is not found is left out rather than set to null.
            if (auto texture = textureByName(textureName)) material->textures[slot] = texture;
        }
        // Pushed for every source in order, because primitives refer to materials by index.
        materials.push_back(material);
        objects.push_back({platform::PackageObjectKind::MATERIAL, "Material", source.name, nullptr,
                nullptr, material});
    }
    for (const platform::PackageMesh& mesh : data.meshes) {
        objects.push_back(
                {platform::PackageObjectKind::MESH, "Mesh", mesh.name, nullptr, nullptr, nullptr});
    }

    Loaded loaded;
    loaded.package = package;
    // Stays null for nodes that no model reaches.
    std::vector<platform::GameObject*> objectOfNode(data.nodes.size(), nullptr);
    std::vector<platform::PackageRenderer*> skinned;
    // A std::function, since the lambda calls itself for the children; it recurses as deep as the
    // node tree.
    std::function<void(int, platform::GameObject&)> build = [&](int index,
                                                                    platform::GameObject& object) {
        const platform::PackageNode& node = data.nodes[static_cast<std::size_t>(index)];
        objectOfNode[static_cast<std::size_t>(index)] = &object;
        platform::Transform& transform = object.transform();
        // Mirroring z turns (1, 2, 3) into (1, 2, -3).
        transform.SetLocalPosition(
                {node.translation[0], node.translation[1], -node.translation[2]});
        // The node stores x, y, z, w, while the constructor is given w first. Mirroring z reverses
        // turns about x and y and keeps those about z: (0.7, 0, 0, 0.7) becomes w 0.7, x -0.7.
        transform.SetLocalRotation(platform::Quaternion(
                node.rotation[3], -node.rotation[0], -node.rotation[1], node.rotation[2]));
        transform.SetLocalScale({node.scale[0], node.scale[1], node.scale[2]});
        if (node.mesh >= 0) {
            auto& renderer = object.AddComponent<platform::PackageRenderer>();
            renderer.package = package;
            renderer.mesh = node.mesh;
            renderer.skin = node.skin;
            // Joints may belong to nodes not built yet, so the bones are filled in after all
            // models. The renderer must keep its address until then.
            if (node.skin >= 0) skinned.push_back(&renderer);
            const auto& primitives = data.meshes[static_cast<std::size_t>(node.mesh)].primitives;
            // A mesh without primitives, or a first primitive without a material (-1), gets a
            // fresh default material. Otherwise the renderer shares the object listed in
            // `objects`.
            const int material = primitives.empty() ? -1 : primitives[0].material;
            renderer.sharedMaterial = material >= 0 ? materials[static_cast<std::size_t>(material)]
                                                    : std::make_shared<platform::MaterialObject>();
        }
        if (node.name == "Reference") {
            auto& container = object.AddComponent<platform::ReferenceContainer>();
            container.xRReferenceImage = textureByName(node.referenceImage);
        }
        for (int child : node.children) {
            build(child,
                    scenes_.CreateObject(
                            data.nodes[static_cast<std::size_t>(child)].name, &transform));
        }
    };
    for (int root : data.models) {
        platform::GameObject& model =
                scenes_.CreateTemplate(data.nodes[static_cast<std::size_t>(root)].name);
        build(root, model);
        scenes_.DontDestroyOnLoad(model);
        loaded.models.push_back(&model);
        objects.push_back({platform::PackageObjectKind::GAME_OBJECT, "GameObject", model.name(),
                &model, nullptr, nullptr});
    }
    // Bones are nodes anywhere in the models, built only now.
    for (platform::PackageRenderer* renderer : skinned) {
        // Each joint adds one entry, null if its node was not built, so bone positions keep
        // matching the skin's joint order.
        for (int joint : data.skins[static_cast<std::size_t>(renderer->skin)].joints) {
            platform::GameObject* bone = objectOfNode[static_cast<std::size_t>(joint)];
            renderer->bones.push_back(bone ? &bone->transform() : nullptr);
        }
    }
    // Each call adds its own entry, so loading the same package twice builds two sets of templates
    // and counts as two.
    loaded_.push_back(std::move(loaded));
    return objects;
}

// Model pointers handed out by LoadAllObjects must not be used after this; textures and materials
// live on while someone still shares them.
void ScenePackageLoader::UnloadAllPackages() {
    for (Loaded& loaded : loaded_) {
        for (platform::GameObject* model : loaded.models) scenes_.Destroy(*model);
    }
    loaded_.clear();
}

void ScenePackageLoader::ClearDownloadCache() {}

}  // namespace engine::io
