// Builders and components of the demo screens.
#include "app/scenes/demo_scene.h"

#include <cmath>
#include <string>

#include "platform/frame_loop.h"
#include "platform/log.h"
#include "platform/tasks.h"
#include "platform/ui/canvas.h"
#include "platform/ui/graphic.h"
#include "platform/ui/selectable.h"
#include "platform/ui/text.h"

namespace app::scenes {
namespace {

namespace pui = platform::ui;

/// Turns its object about a local axis at a fixed speed.
class Spinner : public platform::Cloneable<Spinner> {
public:
    // The loop is only referred to, so it must outlive the component, which reads it in every
    // Update.
    explicit Spinner(const platform::FrameLoop& loop) : loop_(&loop) {}

    platform::Vector3 axis{0.0f, 1.0f, 0.0f};
    // A negative value turns the other way and zero holds the object still.
    float degreesPerSecond = 90.0f;

protected:
    // Scaling by the frame's duration keeps the speed independent of the frame rate: at 90 degrees
    // per second a frame of 0.02 s turns the object 1.8 degrees.
    void Update() override { transform().Rotate(axis, degreesPerSecond * loop_->DeltaTime()); }

private:
    const platform::FrameLoop* loop_;
};

/// Counts frames for as long as it lives; it survives scene loads.
class FrameCounter : public platform::Cloneable<FrameCounter> {
public:
    // Read by Goodbye, after the scene change, to report how long the object carrying this
    // component has lived.
    int frames = 0;

protected:
    void Update() override { ++frames; }
};

/// The demo screen's controller.
class DemoController : public platform::Component {
public:
    // DemoServices holds two references, so the stored copy still refers to the caller's loop and
    // scheduler.
    explicit DemoController(const DemoServices& services) : services_(services) {}

    // These four pointers are not owned. BuildDemo fills them in after adding the component, and
    // Start uses the button and the label without a null check, so all must be set before it runs.
    pui::Button* spawnButton = nullptr;
    pui::Text* status = nullptr;
    platform::GameObject* markerTemplate = nullptr;
    platform::Transform* turntable = nullptr;

    // Runs once per click of the button. The count goes up first, so names start at Marker_1, and
    // Run sees the click when it next tests the count.
    void GoSpawn() {
        ++clicks_;
        auto& copy = gameObject().sceneManager().Instantiate(*markerTemplate, turntable);
        copy.SetName("Marker_" + std::to_string(clicks_));
        // The position is relative to the turntable, so copies line up along its x axis and are
        // carried round with it: the first sits at 1.5, the second at 3.0.
        copy.transform().SetLocalPosition({1.5f * static_cast<float>(clicks_), 0.0f, 0.0f});
        status->SetText("<b>Copies:</b> " + std::to_string(clicks_));
        platform::LogInfo("button clicked: 'Btn_Spawn' made '" + copy.name() + "' under '" +
                turntable->gameObject().name() + "' (frame " +
                std::to_string(services_.loop.FrameCount()) + ")");
    }

protected:
    void Start() override {
        spawnButton->onClick.AddListener([this] { GoSpawn(); });
        // The height is measured on the text BuildDemo has set, before a click replaces it with
        // the shorter count.
        float height = status->preferredHeight();
        platform::LogInfo("demo screen started: label 'Status' wraps to a preferred height of " +
                std::to_string(static_cast<int>(std::lround(height))) + " units");
        // Run uses this component's members across its waits, so the task is tied to the
        // component's cancellation token and does not resume on a destroyed screen.
        task_ = services_.tasks.Start(Run(), destroyCancellationToken());
    }

    void OnDestroy() override {
        // The y angle is an orientation, not a total of turns made. The task handle tells whether
        // Run reached its end or was stopped part way.
        platform::LogInfo("demo screen destroyed: 'Turntable' had turned to " +
                std::to_string(static_cast<int>(std::lround(turntable->localEulerAngles().y))) +
                " degrees about y; its frame task is " +
                std::string(task_.IsDone() ? "done" : "cancelled with the screen"));
    }

private:
    // Suspends at each co_await and continues on a later frame, so the waits do not block the
    // frame loop.
    platform::Task<> Run() {
        co_await platform::WaitSeconds(1.0);
        platform::LogInfo("frame task finished waiting 1 s of frame time (frame " +
                std::to_string(services_.loop.FrameCount()) + ")");
        // The condition tests the running count rather than a click event, so a click made during
        // the first second is not lost: the wait then ends without another one.
        co_await platform::WaitUntil([this] { return clicks_ > 0; });
        platform::LogInfo("frame task saw the click; loading 'Goodbye'");
        // This is the last step on purpose, as the load replaces the screen this coroutine belongs
        // to.
        gameObject().sceneManager().LoadScene("Goodbye");
    }

    DemoServices services_;
    int clicks_ = 0;
    platform::TaskHandle<> task_;
};

/// The goodbye screen: reports the survivor and ends the loop.
class Goodbye : public platform::Component {
public:
    explicit Goodbye(platform::FrameLoop& loop) : loop_(&loop) {}

protected:
    void Start() override {
        auto& scenes = gameObject().sceneManager();
        // Builds a quoted list: roots named A and B give 'A', 'B'. The empty test leaves the comma
        // out before the first name.
        std::string roots;
        for (platform::GameObject* root : scenes.rootObjects()) {
            roots += (roots.empty() ? "'" : ", '") + root->name() + "'";
        }
        platform::LogInfo("scene 'Goodbye' started; root objects: " + roots);
        // The counter exists only if the demo screen was built earlier, so the lookup may find
        // nothing. BuildDemo adds a FrameCounter whenever it creates this object, which is why the
        // component is used unchecked.
        if (auto* app = scenes.FindObject("AppRoot")) {
            platform::LogInfo("survivor 'AppRoot' counted " +
                    std::to_string(app->GetComponent<FrameCounter>()->frames) + " frames");
        }
        loop_->RequestQuit();
    }

private:
    platform::FrameLoop* loop_;
};

void BuildDemo(platform::SceneManager& scenes, const DemoServices& services) {
    // The object outlives scene loads, so building the demo a second time must find the existing
    // one. Without the test there would be two counters, and the running count would be split.
    if (!scenes.FindObject("AppRoot")) {
        auto& app = scenes.CreateObject("AppRoot");
        app.AddComponent<FrameCounter>();
        scenes.DontDestroyOnLoad(app);
    }

    auto& turntable = scenes.CreateObject("Turntable");
    turntable.AddComponent<Spinner>(services.loop);
    for (int i = 0; i < 2; ++i) {
        auto& moon = scenes.CreateObject("Moon_" + std::to_string(i), &turntable.transform());
        // The moons sit 2 and 3 units along the turntable's z axis and, as its children, circle it
        // once every 4 seconds while tipping about their own x axis at 45 and 90 degrees per
        // second.
        moon.transform().SetLocalPosition({0.0f, 0.0f, 2.0f + static_cast<float>(i)});
        auto& spin = moon.AddComponent<Spinner>(services.loop);
        spin.axis = {1.0f, 0.0f, 0.0f};
        spin.degreesPerSecond = 45.0f * static_cast<float>(i + 1);
    }

    // A template is the source for GoSpawn's copies. Its spinner and its child Tip are set up here
    // once, so each copy starts with them.
    auto& marker = scenes.CreateTemplate("Marker");
    marker.AddComponent<Spinner>(services.loop).degreesPerSecond = 180.0f;
    scenes.CreateObject("Tip", &marker.transform()).transform().SetLocalPosition({0, 0.5f, 0});

    auto& canvasObject = scenes.CreateUIObject("Canvas");
    auto& scaler = canvasObject.AddComponent<pui::CanvasScaler>();
    scaler.uiScaleMode = pui::ScaleMode::SCALE_WITH_SCREEN_SIZE;
    scaler.referenceResolution = {1080.0f, 1920.0f};
    // A match of 1 scales by height alone: a screen 960 pixels high gives 960 / 1920 = 0.5 pixels
    // per canvas unit, whatever its width.
    scaler.matchWidthOrHeight = 1.0f;
    canvasObject.AddComponent<pui::Canvas>();

    auto& buttonObject = scenes.CreateUIObject("Btn_Spawn", &canvasObject.transform());
    // Both anchors lie at the bottom centre, so the offset of 200 units is measured up from the
    // lower edge of the canvas.
    buttonObject.rectTransform()->SetAnchors({0.5f, 0.0f});
    buttonObject.rectTransform()->SetSizeDelta({400.0f, 160.0f});
    buttonObject.rectTransform()->SetAnchoredPosition({0.0f, 200.0f});
    auto& buttonImage = buttonObject.AddComponent<pui::Image>();
    buttonImage.SetType(pui::ImageType::SLICED);
    auto& button = buttonObject.AddComponent<pui::Button>();
    button.SetTargetGraphic(&buttonImage);

    auto& statusObject = scenes.CreateUIObject("Status", &canvasObject.transform());
    statusObject.rectTransform()->SetAnchors({0.5f, 1.0f});
    // With pivot and anchor both at the top centre, the label hangs down from the upper edge and
    // stays centred.
    statusObject.rectTransform()->SetPivot({0.5f, 1.0f});
    statusObject.rectTransform()->SetSizeDelta({600.0f, 100.0f});
    auto& status = statusObject.AddComponent<pui::Text>();
    status.SetFontSize(40);
    // Keeps the label out of pointer hit tests, so it cannot take a click meant for something
    // beneath it.
    status.SetRaycastTarget(false);
    status.SetText("Tap <b>Btn_Spawn</b> to copy the marker template under the turntable");

    auto& controllerObject = scenes.CreateObject("DemoController");
    auto& controller = controllerObject.AddComponent<DemoController>(services);
    controller.spawnButton = &button;
    controller.status = &status;
    controller.markerTemplate = &marker;
    controller.turntable = &turntable.transform();
}

void BuildGoodbye(platform::SceneManager& scenes, platform::FrameLoop& loop) {
    scenes.CreateObject("Goodbye").AddComponent<Goodbye>(loop);
}

}  // namespace

void RegisterDemoScenes(platform::SceneManager& scenes, const DemoServices& services) {
    // The services are captured by value because the builder runs later, when the caller's struct
    // may be gone. The loop and scheduler it refers to must still exist then.
    scenes.RegisterScene(
            DEMO_SCENE, [services](platform::SceneManager& s) { BuildDemo(s, services); });
    scenes.RegisterScene(GOODBYE_SCENE,
            [services](platform::SceneManager& s) { BuildGoodbye(s, services.loop); });
}

}  // namespace app::scenes
