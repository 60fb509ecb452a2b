// The avatar driver's arithmetic.
#include "pose/avatar_fit.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace pose {
namespace {

using platform::Vector3;

Vector3 Mid(const AvatarPoints& p, int a, int b) {
    return (p[static_cast<std::size_t>(a)] + p[static_cast<std::size_t>(b)]) * 0.5f;
}

Vector3& At(AvatarPoints& p, int i) {
    return p[static_cast<std::size_t>(i)];
}

// Where B goes: A + L × direction(B − A).
Vector3 Fitted(Vector3 a, Vector3 b, float length) {
    // When A and B coincide the direction is zero, so B lands on A whatever the length.
    return a + NormaliseOrZero(b - a) * length;
}

void Move(AvatarPoints& p, std::initializer_list<int> indices, Vector3 displacement) {
    for (int i : indices) At(p, i) += displacement;
}

// One step of two fits: (A, B and followers, L) each; directions first, then the moves.
struct Fit {
    Vector3 anchor;
    int point;
    // Refers to the caller's braced list without owning its elements, so a Fit is only good within
    // the call it is written in.
    std::initializer_list<int> followers;
    float length;
};

void FitPair(AvatarPoints& p, const Fit& first, const Fit& second) {
    // Both displacements are taken before either point moves, so neither fit depends on the
    // other's result.
    const Vector3 d1 = Fitted(first.anchor, At(p, first.point), first.length) - At(p, first.point);
    const Vector3 d2 =
            Fitted(second.anchor, At(p, second.point), second.length) - At(p, second.point);
    At(p, first.point) += d1;
    Move(p, first.followers, d1);
    At(p, second.point) += d2;
    Move(p, second.followers, d2);
}

}  // namespace

Vector3 LandmarkTarget(Vector3 viewport) {
    return {(viewport.x - 0.5f) * 12.0f + 2.5f, (viewport.y - 0.5f) * 12.0f + 1.15f,
            (viewport.z - 0.5f) * 5.0f};
}

// Covers dt × 8 of the remaining gap: 16% for 0.02 s, all of it at 0.125 s.
Vector3 SmoothTowards(Vector3 last, Vector3 target, float dt) {
    return last + (target - last) * dt * 8.0f;
}

Vector3 NormaliseOrZero(Vector3 v) {
    const float length = glm::length(v);
    return length > 1e-5f ? v / length : Vector3(0.0f);
}

float AngleDegrees(Vector3 a, Vector3 b) {
    const float lengths = glm::length(a) * glm::length(b);
    // A zero vector has no direction; it gives 0 degrees instead of a division by zero.
    if (lengths < 1e-15f) return 0.0f;
    // Rounding can push the cosine just past ±1, where acos returns NaN.
    return std::acos(std::clamp(glm::dot(a, b) / lengths, -1.0f, 1.0f)) * 57.29578f;
}

// Shifts all points alike, so the pose keeps its shape while the hip midpoint goes 75% of the way
// to (0.8, 1, 0): a midpoint x of 0 becomes 0.6.
void RecentreOnHips(AvatarPoints& points) {
    const Vector3 m = Mid(points, landmark::LEFT_HIP, landmark::RIGHT_HIP);
    const Vector3 shift((0.8f - m.x) * 0.75f, (1.0f - m.y) * 0.75f, (0.0f - m.z) * 0.75f);
    for (Vector3& p : points) p += shift;
}

// Works from the hips outwards. Each fit carries the points further along the limb with it, so
// their directions survive and lengths already set stay set. RIGHT landmarks take the L lengths
// and LEFT ones the R lengths throughout.
void FitToBones(AvatarPoints& p, const AvatarBoneLengths& l) {
    using namespace landmark;
    const Vector3 hips = Mid(p, LEFT_HIP, RIGHT_HIP);
    // Torso: the shoulder midpoint, with both arms.
    const Vector3 shoulders = Mid(p, LEFT_SHOULDER, RIGHT_SHOULDER);
    Move(p, {LEFT_SHOULDER, RIGHT_SHOULDER, LEFT_ELBOW, RIGHT_ELBOW, LEFT_WRIST, RIGHT_WRIST},
            Fitted(hips, shoulders, l.torso) - shoulders);
    // Read again because the torso fit has just moved both shoulders.
    const Vector3 neck = Mid(p, LEFT_SHOULDER, RIGHT_SHOULDER);
    FitPair(p, {neck, RIGHT_SHOULDER, {RIGHT_ELBOW, RIGHT_WRIST}, l.shoulderL},
            {neck, LEFT_SHOULDER, {LEFT_ELBOW, LEFT_WRIST}, l.shoulderR});
    // Anchors are copied when the call is made, so this must follow the shoulder fit to start from
    // the moved shoulders.
    FitPair(p, {At(p, RIGHT_SHOULDER), RIGHT_ELBOW, {RIGHT_WRIST}, l.upperArmL},
            {At(p, LEFT_SHOULDER), LEFT_ELBOW, {LEFT_WRIST}, l.upperArmR});
    FitPair(p, {At(p, RIGHT_ELBOW), RIGHT_WRIST, {}, l.forearmL},
            {At(p, LEFT_ELBOW), LEFT_WRIST, {}, l.forearmR});
    FitPair(p, {hips, RIGHT_HIP, {RIGHT_KNEE, RIGHT_ANKLE}, l.hipL},
            {hips, LEFT_HIP, {LEFT_KNEE, LEFT_ANKLE}, l.hipR});
    FitPair(p, {At(p, RIGHT_HIP), RIGHT_KNEE, {RIGHT_ANKLE}, l.thighL},
            {At(p, LEFT_HIP), LEFT_KNEE, {LEFT_ANKLE}, l.thighR});
    FitPair(p, {At(p, RIGHT_KNEE), RIGHT_ANKLE, {}, l.calfL},
            {At(p, LEFT_KNEE), LEFT_ANKLE, {}, l.calfR});
}

Vector3 HipLine(Vector3 leftHip, Vector3 rightHip) {
    // Dropping y leaves the heading alone; a hip tilt does not count as a turn.
    return NormaliseOrZero({rightHip.x - leftHip.x, 0.0f, rightHip.z - leftHip.z});
}

float HipTurnDegrees(Vector3 leftHip, Vector3 rightHip) {
    const Vector3 v = HipLine(leftHip, rightHip);
    const float e = AngleDegrees(v, platform::VECTOR3_FORWARD);
    const float f = AngleDegrees(v, platform::VECTOR3_RIGHT);
    // The angle to forward is unsigned, so the side facing right supplies the sign. A hip line
    // along right gives 90 × 1 − 90 = 0, along left 90 × −1 − 90 = −180; a zero line gives −90.
    const float sigma = 90.0f - f > 0.0f ? 1.0f : -1.0f;
    return e * sigma - 90.0f;
}

}  // namespace pose
