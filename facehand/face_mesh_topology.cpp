// JSON reading and checking of the face mesh topology table.
#include "facehand/face_mesh_topology.h"

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace facehand {

// Turns JSON text into a flat list of triangle indices and a list of texture coordinates, or
// throws std::invalid_argument at the first rule the text breaks. Container types and sizes are
// checked first, then the indices and whether they cover the landmarks, then the UVs. The table is
// returned after the last check, so a caller gets no half-filled one.
FaceMeshTopology ParseFaceMeshTopology(std::string_view json) {
    // With exceptions turned off, malformed text yields a discarded value, which the next check
    // turns into the same exception type as other bad input.
    const nlohmann::json document = nlohmann::json::parse(json, nullptr, false);
    if (document.is_discarded() || !document.is_object()) {
        throw std::invalid_argument("face mesh topology: not a JSON object");
    }
    const auto triangles = document.find("triangles");
    const auto uv = document.find("uv");
    if (triangles == document.end() || !triangles->is_array() || uv == document.end() ||
            !uv->is_array()) {
        throw std::invalid_argument(
                "face mesh topology: needs the arrays \"triangles\" and \"uv\"");
    }
    if (triangles->size() != FaceMeshTopology::TRIANGLE_COUNT ||
            uv->size() != FaceMeshTopology::VERTEX_COUNT) {
        throw std::invalid_argument("face mesh topology: " + std::to_string(triangles->size()) +
                " triangles and " + std::to_string(uv->size()) + " UVs, expected 880 and 468");
    }
    FaceMeshTopology topology;
    topology.triangles.reserve(FaceMeshTopology::TRIANGLE_COUNT * 3);
    std::vector<bool> used(FaceMeshTopology::VERTEX_COUNT, false);
    for (const nlohmann::json& triangle : *triangles) {
        if (!triangle.is_array() || triangle.size() != 3) {
            throw std::invalid_argument("face mesh topology: a triangle is not three indices");
        }
        for (const nlohmann::json& index : triangle) {
            // A float such as 1.0 is refused, since the test looks at the stored type. The range
            // is tested as long long before narrowing to int, so 4294967296 is refused instead of
            // wrapping to 0.
            if (!index.is_number_integer() || index.get<long long>() < 0 ||
                    index.get<long long>() >= FaceMeshTopology::VERTEX_COUNT) {
                throw std::invalid_argument(
                        "face mesh topology: index " + index.dump() + " is not in 0 ... 467");
            }
            topology.triangles.push_back(index.get<int>());
            used[static_cast<std::size_t>(index.get<int>())] = true;
        }
    }
    for (std::size_t i = 0; i < used.size(); ++i) {
        if (!used[i]) {
            throw std::invalid_argument(
                    "face mesh topology: landmark " + std::to_string(i) + " is in no triangle");
        }
    }
    topology.uv.reserve(FaceMeshTopology::VERTEX_COUNT);
    for (const nlohmann::json& point : *uv) {
        if (!point.is_array() || point.size() != 2 || !point[0].is_number() ||
                !point[1].is_number()) {
            throw std::invalid_argument("face mesh topology: a UV is not two numbers");
        }
        const float u = point[0].get<float>(), v = point[1].get<float>();
        // Written as a negated conjunction so that a NaN would fail it too; exactly 0 and 1 pass.
        if (!(u >= 0.0f && u <= 1.0f && v >= 0.0f && v <= 1.0f)) {
            throw std::invalid_argument(
                    "face mesh topology: UV " + point.dump() + " is outside 0 ... 1");
        }
        topology.uv.emplace_back(u, v);
    }
    return topology;
}

}  // namespace facehand
