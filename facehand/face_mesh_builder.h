// A renderable triangle mesh of the 468 face landmarks with the canonical topology.
#pragma once

#include <filesystem>
#include <span>
#include <vector>

#include "platform/gfx/graphics_types.h"
#include "platform/scene/math.h"

namespace facehand {

/// The face mesh's fixed triangles and texture coordinates; landmark i is vertex i.
///
/// The tables are generated into the build from the shared topology table. A build made
/// without that table reads it at the first use from `TopologyPath()` (settable); a missing or
/// invalid file then throws std::runtime_error naming the path.
///
///     platform::gfx::MeshData mesh = facehand::FaceMeshBuilder::CreateMesh();
///     facehand::FaceMeshBuilder::UpdateMesh(mesh, result.keypoints);
///     device.UpdateMesh(handle, mesh);
class FaceMeshBuilder {
public:
    FaceMeshBuilder() = delete;

    /// 2640 vertex indices (880 triangles).
    static const std::vector<int>& TRIANGLES();
    /// 468 texture coordinates in 0 ... 1.
    static const std::vector<platform::Vector2>& UV();

    /// True when the tables are part of the build (no file is read).
    static bool IsBuiltIn();
    /// Where a build without the tables reads them (set before the first use).
    static std::filesystem::path TopologyPath();
    static void SetTopologyPath(const std::filesystem::path& path);

    /// 468 vertices at the origin, the triangles and the UVs.
    static platform::gfx::MeshData CreateMesh();
    /// Replaces the vertices by `faceKeypoints` (468), then recomputes bounds and normals.
    /// std::invalid_argument for another count.
    static void UpdateMesh(
            platform::gfx::MeshData& mesh, std::span<const platform::Vector3> faceKeypoints);
};

}  // namespace facehand
