// Framing a package's model for a camera: the sphere it stays in while it turns.
#pragma once

#include <vector>

#include "platform/content_packages.h"
#include "platform/scene/math.h"

namespace app::content {

/// The sphere around the model's mid-height on the vertical axis through `axis` that holds
/// every vertex of `renderers` (world space), so the model stays inside it however it turns
/// about that axis. `found` is false when the renderers hold no vertices.
struct TurningBounds {
    platform::Vector3 centre{0.0f};
    float radius = 0.0f;
    bool found = false;
};
TurningBounds MeasureTurningBounds(
        const std::vector<platform::PackageRenderer*>& renderers, platform::Vector3 axis);

/// The distance from the sphere's centre at which a camera with a vertical field of view of
/// `fieldOfViewDegrees` and the given aspect (width / height) sees the whole sphere in `fill`
/// of its view's height (and width).
float FramingDistance(float radius, float fieldOfViewDegrees, float aspect, float fill);

}  // namespace app::content
