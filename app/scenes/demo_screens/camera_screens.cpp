// Scene builders of the camera demo screens.
#include "app/scenes/demo_screens/camera_screens.h"

#include <cmath>
#include <cstdint>
#include <span>

#include "app/scenes/demo_screens/camera_screen_kit.h"
#include "app/scenes/demo_screens/demo_screen_kit.h"
#include "facehand/face_detection_sample.h"
#include "facehand/face_mesh_sample.h"
#include "facehand/hand_tracking_sample.h"
#include "vision/pose_samples.h"
#include "vision/segmentation_samples.h"
#include "vision/ssd_sample.h"

namespace app::demo_screens {

namespace pui = platform::ui;

namespace {

// The texture painted on the face mesh: a translucent grid over the face's UV square, denser
// lines every eighth, so that the mesh's texture coordinates show.
platform::gfx::TextureHandle MakeFacePaint(platform::gfx::RenderDevice& device) {
    // A side of 256 keeps every column and row number within 0 to 255, so `x` and `y` can be
    // stored as colour bytes without scaling. With a larger side the casts below would wrap round.
    constexpr int SIZE = 256;
    platform::gfx::Image image;
    image.width = image.height = SIZE;
    // Four bytes a pixel, 256 × 256 × 4 = 262144 in all. The cast comes first so that the product
    // is worked out in `std::size_t` and not in `int`.
    image.pixels.assign(static_cast<std::size_t>(SIZE) * SIZE * 4, 0);
    for (int y = 0; y < SIZE; ++y) {
        for (int x = 0; x < SIZE; ++x) {
            // Lines are two texels wide and start every 16: columns 0 and 1 are line, 2 to 15
            // fill, 16 and 17 line again. As 256 is a multiple of 16, the pattern also fits
            // together where opposite edges meet.
            const bool line = x % 16 < 2 || y % 16 < 2;
            std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * SIZE + x) * 4];
            // Red follows x and blue follows y, so a colour seen on the mesh tells its place in
            // the texture. The texel at x = 64, y = 128 starts at byte (128 × 256 + 64) × 4 =
            // 131328 and, lying on a line, becomes 64, 200, 128, 220.
            p[0] = static_cast<std::uint8_t>(x);
            p[1] = 200;
            p[2] = static_cast<std::uint8_t>(y);
            p[3] = line ? 220 : 70;
        }
    }
    const platform::gfx::TextureHandle texture =
            device.CreateTexture(platform::gfx::TextureDesc::Texture(SIZE, SIZE));
    device.WritePixels(texture, std::as_bytes(std::span(image.pixels)));
    // The plain handle passes to the caller, which has to put it under an owner;
    // `BuildFaceMeshScene` gives it to the overlay's `textures`.
    return texture;
}

}  // namespace

// The other builders follow the same steps. `MakeCameraScreen` gets every model file the sample
// will open, and when it returns nothing the builder stops, leaving its message on the status
// line. The sample's fields are filled in after `AddComponent` returns, so its constructor can't
// rely on them.
void BuildFaceDetectionScene(platform::SceneManager& scenes, const DemoScreenServices& services) {
    auto screen = MakeCameraScreen(scenes, services, "Face detection", {FACE_DETECTION_MODEL});
    if (!screen) return;
    auto& sample = screen->screen.AddComponent<facehand::FaceDetectionSample>(screen->context);
    sample.faceModelFile = FACE_DETECTION_MODEL;
    sample.cameraView = &screen->cameraView;
}

void BuildFaceMeshScene(platform::SceneManager& scenes, const DemoScreenServices& services) {
    // Decided before the screen is made, because the chosen file must be in the list
    // `MakeCameraScreen` checks. If neither mesh model is there, the choice falls to
    // `FACE_MESH_MODEL` and the screen reports that one as missing.
    const bool attention =
            services.files.Exists(services.files.StreamingAssetsPath() / FACE_MESH_ATTENTION_MODEL);
    const char* meshModel = attention ? FACE_MESH_ATTENTION_MODEL : FACE_MESH_MODEL;
    auto screen =
            MakeCameraScreen(scenes, services, "Face mesh", {FACE_DETECTION_MODEL, meshModel});
    if (!screen) return;
    // The pointer needs no test: `MakeCameraScreen` gives a screen only when there is a renderer.
    // The segmentation builders rely on the same rule when they load their compute programs.
    platform::gfx::RenderDevice& device = *services.device;
    // The overlay owns the texture and the material, so both last as long as it does. `paint` and
    // `material` refer to elements of its vectors; adding another element to the same vector
    // before their last use could leave them dangling.
    auto& paint = screen->overlay.textures.emplace_back(device, MakeFacePaint(device));
    auto& material = screen->overlay.materials.emplace_back(
            device, device.CreateMaterial(device.FindShader("Unlit/Transparent")));
    device.SetMaterialTexture(material.get(), "_MainTex", paint.get());
    auto& sample = screen->screen.AddComponent<facehand::FaceMeshSample>(screen->context, device);
    sample.faceModelFile = FACE_DETECTION_MODEL;
    sample.faceMeshModelFile = meshModel;
    sample.cameraView = &screen->cameraView;
    sample.croppedView = &MakeSideView(scenes, *screen, "CroppedView");
    // Only the handle is passed on. The overlay keeps the ownership, so it has to stay alive for
    // as long as the sample draws with the material.
    sample.faceMaterial = material.get();
}

void BuildHandTrackingScene(platform::SceneManager& scenes, const DemoScreenServices& services) {
    auto screen =
            MakeCameraScreen(scenes, services, "Hand tracking", {PALM_MODEL, HAND_LANDMARK_MODEL});
    if (!screen) return;
    auto& sample = screen->screen.AddComponent<facehand::HandTrackingSample>(screen->context);
    sample.palmModelFile = PALM_MODEL;
    sample.landmarkModelFile = HAND_LANDMARK_MODEL;
    sample.cameraView = &screen->cameraView;
    sample.debugPalmView = &MakeSideView(scenes, *screen, "DebugPalmView");
    sample.runBackground = true;
}

void BuildDeepLabScene(platform::SceneManager& scenes, const DemoScreenServices& services) {
    auto screen = MakeCameraScreen(scenes, services, "Semantic segmentation", {DEEPLAB_MODEL});
    if (!screen) return;
    auto& sample = screen->screen.AddComponent<vision::DeepLabSample>(screen->context);
    sample.options.modelFile = DEEPLAB_MODEL;
    sample.options.compute = services.device->LoadComputeProgram("DeepLab");
    sample.cameraView = &screen->cameraView;
    sample.outputView = &MakeSideView(scenes, *screen, "OutputView");
}

void BuildSelfieScene(platform::SceneManager& scenes, const DemoScreenServices& services) {
    auto screen = MakeCameraScreen(scenes, services, "Selfie segmentation", {SELFIE_MODEL});
    if (!screen) return;
    auto& sample = screen->screen.AddComponent<vision::SelfieSegmentationSample>(screen->context);
    sample.options.modelFile = SELFIE_MODEL;
    sample.options.compute = services.device->LoadComputeProgram("SelfieSegmentation");
    sample.cameraView = &screen->cameraView;
    sample.outputView = &MakeSideView(scenes, *screen, "OutputView");
}

void BuildSsdScene(platform::SceneManager& scenes, const DemoScreenServices& services) {
    auto screen = MakeCameraScreen(scenes, services, "Object detection", {SSD_MODEL});
    if (!screen) return;
    // The frames are children of a container over the camera view, of its size.
    const platform::RectTransform& view = *screen->cameraView.gameObject().rectTransform();
    // Both anchors sit on the parent's centre, so the size delta is the container's full size and
    // not a margin added to the parent's.
    auto& container = content::MakeUIObject(scenes, "FrameContainer",
            screen->cameraView.gameObject().transform(),
            {{0.5f, 0.5f}, {0.5f, 0.5f}, view.sizeDelta(), {0.0f, 0.0f}});
    // Anchored at the container's centre with the pivot at the upper-left corner.
    auto& prefab = scenes.CreateTemplate("Frame", true);
    // In a container of 1000 × 1000 units, an anchored position of (-500, 500) puts a frame's
    // upper-left corner on the container's upper-left corner. Since the pivot is that corner, a
    // change of size moves only the right and lower edges.
    prefab.rectTransform()->SetAnchors({0.5f, 0.5f});
    prefab.rectTransform()->SetPivot({0.0f, 1.0f});
    // A translucent fill behind the label shows the box.
    auto& fill = scenes.CreateUIObject("Fill", &prefab.transform());
    // Anchors from 0 to 1 with a zero size delta stretch the fill over its parent, so it follows
    // whatever size the frame is given.
    fill.rectTransform()->SetAnchorMin({0.0f, 0.0f});
    fill.rectTransform()->SetAnchorMax({1.0f, 1.0f});
    fill.rectTransform()->SetSizeDelta({0.0f, 0.0f});
    fill.AddComponent<pui::Image>().SetColor({0.1f, 1.0f, 0.2f, 0.25f});
    auto& text = prefab.AddComponent<pui::Text>();
    text.SetFontSize(32);
    text.SetColor({0.1f, 1.0f, 0.2f, 1.0f});
    text.SetAlignment(pui::TextAnchor::UPPER_LEFT);
    auto& sample = screen->screen.AddComponent<vision::SsdSample>(screen->context, services.files);
    sample.options.modelPath = SSD_MODEL;
    sample.frameContainer = container.rectTransform();
    sample.framePrefab = &prefab;
    sample.cameraView = &screen->cameraView;
}

// The view has the region's shape, 481 wide to 353 high: 1000 × 353 / 481 is about 734 canvas
// units. The other builders keep the square default; a model with another input shape needs its
// own `viewSize` here.
void BuildPoseNetScene(platform::SceneManager& scenes, const DemoScreenServices& services) {
    // The model input region of the 353 × 481 model is landscape.
    auto screen = MakeCameraScreen(scenes, services, "PoseNet", {POSENET_MODEL}, {1000, 734});
    if (!screen) return;
    auto& sample = screen->screen.AddComponent<vision::PoseNetSample>(screen->context);
    sample.fileName = POSENET_MODEL;
    sample.cameraView = &screen->cameraView;
    sample.runBackground = true;
}

void BuildMoveNetScene(platform::SceneManager& scenes, const DemoScreenServices& services) {
    auto screen = MakeCameraScreen(scenes, services, "MoveNet", {MOVENET_MODEL});
    if (!screen) return;
    auto& sample = screen->screen.AddComponent<vision::MoveNetSinglePoseSample>(screen->context);
    sample.options.modelPath = MOVENET_MODEL;
    sample.cameraView = &screen->cameraView;
    sample.runBackground = true;
}

}  // namespace app::demo_screens
