// The face and hand models' rules on small fixtures: anchors and their layout choice,
// decoding, suppression, rotations, the regions derived from landmarks, the pixel divisor and
// the mesh topology.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include <gtest/gtest.h>

#include "facehand/detection_decoding.h"
#include "facehand/errors.h"
#include "facehand/face_detect.h"
#include "facehand/face_mesh.h"
#include "facehand/face_mesh_builder.h"
#include "facehand/face_mesh_topology.h"
#include "facehand/hand_landmark_detect.h"
#include "facehand/palm_detect.h"
#include "geometry/rect_transformation_calculator.h"
#include "tests/facehand/fake_facehand_models.h"
#include "tests/pose/pose_environment.h"
#include "tests/support/capture_log.h"

namespace facehand {
namespace {

using platform::Vector2;
using platform::Vector3;

// Tests the detection and landmark rules in two layers. The plain tests call stateless functions
// on hand-made values, and Candidate shows that the decoding and suppression templates accept a
// type with just a score, a rect and keypoints. The fixture tests run whole wrappers: SetUp writes
// small model files, a wrapper's constructor turns one into an interpreter through factory_, and
// the test fills that interpreter's outputs through factory_.last. Invoke and then GetResult or
// GetResults follow in that order. Building another wrapper moves factory_.last, so outputs must
// be written before the next one is built.
struct Candidate {
    float score = 0.0f;
    platform::Rect rect;
    std::vector<Vector2> keypoints;
};

// The last grid takes what remains after firstOfLastGrid: 896 - 512 = 384 anchors on 8 by 8 cells
// is six a cell, and 2016 - 1152 = 864 on 12 by 12 cells is six as well. A wrong stride or a wrong
// number of anchors per cell therefore shifts either the total or the index checked below.
TEST(FacehandAnchorsTest, LayoutsGiveTheirAnchorCountsInGridOrder) {
    struct Case {
        AnchorLayout layout;
        std::size_t count;
        std::size_t firstOfLastGrid;
        float cellOfLastGrid;
    };
    const std::vector<Case> cases = {{FaceDetect::DefaultAnchorLayout(), 896, 512, 1.0f / 8.0f},
            {PalmDetect::DefaultAnchorLayout(), 2944, 2560, 1.0f / 8.0f},
            {PalmDetect::OtherAnchorLayouts().at(0), 2016, 1152, 1.0f / 12.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout.name);
        const auto anchors = geometry::SsdAnchorsCalculator::Generate(c.layout.options);
        ASSERT_EQ(anchors.size(), c.count);
        // The first anchor is the centre of a cell eight pixels wide, as a fraction of the input:
        // 4 / 192, about 0.0208, for the layout with 2016 anchors.
        EXPECT_FLOAT_EQ(anchors[0].x, 0.5f * 8.0f / c.layout.options.inputSizeWidth);
        EXPECT_FLOAT_EQ(anchors[c.firstOfLastGrid].x, 0.5f * c.cellOfLastGrid);
        EXPECT_FLOAT_EQ(anchors[c.firstOfLastGrid].y, 0.5f * c.cellOfLastGrid);
        // Grid order ends in the rightmost cell, so with 8 cells across the last centre is 1 -
        // 1/16 = 0.9375.
        EXPECT_FLOAT_EQ(anchors.back().x, 1.0f - 0.5f * c.cellOfLastGrid);
        for (const auto& a : anchors) ASSERT_EQ(a.width, 1.0f);
    }
}

// The row count is tried against the preferred grid first; an alternative needs both its own input
// size and its own row count. Decoding pairs row i with anchor i, so a wrong guess would put boxes
// in the wrong places without any error, which is why a mismatch throws.
TEST(FacehandAnchorsTest, TheLayoutFollowsTheModelAndAnUnknownOneIsAnError) {
    testsupport::ScopedLogCapture log;
    const AnchorLayout preferred = PalmDetect::DefaultAnchorLayout();
    const std::vector<AnchorLayout> others = PalmDetect::OtherAnchorLayouts();
    EXPECT_EQ(ChooseAnchorLayout("palm test", preferred, others, 256, 256, 2944).name,
            preferred.name);
    EXPECT_EQ(log.sink().Lines().size(), 0u);
    // Both calls must return the alternative, but only the first may log, so the note that it was
    // logged has to outlive a single call.
    for (int twice = 0; twice < 2; ++twice) {
        EXPECT_EQ(ChooseAnchorLayout("palm test", preferred, others, 192, 192, 2016).name,
                others[0].name);
    }
    EXPECT_EQ(log.sink().Count(platform::LogLevel::INFO, "2016 rows"), 1) << "logged once";
    EXPECT_EQ(
            ChooseAnchorLayout("palm test", preferred, others, 192, 192, 2944).name, preferred.name)
            << "the default grid whenever the rows fit it";
    // The first and third pairs have the alternative's 2016 rows but not its input size of 192;
    // the second has the size but a row count that fits neither grid. Each refusal also logs one
    // error, hence the count of three below.
    for (const auto& [size, rows] : {std::pair{256, 2016}, {192, 200}, {128, 2016}}) {
        EXPECT_THROW(ChooseAnchorLayout("palm test", preferred, others, size, size, rows),
                std::invalid_argument);
    }
    EXPECT_EQ(log.sink().Count(platform::LogLevel::ERROR, "matches no known anchor layout"), 3);
}

// One anchor at (0.25, 0.75) and an input of 128 by 64; the unequal sides would expose an exchange
// of width and height.
TEST(FacehandDecodingTest, BoxesAndKeypointsAreOffsetsFromTheAnchorInModelPixels) {
    const std::vector<geometry::SsdAnchor> anchors = {{0.25f, 0.75f, 1.0f, 1.0f}};
    // A row holds the box's centre offset, its size, then one x, y pair for each keypoint, so two
    // keypoints need 4 + 2 * 2 = 8 values.
    const std::vector<float> rows = {8.0f, -4.0f, 32.0f, 16.0f, 1.0f, 2.0f, -3.0f, 4.0f};
    // The sigmoid of 0 is exactly 0.5, which makes the comparison with the threshold exact too.
    const std::vector<float> logits = {0.0f};
    std::vector<Candidate> out;
    DecodeDetections({rows, logits, 8, 2}, anchors, 128.0f, 64.0f, 0.5f, out);
    ASSERT_EQ(out.size(), 1u) << "a score equal to the threshold passes";
    EXPECT_FLOAT_EQ(out[0].score, 0.5f);
    // The centre is (40 / 128, 44 / 64) = (0.3125, 0.6875). The result's rect starts at its
    // corner, so half of the 0.25 size comes off each coordinate, giving (0.1875, 0.5625).
    const float cx = (8.0f + 128.0f * 0.25f) / 128.0f, cy = (-4.0f + 64.0f * 0.75f) / 64.0f;
    EXPECT_FLOAT_EQ(out[0].rect.x, cx - 0.125f);
    EXPECT_FLOAT_EQ(out[0].rect.y, cy - 0.125f);
    EXPECT_FLOAT_EQ(out[0].rect.width, 0.25f);
    EXPECT_FLOAT_EQ(out[0].rect.height, 0.25f);
    EXPECT_FLOAT_EQ(out[0].keypoints[1].x, (-3.0f + 0.25f * 128.0f) / 128.0f);
    EXPECT_FLOAT_EQ(out[0].keypoints[1].y, (4.0f + 0.75f * 64.0f) / 64.0f);
    // Emptying the list first keeps the next check from depending on the detection decoded above.
    out.clear();
    // This threshold is the smallest kind of step above 0.5 that a float can still tell apart, so
    // the score now falls short.
    DecodeDetections({rows, logits, 8, 2}, anchors, 128.0f, 64.0f, 0.5000001f, out);
    EXPECT_TRUE(out.empty());
    // Comparisons with NaN are false. A filter written as "skip when the score is below the
    // threshold" would let this one through even at threshold 0, so the rule must be phrased as
    // "keep when it reaches the threshold".
    const std::vector<float> nan = {std::numeric_limits<float>::quiet_NaN()};
    DecodeDetections({rows, nan, 8, 2}, anchors, 128.0f, 64.0f, 0.0f, out);
    EXPECT_TRUE(out.empty());
}

// The keypoint repeats the x and y passed in, so a survivor can be recognised by it even when
// suppression works with a normalised rect.
Candidate Box(float score, float x, float y, float w, float h) {
    return {score, {x, y, w, h}, {{x, y}}};
}

TEST(FacehandSuppressionTest, OverlapRulesOfTheHardSuppression) {
    // Here keptX lists the survivors' x in output order, so a case checks the ordering as well as
    // the selection.
    struct Case {
        const char* what;
        std::vector<Candidate> candidates;
        float iou;
        std::size_t maxCount;
        std::vector<float> keptX;
    };
    // Boxes 0 ... 2 and 1 ... 3 overlap with IoU exactly 1 / 3.
    const std::vector<Case> cases = {
            {"IoU equal to the threshold drops", {Box(0.9f, 0, 0, 2, 1), Box(0.8f, 1, 0, 2, 1)},
                    1.0f / 3.0f, 100, {0}},
            {"IoU below the threshold keeps", {Box(0.9f, 0, 0, 2, 1), Box(0.8f, 1, 0, 2, 1)}, 0.34f,
                    100, {0, 1}},
            {"best first", {Box(0.5f, 5, 0, 1, 1), Box(0.9f, 0, 0, 1, 1)}, 0.3f, 100, {0, 5}},
            {"equal scores keep the earlier", {Box(0.7f, 3, 0, 1, 1), Box(0.7f, 3, 0, 1, 1)}, 0.3f,
                    100, {3}},
            {"a zero-width box never suppresses",
                    {Box(0.9f, 0, 0, 0, 1), Box(0.8f, 0, 0, 0, 1), Box(0.7f, 0, 0, 1, 1)}, 0.3f,
                    100, {0, 0, 0}},
            {"threshold 0 keeps only the first",
                    {Box(0.9f, 0, 0, 1, 1), Box(0.8f, 7, 0, 1, 1), Box(0.7f, 0, 0, 0, 1)}, 0.0f,
                    100, {0}},
            {"negative sizes are normalised", {Box(0.9f, 2, 1, -2, -1), Box(0.8f, 0, 0, 2, 1)},
                    0.9f, 100, {2}},
            {"stops at the most kept",
                    {Box(0.1f, 0, 0, 1, 1), Box(0.2f, 2, 0, 1, 1), Box(0.3f, 4, 0, 1, 1),
                            Box(0.4f, 6, 0, 1, 1), Box(0.5f, 8, 0, 1, 1)},
                    0.3f, 4, {8, 6, 4, 2}},
    };
    // Two cases deserve care. At threshold 0 an overlap of 0 already equals the threshold, so even
    // a distant box is dropped. The box at (2, 1) with size (-2, -1) covers 0 ... 2 by 0 ... 1,
    // exactly the second box, so their IoU is 1 and only the first stays, still carrying its
    // keypoint x of 2.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Candidate> kept;
        // The candidates arrive unsorted in several cases, so the function itself has to put the
        // best score first.
        SuppressOverlaps(c.candidates, c.iou, c.maxCount, kept);
        std::vector<float> xs;
        for (const Candidate& k : kept) xs.push_back(k.keypoints[0].x);
        EXPECT_EQ(xs, c.keptX);
    }
}

TEST(FacehandSuppressionTest, FacesStopAtAHundredAndPalmsAtFour) {
    std::vector<PalmDetect::Result> palms;
    std::vector<FaceDetect::Result> faces;
    for (int i = 0; i < 150; ++i) {
        const float score = static_cast<float>(i) / 150.0f;
        // Boxes one unit wide and two units apart never overlap, so nothing but the limit on the
        // number kept can end the selection.
        const platform::Rect rect{static_cast<float>(i) * 2.0f, 0.0f, 1.0f, 1.0f};
        palms.push_back({score, rect, {}});
        faces.push_back({score, rect, {}});
    }
    // Scores rise with the index, so the four kept are numbers 149 down to 146.
    const std::vector<PalmDetect::Result> kept = PalmDetect::NonMaxSuppression(palms, 0.3f);
    ASSERT_EQ(kept.size(), 4u);
    EXPECT_EQ(kept[0].score, palms.back().score);
    EXPECT_GT(kept[2].score, kept[3].score);
    std::vector<FaceDetect::Result> survivors;
    SuppressOverlaps(faces, 0.3f, FaceDetect::MAX_FACE_NUM, survivors);
    ASSERT_EQ(survivors.size(), 100u);
    // A hundred kept from index 149 downwards ends at index 50.
    EXPECT_EQ(survivors.back().score, faces[50].score);
}

// Puts each landmark at the middle of the box except two that stretch it to its corners and the
// two eye points. The extents passed in must contain (0.4, 0.7) and (0.6, 0.75), or the eyes would
// widen the box. Here y grows upwards, as in the landmarks a wrapper returns.
FaceMesh::Result MeshResult(float minX, float minY, float maxX, float maxY) {
    FaceMesh::Result result;
    result.score = 0.8f;
    result.keypoints.assign(
            FaceMesh::KEYPOINT_COUNT, Vector3((minX + maxX) / 2, (minY + maxY) / 2, 0));
    result.keypoints[10] = {minX, minY, 0.0f};
    result.keypoints[20] = {maxX, maxY, 0.0f};
    result.keypoints[33] = {0.4f, 0.7f, 0.0f};
    result.keypoints[263] = {0.6f, 0.75f, 0.0f};
    return result;
}

TEST(FaceMeshRegionTest, LandmarksGiveASquareOfTheSmallerExtentAndTheEyes) {
    FaceMesh::Result result = MeshResult(0.2f, 0.4f, 0.8f, 0.8f);  // wider than tall
    // The extents are 0.6 by 0.4, so the square's side is 0.4. The centre (0.5, 0.6) becomes (0.5,
    // 0.4) once y is flipped to grow downwards, and the square starts at (0.3, 0.2).
    const FaceDetect::Result face = FaceMesh::LandmarkToDetection(result);
    EXPECT_FLOAT_EQ(face.score, 0.8f);
    EXPECT_FLOAT_EQ(face.rect.width, 0.4f);
    EXPECT_FLOAT_EQ(face.rect.height, 0.4f);
    EXPECT_FLOAT_EQ(face.rect.x, 0.5f - 0.2f);
    EXPECT_NEAR(face.rect.y, (1.0f - 0.6f) - 0.2f, 1e-6f) << "centre in image coordinates";
    ASSERT_EQ(face.keypoints.size(), 2u);
    EXPECT_FLOAT_EQ(face.rightEye().x, 0.4f);
    EXPECT_NEAR(face.rightEye().y, 0.3f, 1e-6f);
    EXPECT_NEAR(face.leftEye().y, 0.25f, 1e-6f);
    // The angle runs from the left eye to the right eye and is negated: -atan2(0.05, -0.2) is
    // about -2.897 radians.
    EXPECT_FLOAT_EQ(FaceMesh::CalcFaceRotation(face), -std::atan2(0.3f - 0.25f, 0.4f - 0.6f));
    // The conversion flips y inside the caller's own result instead of in a copy. Whoever needs
    // the landmarks afterwards must account for that; only a second call brings the original
    // values back.
    FaceMesh::LandmarkToDetection(result);
    EXPECT_FLOAT_EQ(result.keypoints[33].y, 0.7f) << "two flips restore y";
    FaceMesh::Result tooFew;
    // A result without landmarks is refused by a bounds check rather than read past its end.
    EXPECT_THROW(FaceMesh::LandmarkToDetection(tooFew), std::out_of_range);
}

// In image coordinates, where y grows downwards, the direction from keypoint 0 to keypoint 2
// counts: pointing down gives 0, pointing up gives -π. The other five points stay at the middle
// and have no influence.
TEST(HandRotationTest, KeypointsZeroAndTwoGiveTheRotation) {
    PalmDetect::Result palm{0.9f, {}, std::vector<Vector2>(7, Vector2(0.5f, 0.5f))};
    palm.keypoints[0] = {0.5f, 0.2f};
    palm.keypoints[2] = {0.5f, 0.6f};
    EXPECT_FLOAT_EQ(HandLandmarkDetect::CalcHandRotation(palm), 0.0f);
    palm.keypoints[0] = {0.5f, 0.8f};
    EXPECT_FLOAT_EQ(HandLandmarkDetect::CalcHandRotation(palm), -3.1415927f);
}

TEST(FaceMeshTopologyTest, TheBuiltTablesAreTheCanonicalTopology) {
    // The tables are either built in or loaded from a file, so this has to be settled before the
    // first call that needs them.
    if (!FaceMeshBuilder::IsBuiltIn() &&
            !std::filesystem::exists(FaceMeshBuilder::TopologyPath())) {
        GTEST_SKIP() << "face mesh topology not found: " << FaceMeshBuilder::TopologyPath();
    }
    const std::vector<int>& triangles = FaceMeshBuilder::TRIANGLES();
    // That is 880 triangles of three indices each; the first nine values below pin both the order
    // of the triangles and their winding.
    ASSERT_EQ(triangles.size(), 2640u);
    EXPECT_EQ(std::vector<int>(triangles.begin(), triangles.begin() + 9),
            (std::vector<int>{127, 34, 139, 11, 0, 37, 232, 231, 120}));
    ASSERT_EQ(FaceMeshBuilder::UV().size(), 468u);
    EXPECT_NEAR(FaceMeshBuilder::UV()[0].x, 0.49998f, 1e-5f);
    EXPECT_NEAR(FaceMeshBuilder::UV()[0].y, 0.65253f, 1e-5f);
    platform::gfx::MeshData mesh = FaceMeshBuilder::CreateMesh();
    EXPECT_EQ(mesh.positions.size(), 468u);
    EXPECT_EQ(mesh.indices.size(), 2640u);
    std::vector<Vector3> keypoints(468, Vector3(0.5f, 0.5f, 0.0f));
    // These two landmarks are the extremes on all three axes, so the bounds run from (0, 0, -1) to
    // (1, 1, 1) and their centre is (0.5, 0.5, 0).
    keypoints[0] = {0.0f, 0.0f, -1.0f};
    keypoints[1] = {1.0f, 1.0f, 1.0f};
    FaceMeshBuilder::UpdateMesh(mesh, keypoints);
    EXPECT_EQ(mesh.bounds.center, Vector3(0.5f, 0.5f, 0.0f));
    EXPECT_EQ(mesh.normals.size(), 468u);
    // Ten points cannot fill 468 vertices, so the count is checked instead of updating part of the
    // mesh.
    EXPECT_THROW(
            FaceMeshBuilder::UpdateMesh(mesh, std::vector<Vector3>(10)), std::invalid_argument);
}

TEST(FaceMeshTopologyTest, BrokenTablesAreRefused) {
    std::string triangles = "[";
    // Consecutive indices modulo 468 keep each index within the vertex range while reaching the
    // required 880 triangles.
    for (int i = 0; i < 880; ++i) {
        triangles += (i ? "," : "") + std::string("[") + std::to_string(i % 468) + "," +
                std::to_string((i + 1) % 468) + "," + std::to_string((i + 2) % 468) + "]";
    }
    triangles += "]";
    std::string uv = "[";
    for (int i = 0; i < 468; ++i) uv += (i ? "," : "") + std::string("[0.5,0.25]");
    uv += "]";
    // The undamaged text has to parse first; otherwise the refusals below could come from a
    // mistake in the text built here.
    const FaceMeshTopology good =
            ParseFaceMeshTopology("{\"triangles\":" + triangles + ",\"uv\":" + uv + "}");
    EXPECT_EQ(good.uv[467], Vector2(0.5f, 0.25f));
    std::string badIndex = triangles;
    // The highest valid index is 467, so 468 is the first one out of range. Both strings have
    // seven characters, which leaves the JSON around them intact.
    badIndex.replace(badIndex.find("[0,1,2]"), 7, "[0,1,468]");
    std::string badUv = uv;
    // Position 1 is just after the opening bracket, and ten characters are exactly the first pair;
    // its 1.5 lies outside 0 ... 1.
    badUv.replace(1, 10, "[1.5,0.25]");
    // Each text has one defect: no JSON at all, no triangles, too few triangles, an index out of
    // range, a coordinate out of range. A syntax error must surface as the same exception type as
    // a bad table.
    for (const std::string& text : {std::string("not json"), std::string("{\"uv\":") + uv + "}",
                 "{\"triangles\":[[1,2,3]],\"uv\":" + uv + "}",
                 "{\"triangles\":" + badIndex + ",\"uv\":" + uv + "}",
                 "{\"triangles\":" + triangles + ",\"uv\":" + badUv + "}"}) {
        EXPECT_THROW(ParseFaceMeshTopology(text), std::invalid_argument) << text.substr(0, 40);
    }
}

// Wrappers on in-memory models: layout checks, the single-argument Invoke and decoding.
class FacehandModelFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip leaves env_ null and the test body unrun, but TearDown still runs, so it has to
        // cope with a half-prepared fixture.
        SKIP_IF_NO_GPU();
        // The process id keeps test processes that run side by side out of each other's folders.
        models_ = std::filesystem::temp_directory_path() /
                ("orbisnap_facehand_models_" + std::to_string(::getpid()));
        std::filesystem::create_directories(models_);
        for (const char* kind : {"face", "palm192", "palm256", "palm200", "mesh", "hand2d",
                     "hand3d", "hand256", "hand50"}) {
            // The file holds nothing but the layout's name, without a newline, because the factory
            // compares the whole content with its table.
            std::ofstream(models_ / (std::string(kind) + ".tflite")) << kind;
        }
        env_ = std::make_unique<posetest::PoseEnvironment>(models_, &factory_);
        platform::gfx::Image image{64, 64, platform::gfx::TextureFormat::RGBA8,
                std::vector<std::uint8_t>(64 * 64 * 4, 128)};
        picture_ = env_->Upload(image);
    }
    void TearDown() override {
        // The environment goes first, since it was built on the model folder and holds the
        // factory's address.
        env_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(models_, ignored);
    }
    ml::ImageModelServices Services() { return env_->Services(); }

    // Declared before env_, which keeps a pointer to it: members are destroyed in reverse order,
    // so the factory outlives its user.
    facehandtest::FakeFacehandFactory factory_;
    std::filesystem::path models_;
    std::unique_ptr<posetest::PoseEnvironment> env_;
    platform::gfx::TextureHandle picture_;
};

TEST_F(FacehandModelFixture, PalmModelsGetTheLayoutOfTheirSizeWhicheverOutputHoldsTheRows) {
    testsupport::ScopedLogCapture log;
    PalmDetect small({"palm192.tflite"}, Services());
    EXPECT_EQ(small.anchors().size(), 2016u);
    EXPECT_EQ(log.sink().Count(platform::LogLevel::INFO, "2016 anchors"), 1);
    // From here on factory_.last is the interpreter of the larger model, and the outputs written
    // below reach that one.
    PalmDetect large({"palm256.tflite"}, Services());
    EXPECT_EQ(large.anchors().size(), 2944u);
    // Logits in output 0 for this one: one anchor at 0.9 decodes to a palm.
    factory_.last->outputs[0].assign(2944, -20.0f);
    // This is the inverse sigmoid: log(9), about 2.197, turns back into 0.9. The remaining logits
    // of -20 give scores near zero.
    factory_.last->outputs[0][100] = std::log(0.9f / 0.1f);
    // A row has 18 values, four for the box and seven keypoint pairs; offsets 2 and 3 are width
    // and height. A size of 64 in a 256-pixel input is 0.25.
    factory_.last->outputs[1][100 * 18 + 2] = 64.0f;
    factory_.last->outputs[1][100 * 18 + 3] = 64.0f;
    large.Invoke(picture_);
    const auto palms = large.GetResults(0.7f, 0.3f);
    ASSERT_EQ(palms.size(), 1u);
    EXPECT_NEAR(palms[0].score, 0.9f, 1e-5f);
    EXPECT_FLOAT_EQ(palms[0].rect.width, 0.25f);
    EXPECT_EQ(palms[0].keypoints.size(), 7u);
    // The row count is compared with the layouts in the constructor, so a model that fits none
    // fails before any picture is processed.
    EXPECT_THROW(PalmDetect({"palm200.tflite"}, Services()), std::invalid_argument);
    EXPECT_EQ(log.sink().Count(platform::LogLevel::ERROR, "200 output rows"), 1);
}

TEST_F(FacehandModelFixture, FaceDetectorWithoutInvokeFindsNothingInItsZeroOutputs) {
    FaceDetect detect({"face.tflite"}, Services());
    EXPECT_EQ(detect.anchors().size(), 896u);
    // The list belongs to the detector and each call refills it. A caller who wants to keep
    // detections past the next call has to copy them.
    const std::vector<FaceDetect::Result>& first = detect.GetResults(0.7f, 0.3f);
    EXPECT_TRUE(first.empty()) << "sigmoid(0) = 0.5 is below 0.7";
    // At threshold 0.5 all 896 rows pass with exactly that score, so only the limit of a hundred
    // cuts the list.
    EXPECT_EQ(detect.GetResults(0.5f, 0.3f).size(), 100u)
            << "boxes of zero size never suppress each other; the first hundred are kept";
    EXPECT_EQ(&detect.GetResults(0.7f, 0.3f), &first) << "the same list, refilled";
}

TEST_F(FacehandModelFixture, LandmarkModelsNeedARegionAndDecodeThroughTheCrop) {
    FaceMesh mesh({"mesh.tflite"}, Services());
    EXPECT_FALSE(mesh.hasAttention());
    // Written as try and catch because the message itself is compared, not just the exception's
    // type.
    try {
        mesh.Invoke(picture_);
        FAIL() << "expected NotImplementedError";
    } catch (const NotImplementedError& error) {
        EXPECT_STREQ(error.what(), "Use Invoke(Texture inputTex, FaceDetect.Result palm)");
    }
    FaceDetect::Result face{0.9f, {0.3f, 0.2f, 0.4f, 0.4f}, {{0.4f, 0.35f}, {0.6f, 0.3f}}};
    // Landmark 5 sits at pixel (96, 48) of a 192-pixel crop. With y turned upwards that is (0.5, 1
    // - 0.25) = (0.5, 0.75).
    factory_.last->outputs[0][5 * 3 + 0] = 96.0f;
    factory_.last->outputs[0][5 * 3 + 1] = 48.0f;
    factory_.last->outputs[1][0] = 3.5f;
    mesh.Invoke(picture_, face);
    const FaceMesh::Result& result = mesh.GetResult();
    EXPECT_EQ(result.score, 3.5f) << "passed on unchanged";
    // GetResult has taken the landmark out of the crop into the picture; applying the crop matrix
    // again must lead back to where the model placed it.
    const platform::Vector4 crop = mesh.CropMatrix() * platform::Vector4(result.keypoints[5], 1.0f);
    EXPECT_NEAR(crop.x, 0.5f, 1e-5f);
    EXPECT_NEAR(crop.y, 0.75f, 1e-5f);

    PalmDetect::Result palm{0.9f, {0.4f, 0.4f, 0.2f, 0.2f}, std::vector<Vector2>(7)};
    // Keypoint 0 lies below keypoint 2 in the picture, so the crop is turned by half a turn.
    palm.keypoints[0] = {0.5f, 0.6f};
    palm.keypoints[2] = {0.5f, 0.4f};
    HandLandmarkDetect flat({"hand2d.tflite"}, Services());
    EXPECT_EQ(flat.Dim(), HandLandmarkDetect::Dimension::TWO);
    EXPECT_THROW(flat.Invoke(picture_), NotImplementedError);
    // This model gives 42 values, two for each of 21 joints, so index 6 is the x of joint 3. Its y
    // stays 0, which becomes 1 after the flip, hence the crop point (0.5, 1) used below.
    factory_.last->outputs[0][2 * 3] = 112.0f;
    flat.Invoke(picture_, palm);
    const HandLandmarkDetect::Result& joints = flat.GetResult();
    // A model with only two outputs has no handedness to report, and -1 marks that.
    EXPECT_EQ(joints.handedness, -1.0f);
    const platform::Vector4 origin =
            glm::inverse(flat.CropMatrix()) * platform::Vector4(112.0f / 224.0f, 1.0f, 0.0f, 1.0f);
    EXPECT_FLOAT_EQ(joints.joints[3].z, origin.z) << "z of a crop point at depth 0";
    EXPECT_NEAR(joints.joints[3].x, origin.x, 1e-6f);

    HandLandmarkDetect deep({"hand256.tflite"}, Services());
    EXPECT_EQ(deep.Dim(), HandLandmarkDetect::Dimension::THREE);
    // The divisor is not simply the input size: 255 is used for this 256-pixel model, while the
    // 224-pixel one above divides by 224. Dividing by 256 here would give 0.996 and miss the
    // tolerance.
    factory_.last->outputs[0][0] = 255.0f;
    deep.Invoke(picture_, palm);
    const platform::Vector4 edge =
            deep.CropMatrix() * platform::Vector4(deep.GetResult().joints[0], 1.0f);
    EXPECT_NEAR(edge.x, 1.0f, 1e-5f) << "pixel 255 is the crop's far edge";
    // Fifty values are neither 21 pairs nor 21 triples, so the dimension cannot be determined.
    EXPECT_THROW(HandLandmarkDetect({"hand50.tflite"}, Services()), std::invalid_argument);
}

TEST_F(FacehandModelFixture, TheHandRegionFromLandmarksCoversTheJoints) {
    HandLandmarkDetect hand({"hand3d.tflite"}, Services());
    HandLandmarkDetect::Result result;
    // The joints not set below stay in the middle, so the box is decided by the few that are: 0.4
    // ... 0.6 across and 0.3 ... 0.7 up.
    result.joints.assign(21, Vector3(0.5f, 0.5f, 0.0f));
    result.joints[0] = {0.5f, 0.3f, 0.0f};  // wrist, low in the picture
    result.joints[9] = {0.5f, 0.5f, 0.0f};
    result.joints[12] = {0.5f, 0.7f, 0.0f};  // finger tip
    result.joints[4] = {0.4f, 0.5f, 0.0f};
    result.joints[20] = {0.6f, 0.5f, 0.0f};
    const PalmDetect::Result palm = hand.LandmarkToDetection(result);
    EXPECT_FLOAT_EQ(HandLandmarkDetect::CalcHandRotation(palm), -3.1415927f) << "upright";
    // The next crop is centred on the joints' box and 1.7 times its extent.
    geometry::RectTransformationCalculator::Options crop;
    crop.rect = {palm.rect.x, palm.rect.y, palm.rect.width, palm.rect.height};
    // The rotation comes in radians and the calculator takes degrees.
    crop.rotationDegree = HandLandmarkDetect::CalcHandRotation(palm) * 57.29578f;
    crop.shift = hand.PalmShift;
    crop.scale = hand.PalmScale;
    const platform::Matrix4x4 inverse =
            glm::inverse(geometry::RectTransformationCalculator::CalcMatrix(crop));
    // The shift is applied in this matrix, so the crop centre can only meet the joints' centre if
    // the region was placed with that shift already allowed for.
    const platform::Vector4 centre = inverse * platform::Vector4(0.5f, 0.5f, 0.0f, 1.0f);
    EXPECT_NEAR(centre.x, 0.5f, 1e-5f);
    EXPECT_NEAR(centre.y, 0.5f, 1e-5f);
    const platform::Vector4 corner = inverse * platform::Vector4(0.0f, 0.0f, 0.0f, 1.0f);
    // The longer side of the joints' box is 0.4, so half the crop is 0.5 * 0.4 * 1.7 = 0.34. The
    // absolute value is needed because the half turn exchanges top and bottom.
    EXPECT_NEAR(std::abs(corner.y - centre.y), 0.5f * 0.4f * 1.7f, 1e-4f);
}

}  // namespace
}  // namespace facehand
