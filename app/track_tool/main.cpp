// orbisnap-track: finds a printed picture in a clip or a webcam's pictures and follows it.
//
//   orbisnap-track --target PICTURE --width-m W --input VIDEO|/dev/videoN [--fov-deg 60]
//                  [--json OUT.jsonl] [--overlay OUT.mp4]
//
// One JSON line per frame: {"frame", "tracked", "corners_px": [[x, y] x 4], "position":
// [x, y, z], "euler": [x, y, z]}; corners top-left, top-right, bottom-right, bottom-left of the
// picture in pixels of the input frame (origin top-left); position in metres and Euler angles
// in degrees (z, then x, then y; each 0 ... 360) of the picture in the camera's frame (x right,
// y up, z forward). Untracked frames have null corners, position and euler.
//
// Exit codes: 0 success, 2 bad arguments or unreadable input, 1 failure while running.

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/tool_support/arguments.h"
#include "app/tool_support/tool_main.h"
#include "app/tool_support/usage_error.h"
#include "engine/ar/camera_intrinsics.h"
#include "engine/ar/image_tracker.h"
#include "engine/gfx/gl/gl_device.h"
#include "engine/io/camera/ffmpeg_camera_source.h"
#include "engine/io/codecs/image_codecs.h"
#include "engine/io/video/ffmpeg_video_encoder.h"
#include "platform/scene/math.h"

namespace {

using app::tool_support::EXIT_BAD_INPUT;
using app::tool_support::UsageError;

// Set by the SIGINT handler that Run installs and polled at the top of its frame loop, so Ctrl+C
// leaves the loop normally and the code after it still stops the camera and finishes the overlay
// video.
std::atomic<bool> interrupted{false};

// Takes the stream as a parameter because main prints the help on standard output while RunTool
// prints it on standard error; the signature must stay the one RunTool accepts.
void PrintUsage(std::ostream& out) {
    out << "usage: orbisnap-track --target PICTURE --width-m W --input VIDEO|/dev/videoN\n"
           "                      [--fov-deg 60] [--json OUT.jsonl] [--overlay OUT.mp4]\n"
           "\n"
           "  --target PICTURE   the printed picture to find (PNG or JPEG)\n"
           "  --width-m W        its printed width in metres (the height follows its aspect)\n"
           "  --input PATH       a video file or a V4L2 webcam (/dev/videoN)\n"
           "  --fov-deg F        the camera's horizontal field of view in degrees (default 60)\n"
           "  --json OUT.jsonl   one JSON line per frame: frame, tracked, corners_px (top-left,\n"
           "                     top-right, bottom-right, bottom-left; input pixels, origin\n"
           "                     top-left), position (m) and euler (degrees) in the camera frame\n"
           "  --overlay OUT.mp4  the input with the tracked picture's outline drawn in\n"
           "  -h, --help         print this help and exit\n";
}

// An empty string or a zero width means the flag was not given. Parse rejects that for target,
// width and input; for json and overlay it switches the output off in Run.
struct Arguments {
    std::string target;
    float widthMetres = 0.0f;
    std::string input;
    float fovDegrees = 60.0f;
    std::string json;
    std::string overlay;
};

// The range check is exclusive at both ends and also turns away NaN, which fails every comparison,
// and infinity. Text that stof cannot convert or that overflows a float throws, is swallowed below
// and ends in the same UsageError.
float ParsePositive(const std::string& flag, const std::string& text, float max) {
    try {
        std::size_t used = 0;
        const float v = std::stof(text, &used);
        // stof stops at the first character it cannot use, so the length check rejects trailing
        // text: "0.2m" converts to 0.2 with used = 3, but the text has 4 characters.
        if (used == text.size() && v > 0.0f && v < max) return v;
    } catch (const std::exception&) {
    }
    throw UsageError(flag + " needs a number above 0 and below " + std::to_string(max) +
            ", got \"" + text + "\"");
}

Arguments Parse(int argc, char** argv) {
    Arguments args;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        // FlagValue advances the loop's own i, so the loop steps over the value and does not read
        // it as a flag. A flag given twice keeps its last value.
        auto value = [&] { return app::tool_support::FlagValue(argc, argv, i, flag); };
        if (flag == "--target") {
            args.target = value();
        } else if (flag == "--width-m") {
            args.widthMetres = ParsePositive(flag, value(), 1000.0f);
        } else if (flag == "--input") {
            args.input = value();
        } else if (flag == "--fov-deg") {
            args.fovDegrees = ParsePositive(flag, value(), 180.0f);
        } else if (flag == "--json") {
            args.json = value();
        } else if (flag == "--overlay") {
            args.overlay = value();
        } else {
            throw UsageError("unknown argument \"" + flag + "\"");
        }
    }
    if (args.target.empty()) throw UsageError("--target is required");
    // ParsePositive cannot return 0, so a width still at its default of 0 can only mean that the
    // flag is missing.
    if (!(args.widthMetres > 0.0f)) throw UsageError("--width-m is required");
    if (args.input.empty()) throw UsageError("--input is required");
    return args;
}

// Returns one grey byte per pixel and sets width and height. A file that cannot be opened or
// decoded raises UsageError, so the tool exits with 2 and not 1.
std::vector<std::uint8_t> ReadTargetGray(const std::string& path, int& width, int& height) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw UsageError("cannot open \"" + path + "\"");
    // The empty braces make a default istreambuf_iterator, which is the end-of-stream mark, so the
    // whole file is read.
    const std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
    auto image = engine::io::DecodeImage(bytes);
    if (!image.ok()) throw UsageError("\"" + path + "\": " + image.status().message());
    width = image->width;
    height = image->height;
    std::vector<std::uint8_t> gray(static_cast<size_t>(width) * height);
    engine::ar::RgbaBottomUpToGray(
            std::span(reinterpret_cast<const std::uint8_t*>(image->pixels.data()),
                    image->pixels.size()),
            width, height, gray);
    return gray;
}

// The three result keys start as null so that every line carries the same keys, tracked or not.
// nlohmann::json sorts object keys, so they print alphabetically and not in the order set here.
nlohmann::json FrameJson(long frame, const std::optional<engine::ar::TrackedPicture>& found) {
    nlohmann::json line;
    line["frame"] = frame;
    line["tracked"] = found.has_value();
    line["corners_px"] = nullptr;
    line["position"] = nullptr;
    line["euler"] = nullptr;
    if (!found) return line;
    nlohmann::json corners = nlohmann::json::array();
    for (const glm::vec2& c : found->cornersPx) corners.push_back({c.x, c.y});
    line["corners_px"] = std::move(corners);
    // The pose is optional on its own: a frame can be tracked and have corners while position and
    // euler stay null.
    if (found->pose) {
        const glm::vec3 p = found->pose->position;
        const glm::vec3 e = platform::ToEulerDegrees(found->pose->rotation);
        line["position"] = {p.x, p.y, p.z};
        line["euler"] = {e.x, e.y, e.z};
    }
    return line;
}

// Draws the picture's outline (and a mark on its top-left corner) into an RGBA picture whose
// rows run bottom to top.
void DrawOutline(std::vector<std::uint8_t>& rgba, int width, int height,
        const std::array<glm::vec2, 4>& corners) {
    // Paints a 5 x 5 block around the point, skipping pixels outside the picture, so corners
    // beyond the frame edge are allowed.
    auto plot = [&](int x, int y, bool first) {
        for (int dy = -2; dy <= 2; ++dy) {
            for (int dx = -2; dx <= 2; ++dx) {
                const int px = x + dx, py = y + dy;
                if (px < 0 || py < 0 || px >= width || py >= height) continue;
                // Corners count y downwards from the top while the rows are stored bottom to top,
                // hence the flip: with height 480, y = 0 lands in row 479 and y = 479 in row 0.
                std::uint8_t* p = &rgba[(static_cast<size_t>(height - 1 - py) * width + px) * 4];
                p[0] = first ? 255 : 40;
                p[1] = first ? 80 : 230;
                p[2] = 40;
                p[3] = 255;
            }
        }
    };
    for (size_t i = 0; i < 4; ++i) {
        // The modulo closes the outline: the fourth edge runs from corner 3 back to corner 0.
        const glm::vec2 a = corners[i], b = corners[(i + 1) % 4];
        // About one step per pixel of edge length; the minimum of 1 keeps the division below from
        // dividing by zero when two corners coincide.
        const int steps = std::max(1, static_cast<int>(glm::length(b - a)));
        // An edge this long is left out whole, which bounds the drawing work per frame.
        if (steps > 20000) continue;
        for (int s = 0; s <= steps; ++s) {
            const glm::vec2 p = a + (b - a) * (static_cast<float>(s) / steps);
            // Only the first quarter of the edge from corner 0 to corner 1 gets the marking
            // colour: on a 400 pixel edge, steps 0 to 99.
            plot(static_cast<int>(p.x), static_cast<int>(p.y), i == 0 && s < steps / 4);
        }
    }
}

// Sets everything up before the first frame, so bad input ends the run early, then tracks frame by
// frame and closes the outputs. UsageError is thrown for what the user can correct and
// runtime_error for other failures; RunTool maps them to exit codes 2 and 1.
int Run(const Arguments& args) {
    int targetWidth = 0, targetHeight = 0;
    const std::vector<std::uint8_t> target = ReadTargetGray(args.target, targetWidth, targetHeight);
    auto tracker = engine::ar::ImageTracker::Create(
            {targetWidth, targetHeight, targetWidth, target}, args.widthMetres);
    if (!tracker.ok()) throw UsageError(tracker.status().message());

    engine::gfx::gl::GlDevice::Options deviceOptions;
    deviceOptions.shaderFolder = ORBISNAP_SHADER_DIR;
    deviceOptions.width = 64;
    deviceOptions.height = 64;
    auto device = engine::gfx::gl::GlDevice::Create(deviceOptions);
    if (!device.ok()) throw std::runtime_error(device.status().message());

    const bool isDevice = engine::io::FfmpegCameraSource::IsDevicePath(args.input);
    if (!isDevice && !std::filesystem::is_regular_file(args.input)) {
        throw UsageError("input \"" + args.input + "\" not found");
    }
    // The camera is built on the device, so it is declared after it and destroyed before it.
    engine::io::FfmpegCameraSource camera({.path = args.input, .realTime = isDevice}, **device);
    try {
        camera.Play();
    } catch (const platform::CameraError& error) {
        // Rethrown as UsageError because RunTool would otherwise report a source that cannot be
        // started with exit code 1.
        throw UsageError(error.what());
    }
    // Read once after Play; the intrinsics, the grey buffer and the encoder settings all depend on
    // this size, so it must hold for the whole run.
    const int width = camera.width(), height = camera.height();
    const engine::ar::CameraIntrinsics intrinsics =
            engine::ar::CameraIntrinsics::FromHorizontalFov(width, height, args.fovDegrees);

    std::ofstream json;
    if (!args.json.empty()) {
        json.open(args.json);
        if (!json) throw UsageError("cannot write \"" + args.json + "\"");
    }
    std::unique_ptr<engine::io::FfmpegVideoEncoder> encoder;
    std::optional<platform::FixedIntervalClock> clock;
    if (!args.overlay.empty()) {
        if (width % 2 != 0 || height % 2 != 0) {
            throw UsageError("--overlay needs an even frame size, the input is " +
                    std::to_string(width) + "x" + std::to_string(height));
        }
        platform::VideoEncoderSettings settings;
        settings.width = width;
        settings.height = height;
        settings.frameRate = camera.frameRate() > 0.0 ? camera.frameRate() : 30.0;
        settings.audioSampleRate = 0;
        settings.audioChannelCount = 0;
        encoder = engine::io::FfmpegVideoEncoder::Create(settings, args.overlay);
        if (!encoder) throw UsageError("cannot write \"" + args.overlay + "\"");
        // Uses the rate from the settings, including the fallback of 30, so that the timestamps
        // and the encoder agree.
        clock.emplace(settings.frameRate);
    }

    std::vector<std::uint8_t> gray(static_cast<size_t>(width) * height);
    std::vector<std::uint8_t> overlayPixels;
    long frames = 0, tracked = 0;
    const auto start = std::chrono::steady_clock::now();
    // Installed only after the setup, so until here Ctrl+C still has its previous effect, normally
    // ending the process at once.
    std::signal(SIGINT, [](int) { interrupted = true; });
    while (!interrupted && !camera.IsFinished()) {
        // A webcam that delivers nothing within 100 ms still reaches the next line and the loop
        // test, which keeps Ctrl+C responsive; a file that stalls for 10 s ends the loop.
        if (!camera.WaitForFrame(isDevice ? 100 : 10000) && !isDevice) break;
        if (!camera.Update()) continue;
        const std::span<const std::uint8_t> pixels = camera.pixels();
        // A size change ends the run here, before the new picture is read with the old dimensions;
        // the frames done so far are kept.
        if (camera.width() != width || camera.height() != height) break;
        engine::ar::RgbaBottomUpToGray(pixels, width, height, gray);
        const auto found = (*tracker)->Process({width, height, width, gray}, intrinsics);
        tracked += found ? 1 : 0;
        // Written before the counter goes up, so frame numbers in the JSON start at 0.
        if (json.is_open()) json << FrameJson(frames, found).dump() << "\n";
        if (encoder) {
            // The outline is drawn into a copy because the camera's pixels are a read-only view.
            // Frames without the picture are encoded too, so the overlay has one frame per JSON
            // line.
            overlayPixels.assign(pixels.begin(), pixels.end());
            if (found) DrawOutline(overlayPixels, width, height, found->cornersPx);
            encoder->AddFrame(overlayPixels, clock->NextTimestampNs());
        }
        ++frames;
        if (frames % 10 == 0) {
            const double seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::cerr << "\rframe " << frames << "  tracked " << tracked << "  " << std::fixed
                      << std::setprecision(1) << frames / seconds << " fps" << std::flush;
        }
    }
    camera.Stop();
    // Turns an error recorded by the camera into exit code 1, even if frames were processed before
    // it.
    if (!camera.LastError().empty()) throw std::runtime_error(camera.LastError());
    if (encoder) {
        // Finishing is asynchronous, so the encoder is kept alive and polled every 2 ms until it
        // reports done, and only then released.
        platform::Completion<std::string> done = encoder->FinishWriting();
        while (!done.IsDone()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        encoder.reset();
    }
    // The progress line first appears at frame 10; shorter runs have no open line to end.
    if (frames >= 10) std::cerr << "\n";
    std::cerr << frames << " frame(s), the picture tracked in " << tracked << "\n";
    // A run that processed no frame counts as unreadable input.
    return frames > 0 ? 0 : EXIT_BAD_INPUT;
}

}  // namespace

// Help is looked for among all arguments before any parsing, so it works even next to invalid or
// missing ones.
int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
            PrintUsage(std::cout);
            return 0;
        }
    }
    return app::tool_support::RunTool(
            "orbisnap-track", argc, PrintUsage, [&] { return Run(Parse(argc, argv)); });
}
