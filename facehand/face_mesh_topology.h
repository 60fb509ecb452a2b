// The canonical face mesh topology (triangles and texture coordinates of the 468 landmarks)
// read from its JSON table: {"triangles": [[a, b, c], ...], "uv": [[u, v], ...]}.
#pragma once

#include <string_view>
#include <vector>

#include "platform/scene/math.h"

namespace facehand {

struct FaceMeshTopology {
    static constexpr int VERTEX_COUNT = 468;
    static constexpr int TRIANGLE_COUNT = 880;

    /// 880 × 3 vertex indices.
    std::vector<int> triangles;
    /// One texture coordinate per landmark, 0 ... 1.
    std::vector<platform::Vector2> uv;
};

/// Reads the table from JSON text. std::invalid_argument when it is not JSON, lacks either
/// key, or its sizes or values are not 880 triangles of indices 0 ... 467 and 468 UVs in
/// 0 ... 1.
FaceMeshTopology ParseFaceMeshTopology(std::string_view json);

}  // namespace facehand
