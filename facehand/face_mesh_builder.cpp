// Face mesh tables from the build (or, in a build without them, the topology file) and the
// mesh they make.
#include "facehand/face_mesh_builder.h"

#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>

#include "facehand/face_mesh_topology.h"

#ifdef ORBISNAP_FACE_TOPOLOGY_INC
#include ORBISNAP_FACE_TOPOLOGY_INC
#endif

namespace facehand {

namespace {

// Supplies the fixed triangles and texture coordinates of the face mesh and fills mesh data with
// them. The tables are loaded once, at the first use, either from arrays compiled into the build
// or from the file at the configured path, and are then kept. A path set after a successful load
// therefore has no effect. CreateMesh copies the tables, and UpdateMesh afterwards changes only
// what depends on the landmark positions. The mutex guards the configured path, not the tables.
std::mutex pathMutex;

// Hands out a bare reference, so callers must hold pathMutex while they use it.
std::filesystem::path& ConfiguredPath() {
    static std::filesystem::path path = ORBISNAP_FACE_TOPOLOGY_JSON;
    return path;
}

FaceMeshTopology LoadTopology() {
#ifdef ORBISNAP_FACE_TOPOLOGY_INC
    FaceMeshTopology topology;
    topology.triangles.assign(std::begin(FACE_MESH_TRIANGLES), std::end(FACE_MESH_TRIANGLES));
    // The array is flat, u then v; the bound i + 1 keeps the second read inside it.
    for (std::size_t i = 0; i + 1 < std::size(FACE_MESH_UV); i += 2) {
        topology.uv.emplace_back(FACE_MESH_UV[i], FACE_MESH_UV[i + 1]);
    }
    return topology;
#else
    const std::filesystem::path path = FaceMeshBuilder::TopologyPath();
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("face mesh topology is not built in and \"" + path.string() +
                "\" cannot be read (FaceMeshBuilder::SetTopologyPath sets another file)");
    }
    std::ostringstream text;
    text << in.rdbuf();
    // A parse error becomes the same exception type as an unreadable file, with the path added.
    try {
        return ParseFaceMeshTopology(text.str());
    } catch (const std::invalid_argument& error) {
        throw std::runtime_error("\"" + path.string() + "\": " + error.what());
    }
#endif
}

// The static is initialised once even with several threads. If loading throws, it stays
// uninitialised and the next call tries again, so setting a correct path after a failure works.
const FaceMeshTopology& Topology() {
    static const FaceMeshTopology topology = LoadTopology();
    return topology;
}

}  // namespace

const std::vector<int>& FaceMeshBuilder::TRIANGLES() {
    return Topology().triangles;
}

const std::vector<platform::Vector2>& FaceMeshBuilder::UV() {
    return Topology().uv;
}

bool FaceMeshBuilder::IsBuiltIn() {
#ifdef ORBISNAP_FACE_TOPOLOGY_INC
    return true;
#else
    return false;
#endif
}

// Returns a copy made under the lock, so a later SetTopologyPath cannot change it in the caller's
// hands.
std::filesystem::path FaceMeshBuilder::TopologyPath() {
    std::lock_guard lock(pathMutex);
    return ConfiguredPath();
}

void FaceMeshBuilder::SetTopologyPath(const std::filesystem::path& path) {
    std::lock_guard lock(pathMutex);
    ConfiguredPath() = path;
}

platform::gfx::MeshData FaceMeshBuilder::CreateMesh() {
    platform::gfx::MeshData mesh;
    mesh.positions.assign(FaceMeshTopology::VERTEX_COUNT, platform::Vector3(0.0f));
    mesh.uvs = UV();
    mesh.indices.assign(TRIANGLES().begin(), TRIANGLES().end());
    mesh.topology = platform::gfx::MeshTopology::TRIANGLES;
    return mesh;
}

void FaceMeshBuilder::UpdateMesh(
        platform::gfx::MeshData& mesh, std::span<const platform::Vector3> faceKeypoints) {
    // Checked before the mesh is touched, so a wrong count leaves it as it was. The triangle
    // indices need all 468 vertices.
    if (faceKeypoints.size() != static_cast<std::size_t>(FaceMeshTopology::VERTEX_COUNT)) {
        throw std::invalid_argument(
                "a face mesh takes 468 keypoints, got " + std::to_string(faceKeypoints.size()));
    }
    mesh.positions.assign(faceKeypoints.begin(), faceKeypoints.end());
    // Bounds and normals are derived from the positions, so they come after the new ones are in
    // place.
    mesh.RecalculateBounds();
    mesh.RecalculateNormals();
}

}  // namespace facehand
