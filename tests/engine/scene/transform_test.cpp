// Rotation conventions, Euler order, world/local round trips, reparenting and LookAt.
#include <gtest/gtest.h>

#include <random>

#include "engine/scene/scene_runtime.h"

namespace {

using platform::Quaternion;
using platform::Vector3;

// Absolute tolerance per component. The random round trips pass 1e-3 instead, because dividing by
// the parents' scales enlarges rounding errors.
constexpr float EPS = 1e-4f;

// EXPECT, not ASSERT, so a failure reports all three components and the test goes on. The
// difference is absolute and does not grow with the size of the values.
void ExpectNear(Vector3 actual, Vector3 expected, float eps = EPS) {
    EXPECT_NEAR(actual.x, expected.x, eps) << "x";
    EXPECT_NEAR(actual.y, expected.y, eps) << "y";
    EXPECT_NEAR(actual.z, expected.z, eps) << "z";
}

// Same rotation (q and -q are the same turn).
void ExpectSameRotation(Quaternion a, Quaternion b) {
    // The dot product of two unit quaternions is the cosine of half the angle between them, and
    // abs folds q and -q together. A cosine is flat near 1, so 1e-4 admits turns that differ by up
    // to about 1.6 degrees.
    EXPECT_NEAR(std::abs(glm::dot(glm::normalize(a), glm::normalize(b))), 1.0f, 1e-4f);
}

// A quarter turn about axis takes input to expected. With input a unit vector perpendicular to the
// axis, expected is cross(axis, input), for example y x z = x.
struct AxisCase {
    Vector3 axis;
    Vector3 input;
    Vector3 expected;
};

TEST(RotationConvention, PositiveQuarterTurnsFollowTheLeftHandedAxes) {
    const AxisCase cases[] = {
            {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}},   // about y: +z -> +x
            {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},   // about x: +y -> +z
            {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},   // about z: +x -> +y
            {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},  // about y: +x -> -z
    };
    // axis * 90 sets a single Euler angle, so these cases fix the sign of each turn and say
    // nothing about the order of axes.
    for (const auto& c : cases) {
        ExpectNear(platform::AngleAxisDegrees(90.0f, c.axis) * c.input, c.expected);
        // The Euler helper agrees with the single-axis turns.
        ExpectNear(platform::EulerDegrees(c.axis * 90.0f) * c.input, c.expected);
    }
}

// Each vector is chosen so that the wrong order gives another answer. With (90, 90, 0), turning
// about y first would leave +y alone and x would then send it to +z, not +x.
TEST(RotationConvention, EulerAppliesZThenXThenY) {
    // Euler (90, 90, 0): x first sends +y to +z, then y sends +z to +x.
    ExpectNear(platform::EulerDegrees(90, 90, 0) * Vector3(0, 1, 0), {1, 0, 0});
    // Euler (0, 90, 90): z sends +x to +y, y leaves +y alone.
    ExpectNear(platform::EulerDegrees(0, 90, 90) * Vector3(1, 0, 0), {0, 1, 0});
    // Euler (90, 0, 90): z sends +x to +y, then x sends +y to +z.
    ExpectNear(platform::EulerDegrees(90, 0, 90) * Vector3(1, 0, 0), {0, 0, 1});
    // The rightmost quaternion acts first, so the z turn stands last in the product. The Euler
    // arguments stay in x, y, z order: 20, 30, 10.
    Quaternion composed = platform::AngleAxisDegrees(30, {0, 1, 0}) *
            platform::AngleAxisDegrees(20, {1, 0, 0}) * platform::AngleAxisDegrees(10, {0, 0, 1});
    ExpectSameRotation(platform::EulerDegrees(20, 30, 10), composed);
}

TEST(RotationConvention, EulerRoundTripsThroughQuaternions) {
    // With x at 90 or 270 the y and z turns share one axis, so many triples describe the same
    // rotation. The loop therefore compares rotations and not the angles themselves.
    const Vector3 cases[] = {{0, 180, 0}, {90, 0, 0}, {10, 20, 30}, {350, 100, 200}, {-45, -30, 60},
            {90, 45, 0}, {270, 30, 0}};
    for (Vector3 e : cases) {
        Quaternion q = platform::EulerDegrees(e);
        Vector3 back = platform::ToEulerDegrees(q);
        for (int i = 0; i < 3; ++i) {
            // Angles must come back in the half-open range [0, 360): a negative input such as -45
            // has to return as an equivalent like 315, and a full turn as 0.
            EXPECT_GE(back[i], 0.0f);
            EXPECT_LT(back[i], 360.0f);
        }
        ExpectSameRotation(platform::EulerDegrees(back), q);
    }
    ExpectNear(platform::ToEulerDegrees(platform::EulerDegrees(10, 20, 30)), {10, 20, 30}, 1e-3f);
    // (180, 0, 180) is the same rotation, so this pins which triple is returned. ExpectNear
    // compares plain numbers, so a zero that came back as 359.9999 would fail.
    ExpectNear(platform::ToEulerDegrees(platform::EulerDegrees(0, 180, 0)), {0, 180, 0}, 1e-3f);
}

TEST(RotationConvention, LookRotationPointsForwardAtTheTarget) {
    struct Case {
        Vector3 forward;
        Vector3 up;
    };
    // Forward need not be unit length, as {1, 2, 3} shows. In the last two cases up gives no
    // usable side direction; there the roll is left open and just forward and unit length are
    // checked.
    const Case cases[] = {{{1, 0, 0}, {0, 1, 0}}, {{0, 0, -1}, {0, 1, 0}}, {{1, 2, 3}, {0, 1, 0}},
            {{0, 1, 0}, {0, 1, 0}},   // up parallel to forward
            {{0, 0, 1}, {0, 0, 0}}};  // zero up
    for (const auto& c : cases) {
        Quaternion q = platform::LookRotation(c.forward, c.up);
        ExpectNear(q * Vector3(0, 0, 1), glm::normalize(c.forward));
        // Also catches NaN from normalising a zero cross product, since a NaN difference fails
        // EXPECT_NEAR.
        EXPECT_NEAR(glm::length(q), 1.0f, 1e-5f);
    }
    // +y ends up as close to the requested up as possible.
    Quaternion q = platform::LookRotation({1, 0, 0}, {0, 1, 0});
    ExpectNear(q * Vector3(0, 1, 0), {0, 1, 0});
    // The right axis is up x forward: y x x = -z.
    ExpectNear(q * Vector3(1, 0, 0), {0, 0, -1});
    // A zero forward has no direction to look in and gives the identity.
    ExpectSameRotation(platform::LookRotation({0, 0, 0}), platform::IdentityRotation());
}

// googletest builds a new fixture for each test, so every test starts with its own scene. The
// tests keep references from CreateObject while creating more objects, so those must stay valid as
// the scene grows.
class TransformTest : public ::testing::Test {
protected:
    engine::scene::SceneRuntime scene;
};

// A child's local position is scaled, turned, then moved by the parent: (0, 0, 1) becomes (0, 0,
// 2), then (2, 0, 0), then (3, 2, 3).
TEST_F(TransformTest, ChildWorldPoseCombinesParentPose) {
    auto& parent = scene.CreateObject("parent");
    auto& child = scene.CreateObject("child", &parent.transform());
    parent.transform().SetLocalPosition({1, 2, 3});
    parent.transform().SetLocalRotation(platform::EulerDegrees(0, 90, 0));
    parent.transform().SetLocalScale({2, 2, 2});
    child.transform().SetLocalPosition({0, 0, 1});
    // Parent's +z is world +x; scaled by 2.
    ExpectNear(child.transform().position(), {3, 2, 3});
    ExpectNear(child.transform().forward(), {1, 0, 0});
    ExpectNear(child.transform().lossyScale(), {2, 2, 2});
    // Changing the parent later moves the child (cached world pose is refreshed).
    parent.transform().SetLocalPosition({0, 0, 0});
    // The position() read above matters: it gives the child a chance to cache its world pose,
    // which the parent's later move must invalidate.
    ExpectNear(child.transform().position(), {2, 0, 0});
}

TEST_F(TransformTest, WorldSettersRoundTripThroughLocal) {
    // The seed fixes the generator, but distributions and the evaluation order of function
    // arguments may differ between compilers, so no check relies on particular values.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-5.0f, 5.0f);
    std::uniform_real_distribution<float> angle(0.0f, 360.0f);
    std::uniform_real_distribution<float> scale(0.5f, 2.0f);
    auto& a = scene.CreateObject("a");
    auto& b = scene.CreateObject("b", &a.transform());
    auto& c = scene.CreateObject("c", &b.transform());
    for (int i = 0; i < 20; ++i) {
        // Both ancestors change every round while c keeps its local pose from the last one, so the
        // setters must work from the new parent pose.
        for (auto* t : {&a.transform(), &b.transform()}) {
            t->SetLocalPosition({u(rng), u(rng), u(rng)});
            t->SetLocalRotation(platform::EulerDegrees(angle(rng), angle(rng), angle(rng)));
            // One factor for all three axes: unequal scales under a rotated parent cause shear,
            // which a position, rotation and scale cannot represent.
            float s = scale(rng);
            t->SetLocalScale({s, s, s});
        }
        Vector3 target{u(rng), u(rng), u(rng)};
        Quaternion rotation = platform::EulerDegrees(angle(rng), angle(rng), angle(rng));
        c.transform().SetPosition(target);
        c.transform().SetRotation(rotation);
        // Read after SetRotation, so this also shows that setting the rotation leaves the position
        // in place.
        ExpectNear(c.transform().position(), target, 1e-3f);
        ExpectSameRotation(c.transform().rotation(), rotation);
        Vector3 p{u(rng), u(rng), u(rng)};
        ExpectNear(c.transform().InverseTransformPoint(c.transform().TransformPoint(p)), p, 1e-3f);
    }
}

TEST_F(TransformTest, ReparentingKeepsWorldPoseOrLocalPose) {
    auto& oldParent = scene.CreateObject("old");
    auto& newParent = scene.CreateObject("new");
    auto& child = scene.CreateObject("child", &oldParent.transform());
    oldParent.transform().SetLocalPosition({1, 0, 0});
    newParent.transform().SetLocalPosition({0, 5, 0});
    newParent.transform().SetLocalRotation(platform::EulerDegrees(0, 0, 90));
    newParent.transform().SetLocalScale({2, 2, 2});
    child.transform().SetLocalPosition({0, 1, 0});
    child.transform().SetLocalRotation(platform::EulerDegrees(30, 0, 0));

    // Taken before the move as the reference: the world position is (1, 1, 0).
    Vector3 worldPosition = child.transform().position();
    Quaternion worldRotation = child.transform().rotation();
    // Without a second argument the world pose is kept and the local one recomputed. The new local
    // position is (-2, -0.5, 0), and the local scale is 1 / 2 to cancel the parent's 2.
    child.transform().SetParent(&newParent.transform());
    EXPECT_EQ(child.transform().parent(), &newParent.transform());
    ExpectNear(child.transform().position(), worldPosition);
    ExpectSameRotation(child.transform().rotation(), worldRotation);
    ExpectNear(child.transform().lossyScale(), {1, 1, 1});
    ExpectNear(child.transform().localScale(), {0.5f, 0.5f, 0.5f});

    Vector3 local = child.transform().localPosition();
    // With false the local numbers stay and the world pose jumps. The old parent has no turn or
    // scale, so its offset is simply added: (-1, -0.5, 0).
    child.transform().SetParent(&oldParent.transform(), false);
    ExpectNear(child.transform().localPosition(), local);
    ExpectNear(child.transform().position(), local + Vector3(1, 0, 0));
}

TEST_F(TransformTest, RefusesCyclesAndFindsChildrenByPath) {
    auto& root = scene.CreateObject("Armature");
    auto& pivot = scene.CreateObject("Pivot", &root.transform());
    auto& spine = scene.CreateObject("Spline", &pivot.transform());
    scene.CreateObject("Head", &spine.transform());
    // spine is a descendant of root, so accepting it as parent would close a loop and walks up the
    // hierarchy would not end. The refused call must leave root without a parent.
    EXPECT_THROW(root.transform().SetParent(&spine.transform()), std::invalid_argument);
    EXPECT_EQ(root.transform().parent(), nullptr);
    EXPECT_EQ(root.Find("Pivot/Spline/Head")->name(), "Head");
    EXPECT_EQ(root.Find("Spline"), nullptr);  // only direct children at each step
    // Unlike Find on an object, a bare name here matches at depth: Head sits three levels below
    // Armature.
    EXPECT_EQ(scene.FindObject("Head")->name(), "Head");
    EXPECT_EQ(scene.FindObject("Armature/Pivot"), &pivot);
    EXPECT_THROW(root.transform().GetChild(3), std::out_of_range);
}

TEST_F(TransformTest, LookAtAndSelfRotation) {
    auto& eye = scene.CreateObject("eye");
    eye.transform().SetPosition({0, 0, -5});
    // The argument is a world point, not a direction: from (0, 0, -5) it lies along +x.
    eye.transform().LookAt(Vector3(5, 0, -5));
    ExpectNear(eye.transform().forward(), {1, 0, 0});
    ExpectNear(eye.transform().up(), {0, 1, 0});
    // Turning about the own up axis by +90 from facing +x faces -z.
    eye.transform().Rotate({0, 1, 0}, 90.0f);
    ExpectNear(eye.transform().forward(), {0, 0, -1});
    // Rotate in SELF space composes on the right, WORLD on the left.
    auto& t = scene.CreateObject("t").transform();
    // Tilting by 90 about x takes the object's own z axis to world -y, so SELF and WORLD turns
    // about z give different results.
    t.SetLocalRotation(platform::EulerDegrees(90, 0, 0));
    t.Rotate(Vector3(0, 0, 90), platform::Space::SELF);
    ExpectSameRotation(
            t.rotation(), platform::EulerDegrees(90, 0, 0) * platform::EulerDegrees(0, 0, 90));
    // Reset to the same start, so the WORLD turn is not added to the SELF one.
    t.SetLocalRotation(platform::EulerDegrees(90, 0, 0));
    t.Rotate(Vector3(0, 0, 90), platform::Space::WORLD);
    ExpectSameRotation(
            t.rotation(), platform::EulerDegrees(0, 0, 90) * platform::EulerDegrees(90, 0, 0));
}

}  // namespace
