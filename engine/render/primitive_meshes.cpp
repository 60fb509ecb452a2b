// Mesh data of simple solids in the scene's conventions, for scenes built in code.
#include "engine/render/primitive_meshes.h"

#include <algorithm>
#include <cmath>

namespace engine::render {
namespace {

using platform::Vector2;
using platform::Vector3;

// In a left-handed frame a triangle seen counter-clockwise from outside has its algebraic
// cross product pointing inwards; flip the triangle when it points out.
void AddTriangle(platform::gfx::MeshData& mesh, std::uint32_t a, std::uint32_t b, std::uint32_t c,
        Vector3 outward) {
    // Only the sign of the dot product below counts, so the cross product stays unnormalised. A
    // triangle without area gives zero and keeps its order.
    const Vector3 n = glm::cross(
            mesh.positions[b] - mesh.positions[a], mesh.positions[c] - mesh.positions[a]);
    if (glm::dot(n, outward) > 0.0f) std::swap(b, c);
    mesh.indices.insert(mesh.indices.end(), {a, b, c});
}

}  // namespace

platform::gfx::MeshData MakeCube(float size) {
    platform::gfx::MeshData mesh;
    const float h = size * 0.5f;
    for (int axis = 0; axis < 3; ++axis) {
        for (float sign : {1.0f, -1.0f}) {
            Vector3 normal(0.0f);
            normal[axis] = sign;
            // The tangent must not be parallel to the normal, or v would be zero. For +x, u is +z
            // and v is -y; with size 2 the first corner is (1, 1, -1). The handedness of u, v and
            // normal changes between faces, so the winding is left to AddTriangle.
            const Vector3 u = axis == 0 ? Vector3(0, 0, 1) : Vector3(1, 0, 0);
            const Vector3 v = glm::cross(normal, u);
            const auto base = static_cast<std::uint32_t>(mesh.positions.size());
            const Vector2 corners[4] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
            for (const Vector2& c : corners) {
                mesh.positions.push_back((normal + u * c.x + v * c.y) * h);
                mesh.normals.push_back(normal);
                mesh.uvs.push_back((c + Vector2(1.0f)) * 0.5f);
            }
            AddTriangle(mesh, base, base + 1, base + 2, normal);
            AddTriangle(mesh, base, base + 2, base + 3, normal);
        }
    }
    mesh.RecalculateBounds();
    return mesh;
}

platform::gfx::MeshData MakeSphere(float radius, int segments, int rings) {
    // Fewer segments or rings would enclose no volume, and zero would divide by zero below.
    segments = std::max(segments, 3);
    rings = std::max(rings, 2);
    platform::gfx::MeshData mesh;
    const float pi = 3.14159265358979f;
    for (int r = 0; r <= rings; ++r) {
        const float polar = pi * static_cast<float>(r) / static_cast<float>(rings);
        // Both loops include their end value: the last column repeats the first position with u =
        // 1, so the texture closes at the seam. The defaults 24 and 12 give 25 * 13 = 325
        // vertices.
        for (int s = 0; s <= segments; ++s) {
            const float around = 2.0f * pi * static_cast<float>(s) / static_cast<float>(segments);
            const Vector3 n(std::sin(polar) * std::cos(around), std::cos(polar),
                    std::sin(polar) * std::sin(around));
            mesh.positions.push_back(n * radius);
            mesh.normals.push_back(n);
            mesh.uvs.push_back({static_cast<float>(s) / static_cast<float>(segments),
                    1.0f - static_cast<float>(r) / static_cast<float>(rings)});
        }
    }
    const auto row = static_cast<std::uint32_t>(segments + 1);
    for (int r = 0; r < rings; ++r) {
        for (int s = 0; s < segments; ++s) {
            const std::uint32_t a =
                    static_cast<std::uint32_t>(r) * row + static_cast<std::uint32_t>(s);
            const std::uint32_t b = a + row;
            // The normals at two opposite corners of the quad add up to a direction that points
            // outwards for both of its triangles.
            const Vector3 outward = mesh.normals[a] + mesh.normals[b + 1];
            // At a pole the vertices of a row coincide, so one triangle of each quad there has no
            // area and is left out. The defaults give 24 * 22 = 528 triangles.
            if (r != 0) AddTriangle(mesh, a, b, a + 1, outward);
            if (r != rings - 1) AddTriangle(mesh, a + 1, b, b + 1, outward);
        }
    }
    mesh.RecalculateBounds();
    return mesh;
}

}  // namespace engine::render
