// The avatar driver's arithmetic: landmarks to target points in front of the camera, the fit
// of those points to a character's bone lengths, and the hip turn.
#pragma once

#include <array>
#include <cstddef>

#include "platform/scene/math.h"

namespace pose {

/// Number of body landmarks (and target points).
inline constexpr std::size_t AVATAR_POINTS = 33;
using AvatarPoints = std::array<platform::Vector3, AVATAR_POINTS>;

/// Landmark indices the driver uses (the subject's own sides).
namespace landmark {
inline constexpr int LEFT_SHOULDER = 11, RIGHT_SHOULDER = 12, LEFT_ELBOW = 13, RIGHT_ELBOW = 14,
                     LEFT_WRIST = 15, RIGHT_WRIST = 16, LEFT_HIP = 23, RIGHT_HIP = 24,
                     LEFT_KNEE = 25, RIGHT_KNEE = 26, LEFT_ANKLE = 27, RIGHT_ANKLE = 28;
}  // namespace landmark

/// The target point of a landmark at viewport (x, y, z): ((x − 0.5) × 12 + 2.5,
/// (y − 0.5) × 12 + 1.15, (z − 0.5) × 5) world units.
platform::Vector3 LandmarkTarget(platform::Vector3 viewport);

/// `last` moved (target − last) × dt × 8 towards `target` (dt in s; past 1/8 s it overshoots).
platform::Vector3 SmoothTowards(platform::Vector3 last, platform::Vector3 target, float dt);

/// v / |v| when |v| > 1e-5, else the zero vector.
platform::Vector3 NormaliseOrZero(platform::Vector3 v);

/// The angle between `a` and `b` in degrees (arc cosine of the clamped cosine × 57.29578);
/// 0 when |a| |b| < 1e-15.
float AngleDegrees(platform::Vector3 a, platform::Vector3 b);

/// The character's lengths that the points are fitted to (world units, measured between the
/// bones' world positions). Names follow the character's bones.
struct AvatarBoneLengths {
    float torso = 0.0f;      ///< Pivot–Spline + Spline–Head
    float shoulderL = 0.0f;  ///< Head–UpperArm_L
    float shoulderR = 0.0f;  ///< Head–UpperArm_R
    float upperArmL = 0.0f;  ///< UpperArm_L–Arm_L
    float upperArmR = 0.0f;  ///< UpperArm_R–Arm_R
    float forearmL = 0.0f;   ///< 0.95 × Arm_L–its end (the target stays within reach)
    float forearmR = 0.0f;   ///< 0.95 × Arm_R–its end
    float hipL = 0.0f;       ///< Pivot–Thigh_L
    float hipR = 0.0f;       ///< Pivot–Thigh_R
    float thighL = 0.0f;     ///< Thigh_L–its calf
    float thighR = 0.0f;     ///< Thigh_R–its calf
    float calfL = 0.0f;      ///< left calf–its end
    float calfR = 0.0f;      ///< right calf–its end
};

/// Moves every point by 0.75 × ((0.8, 1, 0) − m), m the midpoint of the hips (23, 24).
void RecentreOnHips(AvatarPoints& points);

/// Fits the points to the bone lengths, step by step from the torso outwards: torso (shoulder
/// midpoint from the hip midpoint, 11 to 16 follow), shoulders, upper arms, forearms, hips,
/// thighs, calves. Each fit puts B at A + L × NormaliseOrZero(B − A) and moves B's followers
/// by the same displacement; both fits of a step take their directions before either moves.
/// The character's `_L` limbs take the subject's right side (12, 14, 16, 24, 26, 28): the
/// character faces the viewer as a mirror image.
void FitToBones(AvatarPoints& points, const AvatarBoneLengths& lengths);

/// The hips' turn about the vertical axis, degrees: e × σ − 90, with v the hip line 23 → 24
/// in the horizontal plane (normalised or zero), e its angle to (0, 0, 1), f its angle to
/// (1, 0, 0), σ = 1 when 90 − f > 0 else −1.
float HipTurnDegrees(platform::Vector3 leftHip, platform::Vector3 rightHip);

/// The hip line 23 → 24 in the horizontal plane, normalised (or zero): the spine's up
/// direction when it looks at the shoulders.
platform::Vector3 HipLine(platform::Vector3 leftHip, platform::Vector3 rightHip);

}  // namespace pose
