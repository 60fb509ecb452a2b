// The avatar driver's arithmetic against hand-worked values: target points, smoothing, the
// fit to the bone lengths and the hip turn.
#include "pose/avatar_fit.h"

#include <gtest/gtest.h>

namespace pose {
namespace {

using platform::Vector3;
using namespace landmark;

void ExpectNear(Vector3 got, Vector3 expected, const char* what) {
    EXPECT_NEAR(got.x, expected.x, 1e-5f) << what;
    EXPECT_NEAR(got.y, expected.y, 1e-5f) << what;
    EXPECT_NEAR(got.z, expected.z, 1e-5f) << what;
}

TEST(AvatarFitTest, ViewportCentreLandsInFrontOfTheCamera) {
    ExpectNear(LandmarkTarget({0.5f, 0.5f, 0.5f}), {2.5f, 1.15f, 0.0f}, "centre");
    ExpectNear(LandmarkTarget({1.0f, 0.0f, 0.0f}), {8.5f, -4.85f, -2.5f}, "corner");
}

TEST(AvatarFitTest, SmoothingMovesEightTimesTheFrameTimeOfTheWay) {
    ExpectNear(SmoothTowards({0, 0, 0}, {3, -6, 30}, 1.0f / 30.0f), {0.8f, -1.6f, 8.0f}, "1/30 s");
    // Past 1/8 s the point overshoots its target.
    EXPECT_GT(SmoothTowards({0, 0, 0}, {1, 0, 0}, 0.25f).x, 1.0f);
}

TEST(AvatarFitTest, HipTurnFollowsTheHipLine) {
    struct Case {
        Vector3 leftHip, rightHip;
        float degrees;
    };
    const Case cases[] = {
            {{1, 0, 0}, {-1, 0, 0}, -180.0f},  // facing the viewer: the right hip at −x
            {{-1, 0, 0}, {1, 0, 0}, 0.0f}, {{0, 0, -1}, {0, 0, 1}, -90.0f},
            {{0, 0, 1}, {0, 0, -1}, -270.0f},
            {{0, 2, 0}, {0, -3, 0}, -90.0f},  // coinciding in the horizontal plane
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(HipTurnDegrees(c.leftHip, c.rightHip), c.degrees, 1e-3f)
                << c.rightHip.x << " " << c.rightHip.z;
    }
    ExpectNear(HipLine({0, 2, 0}, {0, -3, 0}), {0, 0, 0}, "no hip line");
    EXPECT_EQ(AngleDegrees({0, 0, 0}, {1, 0, 0}), 0.0f);
}

TEST(AvatarFitTest, RecentringPullsTheHipsThreeQuartersOfTheWay) {
    AvatarPoints points{};
    points[LEFT_HIP] = {4.8f, 5.0f, 2.0f};
    points[RIGHT_HIP] = {2.8f, 5.0f, 2.0f};  // midpoint (3.8, 5, 2)
    points[0] = {0.0f, 0.0f, 0.0f};
    RecentreOnHips(points);
    ExpectNear(points[0], {-2.25f, -3.0f, -1.5f}, "every point moves alike");
    ExpectNear((points[LEFT_HIP] + points[RIGHT_HIP]) * 0.5f, {1.55f, 2.0f, 0.5f}, "hips");
}

// A person standing straight, arms hanging, hips 2 apart at the origin; lengths differ per
// side so that each side's length shows where it went. Worked step by step:
//   torso: shoulders (±1, 3) → midpoint (0, 1.5), both arms down 1.5;
//   shoulders from (0, 1.5): 12 → (−0.25, 1.5) with its arm +0.75 in x, 11 → (0.3, 1.5);
//   upper arms straight down: 14 → (−0.25, 1.0), 13 → (0.3, 0.9); forearms: 16 → (−0.25,
//   0.6), 15 → (0.3, 0.55); hips from (0, 0): 24 → (−0.2, 0), 23 → (0.1, 0); thighs: 26 →
//   (−0.2, −0.9), 25 → (0.1, −1.0); calves: 28 → (−0.2, −1.7), 27 → (0.1, −1.7).
TEST(AvatarFitTest, FitGivesEveryBoneTheCharactersLengthFromTheTorsoOut) {
    AvatarPoints p{};
    p[LEFT_SHOULDER] = {1, 3, 0};
    p[RIGHT_SHOULDER] = {-1, 3, 0};
    p[LEFT_ELBOW] = {1, 2, 0};
    p[RIGHT_ELBOW] = {-1, 2, 0};
    p[LEFT_WRIST] = {1, 1, 0};
    p[RIGHT_WRIST] = {-1, 1, 0};
    p[LEFT_HIP] = {1, 0, 0};
    p[RIGHT_HIP] = {-1, 0, 0};
    p[LEFT_KNEE] = {1, -2, 0};
    p[RIGHT_KNEE] = {-1, -2, 0};
    p[LEFT_ANKLE] = {1, -4, 0};
    p[RIGHT_ANKLE] = {-1, -4, 0};
    AvatarBoneLengths l;
    l.torso = 1.5f;
    l.shoulderL = 0.25f;
    l.shoulderR = 0.3f;
    l.upperArmL = 0.5f;
    l.upperArmR = 0.6f;
    l.forearmL = 0.4f;
    l.forearmR = 0.35f;
    l.hipL = 0.2f;
    l.hipR = 0.1f;
    l.thighL = 0.9f;
    l.thighR = 1.0f;
    l.calfL = 0.8f;
    l.calfR = 0.7f;
    FitToBones(p, l);
    ExpectNear(p[RIGHT_SHOULDER], {-0.25f, 1.5f, 0}, "12");
    ExpectNear(p[LEFT_SHOULDER], {0.3f, 1.5f, 0}, "11");
    ExpectNear(p[RIGHT_ELBOW], {-0.25f, 1.0f, 0}, "14");
    ExpectNear(p[LEFT_ELBOW], {0.3f, 0.9f, 0}, "13");
    ExpectNear(p[RIGHT_WRIST], {-0.25f, 0.6f, 0}, "16");
    ExpectNear(p[LEFT_WRIST], {0.3f, 0.55f, 0}, "15");
    ExpectNear(p[RIGHT_HIP], {-0.2f, 0, 0}, "24");
    ExpectNear(p[LEFT_HIP], {0.1f, 0, 0}, "23");
    ExpectNear(p[RIGHT_KNEE], {-0.2f, -0.9f, 0}, "26");
    ExpectNear(p[LEFT_KNEE], {0.1f, -1.0f, 0}, "25");
    ExpectNear(p[RIGHT_ANKLE], {-0.2f, -1.7f, 0}, "28");
    ExpectNear(p[LEFT_ANKLE], {0.1f, -1.7f, 0}, "27");
}

TEST(AvatarFitTest, FittingAPointOntoItsAnchorPutsItThere) {
    AvatarPoints p{};
    p[LEFT_SHOULDER] = {1, 3, 0};
    p[RIGHT_SHOULDER] = {-1, 3, 0};
    p[LEFT_ELBOW] = {1, 3, 0};  // on its shoulder: no direction
    p[LEFT_WRIST] = {1, 2, 0};
    p[LEFT_HIP] = {1, 0, 0};
    p[RIGHT_HIP] = {-1, 0, 0};
    AvatarBoneLengths l;
    l.torso = 3.0f;
    l.shoulderL = l.shoulderR = 1.0f;
    l.upperArmL = l.upperArmR = 0.5f;
    l.forearmL = l.forearmR = 1.0f;
    FitToBones(p, l);
    ExpectNear(p[LEFT_ELBOW], p[LEFT_SHOULDER], "elbow onto the shoulder");
    ExpectNear(p[LEFT_WRIST], p[LEFT_SHOULDER] + Vector3(0, -1, 0), "wrist a forearm below");
}

}  // namespace
}  // namespace pose
