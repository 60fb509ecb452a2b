// The demo screens of the style transfer, super resolution, video classification and GPU-bound
// models as scene components, on builder-made models: their texts, results and the files they
// ask for when a model is missing.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/scene/scene_runtime.h"
#include "engine/tflite/platform_interpreter.h"
#include "platform/ui/graphic.h"
#include "platform/ui/text.h"
#include "tests/pose/pose_environment.h"
#include "tests/support/capture_log.h"
#include "tests/vision/built_model_folder.h"
#include "tests/vision/built_vision_models.h"
#include "vision/gpu_bind_sample.h"
#include "vision/style_transfer_sample.h"
#include "vision/super_resolution_sample.h"
#include "vision/video_classification_sample.h"

namespace vision {
namespace {

namespace pui = platform::ui;

// A white picture, RGBA8.
platform::gfx::Image White(int width, int height) {
    // The width is widened to size_t before multiplying, so the product is not computed in int. An
    // 8 x 8 picture gets 256 bytes, all 255, alpha included.
    return {width, height, platform::gfx::TextureFormat::RGBA8,
            std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4, 255)};
}

// Runs the screens as real components: the environment's frame loop drives a scene runtime, and
// each test adds components, sets their fields and steps frames. The models are small built ones
// written into the test's model folder.
class VisionSamplesTest : public visiontest::BuiltModelFolderTest {
protected:
    void SetUp() override {
        BuiltModelFolderTest::SetUp();
        // A skip in the base SetUp returns only from that function. Without this check the code
        // below would go on in an environment that was not prepared.
        if (IsSkipped()) return;
        for (auto phase : {platform::FramePhase::UPDATE, platform::FramePhase::LATE_UPDATE,
                     platform::FramePhase::END_OF_FRAME}) {
            // Ties the scenes to the loop; without these callbacks StepFrame would not run the
            // components. The phase is captured by value because the loop variable is gone when
            // the callback runs.
            env_->loop().AddPhaseCallback(phase, [this, phase] { scenes_.RunPhase(phase); });
        }
        // An empty scene is enough, as the tests create their objects themselves. One frame is
        // stepped before the test body starts.
        scenes_.RegisterScene("Scenes/Test", [](platform::SceneManager&) {});
        scenes_.LoadScene("Scenes/Test");
        Step();
    }
    void Step(int frames = 1) {
        // Each frame counts as 1/60 of a second, independent of the real time, so results do not
        // hang on the speed of the machine.
        for (int i = 0; i < frames; ++i) env_->loop().StepFrame(1.0f / 60.0f);
    }
    platform::Files& files() { return env_->files(); }
    // Creates a new UI object on every call and returns a reference to its text, so a test keeps
    // the reference and does not ask twice by name.
    pui::Text& Label(const char* name) {
        return scenes_.CreateUIObject(name).AddComponent<pui::Text>();
    }
    pui::RawImage& View(const char* name) {
        return scenes_.CreateUIObject(name).AddComponent<pui::RawImage>();
    }

    // Owned by the derived fixture, so it is destroyed before the members of the base class.
    engine::scene::SceneRuntime scenes_;
};

// The built model answers differently on its first and second call, which makes the carried state
// visible: class 5 first, then class 599, and class 5 again after a reset.
TEST_F(VisionSamplesTest, VideoClassificationShowsTheTopClassesAndResets) {
    Write("movinet.tflite", visiontest::VideoModel());
    std::string labels;
    // One label per line, so class index i reads as "action i" and the text shows which index won.
    for (int i = 0; i < 600; ++i) labels += "action " + std::to_string(i) + "\n";
    auto& result = Label("ResultText");
    auto& sample = scenes_.CreateObject("Sample").AddComponent<VideoClassificationSample>(Models());
    // The options are filled in after AddComponent and before the first Step, so the component has
    // to read them on its first frame and not while it is being added.
    sample.options = {.modelPath = "movinet.tflite", .labels = labels};
    sample.resultLabel = &result;
    Step();
    ASSERT_NE(sample.classification(), nullptr);
    const auto white = env_->Upload(White(8, 8));
    sample.Invoke(white);
    // rfind with position 0 tries only the start of the text, so this is a "starts with" test.
    EXPECT_EQ(result.text().rfind("TOP 3 CLASSES:\n", 0), 0u) << result.text();
    EXPECT_NE(result.text().find("% : action 5\n"), std::string::npos) << result.text();
    sample.Invoke(white);
    EXPECT_NE(result.text().find("% : action 599\n"), std::string::npos) << "states carried";
    // The capture has to exist before ResetStates is called, or the message would be missed.
    testsupport::ScopedLogCapture log;
    sample.ResetStates();
    EXPECT_TRUE(log.sink().Contains("Reset states"));
    sample.Invoke(white);
    EXPECT_NE(result.text().find("% : action 5\n"), std::string::npos) << "like the first call";

    // The numbers: the header alone for no classes, percentages truncated.
    EXPECT_EQ(VideoClassificationSample::FormatResults({{3, 0.9999f}}, 0, *sample.classification()),
            "TOP 0 CLASSES:\n");
    // 0.9999 is 99.99 percent and prints as 99; 0.0001 is 0.01 percent and prints as 0. Rounding
    // would have given 100 for the first.
    EXPECT_EQ(VideoClassificationSample::FormatResults(
                      {{3, 0.9999f}, {1, 0.0001f}}, 2, *sample.classification()),
            "TOP 2 CLASSES:\n99% : action 3\n0% : action 1\n");
}

// No model is written here, so each of the four screens has to put up its own text and carry on
// without throwing.
TEST_F(VisionSamplesTest, ScreensNameTheModelFileTheyExpectWhenItIsMissing) {
    auto& videoText = Label("ResultText");
    auto& video = scenes_.CreateObject("Video").AddComponent<VideoClassificationSample>(Models());
    // Only this file name is set by the test. The names expected from the other three screens are
    // the defaults of their components.
    video.options.modelPath = "movinet_a0_stream.tflite";
    video.resultLabel = &videoText;
    auto& styleText = Label("StyleText");
    auto& style = scenes_.CreateObject("Style").AddComponent<StyleTransferSample>(
            StyleTransferSampleContext{Models(), nullptr});
    style.statusLabel = &styleText;
    auto& superText = Label("SuperText");
    auto& super = scenes_.CreateObject("Super").AddComponent<SuperResolutionSample>(Models());
    super.statusLabel = &superText;
    auto& gpuText = Label("InfoText");
    auto& gpu = scenes_.CreateObject("Gpu").AddComponent<GpuBindSample>(GpuBindSampleContext{
            {files(), factory_, env_->device(), GraphicsApi::OPENGL_CORE}, env_->tasks()});
    gpu.infoLabel = &gpuText;
    Step(3);
    // The messages contain the full folder, so the expected texts are built from the same path the
    // components look in.
    const std::string folder = files().StreamingAssetsPath().string();
    EXPECT_EQ(videoText.text(),
            "Video classification expects\n" + folder + "/movinet_a0_stream.tflite");
    EXPECT_EQ(styleText.text(),
            "Style transfer expects\n" + folder + "/style_predict_quantized_256.tflite");
    EXPECT_EQ(superText.text(), "Super resolution expects\n" + folder + "/esrgan.tflite");
    EXPECT_EQ(gpuText.text(),
            "The GPU-bound demo expects\n" + folder +
                    "/meet/segm_lite_v509_128x128_float16_quant.tflite");
    video.Invoke(env_->Upload(White(8, 8)));  // nothing to run: no throw, text kept
    EXPECT_EQ(videoText.text().rfind("Video classification expects", 0), 0u);
}

// Both screens run side by side in one scene, each on its own built models and with its own label
// and view.
TEST_F(VisionSamplesTest, StyleAndSuperResolutionScreensShowTheirResults) {
    Write("style_predict_quantized_256.tflite", visiontest::StylePredictModel());
    Write("style_transfer_quantized_dynamic.tflite", visiontest::StyleTransferModel());
    Write("esrgan.tflite", visiontest::SuperResolutionModel());
    platform::gfx::GraphicsDevice& device = env_->device();
    auto& preview = View("Preview");
    auto& status = Label("StatusText");
    auto& style = scenes_.CreateObject("Style").AddComponent<StyleTransferSample>(
            StyleTransferSampleContext{Models(), nullptr});
    // Pictures, views and the program are all assigned before the first Step, the frame in which
    // the models are expected to be created.
    style.styleImage = env_->Upload(White(16, 16));
    style.preview = &preview;
    style.compute = device.LoadComputeProgram("StyleTransfer");
    style.statusLabel = &status;
    auto& output = View("OutputImage");
    auto& size = Label("SizeText");
    auto& super = scenes_.CreateObject("Super").AddComponent<SuperResolutionSample>(Models());
    super.inputTex = env_->Upload(White(50, 50));
    super.outputImage = &output;
    super.statusLabel = &size;
    Step();
    // The status text is added to the failure message, because a screen reports there which file
    // it did not find.
    ASSERT_NE(style.styleTransfer(), nullptr) << status.text();
    // The frame is passed in by hand, so the test needs no camera. The preview must then show the
    // model's own result texture, not a copy.
    style.OnCameraFrame(env_->Upload(White(16, 16)));
    EXPECT_EQ(preview.texture(), style.styleTransfer()->resultTexture());
    ASSERT_NE(super.superResolution(), nullptr) << size.text();
    // Four times the size in each direction, so the text checks that the model's real output size
    // is shown.
    EXPECT_EQ(size.text(), "50 x 50 -> 200 x 200");
    EXPECT_TRUE(output.texture().valid());
    EXPECT_TRUE(super.superResolution()->lastInvokeWasDirect());
}

// Runs the GPU demo with OpenGL Core as the graphics API, for which the screen has to report that
// binding is off and still produce its picture.
TEST_F(VisionSamplesTest, GpuBindScreenShowsBindingOffAndRunsEveryFrame) {
    Write("meet/segm_lite_v509_128x128_float16_quant.tflite", visiontest::SegmentationModel());
    platform::gfx::GraphicsDevice& device = env_->device();
    auto& info = Label("InfoText");
    auto& output = View("OutputImage");
    auto& gpu = scenes_.CreateObject("Gpu").AddComponent<GpuBindSample>(GpuBindSampleContext{
            {files(), factory_, device, GraphicsApi::OPENGL_CORE}, env_->tasks()});
    // This input is a picture in memory, while the other screens are given an uploaded texture.
    gpu.inputTex = White(16, 16);
    gpu.infoLabel = &info;
    gpu.outputImage = &output;
    // Only the post-processing program is supplied; the other three places stay empty in this run.
    gpu.programs = {{}, {}, device.LoadComputeProgram("GpuBindPostProcess"), {}};
    Step(5);
    EXPECT_EQ(info.text(), "Binding Off");
    ASSERT_NE(gpu.segmentation(), nullptr);
    // Five frames are stepped and three runs required, which leaves two frames for starting up.
    EXPECT_GE(gpu.framesRun(), 3);
    EXPECT_EQ(output.texture(), gpu.segmentation()->outputTex());
}

}  // namespace
}  // namespace vision
