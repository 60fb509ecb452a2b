// Writing glTF 2.0 binary files (.glb).
#include "app/package_generator/glb_writer.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace tools {
namespace {

// Assembles a glTF document as JSON while collecting the raw bytes of images, vertices and
// matrices in one buffer, then packs both into a single .glb file. The add methods append an entry
// and return its index, and later entries refer to earlier ones by that index, so an image comes
// before its texture, a texture before its material, a material before the mesh, and nodes before
// their children are linked. Binary data passes through AddView, which places the bytes, and all
// but images also through AddAccessor, which describes their layout. Finish works on copies and
// leaves the writer unchanged.
constexpr int FLOAT = 5126;
constexpr int UNSIGNED_SHORT = 5123;
constexpr int ARRAY_BUFFER = 34962;
constexpr int ELEMENT_ARRAY_BUFFER = 34963;

// Writes the lowest byte first whatever the machine's byte order, as the GLB format demands:
// 0x46546C67 becomes 67 6C 54 46, which reads "glTF".
void AppendU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

GlbWriter::GlbWriter() {
    // The single scene exists from the start because SetSceneRoots writes into entry 0. Lists not
    // named here, such as meshes or accessors, come into being with their first push_back and are
    // absent from the file otherwise.
    document_ = {
            {"asset", {{"version", "2.0"}, {"generator", "orbisnap-package-generator"}}},
            {"scene", 0},
            {"scenes", nlohmann::json::array({nlohmann::json{{"nodes", nlohmann::json::array()}}})},
            {"nodes", nlohmann::json::array()},
    };
}

int GlbWriter::AddView(const void* data, std::size_t bytes, int target) {
    while (buffer_.size() % 4 != 0) buffer_.push_back(0);
    // The offset is taken after the padding, so each view starts on a multiple of 4: with 10 bytes
    // in the buffer, two zeros are added and the view starts at 12. Its byteLength counts only the
    // real data.
    const std::size_t offset = buffer_.size();
    const auto* begin = static_cast<const std::uint8_t*>(data);
    buffer_.insert(buffer_.end(), begin, begin + bytes);
    nlohmann::json view = {{"buffer", 0}, {"byteOffset", offset}, {"byteLength", bytes}};
    // Zero stands for no target, as used for images and inverse bind matrices, which are not
    // vertex or index data.
    if (target != 0) view["target"] = target;
    document_["bufferViews"].push_back(view);
    return static_cast<int>(document_["bufferViews"].size()) - 1;
}

int GlbWriter::AddAccessor(int view, int componentType, std::size_t count, const char* type,
        nlohmann::json min, nlohmann::json max) {
    nlohmann::json accessor = {{"bufferView", view}, {"componentType", componentType},
            {"count", count}, {"type", type}};
    if (!min.is_null()) accessor["min"] = min;
    if (!max.is_null()) accessor["max"] = max;
    document_["accessors"].push_back(accessor);
    return static_cast<int>(document_["accessors"].size()) - 1;
}

int GlbWriter::AddImage(const std::string& name, const std::vector<std::uint8_t>& png) {
    const int view = AddView(png.data(), png.size(), 0);
    document_["images"].push_back(
            {{"name", name}, {"bufferView", view}, {"mimeType", "image/png"}});
    return static_cast<int>(document_["images"].size()) - 1;
}

int GlbWriter::AddTexture(int image) {
    // All textures share sampler 0, which is created with the first texture.
    if (!document_.contains("samplers")) {
        document_["samplers"] = nlohmann::json::array(
                {{{"magFilter", 9729}, {"minFilter", 9987}, {"wrapS", 10497}, {"wrapT", 10497}}});
    }
    document_["textures"].push_back({{"sampler", 0}, {"source", image}});
    return static_cast<int>(document_["textures"].size()) - 1;
}

int GlbWriter::AddMaterial(const std::string& name, int baseColorTexture, int normalTexture,
        std::array<float, 4> baseColor) {
    nlohmann::json pbr = {
            {"baseColorFactor", baseColor}, {"metallicFactor", 0.0}, {"roughnessFactor", 0.6}};
    // A negative index means no texture, and the entry is left out because glTF has no index for
    // "none".
    if (baseColorTexture >= 0) pbr["baseColorTexture"] = {{"index", baseColorTexture}};
    nlohmann::json material = {{"name", name}, {"pbrMetallicRoughness", pbr}};
    if (normalTexture >= 0) material["normalTexture"] = {{"index", normalTexture}};
    document_["materials"].push_back(material);
    return static_cast<int>(document_["materials"].size()) - 1;
}

int GlbWriter::AddMesh(const std::string& name, const std::vector<MeshPart>& parts) {
    nlohmann::json primitives = nlohmann::json::array();
    for (const MeshPart& part : parts) {
        // Starting from the opposite extremes makes the first vertex replace all six values. glTF
        // requires these bounds for positions, so a part should have at least one.
        std::array<float, 3> low = {std::numeric_limits<float>::max(),
                std::numeric_limits<float>::max(), std::numeric_limits<float>::max()};
        std::array<float, 3> high = {-low[0], -low[1], -low[2]};
        for (const auto& p : part.positions) {
            for (int c = 0; c < 3; ++c) {
                low[c] = std::min(low[c], p[c]);
                high[c] = std::max(high[c], p[c]);
            }
        }
        nlohmann::json attributes;
        // A position is three 4-byte floats, hence 12 bytes: 24 vertices make a view of 288 bytes.
        attributes["POSITION"] = AddAccessor(
                AddView(part.positions.data(), part.positions.size() * 12, ARRAY_BUFFER), FLOAT,
                part.positions.size(), "VEC3", low, high);
        if (!part.normals.empty()) {
            attributes["NORMAL"] = AddAccessor(
                    AddView(part.normals.data(), part.normals.size() * 12, ARRAY_BUFFER), FLOAT,
                    part.normals.size(), "VEC3");
        }
        if (!part.uvs.empty()) {
            attributes["TEXCOORD_0"] =
                    AddAccessor(AddView(part.uvs.data(), part.uvs.size() * 8, ARRAY_BUFFER), FLOAT,
                            part.uvs.size(), "VEC2");
        }
        // Joints decide for both attributes, so a skinned part must fill weights too, with one
        // entry per vertex.
        if (!part.joints.empty()) {
            attributes["JOINTS_0"] =
                    AddAccessor(AddView(part.joints.data(), part.joints.size() * 8, ARRAY_BUFFER),
                            UNSIGNED_SHORT, part.joints.size(), "VEC4");
            attributes["WEIGHTS_0"] = AddAccessor(
                    AddView(part.weights.data(), part.weights.size() * 16, ARRAY_BUFFER), FLOAT,
                    part.weights.size(), "VEC4");
        }
        // The empty case is split off because max_element would return the end iterator, which
        // must not be dereferenced.
        const std::uint16_t maxIndex = part.indices.empty()
                ? 0
                : *std::max_element(part.indices.begin(), part.indices.end());
        const std::uint16_t minIndex = part.indices.empty()
                ? 0
                : *std::min_element(part.indices.begin(), part.indices.end());
        // The braces turn each bound into a one-element array, the form glTF expects, e.g. [0] and
        // [23].
        const int indices = AddAccessor(
                AddView(part.indices.data(), part.indices.size() * 2, ELEMENT_ARRAY_BUFFER),
                UNSIGNED_SHORT, part.indices.size(), "SCALAR", {minIndex}, {maxIndex});
        nlohmann::json primitive = {{"attributes", attributes}, {"indices", indices}, {"mode", 4}};
        if (part.material >= 0) primitive["material"] = part.material;
        primitives.push_back(primitive);
    }
    document_["meshes"].push_back({{"name", name}, {"primitives", primitives}});
    return static_cast<int>(document_["meshes"].size()) - 1;
}

int GlbWriter::AddNode(nlohmann::json node) {
    document_["nodes"].push_back(std::move(node));
    return static_cast<int>(document_["nodes"].size()) - 1;
}

void GlbWriter::AddChild(int parent, int child) {
    // The children list is created by the first child; the parent must be an index that AddNode
    // returned.
    document_["nodes"][static_cast<std::size_t>(parent)]["children"].push_back(child);
}

int GlbWriter::AddSkin(const std::string& name, const std::vector<int>& joints,
        const std::vector<std::array<float, 16>>& inverseBindMatrices, int skeleton) {
    // Each matrix is 16 floats, or 64 bytes. Matrices must follow the order of the joints list,
    // and the JOINTS_0 values of a mesh are positions in that list, not node indices.
    const int matrices =
            AddAccessor(AddView(inverseBindMatrices.data(), inverseBindMatrices.size() * 64, 0),
                    FLOAT, inverseBindMatrices.size(), "MAT4");
    document_["skins"].push_back({{"name", name}, {"joints", joints},
            {"inverseBindMatrices", matrices}, {"skeleton", skeleton}});
    return static_cast<int>(document_["skins"].size()) - 1;
}

void GlbWriter::SetSceneRoots(const std::vector<int>& roots) {
    // Replaces the earlier roots rather than adding to them.
    document_["scenes"][0]["nodes"] = roots;
}

std::vector<std::uint8_t> WrapGlb(const std::string& json, const std::vector<std::uint8_t>& bin) {
    // The JSON is padded with spaces, which keep it valid text, while the binary part takes zeros.
    std::string text = json;
    while (text.size() % 4 != 0) text.push_back(' ');
    std::vector<std::uint8_t> data = bin;
    while (data.size() % 4 != 0) data.push_back(0);
    std::vector<std::uint8_t> out;
    AppendU32(out, 0x46546C67);  // "glTF"
    AppendU32(out, 2);
    // The 20 bytes are the 12-byte file header plus the JSON chunk's 8-byte header. With 100 bytes
    // of text and 50 of data padded to 52, the total is 20 + 100 + 8 + 52 = 180.
    AppendU32(out,
            static_cast<std::uint32_t>(20 + text.size() + (data.empty() ? 0 : 8 + data.size())));
    AppendU32(out, static_cast<std::uint32_t>(text.size()));
    AppendU32(out, 0x4E4F534A);  // "JSON"
    out.insert(out.end(), text.begin(), text.end());
    if (!data.empty()) {
        AppendU32(out, static_cast<std::uint32_t>(data.size()));
        AppendU32(out, 0x004E4942);  // "BIN\0"
        out.insert(out.end(), data.begin(), data.end());
    }
    return out;
}

std::vector<std::uint8_t> GlbWriter::Finish() const {
    nlohmann::json document = document_;
    std::vector<std::uint8_t> bin = buffer_;
    while (bin.size() % 4 != 0) bin.push_back(0);
    // The length is read after padding, so it matches the chunk that WrapGlb writes. Without
    // binary data both the buffers entry and the chunk are left out.
    if (!bin.empty()) document["buffers"] = nlohmann::json::array({{{"byteLength", bin.size()}}});
    return WrapGlb(document.dump(), bin);
}

}  // namespace tools
