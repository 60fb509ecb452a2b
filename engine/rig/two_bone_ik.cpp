// The analytic two-bone IK solution on scene transforms.
#include "engine/rig/two_bone_ik.h"

#include <algorithm>
#include <cmath>

namespace engine::rig {

using platform::Quaternion;
using platform::Vector3;

namespace {

// Lengths below this (m) count as zero: no direction can be taken from them.
constexpr float EPSILON = 1e-5f;

// The angle at the corner between sides `a` and `b` of a triangle whose third side is
// `opposite`, with the law of cosines; the sides need not close (clamped).
float CornerAngle(float opposite, float a, float b) {
    const float cosine = (a * a + b * b - opposite * opposite) / (2.0f * a * b);
    return std::acos(std::clamp(cosine, -1.0f, 1.0f));
}

// A unit vector perpendicular to `v` (assumed non-zero).
Vector3 AnyPerpendicular(Vector3 v) {
    Vector3 axis = glm::cross(v, platform::VECTOR3_UP);
    if (glm::length(axis) < EPSILON * glm::length(v)) axis = glm::cross(v, platform::VECTOR3_RIGHT);
    return glm::normalize(axis);
}

}  // namespace

Quaternion FromToRotation(Vector3 from, Vector3 to) {
    const float fromLength = glm::length(from), toLength = glm::length(to);
    if (!(fromLength > EPSILON) || !(toLength > EPSILON)) return platform::IdentityRotation();
    const Vector3 f = from / fromLength, t = to / toLength;
    const float cosine = glm::dot(f, t);
    if (cosine < -1.0f + 1e-6f) return glm::angleAxis(glm::pi<float>(), AnyPerpendicular(f));
    // Half-way quaternion: (1 + cos, sin * axis) normalised.
    const Vector3 axis = glm::cross(f, t);
    return glm::normalize(Quaternion(1.0f + cosine, axis.x, axis.y, axis.z));
}

void SolveTwoBoneIK(const TwoBoneIKLimb& limb, const TwoBoneIKGoal& goal) {
    platform::Transform& root = *limb.root;
    platform::Transform& mid = *limb.mid;
    platform::Transform& tip = *limb.tip;
    const float positionWeight = std::clamp(goal.targetPositionWeight, 0.0f, 1.0f);
    const float hintWeight = std::clamp(goal.hintWeight, 0.0f, 1.0f);

    const Vector3 a = root.position(), b = mid.position(), c = tip.position();
    const Vector3 t = glm::mix(c, goal.targetPosition, positionWeight);
    const Vector3 ab = b - a, bc = c - b, ac = c - a, at = t - a;
    const float abLength = glm::length(ab), bcLength = glm::length(bc);
    const bool hasHint = goal.hasHint && hintWeight > 0.0f;

    // 1. Open or close the mid joint so that root–tip spans the root–target distance.
    if (abLength > EPSILON && bcLength > EPSILON) {
        const float oldAngle = CornerAngle(glm::length(ac), abLength, bcLength);
        const float newAngle = CornerAngle(glm::length(at), abLength, bcLength);
        Vector3 axis = glm::cross(ab, bc);
        if (glm::length(axis) < EPSILON * abLength * bcLength) {
            // Straight limb: bend in the plane of the hint, else in any plane (step 3 turns it).
            // (hint × bone moves the tip away from the hint, so the mid joint ends up facing it.)
            axis = hasHint ? glm::cross(goal.hintPosition - a, ab) : Vector3(0.0f);
            if (glm::length(axis) < EPSILON * abLength) axis = AnyPerpendicular(ab);
        }
        const Quaternion bend = glm::angleAxis(oldAngle - newAngle, glm::normalize(axis));
        mid.SetRotation(glm::normalize(bend * mid.rotation()));
    }

    // 2. Turn the whole limb about the root so that the tip points at the target.
    const Vector3 newAc = tip.position() - a;
    root.SetRotation(glm::normalize(FromToRotation(newAc, at) * root.rotation()));

    // 3. Turn the limb about the root–tip line so that the mid joint faces the hint.
    if (!hasHint) return;
    const Vector3 rootToTip = tip.position() - a;
    const float reach = glm::length(rootToTip);
    if (!(reach > EPSILON)) return;
    const Vector3 line = rootToTip / reach;
    const Vector3 toMid = mid.position() - a;
    const Vector3 toHint = goal.hintPosition - a;
    const Vector3 midOff = toMid - line * glm::dot(toMid, line);
    const Vector3 hintOff = toHint - line * glm::dot(toHint, line);
    const float maxReach = abLength + bcLength;
    // A limb (nearly) straight has no bend plane to turn.
    if (glm::length(midOff) < 0.01f * maxReach || !(glm::length(hintOff) > EPSILON)) return;
    // Signed angle about the line, so that a hint straight behind gives a half turn about it.
    const float angle =
            std::atan2(glm::dot(glm::cross(midOff, hintOff), line), glm::dot(midOff, hintOff));
    const Quaternion turn = glm::angleAxis(angle * hintWeight, line);
    root.SetRotation(glm::normalize(turn * root.rotation()));
}

}  // namespace engine::rig
