// Value types of the graphics layer: typed resource handles, texture formats, meshes, cameras.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/scene/math.h"

namespace platform::gfx {

/// A typed 32-bit id of a resource that the graphics device owns. The invalid value is the
/// maximum; moving from a handle leaves it invalid. Only the device holds the real object.
template <typename Tag>
struct Handle {
    static constexpr std::uint32_t INVALID = 0xffffffffu;
    std::uint32_t id = INVALID;

    Handle() = default;
    explicit Handle(std::uint32_t value) : id(value) {}
    Handle(const Handle&) = default;
    Handle& operator=(const Handle&) = default;
    Handle(Handle&& other) noexcept : id(other.id) { other.id = INVALID; }
    Handle& operator=(Handle&& other) noexcept {
        id = other.id;
        if (&other != this) other.id = INVALID;
        return *this;
    }

    bool valid() const { return id != INVALID; }
    explicit operator bool() const { return valid(); }
    bool operator==(const Handle&) const = default;
};

struct TextureTag;
struct ShaderTag;
struct MaterialTag;
struct MeshTag;
struct ComputeProgramTag;
struct GpuBufferTag;
struct FenceTag;
using TextureHandle = Handle<TextureTag>;
using ShaderHandle = Handle<ShaderTag>;
using MaterialHandle = Handle<MaterialTag>;
using MeshHandle = Handle<MeshTag>;
using ComputeProgramHandle = Handle<ComputeProgramTag>;
using GpuBufferHandle = Handle<GpuBufferTag>;
using FenceHandle = Handle<FenceTag>;

/// A failure of the graphics driver: a GL error, a shader that does not compile or link (what()
/// carries the driver's log text), a missing shader or kernel, an unusable context.
class GraphicsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Pixel formats of textures. Pixels are tightly packed, rows bottom to top.
enum class TextureFormat {
    RGBA8,       ///< 4 bytes per pixel
    RGB8,        ///< 3 bytes per pixel
    R8,          ///< 1 byte per pixel
    RGBA_FLOAT,  ///< 4 floats per pixel
    R_FLOAT,     ///< 1 float per pixel
};

inline std::size_t BytesPerPixel(TextureFormat format) {
    switch (format) {
        case TextureFormat::RGBA8:
            return 4;
        case TextureFormat::RGB8:
            return 3;
        case TextureFormat::R8:
            return 1;
        case TextureFormat::RGBA_FLOAT:
            return 16;
        case TextureFormat::R_FLOAT:
            return 4;
    }
    return 0;
}

inline const char* TextureFormatName(TextureFormat format) {
    switch (format) {
        case TextureFormat::RGBA8:
            return "RGBA8";
        case TextureFormat::RGB8:
            return "RGB8";
        case TextureFormat::R8:
            return "R8";
        case TextureFormat::RGBA_FLOAT:
            return "RGBA_FLOAT";
        case TextureFormat::R_FLOAT:
            return "R_FLOAT";
    }
    return "UNKNOWN";
}

enum class FilterMode { POINT, BILINEAR };
enum class WrapMode { CLAMP, REPEAT };

/// How a texture is made. A render target is a texture that can be drawn into; it may carry a
/// depth buffer and multisampling (resolved into the texture before it is sampled or read), and
/// random write lets compute kernels write it as an image.
struct TextureDesc {
    int width = 0;
    int height = 0;
    TextureFormat format = TextureFormat::RGBA8;
    bool renderTarget = false;
    bool depth = false;
    /// Samples per pixel of a render target (1 = none; 2, 4, 8).
    int samples = 1;
    bool randomWrite = false;
    FilterMode filter = FilterMode::BILINEAR;
    WrapMode wrap = WrapMode::CLAMP;

    std::size_t ByteSize() const {
        return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                BytesPerPixel(format);
    }
    bool operator==(const TextureDesc&) const = default;

    static TextureDesc Texture(int w, int h, TextureFormat f = TextureFormat::RGBA8) {
        TextureDesc desc;
        desc.width = w;
        desc.height = h;
        desc.format = f;
        return desc;
    }
    static TextureDesc Target(
            int w, int h, TextureFormat f = TextureFormat::RGBA8, bool withDepth = false) {
        TextureDesc desc = Texture(w, h, f);
        desc.renderTarget = true;
        desc.depth = withDepth;
        return desc;
    }
};

/// A picture in processor memory: tightly packed pixels, rows bottom to top (the engine's order).
struct Image {
    int width = 0;
    int height = 0;
    TextureFormat format = TextureFormat::RGBA8;
    std::vector<std::uint8_t> pixels;

    std::size_t RowBytes() const { return static_cast<std::size_t>(width) * BytesPerPixel(format); }
};

/// An integer pixel rectangle: lower-left corner (x, y) and size, y up.
struct RectInt {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const RectInt&) const = default;
};

/// What a mesh's indices describe.
enum class MeshTopology { TRIANGLES, LINES, POINTS };

/// Axis-aligned bounds of a mesh.
struct Bounds {
    Vector3 center{0.0f};
    Vector3 extents{0.0f};
    Vector3 min() const { return center - extents; }
    Vector3 max() const { return center + extents; }
};

/// Joints a skinned draw may move: the length of the joint matrix array of the "Standard"
/// shader (64 matrices = 1024 uniform floats, what every GL 4.3 and GLES 3 device offers).
inline constexpr std::size_t MAX_SKIN_JOINTS = 64;

/// Vertex and index data of a mesh. `normals`, `uvs` and `colors` are empty or one per vertex.
/// A skinned mesh also has `joints` and `weights`, one per vertex: up to four joint indices
/// (whole numbers 0 ... MAX_SKIN_JOINTS - 1, into the draw's joint matrices) and their weights.
struct MeshData {
    std::vector<Vector3> positions;
    std::vector<Vector3> normals;
    std::vector<Vector2> uvs;
    std::vector<Color> colors;
    std::vector<Vector4> joints;
    std::vector<Vector4> weights;
    std::vector<std::uint32_t> indices;
    MeshTopology topology = MeshTopology::TRIANGLES;
    Bounds bounds;

    /// Smooth normals: each vertex gets the normalised sum of the area-weighted normals of the
    /// triangles that use it (triangle meshes; other topologies get no normals). Indices out of
    /// range throw std::out_of_range.
    void RecalculateNormals() {
        normals.assign(positions.size(), Vector3(0.0f));
        if (topology != MeshTopology::TRIANGLES) {
            normals.clear();
            return;
        }
        for (std::size_t i = 0; i + 2 < indices.size(); i += 3) {
            const std::uint32_t a = indices[i], b = indices[i + 1], c = indices[i + 2];
            if (a >= positions.size() || b >= positions.size() || c >= positions.size()) {
                throw std::out_of_range("mesh index out of range at " + std::to_string(i));
            }
            const Vector3 n = glm::cross(positions[b] - positions[a], positions[c] - positions[a]);
            normals[a] += n;
            normals[b] += n;
            normals[c] += n;
        }
        for (Vector3& n : normals) {
            const float length = glm::length(n);
            n = length > 0.0f ? n / length : Vector3(0.0f, 1.0f, 0.0f);
        }
    }

    /// Bounds of all positions (zero bounds at the origin for an empty mesh).
    void RecalculateBounds() {
        if (positions.empty()) {
            bounds = {};
            return;
        }
        Vector3 lo = positions[0], hi = positions[0];
        for (const Vector3& p : positions) {
            lo = glm::min(lo, p);
            hi = glm::max(hi, p);
        }
        bounds.center = (lo + hi) * 0.5f;
        bounds.extents = (hi - lo) * 0.5f;
    }
};

/// One thing to draw: a mesh with a material at a world transform, on a layer (0 ... 31).
/// A skinned mesh takes `joints`: joint matrices from the mesh's bind space to its object space
/// (jointWorld × inverse bind matrix, seen from the object), at most MAX_SKIN_JOINTS; without
/// them it draws in its bind pose.
struct DrawItem {
    DrawItem() = default;
    DrawItem(MeshHandle mesh, MaterialHandle material, const Matrix4x4& world, int layer,
            std::shared_ptr<const std::vector<Matrix4x4>> joints = nullptr)
            : mesh(mesh),
              material(material),
              world(world),
              layer(layer),
              joints(std::move(joints)) {}

    MeshHandle mesh;
    MaterialHandle material;
    Matrix4x4 world{1.0f};
    int layer = 0;
    std::shared_ptr<const std::vector<Matrix4x4>> joints;
};

enum class CameraClear { NOTHING, DEPTH, COLOR_AND_DEPTH };

/// A camera rendering into a target. Matrices follow the GL clip convention (a right-handed view
/// space looking down -z, as glm::lookAt and glm::perspective make them).
struct Camera {
    Matrix4x4 view{1.0f};
    Matrix4x4 projection{1.0f};
    /// Invalid = the screen.
    TextureHandle target;
    CameraClear clear = CameraClear::COLOR_AND_DEPTH;
    Color clearColor{0.0f, 0.0f, 0.0f, 1.0f};
    /// Layers drawn: bit n = layer n.
    std::uint32_t cullingMask = 0xffffffffu;
    /// Normalised viewport of the target (x, y, width, height).
    Rect viewport{0.0f, 0.0f, 1.0f, 1.0f};
};

/// The directional light and ambient term that lit shaders ("Standard") use.
struct Lighting {
    /// Direction the light travels, world space.
    Vector3 direction{-0.3f, -1.0f, -0.4f};
    Color color{1.0f, 1.0f, 1.0f, 1.0f};
    Color ambient{0.25f, 0.25f, 0.25f, 1.0f};
};

}  // namespace platform::gfx
