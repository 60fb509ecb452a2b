// The demo screens' scenes.
#include "app/scenes/demo_screens/demo_screens.h"

#include "app/scenes/demo_screens/camera_screens.h"
#include "app/scenes/demo_screens/demo_screen_kit.h"
#include "app/scenes/demo_screens/digit_pad_screen.h"
#include "app/scenes/demo_screens/text_screens.h"
#include "app/scenes/demo_screens/vision_model_screens.h"
#include "demo/go_to_scene_button.h"
#include "demo/index_sample.h"

namespace app::demo_screens {

namespace pui = platform::ui;

namespace {

// Keeps the table of demo screens and registers one scene for each, plus an index scene that links
// to them. DemoScreens() is the single list behind the index buttons, the registration and the
// name lookup, so its order is the button order and its paths are the scene keys.
// RegisterDemoScreens gives the manager a lambda per scene that calls the builder with its own
// copy of the services. In the index, IndexSample gets a template button and a parent, and
// ColumnLayout on that parent spaces the children by ROW_HEIGHT.
constexpr float ROW_HEIGHT = 140.0f;  // canvas units per index button

/// Lays the children out as a column from the top, one row each, in child order.
class ColumnLayout : public platform::Component {
public:
    // Recomputes the positions on each late update, so children added or removed at run time need
    // no extra call. Row i sits at -140 * i, which puts the third child at -280. A child without a
    // rect transform is not moved but still takes up a row.
    void LateUpdate() override {
        platform::Transform& column = transform();
        for (std::size_t i = 0; i < column.childCount(); ++i) {
            if (auto* rect = column.GetChild(i).gameObject().rectTransform()) {
                rect->SetAnchoredPosition({0.0f, -ROW_HEIGHT * static_cast<float>(i)});
            }
        }
    }
};

/// The index: a column of buttons, one per demo screen, made by IndexSample from a template.
void BuildIndexScene(platform::SceneManager& scenes, const DemoScreenServices& services) {
    // Calls MakeDemoCanvas directly because MakeDemoScreen would add a back button leading to the
    // index itself.
    auto& root = MakeDemoCanvas(scenes, "Demos", services.backScene);
    auto& list = content::MakeUIObject(scenes, "List", root, FromTop(320, 900, 1500));
    list.AddComponent<ColumnLayout>();

    // The template: a button whose caption follows its GoToSceneButton's display name.
    auto& prefab = scenes.CreateTemplate("SceneButton", true);
    // Anchored and pivoted at the top centre, so the offset ColumnLayout sets is the distance down
    // to the button's top edge. The height of 120 in a row of 140 leaves a gap of 20.
    auto& button = content::MakeButton(scenes, "Button", prefab.transform(),
            {{0.5f, 1.0f}, {0.5f, 1.0f}, {860, ROW_HEIGHT - 20.0f}, {0, 0}}, " ");
    auto* label = button.transform().Find("Text");
    auto& go = button.gameObject().AddComponent<demo::GoToSceneButton>();
    go.label = label ? label->gameObject().GetComponent<pui::Text>() : nullptr;

    auto& index = scenes.CreateObject("IndexSample")
                          .AddComponent<demo::IndexSample>(demo::IndexSampleContext{
                                  .permissions = services.permissions, .tasks = services.tasks});
    // The parent must be the object that carries ColumnLayout, as the layout moves only its own
    // children.
    index.parent = &list.transform();
    index.buttonPrefab = &button.gameObject();
    for (const DemoScreen& screen : DemoScreens())
        index.scenes.push_back({screen.displayName, screen.path});
}

}  // namespace

const std::vector<DemoScreen>& DemoScreens() {
    // Built on the first call and kept until the program ends, so references into the list stay
    // valid.
    static const std::vector<DemoScreen> screens = {
            {"Face detection", "Scenes/Demo/FaceDetection", BuildFaceDetectionScene},
            {"Face mesh", "Scenes/Demo/FaceMesh", BuildFaceMeshScene},
            {"Hand tracking", "Scenes/Demo/HandTracking", BuildHandTrackingScene},
            {"Semantic segmentation (DeepLab)", "Scenes/Demo/DeepLab", BuildDeepLabScene},
            {"Selfie segmentation", "Scenes/Demo/Selfie", BuildSelfieScene},
            {"Object detection (SSD)", "Scenes/Demo/Ssd", BuildSsdScene},
            {"PoseNet", "Scenes/Demo/PoseNet", BuildPoseNetScene},
            {"MoveNet", "Scenes/Demo/MoveNet", BuildMoveNetScene},
            {"MoveNet multi-pose", "Scenes/Demo/MoveNetMultiPose", BuildMoveNetMultiPoseScene},
            {"Text classification", "Scenes/Demo/TextClassification", BuildTextClassificationScene},
            {"Question answering (BERT)", "Scenes/Demo/Bert", BuildBertScene},
            {"Smart reply", "Scenes/Demo/SmartReply", BuildSmartReplyScene},
            {"Digit drawing pad", "Scenes/Demo/DigitPad", BuildDigitPadScene},
            {"Style transfer", "Scenes/Demo/StyleTransfer", BuildStyleTransferScene},
            {"Super resolution", "Scenes/Demo/SuperResolution", BuildSuperResolutionScene},
            {"Video classification", "Scenes/Demo/VideoClassification",
                    BuildVideoClassificationScene},
            {"GPU-bound segmentation", "Scenes/Demo/GpuBind", BuildGpuBindScene},
    };
    return screens;
}

void RegisterDemoScreens(platform::SceneManager& scenes, const DemoScreenServices& services) {
    scenes.RegisterScene(DEMO_INDEX_SCENE,
            [services](platform::SceneManager& s) { BuildIndexScene(s, services); });
    // Each lambda copies the builder and the services. The copied struct still refers to the same
    // service objects, while its strings, path and camera function are copies of their own.
    for (const DemoScreen& screen : DemoScreens()) {
        scenes.RegisterScene(
                screen.path, [services, build = screen.build](platform::SceneManager& s) {
                    build(s, services);
                });
    }
}

std::string FindDemoScene(const std::string& name) {
    // Accepts the full path or the part after the last slash, with case mattering: for
    // "Scenes/Demo/Bert" the slash is at 11, so substr(12) gives "Bert". Without a slash rfind
    // returns npos, adding 1 wraps to 0, and the whole path is compared.
    auto matches = [&name](const std::string& path) {
        return path == name || path.substr(path.rfind('/') + 1) == name;
    };
    // The index is tried before the table, so it wins if a short name fits both.
    if (matches(DEMO_INDEX_SCENE)) return DEMO_INDEX_SCENE;
    for (const DemoScreen& screen : DemoScreens()) {
        if (matches(screen.path)) return screen.path;
    }
    return "";
}

}  // namespace app::demo_screens
