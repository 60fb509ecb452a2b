// Writing glTF 2.0 binary files (.glb): JSON chunk plus one binary buffer chunk.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tools {

/// Vertex data of one triangle list.
struct MeshPart {
    std::vector<std::array<float, 3>> positions;
    std::vector<std::array<float, 3>> normals;
    std::vector<std::array<float, 2>> uvs;
    std::vector<std::array<std::uint16_t, 4>> joints;
    std::vector<std::array<float, 4>> weights;
    std::vector<std::uint16_t> indices;
    int material = -1;
};

/// A glTF binary file from a JSON text and an optional binary chunk (both padded to 4 bytes).
std::vector<std::uint8_t> WrapGlb(
        const std::string& json, const std::vector<std::uint8_t>& bin = {});

/// Builds one glTF document with a single binary buffer; every add returns the new index.
class GlbWriter {
public:
    GlbWriter();

    int AddImage(const std::string& name, const std::vector<std::uint8_t>& png);
    /// A texture of `image` with linear filtering and repeat wrapping.
    int AddTexture(int image);
    /// Material with base colour texture (or -1) and normal texture (or -1).
    int AddMaterial(const std::string& name, int baseColorTexture, int normalTexture,
            std::array<float, 4> baseColor = {1, 1, 1, 1});
    int AddMesh(const std::string& name, const std::vector<MeshPart>& parts);
    /// Node from a JSON object (name, translation, rotation, mesh, skin, children, extras).
    int AddNode(nlohmann::json node);
    /// Adds `child` to the children of `parent`.
    void AddChild(int parent, int child);
    int AddSkin(const std::string& name, const std::vector<int>& joints,
            const std::vector<std::array<float, 16>>& inverseBindMatrices, int skeleton);
    void SetSceneRoots(const std::vector<int>& roots);

    /// The finished file.
    std::vector<std::uint8_t> Finish() const;

private:
    int AddView(const void* data, std::size_t bytes, int target);
    int AddAccessor(int view, int componentType, std::size_t count, const char* type,
            nlohmann::json min = nullptr, nlohmann::json max = nullptr);

    nlohmann::json document_;
    std::vector<std::uint8_t> buffer_;
};

}  // namespace tools
