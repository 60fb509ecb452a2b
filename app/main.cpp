// The app's entry point: composition root that wires the engine to the subsystems.
//
// Modes (all headless for now; every step of the screens goes to the engine log on standard
// error, results to standard output):
//   orbisnap                      the scene demo: a turning model, a tapped button, a frame task
//   orbisnap --headless --base-url URL --email E --password P [--open-asset N]
//            [--screenshot OUT.png] [--screens-dir DIR] [--size WxH]
//            [--ar plane|image [--room FILE | --camera SOURCE] [--frames N]
//             [--input-script FILE] [--state-json OUT.jsonl] [--snapshot OUT.png]]
//            [--ar body --camera SOURCE [--assets DIR] [--synchronous] [--frames N]
//             [--input-script FILE] [--state-json OUT.jsonl] [--snapshot OUT.png]]
//                                 signs in through the sign-in screen, opens asset N from the
//                                 catalogue, waits for its package and writes the preview's PNG
//                                 (and a PNG of every screen reached into DIR)
//   orbisnap --headless --record-demo [--frames N] [--mic FILE.wav] [--unmute]
//   orbisnap --headless --snapshot-demo
//                                 the capture demos: a recording and a snapshot through the
//                                 record and share windows
//   orbisnap --window --base-url URL [--size WxH] [--camera SOURCE]
//                                 the content screens in a desktop window (mouse, touch, typing)
//   orbisnap (--headless | --window) --demo NAME [--screenshot OUT.png] [--assets DIR]
//            [--labels DIR] [--size WxH]
//                                 opens one demo screen directly
#include <cmath>
#include <iostream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/scenes/capture_demo/capture_demo.h"
#include "app/scenes/content/headless_flow.h"
#include "app/scenes/content/windowed_app.h"
#include "app/scenes/demo_scene.h"
#include "app/scenes/demo_screens/demo_run.h"
#include "engine/core/core_runtime.h"
#include "engine/core/log_sinks.h"
#include "engine/ui/scene_host.h"
#include "platform/log.h"

namespace {

// Reads the command line, picks one run mode from it and turns what that mode returns into the
// process exit code. The mode flags are taken out of a shared list of words first, and the chosen
// mode function then takes its own options from the same list. Whatever remains is reported as
// unknown before the mode starts its work. Bad input anywhere on this path is thrown as
// std::invalid_argument, which main turns into one message and exit code 2. Without a mode flag
// the scene demo runs here directly, stepping the frame loop itself with a scripted tap; the other
// modes fill an options struct and hand over to their subsystem.
constexpr int SCREEN_WIDTH = 1080;   // px, a portrait phone screen
constexpr int SCREEN_HEIGHT = 1920;  // px
// Each step advances the demo by this fixed amount, whatever the wall clock says, so the limit of
// 600 frames stands for 10 seconds of frame time.
constexpr float FRAME_TIME = 1.0f / 60.0f;
constexpr int MAX_FRAMES = 600;
constexpr int TAP_FRAME = 90;  // the scripted finger goes down here and lifts two frames later

// Taps the centre of a UI object on the given frames (before the frame samples its input).
void ScriptTap(engine::core::FrameLoop& loop, engine::ui::SceneHost& host, const char* target) {
    // The callback keeps references to the loop and the host and the bare pointer to the name, so
    // all three must stay valid as long as the loop runs frames. The caller passes a string
    // literal for the name.
    loop.AddPhaseCallback(
            platform::FramePhase::UPDATE,
            [&loop, &host, target] {
                std::int64_t frame = loop.FrameCount();
                // The comparison is for equality, so each action fires on a single frame: down on
                // frame 90 and up on frame 92.
                if (frame == TAP_FRAME) {
                    // The object is looked up when the tap is due, not when the callback is
                    // registered, because RunSceneDemo calls this function before it loads the
                    // scene.
                    platform::GameObject* object = host.scenes().FindObject(target);
                    if (!object || !object->rectTransform()) {
                        // A missing object costs only the tap: the demo goes on and the log tells
                        // why nothing was pressed.
                        platform::LogWarning(
                                std::string("scripted tap: no UI object '") + target + "'");
                        return;
                    }
                    auto corners = object->rectTransform()->GetWorldCorners();
                    // Corners 0 and 2 are taken as diagonal opposites, so their average is the
                    // centre. With corners at (440, 200) and (640, 300) the finger goes down at
                    // (540, 250).
                    platform::Vector2 centre{(corners[0].x + corners[2].x) * 0.5f,
                            (corners[0].y + corners[2].y) * 0.5f};
                    platform::LogInfo("scripted finger down at (" + std::to_string(int(centre.x)) +
                            ", " + std::to_string(int(centre.y)) + ") px");
                    host.input().Press(0, centre);
                } else if (frame == TAP_FRAME + 2) {
                    // Finger 0 is the same pointer that was pressed, so the two calls together
                    // form one tap held for two frames.
                    host.input().Release(0);
                }
            },
            -200);
}

// Builds the engine core, then the scene host on top of its loop and tasks, then registers and
// loads the scene and steps frames until something asks to quit or the limit is reached. A set-up
// failure is logged and returns 1; reaching the frame limit without a quit request also returns 1,
// so a script can tell a finished demo from a stuck one.
int RunSceneDemo() {
    engine::core::CoreOptions options;
    options.frameLoop.screenWidth = SCREEN_WIDTH;
    options.frameLoop.screenHeight = SCREEN_HEIGHT;
    auto core = engine::core::CoreRuntime::Create(options);
    if (!core.ok()) {
        platform::LogError(core.status().message());
        return 1;
    }
    // This reference points into the core, which therefore has to outlive each use of the loop
    // below, including the one in the return statement.
    engine::core::FrameLoop& loop = (*core)->loop();
    auto host = engine::ui::SceneHost::Create(loop, &(*core)->tasks());
    if (!host.ok()) {
        platform::LogError(host.status().message());
        return 1;
    }

    // Registration has to come before LoadSceneNow, which finds the scene by its name.
    app::scenes::RegisterDemoScenes((*host)->scenes(), {loop, (*core)->tasks()});
    loop.AddStartupRoutine("announce", [] {
        platform::LogInfo(
                "start-up routine: after the first scene is loaded and the game is running");
    });
    // The tap is set up before the first frame is stepped, so frame 90 cannot be missed.
    ScriptTap(loop, **host, "Btn_Spawn");

    if (auto status = (*host)->scenes().LoadSceneNow(app::scenes::DEMO_SCENE); !status.ok()) {
        platform::LogError(status.message());
        return 1;
    }

    while (loop.FrameCount() < MAX_FRAMES && !loop.QuitRequested()) loop.StepFrame(FRAME_TIME);

    // The summary reads the scene name and the object count from the host, so it has to be printed
    // before the host is reset.
    std::cout << "Orbisnap demo: " << loop.FrameCount() << " frames (" << loop.Time()
              << " s of frame time), scene '" << (*host)->scenes().activeScene() << "', "
              << (*host)->scenes().objectCount() << " objects alive, "
              << (loop.QuitRequested() ? "finished" : "stopped at the frame limit") << "\n";
    // The host was built on the core's loop and tasks, so it is torn down while both still exist.
    // The loop itself belongs to the core and can still be asked for the result afterwards.
    host->reset();
    return loop.QuitRequested() ? 0 : 1;
}

// Nothing ties this text to the code that reads the options. A new flag or a changed default in
// one of the option structs has to be entered here by hand as well.
void PrintUsage(std::ostream& out) {
    out << "usage: orbisnap\n"
           "       orbisnap --headless --base-url URL --email E --password P [--open-asset N]\n"
           "                [--screenshot OUT.png] [--screens-dir DIR] [--size WxH]\n"
           "                [--ar plane|image [--room FILE | --camera SOURCE] [--frames N]\n"
           "                 [--input-script FILE] [--state-json OUT.jsonl] [--snapshot OUT.png]]\n"
           "                [--ar body --camera SOURCE [--assets DIR] [--synchronous]\n"
           "                 [--frames N] [--input-script FILE] [--state-json OUT.jsonl]\n"
           "                 [--snapshot OUT.png]]\n"
           "       orbisnap --headless --record-demo [--frames N] [--mic FILE.wav] [--unmute]\n"
           "       orbisnap --headless --snapshot-demo\n"
           "       orbisnap --window --base-url URL [--size WxH] [--camera SOURCE]\n"
           "       orbisnap (--headless | --window) --demo NAME [--screenshot OUT.png]\n"
           "                [--assets DIR] [--labels DIR] [--camera SOURCE] [--frames N]\n"
           "                [--size WxH]\n"
           "Without a mode: the scene demo (a turning model, a tapped button, a frame task).\n"
           "The engine log goes to standard error, results to standard output; --verbose may\n"
           "go with any mode.\n"
           "  --headless          run without a window: the content screens, or a capture demo\n"
           "  --window            run the content screens in a desktop window (mouse, touch,\n"
           "                      typing; on the AR screens the wheel or ctrl-drag pinches,\n"
           "                      W/A/S/D and the arrows walk and turn the room's camera)\n"
           "  --base-url URL      the content service's base address, e.g. the one that\n"
           "                      orbisnap-content-server prints\n"
           "  --email E           e-mail address typed into the sign-in screen\n"
           "  --password P        password typed into the sign-in screen\n"
           "  --open-asset N      open the catalogue's tile N, counted from 0 (default 0)\n"
           "  --screenshot FILE   write a PNG of the preview once its package is shown\n"
           "  --screens-dir DIR   write a PNG of every screen reached into DIR\n"
           "  --size WxH          screen size in pixels (default 1080x1920 headless, 540x960\n"
           "                      in a window)\n"
           "  --ar MODE           from the preview, open the AR screen: plane (Place) or image\n"
           "                      (Picture), on a virtual room session, or body (Body) on\n"
           "                      --camera\n"
           "  --synchronous       body tracking runs the pose models on every picture on the\n"
           "                      main thread (reproducible state lines)\n"
           "  --room FILE         the room (JSON; default: assets/rooms/floor_room.json for\n"
           "                      plane, assets/rooms/table_room.json for image)\n"
           "  --camera SOURCE     a camera: a video file, a still picture or a webcam\n"
           "                      (/dev/video0); with --ar plane|image, the camera picture\n"
           "                      instead of a room, over a floor found after half a second;\n"
           "                      with --ar body, the person (a video file plays in the\n"
           "                      screen's video input mode, looping); with --demo, the camera\n"
           "                      screens' camera, played in a loop (in a window /dev/video0\n"
           "                      when there is one, headless none by default)\n"
           "  --camera-height M   the camera above the floor (default 1.4 m)\n"
           "  --camera-pitch DEG  the camera's downward tilt (default 30 degrees)\n"
           "  --fov-deg DEG       the camera picture's horizontal field of view (default 60)\n"
           "  --input-script FILE  clicks and touches by frame, JSON lines of\n"
           "                      {\"frame\": K, \"click\": \"Btn_Clcik\"},\n"
           "                      {\"frame\": K, \"touches\": [[x, y], ...]} (pixels, origin\n"
           "                      bottom-left), {\"frame\": K, \"toggle\": \"SendCopyToggle\"},\n"
           "                      {\"frame\": K, \"type\": TEXT, \"into\": \"Input_Share\"} or\n"
           "                      {\"frame\": K, \"wait\": \"tasks\"} (until background work, "
           "such\n"
           "                      as a post upload, is done); the open share or record\n"
           "                      window's fields come first (\"ShareWindow.Btn_Cancel\"\n"
           "                      names one outright)\n"
           "  --state-json FILE   write one JSON line of the AR screen's state per frame (body:\n"
           "                      the landmarks used and each bone's position and rotation)\n"
           "  --snapshot FILE     write a PNG of the AR screen, without its UI, after the frames\n"
           "  --record-demo       record a video through the record window and print its files\n"
           "  --frames N          frames of the AR screen to run (default 120); with\n"
           "                      --record-demo, frames to record before stop is pressed\n"
           "                      (default 90; the record window stops by itself at 600);\n"
           "                      with --demo, headless frames before the picture (default 30)\n"
           "  --mic FILE.wav      use a sound file as the microphone (default: the default\n"
           "                      input device)\n"
           "  --unmute            switch the sound on for the recording (recordings start\n"
           "                      muted)\n"
           "  --snapshot-demo     take a snapshot through the share window and print its file\n"
           "  --demo NAME         open one demo screen directly: Index, FaceDetection,\n"
           "                      FaceMesh, HandTracking, DeepLab, Selfie, Ssd, PoseNet,\n"
           "                      MoveNet, TextClassification, Bert, SmartReply, DigitPad\n"
           "                      (headless: runs --frames frames; --screenshot writes its PNG)\n"
           "  --assets DIR        headless demo and body tracking: the model files' folder\n"
           "                      (default: the settings' files.streamingAssetsPath)\n"
           "  --labels DIR        demo: the vocabularies' and response lists' folder (default:\n"
           "                      the model files' folder)\n"
           "  --verbose           also log the lines that fire every frame (debug level)\n"
           "  -h, --help          print this help and exit\n"
           "Exit codes: 0 success, 2 bad arguments, other values as each mode reports.\n";
}

// Command-line words after the program name, with typed reads that report what is wrong.
class Arguments {
public:
    // Skips the program name and copies the rest into strings, because reading an option removes
    // its words from the list.
    Arguments(int argc, char** argv) : words_(argv + 1, argv + argc) {}

    // Removes the first word equal to the flag and tells whether there was one. A flag given twice
    // leaves its second copy behind, which ExpectAllRead then reports.
    bool Take(const std::string& flag) {
        for (auto it = words_.begin(); it != words_.end(); ++it) {
            if (*it == flag) {
                // Erasing invalidates the iterator, so the search has to end here.
                words_.erase(it);
                return true;
            }
        }
        return false;
    }
    // Finds the flag, returns the word after it and removes both. Given "--frames 30 --size
    // 540x960", reading --frames returns "30" and leaves the two --size words. An absent flag
    // gives an empty optional, which lets callers keep their defaults, while a flag at the very
    // end throws because no value follows.
    std::optional<std::string> Value(const std::string& flag) {
        for (auto it = words_.begin(); it != words_.end(); ++it) {
            if (*it != flag) continue;
            if (std::next(it) == words_.end()) throw std::invalid_argument(flag + " needs a value");
            // The value is copied before the erase, which would otherwise destroy the word it is
            // read from.
            std::string value = *std::next(it);
            words_.erase(it, it + 2);
            return value;
        }
        return std::nullopt;
    }
    // Builds on Value and accepts the text only if std::stoi used all of it. For "12x" it stops
    // after 2 of 3 characters, so the text is refused rather than read as 12. Signs are accepted,
    // so a caller that needs a positive count must check the range itself.
    std::optional<int> IntValue(const std::string& flag) {
        auto value = Value(flag);
        if (!value) return std::nullopt;
        std::size_t used = 0;
        int number = 0;
        try {
            number = std::stoi(*value, &used);
        } catch (const std::exception&) {
            // Text without a number and numbers too large for an int both land here, and the zero
            // sends them to the same message as trailing characters.
            used = 0;
        }
        if (used == 0 || used != value->size()) {
            throw std::invalid_argument(flag + " needs a whole number, not '" + *value + "'");
        }
        return number;
    }
    /// Fails when anything was left unread (a misspelt flag must not be ignored silently).
    void ExpectAllRead() const {
        // Call this after the last Take or Value of a mode, since an option not yet read would
        // count as unknown. Only the first leftover word is named.
        if (!words_.empty())
            throw std::invalid_argument("unknown argument '" + words_.front() + "'");
    }

private:
    // The words not yet read, in command-line order; each successful read shrinks the list.
    std::vector<std::string> words_;
};

// A number given to `option`, whole text only.
float ParseFloat(const std::string& text, const char* option) {
    try {
        std::size_t used = 0;
        const float value = std::stof(text, &used);
        // "30deg" uses 2 of 5 characters and is refused. "inf" and "nan" are valid to std::stof,
        // so the finite check is what keeps them out. Each kind of failure, including an exception
        // from std::stof, falls through to the one throw at the end.
        if (used == text.size() && std::isfinite(value)) return value;
    } catch (const std::exception&) {
    }
    throw std::invalid_argument(std::string(option) + " needs a number, not '" + text + "'");
}

// "WIDTHxHEIGHT" into two positive sizes.
void ParseSize(const std::string& size, int& width, int& height) {
    // For "540x960" the separator is at position 3, which gives "540" and "960" for the two
    // conversions.
    const auto x = size.find('x');
    try {
        // The short texts thrown inside this block never reach the user. The handler below
        // replaces them, and the errors of std::stoi, with one message that quotes the whole
        // argument.
        if (x == std::string::npos) throw std::invalid_argument("no x");
        const int w = std::stoi(size.substr(0, x));
        const int h = std::stoi(size.substr(x + 1));
        if (w <= 0 || h <= 0) throw std::invalid_argument("not positive");
        // The outputs are written only after both numbers have passed, so a bad size never leaves
        // one of them changed.
        width = w;
        height = h;
    } catch (const std::exception&) {
        throw std::invalid_argument("--size needs WIDTHxHEIGHT, not '" + size + "'");
    }
}

// Runs one demo screen for either mode. The caller has already taken the mode flag and --demo with
// its name, so only the screen's own options are read here.
int RunDemo(Arguments& args, bool window, const std::string& name) {
    app::demo_screens::DemoRunOptions options;
    options.name = name;
    options.window = window;
    if (auto screenshot = args.Value("--screenshot")) options.screenshot = *screenshot;
    if (auto assets = args.Value("--assets")) options.assets = *assets;
    if (auto labels = args.Value("--labels")) options.textAssets = *labels;
    if (auto camera = args.Value("--camera")) options.camera = *camera;
    // The struct's own value is the fallback, so the default frame count is kept in one place,
    // with DemoRunOptions.
    options.frames = args.IntValue("--frames").value_or(options.frames);
    if (auto size = args.Value("--size")) ParseSize(*size, options.width, options.height);
    options.baseUrl = args.Value("--base-url").value_or("");
    args.ExpectAllRead();
    if (options.frames < 1) throw std::invalid_argument("--frames needs a count of 1 or more");
    // These two options apply to headless runs, so a windowed run refuses them openly instead of
    // dropping them.
    if (window && (!options.screenshot.empty() || !options.assets.empty())) {
        throw std::invalid_argument("--screenshot and --assets need --headless");
    }
    return app::demo_screens::RunDemoScreen(options, std::cout, std::cerr);
}

// --camera SOURCE [--camera-height M] [--camera-pitch DEG] [--fov-deg DEG] of the AR screens.
template <typename Options>
void ReadCameraOptions(Arguments& args, Options& options) {
    // Being a template lets the windowed and the headless options share this code without a common
    // base; a type only needs the four camera members named here. A flag that is absent leaves its
    // member at the struct's default.
    if (auto camera = args.Value("--camera")) options.camera = *camera;
    if (auto height = args.Value("--camera-height"))
        options.cameraHeightMetres = ParseFloat(*height, "--camera-height");
    if (auto pitch = args.Value("--camera-pitch"))
        options.cameraPitchDegrees = ParseFloat(*pitch, "--camera-pitch");
    if (auto fov = args.Value("--fov-deg"))
        options.cameraFovDegrees = ParseFloat(*fov, "--fov-deg");
}

int RunWindow(Arguments& args) {
    // The single-screen demo has its own set of options and needs no --base-url, so it branches
    // off before any content option is read or required.
    if (auto demo = args.Value("--demo")) return RunDemo(args, true, *demo);
    app::content::WindowedAppOptions options;
    options.baseUrl = args.Value("--base-url").value_or("");
    if (auto size = args.Value("--size")) ParseSize(*size, options.width, options.height);
    if (auto camera = args.Value("--camera")) options.camera = *camera;
    const std::string labels = args.Value("--labels").value_or("");
    ReadCameraOptions(args, options);
    args.ExpectAllRead();
    // This check comes after ExpectAllRead, so a misspelt --base-url is reported by its wrong
    // spelling rather than as a missing option.
    if (options.baseUrl.empty()) throw std::invalid_argument("--window needs --base-url");
    // The demo screens are added to the options once all flags are in place and before the app
    // starts with them.
    app::demo_screens::AddDemoScreens(options, labels);
    return app::content::RunWindowedApp(options, std::cout, std::cerr);
}

// Collects the options of the headless content run, then checks which of them may go together, and
// only then starts the flow. The mode given to --ar is passed on as typed; here it is only tested
// for being empty or "body".
int RunContentFlow(Arguments& args) {
    app::content::HeadlessContentOptions options;
    options.baseUrl = args.Value("--base-url").value_or("");
    options.email = args.Value("--email").value_or("");
    options.password = args.Value("--password").value_or("");
    options.openAsset = args.IntValue("--open-asset").value_or(0);
    if (auto screenshot = args.Value("--screenshot")) options.screenshot = *screenshot;
    if (auto screens = args.Value("--screens-dir")) options.screensDir = *screens;
    if (auto size = args.Value("--size"))
        ParseSize(*size, options.screenWidth, options.screenHeight);
    if (auto ar = args.Value("--ar")) options.ar = *ar;
    if (auto room = args.Value("--room")) options.room = *room;
    ReadCameraOptions(args, options);
    options.frames = args.IntValue("--frames").value_or(options.frames);
    if (auto script = args.Value("--input-script")) options.inputScript = *script;
    if (auto state = args.Value("--state-json")) options.stateJson = *state;
    if (auto snapshot = args.Value("--snapshot")) options.arSnapshot = *snapshot;
    if (auto assets = args.Value("--assets")) options.assets = *assets;
    // The flag is taken whatever --ar says, so that using it in the wrong mode reaches the
    // specific message below and not the one for unknown arguments.
    options.synchronous = args.Take("--synchronous");
    args.ExpectAllRead();
    if (options.baseUrl.empty()) throw std::invalid_argument("--headless needs --base-url");
    // These options only mean something on an AR screen. For example, --room FILE without --ar
    // stops here instead of running the plain preview and ignoring the room.
    if (options.ar.empty() &&
            (!options.room.empty() || !options.camera.empty() || !options.stateJson.empty() ||
                    !options.arSnapshot.empty())) {
        throw std::invalid_argument(
                "--room, --camera, --state-json and --snapshot need --ar plane|image|body");
    }
    // An empty mode also differs from "body", so this covers runs without --ar as well as plane
    // and image.
    if (options.ar != "body" && (!options.assets.empty() || options.synchronous))
        throw std::invalid_argument("--assets and --synchronous need --ar body");
    // Plane and image can run on a virtual room, but body tracking needs a picture of a person, so
    // there is no default to fall back on.
    if (options.ar == "body" && options.camera.empty())
        throw std::invalid_argument("--ar body needs --camera VIDEO|/dev/videoN");
    return app::content::RunHeadlessContentFlow(options, std::cout, std::cerr);
}

int RunCaptureDemo(Arguments& args, bool record) {
    app::capture_demo::CaptureDemoOptions options;
    // The recording options are read only when recording. Given with --snapshot-demo, --mic
    // therefore stays in the list and is refused as unknown.
    if (record) {
        options.frames = args.IntValue("--frames").value_or(options.frames);
        if (auto mic = args.Value("--mic")) options.mic = *mic;
        options.unmute = args.Take("--unmute");
    }
    args.ExpectAllRead();
    return record ? app::capture_demo::RunRecordDemo(options, std::cout, std::cerr)
                  : app::capture_demo::RunSnapshotDemo(options, std::cout, std::cerr);
}

}  // namespace

// Sorts out help and logging first, then tries the modes in a fixed order. Because each mode flag
// is removed when it is found, a second one stays in the list: --window together with --headless
// runs the window branch, which then reports --headless as unknown.
int main(int argc, char** argv) {
    Arguments args(argc, argv);
    // Help comes before the log sink is set, so that nothing but the usage text is printed.
    if (args.Take("--help") || args.Take("-h")) {
        PrintUsage(std::cout);
        return 0;
    }
    // Lines that fire every frame (the recorded frame's number) are debug lines.
    const bool verbose = args.Take("--verbose");
    // --verbose is taken before the mode is chosen, so it works with all of them and no mode
    // function has to know about it. The sink is in place before the first log line below.
    platform::SetLogSink(std::make_shared<engine::core::StderrLogSink>(
            verbose ? platform::LogLevel::DEBUG : platform::LogLevel::INFO));
    platform::LogInfo("Orbisnap starting");
    try {
        if (args.Take("--window")) return RunWindow(args);
        if (!args.Take("--headless")) {
            // Without a mode there are no options to read, so a stray word such as --email without
            // --headless is an error rather than a silent start of the demo.
            args.ExpectAllRead();
            return RunSceneDemo();
        }
        if (args.Take("--record-demo")) return RunCaptureDemo(args, true);
        if (args.Take("--snapshot-demo")) return RunCaptureDemo(args, false);
        if (auto demo = args.Value("--demo")) return RunDemo(args, false, *demo);
        // With no demo flag left to match, --headless means the content flow.
        return RunContentFlow(args);
    } catch (const std::invalid_argument& error) {
        // Only std::invalid_argument counts as a usage error; other exceptions are not caught
        // here. The message goes to standard error, so standard output holds nothing but results.
        std::cerr << "orbisnap: " << error.what() << " (see --help)\n";
        return 2;
    }
}
