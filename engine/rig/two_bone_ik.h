// The analytic two-bone IK solution on scene transforms.
#pragma once

#include "platform/scene/math.h"
#include "platform/scene/transform.h"

namespace engine::rig {

/// What one solve needs. The transforms are borrowed for the call; `hint` may be null.
struct TwoBoneIKLimb {
    platform::Transform* root = nullptr;
    platform::Transform* mid = nullptr;
    platform::Transform* tip = nullptr;
};

struct TwoBoneIKGoal {
    platform::Vector3 targetPosition{0.0f};
    platform::Vector3 hintPosition{0.0f};
    bool hasHint = false;
    float targetPositionWeight = 1.0f;
    float hintWeight = 1.0f;
};

/// Turns root and mid (world rotations) so that the tip lies at the goal's target (blended from
/// where it is by targetPositionWeight), as near as the bone lengths allow, bending towards the
/// hint. Weights are clamped to 0 ... 1. Degenerate limbs (zero-length bones, target on the
/// root, straight limb with the hint on its line) keep the rotations they cannot define.
void SolveTwoBoneIK(const TwoBoneIKLimb& limb, const TwoBoneIKGoal& goal);

/// The shortest turn that carries direction `from` onto `to`; identity when either is (near)
/// zero; a half turn about some perpendicular when they are opposite.
platform::Quaternion FromToRotation(platform::Vector3 from, platform::Vector3 to);

}  // namespace engine::rig
