// Reading content packages (glTF 2.0 binary files) with tinygltf.
#include "engine/io/packages/glb_package_reader.h"

#include <any>
#include <cstring>
#include <memory>
#include <limits>
#include <string>

#include <stb_image.h>
#include <tiny_gltf.h>

namespace engine::io {
namespace {

using platform::PackageError;

[[noreturn]] void Fail(const std::string& reason) {
    throw PackageError("failed to read content package: " + reason);
}

bool NoFileExists(const std::string&, void*) { return false; }
std::string NoExpand(const std::string& path, void*) { return path; }
bool NoRead(std::vector<unsigned char>*, std::string* err, const std::string&, void*) {
    if (err) *err += "external files are not read from a content package\n";
    return false;
}
bool NoWrite(std::string*, const std::string&, const std::vector<unsigned char>&, void*) {
    return false;
}

/// Checks the picture's size before tinygltf's decoder allocates its pixels.
bool LoadImageChecked(tinygltf::Image* image, const int index, std::string* err,
        std::string* warn, int reqWidth, int reqHeight, const unsigned char* bytes, int size,
        void* user) {
    int width = 0;
    int height = 0;
    int components = 0;
    if (size <= 0 || !stbi_info_from_memory(bytes, size, &width, &height, &components)) {
        if (err) *err += "image " + std::to_string(index) + " is not a readable PNG or JPEG\n";
        return false;
    }
    if (width <= 0 || height <= 0 || width > GlbPackageReader::MAX_IMAGE_SIDE ||
            height > GlbPackageReader::MAX_IMAGE_SIDE) {
        if (err) *err += "image " + std::to_string(index) + " is too large\n";
        return false;
    }
    return tinygltf::LoadImageData(image, index, err, warn, reqWidth, reqHeight, bytes, size, user);
}

/// Reads accessor elements as `N` floats (or integers converted) each, bounds-checked.
class AccessorReader {
public:
    explicit AccessorReader(const tinygltf::Model& model) : model_(model) {}

    template <std::size_t N, typename Out>
    std::vector<Out> Read(int accessorIndex, int expectedType, const char* what) const {
        const tinygltf::Accessor& accessor = Accessor(accessorIndex, what);
        if (accessor.type != expectedType) Fail(std::string(what) + " accessor has the wrong type");
        if (accessor.sparse.isSparse) Fail(std::string(what) + " accessor is sparse");
        const int componentSize = tinygltf::GetComponentSizeInBytes(
                static_cast<std::uint32_t>(accessor.componentType));
        if (componentSize <= 0) Fail(std::string(what) + " accessor has a bad component type");
        const std::size_t elementSize = static_cast<std::size_t>(componentSize) * N;
        std::vector<Out> out(accessor.count);
        if (accessor.count == 0) return out;
        if (accessor.bufferView < 0) return out;  // all zeros, as glTF says
        const auto [data, stride] = View(accessor, elementSize, what);
        for (std::size_t i = 0; i < accessor.count; ++i) {
            const unsigned char* element = data + i * stride;
            for (std::size_t c = 0; c < N; ++c) {
                out[i][c] = Component<typename Out::value_type>(
                        element + c * static_cast<std::size_t>(componentSize),
                        accessor.componentType, accessor.normalized);
            }
        }
        return out;
    }

    std::vector<std::uint32_t> ReadIndices(int accessorIndex) const {
        const tinygltf::Accessor& accessor = Accessor(accessorIndex, "index");
        if (accessor.type != TINYGLTF_TYPE_SCALAR) Fail("index accessor is not scalar");
        if (accessor.sparse.isSparse) Fail("index accessor is sparse");
        std::size_t size = 0;
        switch (accessor.componentType) {
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: size = 1; break;
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: size = 2; break;
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: size = 4; break;
            default: Fail("index accessor has a bad component type");
        }
        std::vector<std::uint32_t> out(accessor.count);
        if (accessor.count == 0 || accessor.bufferView < 0) return out;
        const auto [data, stride] = View(accessor, size, "index");
        for (std::size_t i = 0; i < accessor.count; ++i) {
            const unsigned char* element = data + i * stride;
            if (size == 1) {
                out[i] = element[0];
            } else if (size == 2) {
                std::uint16_t value;
                std::memcpy(&value, element, 2);
                out[i] = value;
            } else {
                std::memcpy(&out[i], element, 4);
            }
        }
        return out;
    }

    std::size_t Count(int accessorIndex, const char* what) const {
        return Accessor(accessorIndex, what).count;
    }

private:
    const tinygltf::Accessor& Accessor(int index, const char* what) const {
        if (index < 0 || static_cast<std::size_t>(index) >= model_.accessors.size()) {
            Fail(std::string(what) + " accessor " + std::to_string(index) + " does not exist");
        }
        return model_.accessors[static_cast<std::size_t>(index)];
    }

    std::pair<const unsigned char*, std::size_t> View(
            const tinygltf::Accessor& accessor, std::size_t elementSize, const char* what) const {
        if (static_cast<std::size_t>(accessor.bufferView) >= model_.bufferViews.size()) {
            Fail(std::string(what) + " accessor names a missing buffer view");
        }
        const tinygltf::BufferView& view = model_.bufferViews[static_cast<std::size_t>(accessor.bufferView)];
        if (view.buffer < 0 || static_cast<std::size_t>(view.buffer) >= model_.buffers.size()) {
            Fail(std::string(what) + " buffer view names a missing buffer");
        }
        const std::vector<unsigned char>& buffer = model_.buffers[static_cast<std::size_t>(view.buffer)].data;
        const std::size_t stride = view.byteStride != 0 ? view.byteStride : elementSize;
        if (stride < elementSize) Fail(std::string(what) + " buffer view stride is too small");
        // The last element must end inside both the view and the buffer; overflow-safe.
        const std::size_t count = accessor.count;
        const std::size_t limit = std::numeric_limits<std::size_t>::max() / 2;
        if (count > limit / stride || accessor.byteOffset > limit || view.byteOffset > limit ||
                view.byteLength > limit) {
            Fail(std::string(what) + " accessor is out of range");
        }
        const std::size_t span = (count - 1) * stride + elementSize;
        if (accessor.byteOffset + span > view.byteLength ||
                view.byteOffset + view.byteLength > buffer.size()) {
            Fail(std::string(what) + " accessor reaches past its buffer");
        }
        return {buffer.data() + view.byteOffset + accessor.byteOffset, stride};
    }

    template <typename T>
    static T Component(const unsigned char* p, int type, bool normalized) {
        double value = 0.0;
        double scale = 1.0;
        switch (type) {
            case TINYGLTF_COMPONENT_TYPE_FLOAT: {
                float f;
                std::memcpy(&f, p, 4);
                value = f;
                break;
            }
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: value = p[0]; scale = 255.0; break;
            case TINYGLTF_COMPONENT_TYPE_BYTE: value = static_cast<signed char>(p[0]); scale = 127.0; break;
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
                std::uint16_t v;
                std::memcpy(&v, p, 2);
                value = v;
                scale = 65535.0;
                break;
            }
            case TINYGLTF_COMPONENT_TYPE_SHORT: {
                std::int16_t v;
                std::memcpy(&v, p, 2);
                value = v;
                scale = 32767.0;
                break;
            }
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: {
                std::uint32_t v;
                std::memcpy(&v, p, 4);
                value = v;
                scale = 4294967295.0;
                break;
            }
            default:
                Fail("accessor has an unsupported component type");
        }
        if constexpr (std::is_floating_point_v<T>) {
            if (normalized && type != TINYGLTF_COMPONENT_TYPE_FLOAT) value = std::max(value / scale, -1.0);
            return static_cast<T>(value);
        } else {
            if (value < 0 || value > static_cast<double>(std::numeric_limits<T>::max()) ||
                    value != value) {
                Fail("accessor value out of range");
            }
            return static_cast<T>(value);
        }
    }

    const tinygltf::Model& model_;
};

std::string TextureName(const tinygltf::Model& model, int textureIndex) {
    if (textureIndex < 0 || static_cast<std::size_t>(textureIndex) >= model.textures.size()) {
        Fail("material names a missing texture");
    }
    const int source = model.textures[static_cast<std::size_t>(textureIndex)].source;
    if (source < 0 || static_cast<std::size_t>(source) >= model.images.size()) {
        Fail("texture names a missing image");
    }
    return model.images[static_cast<std::size_t>(source)].name;
}

void CheckIndex(int index, std::size_t size, const char* what) {
    if (index < -1 || (index >= 0 && static_cast<std::size_t>(index) >= size)) {
        Fail(std::string(what) + " index " + std::to_string(index) + " is out of range");
    }
}

}  // namespace

platform::PackageData GlbPackageReader::Read(
        const std::vector<std::uint8_t>& bytes, const std::string& name) const {
    if (bytes.size() > std::numeric_limits<unsigned int>::max()) Fail("file too large");
    tinygltf::TinyGLTF loader;
    loader.SetFsCallbacks({NoFileExists, NoExpand, NoRead, NoWrite, nullptr});
    loader.SetImageLoader(LoadImageChecked, nullptr);
    loader.SetPreserveImageChannels(false);
    tinygltf::Model model;
    std::string error;
    std::string warning;
    if (!loader.LoadBinaryFromMemory(&model, &error, &warning, bytes.data(),
                static_cast<unsigned int>(bytes.size()), "")) {
        while (!error.empty() && (error.back() == '\n' || error.back() == ' ')) error.pop_back();
        Fail(error.empty() ? "not a glTF binary file" : error);
    }

    platform::PackageData package;
    package.name = name;

    for (std::size_t i = 0; i < model.images.size(); ++i) {
        const tinygltf::Image& image = model.images[i];
        if (image.width <= 0 || image.height <= 0 || image.component != 4 || image.bits != 8 ||
                image.image.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
            Fail("image " + std::to_string(i) + " is not an 8-bit picture");
        }
        platform::PackageTexture texture;
        texture.name = image.name;
        texture.width = image.width;
        texture.height = image.height;
        texture.rgba = image.image;
        package.textures.push_back(std::move(texture));
    }

    for (const tinygltf::Material& source : model.materials) {
        platform::PackageMaterial material;
        material.name = source.name;
        const auto& factor = source.pbrMetallicRoughness.baseColorFactor;
        for (std::size_t c = 0; c < 4 && c < factor.size(); ++c) {
            material.baseColor[c] = static_cast<float>(factor[c]);
        }
        if (source.pbrMetallicRoughness.baseColorTexture.index >= 0) {
            material.textureSlots["_MainTex"] =
                    TextureName(model, source.pbrMetallicRoughness.baseColorTexture.index);
        }
        if (source.normalTexture.index >= 0) {
            material.textureSlots["_BumpMap"] = TextureName(model, source.normalTexture.index);
        }
        if (source.extras.IsObject() && source.extras.Has("shader") &&
                source.extras.Get("shader").IsString()) {
            material.shader = source.extras.Get("shader").Get<std::string>();
        }
        package.materials.push_back(std::move(material));
    }

    AccessorReader reader(model);
    for (const tinygltf::Mesh& source : model.meshes) {
        platform::PackageMesh mesh;
        mesh.name = source.name;
        for (const tinygltf::Primitive& part : source.primitives) {
            if (part.mode != TINYGLTF_MODE_TRIANGLES && part.mode != -1) {
                Fail("mesh \"" + source.name + "\" has a primitive that is not triangles");
            }
            platform::PackagePrimitive primitive;
            auto attribute = [&](const char* key) {
                auto it = part.attributes.find(key);
                return it == part.attributes.end() ? -1 : it->second;
            };
            const int position = attribute("POSITION");
            if (position < 0) Fail("mesh \"" + source.name + "\" has a primitive without positions");
            primitive.positions = reader.Read<3, std::array<float, 3>>(position, TINYGLTF_TYPE_VEC3, "position");
            const std::size_t vertices = primitive.positions.size();
            auto sameCount = [&](std::size_t count, const char* what) {
                if (count != vertices) Fail(std::string(what) + " count differs from the position count");
            };
            if (int normal = attribute("NORMAL"); normal >= 0) {
                primitive.normals = reader.Read<3, std::array<float, 3>>(normal, TINYGLTF_TYPE_VEC3, "normal");
                sameCount(primitive.normals.size(), "normal");
            }
            if (int uv = attribute("TEXCOORD_0"); uv >= 0) {
                primitive.uvs = reader.Read<2, std::array<float, 2>>(uv, TINYGLTF_TYPE_VEC2, "texcoord");
                sameCount(primitive.uvs.size(), "texcoord");
            }
            if (int joints = attribute("JOINTS_0"); joints >= 0) {
                primitive.joints = reader.Read<4, std::array<std::uint16_t, 4>>(joints, TINYGLTF_TYPE_VEC4, "joints");
                sameCount(primitive.joints.size(), "joints");
            }
            if (int weights = attribute("WEIGHTS_0"); weights >= 0) {
                primitive.weights = reader.Read<4, std::array<float, 4>>(weights, TINYGLTF_TYPE_VEC4, "weights");
                sameCount(primitive.weights.size(), "weights");
            }
            if (part.indices >= 0) {
                primitive.indices = reader.ReadIndices(part.indices);
            } else {
                primitive.indices.resize(vertices);
                for (std::size_t v = 0; v < vertices; ++v) primitive.indices[v] = static_cast<std::uint32_t>(v);
            }
            if (primitive.indices.size() % 3 != 0) Fail("mesh \"" + source.name + "\" has an incomplete triangle");
            for (std::uint32_t index : primitive.indices) {
                if (index >= vertices) Fail("mesh \"" + source.name + "\" has an index past its vertices");
            }
            CheckIndex(part.material, model.materials.size(), "material");
            primitive.material = part.material;
            mesh.primitives.push_back(std::move(primitive));
        }
        package.meshes.push_back(std::move(mesh));
    }

    for (const tinygltf::Skin& source : model.skins) {
        platform::PackageSkin skin;
        skin.name = source.name;
        for (int joint : source.joints) {
            if (joint < 0 || static_cast<std::size_t>(joint) >= model.nodes.size()) Fail("skin names a missing joint node");
            skin.joints.push_back(joint);
        }
        if (source.inverseBindMatrices >= 0) {
            auto matrices = reader.Read<16, std::array<float, 16>>(
                    source.inverseBindMatrices, TINYGLTF_TYPE_MAT4, "inverse bind matrix");
            if (matrices.size() < skin.joints.size()) Fail("skin has fewer bind matrices than joints");
            matrices.resize(skin.joints.size());
            skin.inverseBindMatrices = std::move(matrices);
        } else {
            std::array<float, 16> identity{};
            identity[0] = identity[5] = identity[10] = identity[15] = 1.0f;
            skin.inverseBindMatrices.assign(skin.joints.size(), identity);
        }
        package.skins.push_back(std::move(skin));
    }

    std::vector<int> parents(model.nodes.size(), -1);
    for (std::size_t i = 0; i < model.nodes.size(); ++i) {
        const tinygltf::Node& source = model.nodes[i];
        platform::PackageNode node;
        node.name = source.name;
        CheckIndex(source.mesh, model.meshes.size(), "mesh");
        CheckIndex(source.skin, model.skins.size(), "skin");
        node.mesh = source.mesh;
        node.skin = source.skin;
        if (source.matrix.size() == 16) Fail("node \"" + source.name + "\" uses a matrix instead of translation, rotation and scale");
        if (source.translation.size() == 3) {
            for (int c = 0; c < 3; ++c) node.translation[c] = static_cast<float>(source.translation[c]);
        }
        if (source.rotation.size() == 4) {
            for (int c = 0; c < 4; ++c) node.rotation[c] = static_cast<float>(source.rotation[c]);
        }
        if (source.scale.size() == 3) {
            for (int c = 0; c < 3; ++c) node.scale[c] = static_cast<float>(source.scale[c]);
        }
        for (int child : source.children) {
            if (child < 0 || static_cast<std::size_t>(child) >= model.nodes.size() ||
                    static_cast<std::size_t>(child) == i || parents[static_cast<std::size_t>(child)] != -1) {
                Fail("node \"" + source.name + "\" has an invalid child");
            }
            parents[static_cast<std::size_t>(child)] = static_cast<int>(i);
            node.children.push_back(child);
        }
        if (source.extras.IsObject() && source.extras.Has("xRReferenceImage") &&
                source.extras.Get("xRReferenceImage").IsString()) {
            node.referenceImage = source.extras.Get("xRReferenceImage").Get<std::string>();
        }
        package.nodes.push_back(std::move(node));
    }
    // Every node must reach a root without a cycle.
    for (std::size_t i = 0; i < parents.size(); ++i) {
        std::size_t steps = 0;
        for (int at = static_cast<int>(i); at != -1; at = parents[static_cast<std::size_t>(at)]) {
            if (++steps > parents.size()) Fail("the node hierarchy has a cycle");
        }
    }

    int sceneIndex = model.defaultScene >= 0 ? model.defaultScene : 0;
    if (!model.scenes.empty()) {
        if (static_cast<std::size_t>(sceneIndex) >= model.scenes.size()) Fail("the default scene does not exist");
        for (int root : model.scenes[static_cast<std::size_t>(sceneIndex)].nodes) {
            if (root < 0 || static_cast<std::size_t>(root) >= model.nodes.size() ||
                    parents[static_cast<std::size_t>(root)] != -1) {
                Fail("the scene names an invalid root node");
            }
            package.models.push_back(root);
        }
    }
    return package;
}

platform::HttpBodyDecoder PackageBodyDecoder(const platform::PackageReader& reader, std::string name) {
    return [&reader, name = std::move(name)](const std::vector<std::uint8_t>& body) {
        return std::any(std::make_shared<const platform::PackageData>(reader.Read(body, name)));
    };
}

}  // namespace engine::io
