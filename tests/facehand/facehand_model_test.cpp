// The face and hand models on the real model files and the shared pictures.
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <flatbuffers/flexbuffers.h>
#include <gtest/gtest.h>

#include "engine/tflite/platform_interpreter.h"
#include "facehand/face_detect.h"
#include "facehand/face_mesh.h"
#include "facehand/hand_landmark_detect.h"
#include "facehand/palm_detect.h"
#include "platform/gfx/image_codec.h"
#include "tests/pose/pose_environment.h"
#include "tests/support/shared_data.h"

namespace facehand {
namespace {

using platform::Vector2;
using platform::Vector3;

// Indices into the mesh's keypoints. The attention model's eye tables also start with these two,
// which the refinement test checks.
constexpr int RIGHT_EYE_OUTER = 33, LEFT_EYE_OUTER = 263;
constexpr int WRIST = 0;
// The thumb's tip, joint 4, is not among them, so the wrist check in HandPictures leaves it out.
constexpr int FINGER_TIPS[] = {8, 12, 16, 20};

// Viewport point (y up) as an image point (y down).
Vector2 Image(const Vector3& p) {
    // Detector boxes and eye points are already y down, so mesh and hand points must pass through
    // here before they are compared with them: (0.2, 0.75) becomes (0.2, 0.25).
    return {p.x, 1.0f - p.y};
}

// The margin is a share of the size and is added on each side, so 0.1 makes the box 1.2 times as
// wide and high about the same centre. A box at x = 0.3 of width 0.2 then runs from 0.28 to 0.52.
platform::Rect Grown(const platform::Rect& r, float margin) {
    return {r.x - r.width * margin, r.y - r.height * margin, r.width * (1 + 2 * margin),
            r.height * (1 + 2 * margin)};
}

// Mean distance in x and y between two sets of landmarks.
float MeanDrift(const std::vector<Vector3>& a, const std::vector<Vector3>& b) {
    // Depth is dropped by the conversion to Vector2. The second list must be at least as long as
    // the first. An empty first list gives 0 / 0, a NaN, which fails the EXPECT_LT checks that use
    // this result.
    float sum = 0.0f;
    for (std::size_t i = 0; i < a.size(); ++i) sum += glm::distance(Vector2(a[i]), Vector2(b[i]));
    return sum / static_cast<float>(a.size());
}

// Shared fixture for the tests on real models. Prepare must succeed before Services, Faces or
// picture_ is used, because all three depend on the environment it builds.
class FacehandRealModels : public ::testing::Test {
protected:
    // False (the test skips) without a GPU or one of the files.
    bool Prepare(const std::string& picture, std::initializer_list<std::string> models) {
        // The device and the files are checked before anything is built, so a machine that lacks
        // one of them skips the test instead of failing in the middle of it.
        if (!testsupport::SharedHeadlessDevice().device) return false;
        for (const std::string& model : models) {
            if (!std::filesystem::exists(testsupport::SharedPath("models/" + model))) return false;
        }
        if (!std::filesystem::exists(testsupport::SharedPath("media/" + picture))) return false;
        // A second call in the same test replaces the environment, and picture_ is then loaded
        // through the new one. Detectors made with the earlier Services belong to the earlier
        // environment.
        env_ = std::make_unique<posetest::PoseEnvironment>(
                testsupport::SharedPath("models"), &factory_);
        picture_ = env_->LoadPicture(testsupport::SharedPath("media/" + picture));
        return true;
    }
    ml::ImageModelServices Services() { return env_->Services(); }

    // Detects in picture_ with a detector that lives only for this call; the results are returned
    // by value and outlive it. The aspect mode has to be set before Invoke.
    std::vector<FaceDetect::Result> Faces(ml::AspectMode mode = ml::AspectMode::Fill) {
        FaceDetect detect({"face_detection_short_range.tflite"}, Services());
        detect.resizeOptions.aspectMode = mode;
        detect.Invoke(picture_);
        return detect.GetResults(0.7f, 0.3f);
    }

    // The environment is given this factory's address. Members are destroyed in reverse order, so
    // the factory must stay declared before env_ to outlive it.
    engine::tflite::EngineInterpreterFactory factory_;
    std::unique_ptr<posetest::PoseEnvironment> env_;
    platform::gfx::TextureHandle picture_;
};

// A macro and not a function, because GTEST_SKIP returns from the function it stands in and must
// end the test body itself. The variadic parameter lets the braced model list, with its commas,
// pass through as it is.
#define SKIP_UNLESS_PREPARED(...)                                                                 \
    do {                                                                                          \
        if (!Prepare(__VA_ARGS__)) {                                                              \
            GTEST_SKIP() << "needs a headless GPU and the shared face and hand models and media"; \
        }                                                                                         \
    } while (0)

TEST_F(FacehandRealModels, OneFaceOnEachPortraitAndTwoOnThePairPicture) {
    const std::vector<std::pair<std::string, std::size_t>> cases = {
            {"face_close_1.jpg", 1}, {"face_close_2.png", 1}, {"face_close_3_two_people.jpg", 2}};
    for (const auto& [picture, count] : cases) {
        SCOPED_TRACE(picture);
        // Inside this loop a missing picture skips the rest of the test, including pictures not
        // yet reached.
        SKIP_UNLESS_PREPARED(picture, {"face_detection_short_range.tflite"});
        const std::vector<FaceDetect::Result> faces = Faces(ml::AspectMode::Fit);
        // Extra detections are allowed; only the first ones, as many as there are people, are
        // examined. The check is fatal because the loop indexes up to that count.
        ASSERT_GE(faces.size(), count);
        for (std::size_t i = 0; i < count; ++i) {
            const FaceDetect::Result& face = faces[i];
            EXPECT_GE(face.score, 0.7f);
            // The eyes lie inside the box, the right eye (the subject's) on the picture's left.
            const platform::Rect box = Grown(face.rect, 0.05f);
            EXPECT_TRUE(box.Contains(face.rightEye()) && box.Contains(face.leftEye()));
            EXPECT_LT(face.rightEye().x, face.leftEye().x);
            // These points are y down, so the smaller y is the higher one.
            EXPECT_LT(face.keypoints[0].y, face.keypoints[3].y) << "eyes above the mouth";
        }
        if (count == 2) {
            // Nearly no overlap shows that the two results are two people and not one face found
            // twice.
            EXPECT_LT(ml::IntersectionOverUnion(faces[0].rect, faces[1].rect), 0.01f);
        }
        // Without this, Prepare would build the next environment while the old one is still alive,
        // since the assignment frees the old one only afterwards. The texture in picture_ must not
        // be used until Prepare has loaded the next picture.
        env_.reset();
    }
}

// Runs the mesh twice on one picture: first on the detector's region, then on a region computed
// from the mesh's own landmarks. This is the step the moving-camera test below repeats for each
// frame.
TEST_F(FacehandRealModels, MeshLandmarksLieInTheFaceAndTrackFromThemselves) {
    SKIP_UNLESS_PREPARED(
            "face_close_1.jpg", {"face_detection_short_range.tflite", "face_landmark.tflite"});
    const std::vector<FaceDetect::Result> faces = Faces();
    ASSERT_FALSE(faces.empty());
    FaceMesh mesh({}, Services());
    mesh.Invoke(picture_, faces[0]);
    FaceMesh::Result& result = mesh.GetResult();
    EXPECT_GE(result.score, 0.5f);
    const platform::Rect box = Grown(faces[0].rect, 0.1f);
    int inside = 0;
    for (const Vector3& k : result.keypoints) inside += box.Contains(Image(k)) ? 1 : 0;
    // At least 94 % of the points must be inside, so up to 28 may fall outside the grown box.
    EXPECT_GE(inside, 440) << "of 468 landmarks inside the face box";
    const Vector2 right = Image(result.keypoints[RIGHT_EYE_OUTER]);
    const Vector2 left = Image(result.keypoints[LEFT_EYE_OUTER]);
    EXPECT_TRUE(box.Contains(right) && box.Contains(left));
    EXPECT_LT(right.x, left.x) << "the subject's right eye on the picture's left";
    EXPECT_LT(Image(result.keypoints[10]).y, Image(result.keypoints[152]).y)
            << "forehead above the chin";
    // Ties the mesh to the detector: the mesh gives the outer eye corner and the detector an eye
    // point, so they may differ by a quarter of the face's width, or 0.1 for a face 0.4 wide.
    EXPECT_NEAR(right.x, faces[0].rightEye().x, faces[0].rect.width * 0.25f);

    // Tracking: the region from the landmarks gives nearly the same landmarks again.
    const std::vector<Vector3> first = result.keypoints;
    const FaceDetect::Result region = FaceMesh::LandmarkToDetection(result);
    mesh.Invoke(picture_, region);
    const FaceMesh::Result& again = mesh.GetResult();
    EXPECT_GE(again.score, 0.5f);
    // For a face 0.4 wide the mean shift must stay under 0.02 of the picture.
    EXPECT_LT(MeanDrift(first, again.keypoints), faces[0].rect.width * 0.05f);
}

TEST_F(FacehandRealModels, TheAttentionModelAddsIrisesAtTheEyes) {
    SKIP_UNLESS_PREPARED("face_close_2.png",
            {"face_detection_short_range.tflite", "face_landmark_with_attention.tflite"});
    const std::vector<FaceDetect::Result> faces = Faces();
    ASSERT_FALSE(faces.empty());
    // A pointer, so that the mesh can be built inside the try block and still be used after it.
    // Only a ModelError leads to a skip; other exceptions fail the test.
    std::unique_ptr<FaceMesh> mesh;
    try {
        mesh = std::make_unique<FaceMesh>(
                FaceMesh::Options{"face_landmark_with_attention.tflite"}, Services());
    } catch (const platform::ModelError& error) {
        GTEST_SKIP() << "the interpreter cannot load the attention model: " << error.what();
    }
    ASSERT_TRUE(mesh->hasAttention());
    mesh->Invoke(picture_, faces[0]);
    const FaceMesh::Result& result = mesh->GetResult();
    EXPECT_GE(result.score, 0.5f);
    // Two irises of five points each, so the second one starts at index 5.
    ASSERT_EQ(result.irises.size(), 10u);
    // Iris centres (point 0 of each five) near the eye corners' midpoints.
    const float eyeGap = glm::distance(
            Image(result.keypoints[RIGHT_EYE_OUTER]), Image(result.keypoints[LEFT_EYE_OUTER]));
    const Vector2 rightEye = (Image(result.keypoints[33]) + Image(result.keypoints[133])) * 0.5f;
    const Vector2 leftEye = (Image(result.keypoints[263]) + Image(result.keypoints[362])) * 0.5f;
    const Vector2 a = Image(result.irises[0]), b = Image(result.irises[5]);
    // Which iris comes first is not assumed: both pairings are summed and the smaller sum counts.
    // With eye corners 0.2 apart, the two distances together must stay under 0.06.
    const float best = std::min(glm::distance(a, rightEye) + glm::distance(b, leftEye),
            glm::distance(a, leftEye) + glm::distance(b, rightEye));
    EXPECT_LT(best, eyeGap * 0.3f);
}

// Compares plain and refined landmarks of the same inference, so each difference comes from the
// refinement and not from a second run of the model.
TEST_F(FacehandRealModels, TheAttentionModelRefinesLipsAndEyesWithItsOwnTables) {
    for (const char* picture : {"face_close_1.jpg", "face_close_2.png"}) {
        SCOPED_TRACE(picture);
        SKIP_UNLESS_PREPARED(picture,
                {"face_detection_short_range.tflite", "face_landmark_with_attention.tflite"});
        const std::vector<FaceDetect::Result> faces = Faces();
        ASSERT_FALSE(faces.empty());
        FaceMesh mesh({"face_landmark_with_attention.tflite"}, Services());
        // The tables come from the model's Landmarks2TransformMatrix options.
        const std::vector<MeshRefinement>& refinements = mesh.refinements();
        ASSERT_EQ(refinements.size(), 3u);
        EXPECT_EQ(refinements[0].name, "output_lips");
        ASSERT_EQ(refinements[0].landmarks.size(), 80u);
        EXPECT_EQ(refinements[0].landmarks[0], 61);
        EXPECT_EQ(refinements[0].landmarks[1], 146);
        ASSERT_EQ(refinements[1].landmarks.size(), 71u);
        ASSERT_EQ(refinements[2].landmarks.size(), 71u);
        // A set, so either eye's table may come first.
        const std::set<int> corners = {refinements[1].landmarks[0], refinements[2].landmarks[0]};
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        EXPECT_EQ(corners, (std::set<int>{RIGHT_EYE_OUTER, LEFT_EYE_OUTER}));

        mesh.Invoke(picture_, faces[0]);
        // The switch takes effect in GetResult, so it can be flipped after Invoke. The plain
        // keypoints are copied before the second GetResult, which may write to the same storage.
        mesh.refineLandmarks = false;
        const std::vector<Vector3> plain = mesh.GetResult().keypoints;
        mesh.refineLandmarks = true;
        const FaceMesh::Result& refined = mesh.GetResult();
        EXPECT_GE(refined.score, 0.5f);
        // The union of the three tables. A landmark listed in more than one counts once, so there
        // are at most 80 + 71 + 71 = 222.
        std::set<int> moved;
        for (const MeshRefinement& r : refinements)
            moved.insert(r.landmarks.begin(), r.landmarks.end());
        float drift = 0.0f;
        int changed = 0;
        for (int i = 0; i < FaceMesh::KEYPOINT_COUNT; ++i) {
            const float d = glm::distance(Image(plain[i]), Image(refined.keypoints[i]));
            if (!moved.count(i)) {
                // Landmarks outside the tables must come through bit for bit equal, hence no
                // tolerance.
                EXPECT_EQ(plain[i], refined.keypoints[i]) << "landmark " << i;
                continue;
            }
            // Refinement replaces x and y only; the depth stays that of the plain mesh.
            EXPECT_EQ(plain[i].z, refined.keypoints[i].z) << "landmark " << i;
            drift += d;
            // Shifts up to 0.0001 are treated as no change.
            changed += d > 1e-4f ? 1 : 0;
        }
        // Refined points move a little, not elsewhere: mean under 3 % of the face's width.
        EXPECT_GT(changed, static_cast<int>(moved.size()) / 2);
        EXPECT_LT(drift / static_cast<float>(moved.size()), faces[0].rect.width * 0.03f);
        EXPECT_LT(Image(refined.keypoints[0]).y, Image(refined.keypoints[17]).y)
                << "upper lip above the lower lip";
        EXPECT_LT(Image(refined.keypoints[RIGHT_EYE_OUTER]).x,
                Image(refined.keypoints[LEFT_EYE_OUTER]).x);
        env_.reset();
    }
}

// Other keys in the map are ignored and the order of the indices is kept. An empty buffer, or
// bytes that hold no such map, give an empty list and no exception.
TEST(FaceMeshRefinementTest, SubsetIndicesAreReadFromAFlexBufferMapOnly) {
    flexbuffers::Builder builder;
    builder.Map([&] {
        builder.Vector("subset_idxs", [&] {
            for (int i : {61, 146, 91}) builder.Int(i);
        });
        builder.Int("output_width", 16);
    });
    // The builder's buffer may be read only after Finish.
    builder.Finish();
    EXPECT_EQ(ReadSubsetIndices(builder.GetBuffer()), (std::vector<int>{61, 146, 91}));
    EXPECT_TRUE(ReadSubsetIndices({}).empty());
    EXPECT_TRUE(ReadSubsetIndices({1, 2, 3, 4}).empty());
}

// Frames of a moving camera: the picture shifted by (4, 2) pixels more on each frame, the
// uncovered edge grey.
std::vector<platform::gfx::TextureHandle> MovingFrames(
        posetest::PoseEnvironment& env, platform::gfx::TextureHandle picture, int count) {
    // Read back once; each frame is then shifted from this untouched copy, so the shifts do not
    // add up errors.
    const platform::gfx::Image still = platform::gfx::ReadImage(env.device(), picture);
    std::vector<platform::gfx::TextureHandle> frames;
    for (int f = 0; f < count; ++f) {
        // Copied for its size and layout only, since the fill overwrites each byte, alpha
        // included.
        platform::gfx::Image moved = still;
        std::fill(moved.pixels.begin(), moved.pixels.end(), std::uint8_t{128});
        for (int y = 0; y < still.height; ++y) {
            for (int x = 0; x < still.width; ++x) {
                // Works backwards from the target pixel to its source: in frame 3, pixel (20, 10)
                // comes from (8, 4). Frame 0 is the unchanged picture, and the twelfth frame is
                // shifted by (44, 22).
                const int sx = x - 4 * f, sy = y - 2 * f;
                // Only the left and top edges need a check. The source is never to the right of or
                // below the target, so it cannot pass the other two edges.
                if (sx < 0 || sy < 0) continue;
                std::copy_n(&still.pixels[(static_cast<std::size_t>(sy) * still.width + sx) * 4], 4,
                        &moved.pixels[(static_cast<std::size_t>(y) * still.width + x) * 4]);
            }
        }
        frames.push_back(env.Upload(moved));
    }
    return frames;
}

TEST_F(FacehandRealModels, AMovingFaceIsTrackedFromItsMeshWithoutDetectingAgain) {
    SKIP_UNLESS_PREPARED(
            "face_close_2.png", {"face_detection_short_range.tflite", "face_landmark.tflite"});
    FaceDetect detect({}, Services());
    FaceMesh mesh({}, Services());
    // The state carried between frames: empty means the detector has to run, otherwise it holds
    // where to look in the next frame.
    std::optional<FaceDetect::Result> region;
    int detections = 0, tracked = 0;
    for (platform::gfx::TextureHandle frame : MovingFrames(*env_, picture_, 12)) {
        if (!region) {
            ++detections;
            detect.Invoke(frame);
            const auto& faces = detect.GetResults(0.7f, 0.3f);
            if (!faces.empty()) region = faces.front();
        }
        // No face found: the frame is not counted as tracked, and the next one tries the detector
        // again.
        if (!region) continue;
        mesh.Invoke(frame, *region);
        FaceMesh::Result& result = mesh.GetResult();
        // Written as a negated comparison so that a NaN score also counts as lost.
        if (!(result.score >= 0.5f)) {
            region.reset();
            continue;
        }
        ++tracked;
        // The next frame is searched where the face was in this one, so the region lags by one
        // step of (4, 2) pixels and must be roomy enough for that.
        region = FaceMesh::LandmarkToDetection(result);
    }
    // Both counts are needed. A loss in the middle gives 11 tracked and 2 detections, but a loss
    // on the last frame leaves the detections at 1 and shows only here.
    EXPECT_EQ(tracked, 12);
    EXPECT_EQ(detections, 1) << "the detector runs only on the first frame";
}

// The same loop as for the face, with the palm detector supplying the first region and the hand
// model the later ones.
TEST_F(FacehandRealModels, AMovingHandIsTrackedFromItsJointsWithoutDetectingAgain) {
    SKIP_UNLESS_PREPARED(
            "hand_open_palm.jpg", {"palm_detection_lite.tflite", "hand_landmark_lite.tflite"});
    PalmDetect palms({"palm_detection_lite.tflite"}, Services());
    palms.resizeOptions.aspectMode = ml::AspectMode::Fit;
    HandLandmarkDetect hand({"hand_landmark_lite.tflite"}, Services());
    hand.resizeOptions.aspectMode = ml::AspectMode::Fit;
    std::optional<PalmDetect::Result> region;
    int detections = 0, tracked = 0;
    for (platform::gfx::TextureHandle frame : MovingFrames(*env_, picture_, 12)) {
        if (!region) {
            ++detections;
            palms.Invoke(frame);
            const auto found = palms.GetResults(0.7f, 0.3f);
            if (!found.empty()) region = found.front();
        }
        if (!region) continue;
        hand.Invoke(frame, *region);
        const HandLandmarkDetect::Result& result = hand.GetResult();
        // As with the face, a low or NaN score clears the region, and the palm detector runs on
        // the next frame.
        if (!(result.score >= 0.5f)) {
            region.reset();
            continue;
        }
        ++tracked;
        // Called on the object, after its GetResult, whereas the face mesh's counterpart is called
        // on the class.
        region = hand.LandmarkToDetection(result);
    }
    EXPECT_EQ(tracked, 12);
    EXPECT_EQ(detections, 1) << "the palm detector runs only on the first frame";
}

TEST_F(FacehandRealModels, TheAsyncPassesGiveTheSynchronousResults) {
    SKIP_UNLESS_PREPARED(
            "hand_open_palm.jpg", {"palm_detection_lite.tflite", "hand_landmark_lite.tflite"});
    PalmDetect palms({"palm_detection_lite.tflite"}, Services());
    HandLandmarkDetect hand({"hand_landmark_lite.tflite"}, Services());
    palms.Invoke(picture_);
    // The synchronous results are kept as copies, because the same two detectors run again below.
    const std::vector<PalmDetect::Result> expected = palms.GetResults(0.7f, 0.3f);
    ASSERT_FALSE(expected.empty());
    hand.Invoke(picture_, expected[0]);
    const std::vector<Vector3> joints = hand.GetResult().joints;

    // Run drives the task, and IsDone is asserted before Result is read, so a task that did not
    // complete ends the test there.
    auto found = env_->Run(palms.InvokeAsync(picture_, env_->tasks(), {}));
    ASSERT_TRUE(found.IsDone());
    ASSERT_EQ(found.Result().size(), expected.size());
    EXPECT_FLOAT_EQ(found.Result()[0].score, expected[0].score);
    EXPECT_EQ(found.Result()[0].rect, expected[0].rect);
    // The hand pass starts from the asynchronous palm, whose box was just found equal to the
    // synchronous one, so both hand passes look at the same region.
    auto result = env_->Run(hand.InvokeAsync(picture_, found.Result()[0], env_->tasks(), {}));
    ASSERT_TRUE(result.IsDone());
    // Joints are compared by mean drift in x and y, so a difference in depth alone would not be
    // noticed.
    EXPECT_LT(MeanDrift(result.Result()->joints, joints), 1e-5f);
}

// Adds the picture and model variant as parameters to the shared fixture, so each combination is
// prepared, and skipped if need be, on its own.
class HandPictures : public FacehandRealModels,
                     public ::testing::WithParamInterface<std::tuple<const char*, const char*>> {};

TEST_P(HandPictures, PalmAndJointsAreOnTheHand) {
    const auto [picture, variant] = GetParam();
    // The variant picks both files: "lite" gives palm_detection_lite.tflite and
    // hand_landmark_lite.tflite.
    const std::string palmModel = std::string("palm_detection_") + variant + ".tflite";
    const std::string handModel = std::string("hand_landmark_") + variant + ".tflite";
    SKIP_UNLESS_PREPARED(picture, {palmModel, handModel});
    PalmDetect palms({palmModel}, Services());
    // The anchors exist after construction, before any picture is run.
    EXPECT_EQ(palms.anchors().size(), 2016u) << "the 192 px layout of the real models";
    palms.resizeOptions.aspectMode = ml::AspectMode::Fit;
    palms.Invoke(picture_);
    const std::vector<PalmDetect::Result> found = palms.GetResults(0.7f, 0.3f);
    ASSERT_FALSE(found.empty());
    HandLandmarkDetect hand({handModel}, Services());
    hand.Invoke(picture_, found[0]);
    const HandLandmarkDetect::Result& result = hand.GetResult();
    EXPECT_GE(result.score, 0.5f);
    for (const Vector3& joint : result.joints) {
        // Takes a joint from the picture back into the crop the model saw, where 0 to 1 is the
        // inside. The w of 1 lets the matrix's translation apply. This must be done before the
        // second Invoke below, which uses another region.
        const platform::Vector4 crop = hand.CropMatrix() * platform::Vector4(joint, 1.0f);
        EXPECT_TRUE(crop.x >= 0 && crop.x <= 1 && crop.y >= 0 && crop.y <= 1)
                << "joint inside the palm crop";
    }
    const Vector2 palmCentre = found[0].rect.center();
    // Joint 9 may lie up to one palm width from the middle of the palm box, a loose check that the
    // landmarks belong to the detected hand.
    EXPECT_LT(glm::distance(Image(result.joints[9]), palmCentre), found[0].rect.width);
    // Converted to a string because comparing two char pointers would compare addresses, not text.
    // The wrist check applies to this picture only.
    if (std::string(picture) == "hand_open_palm.jpg") {
        for (int tip : FINGER_TIPS) {
            EXPECT_GT(Image(result.joints[WRIST]).y, Image(result.joints[tip]).y)
                    << "wrist below finger tip " << tip;
        }
    }
    // Tracking: the region from the joints gives the hand again.
    const std::vector<Vector3> first = result.joints;
    const PalmDetect::Result region = hand.LandmarkToDetection(result);
    hand.Invoke(picture_, region);
    const HandLandmarkDetect::Result& again = hand.GetResult();
    EXPECT_GE(again.score, 0.5f);
    // Looser than the face's 5 %: a palm box 0.3 wide allows a mean shift of 0.045.
    EXPECT_LT(MeanDrift(first, again.joints), found[0].rect.width * 0.15f);
}

// Two pictures times two variants make four tests.
INSTANTIATE_TEST_SUITE_P(Hands, HandPictures,
        ::testing::Combine(::testing::Values("hand_open_palm.jpg", "hand_two_fingers_v.jpg"),
                ::testing::Values("lite", "full")));

}  // namespace
}  // namespace facehand
