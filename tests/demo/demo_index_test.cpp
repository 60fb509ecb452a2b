// The demo index and its screens: the list, each screen reachable and back, the camera
// question, and the sentiment screen on the real model.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/scenes/demo_screens/demo_screens.h"
#include "demo/go_to_scene_button.h"
#include "demo/index_sample.h"
#include "demo/line_drawer.h"
#include "engine/core/core_runtime.h"
#include "engine/gfx/gpu_image_to_tensor_converter.h"
#include "engine/io/camera/ffmpeg_camera_source.h"
#include "engine/io/json/nlohmann_json_parser.h"
#include "engine/scene/scene_runtime.h"
#include "engine/tflite/platform_interpreter.h"
#include "engine/ui/freetype_text_measurer.h"
#include "facehand/hand_tracking_sample.h"
#include "platform/ui/input_field.h"
#include "platform/ui/selectable.h"
#include "platform/ui/text.h"
#include "tests/engine/gfx/headless_device.h"
#include "tests/support/fake_permissions.h"
#include "tests/support/shared_data.h"
#include "tests/vision/built_vision_models.h"
#include "text/text_classification_sample.h"
#include "vision/pose_samples.h"

namespace {

namespace fs = std::filesystem;

/// Engine core, scene runtime and the demo screens, with the streaming-assets folder at
/// `assets` (a scratch folder: the models are linked in by the tests that need them).
class DemoScreensHarness {
    // Declared first, so that the scenes go before the core they use.
    fs::path folder_;
    std::unique_ptr<engine::core::CoreRuntime> core_;
    // The scene context gets this as a raw pointer, so it is declared before `scenes` and
    // destroyed after it.
    std::unique_ptr<engine::ui::FreeTypeTextMeasurer> measurer_;

public:
    DemoScreensHarness() {
        // The process id keeps parallel test processes apart and the counter keeps harnesses
        // within one process apart, so process 4711 gets orbisnap-demo-4711-0, then
        // orbisnap-demo-4711-1.
        static int runs = 0;
        folder_ = fs::temp_directory_path() /
                ("orbisnap-demo-" + std::to_string(::getpid()) + "-" + std::to_string(runs++));
        fs::create_directories(folder_ / "assets");
        const fs::path settings = folder_ / "settings.json";
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before CoreRuntime::Create is given its path.
        std::ofstream(settings) << "{\"files\": {\"persistentDataPath\": \""
                                << (folder_ / "data").string() << "\", \"temporaryCachePath\": \""
                                << (folder_ / "cache").string() << "\", \"streamingAssetsPath\": \""
                                << (folder_ / "assets").string() << "\"}}";
        engine::core::CoreOptions options;
        options.settingsPath = settings;
        options.workerThreads = 2;
        auto core = engine::core::CoreRuntime::Create(options);
        EXPECT_TRUE(core.ok()) << core.status().message();
        core_ = std::move(core).value();
        auto measurer = engine::ui::FreeTypeTextMeasurer::Create(
                engine::ui::FreeTypeTextMeasurer::DejaVuSans());
        EXPECT_TRUE(measurer.ok());
        measurer_ = std::move(measurer).value();
        // The context must be in place before the first scene is loaded, because components reach
        // the core and the text measurer through it.
        scenes.SetContext(core_->SceneContextWith(measurer_.get()));
        // The scene runtime does not run by itself: each StepFrame of the core's loop reaches it
        // through these three phases. The callbacks hold `this`, which stays valid because the
        // unique_ptr members and the declared destructor leave the harness neither copyable nor
        // movable.
        for (auto phase : {platform::FramePhase::UPDATE, platform::FramePhase::LATE_UPDATE,
                     platform::FramePhase::AFTER_RENDER}) {
            core_->loop().AddPhaseCallback(phase, [this, phase] { scenes.RunPhase(phase); });
        }
    }

    // The body runs before any member is destroyed, so the device lets go of the loop while the
    // core still owns it. The tests pass a device shared between them, which outlives this harness
    // and must not keep its loop. Removing the folder deletes the links made by Link, not the
    // models they point to, and a failure to delete is ignored rather than thrown.
    ~DemoScreensHarness() {
        if (attached_) attached_->DetachFrameLoop();
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    /// Registers the screens; `device` null: no renderer (the drawing pad says so). With a
    /// device the camera screens have their converters; `camera`, when set, is their camera.
    void Register(engine::gfx::gl::GlDevice* device, const fs::path& textAssets = {},
            const fs::path& camera = {}) {
        if (device) {
            // Built before the services are filled in, because they take a pointer to the factory
            // held inside this optional. Without a device the optional stays empty and that
            // pointer is null.
            converters_.emplace(*device);
            // The device completes the models' picture read-backs as the frames go by.
            device->AttachFrameLoop(core_->loop());
            attached_ = device;
        }
        std::function<std::unique_ptr<platform::CameraSource>()> open;
        // A camera file alone is not enough, since the source also needs the device. In all other
        // cases `open` stays an empty function, which is how a screen learns that it has no
        // camera.
        if (device && !camera.empty()) {
            // Both captures are by value: the screens may call this long after Register has
            // returned and its parameters are gone.
            open = [device, camera] {
                return std::make_unique<engine::io::FfmpegCameraSource>(
                        engine::io::CameraSourceOptions{.path = camera, .loop = true}, *device);
            };
        }
        app::demo_screens::RegisterDemoScreens(scenes,
                app::demo_screens::DemoScreenServices{.files = core_->files(),
                        .tasks = core_->tasks(),
                        .permissions = permissions,
                        .interpreters = interpreters,
                        .json = json,
                        .device = device,
                        .loop = &core_->loop(),
                        .converters = converters_ ? &*converters_ : nullptr,
                        .openCamera = open,
                        .textAssets = textAssets,
                        .backScene = ""});
    }

    // The link keeps the file's own name, so models/a.tflite appears as assets/a.tflite. Call it
    // before opening the screen that loads the model. Linking the same name twice in one harness
    // throws, because create_symlink does not replace an existing entry.
    void Link(const fs::path& file) {
        fs::create_symlink(file, folder_ / "assets" / file.filename());
    }

    // The loop is told that 1/60 s has passed whatever the real time, so work on the worker
    // threads may need many more steps than its duration suggests.
    void Step(int frames = 1) {
        for (int i = 0; i < frames; ++i) core_->loop().StepFrame(1.0f / 60.0f);
    }

    /// Steps frames until `done` holds (at most `frames`); whether it came.
    template <typename Done>
    bool StepUntil(Done done, int frames = 10) {
        // The condition is tested before each frame, so nothing is stepped when it already holds.
        // With the default of 10 frames it can be called 11 times, the last one for the return
        // value, so `done` must be repeatable.
        for (int i = 0; i < frames && !done(); ++i) Step();
        return done();
    }

    /// Opens the index and waits for its list.
    demo::IndexSample& OpenIndex() {
        Open(app::demo_screens::DEMO_INDEX_SCENE);
        auto* index = Find<demo::IndexSample>("IndexSample");
        EXPECT_NE(index, nullptr);
        // The buttons arrive some frames after the scene, because the camera question comes first.
        // Returning earlier would hand the tests an empty list.
        EXPECT_TRUE(StepUntil([index] { return !index->buttons().empty(); })) << "no list";
        return *index;
    }

    // Two frames are stepped before the check, which leaves the scene change and the first updates
    // time to happen. A failed ASSERT ends only this function, so the calling test goes on and
    // needs its own checks on what it finds.
    void Open(const std::string& scene) {
        scenes.LoadScene(scene);
        Step(2);
        ASSERT_EQ(scenes.activeScene(), scene);
    }

    // Calls the button's click handler directly, with no pointer position or hit test, so a
    // covered button would react as well. The click may load another scene, so callers look their
    // objects up again afterwards instead of reusing old pointers.
    void Click(platform::GameObject& object) {
        auto* button = object.GetComponent<platform::ui::Button>();
        ASSERT_NE(button, nullptr) << object.name();
        platform::ui::PointerEventData click;
        button->OnPointerClick(click);
        Step(2);
    }

    // Null means either that no object has this name or that the object lacks a T, so a failed
    // null check in a test can have both causes.
    template <typename T>
    T* Find(const char* name) const {
        platform::GameObject* object = scenes.FindObject(name);
        return object ? object->GetComponent<T>() : nullptr;
    }

    platform::TaskScheduler& tasks() { return core_->tasks(); }

    // Public because the tests play the user's part: they add to `granted` to allow something and
    // read `requested` to see what was asked.
    testsupport::FakePermissions permissions;
    engine::tflite::EngineInterpreterFactory interpreters;
    engine::io::NlohmannJsonParser json;
    // Declared after the services above, so the scenes and their components are destroyed while
    // those services still exist.
    engine::scene::SceneRuntime scenes;

private:
    std::optional<engine::gfx::GpuImageToTensorConverterFactory> converters_;
    // Not owned. Stays null unless Register was given a device, and tells the destructor whether
    // there is a loop to detach.
    engine::gfx::gl::GlDevice* attached_ = nullptr;
};

// Reads the text from the child named "Text", which is what the user sees, and not from the
// button's own fields. A missing child gives a marker text, so the comparison fails readably
// instead of crashing.
std::string Caption(const platform::GameObject& button) {
    const platform::Transform* label = button.transform().Find("Text");
    return label ? label->gameObject().GetComponent<platform::ui::Text>()->text()
                 : std::string("<no label>");
}

TEST(DemoIndexTest, ListsEveryScreenAndEachOpensAndComesBack) {
    DemoScreensHarness app;
    app.Register(testsupport::SharedHeadlessDevice().device.get());
    const auto& screens = app::demo_screens::DemoScreens();
    ASSERT_GE(screens.size(), 4u);
    app.OpenIndex();

    for (std::size_t i = 0; i < screens.size(); ++i) {
        // Looked up anew in each round: the way back loads the index scene again, so the component
        // and buttons of the previous round must not be used.
        auto* index = app.Find<demo::IndexSample>("IndexSample");
        ASSERT_NE(index, nullptr);
        ASSERT_TRUE(app.StepUntil([index] { return !index->buttons().empty(); }));
        // The sizes are compared with ASSERT because the next line indexes the buttons with a
        // position from `screens`.
        ASSERT_EQ(index->buttons().size(), screens.size());
        platform::GameObject& button = *index->buttons()[i];
        EXPECT_EQ(button.name(), screens[i].displayName);
        EXPECT_EQ(Caption(button), screens[i].displayName);
        // Checked before the click, so a wrong scene name on the button is told apart from a click
        // that fails to load the right scene.
        EXPECT_EQ(button.GetComponent<demo::GoToSceneButton>()->sceneName, screens[i].path);

        app.Click(button);
        EXPECT_EQ(app.scenes.activeScene(), screens[i].path);
        platform::GameObject* back = app.scenes.FindObject("BackBtn");
        ASSERT_NE(back, nullptr) << screens[i].path;
        app.Click(*back);
        EXPECT_EQ(app.scenes.activeScene(), app::demo_screens::DEMO_INDEX_SCENE);
    }
}

TEST(DemoIndexTest, AsksForTheCameraOnlyWhileItIsNotAllowedAndBuildsTheListEitherWay) {
    DemoScreensHarness app;
    app.Register(nullptr);
    // Refused: the list still comes.
    EXPECT_EQ(app.OpenIndex().buttons().size(), app::demo_screens::DemoScreens().size());
    // The fake grants nothing until told to, so the first opening asks exactly once and is
    // refused.
    EXPECT_EQ(app.permissions.requested, std::vector<std::string>{demo::CAMERA_PERMISSION});

    // The index scene is loaded a second time below. The count must stay at 1, since the
    // permission is now held when the list is built.
    app.permissions.granted.insert(demo::CAMERA_PERMISSION);
    EXPECT_EQ(app.OpenIndex().buttons().size(), app::demo_screens::DemoScreens().size());
    EXPECT_EQ(app.permissions.requested.size(), 1u) << "asked again although allowed";
}

// Uses two small scenes of its own instead of Register, so the entries can be chosen freely. The
// permission is granted up front to keep the camera question out of this test.
TEST(DemoIndexTest, EntryWithoutCaptionShowsNoneFromTheIndexAndStillOpensItsScene) {
    DemoScreensHarness app;
    app.permissions.granted.insert(demo::CAMERA_PERMISSION);
    app.scenes.RegisterScene(
            "Scenes/Target", [](platform::SceneManager& s) { s.CreateObject("Target"); });
    // The builder runs when the scene is loaded, not here. It may hold `app` by reference because
    // the runtime that stores it is a member of `app`.
    app.scenes.RegisterScene("Scenes/List", [&app](platform::SceneManager& s) {
        auto& prefab = s.CreateTemplate("Prefab", true);
        auto& button = s.CreateUIObject("Button", &prefab.transform());
        button.AddComponent<platform::ui::Button>();
        auto& label =
                s.CreateUIObject("Text", &button.transform()).AddComponent<platform::ui::Text>();
        // A recognisable text on the template: if it is still there on a finished button, the list
        // left that label alone.
        label.SetText("template caption");
        button.AddComponent<demo::GoToSceneButton>().label = &label;
        auto& index = s.CreateObject("IndexSample")
                              .AddComponent<demo::IndexSample>(demo::IndexSampleContext{
                                      .permissions = app.permissions, .tasks = app.tasks()});
        // The prefab and the entries are set while the scene is being built, before the frames in
        // which the component makes its buttons.
        index.buttonPrefab = &button;
        // Both entries lead to the same scene, so the caption is the only difference between the
        // two buttons.
        index.scenes = {{"", "Scenes/Target"}, {"Named", "Scenes/Target"}};
    });
    app.Open("Scenes/List");
    auto* index = app.Find<demo::IndexSample>("IndexSample");
    ASSERT_TRUE(app.StepUntil([index] { return !index->buttons().empty(); }));
    ASSERT_EQ(index->buttons().size(), 2u);
    // A list entry without a caption keeps the template's text. It does not fall back to the scene
    // name, as a button placed by hand does in the next test.
    EXPECT_EQ(Caption(*index->buttons()[0]), "template caption");
    EXPECT_EQ(Caption(*index->buttons()[1]), "Named");
    app.Click(*index->buttons()[0]);
    EXPECT_EQ(app.scenes.activeScene(), "Scenes/Target");
}

TEST(GoToSceneButtonTest, PlacedByHandWithOnlyASceneShowsTheSceneName) {
    engine::scene::SceneRuntime scenes;
    auto& object = scenes.CreateUIObject("Button");
    object.AddComponent<platform::ui::Button>();
    auto& label =
            scenes.CreateUIObject("Text", &object.transform()).AddComponent<platform::ui::Text>();
    std::vector<std::string> raised;
    // With an empty caption the constructor falls back to the scene name and writes it to the
    // label at once. No frame is ever stepped in this test.
    auto& button = object.AddComponent<demo::GoToSceneButton>("Scenes/Demo/Bert", "", &label);
    EXPECT_EQ(label.text(), "Scenes/Demo/Bert");
    EXPECT_EQ(button.DisplayName(), "Scenes/Demo/Bert");

    // The listener is added after construction, so `raised` records only the later changes and not
    // the first caption.
    button.onDisplayNameChanged.AddListener(
            [&raised](const std::string& caption) { raised.push_back(caption); });
    // Empty, spaces only, and tab with newline all count as blank. If one of them got through, it
    // would stand before "Ask" in `raised`.
    for (const char* blank : {"", "   ", "\t\n"}) button.SetDisplayName(blank);
    button.SetDisplayName("Ask");
    EXPECT_EQ(raised, std::vector<std::string>{"Ask"}) << "blank captions raise nothing";
    EXPECT_EQ(label.text(), "Ask");
}

struct Review {
    const char* text;
    bool positive;
};

TEST(TextClassificationScreenTest, ShowsThePercentagesOfTheRealModel) {
    SKIP_IF_NO_SHARED("models/movie_review.tflite");
    SKIP_IF_NO_SHARED("labels/movie_review_vocab.txt");
    const fs::path model = testsupport::SharedPath("models/movie_review.tflite");
    DemoScreensHarness app;
    app.Link(model);
    app.Register(nullptr, testsupport::SharedPath("labels"));
    app.Open("Scenes/Demo/TextClassification");
    auto* sample = app.Find<text::TextClassificationSample>("TextClassificationSample");
    ASSERT_NE(sample, nullptr);
    // A null classification means that the model or its vocabulary did not load. The screen writes
    // the reason to its label, so the failure message prints it.
    ASSERT_NE(sample->classification(), nullptr) << sample->resultLabel->text();

    const Review reviews[] = {
            {"This movie was wonderful, brilliant acting and a great story. I loved it, the best "
             "film "
             "of the year.",
                    true},
            {"This movie was terrible, boring and awful. The worst film I have ever seen, a "
             "complete "
             "waste of time.",
                    false},
    };
    for (const Review& review : reviews) {
        sample->textInput->SetText(review.text);  // the screen classifies every change
        // Read straight after SetText with no frame in between, so this relies on the screen
        // classifying within the change event. The reference is taken again for each review.
        const auto& result = sample->classification()->result();
        // Compares two booleans: which side won against which side should win. The exact scores of
        // the model are not pinned down.
        EXPECT_EQ(result.positive > result.negative, review.positive) << review.text;
        EXPECT_EQ(
                sample->resultLabel->text(), text::TextClassificationSample::FormatResult(result));
        // rfind with position 0 can match only at the very start, so this is a "starts with"
        // check.
        EXPECT_EQ(sample->resultLabel->text().rfind("Positive: ", 0), 0u);
    }
}

TEST(TextClassificationScreenTest, FormatsOneDecimalPositiveFirst) {
    // The result lists the negative score first, while the text puts the positive one first:
    // {0.125, 0.875} gives 87.5% positive and 12.5% negative.
    EXPECT_EQ(text::TextClassificationSample::FormatResult({0.125f, 0.875f}),
            "Positive: 87.5%\nNegative: 12.5%");
    EXPECT_EQ(text::TextClassificationSample::FormatResult({1.0f, 0.0f}),
            "Positive: 0.0%\nNegative: 100.0%");
}

TEST(DemoScreensTest, ScreensWithoutTheirModelSayWhichFileTheyExpect) {
    DemoScreensHarness app;
    app.Register(nullptr);  // no vocabularies either: the model file is named first
    const struct {
        const char* scene;
        const char* label;
        const char* file;
    } cases[] = {
            {"Scenes/Demo/TextClassification", "ResultLabel", "movie_review.tflite"},
            {"Scenes/Demo/Bert", "StatusLabel", "mobilebert_qa.tflite"},
            {"Scenes/Demo/SmartReply", "ResultLabel", "smartreply.tflite"},
    };
    // One harness serves all the cases, as its assets folder stays empty throughout. The label's
    // name is part of each case because the Bert screen reports in StatusLabel.
    for (const auto& c : cases) {
        app.Open(c.scene);
        auto* label = app.Find<platform::ui::Text>(c.label);
        ASSERT_NE(label, nullptr) << c.scene;
        EXPECT_NE(label->text().find(c.file), std::string::npos)
                << c.scene << ": " << label->text();
    }
}

TEST(DemoScreensTest, CameraScreensSayWhatTheyLack) {
    SKIP_IF_NO_GPU();
    SKIP_IF_NO_SHARED("media/face_close_1.jpg");
    // Each case supplies what the one before it lacked, so the next missing thing must be named.
    // The first has a camera file but no device, and the missing renderer has to be reported
    // first.
    const struct {
        bool device;
        bool camera;
        const char* text;
    } cases[] = {
            {false, true, "No renderer"},
            {true, false, "--camera"},
            // The streaming-assets folder is empty here.
            {true, true, "expects the model file"},
    };
    for (const auto& c : cases) {
        // A fresh harness for each case, since the services are fixed by Register. The previous
        // one has detached the shared device by then, so it can be attached to the new loop.
        DemoScreensHarness app;
        app.Register(c.device ? testsupport::SharedHeadlessDevice().device.get() : nullptr, {},
                c.camera ? testsupport::SharedPath("media/face_close_1.jpg") : fs::path());
        for (const char* scene : {"Scenes/Demo/FaceDetection", "Scenes/Demo/PoseNet"}) {
            app.Open(scene);
            auto* status = app.Find<platform::ui::Text>("StatusLabel");
            ASSERT_NE(status, nullptr) << scene;
            EXPECT_NE(status->text().find(c.text), std::string::npos)
                    << scene << ": " << status->text();
        }
    }
}

TEST(DemoScreensTest, HandTrackingRunsOneBackgroundPassAtATimeAndDropsFramesMeanwhile) {
    SKIP_IF_NO_GPU();
    SKIP_IF_NO_SHARED("models/palm_detection_lite.tflite");
    SKIP_IF_NO_SHARED("models/hand_landmark_lite.tflite");
    SKIP_IF_NO_SHARED("media/hand_open_palm.jpg");
    DemoScreensHarness app;
    app.Link(testsupport::SharedPath("models/palm_detection_lite.tflite"));
    app.Link(testsupport::SharedPath("models/hand_landmark_lite.tflite"));
    app.Register(testsupport::SharedHeadlessDevice().device.get(), {},
            testsupport::SharedPath("media/hand_open_palm.jpg"));
    app.Open("Scenes/Demo/HandTracking");
    auto* sample = app.Find<facehand::HandTrackingSample>("Hand tracking");
    ASSERT_NE(sample, nullptr);
    // The pending-task and dropped-frame checks below mean something only while the sample works
    // in the background.
    ASSERT_TRUE(sample->runBackground);
    // Frames run faster than the models: wait (at most 30 s) for the first hand.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Waits by real time, not by frames: a step takes almost no time, so a frame limit would run
    // out before the models finish. The short sleep leaves the workers room to run.
    while (!sample->landmarkResult() && std::chrono::steady_clock::now() < deadline) {
        app.Step();
        ASSERT_LE(app.tasks().PendingTaskCount(), 1u) << "two passes at once";
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_NE(sample->landmarkResult(), nullptr)
            << sample->passes() << " passes, " << sample->droppedFrames() << " dropped, "
            << sample->palmResults().size() << " palms";
    EXPECT_GT(sample->landmarkResult()->score, 0.5f);
    ASSERT_FALSE(sample->palmResults().empty());
    // A pass spans several frames (two models, each back on the main thread at a later
    // UPDATE): the camera frames in between were dropped, not queued.
    EXPECT_GE(sample->passes(), 1);
    EXPECT_GE(sample->droppedFrames(), 1);
}

TEST(DemoScreensTest, MoveNetMultiPoseDecodesEverySlotOfAModelPutInTheAssets) {
    SKIP_IF_NO_GPU();
    SKIP_IF_NO_SHARED("media/person_full_body_1.jpg");
    // A model with the multi-pose layout (no published one is among the shared models).
    const fs::path model = fs::temp_directory_path() /
            ("orbisnap-multipose-" + std::to_string(::getpid())) /
            "movenet_multipose_lightning.tflite";
    fs::create_directories(model.parent_path());
    const std::vector<std::uint8_t> bytes = visiontest::MultiPoseModel();
    // The temporary stream closes at the end of the statement, so the whole model is on disk
    // before the screen opens it through the link. The file name matters, as Link carries it over
    // into the assets folder.
    std::ofstream(model, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                    static_cast<std::streamsize>(bytes.size()));
    DemoScreensHarness app;
    app.Link(model);
    app.Register(testsupport::SharedHeadlessDevice().device.get(), {},
            testsupport::SharedPath("media/person_full_body_1.jpg"));
    app.Open("Scenes/Demo/MoveNetMultiPose");
    auto* sample = app.Find<vision::MoveNetMultiPoseSample>("MoveNet multi-pose");
    ASSERT_NE(sample, nullptr);
    // The pass runs in the background: wait (at most 30 s) for its poses.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!sample->result() && std::chrono::steady_clock::now() < deadline) {
        app.Step();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_NE(sample->result(), nullptr) << sample->passes() << " passes";
    ASSERT_EQ(sample->result()->size(), 6u);
    // Each slot takes 56 values and its score is the last of them. Slot 1 starts at index 56, so
    // its score is at 56 + 55 = 111.
    EXPECT_NEAR((*sample->result())[1].score, visiontest::MultiPoseConstants()[56 + 55], 1e-6f);
    std::error_code ignored;
    // The harness deletes only its link to the model, so the folder that holds the real file is
    // removed here.
    fs::remove_all(model.parent_path(), ignored);
}

TEST(DemoScreensTest, DigitPadFeedsEveryStrokeToTheDigitRecognizer) {
    SKIP_IF_NO_GPU();
    SKIP_IF_NO_SHARED("models/mnist_lstm_float.tflite");
    DemoScreensHarness app;
    app.Link(testsupport::SharedPath("models/mnist_lstm_float.tflite"));
    app.Register(testsupport::SharedHeadlessDevice().device.get());
    app.Open("Scenes/Demo/DigitPad");
    auto* drawer = app.Find<demo::LineDrawer>("LineDrawer");
    auto* output = app.Find<platform::ui::Text>("OutputText");
    ASSERT_NE(drawer, nullptr);
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(output->text(), "Draw a digit.");

    // A vertical stroke down the middle of the pad, in device coordinates.
    drawer->DrawLine({0.0f, -0.6f, 0.0f}, {0.0f, 0.6f, 0.0f});
    // The test raises the event itself with the pad's texture, as it draws without pointer input.
    // The text is read without stepping a frame, so the recognizer must answer within the call.
    drawer->OnDraw.Invoke(drawer->texture());
    EXPECT_EQ(output->text().rfind("Process time:", 0), 0u) << output->text();
    // The separator and the rows for the first and last digit show that the full table was
    // written. Which digit scores highest is not checked.
    for (const char* line : {"\n---\n", "\n0: ", "\n9: "}) {
        EXPECT_NE(output->text().find(line), std::string::npos) << output->text();
    }
}

TEST(DemoScreensTest, FindsScreensByPathOrShortName) {
    EXPECT_EQ(app::demo_screens::FindDemoScene("Index"), app::demo_screens::DEMO_INDEX_SCENE);
    EXPECT_EQ(app::demo_screens::FindDemoScene("TextClassification"),
            "Scenes/Demo/TextClassification");
    EXPECT_EQ(app::demo_screens::FindDemoScene("Scenes/Demo/Bert"), "Scenes/Demo/Bert");
    // "Demo" is a folder within the paths and not the last part of one, so it finds nothing. An
    // empty result stands for "no such screen".
    EXPECT_EQ(app::demo_screens::FindDemoScene("Demo"), "");
    EXPECT_EQ(app::demo_screens::FindDemoScene(""), "");
}

}  // namespace
