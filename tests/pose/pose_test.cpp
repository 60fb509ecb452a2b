// The pose chain's rules on small fixtures: decoding, suppression, the 255 divisor, the
// tracking switch, screen corrections, the mask and the overlay.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include <gtest/gtest.h>

#include "engine/render/mesh_primitive_drawer.h"
#include "pose/blaze_pose.h"
#include "pose/blaze_pose_drawer.h"
#include "pose/pose_detect.h"
#include "pose/pose_landmark_detect.h"
#include "pose/pose_segmentation.h"
#include "tests/pose/fake_pose_models.h"
#include "tests/pose/pose_environment.h"

namespace pose {
namespace {

using ml::AspectMode;
using platform::Vector2;
using platform::Vector4;

// Inverse of the sigmoid, so tests can state a probability while the fake detector output holds
// raw scores. p must lie strictly between 0 and 1: 0.5 gives 0, 0.9 gives ln 9, about 2.197, and
// either end gives an infinity.
float Logit(float p) {
    return std::log(p / (1.0f - p));
}

// Tests run real pipeline objects on fake models: they write numbers into the fake output buffers
// through factory_, call Invoke and check what was decoded. In these tests the buffers are filled
// after the model object is built and before Invoke.
class PoseFixture : public ::testing::Test {
protected:
    // GoogleTest calls TearDown even when SetUp skips, so TearDown has to cope with a null env_
    // and an empty models_ path.
    void SetUp() override {
        SKIP_IF_NO_GPU();
        // The process id keeps test processes running side by side out of each other's directory.
        models_ = std::filesystem::temp_directory_path() /
                ("orbisnap_pose_models_" + std::to_string(::getpid()));
        std::filesystem::create_directories(models_);
        // The word inside the file, not its name, decides which fake model is loaded:
        // ModelsOfAnotherLayoutAreRefused writes "detector" into other.tflite and gets a
        // detector's outputs.
        std::ofstream(models_ / "detector.tflite") << "detector";
        std::ofstream(models_ / "landmark.tflite") << "landmark";
        env_ = std::make_unique<posetest::PoseEnvironment>(models_, &factory_);
        platform::gfx::Image image{64, 48, platform::gfx::TextureFormat::RGBA8,
                std::vector<std::uint8_t>(64 * 48 * 4, 128)};
        picture_ = env_->Upload(image);
    }
    void TearDown() override {
        // The environment was given the address of factory_ and the model directory, so it goes
        // first, before the files are removed. The error_code overload keeps a failed removal from
        // throwing out of the teardown.
        env_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(models_, ignored);
    }

    // Only the path is set, relative to models_. The remaining defaults matter to the tests:
    // ScoreEqualToTheThresholdTakesPart, for one, relies on a default threshold of 0.5.
    static PoseDetect::Options DetectOptions() {
        PoseDetect::Options options;
        options.modelPath = "detector.tflite";
        return options;
    }
    static PoseLandmarkDetect::Options LandmarkOptions() {
        PoseLandmarkDetect::Options options;
        options.modelPath = "landmark.tflite";
        options.AspectMode = AspectMode::None;
        return options;
    }

    // Puts a candidate at `anchor` with probability `p`; box and keypoints offset by
    // `shift` model pixels from the anchor centre (keypoint 1 a quarter of the input above).
    void SetCandidate(int anchor, float p, float shift = 0.0f) {
        // Output 1 holds one raw score per anchor, output 0 twelve values per anchor. The index
        // isn't checked, so it must stay below PoseDetect::ANCHOR_LENGTH.
        factory_.detector->outputs[1][static_cast<std::size_t>(anchor)] = Logit(p);
        float* r = &factory_.detector->outputs[0][static_cast<std::size_t>(anchor) * 12];
        // Order of the row: centre offset, size, then four x, y keypoints, all in pixels of the
        // 224-pixel input. 22.4 and 44.8 become a box of 0.1 by 0.2, and 56 becomes 0.25.
        // Keypoints 2 and 3 stay on the anchor whatever the shift.
        const float row[12] = {
                shift, shift, 22.4f, 44.8f, shift, shift, shift, shift - 56.0f, 0, 0, 0, 0};
        std::copy(std::begin(row), std::end(row), r);
    }

    // Landmarks of an upright body in crop pixels, the score of the pass.
    void SetLandmarks(float score) {
        auto& out = factory_.landmark->outputs;
        for (int i = 0; i < 33; ++i) {
            // Five values per landmark. x cycles through 100 to 140 and y climbs from 40 to 200,
            // so each point stays inside the 0 to 255 crop.
            out[0][i * 5 + 0] = 100.0f + static_cast<float>(i % 5) * 10.0f;
            out[0][i * 5 + 1] = 40.0f + static_cast<float>(i) * 5.0f;
            // Slot 3 comes out as w of the viewport landmark. Slots 2 and 4 keep what the buffer
            // already held.
            out[0][i * 5 + 3] = 1.0f;
        }
        out[1][0] = score;
    }

    std::filesystem::path models_;
    // Declared before env_, which holds a pointer to it, so that it is also destroyed after env_.
    posetest::FakePoseFactory factory_;
    std::unique_ptr<posetest::PoseEnvironment> env_;
    platform::gfx::TextureHandle picture_;
};

// --- detector --------------------------------------------------------------------------------

TEST_F(PoseFixture, DetectorDecodesBoxAndKeypointsAroundTheAnchor) {
    PoseDetect detect(DetectOptions(), env_->Services());
    ASSERT_EQ(detect.anchors().size(), static_cast<std::size_t>(PoseDetect::ANCHOR_LENGTH));
    EXPECT_EQ(detect.keypointsCount(), 4);
    EXPECT_EQ(detect.resizeOptions.aspectMode, AspectMode::Fit);
    // A shift of 11.2 pixels is 11.2 / 224 = 0.05 of the input, the offset in the expectations
    // below.
    SetCandidate(1000, 0.9f, 11.2f);
    detect.Invoke(picture_);
    const PoseDetect::Result r = detect.GetResults();
    const auto& a = detect.anchors()[1000];
    EXPECT_NEAR(r.score, 0.9f, 1e-6f);
    // The rectangle starts at its corner, so half the size comes off the decoded centre: 0.05 for
    // the width of 0.1, and 0.1 for the height of 0.2 on the next line.
    EXPECT_NEAR(r.rect.x, a.x + 0.05f - 0.05f, 1e-6f);
    EXPECT_NEAR(r.rect.y, a.y + 0.05f - 0.1f, 1e-6f);
    EXPECT_NEAR(r.rect.width, 0.1f, 1e-6f);
    EXPECT_NEAR(r.rect.height, 0.2f, 1e-6f);
    ASSERT_EQ(r.keypoints.size(), 4u);
    EXPECT_NEAR(r.keypoints[0].x, a.x + 0.05f, 1e-6f);
    // Keypoint 1 is stored as 11.2 - 56 = -44.8 pixels, which is 0.2 above the anchor.
    EXPECT_NEAR(r.keypoints[1].y, a.y + 0.05f - 0.25f, 1e-6f);
    // Its stored offset is zero, so it must land on the anchor itself and not on the shifted box
    // centre.
    EXPECT_NEAR(r.keypoints[2].x, a.x, 1e-6f);
}

TEST_F(PoseFixture, NobodyAboveTheThresholdIsTheNegativeResult) {
    PoseDetect detect(DetectOptions(), env_->Services());
    detect.Invoke(picture_);
    const PoseDetect::Result r = detect.GetResults();
    // A sigmoid never goes below 0, so -1 can't be confused with a real detection. Callers can
    // test the score before touching the empty keypoint list.
    EXPECT_EQ(r.score, -1.0f);
    EXPECT_TRUE(r.keypoints.empty());
    EXPECT_EQ(r.rect.width, 0.0f);
    EXPECT_EQ(r.rect.height, 0.0f);
}

TEST_F(PoseFixture, ScoreEqualToTheThresholdTakesPart) {
    PoseDetect detect(DetectOptions(), env_->Services());
    factory_.detector->outputs[1][7] = 0.0f;  // sigmoid 0.5 exactly
    detect.Invoke(picture_);
    // An exact comparison works because a raw score of 0 gives 1 / (1 + 1) without rounding. The
    // detector's threshold is inclusive; a strict comparison would return -1 here.
    EXPECT_EQ(detect.GetResults().score, 0.5f);
}

TEST_F(PoseFixture, EqualScoresGiveTheEarliestAnchorWithAndWithoutSuppression) {
    // Both paths must break ties alike: the plain search keeps the first maximum it meets, and the
    // suppression path must not let a later equal score overtake an earlier one.
    for (bool suppression : {false, true}) {
        PoseDetect::Options options = DetectOptions();
        options.useNonMaxSuppression = suppression;
        PoseDetect detect(options, env_->Services());
        // Opposite shifts show which of the two equal candidates won: anchor 40 puts keypoint 0 at
        // its x minus 3 / 224, anchor 1500 at its x plus 3 / 224.
        SetCandidate(1500, 0.8f, 3.0f);
        SetCandidate(40, 0.8f, -3.0f);
        SetCandidate(900, 0.7f);
        detect.Invoke(picture_);
        const PoseDetect::Result r = detect.GetResults();
        EXPECT_NEAR(r.keypoints[0].x, detect.anchors()[40].x - 3.0f / 224.0f, 1e-6f)
                << "suppression " << suppression;
    }
}

TEST(PoseDetectSuppression, DropsOverlapsAtTheThresholdAndCapsTheList) {
    // Unit boxes that differ only in x and score, so the overlap depends on the distance in x
    // alone.
    auto box = [](float x, float score) {
        return PoseDetect::Result{score, {x, 0.0f, 1.0f, 1.0f}, {}};
    };
    // Identical boxes overlap fully, with an IoU of 1, so only one of them survives.
    EXPECT_EQ(PoseDetect::NonMaxSuppression({box(0, 0.9f), box(0, 0.8f)}, 0.3f).size(), 1u);
    // Shifted by d, unit boxes overlap with IoU (1 − d) / (1 + d): 0.29 at d = 0.71 / 1.29.
    const float d = 0.71f / 1.29f;
    // Pins the overlap itself first: d is about 0.550, the intersection 0.450 and the union 1.550.
    // If the next check fails while this one holds, the fault lies in the suppression and not in
    // the overlap.
    ASSERT_NEAR(NormalizedIntersectionOverUnion(box(0, 1).rect, box(d, 1).rect), 0.29f, 1e-5f);
    EXPECT_EQ(PoseDetect::NonMaxSuppression({box(0, 0.9f), box(d, 0.8f)}, 0.3f).size(), 2u);
    std::vector<PoseDetect::Result> many;
    // Boxes of width 1 placed 2 apart never touch, so nothing is suppressed and only the cap
    // shortens the list.
    for (int i = 0; i < 150; ++i) many.push_back(box(2.0f * static_cast<float>(i), 0.9f));
    const auto& kept = PoseDetect::NonMaxSuppression(many, 0.3f);
    ASSERT_EQ(kept.size(), static_cast<std::size_t>(PoseDetect::MAX_POSE_NUM));
    // 198 is the x of box 99, the hundredth, so the cap keeps the first hundred and drops the
    // tail.
    EXPECT_EQ(kept.back().rect.x, 198.0f) << "kept in order";
    // Boxes given with negative sizes are normalised before the overlap.
    EXPECT_NEAR(NormalizedIntersectionOverUnion({1, 1, -1, -1}, {0, 0, 1, 1}), 1.0f, 1e-6f);
}

TEST(PoseDetectResult, OrderingNeverReportsEquality) {
    const PoseDetect::Result a{0.5f, {}, {}}, b{0.5f, {}, {}}, c{0.7f, {}, {}};
    // Equal scores return 1 in both directions, so 0 never signals a tie and the result says
    // nothing about which of two equals comes first. A higher score returns -1 and sorts to the
    // front.
    EXPECT_EQ(a.CompareTo(b), 1);
    EXPECT_EQ(b.CompareTo(a), 1);
    EXPECT_EQ(c.CompareTo(a), -1);
    EXPECT_EQ(a.CompareTo(c), 1);
}

// --- landmark model --------------------------------------------------------------------------

TEST_F(PoseFixture, CropCornerPixelsUseThe255Divisor) {
    PoseLandmarkDetect::Options options = LandmarkOptions();
    // The filter is off so that the landmarks come straight from the output buffer.
    options.useFilter = false;
    PoseLandmarkDetect landmarks(options, env_->Services());
    // An upright body centred in the input whose crop (scale 1.5) is the whole input, turned
    // half a turn and mirrored back, so the crop shows the input as it is: crop point (0, 1)
    // is the input's top-left corner, (1, 0) its bottom-right.
    const PoseDetect::Result pose{
            0.9f, {}, {Vector2(0.5f, 0.5f), Vector2(0.5f, 0.5f - 1.0f / 3.0f)}};
    // The keypoints lie 1/3 apart. The region's side is twice that distance, 2/3, and the scale of
    // 1.5 makes it exactly 1, the whole input.
    auto& out = factory_.landmark->outputs[0];
    out[0] = 0.0f, out[1] = 0.0f, out[2] = 0.0f, out[3] = 0.25f;
    // The second landmark begins at index 5. 255 / 255 is exactly 1, whereas a divisor of 256
    // would give about 0.996 and miss the 1e-5 tolerance.
    out[5] = 255.0f, out[6] = 255.0f, out[7] = 0.0f, out[8] = 0.75f;
    const auto& result = landmarks.Invoke(picture_, pose);
    EXPECT_NEAR(result.viewportLandmarks[0].x, 0.0f, 1e-5f);
    // Crop pixels count y from the top and viewport landmarks from the bottom, so crop y 0 comes
    // out as 1.
    EXPECT_NEAR(result.viewportLandmarks[0].y, 1.0f, 1e-5f);
    EXPECT_NEAR(result.viewportLandmarks[1].x, 1.0f, 1e-5f);
    EXPECT_NEAR(result.viewportLandmarks[1].y, 0.0f, 1e-5f);
    EXPECT_EQ(result.viewportLandmarks[0].w, 0.25f);
    EXPECT_EQ(result.viewportLandmarks[1].w, 0.75f);
    EXPECT_NEAR(PoseLandmarkDetect::CalcRotationDegree(pose.keypoints[0], pose.keypoints[1]),
            -180.0f, 1e-4f);
}

TEST_F(PoseFixture, WorldLandmarksFlipYAndAreSkippedWhenOff) {
    for (bool world : {true, false}) {
        PoseLandmarkDetect::Options options = LandmarkOptions();
        options.useWorldLandmarks = world;
        PoseLandmarkDetect landmarks(options, env_->Services());
        SetLandmarks(0.9f);
        // World landmarks take three values each, unlike the five in output 0: index 3 * 5 + 1 =
        // 16 is the y of landmark 5.
        factory_.landmark->outputs[4][3 * 5 + 1] = 0.25f;
        const PoseDetect::Result pose{0.9f, {}, {Vector2(0.5f, 0.6f), Vector2(0.5f, 0.2f)}};
        const auto& result = landmarks.Invoke(picture_, pose);
        if (world) {
            ASSERT_EQ(result.worldLandmarks.size(), 33u);
            EXPECT_EQ(result.worldLandmarks[5].y, -0.25f);
            // The world output has no visibility of its own here; w is taken over from the
            // viewport landmark with the same index.
            EXPECT_EQ(result.worldLandmarks[5].w, result.viewportLandmarks[5].w);
            EXPECT_TRUE(factory_.landmark->read.count(4));
        } else {
            EXPECT_TRUE(result.worldLandmarks.empty());
            EXPECT_FALSE(factory_.landmark->read.count(4)) << "output 4 is not read";
        }
        EXPECT_FALSE(factory_.landmark->read.count(2)) << "no segmentation asked for";
        EXPECT_FALSE(factory_.landmark->read.count(3));
        // Only what is read is computed.
        const std::vector<int> needed = world ? std::vector<int>{0, 1, 4} : std::vector<int>{0, 1};
        // The list must match exactly: an output that is read but not listed would not have been
        // computed, and one listed but not read would be wasted work.
        EXPECT_EQ(factory_.landmark->needed, needed);
    }
}

TEST_F(PoseFixture, FilterPassesTheFirstValueAndFollowsScaleChanges) {
    PoseLandmarkDetect::Options plain = LandmarkOptions();
    // An unfiltered run on the same outputs gives the reference values for the filtered one.
    plain.useFilter = false;
    PoseLandmarkDetect unfiltered(plain, env_->Services());
    SetLandmarks(0.9f);
    const PoseDetect::Result pose{0.9f, {}, {Vector2(0.5f, 0.6f), Vector2(0.5f, 0.2f)}};
    // Copied into a vector of its own, so the values stay put whatever later passes do to the
    // result that Invoke hands out.
    const std::vector<Vector4> raw = unfiltered.Invoke(picture_, pose).viewportLandmarks;

    PoseLandmarkDetect filtered(LandmarkOptions(), env_->Services());
    SetLandmarks(0.9f);
    // Compared exactly: with no history to blend with, the first sample must leave the filter
    // unchanged.
    EXPECT_EQ(filtered.Invoke(picture_, pose).viewportLandmarks, raw) << "first value passes";
    EXPECT_EQ(filtered.filters()[0].VelocityScale(), platform::Vector3(10, 10, 2));
    // z moves by about 1e-6, a squared change near 1e-12, so the filters must keep their old scale
    // of 2.
    filtered.options().filterVelocityScale = {10.0f, 10.0f, 2.000001f};
    filtered.Invoke(picture_, pose);
    EXPECT_EQ(filtered.filters()[0].VelocityScale(), platform::Vector3(10, 10, 2))
            << "below the tolerance";
    filtered.options().filterVelocityScale = {4.0f, 5.0f, 6.0f};
    filtered.Invoke(picture_, pose);
    // Checks the last of the 33 filters, where the earlier checks looked at the first, so an
    // update that reaches only part of the list fails.
    EXPECT_EQ(filtered.filters()[32].VelocityScale(), platform::Vector3(4, 5, 6));
}

TEST(PoseLandmarkOptions, CheckFilterUpdatedTolerance) {
    PoseLandmarkDetect::Options options;
    // The check also stores the current scale, which is why the same call returns false on the
    // next line. Calling it twice for one change would lose the update.
    EXPECT_TRUE(options.CheckFilterUpdated()) << "from the zero cache";
    EXPECT_FALSE(options.CheckFilterUpdated());
    options.filterVelocityScale.x += 5e-6f;  // squared change 2.5e-11
    EXPECT_FALSE(options.CheckFilterUpdated());
    // The squared change is now about 1e-8, so the tolerance must lie between 2.5e-11 and that.
    options.filterVelocityScale.x += 1e-4f;
    EXPECT_TRUE(options.CheckFilterUpdated());
}

TEST(PoseLandmarkRegion, LandmarkToDetectionReachesPastTheNose) {
    PoseLandmarkDetect::Result result;
    result.score = 0.7f;
    result.viewportLandmarks.assign(33, Vector4(0.0f));
    // Index 0 is the nose, 23 and 24 the hips. The midpoint of the hips is (0.5, 0.4).
    result.viewportLandmarks[0] = {0.5f, 0.9f, 0, 1};
    result.viewportLandmarks[23] = {0.4f, 0.4f, 0, 1};
    result.viewportLandmarks[24] = {0.6f, 0.4f, 0, 1};
    const PoseDetect::Result region = PoseLandmarkDetect::LandmarkToDetection(result);
    EXPECT_EQ(region.score, 0.7f);
    ASSERT_EQ(region.keypoints.size(), 2u);
    EXPECT_NEAR(region.keypoints[0].x, 0.5f, 1e-6f);
    // Detections count y from the top, so the hip centre at 0.4 becomes 1 - 0.4 = 0.6.
    EXPECT_NEAR(region.keypoints[0].y, 0.6f, 1e-6f);
    EXPECT_NEAR(region.keypoints[1].x, 0.5f, 1e-6f);
    // The nose itself would be at 1 - 0.9 = 0.1. The second point goes on to 0, which makes the
    // distance from the hips 0.6 instead of 0.5 and leaves room for the top of the head.
    EXPECT_NEAR(region.keypoints[1].y, 0.0f, 1e-6f);
    // The rectangle stays empty: a region made from landmarks is described by its two keypoints
    // alone.
    EXPECT_EQ(region.rect.width, 0.0f);
    const platform::Rect square =
            PoseLandmarkDetect::AlignmentPointsToRect({0.5f, 0.5f}, {0.5f, 0.25f});
    // The first point is the centre and the distance to the second half the side: 0.25 gives a
    // side of 0.5 and a left edge at 0.5 - 0.25 = 0.25.
    EXPECT_FLOAT_EQ(square.width, 0.5f);
    EXPECT_FLOAT_EQ(square.x, 0.25f);
}

TEST_F(PoseFixture, LandmarkModelRefusesCallsWithoutARegion) {
    PoseLandmarkDetect landmarks(LandmarkOptions(), env_->Services());
    try {
        landmarks.Invoke(picture_);
        // FAIL returns from the test instead of throwing, so the handler below can't swallow it.
        FAIL() << "expected the not-implemented error";
    } catch (const NotImplementedError& error) {
        // The text is compared character by character, so rewording the message breaks this test.
        EXPECT_STREQ(error.what(), "Use Invoke(Texture, PalmDetect.Result)");
    }
    // One keypoint gives a centre but neither a size nor a direction for the crop, so at least two
    // are required.
    EXPECT_THROW(landmarks.Invoke(picture_, PoseDetect::Result{0.9f, {}, {Vector2(0.5f)}}),
            std::invalid_argument);
}

TEST_F(PoseFixture, ModelsOfAnotherLayoutAreRefused) {
    std::ofstream(models_ / "other.tflite") << "detector";
    PoseLandmarkDetect::Options options = LandmarkOptions();
    options.modelPath = "other.tflite";  // a detector's outputs
    // The layout is checked in the constructor, so a wrong model fails before the first picture is
    // processed.
    EXPECT_THROW(PoseLandmarkDetect(options, env_->Services()), std::invalid_argument);
    PoseDetect::Options detect = DetectOptions();
    detect.modelPath = "landmark.tflite";
    EXPECT_THROW(PoseDetect(detect, env_->Services()), std::invalid_argument);
    detect.modelPath = "missing.tflite";
    // A file that isn't there has an error type of its own, apart from the one for a wrong layout.
    EXPECT_THROW(PoseDetect(detect, env_->Services()), platform::FileError);
}

// --- pipeline --------------------------------------------------------------------------------

// A landmark score of at least 0.3 takes the next region from the landmarks (with that
// score); the detector runs again whenever the region scores below 0.5.
struct SwitchCase {
    float landmarkScore;
    // Visible from outside through the number of keypoints in the region, see
    // RegionAfterTheFirstPass.
    bool regionFromLandmarks;
    bool detectsAgain;
};

// PoseFixture already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class PoseSwitchTest : public PoseFixture, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(PoseSwitchTest, LandmarkScoreDecidesBetweenTrackingAndDetecting) {
    BlazePose::Options options;
    options.detect = DetectOptions();
    options.landmark = LandmarkOptions();
    BlazePose pipeline(options, env_->loop(), env_->Services());
    SetCandidate(1200, 0.9f);
    SetLandmarks(GetParam().landmarkScore);
    ASSERT_NE(pipeline.Invoke(picture_), nullptr);
    EXPECT_TRUE(pipeline.DetectorRan());
    EXPECT_EQ(factory_.detector->invocations, 1);
    // NeedsDetectionUpdate looks ahead to the next pass, DetectorRan back at the last one. The
    // second Invoke below checks that the forecast comes true.
    EXPECT_EQ(pipeline.NeedsDetectionUpdate(), GetParam().detectsAgain);
    ASSERT_NE(pipeline.Invoke(picture_), nullptr);
    EXPECT_EQ(pipeline.DetectorRan(), GetParam().detectsAgain);
    EXPECT_EQ(factory_.detector->invocations, GetParam().detectsAgain ? 2 : 1);
}

TEST_P(PoseSwitchTest, RegionAfterTheFirstPass) {
    BlazePose::Options options;
    options.detect = DetectOptions();
    options.landmark = LandmarkOptions();
    BlazePose pipeline(options, env_->loop(), env_->Services());
    SetCandidate(1200, 0.9f);
    SetLandmarks(GetParam().landmarkScore);
    ASSERT_NE(pipeline.Invoke(picture_), nullptr);
    ASSERT_TRUE(pipeline.PoseResult().has_value());
    // The region takes the landmark score even when it is still the detector's. At 0.29 the four
    // keypoints stay but the 0.9 of the detection is gone, and that is what sends the next pass
    // back to the detector.
    EXPECT_EQ(pipeline.PoseResult()->score, GetParam().landmarkScore);
    // The detector's region has four keypoints, one from the landmarks two.
    EXPECT_EQ(pipeline.PoseResult()->keypoints.size(), GetParam().regionFromLandmarks ? 2u : 4u);
}

// The values sit on and around both limits, which are inclusive. At 0.3 the region comes from the
// landmarks, yet 0.3 is below 0.5 and the detector runs again all the same; from 0.5 on it rests.
INSTANTIATE_TEST_SUITE_P(Scores, PoseSwitchTest,
        ::testing::Values(SwitchCase{0.29f, false, true}, SwitchCase{0.3f, true, true},
                SwitchCase{0.5f, true, false}, SwitchCase{0.95f, true, false},
                SwitchCase{-1.0f, false, true}));

TEST_F(PoseFixture, NobodyFoundEndsThePassWithNothing) {
    BlazePose::Options options;
    options.detect = DetectOptions();
    options.landmark = LandmarkOptions();
    BlazePose pipeline(options, env_->loop(), env_->Services());
    EXPECT_EQ(pipeline.Invoke(picture_), nullptr);
    EXPECT_FALSE(pipeline.PoseResult().has_value());
    EXPECT_EQ(pipeline.LandmarkResult(), nullptr);
    // Without a region there is nothing to crop, so the pass must stop before the landmark model
    // runs.
    EXPECT_EQ(factory_.landmark->invocations, 0);
    EXPECT_TRUE(pipeline.NeedsDetectionUpdate());
}

TEST_F(PoseFixture, LowDetectionScoreIsUsedOnceThenDetectedAgain) {
    BlazePose::Options options;
    options.detect = DetectOptions();
    // Lowered so that 0.4 passes the detector while staying below the 0.5 that a region needs to
    // be kept for another pass.
    options.detect.scoreThreshold = 0.3f;
    options.landmark = LandmarkOptions();
    BlazePose pipeline(options, env_->loop(), env_->Services());
    SetCandidate(300, 0.4f);
    SetLandmarks(0.1f);
    // The landmark score is only 0.1 and a result still comes back, so a non-null pointer doesn't
    // mean a good pose; callers have to look at the score.
    EXPECT_NE(pipeline.Invoke(picture_), nullptr) << "0.4 is used for this pass";
    EXPECT_EQ(factory_.landmark->invocations, 1);
    pipeline.Invoke(picture_);
    EXPECT_EQ(factory_.detector->invocations, 2);
}

TEST_F(PoseFixture, OneAsynchronousPassAtATime) {
    BlazePose::Options options;
    options.detect = DetectOptions();
    options.landmark = LandmarkOptions();
    BlazePose pipeline(options, env_->loop(), env_->Services());
    SetCandidate(1200, 0.9f);
    SetLandmarks(0.9f);
    auto handle = env_->tasks().Start(pipeline.InvokeAsync(picture_, {}));
    EXPECT_TRUE(pipeline.IsBusy());
    // The pipeline is already busy when Start returns, and a synchronous call in the meantime is
    // refused instead of queued.
    EXPECT_THROW(pipeline.Invoke(picture_), std::logic_error);
    // The handle is passed as a parameter because a coroutine copies its parameters into its
    // frame. A capture would live in the temporary lambda, which is gone before the coroutine
    // finishes.
    auto done = env_->Run(platform::Task<>(
            [](platform::TaskHandle<const PoseLandmarkDetect::Result*> h) -> platform::Task<> {
                co_await h.Wait();
            }(handle)));
    ASSERT_EQ(handle.Status(), platform::TaskStatus::SUCCEEDED);
    EXPECT_NE(handle.Result(), nullptr);
    EXPECT_FALSE(pipeline.IsBusy());
    // A finished pass must release the pipeline, otherwise this call would throw like the one
    // above.
    EXPECT_NE(pipeline.Invoke(picture_), nullptr);
}

TEST_F(PoseFixture, CancelledPassEndsWithoutAResult) {
    BlazePose::Options options;
    options.detect = DetectOptions();
    options.landmark = LandmarkOptions();
    BlazePose pipeline(options, env_->loop(), env_->Services());
    SetCandidate(1200, 0.9f);
    platform::CancellationSource source;
    // The token goes both to the pass and to the task that runs it.
    auto handle =
            env_->tasks().Start(pipeline.InvokeAsync(picture_, source.Token()), source.Token());
    source.Cancel();
    env_->Run(platform::Task<>([]() -> platform::Task<> { co_await platform::NextFrame(); }()));
    // The wait is bounded: a pass that never reacts to the cancellation fails the status check
    // after 200 frames instead of hanging the run.
    for (int i = 0; i < 200 && !handle.IsDone(); ++i) {
        env_->loop().StepFrame(0.016f);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(handle.Status(), platform::TaskStatus::CANCELLED);
    // The busy state must be cleared on the cancelled path as well, or the pipeline would refuse
    // later passes.
    EXPECT_FALSE(pipeline.IsBusy());
}

struct ViewportCase {
    AspectMode mode;
    float w, h;
    // Corners as fractions of the screen; values below 0 or above 1 lie outside it.
    Vector2 min, max;
};

class ViewportSizeTest : public ::testing::TestWithParam<ViewportCase> {};

TEST_P(ViewportSizeTest, RegionOnTheScreen) {
    const auto& c = GetParam();
    const auto [min, max] = BlazePose::GetViewportSize(c.mode, c.w, c.h);
    EXPECT_NEAR(min.x, c.min.x, 1e-6f);
    EXPECT_NEAR(min.y, c.min.y, 1e-6f);
    EXPECT_NEAR(max.x, c.max.x, 1e-6f);
    EXPECT_NEAR(max.y, c.max.y, 1e-6f);
}

// For Fit on 1280 x 720 the square has a side of 1280, so it starts at (720 - 1280) / 2 = -280
// pixels and ends at 1000, both divided by the height. For Fill the side is 720, and 280 and 1000
// are divided by the width.
INSTANTIATE_TEST_SUITE_P(Modes, ViewportSizeTest,
        ::testing::Values(
                // Fit: the square region is larger than the screen along its long side.
                ViewportCase{AspectMode::Fit, 1280, 720, {0, -280.0f / 720}, {1, 1000.0f / 720}},
                ViewportCase{AspectMode::Fit, 720, 1280, {-280.0f / 720, 0}, {1000.0f / 720, 1}},
                // Fill: the region is the centred square of the screen.
                ViewportCase{AspectMode::Fill, 1280, 720, {280.0f / 1280, 0}, {1000.0f / 1280, 1}},
                ViewportCase{AspectMode::Fill, 720, 1280, {0, 280.0f / 1280}, {1, 1000.0f / 1280}},
                ViewportCase{AspectMode::Fill, 500, 500, {0, 0}, {1, 1}}));

TEST(BlazePoseCorrection, MovesLandmarksOntoTheScreen) {
    std::vector<Vector4> landmarks = {{0.5f, 0.5f, 0.3f, 0.9f}, {0.0f, 0.0f, -0.1f, 0.2f}};
    BlazePose::CorrectViewportLandmarks(landmarks, AspectMode::Fill, 720, 1280);
    EXPECT_NEAR(landmarks[0].x, 0.5f, 1e-6f);
    EXPECT_NEAR(landmarks[0].y, 0.5f, 1e-6f);
    EXPECT_NEAR(landmarks[1].x, 0.0f, 1e-6f);
    // The region's lower edge goes to 280 / 1280 = 0.21875, while the centre above stays at 0.5.
    // Only x and y are remapped.
    EXPECT_NEAR(landmarks[1].y, (1280.0f - 720.0f) / 2.0f / 1280.0f, 1e-6f);
    EXPECT_EQ(landmarks[1].z, -0.1f);
    EXPECT_EQ(landmarks[1].w, 0.2f);
    const std::vector<Vector4> before = landmarks;
    BlazePose::CorrectViewportLandmarks(landmarks, AspectMode::None, 720, 1280);
    EXPECT_EQ(landmarks, before);
    // None has no region on the screen, so the correction has to leave the landmarks alone without
    // asking for one.
    EXPECT_THROW(BlazePose::GetViewportSize(AspectMode::None, 720, 1280), std::out_of_range);
    EXPECT_THROW(
            BlazePose::GetViewportSize(static_cast<AspectMode>(7), 720, 1280), std::out_of_range);
}

// --- mask ------------------------------------------------------------------------------------

TEST(PoseSegmentationMatrix, TextureRectangleOfThePicture) {
    // The result holds the scale in x and y and the offset in z and w. The offset (1 - scale) / 2
    // keeps the centre fixed: 0.5 * 1.778 - 0.389 = 0.5.
    const platform::Vector4 fill =
            PoseSegmentation::GetTextureST(16.0f / 9.0f, 1.0f, AspectMode::Fill);
    EXPECT_FLOAT_EQ(fill.x, 16.0f / 9.0f);
    EXPECT_FLOAT_EQ(fill.y, 1.0f);
    EXPECT_FLOAT_EQ(fill.z, (1.0f - 16.0f / 9.0f) / 2.0f);
    EXPECT_EQ(fill.w, 0.0f);
    const platform::Vector4 fit =
            PoseSegmentation::GetTextureST(16.0f / 9.0f, 1.0f, AspectMode::Fit);
    // Fit shrinks the other axis: a scale of 0.5625 in y with an offset of 0.21875.
    EXPECT_FLOAT_EQ(fit.y, 9.0f / 16.0f);
    EXPECT_FLOAT_EQ(fit.w, (1.0f - 9.0f / 16.0f) / 2.0f);
    const platform::Vector4 portrait = PoseSegmentation::GetTextureST(0.5f, 1.0f, AspectMode::Fit);
    EXPECT_EQ(portrait, platform::Vector4(0.5f, 1.0f, 0.25f, 0.0f));
    ml::ResizeOptions options;
    options.width = options.height = 256;
    options.aspectMode = AspectMode::None;
    EXPECT_EQ(PoseSegmentation::GetTextureMatrix(
                      platform::gfx::TextureDesc::Texture(1280, 720), options),
            platform::Matrix4x4(1.0f));
    options.aspectMode = AspectMode::Fill;
    const platform::Matrix4x4 m = PoseSegmentation::GetTextureMatrix(
            platform::gfx::TextureDesc::Texture(1280, 720), options);
    // Whatever the scale, the middle of the picture must stay in the middle; a wrong sign or a
    // transposed offset shows up here.
    const platform::Vector4 centre = m * Vector4(0.5f, 0.5f, 0.0f, 1.0f);
    EXPECT_NEAR(centre.x, 0.5f, 1e-6f);
    EXPECT_NEAR(centre.y, 0.5f, 1e-6f);
    EXPECT_THROW(PoseSegmentation::GetTextureST(1.0f, 1.0f, static_cast<AspectMode>(3)),
            std::invalid_argument);
}

TEST_F(PoseFixture, MaskFollowsTheCropAndThePictureSize) {
    auto& device = env_->device();
    PoseSegmentation mask(device, posetest::FloatTensor({1, 16, 16, 1}),
            device.LoadComputeProgram("PoseSegmentation"));
    // A person in the left half of the crop: large logits there, very negative elsewhere.
    std::vector<float> data(16 * 16);
    for (int row = 0; row < 16; ++row) {
        // A sigmoid turns 20 into almost 1 and -20 into almost 0, so the mask bytes end up near
        // 255 and 0.
        for (int col = 0; col < 16; ++col) data[row * 16 + col] = col < 8 ? 20.0f : -20.0f;
    }
    ml::ResizeOptions options;
    options.width = options.height = 16;
    options.aspectMode = AspectMode::None;
    // The crop is the middle half of the picture: crop = 2 × viewport − 0.5.
    platform::Matrix4x4 crop(1.0f);
    // glm matrices are indexed by column first, so crop[3] holds the translation. Viewport 0.25
    // maps to crop 0 and 0.75 to 1, which covers columns 8 to 23 of a picture 32 wide.
    crop[0][0] = crop[1][1] = 2.0f;
    crop[3][0] = crop[3][1] = -0.5f;
    platform::gfx::Image image{
            32, 24, platform::gfx::TextureFormat::RGBA8, std::vector<std::uint8_t>(32 * 24 * 4, 0)};
    const auto first = env_->Upload(image);
    const auto texture = mask.GetTexture(first, options, crop, data, 1.0f);
    const platform::gfx::Image out = platform::gfx::ReadImage(device, texture);
    ASSERT_EQ(out.width, 32);
    ASSERT_EQ(out.height, 24);
    auto at = [&](int x, int y) { return out.pixels[(static_cast<std::size_t>(y) * 32 + x) * 4]; };
    // Column 10 has its centre at 10.5 / 32 = 0.328, which is 0.156 in the crop and so in the left
    // half. Column 21 gives 0.844, in the right half, and column 2 gives -0.34, outside.
    EXPECT_GT(at(10, 12), 250) << "left half of the crop";
    EXPECT_LT(at(21, 12), 5) << "right half of the crop";
    EXPECT_EQ(at(2, 12), 0) << "outside the crop";
    EXPECT_EQ(at(30, 2), 0) << "outside the crop";
    // The texture is reused while the picture size stays the same, so a later call overwrites the
    // mask an earlier one returned.
    EXPECT_EQ(mask.GetTexture(first, options, crop, data, 1.0f), texture) << "same texture";

    image.width = 40;
    image.height = 16;
    image.pixels.assign(40 * 16 * 4, 0);
    const auto second = env_->Upload(image);
    const auto resized = mask.GetTexture(second, options, crop, data, 1.0f);
    EXPECT_EQ(device.GetTextureDesc(resized).width, 40);
    EXPECT_EQ(device.GetTextureDesc(resized).height, 16);
    const platform::gfx::Image wide = platform::gfx::ReadImage(device, resized);
    // With the new width column 13 lies at 13.5 / 40 = 0.3375, which is 0.175 in the crop, and
    // column 26 at 0.825.
    EXPECT_GT(wide.pixels[(8 * 40 + 13) * 4], 250) << "_CropWidth follows the new size";
    EXPECT_LT(wide.pixels[(8 * 40 + 26) * 4], 5);

    options.aspectMode = static_cast<AspectMode>(9);
    EXPECT_THROW(mask.GetTexture(second, options, crop, data, 1.0f), std::invalid_argument);
    // Ten values can't fill the 16 x 16 mask, so the length is checked against the tensor shape.
    EXPECT_THROW(mask.GetTexture(second, options, crop, std::span(data).first(10), 1.0f),
            std::invalid_argument);
}

// --- overlay ---------------------------------------------------------------------------------

TEST_F(PoseFixture, OverlayDrawsVisibleLandmarksAndTheirConnections) {
    platform::gfx::Camera camera;
    // Ten world units across and up make the conversion easy to follow: viewport (0.5, 0.25) is
    // world (5, 2.5).
    camera.projection = glm::ortho(0.0f, 10.0f, 0.0f, 10.0f, -100.0f, 100.0f);
    camera.target = env_->device().CreateTexture(platform::gfx::TextureDesc::Target(64, 64));
    BlazePoseDrawer drawer(std::make_unique<engine::render::MeshPrimitiveDrawer>(env_->device()),
            camera, nullptr, &env_->loop());
    const platform::Vector3 w = BlazePoseDrawer::ViewportToWorldPoint(camera, {0.5f, 0.25f, 3.0f});
    EXPECT_NEAR(w.x, 5.0f, 1e-5f);
    EXPECT_NEAR(w.y, 2.5f, 1e-5f);
    // The camera looks down the negative z axis, so a depth of 3 lies at z = -3.
    EXPECT_NEAR(w.z, -3.0f, 1e-5f);

    PoseLandmarkDetect::Result result;
    result.viewportLandmarks.assign(33, Vector4(0.5f, 0.5f, 0.0f, 0.5f));  // at the threshold
    // Unlike the detector's limit, this one is exclusive: a visibility of exactly 0.5 draws
    // nothing.
    drawer.DrawLandmarkResult(&result, 0.5f, 0.0f);
    EXPECT_TRUE(drawer.drawer().batch().indices.empty()) << "nothing above the threshold";
    result.viewportLandmarks[11] = {0.2f, 0.6f, 0.0f, 0.9f};
    // Landmarks 12, 13 and 23 are still at the threshold, so one visible end is enough for a
    // connection to be drawn. Each box takes 36 indices, two triangles on each of six faces.
    drawer.DrawLandmarkResult(&result, 0.5f, 1.5f);
    // One cube and the three connections of landmark 11 (11-12, 11-13, 11-23): 4 boxes.
    EXPECT_EQ(drawer.drawer().batch().indices.size(), 4u * 36u);
    EXPECT_NEAR(drawer.viewportLandmarks()[11].x, 2.0f, 1e-5f);
    // The last argument of DrawLandmarkResult is added to z.
    EXPECT_NEAR(drawer.viewportLandmarks()[11].z, 0.0f + 1.5f, 1e-5f);
    // Comparing addresses shows that the caller's own list is returned and not a copy, so the
    // reference lives only as long as the result.
    EXPECT_EQ(&drawer.DrawWorldLandmarks(result, 0.5f), &result.viewportLandmarks);

    drawer.DrawCropMatrix(platform::Matrix4x4(1.0f));
    // The count is four boxes and not eight, so each draw call replaces the batch of the one
    // before.
    EXPECT_EQ(drawer.drawer().batch().indices.size(), 4u * 36u) << "four outline edges";
    EXPECT_EQ(drawer.drawer().batch().colors.front(), platform::Color(1, 0, 0, 1));
    // A null pose must be accepted, as a pass that finds nobody has none to show.
    drawer.DrawPoseResult(nullptr);
    const PoseDetect::Result pose{0.9f, {0.4f, 0.1f, 0.2f, 0.2f}, {Vector2(0.5f, 0.6f)}};
    drawer.DrawPoseResult(&pose);
    EXPECT_EQ(drawer.drawer().batch().indices.size(), 5u * 36u) << "a keypoint and the box";
    EXPECT_EQ(drawer.drawer().batch().colors.front(), platform::Color(0, 1, 0, 1));
    drawer.Dispose();
    // The test created the target itself, so it destroys it, after the drawer whose camera refers
    // to it has been disposed of.
    env_->device().DestroyTexture(camera.target);
}

}  // namespace
}  // namespace pose
