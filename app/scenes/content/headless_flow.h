// The main job without a window: sign in through the sign-in screen's own controls, open an
// asset from the catalogue, wait for its package and capture the preview screen.
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <string>

namespace app::content {

struct HeadlessContentOptions {
    /// Content service base address ("http://127.0.0.1:8470").
    std::string baseUrl;
    std::string email;
    std::string password;
    /// Index of the catalogue tile to open (0-based).
    int openAsset = 0;
    /// Where the preview's picture goes (PNG); empty: no picture.
    std::filesystem::path screenshot;
    /// When set, a PNG of each screen reached goes here, named after the scene
    /// ("Scenes_Main.png", "Scenes_Asset.png", "Scenes_Glue.png").
    std::filesystem::path screensDir;
    /// Writes the current screen into a PNG file; returns "" or the reason it failed. When
    /// null and a picture is asked for, the flow renders the screens (UI and scene) on a
    /// headless GL device and reads the rendered screen after the frame.
    std::function<std::string(const std::filesystem::path&)> capture;
    int screenWidth = 1080;
    int screenHeight = 1920;
    /// Real seconds to wait for each screen before giving up.
    double timeoutSeconds = 60.0;
    /// "plane" or "image": from the preview, open the AR screen ("Scenes/AR" through Place,
    /// "Scenes/ImageTracking" through Picture) on a room (or camera) session and run it
    /// `frames` frames. "body": open "Scenes/BodyTracking" through Body on `camera`.
    std::string ar;
    /// The model files' folder of the body-tracking screen; empty: the settings'
    /// files.streamingAssetsPath.
    std::filesystem::path assets;
    /// The body-tracking screen runs the pose pipeline on every picture on the main thread
    /// (reproducible state lines) instead of one asynchronous pass at a time.
    bool synchronous = false;
    /// The room file; empty: the shipped room of the mode (assets/rooms).
    std::filesystem::path room;
    /// A camera source instead of a room: a video file, a still picture or a V4L2 device
    /// ("/dev/video0"); the camera stands `cameraHeightMetres` above the floor, tilted down by
    /// `cameraPitchDegrees`, with a horizontal field of view of `cameraFovDegrees`. For "body"
    /// the person's pictures: a video file (the screen's video input mode, the clip looping)
    /// or a V4L2 device.
    std::string camera;
    float cameraHeightMetres = 1.4f;
    float cameraPitchDegrees = 30.0f;
    float cameraFovDegrees = 60.0f;
    int frames = 120;
    /// JSON lines of clicks and touches by frame (see ParseInputScript).
    std::filesystem::path inputScript;
    /// One JSON line of the AR screen's state per frame goes here.
    std::filesystem::path stateJson;
    /// The AR screen after the last frame, without its UI (PNG).
    std::filesystem::path arSnapshot;
    /// Called after every frame with the screen shown and the frame's wall time in ms, the
    /// device's work finished (benchmarks); null: frames are not timed.
    std::function<void(const std::string& screen, double milliseconds)> frameTimes;
    /// Remembered settings go here (a scratch folder keeps the user's own untouched); empty:
    /// the app's usual data folder.
    std::filesystem::path dataFolder;
};

/// Runs the flow with its own engine core, scene runtime and services. Prints each screen it
/// reaches to `out` ("screen: Scenes/Main", ...), each picture written ("picture: PATH") and,
/// after an AR run, each file handed to the share sheet ("shared: PATH"; the headless share
/// target keeps it and answers "shared" at once).
/// Returns 0 when the preview shows the loaded model (and the picture was written), otherwise
/// writes the screen's status text (or the reason) to `err` and returns non-zero: 2 bad options, 3
/// sign-in refused, 4 no such asset, 5 package not loaded, 6 picture not written, 7 the AR screen
/// did not open or a bad room, input script or camera, 1 anything else.
int RunHeadlessContentFlow(
        const HeadlessContentOptions& options, std::ostream& out, std::ostream& err);

}  // namespace app::content
