// The wrappers of models that have no file among the shared ones (multi-pose MoveNet, style
// transfer, super resolution, video classification, the GPU-bound demo), run on small models
// written by the model builder with the real models' tensor names, shapes and signatures and
// outputs known in advance, on the headless device.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/tflite/platform_interpreter.h"
#include "platform/cancellation.h"
#include "tests/pose/pose_environment.h"
#include "tests/support/capture_log.h"
#include "tests/vision/built_model_folder.h"
#include "tests/vision/built_vision_models.h"
#include "vision/gpu_bind_segmentation.h"
#include "vision/move_net.h"
#include "vision/style_transfer.h"
#include "vision/super_resolution.h"
#include "vision/video_classification.h"

namespace vision {
namespace {

using namespace visiontest;
using platform::gfx::Image;

// A picture of `width` × `height` (RGBA8, rows bottom to top): the top half `top`, the rest
// `bottom`.
Image TwoBands(int width, int height, std::array<std::uint8_t, 3> top,
        std::array<std::uint8_t, 3> bottom) {
    // The pixels start empty and are sized on the next line; the alpha byte is written as 255
    // throughout. With 16 rows, stored rows 8 to 15 hold the top colour. With an odd height the
    // middle row goes to the bottom band, because height / 2 rounds down.
    Image image{width, height, platform::gfx::TextureFormat::RGBA8, {}};
    image.pixels.resize(static_cast<std::size_t>(width) * height * 4);
    for (int row = 0; row < height; ++row) {
        // Stored bottom-up: stored row r is the picture's row height − 1 − r.
        const bool isTop = height - 1 - row < height / 2;
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = image.pixels.data() + (static_cast<std::size_t>(row) * width + x) * 4;
            const auto& c = isTop ? top : bottom;
            p[0] = c[0];
            p[1] = c[1];
            p[2] = c[2];
            p[3] = 255;
        }
    }
    return image;
}

// RGBA8 pixel (column x, row y from the top) of a picture stored bottom-up.
std::array<int, 3> PixelFromTop(const Image& image, int x, int y) {
    // In a picture 16 rows high, y = 0 reads stored row 15. Alpha is left out of the result, so
    // callers compare three values.
    const std::uint8_t* p = image.pixels.data() +
            (static_cast<std::size_t>(image.height - 1 - y) * image.width + x) * 4;
    return {p[0], p[1], p[2]};
}

using VisionBuiltModelsTest = BuiltModelFolderTest;

// ---- MoveNet multi pose ----

TEST_F(VisionBuiltModelsTest, MultiPoseDecodesEverySlotOfTheModelOutput) {
    // The file has to be in the folder before the wrapper is built, since the constructor already
    // reads the model's shapes.
    Write("multipose.tflite", MultiPoseModel());
    MoveNetMultiPose moveNet({.modelPath = "multipose.tflite"}, Models());
    EXPECT_EQ(moveNet.maxPoses(), POSE_SLOTS);
    EXPECT_EQ(moveNet.resizeOptions.aspectMode, ml::AspectMode::Fit);
    // The picture matches the 16 × 16 input in size and shape, so fitting it leaves no border that
    // could darken the mean.
    moveNet.Invoke(env_->Upload(TwoBands(16, 16, {255, 255, 255}, {255, 255, 255})));
    const std::vector<MoveNetPoseWithBoundingBox>& poses = moveNet.GetResults();
    // Stops the test here on a wrong count, as the loop below indexes the poses directly.
    ASSERT_EQ(poses.size(), 6u);
    const std::vector<float> c = MultiPoseConstants();
    for (int p = 0; p < POSE_SLOTS; ++p) {
        const float* r = c.data() + p * 56;
        for (int k = 0; k < 17; ++k) {
            // The tensor stores y before x, while the decoded joint names them, so a decoder that
            // swapped the two would fail here. The same holds for the box, whose corners come as
            // y, x pairs.
            EXPECT_FLOAT_EQ(poses[p][k].y, r[3 * k]);
            EXPECT_FLOAT_EQ(poses[p][k].x, r[3 * k + 1]);
            EXPECT_FLOAT_EQ(poses[p][k].score, r[3 * k + 2]);
        }
        EXPECT_FLOAT_EQ(poses[p].boundingBox.x, r[52]);
        EXPECT_FLOAT_EQ(poses[p].boundingBox.y, r[51]);
        EXPECT_NEAR(poses[p].boundingBox.max().x, r[54], 1e-6f);
        EXPECT_NEAR(poses[p].boundingBox.max().y, r[53], 1e-6f);
    }
    // The pixels arrive as integers 0 ... 255: white adds exactly 1 to slot 0's score.
    EXPECT_NEAR(poses[0].score, c[55] + 1.0f, 1e-5f);
    // Slot 1 is untouched by the picture and stays at 0.155; slot 0 comes to 0.055 + 1 = 1.055.
    EXPECT_FLOAT_EQ(poses[1].score, c[56 + 55]);
}

TEST_F(VisionBuiltModelsTest, MultiPoseAsyncPassMatchesTheSynchronousOneAndEndsWhenCancelled) {
    Write("multipose.tflite", MultiPoseModel());
    MoveNetMultiPose moveNet({.modelPath = "multipose.tflite"}, Models());
    const auto picture = env_->Upload(TwoBands(16, 16, {0, 0, 0}, {255, 255, 255}));
    moveNet.Invoke(picture);
    // A copy and not a reference, because the next Invoke may replace the wrapper's own results.
    const std::vector<MoveNetPoseWithBoundingBox> expected = moveNet.GetResults();
    // The white picture leaves a score of 1.055 behind. If the asynchronous pass returned old
    // results, they would differ from `expected`, whose score is 0.555.
    moveNet.Invoke(env_->Upload(TwoBands(16, 16, {255, 255, 255}, {255, 255, 255})));

    auto handle = env_->Run(moveNet.InvokeAsync(picture, env_->tasks(), {}));
    ASSERT_EQ(handle.Status(), platform::TaskStatus::SUCCEEDED);
    // The result is read after the status check, since a task that did not succeed has no poses to
    // compare.
    const std::vector<MoveNetPoseWithBoundingBox>& poses = *handle.Result();
    ASSERT_EQ(poses.size(), expected.size());
    EXPECT_NEAR(poses[0].score, expected[0].score, 1e-6f);
    EXPECT_NEAR(poses[0].score, MultiPoseConstants()[55] + 0.5f, 1e-3f) << "half white";

    platform::CancellationSource source;
    // Cancelled before the pass starts, so the task must end as CANCELLED although the picture and
    // model are the ones that just worked.
    source.Cancel();
    auto cancelled = env_->Run(moveNet.InvokeAsync(picture, env_->tasks(), source.Token()));
    EXPECT_EQ(cancelled.Status(), platform::TaskStatus::CANCELLED);
}

TEST_F(VisionBuiltModelsTest, MultiPoseRunsAModelOfFreeInputSizeAtTheChosenSize) {
    Write("multipose_free.tflite", MultiPoseModel(true));
    // The stored input is 1 × 1 with free height and width, so 64 can only come from `inputSize`.
    MoveNetMultiPose moveNet({.modelPath = "multipose_free.tflite", .inputSize = 64}, Models());
    EXPECT_EQ(moveNet.width(), 64);
    EXPECT_EQ(moveNet.height(), 64);
    // The 32 × 32 picture is scaled up to 64 × 64. White stays white and the model averages over
    // the whole input, so the score is 1.055 as in the fixed-size model.
    moveNet.Invoke(env_->Upload(TwoBands(32, 32, {255, 255, 255}, {255, 255, 255})));
    EXPECT_NEAR(moveNet.GetResults()[0].score, MultiPoseConstants()[55] + 1.0f, 1e-5f);
}

// The model merely casts its input, so the output is [1, 8, 8, 3] and not the 56 values per pose
// that the decoder indexes. The refusal has to come from the constructor, before a decoder could
// read outside the output.
TEST_F(VisionBuiltModelsTest, MultiPoseRefusesAnotherOutputLayout) {
    ModelBuilder b;
    const int input = b.AddTensor(ElementType::INT32, {1, 8, 8, 3}, "input");
    const int pixels = b.AddTensor(ElementType::FLOAT32, {1, 8, 8, 3}, "pixels");
    b.AddOperator(BuiltinOperator::CAST, {input}, {pixels});
    b.SetInputs({input});
    b.SetOutputs({pixels});
    Write("not_multipose.tflite", b.Build());
    EXPECT_THROW(MoveNetMultiPose({.modelPath = "not_multipose.tflite"}, Models()),
            std::invalid_argument);
    EXPECT_THROW(MoveNetSinglePose({.modelPath = "not_multipose.tflite"}, Models()),
            std::invalid_argument)
            << "int32 pixels are not the single-pose model's";
}

// ---- style transfer ----

TEST_F(VisionBuiltModelsTest, StyleTransferRendersThePictureInThePredictedStyle) {
    Write("style_predict.tflite", StylePredictModel());
    Write("style_transfer.tflite", StyleTransferModel());
    std::vector<float> style;
    {
        // The predictor lives in its own scope. The style vector is copied out before the scope
        // ends and is the one thing that the transfer below needs from it.
        StylePredict predict("style_predict.tflite", Models());
        // Grey 51 is 51 / 255 = 0.2, and the last ramp entry is 1, so style[99] is 0.2 as well.
        predict.Invoke(env_->Upload(TwoBands(16, 16, {51, 51, 51}, {51, 51, 51})));
        style = predict.GetStyleBottleneck();
    }
    ASSERT_EQ(style.size(), 100u);
    EXPECT_NEAR(style[99], 0.2f, 1e-5f);
    // mean(style) = 0.2 × 0.505 = 0.101.
    platform::gfx::GraphicsDevice& device = env_->device();
    StyleTransfer transfer(
            "style_transfer.tflite", style, device.LoadComputeProgram("StyleTransfer"), Models());
    // Adding 0.101 equals 25.8 in bytes. Red 100 on top becomes 125.8, rounded to 126; the empty
    // green channel becomes 26; blue 200 at the bottom becomes 226. The values stay below 255, so
    // no clamping hides an error.
    transfer.Invoke(env_->Upload(TwoBands(16, 16, {100, 0, 0}, {0, 0, 200})));
    const Image image = transfer.GetResultImage();
    const std::array<int, 3> top = PixelFromTop(image, 3, 0);
    const std::array<int, 3> bottom = PixelFromTop(image, 3, 15);
    EXPECT_NEAR(top[0], 126, 1);
    EXPECT_NEAR(top[1], 26, 1);
    EXPECT_NEAR(bottom[2], 226, 1);
    // The kernel's float texture shows the same, rows bottom up.
    const auto texture = transfer.GetResultTexture();
    const auto desc = device.GetTextureDesc(texture);
    ASSERT_EQ(desc.format, platform::gfx::TextureFormat::RGBA_FLOAT);
    const std::vector<std::byte> bytes = device.ReadPixels(texture);
    // The texture comes back as raw bytes, four floats per texel, and is copied into real floats
    // before it is read.
    std::vector<float> texels(bytes.size() / sizeof(float));
    std::memcpy(texels.data(), bytes.data(), bytes.size());
    // Row 15 is the top of the picture here and row 0 the bottom, the same order as in the image
    // above.
    const float* topTexel = texels.data() + (15 * 16 + 3) * 4;
    const float* bottomTexel = texels.data() + 3 * 4;
    EXPECT_NEAR(topTexel[0], 100.0f / 255.0f + 0.101f, 1e-3f);
    EXPECT_NEAR(bottomTexel[2], 200.0f / 255.0f + 0.101f, 1e-3f);
    // The model's output has three channels, so the alpha of 1 is filled in by the wrapper.
    EXPECT_FLOAT_EQ(topTexel[3], 1.0f);
}

TEST_F(VisionBuiltModelsTest, StyleTransferRefusesAStyleVectorOfAnotherLength) {
    Write("style_transfer.tflite", StyleTransferModel());
    // The model's style input takes 100 values. The empty program handle is enough because
    // construction is expected to throw.
    EXPECT_THROW(StyleTransfer("style_transfer.tflite", std::vector<float>(99, 0.0f), {}, Models()),
            std::invalid_argument);
}

// ---- super resolution ----

TEST_F(VisionBuiltModelsTest, SuperResolutionCopiesFittingPicturesDirectlyAndEnlargesThem) {
    Write("esrgan.tflite", SuperResolutionModel());
    platform::gfx::GraphicsDevice& device = env_->device();
    SuperResolution sr("esrgan.tflite", device.LoadComputeProgram("SuperResolution"), Models());
    ASSERT_EQ(sr.outputWidth(), 200);
    // The picture has exactly the input's 50 × 50 size, which lets its pixels go into the tensor
    // without a conversion pass.
    const auto picture = env_->Upload(TwoBands(50, 50, {10, 20, 30}, {200, 100, 50}));
    EXPECT_TRUE(sr.IsConvertSkippable(picture));
    sr.Invoke(picture);
    EXPECT_TRUE(sr.lastInvokeWasDirect());
    // Values 0 ... 255, the picture's bottom row in the last tensor row.
    const std::vector<float>& out = sr.output0();
    EXPECT_FLOAT_EQ(out[0], 10.0f);
    EXPECT_FLOAT_EQ(out[2], 30.0f);
    // The last of the 200 × 200 pixels, (199 × 200 + 199) × 3, is the bottom right corner, so its
    // red is the lower band's 200.
    EXPECT_FLOAT_EQ(out[(199 * 200 + 199) * 3], 200.0f);
    EXPECT_EQ(PixelFromTop(sr.GetResultImage(), 0, 0), (std::array<int, 3>{10, 20, 30}));
    const std::vector<std::byte> texels = device.ReadPixels(sr.GetResult());
    ASSERT_EQ(texels.size(), 200u * 200u * 4u);
    // Texture rows run bottom up: stored row 0 is the picture's bottom.
    EXPECT_EQ(static_cast<int>(texels[0]), 200);
    // Stored row 199 is the top of the picture, and the +1 picks green, which is 20 in the upper
    // band.
    EXPECT_EQ(static_cast<int>(texels[(199 * 200) * 4 + 1]), 20);
}

TEST_F(VisionBuiltModelsTest, SuperResolutionConvertsOtherPicturesThroughTheBase) {
    Write("esrgan.tflite", SuperResolutionModel());
    // No program is passed, as this test looks at the output tensor and doesn't ask for the result
    // texture.
    SuperResolution sr("esrgan.tflite", {}, Models());
    // One column too wide is enough to rule out the direct copy. The output scale then differs:
    // white reads 1.0 here, where the direct path would give 255.
    const auto larger = env_->Upload(TwoBands(51, 50, {255, 255, 255}, {255, 255, 255}));
    EXPECT_FALSE(sr.IsConvertSkippable(larger));
    sr.Invoke(larger);
    EXPECT_FALSE(sr.lastInvokeWasDirect());
    EXPECT_NEAR(sr.output0()[0], 1.0f, 1e-5f) << "the base converts to pixel / 255";
    // A render target is refused even at the right size, so the size alone does not decide.
    const auto target = env_->device().CreateTexture(platform::gfx::TextureDesc::Target(50, 50));
    EXPECT_FALSE(sr.IsConvertSkippable(target));
    // The test created this texture itself and so releases it itself.
    env_->device().DestroyTexture(target);
}

// ---- video classification ----

std::int32_t IntState(const VideoClassification& classify) {
    // State 1 is "state_b", the int32 counter that grows by one per call. States are held as raw
    // bytes, hence the copy instead of a cast pointer.
    std::int32_t value = 0;
    std::memcpy(&value, classify.states()[1].bytes.data(), sizeof(value));
    return value;
}

TEST_F(VisionBuiltModelsTest, VideoClassificationCarriesItsStatesFromCallToCall) {
    Write("movinet.tflite", VideoModel());
    // Installed before the wrapper is built, so that messages from the constructor and from Invoke
    // are both captured.
    testsupport::ScopedLogCapture log;
    VideoClassification classify(
            {.modelPath = "movinet.tflite", .labels = "walking\nrunning"}, Models());
    // Two states, not three: "image" is an input without a matching output and "extra" an output
    // without a matching input.
    ASSERT_EQ(classify.states().size(), 2u);
    EXPECT_EQ(classify.states()[0].name, "state_a");
    EXPECT_EQ(classify.states()[1].type, platform::TensorElementType::INT32);
    EXPECT_EQ(classify.resizeOptions().width, 8);
    const auto white = env_->Upload(TwoBands(8, 8, {255, 255, 255}, {255, 255, 255}));

    classify.Invoke(white);
    EXPECT_EQ(classify.GetResults()[0].label, 5) << "zero states at first";
    EXPECT_EQ(IntState(classify), 1);
    EXPECT_TRUE(log.sink().Contains("extra is not found in output signature"));
    classify.Invoke(white);
    // The first white frame raised state_a from 0 to 1. Class 599 now has 5.99 against 3.05 for
    // class 5, so this result depends on the state having been fed back.
    EXPECT_EQ(classify.GetResults()[0].label, 599) << "state_a = 1 shifts the logits";
    EXPECT_EQ(IntState(classify), 2);

    // Clears both states: class 5 wins again and the counter restarts at 1 rather than going on to
    // 3.
    classify.ResetStates();
    classify.Invoke(white);
    const std::vector<VideoClassification::Category>& results = classify.GetResults();
    EXPECT_EQ(results[0].label, 5) << "after a reset the call is like the first";
    EXPECT_EQ(IntState(classify), 1);
    float sum = 0.0f;
    for (const auto& c : results) sum += c.score;
    // The raw logits of this call add up to 3, so a sum of 1 shows that they were turned into
    // probabilities. Leaving out even one of the 600 classes would miss the tolerance, as the
    // smallest share is about 0.0016.
    EXPECT_NEAR(sum, 1.0f, 1e-4f);
    EXPECT_EQ(classify.GetLabel(1), "running");
    // Two labels are given, so class 7 has no name and its number is returned as text.
    EXPECT_EQ(classify.GetLabel(7), "7");
}

// The pose model was built without a signature, so looking one up fails with out_of_range. A file
// that doesn't exist is reported differently, as a FileError.
TEST_F(VisionBuiltModelsTest, VideoClassificationRefusesAModelWithoutTheSignature) {
    Write("multipose.tflite", MultiPoseModel());
    EXPECT_THROW(VideoClassification({.modelPath = "multipose.tflite", .labels = ""}, Models()),
            std::out_of_range);
    EXPECT_THROW(VideoClassification({.modelPath = "missing.tflite", .labels = ""}, Models()),
            platform::FileError);
}

// ---- the GPU-bound segmentation demo ----

GpuBindPrograms LoadPrograms(platform::gfx::GraphicsDevice& device) {
    // The values are matched to the struct's members by position, so the order matters: both
    // pre-processing programs first, then both post-processing ones, with the padded variant
    // second in each pair.
    return {device.LoadComputeProgram("GpuBindPreProcess"),
            device.LoadComputeProgram("GpuBindPreProcessPadded"),
            device.LoadComputeProgram("GpuBindPostProcess"),
            device.LoadComputeProgram("GpuBindPostProcessPadded")};
}

TEST_F(VisionBuiltModelsTest, GpuBindDemoRunsOnTheProcessorWithoutBindingOnTheDesktop) {
    Write("segm.tflite", SegmentationModel());
    platform::gfx::GraphicsDevice& device = env_->device();
    const Image picture = TwoBands(16, 16, {255, 0, 0}, {0, 255, 0});
    // Apart from the graphics API the demo is built as in the next test, so the API is what turns
    // binding off here.
    GpuBindSegmentation demo({env_->files(), factory_, device, GraphicsApi::OPENGL_CORE},
            "segm.tflite", picture, LoadPrograms(device), true);
    EXPECT_EQ(demo.infoText(), "Binding Off");
    EXPECT_FALSE(demo.usesBinding());
    demo.Invoke();
    // Row 0 is the picture's top (red): scores (1, 0); the bottom (green): (0, 1).
    EXPECT_FLOAT_EQ(demo.outputs()[0], 1.0f);
    EXPECT_FLOAT_EQ(demo.outputs()[1], 0.0f);
    // Row 15, column 0, channel 1: the bottom left pixel's second score.
    EXPECT_FLOAT_EQ(demo.outputs()[(15 * 16) * 2 + 1], 1.0f);
    // The post-processing kernel shows the person probability: dark on top, light below.
    const std::vector<std::byte> texels = device.ReadPixels(demo.outputTex());
    ASSERT_EQ(texels.size(), 16u * 16u * 4u);
    // Stored row 15 is the top of the picture. The wide gap between 80 and 175 asks for a clear
    // contrast, not for exact shades.
    EXPECT_LT(static_cast<int>(texels[(15 * 16) * 4]), 80);
    EXPECT_GT(static_cast<int>(texels[0]), 175);
}

TEST_F(VisionBuiltModelsTest, GpuBindDemoLogsEveryRefusedBindingAndCarriesOn) {
    Write("segm.tflite", SegmentationModel());
    platform::gfx::GraphicsDevice& device = env_->device();
    testsupport::ScopedLogCapture log;
    GpuBindSegmentation demo({env_->files(), factory_, device, GraphicsApi::OPENGL_ES3},
            "segm.tflite", TwoBands(16, 16, {255, 0, 0}, {0, 255, 0}), LoadPrograms(device), true);
    // The text still says "On" although both bindings are refused below, so it must not be read as
    // proof that binding succeeded.
    EXPECT_EQ(demo.infoText(), "Binding: On");
    EXPECT_TRUE(log.sink().Contains("input is not binded"));
    EXPECT_TRUE(log.sink().Contains("output is not binded"));
    EXPECT_TRUE(log.sink().Contains("Failed to modify the graph with delegate"));
    // Refused bindings are logged, not thrown, and inference must still run afterwards.
    EXPECT_NO_THROW(demo.Invoke());
}

// Calls a static function on plain memory, so it needs no fixture and also runs where no headless
// device is available.
TEST(GpuBindTextureToTensorTest, FillsChannelsPastBlueWithOneAndRefusesFewerThanThree) {
    const Image picture = TwoBands(2, 2, {255, 0, 51}, {0, 255, 0});
    std::vector<float> five(2 * 2 * 5);
    GpuBindSegmentation::TextureToTensor(picture, five, 5);
    EXPECT_FLOAT_EQ(five[0], 1.0f);
    // Blue 51 becomes 51 / 255 = 0.2. Channels 3 and 4 have no source colour and are set to 1.
    EXPECT_FLOAT_EQ(five[2], 0.2f);
    EXPECT_FLOAT_EQ(five[3], 1.0f);
    EXPECT_FLOAT_EQ(five[4], 1.0f);
    // The last of the four pixels starts at 3 × 5 = 15, and its green is at 16. The tensor
    // therefore runs from top to bottom although the picture is stored bottom-up.
    EXPECT_FLOAT_EQ(five[(2 * 2 - 1) * 5 + 1], 1.0f) << "bottom row last";
    // The buffer has the right size for two channels, so the channel count is what gets refused.
    std::vector<float> two(2 * 2 * 2);
    EXPECT_THROW(GpuBindSegmentation::TextureToTensor(picture, two, 2), std::invalid_argument);
}

}  // namespace
}  // namespace vision
