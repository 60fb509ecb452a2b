// The headless capture demos: a recording through the record window, a snapshot through the
// snapshot capture, with the resulting paths printed.
#include "app/scenes/capture_demo/capture_demo.h"

#include <algorithm>
#include <exception>

#include "app/scenes/capture_demo/capture_demo_app.h"
#include "engine/core/local_files.h"
#include "platform/ui/text.h"

namespace app::capture_demo {
namespace {

// Drives the capture demo app as a user would: a run builds the app, clicks its buttons, steps
// frames until the result appears or a frame budget runs out, and prints the resulting paths. Both
// runs go through AppOptions first, which settles the data folder and the album. A timeout and a
// std::exception end the same way, as a line on `err` and exit code 1, so a caller only has to
// look at the returned code.
CaptureDemoApp::Options AppOptions(const CaptureDemoOptions& options) {
    CaptureDemoApp::Options app;
    app.screenWidth = options.screenWidth;
    app.screenHeight = options.screenHeight;
    app.micFile = options.mic;
    app.graphics = GraphicsMode::DEVICE_IF_AVAILABLE;
    if (!options.root.empty()) {
        app.root = options.root;
    } else {
        // An unset and an empty XDG_CACHE_HOME are treated alike, as the home folder's ".cache".
        // With neither variable set the root becomes /tmp/.cache/orbisnap/capture-demo.
        const auto cache = engine::core::ReadEnvironment("XDG_CACHE_HOME");
        const auto home = engine::core::ReadEnvironment("HOME").value_or("/tmp");
        app.root = std::filesystem::path(cache && !cache->empty() ? *cache : home + "/.cache") /
                "orbisnap" / "capture-demo";
    }
    // Left unset otherwise, which makes the app put its album folders inside its own root.
    if (options.userGallery)
        app.gallery = engine::io::ResolveMediaFolders(engine::core::ReadEnvironment);
    return app;
}

}  // namespace

int RunRecordDemo(const CaptureDemoOptions& options, std::ostream& out, std::ostream& err) {
    try {
        CaptureDemoApp app(AppOptions(options));
        out << "graphics: " << app.graphicsDescription() << "\n";
        auto& record = app.recordWindow();
        CaptureDemoApp::Click(*app.controls().Btn_Record);
        app.Step();  // the window binds its buttons when it starts
        if (options.unmute) CaptureDemoApp::Click(*record.Btn_Muted);
        // Zero or a negative count still records one frame, and a count above the window's maximum
        // is cut to it. The wait also ends when the window stops by itself; 90 frames allow 420
        // steps.
        const int frames = std::clamp(options.frames, 1, capture::MAX_FRAMES);
        app.StepUntil([&] { return record.frameCount >= frames || !record.IsRecording; },
                frames * 4 + 60);
        if (record.IsRecording) CaptureDemoApp::Click(*record.Btn_Stop);
        const int recorded = std::max(record.frameCount, 0);
        // The share window opening is the success case. A finished encoding ends the wait as well,
        // so that one which opens no share window does not use up the whole budget; the check
        // below tells the two apart. 90 recorded frames allow 2400 steps.
        const bool done = app.StepUntil(
                [&] {
                    return app.shareWindow().gameObject().activeSelf() ||
                            record.encoding().IsDone();
                },
                recorded * 20 + 600);
        if (!done || !app.shareWindow().gameObject().activeSelf()) {
            err << "recording failed: "
                << (record.DebugText ? record.DebugText->text() : std::string()) << "\n";
            return 1;
        }
        out << "frames: " << recorded << "\n";
        out << "sound: " << (!record.isMuted && record.audioClip ? "on" : "off") << "\n";
        // The gallery keeps the encoder's own file name, which the window's log line reported.
        std::filesystem::path galleryVideo;
        // Has to name the same folder the app's gallery writes to: the user's videos folder, or
        // the app's fallback "Videos" in its root.
        auto videos = options.userGallery
                ? engine::io::ResolveMediaFolders(engine::core::ReadEnvironment).videos
                : app.root() / "Videos";
        std::error_code error;
        // Picks the file written last, since the album may hold earlier recordings. With the error
        // code, a missing album folder gives an empty loop, and an empty path is printed.
        for (const auto& entry :
                std::filesystem::directory_iterator(videos / capture::GALLERY_ALBUM, error)) {
            if (galleryVideo.empty() ||
                    entry.last_write_time() > std::filesystem::last_write_time(galleryVideo)) {
                galleryVideo = entry.path();
            }
        }
        out << "gallery video: " << galleryVideo.string() << "\n";
        out << "shared video: " << (app.cacheFolder() / capture::SHARED_VIDEO_FILE).string()
            << "\n";
        return 0;
    } catch (const std::exception& e) {
        err << "record demo failed: " << e.what() << "\n";
        return 1;
    }
}

int RunSnapshotDemo(const CaptureDemoOptions& options, std::ostream& out, std::ostream& err) {
    try {
        CaptureDemoApp app(AppOptions(options));
        out << "graphics: " << app.graphicsDescription() << "\n";
        app.Step(10);  // let the object move
        CaptureDemoApp::Click(*app.controls().Btn_ScreanShot);
        auto& share = app.shareWindow();
        std::filesystem::path saved;
        // The file name is built from the share window's TimeStamp, so there is nothing to look
        // for while that is empty. `saved` keeps the path of the last check for the line printed
        // below.
        const bool done = app.StepUntil(
                [&] {
                    if (share.TimeStamp.empty()) return false;
                    saved = app.gallery().ImagePath(
                            capture::GALLERY_ALBUM, "Snapshot" + share.TimeStamp + ".png");
                    return std::filesystem::exists(saved);
                },
                300);
        if (!done) {
            err << "snapshot failed: nothing was saved\n";
            return 1;
        }
        out << "snapshot: " << saved.string() << "\n";
        return 0;
    } catch (const std::exception& e) {
        err << "snapshot demo failed: " << e.what() << "\n";
        return 1;
    }
}

}  // namespace app::capture_demo
