// Packages that probe the package reader's limits.
#include "app/package_generator/hostile_packages.h"

#include <array>

#include <nlohmann/json.hpp>

#include "app/package_generator/glb_writer.h"
#include "app/package_generator/sample_content.h"

namespace tools {
namespace {

// Builds GLB packages in memory whose JSON is very deep, cyclic, or claims far more than the bytes
// hold. The text builders start from ASSET, splice in their own part and hand the whole to
// WrapGlb, the picture builder adding a PNG as binary data. The skinned triangle is assembled
// through GlbWriter instead. Arguments go into the package without a range check, so callers must
// keep the lower limits noted below.
const char* const ASSET = R"("asset":{"version":"2.0"})";

void AppendBigEndian(std::vector<std::uint8_t>& out, std::uint32_t value) {
    // The highest byte goes first, as PNG stores its integers: 8192 (0x2000) is appended as 00 00
    // 20 00.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        // Subtracting the low bit from zero gives a mask of all ones or all zeros, so the
        // polynomial is applied without a branch. Bits are taken lowest first, the reflected form
        // PNG uses.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

/// Signature, an IHDR chunk claiming `side` × `side` RGBA pixels, and IEND.
std::vector<std::uint8_t> PngHeader(int side) {
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // Appends to the captured `png`, so chunks land in call order. `type` must have four
    // characters; its terminating null is not copied.
    auto chunk = [&png](const char* type, const std::vector<std::uint8_t>& data) {
        AppendBigEndian(png, static_cast<std::uint32_t>(data.size()));
        const std::size_t start = png.size();
        png.insert(png.end(), type, type + 4);
        png.insert(png.end(), data.begin(), data.end());
        // The checksum covers the type and the data but not the length, which is why `start` is
        // taken after the length was written.
        AppendBigEndian(png, Crc32(png.data() + start, png.size() - start));
    };
    std::vector<std::uint8_t> header;
    AppendBigEndian(header, static_cast<std::uint32_t>(side));
    AppendBigEndian(header, static_cast<std::uint32_t>(side));
    // Bit depth 8, colour type 6 (RGBA), then the standard compression and filter methods and no
    // interlacing.
    header.insert(header.end(), {8, 6, 0, 0, 0});
    chunk("IHDR", header);
    chunk("IEND", {});
    return png;
}

}  // namespace

// The brackets are written as text, so nothing is nested in memory here: depth 3 gives [[[]]].
// `depth` must be at least 1, or no value follows the "extras" key.
std::vector<std::uint8_t> MakeDeepExtrasPackage(int depth) {
    const std::size_t levels = static_cast<std::size_t>(depth);
    return WrapGlb(std::string("{") + ASSET + R"(,"nodes":[{"name":"Deep","extras":)" +
            std::string(levels, '[') + std::string(levels, ']') +
            R"(}],"scenes":[{"nodes":[0]}]})");
}

// `count` is pasted in unquoted, so a form such as 1e15 reaches the reader as written. Component
// type 5126 is a float, so 200000000 VEC3 elements stand for 2.4 GB from a few hundred bytes of
// JSON.
std::vector<std::uint8_t> MakeZeroAccessorPackage(const std::string& count) {
    return WrapGlb(std::string("{") + ASSET + R"(,"accessors":[{"componentType":5126,"count":)" +
            count +
            R"(,"type":"VEC3"}],"meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],)"
            R"("nodes":[{"mesh":0}],"scenes":[{"nodes":[0]}]})");
}

std::vector<std::uint8_t> MakeNodeChainPackage(int nodes) {
    nlohmann::json list = nlohmann::json::array();
    for (int i = 0; i < nodes; ++i) {
        nlohmann::json node = {{"name", "n" + std::to_string(i)}};
        // The last node gets no children, which ends the chain: with 3 nodes, n0 holds [1], n1
        // holds [2] and n2 none. The scene lists node 0, so at least one node is needed.
        if (i + 1 < nodes) node["children"] = {i + 1};
        list.push_back(std::move(node));
    }
    return WrapGlb(std::string("{") + ASSET + R"(,"nodes":)" + list.dump() +
            R"(,"scenes":[{"nodes":[0]}]})");
}

// The children run 0 to 1 to 2 and back to 0. As each node has a parent, a search for parentless
// nodes finds none, and no scene names one either.
std::vector<std::uint8_t> MakeNodeRingPackage() {
    return WrapGlb(std::string("{") + ASSET +
            R"(,"nodes":[{"name":"a","children":[1]},{"name":"b","children":[2]},{"name":"c","children":[0]}]})");
}

std::vector<std::uint8_t> MakeDataUriBufferPackage(std::size_t bytes) {
    // Zero bytes are "A" in base64: every 3 bytes take 4 characters.
    const std::string data((bytes + 2) / 3 * 4, 'A');
    // `byteLength` keeps the exact count while the text is in whole groups: 4 bytes take 8
    // characters, which decode to 6. For 49152 bytes the text is 65536 characters.
    return WrapGlb(std::string("{") + ASSET + R"(,"buffers":[{"byteLength":)" +
            std::to_string(bytes) + R"(,"uri":"data:application/octet-stream;base64,)" + data +
            R"("}]})");
}

std::vector<std::uint8_t> MakePicturePackage(int side, int count, bool headerOnly) {
    std::vector<std::uint8_t> png;
    if (headerOnly) {
        png = PngHeader(side);
    } else {
        Picture picture;
        picture.width = picture.height = side;
        picture.rgba.assign(
                static_cast<std::size_t>(side) * static_cast<std::size_t>(side) * 4, 200);
        png = EncodePng(picture);
    }
    nlohmann::json images = nlohmann::json::array();
    for (int i = 0; i < count; ++i) {
        images.push_back({{"name", "picture" + std::to_string(i)}, {"bufferView", 0},
                {"mimeType", "image/png"}});
    }
    // The buffer length is rounded up to a multiple of 4, like a GLB binary chunk, while the view
    // keeps the exact size. The header-only PNG has 45 bytes, so the buffer claims 48.
    const std::size_t padded = (png.size() + 3) / 4 * 4;
    return WrapGlb(std::string("{") + ASSET + R"(,"buffers":[{"byteLength":)" +
                    std::to_string(padded) + R"(}],"bufferViews":[{"buffer":0,"byteLength":)" +
                    std::to_string(png.size()) + R"(}],"images":)" + images.dump() + "}",
            png);
}

std::vector<std::uint8_t> MakeSkinnedTrianglePackage(
        int joints, std::uint16_t vertexJoint, float weight) {
    GlbWriter glb;
    MeshPart part;
    part.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    part.normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    // The joint index and weight are stored as given. An index equal to `joints` or above names a
    // bone the skin does not have, as 2 does with two bones.
    part.joints.assign(3, {vertexJoint, 0, 0, 0});
    part.weights.assign(3, {weight, 0, 0, 0});
    part.indices = {0, 1, 2};
    const int root = glb.AddNode({{"name", "Model"}});
    std::vector<int> bones;
    std::vector<std::array<float, 16>> inverseBind;
    for (int i = 0; i < joints; ++i) {
        bones.push_back(glb.AddNode({{"name", "Bone" + std::to_string(i)}}));
        glb.AddChild(i == 0 ? root : bones[static_cast<std::size_t>(i) - 1], bones.back());
        // The bones get no translation or rotation, so an identity matrix is the right inverse
        // bind for them. `joints` must be at least 1, because the skin below takes bones[0].
        inverseBind.push_back({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    }
    const int skin = glb.AddSkin("Skin", bones, inverseBind, bones[0]);
    glb.AddChild(root,
            glb.AddNode({{"name", "Body"}, {"mesh", glb.AddMesh("Body", {part})}, {"skin", skin}}));
    glb.SetSceneRoots({root});
    return glb.Finish();
}

}  // namespace tools
