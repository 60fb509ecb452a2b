// Scene builders of the style transfer, super resolution, video classification and GPU-bound
// segmentation demo screens.
#include "app/scenes/demo_screens/vision_model_screens.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <utility>
#include <vector>

#include "app/scenes/demo_screens/camera_screen_kit.h"
#include "app/scenes/demo_screens/demo_screen_kit.h"
#include "platform/gfx/unique_handles.h"
#include "platform/log.h"
#include "platform/scene/component.h"
#include "vision/gpu_bind_sample.h"
#include "vision/pose_samples.h"
#include "vision/style_transfer_sample.h"
#include "vision/super_resolution_sample.h"
#include "vision/video_classification_sample.h"

namespace app::demo_screens {

namespace pui = platform::ui;

namespace {

// Builds the screens whose models work on pictures, and draws a fixed picture for use when there
// is no camera. A builder lays out its views and label, leaves with a message if the renderer is
// lacking, then creates the sample and sets its fields. Frames reach the style and video samples
// from the feed OpenCamera adds or, without a camera, from a PictureFeeder that repeats one
// texture. Textures made through SceneTextures belong to the screen, so the samples and views hold
// plain handles to them. ModelServices may be called only after CanRunModels has returned true.
constexpr float VIEW_SIZE = 860.0f;

/// Owns the screen's textures; they go with the screen.
class SceneTextures : public platform::Component {
public:
    // The device is held by reference and is needed again when the textures are released, so it
    // must outlive this component.
    explicit SceneTextures(platform::gfx::TextureDevice& device) : device_(device) {}

    // Uploads the picture into a texture of the same size and keeps the owning handle. The
    // returned handle is a borrowed one: it is valid until OnDestroy, and the caller must not
    // release it.
    platform::gfx::TextureHandle Add(const platform::gfx::Image& image) {
        auto texture = device_.CreateTexture(
                platform::gfx::TextureDesc::Texture(image.width, image.height));
        device_.WritePixels(texture, std::as_bytes(std::span(image.pixels)));
        textures_.emplace_back(device_, texture);
        return texture;
    }

protected:
    // Clearing the vector destroys the owning handles, which gives the textures back to the
    // device; handles returned by Add are dead from here on.
    void OnDestroy() override { textures_.clear(); }

private:
    platform::gfx::TextureDevice& device_;
    std::vector<platform::gfx::UniqueTexture> textures_;
};

/// Without a camera: hands the fixed picture to the screen once per frame.
class PictureFeeder : public platform::Component {
public:
    // The callback must not be empty, since Update calls it without a check and an empty
    // std::function throws.
    PictureFeeder(platform::gfx::TextureHandle picture,
            std::function<void(platform::gfx::TextureHandle)> frame)
            : picture_(picture), frame_(std::move(frame)) {}

protected:
    void Update() override { frame_(picture_); }

private:
    platform::gfx::TextureHandle picture_;
    std::function<void(platform::gfx::TextureHandle)> frame_;
};

// Dereferences the converters and the device, both of which may be null in DemoScreenServices, so
// CanRunModels has to come first.
ml::ImageModelServices ModelServices(const DemoScreenServices& services) {
    return {services.files, services.interpreters, *services.converters, *services.device,
            services.device, &services.tasks};
}

pui::RawImage& MakeView(platform::SceneManager& scenes, const std::string& name,
        platform::Transform& root, const content::Place& place) {
    return content::MakeUIObject(scenes, name, root, place).AddComponent<pui::RawImage>();
}

// The text is centred at the top of a 960 by 420 box, so short and long messages start at the same
// height y.
pui::Text& MakeStatus(platform::SceneManager& scenes, platform::Transform& root,
        const std::string& name, float y) {
    auto& label = content::MakeLabel(scenes, name, root, FromTop(y, 960, 420), "", 36);
    label.SetAlignment(pui::TextAnchor::UPPER_CENTER);
    return label;
}

// The camera when there is one: its feed (playing with the screen) shows the frames in `view`
// when given; null without a camera.
platform::CameraSource* OpenCamera(const DemoScreenServices& services, platform::Transform& root,
        pui::RawImage* view, pui::Text& status) {
    // An empty std::function tests as false, which is how a missing camera is expressed.
    if (!services.openCamera) return nullptr;
    // The feed is a component of the canvas object, so it goes when the screen goes, and the
    // returned source must not be used after that. The view may be null, as in the style transfer
    // screen, where the sample gets the preview instead.
    auto& feed = root.gameObject().AddComponent<CameraFeed>(services.openCamera());
    feed.view = view;
    feed.status = &status;
    return &feed.source();
}

// True when the screen can run its models; otherwise the label says why.
bool CanRunModels(const DemoScreenServices& services, pui::Text& label) {
    // Both are tested because ModelServices dereferences both.
    if (services.device && services.converters) return true;
    label.SetText("No renderer: the models' pictures cannot be made here.");
    return false;
}

// A compute program of the shader folder, or none (the processor draws) when it cannot load.
platform::gfx::ComputeProgramHandle LoadProgram(
        platform::gfx::GraphicsDevice& device, const char* name) {
    // A program that fails to load costs only itself: the failure is logged and an empty handle
    // returned, so the builder can carry on.
    try {
        return device.LoadComputeProgram(name);
    } catch (const std::exception& error) {
        platform::LogError(std::string("compute program ") + name + ": " + error.what());
        return {};
    }
}

}  // namespace

// Draws a vertical colour gradient with a simple figure in front, purely from the pixel position,
// so equal sizes give equal pictures. Positions are fractions of the width and height, so the
// figure scales with the picture, from 50 by 50 up to 384 by 384 in the calls here.
platform::gfx::Image DemoPicture(int width, int height) {
    platform::gfx::Image image{width, height, platform::gfx::TextureFormat::RGBA8, {}};
    // The cast comes first so that the product is computed in size_t and not in int. A 50 by 50
    // picture takes 10000 bytes.
    image.pixels.resize(static_cast<std::size_t>(width) * height * 4);
    for (int row = 0; row < height; ++row) {
        // Stored bottom-up: v is 0 at the top of the picture.
        const float v = 1.0f - (static_cast<float>(row) + 0.5f) / static_cast<float>(height);
        for (int x = 0; x < width; ++x) {
            // The half pixel samples at the pixel's centre: at width 50, u runs from 0.01 to 0.99,
            // the same distance from both edges.
            const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(width);
            // Runs from about (90, 150, 230) at the top to (210, 210, 100) at the bottom.
            float r = 90 + 120 * v, g = 150 + 60 * v, b = 230 - 130 * v;
            // A head and a body in the middle.
            const float head = std::hypot(u - 0.5f, (v - 0.28f) * 1.2f);
            // The body covers 0.36 to 0.64 of the width and 0.38 to 0.9 of the height. The head's
            // vertical distance is stretched by 1.2, so its radius of 0.1 reaches only about 0.083
            // down from 0.28, to 0.363, just above the body.
            const bool body = std::abs(u - 0.5f) < 0.14f && v > 0.38f && v < 0.9f;
            if (head < 0.1f || body) {
                r = 200;
                g = 120;
                b = 90;
            }
            // Rows are packed without padding at four bytes a pixel, with the bottom row first.
            std::uint8_t* p = image.pixels.data() + (static_cast<std::size_t>(row) * width + x) * 4;
            // Converting a float outside 0 to 255 to a byte is undefined in C++. The present
            // colours stay in range; the clamp keeps that true if the formulas change.
            p[0] = static_cast<std::uint8_t>(std::clamp(r, 0.0f, 255.0f));
            p[1] = static_cast<std::uint8_t>(std::clamp(g, 0.0f, 255.0f));
            p[2] = static_cast<std::uint8_t>(std::clamp(b, 0.0f, 255.0f));
            p[3] = 255;
        }
    }
    return image;
}

void BuildMoveNetMultiPoseScene(
        platform::SceneManager& scenes, const DemoScreenServices& services) {
    auto screen = MakeCameraScreen(
            scenes, services, "MoveNet multi-pose", {MOVENET_MULTIPOSE_MODEL_FILE});
    // Without a camera screen there is no context to build the sample from, so nothing more is
    // wired.
    if (!screen) return;
    auto& sample = screen->screen.AddComponent<vision::MoveNetMultiPoseSample>(screen->context);
    // The same model name is given to MakeCameraScreen above, so a change of model has to be made
    // in both places.
    sample.options.modelPath = MOVENET_MULTIPOSE_MODEL_FILE;
    sample.cameraView = &screen->cameraView;
    sample.runBackground = true;
}

void BuildStyleTransferScene(platform::SceneManager& scenes, const DemoScreenServices& services) {
    auto& root = MakeDemoScreen(scenes, "Style transfer");
    auto& preview = MakeView(scenes, "Preview", root, FromTop(300, VIEW_SIZE, VIEW_SIZE));
    auto& status = MakeStatus(scenes, root, "StatusText", 1250);
    if (!CanRunModels(services, status)) return;
    auto& textures = root.gameObject().AddComponent<SceneTextures>(*services.device);
    // Opened before the sample because the sample's context takes the camera pointer. A null
    // pointer there goes with the PictureFeeder at the end.
    platform::CameraSource* camera = OpenCamera(services, root, nullptr, status);
    auto& sample =
            scenes.CreateObject("StyleTransferSample")
                    .AddComponent<vision::StyleTransferSample>(
                            vision::StyleTransferSampleContext{ModelServices(services), camera});
    // The style picture (scene data): the fixed picture turned into bold stripes.
    platform::gfx::Image style = DemoPicture(256, 256);
    // Swaps red and blue in every other band of 16 columns: column 5 is in band 0 and is swapped,
    // column 20 is in band 1 and is kept. A top pixel of about (90, 150, 230) turns into (230,
    // 150, 90). The 256 in the column formula must equal the picture's width, or the stripes would
    // slant.
    for (std::size_t i = 0; i < style.pixels.size(); i += 4) {
        const std::size_t x = (i / 4) % 256;
        if ((x / 16) % 2 == 0) std::swap(style.pixels[i], style.pixels[i + 2]);
    }
    sample.styleImage = textures.Add(style);
    sample.preview = &preview;
    sample.compute = LoadProgram(*services.device, "StyleTransfer");
    sample.statusLabel = &status;
    // Stands in for the camera by handing the same texture to the sample's frame handler on each
    // update. The lambda holds the sample by reference, so the feeder must not run after the
    // sample is gone.
    if (!camera) {
        const auto picture = textures.Add(DemoPicture(384, 384));
        scenes.CreateObject("PictureFeeder")
                .AddComponent<PictureFeeder>(
                        picture, [&sample](platform::gfx::TextureHandle frame) {
                            sample.OnCameraFrame(frame);
                        });
    }
}

void BuildSuperResolutionScene(platform::SceneManager& scenes, const DemoScreenServices& services) {
    auto& root = MakeDemoScreen(scenes, "Super resolution");
    auto& input = MakeView(scenes, "InputImage", root, FromTop(300, 200, 200));
    auto& output = MakeView(scenes, "OutputImage", root, FromTop(560, 800, 800));
    auto& status = MakeStatus(scenes, root, "StatusText", 1420);
    if (!CanRunModels(services, status)) return;
    auto& textures = root.gameObject().AddComponent<SceneTextures>(*services.device);
    // One texture serves both as the input shown on screen and as the model's input, so the two
    // cannot differ. This screen opens no camera and needs no feeder.
    const auto picture = textures.Add(DemoPicture(50, 50));
    input.SetTexture(picture);
    auto& sample = scenes.CreateObject("SuperResolutionSample")
                           .AddComponent<vision::SuperResolutionSample>(ModelServices(services));
    sample.fileName = SUPER_RESOLUTION_MODEL_FILE;
    sample.inputTex = picture;
    sample.outputImage = &output;
    sample.compute = LoadProgram(*services.device, "SuperResolution");
    sample.statusLabel = &status;
}

void BuildVideoClassificationScene(
        platform::SceneManager& scenes, const DemoScreenServices& services) {
    auto& root = MakeDemoScreen(scenes, "Video classification");
    auto& view = MakeView(scenes, "CameraView", root, FromTop(300, 640, 640));
    auto& reset = content::MakeButton(scenes, "ResetBtn", root, FromTop(1000, 400, 110), "Reset");
    auto& result = MakeStatus(scenes, root, "ResultText", 1150);
    if (!CanRunModels(services, result)) return;
    auto& sample =
            scenes.CreateObject("VideoClassificationSample")
                    .AddComponent<vision::VideoClassificationSample>(ModelServices(services));
    sample.options.modelPath = VIDEO_CLASSIFICATION_MODEL_FILE;
    const auto labels = services.files.StreamingAssetsPath() / VIDEO_CLASSIFICATION_LABEL_FILE;
    // Labels are optional: if the file is absent or cannot be read, options.labels keeps its
    // default and the screen is still built.
    if (services.files.Exists(labels)) {
        try {
            sample.options.labels = services.files.ReadText(labels);
        } catch (const std::exception& error) {
            platform::LogError(std::string("video classification labels: ") + error.what());
        }
    }
    sample.resultLabel = &result;
    // The reset button clears through the sample, which is captured by reference and lives in the
    // same scene.
    reset.onClick.AddListener([&sample] { sample.ResetStates(); });
    // The scene connects the frames to the screen's handler (the feed and its listener go with
    // the screen).
    if (platform::CameraSource* camera = OpenCamera(services, root, &view, result)) {
        // Here the builder subscribes the sample itself, unlike style transfer, where the camera
        // is passed in the sample's context.
        camera->textureUpdated.AddListener(
                [&sample](platform::gfx::TextureHandle frame) { sample.Invoke(frame); });
        // Leaving here keeps the fixed picture from being fed alongside the camera, so the sample
        // has one source of frames.
        return;
    }
    auto& textures = root.gameObject().AddComponent<SceneTextures>(*services.device);
    const auto picture = textures.Add(DemoPicture(172, 172));
    // The feeder passes frames to the sample only, so the view is given the picture once here;
    // with a camera the feed fills it.
    view.SetTexture(picture);
    scenes.CreateObject("PictureFeeder")
            .AddComponent<PictureFeeder>(picture,
                    [&sample](platform::gfx::TextureHandle frame) { sample.Invoke(frame); });
}

void BuildGpuBindScene(platform::SceneManager& scenes, const DemoScreenServices& services) {
    auto& root = MakeDemoScreen(scenes, "GPU binding");
    auto& output = MakeView(scenes, "OutputImage", root, FromTop(300, VIEW_SIZE, VIEW_SIZE));
    auto& info = MakeStatus(scenes, root, "InfoText", 1250);
    // Tests the device alone and not CanRunModels, because this sample's context takes no
    // converters.
    if (!services.device) {
        info.SetText("No renderer: the GPU-bound demo cannot run here.");
        return;
    }
    platform::gfx::GraphicsDevice& device = *services.device;
    auto& sample = scenes.CreateObject("GpuBindSample")
                           .AddComponent<vision::GpuBindSample>(vision::GpuBindSampleContext{
                                   {services.files, services.interpreters, device,
                                           vision::GraphicsApi::OPENGL_CORE},
                                   services.tasks});
    // This sample takes the picture itself and not a texture handle, so the screen has no
    // SceneTextures.
    sample.inputTex = DemoPicture(128, 128);
    sample.outputImage = &output;
    sample.infoLabel = &info;
    // The programs are matched by position: pre-process, its padded variant, post-process, its
    // padded variant. Braces evaluate them in that order, and one that fails to load leaves an
    // empty handle in its own place without shifting the others.
    sample.programs = {LoadProgram(device, "GpuBindPreProcess"),
            LoadProgram(device, "GpuBindPreProcessPadded"),
            LoadProgram(device, "GpuBindPostProcess"),
            LoadProgram(device, "GpuBindPostProcessPadded")};
}

}  // namespace app::demo_screens
