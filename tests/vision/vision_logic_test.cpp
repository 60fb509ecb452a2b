// The vision models' decoding, label maps, colours and texts, on hand-made values.
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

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

TEST(DeepLabTest, ColourTableReadsAsAlphaRedGreenBlue) {
    // The top byte moves to the last field: FF becomes alpha 255, then 80, 3E and 75 become red
    // 128, green 62 and blue 117.
    EXPECT_EQ(DeepLab::ToColor(0xFF803E75), (Color32{128, 62, 117, 255}));
    EXPECT_EQ(DeepLab::ToColor(DeepLab::COLOR_TABLE[0]), (Color32{0, 0, 0, 255}));
    EXPECT_EQ(DeepLab::ToColor(DeepLab::COLOR_TABLE[20]), (Color32{0, 0xA1, 0xC2, 255}));
    EXPECT_STREQ(DeepLab::LABELS[15], "person");
}

TEST(LabelMapTest, LinesAreOffsetByOneAndUnknownIdsShowAQuestionMark) {
    const std::vector<std::string> lines = SplitLabelMap("???\nperson\nbicycle\n");
    ASSERT_EQ(lines.size(), 4u);  // the trailing line feed leaves an empty last line
    struct Case {
        int id;
        const char* label;
    };
    for (const Case& c : {Case{0, "person"}, Case{1, "bicycle"}, Case{2, ""}, Case{3, "?"},
                 Case{-1, "?"}, Case{1000, "?"}}) {
        EXPECT_EQ(GetLabelName(lines, c.id), c.label) << c.id;
    }
    // Only the line feed separates lines, so a carriage return stays part of the label.
    EXPECT_EQ(SplitLabelMap("a\r\nb").front(), "a\r");  // no trimming
}

TEST(LabelMapTest, PercentIsTruncated) {
    // 0.8799999 is 87.99999 percent; rounding would show 88.
    EXPECT_EQ(FormatDetectionLabel("person", 0.8799999f), "person : 87%");
    EXPECT_EQ(FormatDetectionLabel("dog", 0.9999f), "dog : 99%");
    EXPECT_EQ(FormatDetectionLabel("cat", 0.5f), "cat : 50%");
}

TEST(LabelMapTest, TheDetectorFileCarriesItsLabelMap) {
    SKIP_IF_NO_SHARED("models/coco_ssd_mobilenet_v1_1.0_quant_2018_06_29.tflite");
    std::ifstream in(
            testsupport::SharedPath("models/coco_ssd_mobilenet_v1_1.0_quant_2018_06_29.tflite"),
            std::ios::binary);
    const std::vector<std::uint8_t> bytes(
            (std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The archive sits inside the model file, so the reader gets the whole file's bytes and has to
    // find the entry in them.
    const auto text = ReadZippedFile(bytes, "labelmap.txt");
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->substr(0, 15), "person\nbicycle\n");  // classes from the first line on
    const std::vector<std::string> lines = ReadModelLabelMap(bytes);
    // The embedded text starts with "person" at once, but GetLabelName skips one line.
    // ReadModelLabelMap must therefore return its lines with one placed in front, or id 0 would
    // show "bicycle".
    EXPECT_EQ(GetLabelName(lines, 0), "person");
    EXPECT_EQ(GetLabelName(lines, 1), "bicycle");
    EXPECT_FALSE(ReadZippedFile(bytes, "missing.txt").has_value());
    // Bytes without an archive, or a cut one, give nothing and do not crash.
    EXPECT_FALSE(ReadZippedFile(std::span(bytes).first(1000), "labelmap.txt").has_value());
    // A zip archive keeps its directory at the end, so the first 1000 bytes alone have none to
    // read; an empty span must be just as harmless.
    EXPECT_FALSE(ReadZippedFile({}, "labelmap.txt").has_value());
    EXPECT_TRUE(ReadModelLabelMap(std::span(bytes).first(1000)).empty());
}

TEST(SsdTest, BoxesBecomeRectanglesWithYUp) {
    const float box[4] = {0.25f, 0.1f, 0.75f, 0.6f};  // top, left, bottom, right
    // The vertical axis is turned over: y is 1 - 0.25 = 0.75, the box's upper edge. Width is 0.6 -
    // 0.1 and height 0.75 - 0.25, both 0.5. The class arrives as a float, and 2.9 is cut to 2.
    const SSD::Result r = SSD::ToResult(box, 2.9f, 0.7f);
    EXPECT_EQ(r.classID, 2);
    EXPECT_FLOAT_EQ(r.score, 0.7f);
    EXPECT_FLOAT_EQ(r.rect.x, 0.1f);
    EXPECT_FLOAT_EQ(r.rect.y, 0.75f);
    EXPECT_FLOAT_EQ(r.rect.width, 0.5f);
    EXPECT_FLOAT_EQ(r.rect.height, 0.5f);
    EXPECT_EQ(SSD::ToResult(box, -0.5f, 0).classID, 0);  // toward zero
    // Converting NaN to an integer is undefined in C++, so it has to be caught first; the -1 then
    // shows as "?" in GetLabelName.
    EXPECT_EQ(SSD::ToResult(box, std::numeric_limits<float>::quiet_NaN(), 0).classID, -1);
}

TEST(PoseNetTest, ConstantHeatmapTakesTheFirstCellAndConfidenceIsTheSigmoid) {
    const int h = 3, w = 3, k = BODY_PART_COUNT;
    // Values lie by row, column and then part, so a part is found at (row * w + column) * k +
    // part. The offsets take twice the room because each cell holds k values for y followed by k
    // values for x.
    std::vector<float> heat(static_cast<std::size_t>(h * w * k), 2.0f);
    std::vector<float> offsets(static_cast<std::size_t>(h * w * k * 2), 0.0f);
    // Keypoint 5 peaks at row 2, column 1, twice (the first wins) with offsets there.
    heat[(2 * w + 1) * k + 5] = 4.0f;
    // If the later of two equal peaks won, keypoint 5 would land in column 2 and miss its offsets.
    heat[(2 * w + 2) * k + 5] = 4.0f;
    offsets[(2 * w + 1) * k * 2 + 5] = 10.0f;       // y
    offsets[(2 * w + 1) * k * 2 + k + 5] = -20.0f;  // x
    PoseNetDecoder decoder;
    decoder.Decode(heat, offsets, h, w, 200, 100);
    const auto& r = decoder.results();
    EXPECT_FLOAT_EQ(r[0].confidence, 1.0f / (1.0f + std::exp(-2.0f)));
    // All cells tie at 2.0 for this part, so the first cell is kept, and with zero offsets it lies
    // at the origin.
    EXPECT_FLOAT_EQ(r[0].x, 0.0f);
    EXPECT_FLOAT_EQ(r[0].y, 0.0f);
    EXPECT_EQ(r[5].part, BodyPart::LEFT_SHOULDER);
    EXPECT_FLOAT_EQ(r[5].confidence, 1.0f / (1.0f + std::exp(-4.0f)));
    // Square heatmap: both axes divide by H − 1.
    EXPECT_FLOAT_EQ(r[5].x, (-20.0f + 1.0f / 2.0f * 200.0f) / 200.0f);
    // Row 2 is the last of three, so it sits at 100 pixels; the offset of 10 makes 110, or 1.1.
    // Positions beyond the picture are thus not clamped.
    EXPECT_FLOAT_EQ(r[5].y, (10.0f + 2.0f / 2.0f * 100.0f) / 100.0f);
    // The heatmap holds probabilities afterwards.
    EXPECT_FLOAT_EQ(heat[0], 1.0f / (1.0f + std::exp(-2.0f)));
}

TEST(PoseNetTest, WideHeatmapColumnsKeepTheirGrid) {
    const int h = 23, w = 31, k = BODY_PART_COUNT;
    std::vector<float> heat(static_cast<std::size_t>(h * w * k), 0.0f);
    std::vector<float> offsets(static_cast<std::size_t>(h * w * k * 2), 0.0f);
    heat[(22 * w + 30) * k] = 5.0f;  // the nose in the last cell
    PoseNetDecoder decoder;
    decoder.Decode(heat, offsets, h, w, 481, 353);
    // Column 30 has to be divided by w - 1 = 30 to give 1; dividing by h - 1 = 22, which a square
    // heatmap would not reveal, gives about 1.36.
    EXPECT_FLOAT_EQ(decoder.results()[0].x, 1.0f);
    EXPECT_FLOAT_EQ(decoder.results()[0].y, 1.0f);
}

TEST(MoveNetTest, RowsAreYXScore) {
    std::vector<float> rows(BODY_PART_COUNT * 3, 0.0f);
    // The last part is used so that a wrong stride shows, and y and x differ so that a swap does.
    rows[3 * 16] = 0.9f;
    rows[3 * 16 + 1] = 0.4f;
    rows[3 * 16 + 2] = 0.3f;
    MoveNetPose pose;
    MoveNetSinglePose::Decode(rows, pose);
    EXPECT_FLOAT_EQ(pose[16].x, 0.4f);
    EXPECT_FLOAT_EQ(pose[16].y, 0.9f);
    EXPECT_FLOAT_EQ(pose[16].score, 0.3f);
    EXPECT_EQ(MoveNetPose::Length(), 17);
    EXPECT_EQ(BODY_CONNECTIONS.size(), 16u);
    EXPECT_EQ(BODY_CONNECTIONS[15].first, BodyPart::LEFT_HIP);
}

TEST(SelfieTest, BilateralFilterKeepsEdgesAndSmoothsNoise) {
    const int w = 6, h = 4;
    std::vector<float> in(static_cast<std::size_t>(w * h), 0.0f);
    for (int y = 0; y < h; ++y) {
        for (int x = 3; x < w; ++x) in[y * w + x] = 1.0f;
    }
    std::vector<float> out;
    // The filter sizes the output itself, so an empty vector may be passed and then reused. The
    // step of 1 is ten times this colour sigma, so values across the edge carry almost no weight.
    SelfieSegmentation::BilateralFilter(in, w, h, 1.0f / 6.0f, 0.1f, out);
    EXPECT_LT(out[1 * w + 2], 0.01f);  // a narrow colour sigma keeps the step
    EXPECT_GT(out[1 * w + 3], 0.99f);
    // Now the step is a tenth of the colour sigma, so both sides count nearly alike and the
    // columns next to the edge move towards each other.
    SelfieSegmentation::BilateralFilter(in, w, h, 1.0f / 6.0f, 10.0f, out);
    EXPECT_GT(out[1 * w + 2], 0.2f);  // a wide one blurs it
    EXPECT_LT(out[1 * w + 3], 0.8f);
}

TEST(PictureMapTest, FitBarsAreOutsideAndTheRegionMapsBack) {
    // A square 2 × 2 model region over a 4 × 2 picture: stretched, its rows cover the
    // picture's top and bottom half; filled, it covers the middle half of the columns.
    ml::ResizeOptions options;
    options.width = 2;
    options.height = 2;
    options.aspectMode = ml::AspectMode::None;
    const std::vector<int> grid = {1, 2, 3, 4};
    // Each picture column x reads grid column x / 2, so every value appears twice in its row.
    const std::vector<int> stretched = MapToPicture(grid, 2, 2, options, 4, 2, -1);
    EXPECT_EQ(stretched, (std::vector<int>{1, 1, 2, 2, 3, 3, 4, 4}));
    options.aspectMode = ml::AspectMode::Fill;
    const std::vector<int> filled = MapToPicture(grid, 2, 2, options, 4, 2, -1);
    // Filling crops the wider picture: columns 1 and 2 read the grid's two columns, and columns 0
    // and 3, which the model did not see, get the outside value -1.
    EXPECT_EQ(filled, (std::vector<int>{-1, 1, 2, -1, -1, 3, 4, -1}));
}

TEST(DigitRecognizerTest, TextHasFiveAndTwoDecimalsAfterASpace) {
    std::array<float, 10> scores{};
    scores[3] = 0.97f;
    scores[9] = 0.004f;
    // 0.0012345 seconds keeps five decimals as 0.00123, and the score 0.004 rounds down to 0.00.
    const std::string text = DigitRecognizer::FormatResult(0.0012345, scores);
    EXPECT_EQ(text,
            "Process time:  0.00123 sec\n---\n0:  0.00\n1:  0.00\n2:  0.00\n3:  0.97\n"
            "4:  0.00\n5:  0.00\n6:  0.00\n7:  0.00\n8:  0.00\n9:  0.00\n");
}

TEST(DigitRecognizerTest, InkIsCentredInTheMiddleTwentyCells) {
    // A light vertical bar on a dark 100 × 50 canvas (bottom-to-top rows).
    platform::gfx::Image drawing{100, 50, platform::gfx::TextureFormat::RGBA8,
            std::vector<std::uint8_t>(100 * 50 * 4, 0)};
    for (int y = 10; y < 30; ++y) {
        for (int x = 5; x < 10; ++x) {
            // Alpha stays 0 even in the bar, so the ink has to be found from the colours.
            for (int c = 0; c < 3; ++c) drawing.pixels[(y * 100 + x) * 4 + c] = 255;
        }
    }
    std::array<float, 28 * 28> tensor{};
    DigitRecognizer::ToTensor(drawing, tensor);
    // The bar is 20 pixels tall and near the canvas's left edge, so a lit centre shows that it was
    // moved. The 20-cell box starts at (28 - 20) / 2 = 4, which makes row 3 blank; column 4 is
    // inside the box but beside the narrow bar.
    EXPECT_GT(tensor[14 * 28 + 14], 0.9f);       // centre
    EXPECT_FLOAT_EQ(tensor[3 * 28 + 14], 0.0f);  // above the 20-cell box
    EXPECT_FLOAT_EQ(tensor[14 * 28 + 4], 0.0f);  // left of the bar
    // The tensor still holds the bar, so zeros everywhere show that a drawing without ink clears
    // it and that the lack of any ink bounds is handled.
    DigitRecognizer::ToTensor(platform::gfx::Image{8, 8, platform::gfx::TextureFormat::RGBA8,
                                      std::vector<std::uint8_t>(8 * 8 * 4, 0)},
            tensor);
    for (float v : tensor) ASSERT_EQ(v, 0.0f);
    DigitRecognizer::ToTensor(platform::gfx::Image{8, 8, platform::gfx::TextureFormat::RGBA8, {}},
            tensor);  // too few bytes: nothing read
}

}  // namespace
}  // namespace vision
