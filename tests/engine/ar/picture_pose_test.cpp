// Pose of a flat picture from its corners: round trips and the axes of the app.
#include "engine/ar/picture_pose.h"

#include <gtest/gtest.h>

#include "platform/scene/math.h"

namespace engine::ar {
namespace {

TEST(PicturePoseTest, CornersGiveBackThePose) {
    const CameraIntrinsics camera = CameraIntrinsics::FromHorizontalFov(1280, 720, 60.0f);
    EXPECT_NEAR(camera.fx, 640.0f / std::tan(glm::radians(30.0f)), 1e-3f);
    const struct {
        glm::vec3 position;
        glm::vec3 euler;
    } cases[] = {
            {{0.0f, 0.0f, 1.0f}, {270.0f, 0.0f, 0.0f}},  // facing the camera
            {{0.2f, -0.1f, 0.8f}, {300.0f, 20.0f, 10.0f}},
            {{-0.3f, 0.2f, 1.5f}, {230.0f, 340.0f, 30.0f}},
            {{0.0f, -0.5f, 1.2f}, {30.0f, 0.0f, 0.0f}},  // lying on a floor below the camera
    };
    for (const auto& c : cases) {
        const PicturePose truth{c.position, platform::EulerDegrees(c.euler)};
        const auto corners = ProjectPictureCorners(truth, 0.2f, 0.15f, camera);
        const auto pose = EstimatePicturePose(corners, 0.2f, 0.15f, camera);
        ASSERT_TRUE(pose.has_value());
        EXPECT_LT(glm::length(pose->position - truth.position), 1e-3f);
        EXPECT_GT(std::abs(glm::dot(pose->rotation, truth.rotation)), 0.99999f);
    }
    // The picture facing the camera: its top-left corner shows up and to the left.
    const PicturePose facing{{0, 0, 1}, platform::EulerDegrees(270, 0, 0)};
    const auto corners = ProjectPictureCorners(facing, 0.2f, 0.2f, camera);
    EXPECT_LT(corners[0].x, camera.cx);
    EXPECT_LT(corners[0].y, camera.cy);
    EXPECT_GT(corners[2].x, camera.cx);
    EXPECT_GT(corners[2].y, camera.cy);
}

TEST(PicturePoseTest, DegenerateCornersGiveNoPose) {
    const CameraIntrinsics camera = CameraIntrinsics::FromHorizontalFov(640, 480, 60.0f);
    const std::array<glm::vec2, 4> point{
            glm::vec2(10, 10), glm::vec2(10, 10), glm::vec2(10, 10), glm::vec2(10, 10)};
    EXPECT_FALSE(EstimatePicturePose(point, 0.2f, 0.1f, camera).has_value());
    const std::array<glm::vec2, 4> nan{
            glm::vec2(NAN, 0), glm::vec2(1, 0), glm::vec2(1, 1), glm::vec2(0, 1)};
    EXPECT_FALSE(EstimatePicturePose(nan, 0.2f, 0.1f, camera).has_value());
    EXPECT_FALSE(EstimatePicturePose(nan, 0.0f, 0.1f, camera).has_value());
}

}  // namespace
}  // namespace engine::ar
