// The vision models on the real model files and the people pictures of the shared media.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "engine/tflite/platform_interpreter.h"
#include "tests/pose/pose_environment.h"
#include "tests/support/shared_data.h"
#include "vision/deep_lab.h"
#include "vision/digit_recognizer.h"
#include "vision/label_map.h"
#include "vision/move_net.h"
#include "vision/picture_map.h"
#include "vision/pose_net.h"
#include "vision/selfie_segmentation.h"
#include "vision/ssd.h"

namespace vision {
namespace {

// Model file of the detector. The tests use it both under the shared "models/" folder, to read its
// bytes, and as the bare name that the environment's services resolve. Where a test needs to know
// where the people are, this model's boxes are the reference for the other model's output.
constexpr const char* SSD_MODEL = "coco_ssd_mobilenet_v1_1.0_quant_2018_06_29.tflite";

// Fixture for tests on the real model files. A test first calls Prepare, which builds the
// environment and loads the picture; after that it may use env_, picture_ and the picture size,
// and call People. Nothing is built in SetUp, because each test names its own models and picture.
class VisionModelTest : public ::testing::Test {
protected:
    // False (the test skips) without a headless GPU or the shared files.
    bool Prepare(const std::vector<std::string>& models, const std::string& picture = {}) {
        // The device is asked for first, so a machine without a GPU leaves before any path is
        // looked at or an environment is built.
        if (!testsupport::SharedHeadlessDevice().device) return false;
        std::vector<std::string> files;
        for (const std::string& m : models) files.push_back("models/" + m);
        if (!picture.empty()) files.push_back("media/" + picture);
        // All files are checked before the environment is made. One missing file is therefore a
        // skip, not a load error in the middle of a test.
        for (const std::string& f : files) {
            if (!std::filesystem::exists(testsupport::SharedPath(f))) return false;
        }
        // The environment is rooted at the shared "models" folder, which is why the tests pass
        // bare file names to the models. A second call replaces the environment of the first.
        env_ = std::make_unique<posetest::PoseEnvironment>(
                testsupport::SharedPath("models"), &factory_);
        // Without a picture name picture_ keeps its old value and the size stays as it was, so a
        // test that prepares models alone must not use them.
        if (!picture.empty()) {
            picture_ = env_->LoadPicture(testsupport::SharedPath("media/" + picture));
            const auto desc = env_->device().GetTextureDesc(picture_);
            width_ = desc.width;
            height_ = desc.height;
        }
        return true;
    }

    // The people the detector finds, as picture fractions (y down): x0, y0, x1, y1.
    std::vector<std::array<float, 4>> People(float minScore) {
        // AspectMode::None is used here and in the pose tests, so that boxes and keypoints are
        // fractions of the same whole picture and can be compared directly.
        SSD ssd({.modelPath = SSD_MODEL, .aspectMode = ml::AspectMode::None}, env_->Services());
        ssd.Invoke(picture_);
        std::vector<std::array<float, 4>> boxes;
        for (const SSD::Result& r : ssd.GetResults()) {
            // Class 0 is taken as the person class. The result may be empty, so callers assert the
            // size before they read people[0], and the order is the detector's own.
            if (r.classID != 0 || r.score < minScore) continue;
            // The detector's y runs upwards and rect.y is the top edge, so 1 - y turns it into a
            // distance from the top. A rect of x 0.2, y 0.9, width 0.3, height 0.8 becomes 0.2,
            // 0.1, 0.5, 0.9.
            boxes.push_back({r.rect.x, 1.0f - r.rect.y, r.rect.x + r.rect.width,
                    1.0f - r.rect.y + r.rect.height});
        }
        return boxes;
    }

    // Declared before env_, which receives its address: members are destroyed in reverse order, so
    // the factory outlives the environment.
    engine::tflite::EngineInterpreterFactory factory_;
    std::unique_ptr<posetest::PoseEnvironment> env_;
    platform::gfx::TextureHandle picture_;
    // Pixel size of picture_, zero until Prepare has loaded one. The mask tests use it to bring
    // model outputs to picture size.
    int width_ = 0;
    int height_ = 0;
};

// A macro and not a function, because GTEST_SKIP returns from the function it stands in and has to
// end the test body itself. It is variadic since the preprocessor splits a braced list such as
// {"a", "b"} at its comma; __VA_ARGS__ puts the pieces together again.
#define SKIP_UNLESS_PREPARED(...)                                                          \
    do {                                                                                   \
        if (!Prepare(__VA_ARGS__)) {                                                       \
            GTEST_SKIP() << "needs a headless GPU and the shared vision models and media"; \
        }                                                                                  \
    } while (0)

// Looks the class names up in the label map read from the model file itself, so it checks the
// detector and the label reader together.
TEST_F(VisionModelTest, DetectorFindsBothPeople) {
    SKIP_UNLESS_PREPARED({SSD_MODEL}, "person_full_body_2_two_people.jpg");
    SSD ssd({.modelPath = SSD_MODEL}, env_->Services());
    ssd.Invoke(picture_);
    std::ifstream in(testsupport::SharedPath(std::string("models/") + SSD_MODEL), std::ios::binary);
    // The extra parentheses round the first iterator keep this from being parsed as a function
    // declaration.
    const std::vector<std::uint8_t> bytes(
            (std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::vector<std::string> labels = ReadModelLabelMap(bytes);
    std::vector<platform::Rect> people;
    for (const SSD::Result& r : ssd.GetResults()) {
        if (r.score >= 0.5f && GetLabelName(labels, r.classID) == "person")
            people.push_back(r.rect);
    }
    // An assertion, not an expectation, because the lines below index both boxes.
    ASSERT_EQ(people.size(), 2u);
    // Two people side by side: boxes of standing height that hardly overlap.
    EXPECT_LT(std::max(people[0].x, people[1].x),
            std::min(people[0].x + people[0].width, people[1].x + people[1].width) + 0.1f);
    for (const platform::Rect& r : people) EXPECT_GT(r.height, 0.4f);
    // x0 to x1 is the horizontal overlap, negative when the boxes are apart and then counted as 0.
    // Boxes spanning 0.1 to 0.5 and 0.45 to 0.8 overlap by 0.05, well below the limit of 0.3 *
    // 0.35 = 0.105.
    const float x0 = std::max(people[0].x, people[1].x);
    const float x1 = std::min(people[0].x + people[0].width, people[1].x + people[1].width);
    EXPECT_LT(std::max(0.0f, x1 - x0), 0.3f * std::min(people[0].width, people[1].width));
}

// Two independent models have to mark roughly the same pixels as person. Both outputs are brought
// to the picture's size first, since their own sizes and their ways of fitting the picture differ.
TEST_F(VisionModelTest, DeepLabPersonAgreesWithTheSelfieMask) {
    SKIP_UNLESS_PREPARED(
            {"deeplabv3.tflite", "selfie_segmentation.tflite"}, "person_full_body_1.jpg");
    DeepLab deepLab({.modelFile = "deeplabv3.tflite"}, env_->Services());
    SelfieSegmentation::Options selfieOptions{.modelFile = "selfie_segmentation.tflite"};
    SelfieSegmentation selfie(selfieOptions, env_->Services());
    ASSERT_EQ(selfie.outputChannels(), 1);
    deepLab.Invoke(picture_);
    selfie.Invoke(picture_);
    // The last argument fills picture pixels the model did not see: 255 for labels and -1 for the
    // mask. Both lie outside the values tested for below, so the loop can tell "not seen" from
    // "not a person".
    const std::vector<std::uint8_t> labels =
            MapToPicture(deepLab.GetLabels(), deepLab.outputWidth(), deepLab.outputHeight(),
                    deepLab.resizeOptions, width_, height_, std::uint8_t{255});
    const std::vector<float> mask = MapToPicture(selfie.GetMask(), selfie.outputWidth(),
            selfie.outputHeight(), selfie.resizeOptions, width_, height_, -1.0f);
    // Over the pixels both models saw (DeepLab fills, the selfie model fits).
    long both = 0, either = 0, seen = 0, person = 0;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (labels[i] == 255 || mask[i] < 0.0f) continue;
        ++seen;
        const bool a = labels[i] == 15, b = mask[i] > 0.5f;
        // The bools add as 0 or 1. With 80 pixels marked by both models and 100 by at least one,
        // the ratio is 0.8 and passes the 0.7 limit.
        both += a && b;
        either += a || b;
        person += a;
    }
    ASSERT_GT(seen, 0);
    // Guards the ratio below against a picture in which hardly anything is labelled as person:
    // more than one seen pixel in twenty must be.
    EXPECT_GT(static_cast<double>(person) / seen, 0.05);
    EXPECT_GT(static_cast<double>(both) / static_cast<double>(either), 0.7)
            << "IoU of the person pixels";
    // The colour picture uses the table and the texture comes back the same.
    const platform::gfx::TextureHandle tex = deepLab.GetResultTexture();
    // A second call must hand back the same texture handle, not a new texture per call.
    EXPECT_EQ(deepLab.GetResultTexture(), tex);
    const platform::gfx::Image image = platform::gfx::ReadImage(env_->device(), tex);
    EXPECT_EQ(image.width, 257);
    EXPECT_EQ(image.height, 257);
}

// Uses the detector to find the person, then samples the mask at single points: two near opposite
// corners and one inside the person's box.
TEST_F(VisionModelTest, LandscapeSelfieMaskCoversThePersonNotTheCorners) {
    SKIP_UNLESS_PREPARED(
            {SSD_MODEL, "selfie_segmentation_landscape.tflite"}, "person_full_body_1.jpg");
    const auto people = People(0.5f);
    ASSERT_GE(people.size(), 1u);
    SelfieSegmentation::Options options{.modelFile = "selfie_segmentation_landscape.tflite"};
    SelfieSegmentation selfie(options, env_->Services());
    EXPECT_EQ(selfie.outputWidth(), 256);
    EXPECT_EQ(selfie.outputHeight(), 144);
    // With a 256 x 144 output the expected texel size is that of the shorter side, 1/144, which is
    // larger than 1/256.
    EXPECT_FLOAT_EQ(selfie.sigmaTexel(), 1.0f / 144.0f);
    selfie.Invoke(picture_);
    const std::vector<float> mask = MapToPicture(selfie.GetMask(), selfie.outputWidth(),
            selfie.outputHeight(), selfie.resizeOptions, width_, height_, -1.0f);
    // Reads the mask at a picture fraction with y down; row and column are cut to whole numbers
    // separately before they are combined. Both fractions must stay below 1, as x = 1 would land
    // on the next row and y = 1 past the last one.
    auto at = [&](float x, float y) {
        return mask[static_cast<std::size_t>(y * height_) * width_ +
                static_cast<std::size_t>(x * width_)];
    };
    EXPECT_LT(at(0.03f, 0.03f), 0.3f);
    EXPECT_LT(at(0.97f, 0.97f), 0.3f);
    // The middle of the person's box, a little above its centre (the chest).
    EXPECT_GT(at((people[0][0] + people[0][2]) / 2,
                      people[0][1] + 0.35f * (people[0][3] - people[0][1])),
            0.5f);
    const platform::gfx::Image image = selfie.GetResultImage();
    EXPECT_EQ(image.width, 256);
}

// Share of the pixels of two same-sized RGBA pictures whose channels differ by at most `tolerance`.
double Agreement(const platform::gfx::Image& a, const platform::gfx::Image& b, int tolerance) {
    // Pictures of different size count as no agreement at all, which also keeps the loop from
    // reading past the shorter one.
    if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size()) return 0;
    std::size_t same = 0;
    for (std::size_t p = 0; p < a.pixels.size(); p += 4) {
        bool close = true;
        for (int c = 0; c < 4; ++c)
            close = close && std::abs(a.pixels[p + c] - b.pixels[p + c]) <= tolerance;
        same += close;
    }
    return static_cast<double>(same) / static_cast<double>(a.pixels.size() / 4);
}

// Compares the compute path with the processor path of the same object after one Invoke:
// GetResultTexture runs with the given program, GetResultImage supplies the reference.
TEST_F(VisionModelTest, GpuLabelKernelsMatchTheProcessor) {
    SKIP_UNLESS_PREPARED(
            {"deeplabv3.tflite", "selfie_segmentation.tflite"}, "person_full_body_1.jpg");
    DeepLab deepLab({.modelFile = "deeplabv3.tflite",
                            .compute = env_->device().LoadComputeProgram("DeepLab")},
            env_->Services());
    deepLab.Invoke(picture_);
    const platform::gfx::Image gpu =
            platform::gfx::ReadImage(env_->device(), deepLab.GetResultTexture());
    // Label colours come from a table, so no tolerance is given; only one pixel in a thousand may
    // differ. The filtered selfie mask below is allowed 2 steps per channel.
    EXPECT_GT(Agreement(gpu, deepLab.GetResultImage(), 0), 0.999);

    SelfieSegmentation::Options options{.modelFile = "selfie_segmentation.tflite",
            .compute = env_->device().LoadComputeProgram("SelfieSegmentation")};
    SelfieSegmentation selfie(options, env_->Services());
    selfie.Invoke(picture_);
    const platform::gfx::TextureHandle mask = selfie.GetResultTexture();
    const platform::gfx::Image narrow = platform::gfx::ReadImage(env_->device(), mask);
    EXPECT_GT(Agreement(narrow, selfie.GetResultImage(), 2), 0.99);
    // The colour sigma is read on every frame.
    options.sigmaColor = 0.05f;
    EXPECT_EQ(selfie.GetResultTexture(), mask);
    const platform::gfx::Image sharp = platform::gfx::ReadImage(env_->device(), mask);
    EXPECT_GT(Agreement(sharp, selfie.GetResultImage(), 2), 0.99);
    EXPECT_LT(Agreement(sharp, narrow, 0), 1.0);
}

// Nose above the hips above the ankles (y down), all inside the person's box.
void ExpectStandingPose(const std::array<float, 17>& xs, const std::array<float, 17>& ys,
        const std::array<float, 4>& box) {
    // With y down the larger value is the lower hip. The nose must be above the higher hip and the
    // lower hip above the higher ankle, so a pose with one misplaced side fails.
    const float hips = std::max(ys[11], ys[12]);
    EXPECT_LT(ys[0], std::min(ys[11], ys[12]));
    EXPECT_LT(hips, std::min(ys[15], ys[16]));
    // Keypoints may leave the box by 5% of its size on each side. A box from x 0.2 to 0.6
    // therefore accepts 0.18 to 0.62.
    const float mx = 0.05f * (box[2] - box[0]), my = 0.05f * (box[3] - box[1]);
    // In the COCO keypoint order these are the nose, the shoulders, the hips and the ankles.
    // Elbows, wrists and knees are left out of the check.
    for (int i : {0, 5, 6, 11, 12, 15, 16}) {
        EXPECT_GE(xs[i], box[0] - mx) << i;
        EXPECT_LE(xs[i], box[2] + mx) << i;
        EXPECT_GE(ys[i], box[1] - my) << i;
        EXPECT_LE(ys[i], box[3] + my) << i;
    }
}

class PosePictureTest : public VisionModelTest,
                        public ::testing::WithParamInterface<const char*> {};

// Takes the first person the detector reports as the frame for the keypoints, so the picture
// should show one clear standing person.
TEST_P(PosePictureTest, PoseNetKeypointsStackInsideThePerson) {
    SKIP_UNLESS_PREPARED({SSD_MODEL, "posenet_mobilenet_v1_075_353_481_quant.tflite"}, GetParam());
    const auto people = People(0.5f);
    ASSERT_GE(people.size(), 1u);
    QuantizedPoseNet poseNet("posenet_mobilenet_v1_075_353_481_quant.tflite", env_->Services());
    // One heatmap cell per 16 input pixels with both edges included: 480 / 16 + 1 = 31 and 352 /
    // 16 + 1 = 23.
    EXPECT_EQ(poseNet.heatmapWidth(), 31);
    EXPECT_EQ(poseNet.heatmapHeight(), 23);
    // Set before Invoke so that the keypoints are fractions of the whole picture, like the boxes
    // from People.
    poseNet.resizeOptions.aspectMode = ml::AspectMode::None;
    poseNet.Invoke(picture_);
    std::array<float, 17> xs{}, ys{};
    const auto& results = poseNet.GetResults();
    for (int i = 0; i < 17; ++i) {
        xs[i] = results[i].x;
        ys[i] = results[i].y;
        EXPECT_GT(results[i].confidence, 0.0f);
        EXPECT_LT(results[i].confidence, 1.0f);
    }
    EXPECT_GT(results[0].confidence, 0.5f);
    ExpectStandingPose(xs, ys, people[0]);
}

// Runs both model files in one test. A missing file for the second model marks the whole test as
// skipped, even when the first has passed.
TEST_P(PosePictureTest, MoveNetKeypointsStackInsideThePerson) {
    for (const char* model : {"movenet_singlepose_lightning_int8.tflite",
                 "movenet_singlepose_lightning_int8_4.tflite"}) {
        SCOPED_TRACE(model);
        if (!Prepare({SSD_MODEL, model}, GetParam())) {
            GTEST_SKIP() << "needs a headless GPU and the shared vision models and media";
        }
        const auto people = People(0.5f);
        ASSERT_GE(people.size(), 1u);
        MoveNetSinglePose moveNet(
                {.modelPath = model, .aspectMode = ml::AspectMode::None}, env_->Services());
        moveNet.Invoke(picture_);
        const MoveNetPose& pose = moveNet.GetResult();
        std::array<float, 17> xs{}, ys{};
        for (int i = 0; i < 17; ++i) {
            xs[i] = pose[i].x;
            ys[i] = pose[i].y;
        }
        EXPECT_GT(pose[0].score, 0.3f);
        ExpectStandingPose(xs, ys, people[0]);
        env_.reset();
    }
}

TEST_F(VisionModelTest, AsyncPassesGiveTheSynchronousKeypoints) {
    SKIP_UNLESS_PREPARED({"posenet_mobilenet_v1_075_353_481_quant.tflite",
                                 "movenet_singlepose_lightning_int8.tflite"},
            "person_full_body_1.jpg");
    QuantizedPoseNet poseNet("posenet_mobilenet_v1_075_353_481_quant.tflite", env_->Services());
    poseNet.Invoke(picture_);
    // A copy, taken before the asynchronous pass runs on the same object, so that pass cannot
    // change what it is compared with.
    const auto expected = poseNet.GetResults();
    auto handle = env_->Run(poseNet.InvokeAsync(picture_, env_->tasks(), {}));
    // Asserted because the result is dereferenced next, which needs a task that has succeeded.
    ASSERT_EQ(handle.Status(), platform::TaskStatus::SUCCEEDED);
    for (int i = 0; i < 17; ++i) {
        EXPECT_FLOAT_EQ((*handle.Result())[i].x, expected[i].x) << i;
        EXPECT_FLOAT_EQ((*handle.Result())[i].confidence, expected[i].confidence) << i;
    }

    MoveNetSinglePose moveNet(
            {.modelPath = "movenet_singlepose_lightning_int8.tflite"}, env_->Services());
    moveNet.Invoke(picture_);
    const MoveNetPose pose = moveNet.GetResult();
    auto moved = env_->Run(moveNet.InvokeAsync(picture_, env_->tasks(), {}));
    ASSERT_EQ(moved.Status(), platform::TaskStatus::SUCCEEDED);
    for (int i = 0; i < 17; ++i) {
        EXPECT_FLOAT_EQ((*moved.Result())[i].y, pose[i].y) << i;
        EXPECT_FLOAT_EQ((*moved.Result())[i].score, pose[i].score) << i;
    }
    // The token is cancelled before the pass is started, so the task has to end as CANCELLED and
    // not deliver a pose.
    platform::CancellationSource source;
    source.Cancel();
    auto cancelled = env_->Run(moveNet.InvokeAsync(picture_, env_->tasks(), source.Token()));
    EXPECT_EQ(cancelled.Status(), platform::TaskStatus::CANCELLED);
}

INSTANTIATE_TEST_SUITE_P(People, PosePictureTest,
        ::testing::Values("person_full_body_1.jpg", "person_full_body_5_cg_render.png"),
        [](const auto& info) { return "picture" + std::to_string(info.index + 1); });

// A digit in the stroke font, light on a dark 280 × 280 canvas (rows bottom to top).
platform::gfx::Image DrawDigit(int digit) {
    cv::Mat canvas = cv::Mat::zeros(280, 280, CV_8UC4);
    const std::string text = std::to_string(digit);
    int baseline = 0;
    const cv::Size size = cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, 7.0, 22, &baseline);
    // putText takes the left end of the baseline, not the top corner. For a text 140 wide and 154
    // high the origin is (70, 217), so the glyph spans rows 63 to 217 and sits in the middle.
    cv::putText(canvas, text, {(280 - size.width) / 2, (280 + size.height) / 2},
            cv::FONT_HERSHEY_SIMPLEX, 7.0, cv::Scalar(255, 255, 255, 255), 22, cv::LINE_AA);
    // OpenCV stores the top row first; flipping about the horizontal axis gives the bottom-to-top
    // order of the picture.
    cv::flip(canvas, canvas, 0);
    platform::gfx::Image image{280, 280, platform::gfx::TextureFormat::RGBA8, {}};
    // One straight copy works because a freshly allocated cv::Mat has no gaps between rows: 78400
    // pixels of 4 bytes each.
    image.pixels.assign(canvas.data, canvas.data + canvas.total() * 4);
    return image;
}

class DigitModelTest : public VisionModelTest, public ::testing::WithParamInterface<const char*> {};

// Needs no picture file, since the digits are drawn in memory. Two wrong digits of ten are
// accepted, because the drawn font differs from handwriting.
TEST_P(DigitModelTest, DigitsAreRecognized) {
    SKIP_UNLESS_PREPARED({GetParam()});
    auto& files = env_->files();
    DigitRecognizer recognizer(files, factory_, GetParam());
    int right = 0;
    for (int digit = 0; digit < 10; ++digit) {
        const auto& scores = recognizer.Invoke(DrawDigit(digit));
        right += recognizer.Digit() == digit;
        EXPECT_NE(recognizer.text().find("---\n0:  "), std::string::npos);
        float sum = 0.0f;
        for (float s : scores) sum += s;
        EXPECT_NEAR(sum, 1.0f, 0.02f);  // the model's own softmax
        // The same drawing again gives the same scores: the recurrent state starts afresh.
        const std::array<float, 10> first = scores;
        EXPECT_EQ(recognizer.Invoke(DrawDigit(digit)), first);
    }
    EXPECT_GE(right, 8) << "digits recognized of 10";
    // An empty canvas still gives ten scores.
    const platform::gfx::Image empty{
            28, 28, platform::gfx::TextureFormat::RGBA8, std::vector<std::uint8_t>(28 * 28 * 4, 0)};
    EXPECT_EQ(recognizer.Invoke(empty).size(), 10u);
}

INSTANTIATE_TEST_SUITE_P(Models, DigitModelTest,
        ::testing::Values("mnist_lstm_float.tflite", "mnist_lstm_ptq_coral.tflite"),
        [](const auto& info) { return info.index == 0 ? "float" : "eight_bit"; });

}  // namespace
}  // namespace vision
