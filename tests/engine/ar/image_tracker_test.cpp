// Following the printed pictures through clips with known poses: moving, turning, partly
// covered, blurred, gone and back; corner error in pixels and the pose against the truth.
#include "engine/ar/image_tracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/ar/testing/tracking_clip.h"
#include "tests/support/shared_data.h"

namespace engine::ar {
namespace {

using testing::Background;
using testing::DrawPicture;
using testing::FacingPose;
using testing::LoadGray;
using testing::View;

constexpr int WIDTH = 1280;
constexpr int HEIGHT = 720;
// Given both to the tracker and to DrawPicture, so that estimated and true distances are on the
// same scale.
constexpr float PICTURE_WIDTH_M = 0.3f;

enum class Shot { PLAIN, COVERED, BLURRED, ABSENT };

// The pose of an ABSENT frame is never read, as nothing is drawn for it.
struct ClipFrame {
    PicturePose pose;
    Shot shot = Shot::PLAIN;
};

// 64 frames: sliding and tilting, turning in its plane, half covered, blurred, gone, and back
// elsewhere.
std::vector<ClipFrame> Clip() {
    std::vector<ClipFrame> clip;
    // Dividing by 19 makes t reach exactly 1 on the last of the 20 frames, which ends at (0.12,
    // 0.03, 0.7) with angles (-10, 15, 0), just where the next part starts.
    for (int i = 0; i < 20; ++i) {
        const float t = i / 19.0f;
        clip.push_back({FacingPose({-0.12f + 0.24f * t, 0.03f * t, 0.9f - 0.2f * t},
                {20.0f - 30.0f * t, 15.0f * t, 0.0f})});
    }
    for (int i = 0; i < 14; ++i) {
        clip.push_back({FacingPose({0.12f, 0.03f, 0.7f}, {-10.0f, 15.0f, 4.0f * i})});
    }
    // A copy, because the push_backs below may reallocate the vector. It holds the last turn of 4
    // × 13 = 52 degrees, and the picture stays there while it is covered and blurred.
    const PicturePose still = clip.back().pose;
    for (int i = 0; i < 6; ++i) clip.push_back({still, Shot::COVERED});
    for (int i = 0; i < 6; ++i) clip.push_back({still, Shot::BLURRED});
    for (int i = 0; i < 6; ++i) clip.push_back({still, Shot::ABSENT});
    // Frames 52 to 63. The picture returns in another place and at another angle, so carrying on
    // from the last known pose would not find it. The test counts back 12 from the end of the clip
    // to get the first of these, so the two numbers must change together.
    for (int i = 0; i < 12; ++i) {
        clip.push_back({FacingPose({-0.05f - 0.005f * i, -0.04f, 0.8f}, {25.0f, -20.0f, -10.0f})});
    }
    return clip;
}

// Corners are compared index by index, so an outline in the right place but with its corners in a
// rotated order still counts as a large error.
float MaxCornerError(const std::array<glm::vec2, 4>& a, const std::array<glm::vec2, 4>& b) {
    float worst = 0.0f;
    for (size_t i = 0; i < 4; ++i) worst = std::max(worst, glm::length(a[i] - b[i]));
    return worst;
}

class ImageTrackerClipTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ImageTrackerClipTest, FollowsThePictureThroughTheClip) {
    const std::string file = std::string("media/") + GetParam();
    SKIP_IF_NO_SHARED(file);
    const cv::Mat target = LoadGray(testsupport::SharedPath(file));
    ASSERT_FALSE(target.empty());
    // One tracker sees the whole clip in order, so what it keeps from one frame can affect the
    // next.
    auto created = ImageTracker::Create(View(target), PICTURE_WIDTH_M);
    ASSERT_TRUE(created.ok()) << created.status().message();
    ImageTracker& tracker = **created;
    const CameraIntrinsics camera = CameraIntrinsics::FromHorizontalFov(WIDTH, HEIGHT, 60.0f);
    const cv::Mat background = Background(WIDTH, HEIGHT, 7);

    std::vector<float> errors;
    int seen = 0, missed = 0, falseFinds = 0;
    long firstBackAt = -1;
    const std::vector<ClipFrame> clip = Clip();
    for (size_t f = 0; f < clip.size(); ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        // Copying a cv::Mat shares its pixels; without clone() each drawn picture would stay in
        // the background for later frames.
        cv::Mat frame = background.clone();
        std::array<glm::vec2, 4> truth{};
        if (clip[f].shot != Shot::ABSENT) {
            truth = DrawPicture(frame, target, PICTURE_WIDTH_M, clip[f].pose, camera);
        }
        if (clip[f].shot == Shot::COVERED) {
            // A hand over the left 40 % of the picture.
            const float x0 = std::min(truth[0].x, truth[3].x);
            // The band covers whole screen columns, from 20 px left of the picture to 40 % of the
            // way across. With edges at x = 600 and 700 it would run from 580 to 640.
            const float x1 = x0 + 0.4f * (std::max(truth[1].x, truth[2].x) - x0);
            cv::rectangle(frame, cv::Point(cvRound(x0) - 20, 0), cv::Point(cvRound(x1), HEIGHT),
                    cv::Scalar(30), cv::FILLED);
        }
        // With a zero kernel size OpenCV works the size out from the sigma of 2.
        if (clip[f].shot == Shot::BLURRED) cv::GaussianBlur(frame, frame, cv::Size(0, 0), 2.0);
        // Runs on ABSENT frames too, so the tracker meets the loss itself; any find there is
        // counted as false.
        const std::optional<TrackedPicture> found = tracker.Process(View(frame), camera);
        if (clip[f].shot == Shot::ABSENT) {
            falseFinds += found ? 1 : 0;
            continue;
        }
        if (!found) {
            ++missed;
            continue;
        }
        // Reached only when the picture was found, and true only for the frame right after the
        // ABSENT ones. A miss on that frame leaves firstBackAt at -1 and fails the check below,
        // even though one miss is otherwise allowed.
        if (f > 0 && clip[f - 1].shot == Shot::ABSENT) firstBackAt = static_cast<long>(f);
        ++seen;
        const float error = MaxCornerError(found->cornersPx, truth);
        errors.push_back(error);
        // Only plain frames are held to 3 px and to a pose; covered and blurred ones get 5 px, and
        // their pose is not looked at.
        if (clip[f].shot == Shot::PLAIN) {
            EXPECT_LT(error, 3.0f);
            ASSERT_TRUE(found->pose.has_value());
            const float distance = glm::length(clip[f].pose.position);
            // The allowance grows with distance: at about 0.71 m it is some 21 mm.
            EXPECT_LT(glm::length(found->pose->position - clip[f].pose.position), 0.03f * distance);
            const float turn = glm::degrees(
                    glm::angle(glm::inverse(clip[f].pose.rotation) * found->pose->rotation));
            // A quaternion and its negative are the same rotation, so a tiny difference can come
            // out as 359 degrees; taking the smaller way round makes that 1.
            EXPECT_LT(std::min(turn, 360.0f - turn), 3.0f);
        } else {
            EXPECT_LT(error, 5.0f);
        }
    }
    EXPECT_EQ(falseFinds, 0);
    EXPECT_LE(missed, 1);
    // Found again on the first frame it is back.
    const long back = static_cast<long>(clip.size()) - 12;
    EXPECT_EQ(firstBackAt, back);
    std::sort(errors.begin(), errors.end());
    ASSERT_FALSE(errors.empty());
    // The median keeps a few hard frames from deciding the result. With all 58 visible frames
    // found, this is element 29 of the sorted errors.
    EXPECT_LT(errors[errors.size() / 2], 1.0f) << "median corner error over " << seen << " frames";
}

// The name depends on the index, and every index after 0 gives "coffee". A third file needs its
// own name here, as GoogleTest requires unique ones.
INSTANTIATE_TEST_SUITE_P(PrintedPictures, ImageTrackerClipTest,
        ::testing::Values("target_printed_1_starry_night.jpg", "target_printed_2_coffee.png"),
        [](const auto& info) { return std::string(info.index == 0 ? "starry_night" : "coffee"); });

TEST(ImageTrackerTest, RefusesPicturesItCouldNeverFind) {
    const cv::Mat blank(240, 320, CV_8UC1, cv::Scalar(128));
    auto flat = ImageTracker::Create(View(blank), 0.2f);
    ASSERT_FALSE(flat.ok());
    EXPECT_NE(flat.status().message().find("too few"), std::string::npos);
    // A textured picture, so that the zero width alone is the reason for the refusal.
    const cv::Mat textured = Background(320, 240, 3);
    EXPECT_FALSE(ImageTracker::Create(View(textured), 0.0f).ok());
    EXPECT_FALSE(ImageTracker::Create(GrayImage{}, 0.2f).ok());
}

TEST(ImageTrackerTest, ABackgroundWithoutThePictureFindsNothing) {
    SKIP_IF_NO_SHARED("media/target_printed_1_starry_night.jpg");
    const cv::Mat target =
            LoadGray(testsupport::SharedPath("media/target_printed_1_starry_night.jpg"));
    auto tracker = ImageTracker::Create(View(target), 0.2f);
    ASSERT_TRUE(tracker.ok());
    const CameraIntrinsics camera = CameraIntrinsics::FromHorizontalFov(640, 480, 60.0f);
    // The same tracker goes through five different backgrounds, so nothing from an earlier one may
    // lead to a find in a later one.
    for (unsigned seed = 0; seed < 5; ++seed) {
        const cv::Mat frame = Background(640, 480, seed);
        EXPECT_FALSE((*tracker)->Process(View(frame), camera).has_value());
    }
    // A frame too small for its own stride is no frame.
    EXPECT_FALSE((*tracker)->Process(GrayImage{640, 480, 640, {}}, camera).has_value());
}

}  // namespace
}  // namespace engine::ar
