// The sample content of the content server, made entirely in code.
#include "app/package_generator/sample_content.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <stdexcept>

#include <sodium.h>
#include <stb_image_write.h>
#include <nlohmann/json.hpp>

#include "app/package_generator/glb_writer.h"

namespace tools {
namespace {

using Json = nlohmann::json;
// Paints textures and pictures from formulas, builds four GLB packages out of boxes, and writes
// them with JSON account and asset lists as a folder tree. Pictures pass from Paint through
// EncodePng, either into a package by way of TexturedMaterial or to disk by way of WriteFile.
// Meshes start as Box parts, which the robot joins into skinned parts. WriteSampleContent ties it
// together: it builds the packages, asks the optional renderer for previews and writes the lists
// that refer to those files by name. Failures to encode, hash or write are thrown to the caller.
constexpr float PI = 3.14159265358979f;

struct Rgb {
    float r, g, b;
};

std::uint8_t Byte(float v) {
    return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f);
}

// Calls `shade` once per pixel, row by row from the top, and stores an opaque result. Shade
// functions get u growing to the right and v growing downwards, both strictly between 0 and 1.
template <typename Shade>
Picture Paint(int width, int height, Shade shade) {
    Picture picture{
            width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The half samples the middle of the pixel: in a picture 4 wide, the first column has
            // u = 0.125 and the last 0.875.
            const float u = (x + 0.5f) / width;
            const float v = (y + 0.5f) / height;
            const Rgb c = shade(u, v);
            std::uint8_t* p = &picture.rgba[(static_cast<std::size_t>(y) * width + x) * 4];
            p[0] = Byte(c.r);
            p[1] = Byte(c.g);
            p[2] = Byte(c.b);
            p[3] = 255;
        }
    }
    return picture;
}

// Gives `a` at t = 0 and `b` at t = 1. `t` is not clamped, so values outside that range continue
// the line past either colour, and Byte cuts off the excess when the pixel is stored.
Rgb Mix(Rgb a, Rgb b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

/// Brushed panels with rivets: a base colour texture.
Picture PanelTexture(Rgb base, Rgb accent) {
    return Paint(256, 256, [&](float u, float v) {
        // Varies quickly with v and slowly with u, which makes slightly wavy horizontal lines. The
        // offset stays within 0.06 of the colour.
        const float grain = 0.06f * std::sin(v * 180.0f + std::sin(u * 23.0f) * 2.0f);
        // The picture is split into 4 by 4 panels of 64 pixels. A seam covers the first 3 percent
        // of a panel, which is its first two pixel columns and rows, and darkens them to 55
        // percent.
        const float seam = (std::fmod(u * 4.0f, 1.0f) < 0.03f || std::fmod(v * 4.0f, 1.0f) < 0.03f)
                ? 0.55f
                : 1.0f;
        // A rivet sits 12 percent in from the panel's left and top edge. The squared limit 0.0025
        // is a radius of 0.05 panels, about 3 pixels.
        const float du = std::fmod(u * 4.0f, 1.0f) - 0.12f;
        const float dv = std::fmod(v * 4.0f, 1.0f) - 0.12f;
        const bool rivet = du * du + dv * dv < 0.0025f;
        // The sine is 0 at the sides and 1 in the middle, so the mix runs from half accent at the
        // edges to full accent in the centre.
        Rgb c = Mix(base, accent, 0.5f + 0.5f * std::sin(u * PI));
        if (rivet) c = accent;
        return Rgb{(c.r + grain) * seam, (c.g + grain) * seam, (c.b + grain) * seam};
    });
}

/// A tangent-space normal map of soft bumps in a grid.
Picture BumpTexture(float frequency) {
    return Paint(256, 256, [&](float u, float v) {
        // Slopes along u and v, each repeating `frequency` times across the picture. A whole
        // number makes the left and right, and the top and bottom, edges meet without a jump.
        const float dx = 0.35f * std::cos(u * frequency * 2.0f * PI);
        const float dy = 0.35f * std::cos(v * frequency * 2.0f * PI);
        const float length = std::sqrt(dx * dx + dy * dy + 1.0f);
        // Moves components from the range -1 to 1 into 0 to 1 for storage. A flat spot (0, 0, 1)
        // becomes the bytes 128, 128, 255, and the steepest slope along u alone gives a red of
        // about 170.
        return Rgb{(dx / length) * 0.5f + 0.5f, (dy / length) * 0.5f + 0.5f,
                (1.0f / length) * 0.5f + 0.5f};
    });
}

/// A picture with many distinct corners and blobs, as image tracking needs.
Picture ReferencePicture() {
    Picture picture = Paint(512, 512, [](float u, float v) {
        return Mix({0.95f, 0.93f, 0.85f}, {0.8f, 0.86f, 0.95f}, u * v);
    });
    // The fixed seed makes each call in one build paint the same shapes, which
    // PosterReferencePicture relies on to match the picture inside the poster package. Adding,
    // removing or reordering a draw below changes all shapes after it.
    std::mt19937 random(20261222);
    std::uniform_int_distribution<int> position(0, 511);
    std::uniform_int_distribution<int> side(12, 70);
    std::uniform_real_distribution<float> colour(0.0f, 1.0f);
    for (int shape = 0; shape < 90; ++shape) {
        const int x0 = position(random);
        const int y0 = position(random);
        const int w = side(random);
        const int h = side(random);
        // Values in braces are evaluated from left to right, so the three draws have a fixed
        // order. Green is held to 60 percent.
        const Rgb c = {colour(random), colour(random) * 0.6f, colour(random)};
        // Shapes 0, 3, 6 and so on are ellipses, 30 of the 90; the others fill their whole
        // rectangle. Later shapes cover earlier ones.
        const bool round = shape % 3 == 0;
        // Shapes that run over the right or bottom edge are cut there: y0 = 500 with h = 70 stops
        // after row 511.
        for (int y = std::max(0, y0); y < std::min(512, y0 + h); ++y) {
            for (int x = std::max(0, x0); x < std::min(512, x0 + w); ++x) {
                if (round) {
                    // Scales the pixel's place to about -1 to 1 across the shape's box, so the
                    // unit circle test below leaves an ellipse that fits the box.
                    const float rx = (x - x0 - w / 2.0f) / (w / 2.0f);
                    const float ry = (y - y0 - h / 2.0f) / (h / 2.0f);
                    if (rx * rx + ry * ry > 1.0f) continue;
                }
                std::uint8_t* p = &picture.rgba[(static_cast<std::size_t>(y) * 512 + x) * 4];
                // Three bytes are replaced; alpha keeps the 255 from Paint.
                p[0] = Byte(c.r);
                p[1] = Byte(c.g);
                p[2] = Byte(c.b);
            }
        }
    }
    return picture;
}

/// A preview picture: sky gradient, ground, and a disc in the asset's colour.
Picture PreviewPicture(int width, int height, Rgb colour) {
    return Paint(width, height, [&](float u, float v) {
        const float aspect = static_cast<float>(width) / height;
        // Widths are measured in picture heights, so the disc stays round in a picture that is not
        // square.
        const float dx = (u - 0.5f) * aspect;
        const float dy = v - 0.55f;
        // The radius is 0.3 of the shorter side: 800 by 400 gives 0.3 heights, or 120 pixels, and
        // 600 by 900 gives 0.2 heights, or 180 pixels.
        const float radius = 0.3f * std::min(1.0f, aspect);
        // Tested before ground and sky, because the disc can reach below the horizon at v = 0.8:
        // in a wide picture its lower edge is at 0.85.
        if (dx * dx + dy * dy < radius * radius) {
            // Brighter towards the upper left, about 1.12 at that edge of the disc and 0.28 at the
            // opposite one.
            const float light = 0.7f + 0.3f * (-dx - dy) / radius;
            return Rgb{colour.r * light, colour.g * light, colour.b * light};
        }
        if (v > 0.8f) return Mix({0.45f, 0.42f, 0.38f}, {0.3f, 0.28f, 0.25f}, (v - 0.8f) / 0.2f);
        return Mix({0.55f, 0.75f, 0.95f}, {0.95f, 0.97f, 1.0f}, v / 0.8f);
    });
}

// Draws a pale head and shoulders over a background that darkens to 60 percent of `colour` at the
// bottom.
Picture AvatarPicture(Rgb colour) {
    return Paint(256, 256, [&](float u, float v) {
        const float dx = u - 0.5f;
        const float head = dx * dx + (v - 0.38f) * (v - 0.38f);
        // The factor 0.6 stretches the circle sideways into an ellipse. Its centre lies near the
        // bottom edge, so just the upper part shows, as shoulders.
        const float body = dx * dx * 0.6f + (v - 0.95f) * (v - 0.95f);
        if (head < 0.035f || body < 0.09f) return Rgb{0.97f, 0.97f, 0.97f};
        return Mix(colour, Rgb{colour.r * 0.6f, colour.g * 0.6f, colour.b * 0.6f}, v);
    });
}

/// An axis-aligned box centred at `centre` with half extents `half`, 24 vertices.
MeshPart Box(std::array<float, 3> centre, std::array<float, 3> half, int material) {
    MeshPart part;
    part.material = material;
    // Each row holds the two axes that span a face, then the axis it faces. The rows are cyclic (x
    // y z, y z x, z x y), so the first two axes turn towards the positive third one. Pairs of
    // equal rows are the positive and the negative side.
    static const int axes[6][3] = {
            {0, 1, 2}, {0, 1, 2}, {1, 2, 0}, {1, 2, 0}, {2, 0, 1}, {2, 0, 1}};
    for (int face = 0; face < 6; ++face) {
        const int n = axes[face][2];
        const int a = axes[face][0];
        const int b = axes[face][1];
        const float sign = face % 2 == 0 ? 1.0f : -1.0f;
        // Index of this face's first vertex. Corners are not shared between faces, because each
        // face needs its own flat normal and texture coordinates.
        const auto base = static_cast<std::uint16_t>(part.positions.size());
        for (int corner = 0; corner < 4; ++corner) {
            // The corners go round the face: (-,-), (+,-), (+,+), (-,+). The two triangles below
            // depend on this order.
            const float s = (corner == 1 || corner == 2) ? 1.0f : -1.0f;
            const float t = corner >= 2 ? 1.0f : -1.0f;
            std::array<float, 3> p = centre;
            p[static_cast<std::size_t>(n)] += sign * half[static_cast<std::size_t>(n)];
            p[static_cast<std::size_t>(a)] += s * half[static_cast<std::size_t>(a)];
            p[static_cast<std::size_t>(b)] += t * half[static_cast<std::size_t>(b)];
            std::array<float, 3> normal = {0, 0, 0};
            normal[static_cast<std::size_t>(n)] = sign;
            part.positions.push_back(p);
            part.normals.push_back(normal);
            part.uvs.push_back({(s + 1.0f) * 0.5f, (t + 1.0f) * 0.5f});
        }
        // Counter-clockwise seen from outside the face.
        if (sign > 0) {
            part.indices.insert(part.indices.end(),
                    {base, static_cast<std::uint16_t>(base + 1),
                            static_cast<std::uint16_t>(base + 2), base,
                            static_cast<std::uint16_t>(base + 2),
                            static_cast<std::uint16_t>(base + 3)});
        } else {
            // On the negative side the same walk round the corners runs the other way when seen
            // from outside, so the last two corners of both triangles are swapped.
            part.indices.insert(part.indices.end(),
                    {base, static_cast<std::uint16_t>(base + 2),
                            static_cast<std::uint16_t>(base + 1), base,
                            static_cast<std::uint16_t>(base + 3),
                            static_cast<std::uint16_t>(base + 2)});
        }
    }
    return part;
}

/// Appends `box` to `part`, every vertex bound with full weight to `joint`.
void AppendSkinned(MeshPart& part, const MeshPart& box, std::uint16_t joint) {
    // The box's indices count from 0 and must be moved past the vertices already in `part`. Taking
    // this after the inserts would point them beyond the end.
    const auto base = static_cast<std::uint16_t>(part.positions.size());
    part.positions.insert(part.positions.end(), box.positions.begin(), box.positions.end());
    part.normals.insert(part.normals.end(), box.normals.begin(), box.normals.end());
    part.uvs.insert(part.uvs.end(), box.uvs.begin(), box.uvs.end());
    // Joints and weights must stay the same length as the positions. `part` keeps its own
    // material; the one in `box` is ignored.
    for (std::size_t i = 0; i < box.positions.size(); ++i) {
        part.joints.push_back({joint, 0, 0, 0});
        part.weights.push_back({1.0f, 0.0f, 0.0f, 0.0f});
    }
    // Indices have 16 bits, so a part can address at most 65536 vertices. The robot's body needs
    // 15 boxes of 24, or 360.
    for (std::uint16_t index : box.indices)
        part.indices.push_back(static_cast<std::uint16_t>(base + index));
}

// Embeds the pictures as PNG images and returns the index of the new material. `normal` may be
// null; then `normalName` is unused and the material gets -1 in place of a normal texture.
int TexturedMaterial(GlbWriter& glb, const std::string& name, const std::string& albedoName,
        const Picture& albedo, const std::string& normalName, const Picture* normal) {
    const int base = glb.AddTexture(glb.AddImage(albedoName, EncodePng(albedo)));
    const int bump = normal ? glb.AddTexture(glb.AddImage(normalName, EncodePng(*normal))) : -1;
    return glb.AddMaterial(name, base, bump);
}

// Makes missing parent folders and replaces an existing file. A stream that did not open ignores
// the write and fails the check after it, so that case throws here as well.
void WriteFile(const std::filesystem::path& path, const void* data, std::size_t size) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) throw std::runtime_error("failed to write " + path.string());
}

void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    WriteFile(path, bytes.data(), bytes.size());
}

void WriteText(const std::filesystem::path& path, const std::string& text) {
    WriteFile(path, text.data(), text.size());
}

std::string HashPassword(const std::string& password) {
    // sodium_init may be called again: it returns 1 when the library is already set up, and just
    // negative results are failures.
    if (sodium_init() < 0) throw std::runtime_error("failed to initialise libsodium");
    char hash[crypto_pwhash_STRBYTES];
    // The text produced holds the salt and the cost settings along with the hash, so nothing else
    // has to be stored to verify a password. The salt is random, so the same password gives a
    // different string on each run.
    if (crypto_pwhash_str(hash, password.c_str(), password.size(),
                crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
        throw std::runtime_error("failed to hash a sample password: out of memory");
    }
    // The buffer is null-terminated, so the conversion to a string stops at the end of the hash.
    return hash;
}

// `preview` and `package` are bare file names that must match those WriteSampleContent uses. Both
// platform fields name the same file in two folders.
Json Asset(const std::string& id, const std::string& name, const std::string& preview,
        const std::string& arType, const std::string& package) {
    const std::string base = BASE_PLACEHOLDER;
    return {{"tokenEnwId", id}, {"tokenName", name},
            {"tokenPreviewImg", base + "/media/" + preview}, {"tokenArType", arType},
            {"tokenArFile_Android", base + "/packages/android/" + package},
            {"tokenArFile_iOS", base + "/packages/ios/" + package}};
}

Json User(const std::string& id, const std::string& name, const std::string& avatar,
        const std::string& intro, bool suspended, bool noPost) {
    // The doubled braces around "src" make the image an object with one key rather than a
    // two-element array.
    return {{"userId", id}, {"username", name},
            {"userImage", {{"src", std::string(BASE_PLACEHOLDER) + "/media/" + avatar}}},
            {"intro", intro}, {"isSuspend", suspended}, {"isNoPost", noPost}};
}

}  // namespace

// Paints the picture anew; it has the same pixels as the canvas image in the poster package.
Picture PosterReferencePicture() {
    return ReferencePicture();
}

// Needs width * height * 4 bytes in `rgba`, with rows directly after one another. The encoder
// hands its output to a plain function pointer, so the lambda captures nothing and finds the
// vector through the context argument.
std::vector<std::uint8_t> EncodePng(const Picture& picture) {
    std::vector<std::uint8_t> out;
    auto append = [](void* context, void* data, int size) {
        auto* bytes = static_cast<std::vector<std::uint8_t>*>(context);
        // The block belongs to the encoder, so its bytes are copied into the vector before the
        // callback returns.
        const auto* begin = static_cast<const std::uint8_t*>(data);
        bytes->insert(bytes->end(), begin, begin + size);
    };
    if (!stbi_write_png_to_func(append, &out, picture.width, picture.height, 4, picture.rgba.data(),
                picture.width * 4)) {
        throw std::runtime_error("failed to encode a PNG picture");
    }
    return out;
}

// Builds a lantern as two meshes under one root, because metal and glass use different materials.
std::vector<std::uint8_t> MakeLanternPackage() {
    GlbWriter glb;
    const Picture bump = BumpTexture(6.0f);
    const int metal = TexturedMaterial(glb, "LanternMetal", "lantern_albedo",
            PanelTexture({0.55f, 0.35f, 0.15f}, {0.85f, 0.7f, 0.3f}), "lantern_normal", &bump);
    const int glow = TexturedMaterial(glb, "LanternGlass", "lantern_glow",
            Paint(64, 64,
                    [](float u, float v) {
                        return Mix({1.0f, 0.85f, 0.4f}, {1.0f, 0.6f, 0.2f},
                                std::abs(u - 0.5f) + std::abs(v - 0.5f));
                    }),
            "", nullptr);
    // The boxes stack without gaps from the floor: base from y = 0 to 0.1, lid from 0.5 to 0.6,
    // knob from 0.6 to 0.7. The glass mesh fills 0.1 to 0.5 between base and lid.
    const int body = glb.AddMesh("LanternBody",
            {Box({0, 0.05f, 0}, {0.2f, 0.05f, 0.2f}, metal),
                    Box({0, 0.55f, 0}, {0.17f, 0.05f, 0.17f}, metal),
                    Box({0, 0.65f, 0}, {0.05f, 0.05f, 0.05f}, metal)});
    const int glass = glb.AddMesh("LanternGlass", {Box({0, 0.3f, 0}, {0.15f, 0.2f, 0.15f}, glow)});
    const int root = glb.AddNode({{"name", "Lantern"}});
    glb.AddChild(root, glb.AddNode({{"name", "Body"}, {"mesh", body}}));
    glb.AddChild(root, glb.AddNode({{"name", "Glass"}, {"mesh", glass}}));
    glb.SetSceneRoots({root});
    return glb.Finish();
}

// Builds a framed picture, plus a node without a mesh that names the picture as a reference image.
std::vector<std::uint8_t> MakePosterPackage() {
    GlbWriter glb;
    const Picture bump = BumpTexture(12.0f);
    const int frame = TexturedMaterial(glb, "PosterFrame", "poster_frame",
            PanelTexture({0.2f, 0.2f, 0.22f}, {0.5f, 0.5f, 0.55f}), "poster_frame_normal", &bump);
    // The image name "poster_reference" is repeated in the extras of the Reference node below, so
    // the two have to change together.
    const int canvas = TexturedMaterial(
            glb, "PosterCanvas", "poster_reference", ReferencePicture(), "", nullptr);
    const int frameMesh =
            glb.AddMesh("PosterFrame", {Box({0, 0.42f, 0}, {0.32f, 0.42f, 0.02f}, frame)});
    // The canvas reaches from z = -0.03 to -0.02 and so lies directly on the frame's -z side. It
    // is 0.04 smaller than the frame on all four sides, which leaves a visible border.
    const int canvasMesh =
            glb.AddMesh("PosterCanvas", {Box({0, 0.42f, -0.025f}, {0.28f, 0.38f, 0.005f}, canvas)});
    const int root = glb.AddNode({{"name", "Poster"}});
    glb.AddChild(root, glb.AddNode({{"name", "Frame"}, {"mesh", frameMesh}}));
    glb.AddChild(root, glb.AddNode({{"name", "Canvas"}, {"mesh", canvasMesh}}));
    glb.AddChild(root,
            glb.AddNode({{"name", "Reference"},
                    {"extras", {{"xRReferenceImage", "poster_reference"}}}}));
    glb.SetSceneRoots({root});
    return glb.Finish();
}

// Builds a skinned figure from one table of bones. The table gives world positions, then the
// boxes, the nodes and the inverse bind matrices, all in the same order. A vertex's joint number
// is therefore the row in the table, and a row must not be left out of one of these lists alone.
std::vector<std::uint8_t> MakeRobotPackage() {
    GlbWriter glb;
    const Picture bump = BumpTexture(8.0f);
    const int body = TexturedMaterial(glb, "RobotBody", "robot_albedo",
            PanelTexture({0.25f, 0.45f, 0.7f}, {0.9f, 0.9f, 0.95f}), "robot_normal", &bump);
    const int visor = TexturedMaterial(glb, "RobotVisor", "robot_visor",
            Paint(64, 64,
                    [](float u, float v) {
                        return Mix({0.1f, 0.9f, 0.8f}, {0.05f, 0.3f, 0.5f},
                                v + 0.2f * std::sin(u * 20.0f));
                    }),
            "", nullptr);

    struct Bone {
        const char* name;
        // A parent has to stand above its children, since the loops below read its world position
        // and its node while handling the child.
        int parent;  // index into this table, -1 for the armature
        // Offset from the parent's joint in metres, used as the node's translation.
        std::array<float, 3> local;
        // A zero in the first component means the bone has no box.
        std::array<float, 3> half;  // box around the bone, centred half-way to its end
        // From the bone's joint to its far end. Half of it places the box, and its direction is
        // the axis along which blendEnds measures.
        std::array<float, 3> toEnd;
    };
    // Hips 1 m above the floor; the character faces +z, so its left side is at −x (x is to
    // its right in the left-handed axes).
    const Bone bones[] = {
            {"Armature", -1, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
            {"Pivot", 0, {0, 1.0f, 0}, {0.16f, 0.08f, 0.1f}, {0, 0, 0}},
            {"Spline", 1, {0, 0.1f, 0}, {0.18f, 0.22f, 0.11f}, {0, 0.45f, 0}},
            {"Head", 2, {0, 0.5f, 0}, {0.12f, 0.13f, 0.12f}, {0, 0.26f, 0}},
            {"UpperArm_L", 2, {-0.22f, 0.4f, 0}, {0.14f, 0.05f, 0.05f}, {-0.28f, 0, 0}},
            {"Arm_L", 4, {-0.28f, 0, 0}, {0.13f, 0.045f, 0.045f}, {-0.26f, 0, 0}},
            {"Hand_L", 5, {-0.26f, 0, 0}, {0.05f, 0.04f, 0.04f}, {-0.1f, 0, 0}},
            {"UpperArm_R", 2, {0.22f, 0.4f, 0}, {0.14f, 0.05f, 0.05f}, {0.28f, 0, 0}},
            {"Arm_R", 7, {0.28f, 0, 0}, {0.13f, 0.045f, 0.045f}, {0.26f, 0, 0}},
            {"Hand_R", 8, {0.26f, 0, 0}, {0.05f, 0.04f, 0.04f}, {0.1f, 0, 0}},
            {"Thigh_L", 1, {-0.1f, -0.06f, 0}, {0.07f, 0.21f, 0.07f}, {0, -0.44f, 0}},
            {"Calf_L", 10, {0, -0.44f, 0}, {0.06f, 0.2f, 0.06f}, {0, -0.42f, 0}},
            {"Foot_L", 11, {0, -0.42f, 0}, {0.06f, 0.04f, 0.11f}, {0, -0.06f, 0.05f}},
            {"Thigh_R", 1, {0.1f, -0.06f, 0}, {0.07f, 0.21f, 0.07f}, {0, -0.44f, 0}},
            {"Calf_R", 13, {0, -0.44f, 0}, {0.06f, 0.2f, 0.06f}, {0, -0.42f, 0}},
            {"Foot_R", 14, {0, -0.42f, 0}, {0.06f, 0.04f, 0.11f}, {0, -0.06f, 0.05f}},
    };
    constexpr std::size_t BONES = sizeof(bones) / sizeof(bones[0]);

    // Elbows, wrists and knees bend smoothly: where the box of one of these bones meets its
    // parent's, the vertices of both boxes follow both bones half and half.
    auto smoothJoint = [&](std::size_t i) {
        const std::string name = bones[i].name;
        return name == "Arm_L" || name == "Arm_R" || name == "Hand_L" || name == "Hand_R" ||
                name == "Calf_L" || name == "Calf_R";
    };
    // Rebinds the vertices from `first` to the end of `part`, which must be the box just appended
    // for bone `i`. `start` is that bone's joint in world space, like the positions.
    auto blendEnds = [&](MeshPart& part, std::size_t first, std::size_t i,
                             const std::array<float, 3>& start) {
        int child = -1;
        // Finds the child whose joint bends smoothly. In this table a bone has at most one, such
        // as Arm_L for UpperArm_L, so the loop needs no choice between several.
        for (std::size_t c = 0; c < BONES; ++c) {
            if (bones[c].parent == static_cast<int>(i) && smoothJoint(c))
                child = static_cast<int>(c);
        }
        const bool withParent = smoothJoint(i);
        const auto& d = bones[i].toEnd;
        const float lengthSquared = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        // Pivot has no length, and the division below would be by zero.
        if (lengthSquared <= 0.0f) return;
        for (std::size_t v = first; v < part.positions.size(); ++v) {
            const auto& p = part.positions[v];
            // Where the vertex lies along the bone: 0 at its joint, 1 at its end.
            const float t = ((p[0] - start[0]) * d[0] + (p[1] - start[1]) * d[1] +
                                    (p[2] - start[2]) * d[2]) /
                    lengthSquared;
            int other = -1;
            // Box vertices lie near t = 0 or t = 1 (for a calf about 0.02 and 0.98), so the two
            // limits pick one end each and cannot both hold.
            if (child >= 0 && t > 0.75f) other = child;
            if (withParent && t < 0.25f) other = bones[i].parent;
            // Ends that do not meet a smooth joint keep the full weight on their own bone.
            if (other < 0) continue;
            part.joints[v] = {
                    static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(other), 0, 0};
            // Halves on both sides of a joint keep the sum at 1. The matching end of the
            // neighbouring box gets the same two bones with the same weights, so the two ends move
            // together.
            part.weights[v] = {0.5f, 0.5f, 0.0f, 0.0f};
        }
    };

    // World positions (bones carry translations only) and the skinned boxes.
    std::array<std::array<float, 3>, BONES> world{};
    MeshPart bodyPart;
    bodyPart.material = body;
    MeshPart visorPart;
    visorPart.material = visor;
    for (std::size_t i = 0; i < BONES; ++i) {
        const Bone& bone = bones[i];
        // The parent's world position is already complete, so adding it once is enough. For the
        // head: 1.0 for Pivot, 1.1 for Spline, then 1.1 + 0.5 = 1.6.
        world[i] = bone.local;
        if (bone.parent >= 0) {
            for (int c = 0; c < 3; ++c)
                world[i][c] += world[static_cast<std::size_t>(bone.parent)][c];
        }
        // Skips the box of the armature, which still keeps its row, its node and its place in the
        // skin.
        if (bone.half[0] == 0) continue;
        std::array<float, 3> centre = world[i];
        for (int c = 0; c < 3; ++c) centre[c] += bone.toEnd[c] * 0.5f;
        // Must be read before the box is appended, because blendEnds treats everything from here
        // on as belonging to this bone.
        const std::size_t first = bodyPart.positions.size();
        AppendSkinned(bodyPart, Box(centre, bone.half, body), static_cast<std::uint16_t>(i));
        blendEnds(bodyPart, first, i, world[i]);
        // The head box ends 0.12 in front of its centre, and the visor is centred on that face, so
        // half of its depth stands out. It goes into a separate part because it has its own
        // material.
        if (std::string(bone.name) == "Head") {
            const std::array<float, 3> visorCentre = {
                    centre[0], centre[1] + 0.02f, centre[2] + 0.12f};
            AppendSkinned(visorPart, Box(visorCentre, {0.09f, 0.04f, 0.015f}, visor),
                    static_cast<std::uint16_t>(i));
        }
    }

    const int root = glb.AddNode({{"name", "Robot"}});
    std::vector<int> nodes(BONES);
    for (std::size_t i = 0; i < BONES; ++i) {
        // Translations are relative to the parent, so the table's `local` is used here and not the
        // world position.
        nodes[i] = glb.AddNode({{"name", bones[i].name}, {"translation", bones[i].local}});
        glb.AddChild(bones[i].parent >= 0 ? nodes[static_cast<std::size_t>(bones[i].parent)] : root,
                nodes[i]);
    }
    std::vector<std::array<float, 16>> inverseBind;
    for (std::size_t i = 0; i < BONES; ++i) {
        std::array<float, 16> m{};
        // The matrices are column by column, which puts the translation in elements 12 to 14. With
        // no rotation or scale, the inverse is the negated position: -1.6 in m[13] for the head. A
        // bone with a rotation would need a real inverse.
        m[0] = m[5] = m[10] = m[15] = 1.0f;
        m[12] = -world[i][0];
        m[13] = -world[i][1];
        m[14] = -world[i][2];
        inverseBind.push_back(m);
    }
    // `nodes` is in table order, which is what makes the joint numbers stored in the vertices
    // point at the right bones.
    const int skin = glb.AddSkin("RobotSkin", nodes, inverseBind, nodes[0]);
    // The meshes hang beside the armature, not inside it, and both use the one skin, so body and
    // visor follow the same bones.
    const int character = glb.AddNode({{"name", "Character"}});
    glb.AddChild(root, character);
    glb.AddChild(character,
            glb.AddNode({{"name", "Body"}, {"mesh", glb.AddMesh("RobotBody", {bodyPart})},
                    {"skin", skin}}));
    glb.AddChild(character,
            glb.AddNode({{"name", "Visor"}, {"mesh", glb.AddMesh("RobotVisor", {visorPart})},
                    {"skin", skin}}));
    glb.SetSceneRoots({root});
    return glb.Finish();
}

// Builds a package with two scene roots, where the other sample packages have one.
std::vector<std::uint8_t> MakeTwinsPackage() {
    GlbWriter glb;
    const Picture bump = BumpTexture(4.0f);
    const int a = TexturedMaterial(glb, "TwinA", "twin_a_albedo",
            PanelTexture({0.7f, 0.2f, 0.3f}, {0.95f, 0.8f, 0.8f}), "twin_normal", &bump);
    // Uses the same bump picture as the first twin under a second image name, so it is encoded and
    // stored twice.
    const int b = TexturedMaterial(glb, "TwinB", "twin_b_albedo",
            PanelTexture({0.2f, 0.6f, 0.3f}, {0.8f, 0.95f, 0.8f}), "twin_normal_b", &bump);
    const int meshA = glb.AddMesh("TwinA", {Box({0, 0.2f, 0}, {0.2f, 0.2f, 0.2f}, a)});
    const int meshB = glb.AddMesh("TwinB", {Box({0, 0.3f, 0}, {0.15f, 0.3f, 0.15f}, b)});
    // The offsets to either side leave a gap: the first block covers x from -0.5 to -0.1, the
    // second from 0.15 to 0.45. Both stand on y = 0.
    const int twinA = glb.AddNode({{"name", "TwinA"}, {"translation", {-0.3f, 0, 0}}});
    glb.AddChild(twinA, glb.AddNode({{"name", "Body"}, {"mesh", meshA}}));
    const int twinB = glb.AddNode({{"name", "TwinB"}, {"translation", {0.3f, 0, 0}}});
    glb.AddChild(twinB, glb.AddNode({{"name", "Body"}, {"mesh", meshB}}));
    glb.SetSceneRoots({twinA, twinB});
    return glb.Finish();
}

// Writes avatars, packages, previews and lists below `root`, replacing files of the same names. It
// throws at the first failure and leaves what was written until then. The accounts come after the
// packages and previews their entries point to.
void WriteSampleContent(const std::filesystem::path& root, const PackagePreviewRenderer& render) {
    const auto media = root / "media";
    WriteBytes(media / "avatar_demo.png", EncodePng(AvatarPicture({0.3f, 0.5f, 0.8f})));
    WriteBytes(media / "avatar_nopost.png", EncodePng(AvatarPicture({0.7f, 0.5f, 0.2f})));
    WriteBytes(media / "avatar_sample.png", EncodePng(AvatarPicture({0.4f, 0.7f, 0.4f})));

    // Ties a package to its preview file. `colour` matters just for the painted picture used when
    // nothing was rendered.
    struct Sample {
        const char* package;
        std::vector<std::uint8_t> bytes;
        const char* preview;
        int width, height;  // preview size: the tiles take its proportions
        Rgb colour;
    };
    const Sample samples[] = {
            {"lantern.glb", MakeLanternPackage(), "lantern_wide.png", 800, 400, {0.9f, 0.6f, 0.2f}},
            {"poster.glb", MakePosterPackage(), "poster_tall.png", 600, 900, {0.5f, 0.3f, 0.7f}},
            {"robot.glb", MakeRobotPackage(), "robot_portrait.png", 640, 1280, {0.3f, 0.5f, 0.8f}},
            {"twins.glb", MakeTwinsPackage(), "twins_square.png", 512, 512, {0.8f, 0.3f, 0.4f}},
    };
    for (const Sample& sample : samples) {
        // One build serves both platforms' addresses.
        WriteBytes(root / "packages" / "android" / sample.package, sample.bytes);
        WriteBytes(root / "packages" / "ios" / sample.package, sample.bytes);
        std::optional<Picture> rendered;
        // An empty callback is allowed. It and a callback that returns nothing both lead to the
        // painted preview, so each sample gets a picture of the listed size.
        if (render) rendered = render(sample.bytes, sample.width, sample.height);
        WriteBytes(media / sample.preview,
                EncodePng(rendered ? *rendered
                                   : PreviewPicture(sample.width, sample.height, sample.colour)));
    }

    // Used twice, for the demo account and for the public sample list. The file names must match
    // the table above.
    const Json demoAssets = Json::array({
            Asset("enw-1001", "Brass Lantern", "lantern_wide.png", "1", "lantern.glb"),
            Asset("enw-1002", "Gallery Poster", "poster_tall.png", "2", "poster.glb"),
            Asset("enw-1003", "Twin Blocks", "twins_square.png", "4", "twins.glb"),
            Asset("enw-1004", "Dancing Robot", "robot_portrait.png", "5", "robot.glb"),
    });
    // The second entry names a preview and a package that are not written here, so this account
    // holds an item whose files are absent from the tree.
    const Json noPostAssets = Json::array({
            Asset("enw-2001", "Brass Lantern", "lantern_wide.png", "1", "lantern.glb"),
            Asset("enw-2002", "Lost Package", "missing_preview.png", "1", "missing.glb"),
    });
    // Passwords go in as hashes. The explicit array calls keep lists as lists: the suspended
    // account gets an empty array rather than null.
    const Json accounts = {{"accounts",
            Json::array({
                    {{"email", DEMO_EMAIL}, {"passwordHash", HashPassword(DEMO_PASSWORD)},
                            {"user",
                                    User("u-1001", "Demo Explorer", "avatar_demo.png",
                                            "Collector of small things that turn slowly.", false,
                                            false)},
                            {"assets", demoAssets}},
                    {{"email", SUSPENDED_EMAIL}, {"passwordHash", HashPassword(SUSPENDED_PASSWORD)},
                            {"user",
                                    User("u-1002", "Paused Account", "avatar_demo.png",
                                            "This account is suspended.", true, false)},
                            {"assets", Json::array()}},
                    {{"email", NOPOST_EMAIL}, {"passwordHash", HashPassword(NOPOST_PASSWORD)},
                            {"user",
                                    User("u-1003", "Quiet Viewer", "avatar_nopost.png",
                                            "Looks, never posts.", false, true)},
                            {"assets", noPostAssets}},
            })}};
    // Password hashes: readable by the owner only. Written under a temporary name that is
    // made private first, so the hashes are never readable by others, even for a moment.
    const auto accountsFile = root / "accounts.json";
    const auto pending = root / "accounts.json.part";
    std::filesystem::create_directories(root);
    // Clears a leftover from an interrupted run, so the file made next starts empty and is a new
    // one.
    std::filesystem::remove(pending);
    // Creates the file without content, since permissions can be set just on a file that exists.
    // WriteText below then truncates that same file, which keeps its mode.
    std::ofstream(pending, std::ios::binary).close();
    std::filesystem::permissions(pending,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
            std::filesystem::perm_options::replace);
    WriteText(pending, accounts.dump(2));
    // Both names are in the same folder, so this is a plain rename that replaces an older accounts
    // file. Readers of the final name see the old list or the complete new one.
    std::filesystem::rename(pending, accountsFile);

    const Json sample = {{"result", true},
            {"payload",
                    {{"user",
                             User("u-sample", "Sample Gallery", "avatar_sample.png",
                                     "The service's sample list: open it without signing in.",
                                     false, true)},
                            {"assets", demoAssets}}}};
    // The list a client can fetch without an account. It carries no email or hash, so it is
    // written with ordinary permissions.
    WriteText(root / "download" / "json" / "default.json", sample.dump(2));
}

}  // namespace tools
