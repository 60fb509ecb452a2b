// Tests for "TFLite_Detection_PostProcess": box decoding, fast and regular NMS, quantized
// inputs and option/shape errors.

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <flatbuffers/flexbuffers.h>
#include <gtest/gtest.h>

#include "engine/tflite/kernel_api.h"
#include "tests/engine/tflite/kernel_test_util.h"
#include "tests/engine/tflite/kernels_conv/reference.h"

namespace engine::tflite {

// Builds single-node graphs around the detection kernel and compares its four outputs, which are
// boxes, classes, scores and count, with values worked out from one shared set of anchors and
// scores. BuildOptions turns an Options struct into the custom option bytes, AddInputs wires the
// float tensors, and AnchorBox gives the corners expected when the encodings are zero. Inputs,
// outputs and options have to be set before Run or Prepare. Bad options and shapes are expected to
// fail in Prepare, while bad anchor values surface only through Run.
const KernelRegistration* Register_DetectionPostProcess();

namespace {

using testing::KernelTester;

// The defaults describe the fast path: three detections, one class each, and two real classes. A
// test changes only the fields it is about, so changing a default here shifts the expected arrays
// of several tests.
struct Options {
    int maxDetections = 3;
    int maxClassesPerDetection = 1;
    int detectionsPerClass = 100;
    bool useRegularNms = false;
    // Controls whether detections_per_class and use_regular_nms are written at all. While it is
    // false, useRegularNms and detectionsPerClass have no effect, and the kernel has to cope with
    // both keys being absent.
    bool writeRegularNms = false;
    float scoreThreshold = 0.1f;
    float iouThreshold = 0.5f;
    int numClasses = 2;
};

// Serialises the options as a FlexBuffer map, the format the kernel reads its custom options from.
// Finish has to run before GetBuffer, because the builder's bytes are complete only after the root
// value is written.
std::vector<uint8_t> BuildOptions(const Options& o) {
    flexbuffers::Builder fbb;
    fbb.Map([&]() {
        fbb.Int("max_detections", o.maxDetections);
        fbb.Int("max_classes_per_detection", o.maxClassesPerDetection);
        if (o.writeRegularNms) {
            fbb.Int("detections_per_class", o.detectionsPerClass);
            fbb.Bool("use_regular_nms", o.useRegularNms);
        }
        fbb.Float("nms_score_threshold", o.scoreThreshold);
        fbb.Float("nms_iou_threshold", o.iouThreshold);
        fbb.Int("num_classes", o.numClasses);
        // These divisors are fixed for all tests. DecodesCenterSizeEncodings repeats them as 10.0
        // and 5.0 in its reference formula, so both places must change together.
        fbb.Float("y_scale", 10.0f);
        fbb.Float("x_scale", 10.0f);
        fbb.Float("h_scale", 5.0f);
        fbb.Float("w_scale", 5.0f);
        fbb.Bool("_output_quantized", true);
    });
    fbb.Finish();
    return fbb.GetBuffer();
}

// Five anchors (yc, xc, h, w): 0 and 1 overlap heavily (IoU 0.78), 2 overlaps both a little,
// 3 and 4 stand alone. Zero encodings decode to the anchor boxes themselves.
const std::vector<float> ANCHORS = {0.5f, 0.5f, 0.2f, 0.2f, 0.5f, 0.525f, 0.2f, 0.2f, 0.5f, 0.65f,
        0.2f, 0.2f, 0.1f, 0.1f, 0.1f, 0.1f, 0.9f, 0.9f, 0.1f, 0.1f};
// Columns: background, class 0, class 1.
const std::vector<float> SCORES = {0.0f, 0.9f, 0.1f, /**/ 0.0f, 0.8f, 0.85f, /**/ 0.0f, 0.3f, 0.2f,
        /**/ 0.0f, 0.05f, 0.6f, /**/ 0.0f, 0.01f, 0.02f};

// Adds encodings, scores and anchors in that order, then the four float outputs. SCORES has three
// columns while num_classes is 2, so the kernel must treat the extra first column as background.
// The encodings must hold 20 values, four for each of the five anchors.
void AddInputs(KernelTester& t, const std::vector<float>& encodings) {
    t.AddInput<float>({1, 5, 4}, encodings);
    t.AddInput<float>({1, 5, 3}, SCORES);
    t.AddConstantInput<float>({5, 4}, ANCHORS);
    for (int i = 0; i < 4; ++i) t.AddOutput(ElementType::FLOAT32);
}

// Converts centre and size to {ymin, xmin, ymax, xmax}, the order of the box output. Anchor 0
// (0.5, 0.5, 0.2, 0.2) becomes {0.4, 0.4, 0.6, 0.6}.
std::vector<float> AnchorBox(int a) {
    const float* an = &ANCHORS[a * 4];
    return {an[0] - an[2] / 2, an[1] - an[3] / 2, an[0] + an[2] / 2, an[1] + an[3] / 2};
}

TEST(DetectionPostProcessTest, FastNmsRanksAnchorsByTheirBestClass) {
    KernelTester t(Register_DetectionPostProcess(), BuiltinOperator::CUSTOM,
            "TFLite_Detection_PostProcess");
    AddInputs(t, std::vector<float>(20, 0.0f));
    t.SetCustomOptions(BuildOptions({}));
    const Status s = t.Run();
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(t.OutputShape(0), (Shape{1, 3, 4}));
    EXPECT_EQ(t.OutputShape(3), (Shape{1}));
    // Ranking: a0 0.9 (class 0), a1 0.85 (class 1), a3 0.6, a2 0.3, a4 below threshold.
    // a1 overlaps a0 (IoU 0.78 > 0.5) and is suppressed; a2 overlaps a0 by 0.14 only.
    EXPECT_EQ(t.Output<float>(3), std::vector<float>{3});
    // Classes are numbered without the background column, so a3, whose 0.6 sits in column 2,
    // reports class 1. Anchor a1 is gone even though its best class differs from that of a0, which
    // shows that fast NMS suppresses across classes.
    EXPECT_EQ(t.Output<float>(1), (std::vector<float>{0, 1, 0}));
    EXPECT_EQ(t.Output<float>(2), (std::vector<float>{0.9f, 0.6f, 0.3f}));
    const auto boxes = t.Output<float>(0);
    const int expectedAnchors[] = {0, 3, 2};
    for (int n = 0; n < 3; ++n) {
        const auto box = AnchorBox(expectedAnchors[n]);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(boxes[n * 4 + i], box[i], 1e-6) << n;
    }
}

// Each kept box fills maxClassesPerDetection consecutive slots, best class first, so 2 boxes with
// 2 classes give 4 entries, and the count output reports entries rather than boxes.
TEST(DetectionPostProcessTest, FastNmsReportsSeveralClassesPerBox) {
    Options o;
    o.maxDetections = 2;
    o.maxClassesPerDetection = 2;
    KernelTester t(Register_DetectionPostProcess(), BuiltinOperator::CUSTOM,
            "TFLite_Detection_PostProcess");
    AddInputs(t, std::vector<float>(20, 0.0f));
    t.SetCustomOptions(BuildOptions(o));
    ASSERT_TRUE(t.Run().ok());
    EXPECT_EQ(t.OutputShape(1), (Shape{1, 4}));
    EXPECT_EQ(t.Output<float>(3), std::vector<float>{4});
    EXPECT_EQ(t.Output<float>(1), (std::vector<float>{0, 1, 1, 0}));  // a0 then a3
    // The 0.05 for a3 is below the 0.1 score threshold and is still reported: the threshold is
    // applied to a box's best score, here 0.6, and not to the further classes listed with it.
    EXPECT_EQ(t.Output<float>(2), (std::vector<float>{0.9f, 0.1f, 0.6f, 0.05f}));
}

// Regular NMS runs separately for each class, so a1 is suppressed by a0 in class 0 and still
// survives in class 1 with 0.85. The two lists of two merge into four detections, leaving one of
// the five slots unused.
TEST(DetectionPostProcessTest, RegularNmsSuppressesPerClassAndZeroFills) {
    Options o;
    o.maxDetections = 5;
    o.useRegularNms = true;
    o.writeRegularNms = true;
    o.detectionsPerClass = 2;
    KernelTester t(Register_DetectionPostProcess(), BuiltinOperator::CUSTOM,
            "TFLite_Detection_PostProcess");
    AddInputs(t, std::vector<float>(20, 0.0f));
    t.SetCustomOptions(BuildOptions(o));
    ASSERT_TRUE(t.Run().ok());
    // Class 0: a0 0.9 suppresses a1 0.8; a2 0.3 kept (limit 2). Class 1: a1 0.85, a3 0.6
    // (limit 2, a2 0.2 dropped). Merged by score.
    EXPECT_EQ(t.Output<float>(3), std::vector<float>{4});
    EXPECT_EQ(t.Output<float>(2), (std::vector<float>{0.9f, 0.85f, 0.6f, 0.3f, 0}));
    EXPECT_EQ(t.Output<float>(1), (std::vector<float>{0, 1, 1, 0, 0}));
    const auto boxes = t.Output<float>(0);
    // Slot 4 is the unused one, and its box occupies elements 4 * 4 = 16 to 19. Unused slots must
    // read as zero rather than hold leftover memory.
    for (int i = 16; i < 20; ++i) EXPECT_EQ(boxes[i], 0.0f);
}

TEST(DetectionPostProcessTest, DecodesCenterSizeEncodings) {
    const auto enc = testing::RandomFloats(20, -2, 2, 1234);
    Options o;
    o.maxDetections = 5;
    o.scoreThreshold = 0.0f;
    // An IoU cannot exceed 1, so even coinciding boxes survive. Together with the zero score
    // threshold this keeps all five anchors, whatever overlaps the random encodings create.
    o.iouThreshold = 1.0f;  // nothing suppressed
    KernelTester t(Register_DetectionPostProcess(), BuiltinOperator::CUSTOM,
            "TFLite_Detection_PostProcess");
    AddInputs(t, enc);
    t.SetCustomOptions(BuildOptions(o));
    ASSERT_TRUE(t.Run().ok());
    ASSERT_EQ(t.Output<float>(3), std::vector<float>{5});
    // Ranking order: a0 0.9, a1 0.85, a3 0.6, a2 0.3, a4 0.02.
    const int order[] = {0, 1, 3, 2, 4};
    const auto boxes = t.Output<float>(0);
    for (int n = 0; n < 5; ++n) {
        const int a = order[n];
        // The reference is computed in double. Centre offsets are divided by 10 and scaled by the
        // anchor size: an encoding of 2 on anchor 0 moves yc to 2 / 10 * 0.2 + 0.5 = 0.54. Sizes
        // go through exp, so the same encoding as height gives a half height of 0.5 * e^0.4 * 0.2,
        // about 0.149.
        const double yc = enc[a * 4] / 10.0 * ANCHORS[a * 4 + 2] + ANCHORS[a * 4];
        const double xc = enc[a * 4 + 1] / 10.0 * ANCHORS[a * 4 + 3] + ANCHORS[a * 4 + 1];
        const double hh = 0.5 * std::exp(enc[a * 4 + 2] / 5.0) * ANCHORS[a * 4 + 2];
        const double hw = 0.5 * std::exp(enc[a * 4 + 3] / 5.0) * ANCHORS[a * 4 + 3];
        EXPECT_NEAR(boxes[n * 4 + 0], yc - hh, 1e-6);
        EXPECT_NEAR(boxes[n * 4 + 1], xc - hw, 1e-6);
        EXPECT_NEAR(boxes[n * 4 + 2], yc + hh, 1e-6);
        EXPECT_NEAR(boxes[n * 4 + 3], xc + hw, 1e-6);
    }
}

TEST(DetectionPostProcessTest, QuantizedInputsAreDequantized) {
    // uint8 scores q/256 and anchors q/100 reproduce the float case exactly.
    std::vector<uint8_t> scores, anchors;
    for (float v : SCORES) scores.push_back(static_cast<uint8_t>(std::lround(v * 256)));
    // Multiplying by 1000 / 5 = 200 matches the 0.005 scale given to the anchor tensor: 0.525
    // becomes 105 and 0.65 becomes 130. Rounding matters, since a float product just short of a
    // whole number would otherwise lose a step.
    for (float v : ANCHORS) anchors.push_back(static_cast<uint8_t>(std::lround(v * 1000 / 5)));
    KernelTester t(Register_DetectionPostProcess(), BuiltinOperator::CUSTOM,
            "TFLite_Detection_PostProcess");
    // Every encoding equals the zero point 128, so all of them dequantize to 0 and the boxes are
    // the anchors again.
    t.AddInput<uint8_t>({1, 5, 4}, std::vector<uint8_t>(20, 128), testing::QuantParams(0.1f, 128));
    t.AddInput<uint8_t>({1, 5, 3}, scores, testing::QuantParams(1.0f / 256, 0));
    t.AddConstantInput<uint8_t>({5, 4}, anchors, testing::QuantParams(0.005f, 0));
    for (int i = 0; i < 4; ++i) t.AddOutput(ElementType::FLOAT32);
    t.SetCustomOptions(BuildOptions({}));
    ASSERT_TRUE(t.Run().ok());
    EXPECT_EQ(t.Output<float>(3), std::vector<float>{3});
    EXPECT_EQ(t.Output<float>(1), (std::vector<float>{0, 1, 0}));
    const auto s = t.Output<float>(2);
    // Scores are only as fine as the 1/256 scale: 0.9 is stored as 230, which reads back as about
    // 0.898, so the tolerance is one quantization step.
    EXPECT_NEAR(s[0], 0.9f, 1.0f / 256);
    EXPECT_NEAR(s[1], 0.6f, 1.0f / 256);
}

TEST(DetectionPostProcessTest, RejectsBadOptionsAndShapes) {
    struct Case {
        std::vector<uint8_t> options;
        Shape scores;
        const char* message;
    };
    Options noIou;
    noIou.iouThreshold = 0.0f;
    Options noClasses;
    noClasses.numClasses = 0;
    // Each row breaks one thing and names a fragment of the expected message. With num_classes 2,
    // five score columns match neither 2 nor 3, and four score rows disagree with the five encoded
    // boxes.
    const Case cases[] = {
            {{1, 2, 3}, {1, 5, 3}, "not a valid FlexBuffer"},
            {{}, {1, 5, 3}, "custom options are missing"},
            {BuildOptions(noIou), {1, 5, 3}, "nms_iou_threshold"},
            {BuildOptions(noClasses), {1, 5, 3}, "num_classes"},
            {BuildOptions({}), {1, 5, 5}, "expected num_classes or num_classes + 1"},
            {BuildOptions({}), {1, 4, 3}, "must be [1,A,>=4]"},
    };
    for (const Case& c : cases) {
        KernelTester t(Register_DetectionPostProcess(), BuiltinOperator::CUSTOM,
                "TFLite_Detection_PostProcess");
        t.AddInput<float>({1, 5, 4}, std::vector<float>(20, 0.0f));
        t.AddInput<float>(c.scores, std::vector<float>(c.scores.NumElements(), 0.5f));
        t.AddConstantInput<float>({5, 4}, ANCHORS);
        for (int i = 0; i < 4; ++i) t.AddOutput(ElementType::FLOAT32);
        t.SetCustomOptions(c.options);
        const Status s = t.Prepare();
        ASSERT_FALSE(s.ok()) << c.message;
        EXPECT_NE(s.message().find("TFLite_Detection_PostProcess node 0"), std::string::npos);
        EXPECT_NE(s.message().find(c.message), std::string::npos) << s.message();
    }
    // An anchor with negative height decodes to an inverted box: an Eval error, not a crash.
    std::vector<float> anchors = ANCHORS;
    // Element 2 is the height of anchor 0. With zero encodings its half height is -0.1, so the top
    // edge lands at 0.6 and the bottom at 0.4.
    anchors[2] = -0.2f;
    KernelTester t(Register_DetectionPostProcess(), BuiltinOperator::CUSTOM,
            "TFLite_Detection_PostProcess");
    t.AddInput<float>({1, 5, 4}, std::vector<float>(20, 0.0f));
    t.AddInput<float>({1, 5, 3}, SCORES);
    t.AddConstantInput<float>({5, 4}, anchors);
    for (int i = 0; i < 4; ++i) t.AddOutput(ElementType::FLOAT32);
    t.SetCustomOptions(BuildOptions({}));
    const Status s = t.Run();
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.message().find("anchor 0"), std::string::npos) << s.message();
}

}  // namespace
}  // namespace engine::tflite
