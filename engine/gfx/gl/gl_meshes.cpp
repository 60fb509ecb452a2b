// Meshes of the OpenGL device: vertex layout and upload.
#include "engine/gfx/gl/gl_device_state.h"

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace engine::gfx::gl {

namespace {

// Checks mesh data, packs it into one interleaved vertex buffer and records the layout in a vertex
// array. CreateMesh and UpdateMesh share UploadMesh, which finishes its checks and packing before
// its first GL call, so rejected data leaves an existing mesh as it was. Its result says whether
// joint attributes were written, and the callers store that with the index count and topology for
// Draw to use. GL objects belong to the mesh record until DestroyMesh deletes them.
bool UploadMesh(GlDevice::State& state, GLuint vao, GLuint vbo, GLuint ebo,
        const platform::gfx::MeshData& data) {
    (void)state;
    const size_t n = data.positions.size();
    auto check = [&](size_t size, const char* what) {
        // An empty array counts as not given and gets defaults below; any other length must match
        // the positions exactly.
        if (size != 0 && size != n) {
            throw std::invalid_argument(std::string("mesh has ") + std::to_string(size) + " " +
                    what + " for " + std::to_string(n) + " vertices");
        }
    };
    check(data.normals.size(), "normals");
    check(data.uvs.size(), "uvs");
    check(data.colors.size(), "colors");
    check(data.joints.size(), "joint sets");
    check(data.weights.size(), "weight sets");
    const bool skinned = n > 0 && !data.joints.empty() && !data.weights.empty();
    if (data.joints.empty() != data.weights.empty()) {
        throw std::invalid_argument("mesh has joints without weights or weights without joints");
    }
    for (const platform::Vector4& joints : data.joints) {
        for (int c = 0; c < 4; ++c) {
            // Written as a negated range test so that NaN, which fails both comparisons, is
            // rejected too.
            if (!(joints[c] >= 0.0f && joints[c] < float(platform::gfx::MAX_SKIN_JOINTS))) {
                throw std::invalid_argument("mesh joint index " + std::to_string(joints[c]) +
                        " outside 0 ... " + std::to_string(platform::gfx::MAX_SKIN_JOINTS - 1));
            }
        }
    }
    for (std::uint32_t index : data.indices) {
        // Covers the empty mesh as well: with 0 vertices any index is out of range. With 3
        // vertices the highest valid index is 2.
        if (index >= n)
            throw std::invalid_argument("mesh index " + std::to_string(index) +
                    " out of range for " + std::to_string(n) + " vertices");
    }
    constexpr size_t BASE = 12;                       // position 3, normal 3, uv 2, color 4
    // Counted in floats: a plain vertex takes 12 (48 bytes) and a skinned one 20 (80 bytes).
    const size_t stride = skinned ? BASE + 8 : BASE;  // skinned: joints 4, weights 4
    std::vector<float> vertices(n * stride);
    for (size_t i = 0; i < n; ++i) {
        float* v = vertices.data() + i * stride;
        const platform::Vector3 p = data.positions[i];
        // Missing normals point along +z, missing uvs are zero and missing colours are all ones.
        const platform::Vector3 normal =
                data.normals.empty() ? platform::Vector3(0, 0, 1) : data.normals[i];
        const platform::Vector2 uv = data.uvs.empty() ? platform::Vector2(0) : data.uvs[i];
        const Color color = data.colors.empty() ? Color(1.0f) : data.colors[i];
        const float values[BASE] = {p.x, p.y, p.z, normal.x, normal.y, normal.z, uv.x, uv.y,
                color.r, color.g, color.b, color.a};
        std::memcpy(v, values, sizeof(values));
        if (skinned) {
            std::memcpy(v + BASE, &data.joints[i][0], 4 * sizeof(float));
            std::memcpy(v + BASE + 4, &data.weights[i][0], 4 * sizeof(float));
        }
    }
    // The vertex array must be bound first, because it records the index buffer binding and the
    // attribute layout set below.
    glBindVertexArray(vao);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(float)),
            vertices.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ebo);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER,
            static_cast<GLsizeiptr>(data.indices.size() * sizeof(std::uint32_t)),
            data.indices.data(), GL_STATIC_DRAW);
    // Floats per attribute, in the order they are packed above. Skinned offsets run 0, 3, 6, 8,
    // 12, 16, so joints sit at location 4 and weights at 5. Changing the packing means changing
    // this table too.
    const GLint sizes[6] = {3, 3, 2, 4, 4, 4};
    const GLuint attributes = skinned ? 6 : 4;
    size_t offset = 0;
    for (GLuint attribute = 0; attribute < 6; ++attribute) {
        if (attribute >= attributes) {
            // Needed when UpdateMesh replaces skinned data with plain data: the vertex array would
            // otherwise keep attributes 4 and 5 enabled with the old layout.
            glDisableVertexAttribArray(attribute);
            continue;
        }
        glEnableVertexAttribArray(attribute);
        // GL ties the attribute to the buffer bound to GL_ARRAY_BUFFER at this moment, and takes
        // stride and offset in bytes.
        glVertexAttribPointer(attribute, sizes[attribute], GL_FLOAT, GL_FALSE,
                static_cast<GLsizei>(stride * sizeof(float)),
                reinterpret_cast<const void*>(offset * sizeof(float)));
        offset += static_cast<size_t>(sizes[attribute]);
    }
    glBindVertexArray(0);
    return skinned;
}

}  // namespace

platform::gfx::MeshHandle GlDevice::CreateMesh(const platform::gfx::MeshData& data) {
    state_->AssertMainThread();
    State::Mesh mesh;
    glGenVertexArrays(1, &mesh.vao);
    glGenBuffers(1, &mesh.vbo);
    glGenBuffers(1, &mesh.ebo);
    try {
        mesh.skinned = UploadMesh(*state_, mesh.vao, mesh.vbo, mesh.ebo, data);
    } catch (...) {
        glDeleteVertexArrays(1, &mesh.vao);
        glDeleteBuffers(1, &mesh.vbo);
        glDeleteBuffers(1, &mesh.ebo);
        throw;
    }
    mesh.count = static_cast<GLsizei>(data.indices.size());
    mesh.topology = data.topology;
    CheckGl("create mesh");
    const std::uint32_t id = state_->NewId();
    state_->meshes.emplace(id, mesh);
    return platform::gfx::MeshHandle(id);
}

void GlDevice::UpdateMesh(platform::gfx::MeshHandle handle, const platform::gfx::MeshData& data) {
    state_->AssertMainThread();
    State::Mesh& mesh = state_->GetMesh(handle.id);
    // Refills the same GL objects, so the handle and any draw items using it stay valid. If the
    // data is rejected, this throws before the record's fields change.
    mesh.skinned = UploadMesh(*state_, mesh.vao, mesh.vbo, mesh.ebo, data);
    mesh.count = static_cast<GLsizei>(data.indices.size());
    mesh.topology = data.topology;
    CheckGl("update mesh");
}

void GlDevice::DestroyMesh(platform::gfx::MeshHandle handle) {
    state_->AssertMainThread();
    auto it = state_->meshes.find(handle.id);
    // Unknown handles are ignored, so destroying a mesh twice does nothing the second time. The
    // built-in quad is kept because blits depend on it.
    if (it == state_->meshes.end() || handle.id == state_->quadMesh) return;
    glDeleteVertexArrays(1, &it->second.vao);
    glDeleteBuffers(1, &it->second.vbo);
    glDeleteBuffers(1, &it->second.ebo);
    // Erased last, since the GL names deleted above are read from this entry.
    state_->meshes.erase(it);
}

}  // namespace engine::gfx::gl
