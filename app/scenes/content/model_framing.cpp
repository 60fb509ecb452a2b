// Framing a package's model for a camera.
#include "app/scenes/content/model_framing.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/scene/game_object.h"
#include "platform/scene/transform.h"

namespace app::content {

// Finds a sphere that holds a model however it turns about a vertical axis, and how far away a
// camera must stand to see it. The vertices are kept in world space because the centre's height is
// known only after the last one, and the radius needs that centre. Turning about the axis leaves
// each vertex's distance to the centre unchanged, so one measurement covers every angle.
TurningBounds MeasureTurningBounds(
        const std::vector<platform::PackageRenderer*>& renderers, platform::Vector3 axis) {
    float low = std::numeric_limits<float>::max(), high = -low;
    std::vector<platform::Vector3> points;
    for (const platform::PackageRenderer* renderer : renderers) {
        // The sign is tested before the cast, which would turn -1 into a huge index.
        if (!renderer->package || renderer->mesh < 0 ||
                static_cast<std::size_t>(renderer->mesh) >= renderer->package->meshes.size()) {
            continue;
        }
        const platform::Matrix4x4 world = renderer->transform().localToWorldMatrix();
        for (const auto& primitive :
                renderer->package->meshes[static_cast<std::size_t>(renderer->mesh)].primitives) {
            for (const auto& p : primitive.positions) {
                // Package meshes are drawn with z mirrored.
                const platform::Vector3 w(world * platform::Vector4(p[0], p[1], -p[2], 1.0f));
                low = std::min(low, w.y);
                high = std::max(high, w.y);
                points.push_back(w);
            }
        }
    }
    TurningBounds bounds;
    if (points.empty()) return bounds;
    bounds.found = true;
    bounds.centre = platform::Vector3(axis.x, 0.5f * (low + high), axis.z);
    // The floor keeps the radius above zero for a single vertex on the axis.
    bounds.radius = 0.01f;
    for (const auto& p : points)
        bounds.radius = std::max(bounds.radius, glm::length(p - bounds.centre));
    return bounds;
}

float FramingDistance(float radius, float fieldOfViewDegrees, float aspect, float fill) {
    const float halfHeight = std::tan(glm::radians(fieldOfViewDegrees) * 0.5f) * fill;
    // The narrower side decides: at 60 degrees and fill 1, aspect 0.5 cuts the half angle from 30
    // to about 16.1 degrees, moving the distance from 2 to about 3.6 radii.
    const float halfAngle = std::atan(halfHeight * std::min(aspect, 1.0f));
    return radius / std::sin(halfAngle);
}

}  // namespace app::content
