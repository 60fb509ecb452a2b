// The headless capture demos: a recording through the record window, a snapshot through the
// snapshot capture, with the resulting paths printed.
#pragma once

#include <filesystem>
#include <ostream>

namespace app::capture_demo {

struct CaptureDemoOptions {
    /// Frames to record before pressing stop (the window stops by itself at 600).
    int frames = 90;
    /// Sound file used as the microphone; empty = the default input device.
    std::filesystem::path mic;
    /// Switch the sound on during the recording (recordings start muted).
    bool unmute = false;
    int screenWidth = 1080;
    int screenHeight = 2340;
    /// Folder for the app's data and cache; empty = the user's XDG folders.
    std::filesystem::path root;
    /// Use the user's XDG pictures and videos folders for the album (else folders in `root`).
    bool userGallery = true;
};

/// `orbisnap --headless --record-demo --frames N [--mic FILE.wav] [--unmute]`: presses the record
/// button, stops after N frames (or at 600), waits for the encoding, and prints the gallery
/// video and "shared video.mp4". The scene is drawn by the headless GL device when one can be
/// made, else by the CPU stand-in; the first line says which ("graphics: ..."). Returns the
/// process exit code (0 on success).
int RunRecordDemo(const CaptureDemoOptions& options, std::ostream& out, std::ostream& err);

/// `orbisnap --headless --snapshot-demo`: takes a snapshot through the snapshot capture and
/// prints where the stamped PNG was saved. Returns the exit code.
int RunSnapshotDemo(const CaptureDemoOptions& options, std::ostream& out, std::ostream& err);

}  // namespace app::capture_demo
