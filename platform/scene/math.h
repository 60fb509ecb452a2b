// Vector, quaternion and matrix value types of the scene, and the rotation conventions.
//
// Axes: x right, y up, z forward (away from the viewer): a left-handed frame.
// Rotations follow the left-hand rule about each axis, so a positive 90 degree turn
//   about y turns +z into +x (clockwise seen from above),
//   about x turns +y into +z,
//   about z turns +x into +y.
// Euler angles (x, y, z) are in degrees and are applied as a turn about z first, then about x,
// then about y: EulerDegrees(e) == AngleAxisDegrees(e.y, Y) * AngleAxisDegrees(e.x, X) *
// AngleAxisDegrees(e.z, Z). LookRotation points +z along `forward`, with +y as close to `up`
// as possible. Matrices are 4 x 4 floats applied to column vectors (p' = M * p).
//
// The types are the GLM types (header-only), so every geometry routine of the app shares them.
#pragma once

#include <cmath>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

namespace platform {

using Vector2 = glm::vec2;
using Vector3 = glm::vec3;
using Vector4 = glm::vec4;
using Vector2Int = glm::ivec2;
using Quaternion = glm::quat;
using Matrix4x4 = glm::mat4;

/// RGBA colour, each channel 0 ... 1.
using Color = glm::vec4;

inline constexpr Vector3 VECTOR3_RIGHT{1.0f, 0.0f, 0.0f};
inline constexpr Vector3 VECTOR3_UP{0.0f, 1.0f, 0.0f};
inline constexpr Vector3 VECTOR3_FORWARD{0.0f, 0.0f, 1.0f};

inline Quaternion IdentityRotation() {
    return Quaternion(1.0f, 0.0f, 0.0f, 0.0f);
}

/// A turn of `degrees` about `axis` (need not be normalised; a zero axis gives no turn).
inline Quaternion AngleAxisDegrees(float degrees, Vector3 axis) {
    float length = glm::length(axis);
    if (!(length > 0.0f)) return IdentityRotation();
    return glm::angleAxis(glm::radians(degrees), axis / length);
}

/// The rotation of Euler angles in degrees: about z first, then x, then y.
inline Quaternion EulerDegrees(Vector3 degrees) {
    return AngleAxisDegrees(degrees.y, VECTOR3_UP) * AngleAxisDegrees(degrees.x, VECTOR3_RIGHT) *
            AngleAxisDegrees(degrees.z, VECTOR3_FORWARD);
}

inline Quaternion EulerDegrees(float x, float y, float z) {
    return EulerDegrees(Vector3(x, y, z));
}

/// Euler angles in degrees (each in [0, 360)) that EulerDegrees() turns back into `rotation`.
/// At x = +-90 degrees (gimbal lock) the whole turn about the vertical is reported in y, z = 0.
inline Vector3 ToEulerDegrees(Quaternion rotation) {
    glm::mat3 m = glm::mat3_cast(glm::normalize(rotation));
    // m = Ry * Rx * Rz; glm matrices are column-major: m[column][row].
    float sinX = -m[2][1];
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    if (sinX >= 0.99999f || sinX <= -0.99999f) {
        x = sinX > 0.0f ? glm::half_pi<float>() : -glm::half_pi<float>();
        y = std::atan2(-m[0][2], m[0][0]);
    } else {
        x = std::asin(sinX);
        y = std::atan2(m[2][0], m[2][2]);
        z = std::atan2(m[0][1], m[1][1]);
    }
    auto wrap = [](float radians) {
        float degrees = std::fmod(glm::degrees(radians), 360.0f);
        if (degrees < 0.0f) degrees += 360.0f;
        return degrees >= 360.0f ? 0.0f : degrees;
    };
    return {wrap(x), wrap(y), wrap(z)};
}

/// The rotation that turns +z onto `forward` and +y towards `up`. A zero `forward` gives the
/// identity; an `up` that is zero or parallel to `forward` is replaced by +y (or +x when
/// `forward` itself is vertical).
inline Quaternion LookRotation(Vector3 forward, Vector3 up = VECTOR3_UP) {
    float length = glm::length(forward);
    if (!(length > 0.0f)) return IdentityRotation();
    Vector3 z = forward / length;
    Vector3 x = glm::cross(up, z);
    if (!(glm::length(x) > 1e-6f)) {
        x = glm::cross(VECTOR3_UP, z);
        if (!(glm::length(x) > 1e-6f)) x = glm::cross(VECTOR3_RIGHT, z);
    }
    x = glm::normalize(x);
    Vector3 y = glm::cross(z, x);
    return glm::normalize(glm::quat_cast(glm::mat3(x, y, z)));
}

/// Translation * rotation * scale.
inline Matrix4x4 TrsMatrix(Vector3 position, Quaternion rotation, Vector3 scale) {
    Matrix4x4 m = glm::mat4_cast(rotation);
    m[0] *= scale.x;
    m[1] *= scale.y;
    m[2] *= scale.z;
    m[3] = Vector4(position, 1.0f);
    return m;
}

/// An axis-aligned rectangle: lower-left corner (x, y) and size (width, height).
struct Rect {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;

    Vector2 min() const { return {x, y}; }
    Vector2 max() const { return {x + width, y + height}; }
    Vector2 center() const { return {x + width * 0.5f, y + height * 0.5f}; }
    Vector2 size() const { return {width, height}; }
    /// True when `p` lies inside, edges included.
    bool Contains(Vector2 p) const {
        return p.x >= x && p.y >= y && p.x <= x + width && p.y <= y + height;
    }
    bool operator==(const Rect&) const = default;
};

}  // namespace platform
