// The camera session: the floor after the detection delay under a camera at the configured
// height and pitch, the picture fitted to the screen, and a printed picture on the floor found
// in the camera's frames.
#include "engine/ar/camera_ar_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "engine/ar/testing/tracking_clip.h"
#include "tests/support/shared_data.h"

namespace engine::ar {
namespace {

/// Frames handed out one per Update, the last one held.
class ClipPictures final : public CameraPictures {
public:
    ClipPictures(int width, int height) : width_(width), height_(height) {}
    void Add(std::vector<std::uint8_t> rgba) { frames_.push_back(std::move(rgba)); }

    // Steps to the next frame and reports true only when there is a new one. After the last frame
    // it returns false and leaves shown_ alone, so pixels() goes on giving that frame. With one
    // frame added, the first call returns true and later calls return false.
    bool Update() override {
        if (next_ >= frames_.size()) return false;
        shown_ = next_++;
        return true;
    }
    std::span<const std::uint8_t> pixels() const override {
        // Covers the time before the first Update, when shown_ is still the largest size_t, and a
        // clip with no frames at all.
        if (shown_ >= frames_.size()) return {};
        return frames_[shown_];
    }
    int width() const override { return width_; }
    int height() const override { return height_; }

private:
    int width_, height_;
    std::vector<std::vector<std::uint8_t>> frames_;
    std::size_t next_ = 0, shown_ = static_cast<std::size_t>(-1);
};

// Tracking runs synchronously so that the answer for a frame is ready when its Update returns; the
// clip test below checks the pose after each step. Camera height, pitch and field of view keep
// their defaults, on which the numbers expected in the tests rest.
CameraArSession::Options PortraitOptions() {
    CameraArSession::Options options;
    options.screenWidth = 1080;
    options.screenHeight = 1920;
    options.planeDetectionDelayFrames = 4;
    options.synchronousTracking = true;
    return options;
}

TEST(CameraArSessionTest, FloorAppearsAfterTheDelayBelowTheTiltedCamera) {
    ClipPictures pictures(1280, 720);
    // A single flat grey frame is enough, because the delay counts calls to Update and not new
    // pictures: from the second call on, ClipPictures has nothing new to give.
    pictures.Add(std::vector<std::uint8_t>(1280u * 720u * 4u, 128));
    auto session = CameraArSession::Create(pictures, PortraitOptions());
    ASSERT_TRUE(session.ok()) << session.status().message();
    CameraArSession& s = **session;
    int added = 0;
    s.planes().planesAdded.AddListener(
            [&](auto planes) { added += static_cast<int>(planes.size()); });
    std::vector<platform::ar::RaycastHit> hits;
    // Four Updates, the configured delay, must pass with no plane and no hit; the fifth, after the
    // loop, brings the floor.
    for (int frame = 0; frame < 4; ++frame) {
        s.Update(1.0f / 30.0f);
        EXPECT_TRUE(s.planes().trackables().empty()) << frame;
        EXPECT_FALSE(s.raycaster().Raycast({540.0f, 960.0f}, hits));
    }
    s.Update(1.0f / 30.0f);
    EXPECT_EQ(added, 1);
    ASSERT_EQ(s.planes().trackables().size(), 1u);
    // 1.4 m up, 30 degrees down: the centre ray meets the floor 2.8 m away, 2.42 m ahead.
    ASSERT_TRUE(s.raycaster().Raycast({540.0f, 960.0f}, hits));
    // The ray length is height over the sine of the pitch, 1.4 / sin 30° = 2.8, and the distance
    // along the floor is height over its tangent, about 2.42.
    EXPECT_NEAR(hits[0].distance, 2.8f, 1e-3f);
    EXPECT_NEAR(hits[0].pose.position.y, 0.0f, 1e-4f);
    EXPECT_NEAR(hits[0].pose.position.z, 1.4f / std::tan(glm::radians(30.0f)), 1e-3f);
    // A landscape picture on a portrait screen: its middle 9/16 × 9/16 of the width shows.
    const platform::Vector4 shown = s.ShownRegion();
    // The picture's full height fills the screen and its sides are cut off. The share is 0.5625 /
    // 1.7778 = 0.3164, or 405 of the 1280 columns, which leaves a margin of about 0.342 on the
    // left.
    const float share = (1080.0f / 1920.0f) / (1280.0f / 720.0f);
    EXPECT_NEAR(shown.z, share, 1e-5f);
    EXPECT_NEAR(shown.x, 0.5f * (1.0f - share), 1e-5f);
    EXPECT_FLOAT_EQ(shown.w, 1.0f);
    // Cropping scales the tangent of the half angle, not the angle itself: tan 30° × 0.3164 =
    // 0.1827, which gives about 20.7 degrees. Scaling 60 degrees directly would give about 19.
    const float expectedFov = glm::degrees(2.0f * std::atan(std::tan(glm::radians(30.0f)) * share));
    EXPECT_NEAR(s.HorizontalFovDegrees(), expectedFov, 1e-3f);
}

TEST(CameraArSessionTest, RefusesSettingsItCannotUse) {
    ClipPictures pictures(64, 64);
    // Each case starts from fresh usable options and changes one field, so a refusal can be put
    // down to that field.
    const auto refused = [&](auto change) {
        CameraArSession::Options options = PortraitOptions();
        change(options);
        return !CameraArSession::Create(pictures, options).ok();
    };
    EXPECT_TRUE(refused([](auto& o) { o.screenWidth = 0; }));
    EXPECT_TRUE(refused([](auto& o) { o.cameraFovDegrees = 0.0f; }));
    EXPECT_TRUE(refused([](auto& o) { o.cameraHeightMetres = -1.0f; }));
    EXPECT_TRUE(refused([](auto& o) { o.pitchDegrees = 90.0f; }));
    // NaN makes every ordered comparison false, so a range check has to be written to reject it; a
    // plain "is it too small or too large" test would let it through.
    EXPECT_TRUE(refused([](auto& o) { o.cameraFovDegrees = std::nanf(""); }));
}

TEST(CameraArSessionTest, FindsThePictureLyingOnTheFloorInTheCameraFrames) {
    const std::string file = "media/target_printed_2_coffee.png";
    SKIP_IF_NO_SHARED(file);
    const cv::Mat target = testing::LoadGray(testsupport::SharedPath(file));
    ASSERT_FALSE(target.empty());
    constexpr int W = 1280, H = 720;
    const CameraArSession::Options options = PortraitOptions();
    // The frames are drawn from the same height and pitch that the session is given. If the two
    // differed, the poses it reports in world space would be off from the truth.
    const platform::ar::Pose camera{{0.0f, options.cameraHeightMetres, 0.0f},
            platform::EulerDegrees(options.pitchDegrees, 0.0f, 0.0f)};
    // This 60 is written out rather than read from the options, so it has to agree with the
    // session's default field of view.
    const CameraIntrinsics intrinsics = CameraIntrinsics::FromHorizontalFov(W, H, 60.0f);
    ClipPictures pictures(W, H);
    std::vector<glm::vec3> truth;
    // Over the 12 frames x goes from -0.1 to 0.12 m and the turn from 0 to 22 degrees.
    // ClipPictures hands out one frame per Update, so truth[f] belongs to Update number f.
    for (int f = 0; f < 12; ++f) {
        // Slides to the right and turns a little on the floor, 1.7 m ahead.
        const platform::ar::Pose picture{
                {-0.1f + 0.02f * f, 0.0f, 1.7f}, platform::EulerDegrees(0.0f, 2.0f * f, 0.0f)};
        cv::Mat frame = testing::Background(W, H, 7);
        testing::DrawPicture(frame, target, 0.8f, testing::SeenFrom(camera, picture), intrinsics);
        pictures.Add(testing::ToRgbaBottomUp(frame));
        truth.push_back(picture.position);
    }
    auto session = CameraArSession::Create(pictures, options);
    ASSERT_TRUE(session.ok()) << session.status().message();
    CameraArSession& s = **session;
    auto library = s.images().CreateRuntimeLibrary();
    ASSERT_NE(library, nullptr);
    std::vector<std::uint8_t> targetRgba = testing::ToRgbaBottomUp(target);
    // The width of 0.8 m must match the one used for drawing, since the distance to a flat picture
    // is known only through its real size: half the width would put it at half the distance.
    auto added = library->ScheduleAddImageJob(targetRgba, target.cols, target.rows, "coffee", 0.8f);
    while (!added.IsDone()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(library->count(), 1);
    s.images().SetReferenceLibrary(library.get());
    s.images().SetEnabled(true);
    int events = 0;
    s.images().trackedImagesChanged.AddListener([&](const auto&) { ++events; });

    // The picture has to be there from the very first Update, so the plane detection delay does
    // not hold back image tracking. The change event is expected on each of the 12 Updates, not
    // just when the picture is added.
    for (int f = 0; f < 12; ++f) {
        s.Update(1.0f / 30.0f);
        ASSERT_EQ(s.images().trackables().size(), 1u) << "frame " << f;
        const platform::ar::TrackedImage& image = s.images().trackables()[0];
        EXPECT_EQ(image.referenceName, "coffee");
        EXPECT_EQ(image.state, platform::ar::TrackingState::TRACKING) << "frame " << f;
        EXPECT_LT(glm::length(image.pose.position - truth[static_cast<size_t>(f)]), 0.03f)
                << "frame " << f;
        // Lying face up: its normal points up in the world.
        EXPECT_GT((image.pose.rotation * glm::vec3(0, 1, 0)).y, 0.99f) << "frame " << f;
    }
    EXPECT_EQ(events, 12);
    // The library is declared after the session and so is destroyed before it; the manager was
    // given a raw pointer and must let go of it first.
    s.images().SetReferenceLibrary(nullptr);
}

}  // namespace
}  // namespace engine::ar
