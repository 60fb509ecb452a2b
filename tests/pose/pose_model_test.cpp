// The pose chain on the real models and the people pictures of the shared media.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <tuple>
#include <utility>

#include <gtest/gtest.h>

#include "engine/tflite/platform_interpreter.h"
#include "platform/gfx/image_codec.h"
#include "pose/blaze_pose.h"
#include "pose/pose_detect.h"
#include "pose/pose_landmark_detect.h"
#include "tests/pose/pose_environment.h"
#include "tests/support/shared_data.h"

namespace pose {
namespace {

using ml::AspectMode;

// Indices into the landmark list of a result. The detector's keypoints have their own numbering,
// so these must not be used on them.
constexpr int NOSE = 0, LEFT_EYE = 2, RIGHT_EYE = 5, LEFT_SHOULDER = 11, RIGHT_SHOULDER = 12,
              LEFT_HIP = 23, RIGHT_HIP = 24, LEFT_ANKLE = 27, RIGHT_ANKLE = 28;

// Has no gtest base, so that both the parameterized and the plain suites can inherit it next to
// their own gtest class.
class PoseModelFixture {
protected:
    // Reports a missing prerequisite as false rather than skipping, since a skip issued in here
    // would only leave this helper and not the test.
    bool Prepare(
            const std::string& picture, const char* landmarkModel = "pose_landmark_full.tflite") {
        // Has to come first: PoseEnvironment uses the shared device in its constructor without
        // checking it.
        if (!testsupport::SharedHeadlessDevice().device) return false;
        for (const std::string& file : {std::string("models/pose_detection.tflite"),
                     std::string("models/") + landmarkModel, "media/" + picture}) {
            if (!std::filesystem::exists(testsupport::SharedPath(file))) return false;
        }
        env_ = std::make_unique<posetest::PoseEnvironment>(
                testsupport::SharedPath("models"), &factory_);
        picture_ = env_->LoadPicture(testsupport::SharedPath("media/" + picture));
        const auto desc = env_->device().GetTextureDesc(picture_);
        // The screen takes the picture's size, so viewport coordinates from 0 to 1 span the
        // picture itself.
        env_->loop().SetScreenSize(desc.width, desc.height);
        return true;
    }

    // `landmarkModel` has to match the one given to Prepare, which checks only that file. The
    // defaults agree; a test that wants the lite model names it in both calls.
    static BlazePose::Options PipelineOptions(
            AspectMode mode, const char* landmarkModel = "pose_landmark_full.tflite") {
        BlazePose::Options options;
        options.detect.modelPath = "pose_detection.tflite";
        options.detect.aspectMode = mode;
        options.landmark.modelPath = landmarkModel;
        return options;
    }

    // Declared before `env_` and so destroyed after it, because the environment needs its
    // interpreter factory for as long as it lives.
    engine::tflite::EngineInterpreterFactory factory_;
    std::unique_ptr<posetest::PoseEnvironment> env_;
    platform::gfx::TextureHandle picture_;
};

// A macro because GTEST_SKIP returns from the function it stands in, which must be the test body.
// The do/while makes it a single statement, and the variadic arguments keep Prepare's default
// model usable.
#define SKIP_UNLESS_PREPARED(...)                                                        \
    do {                                                                                 \
        if (!Prepare(__VA_ARGS__)) {                                                     \
            GTEST_SKIP() << "needs a headless GPU and the shared pose models and media"; \
        }                                                                                \
    } while (0)

class PoseModelTest : public PoseModelFixture, public ::testing::TestWithParam<const char*> {};

TEST_P(PoseModelTest, DetectorFindsThePerson) {
    SKIP_UNLESS_PREPARED(GetParam());
    PoseDetect::Options options;
    options.modelPath = "pose_detection.tflite";
    PoseDetect detect(options, env_->Services());
    detect.Invoke(picture_);
    const PoseDetect::Result best = detect.GetResults();
    ASSERT_GE(best.score, 0.5f);
    // Fatal, because the checks below index keypoints 0 to 3.
    ASSERT_EQ(best.keypoints.size(), 4u);
    // Keypoints 0 and 1 span the body: the square they define holds the face box and the
    // shoulder keypoint, and the standing person fills most of the picture's height.
    const platform::Rect body =
            PoseLandmarkDetect::AlignmentPointsToRect(best.keypoints[0], best.keypoints[1]);
    // Detector rectangles are fractions of the picture, so 0.5 is half its height.
    EXPECT_GT(body.height, 0.5f);
    // Widens the square by 5 % of its size on each side to allow for small model errors: x 0.2
    // with width 0.6 becomes 0.17 to 0.83.
    const platform::Rect margin{body.x - 0.05f * body.width, body.y - 0.05f * body.height,
            body.width * 1.1f, body.height * 1.1f};
    EXPECT_TRUE(margin.Contains(best.rect.min()) && margin.Contains(best.rect.max()));
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(margin.Contains(best.keypoints[k])) << k;
    // Head, shoulders and the upper-body point lie above the hips.
    for (int k = 1; k < 4; ++k) EXPECT_LT(best.keypoints[k].y, best.keypoints[0].y) << k;
    // The detector's y grows downward, so the lower edge of the face box must have a smaller y
    // than the hip keypoint.
    EXPECT_LT(best.rect.y + best.rect.height, best.keypoints[0].y);

    // Suppression may drop overlapping candidates but must leave the best one untouched. Both
    // detectors run the same model on the same picture, hence the exact comparison.
    PoseDetect::Options suppressed = options;
    suppressed.useNonMaxSuppression = true;
    PoseDetect withSuppression(suppressed, env_->Services());
    withSuppression.Invoke(picture_);
    const PoseDetect::Result same = withSuppression.GetResults();
    EXPECT_EQ(same.score, best.score);
    EXPECT_EQ(same.rect.x, best.rect.x);
}

TEST_P(PoseModelTest, LandmarksStackFromNoseToAnklesInsideTheBody) {
    SKIP_UNLESS_PREPARED(GetParam());
    BlazePose pipeline(PipelineOptions(AspectMode::None), env_->loop(), env_->Services());
    const PoseLandmarkDetect::Result* result = pipeline.Invoke(picture_);
    ASSERT_NE(result, nullptr);
    // A new pipeline has no landmarks to follow, so its first pass must go through the detector.
    ASSERT_TRUE(pipeline.DetectorRan());
    EXPECT_GE(result->score, 0.3f);
    const auto& l = result->viewportLandmarks;
    // `y` gives the lower point of a pair and `top` the higher one, so each comparison demands
    // that both upper points lie above both lower ones. Shoulders at 0.70 and 0.74 over hips at
    // 0.50 and 0.52 pass as 0.70 > 0.52.
    auto y = [&](int a, int b) { return std::min(l[a].y, l[b].y); };
    auto top = [&](int a, int b) { return std::max(l[a].y, l[b].y); };
    // Viewport coordinates: y grows upward.
    EXPECT_GT(l[NOSE].y, top(LEFT_SHOULDER, RIGHT_SHOULDER));
    EXPECT_GT(y(LEFT_SHOULDER, RIGHT_SHOULDER), top(LEFT_HIP, RIGHT_HIP));
    EXPECT_GT(y(LEFT_HIP, RIGHT_HIP), top(LEFT_ANKLE, RIGHT_ANKLE));

    // The detection that started the pass is gone (tracking); run the detector again for the
    // body square.
    PoseDetect::Options detectOptions = pipeline.options().detect;
    // Uses the pipeline's own detector options, so that the square is found under the same
    // settings as the landmarks.
    PoseDetect detect(detectOptions, env_->Services());
    detect.Invoke(picture_);
    const PoseDetect::Result found = detect.GetResults();
    const platform::Rect body =
            PoseLandmarkDetect::AlignmentPointsToRect(found.keypoints[0], found.keypoints[1]);
    for (int i :
            {NOSE, LEFT_SHOULDER, RIGHT_SHOULDER, LEFT_HIP, RIGHT_HIP, LEFT_ANKLE, RIGHT_ANKLE}) {
        // Landmarks have y up and the square has y down, so y is flipped: a nose at 0.85 is looked
        // up at 0.15.
        EXPECT_TRUE(body.Contains({l[i].x, 1.0f - l[i].y})) << "landmark " << i;
    }
    EXPECT_EQ(result->worldLandmarks.size(), 33u);
    // Tracking: the next pass takes its region from these landmarks.
    EXPECT_FALSE(pipeline.NeedsDetectionUpdate());
    // The second pass on the same picture must succeed from the landmarks alone; DetectorRan
    // describes the latest pass, so it now has to be false.
    ASSERT_NE(pipeline.Invoke(picture_), nullptr);
    EXPECT_FALSE(pipeline.DetectorRan());
}

// Cases are named by position, picture1 to picture4, because gtest does not accept the dots of
// file names in test names.
INSTANTIATE_TEST_SUITE_P(People, PoseModelTest,
        ::testing::Values("person_full_body_1.jpg", "person_full_body_3_yoga.jpg",
                "person_full_body_4_squat.jpg", "person_full_body_5_cg_render.png"),
        [](const auto& info) { return "picture" + std::to_string(info.index + 1); });

class PoseModelSingleTest : public PoseModelFixture, public ::testing::Test {};

// The aspect mode changes how the picture is laid into the model input, but the results must map
// back to the same place on the screen. The tolerance of 0.03 is 30 pixels on a picture 1000 wide.
// Separate pipelines make both passes start from detection.
TEST_F(PoseModelSingleTest, FitAndNoneAgreeOnTheScreen) {
    SKIP_UNLESS_PREPARED("person_full_body_1.jpg");
    BlazePose none(PipelineOptions(AspectMode::None), env_->loop(), env_->Services());
    BlazePose fit(PipelineOptions(AspectMode::Fit), env_->loop(), env_->Services());
    const auto* a = none.Invoke(picture_);
    const auto* b = fit.Invoke(picture_);
    ASSERT_TRUE(a && b);
    for (int i : {NOSE, LEFT_HIP, RIGHT_ANKLE}) {
        EXPECT_NEAR(a->viewportLandmarks[i].x, b->viewportLandmarks[i].x, 0.03f) << i;
        EXPECT_NEAR(a->viewportLandmarks[i].y, b->viewportLandmarks[i].y, 0.03f) << i;
    }
}

TEST_F(PoseModelSingleTest, AsynchronousPassMatchesTheSynchronousOne) {
    SKIP_UNLESS_PREPARED("person_full_body_5_cg_render.png", "pose_landmark_lite.tflite");
    auto options = PipelineOptions(AspectMode::Fit, "pose_landmark_lite.tflite");
    // Without the filter a result depends on its own pass alone, not on the time that goes by
    // while the asynchronous one steps frames.
    options.landmark.useFilter = false;
    BlazePose sync(options, env_->loop(), env_->Services());
    BlazePose async(options, env_->loop(), env_->Services());
    const auto* expected = sync.Invoke(picture_);
    ASSERT_NE(expected, nullptr);
    // The pass advances only while frames are stepped, which Run does. On a timeout Run returns an
    // unfinished handle, so the status is checked before the result is taken.
    auto handle = env_->Run(async.InvokeAsync(picture_, {}));
    ASSERT_EQ(handle.Status(), platform::TaskStatus::SUCCEEDED);
    const auto* got = handle.Result();
    ASSERT_NE(got, nullptr);
    EXPECT_TRUE(async.DetectorRan());
    // Once finished, the pipeline must be free to take another pass.
    EXPECT_FALSE(async.IsBusy());
    // Score and landmarks get tight tolerances: both ways use the same model on the same picture,
    // so only rounding may differ.
    EXPECT_FLOAT_EQ(got->score, expected->score);
    for (int i = 0; i < PoseLandmarkDetect::LandmarkCount; ++i) {
        EXPECT_NEAR(got->viewportLandmarks[i].x, expected->viewportLandmarks[i].x, 1e-4f) << i;
        EXPECT_NEAR(got->viewportLandmarks[i].y, expected->viewportLandmarks[i].y, 1e-4f) << i;
    }
}

TEST_F(PoseModelSingleTest, PersonMaskCoversThePersonNotTheBackground) {
    SKIP_UNLESS_PREPARED("person_full_body_1.jpg", "pose_landmark_lite.tflite");
    auto options = PipelineOptions(AspectMode::Fit, "pose_landmark_lite.tflite");
    // The mask is requested explicitly here; the other tests run with the option's default.
    options.landmark.enableSegmentation = true;
    BlazePose pipeline(options, env_->loop(), env_->Services());
    const auto* result = pipeline.Invoke(picture_);
    ASSERT_NE(result, nullptr);
    ASSERT_TRUE(result->SegmentationTexture.valid());
    const auto pictureDesc = env_->device().GetTextureDesc(picture_);
    const platform::gfx::Image mask =
            platform::gfx::ReadImage(env_->device(), result->SegmentationTexture);
    // The mask must have the picture's size, since the lookups below use one set of viewport
    // coordinates for both.
    ASSERT_EQ(mask.width, pictureDesc.width);
    ASSERT_EQ(mask.height, pictureDesc.height);
    // Reads the first of a pixel's four channels. The image rows run bottom to top, so y needs no
    // flip. The clamp covers the far edge and landmarks outside the picture: x = 1.0 at width 1000
    // gives 1000, which becomes 999.
    auto at = [&](float x, float y) {  // viewport coordinates of the picture (y up)
        const int px = std::clamp(static_cast<int>(x * mask.width), 0, mask.width - 1);
        const int py = std::clamp(static_cast<int>(y * mask.height), 0, mask.height - 1);
        return mask.pixels[(static_cast<std::size_t>(py) * mask.width + px) * 4];
    };
    const auto& l = result->viewportLandmarks;
    const platform::Vector2 hips(
            (l[LEFT_HIP].x + l[RIGHT_HIP].x) / 2, (l[LEFT_HIP].y + l[RIGHT_HIP].y) / 2);
    // The hip midpoint counts twice, so this is halfway between the shoulder and hip midpoints:
    // shoulders at y 0.7 and hips at 0.5 give (1.4 + 1.0) / 4 = 0.6. That is well inside the
    // torso, away from the mask's soft edge.
    const platform::Vector2 chest((l[LEFT_SHOULDER].x + l[RIGHT_SHOULDER].x + hips.x * 2) / 4,
            (l[LEFT_SHOULDER].y + l[RIGHT_SHOULDER].y + hips.y * 2) / 4);
    // Mask values run from 0 to 255. The torso must be nearly full, the face, closer to an
    // outline, only above half, and the background near zero.
    EXPECT_GT(at(chest.x, chest.y), 200) << "inside the person";
    EXPECT_GT(at(l[NOSE].x, l[NOSE].y), 128) << "the face";
    EXPECT_LT(at(0.03f, 0.97f), 50) << "background, top left";
    EXPECT_LT(at(0.97f, 0.5f), 50) << "background, right";
    // The same texture comes back on the next frame.
    const auto* again = pipeline.Invoke(picture_);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->SegmentationTexture, result->SegmentationTexture);
}

// A quarter turn counter-clockwise (on the screen, y up): the picture's x axis becomes its y
// axis. Rows run bottom to top.
platform::gfx::Image QuarterTurn(const platform::gfx::Image& source) {
    // Width and height change places while the pixel count stays, so the buffer keeps its size.
    platform::gfx::Image turned;
    turned.width = source.height;
    turned.height = source.width;
    turned.pixels.resize(source.pixels.size());
    for (int row = 0; row < turned.height; ++row) {
        for (int column = 0; column < turned.width; ++column) {
            // For a source 3 wide and 2 high, the bottom left pixel (row 0, column 0) lands in row
            // 0, column 1, the bottom right; the source's bottom right pixel (row 0, column 2)
            // lands in row 2, column 1, the top right.
            const int sourceRow = source.height - 1 - column, sourceColumn = row;
            std::memcpy(&turned.pixels[(static_cast<std::size_t>(row) * turned.width + column) * 4],
                    &source.pixels[(static_cast<std::size_t>(sourceRow) * source.width +
                                           sourceColumn) *
                            4],
                    4);
        }
    }
    return turned;
}

// The people face the camera: their left side (eye, shoulder, hip) shows on the picture's
// right. A crop drawn mirrored would swap every left and right landmark.
class PoseSidesTest : public PoseModelFixture,
                      public ::testing::TestWithParam<std::tuple<const char*, bool>> {};

// Runs each picture upright and turned, so that a mirrored crop is caught when the region is
// rotated too.
TEST_P(PoseSidesTest, LeftLandmarksLieOnThePersonsLeft) {
    const auto [picture, turned] = GetParam();
    SKIP_UNLESS_PREPARED(picture);
    platform::gfx::TextureHandle input = picture_;
    // The subject's left-to-right direction on the screen (viewport coordinates).
    platform::Vector2 across{1.0f, 0.0f};
    if (turned) {
        const platform::gfx::Image quarter =
                QuarterTurn(platform::gfx::ReadImage(env_->device(), picture_));
        input = env_->Upload(quarter);
        // Prepare set the screen for the upright picture; the turned one has its sides exchanged,
        // and the screen must follow.
        env_->loop().SetScreenSize(quarter.width, quarter.height);
        // After the turn, what pointed right on the screen points up.
        across = {0.0f, 1.0f};
    }
    BlazePose pipeline(PipelineOptions(AspectMode::Fit), env_->loop(), env_->Services());
    const PoseLandmarkDetect::Result* result = pipeline.Invoke(input);
    ASSERT_NE(result, nullptr);
    EXPECT_GE(result->score, 0.5f);
    const auto& l = result->viewportLandmarks;
    for (auto [left, right] : {std::pair{LEFT_EYE, RIGHT_EYE}, {LEFT_SHOULDER, RIGHT_SHOULDER},
                 {LEFT_HIP, RIGHT_HIP}}) {
        const platform::Vector2 d(l[left].x - l[right].x, l[left].y - l[right].y);
        // Only the sign along `across` counts. A left shoulder at x 0.6 and a right one at 0.4
        // give +0.2 upright; a mirrored crop would give −0.2.
        EXPECT_GT(glm::dot(d, across), 0.0f) << "landmarks " << left << " and " << right;
    }
}

// Two pictures times two orientations make four cases.
INSTANTIATE_TEST_SUITE_P(FrontFacing, PoseSidesTest,
        ::testing::Combine(
                ::testing::Values("person_full_body_1.jpg", "person_full_body_5_cg_render.png"),
                ::testing::Bool()),
        [](const auto& info) {
            // The first 18 characters are exactly "person_full_body_1" or "person_full_body_5",
            // which drops the extension and its dot, and the suffix keeps the two orientations
            // apart.
            return std::string(std::get<0>(info.param)).substr(0, 18) +
                    (std::get<1>(info.param) ? "_turned" : "_upright");
        });

}  // namespace
}  // namespace pose
