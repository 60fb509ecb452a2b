// orbisnap-vision: the face and hand models over a picture, a video file or a V4L2 webcam, with
// per-frame JSON lines and an overlay picture or video.
//
//   orbisnap-vision face|facemesh|palm|hand --input PATH [--models-dir DIR] [--json OUT.jsonl]
//                   [--overlay OUT.png|OUT.mp4] [--threads N] [--variant lite|full]
//                   [--attention]
//
// Exit codes: 0 success, 2 bad arguments, a missing model or an unreadable input, 1 a failure
// while running. Subcommands are rows of one table: a new model adds a row and its runner.

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/composition/model_services.h"
#include "app/pose_tool/frame_file_writer.h"
#include "app/tool_support/arguments.h"
#include "app/tool_support/camera_frames.h"
#include "app/tool_support/frame_progress.h"
#include "app/tool_support/tool_main.h"
#include "app/tool_support/usage_error.h"
#include "app/vision_tool/overlay_canvas.h"
#include "app/vision_tool/vision_commands.h"
#include "engine/core/core_runtime.h"
#include "engine/core/local_files.h"
#include "engine/gfx/gl/gl_device.h"
#include "engine/gfx/gpu_image_to_tensor_converter.h"
#include "engine/io/camera/ffmpeg_camera_source.h"
#include "engine/io/codecs/image_codecs.h"
#include "engine/io/video/ffmpeg_video_encoder.h"
#include "engine/tflite/platform_interpreter.h"
#include "facehand/face_detect.h"
#include "facehand/face_mesh.h"
#include "facehand/face_mesh_builder.h"
#include "facehand/hand_landmark_detect.h"
#include "facehand/palm_detect.h"
#include "platform/gfx/image_codec.h"

namespace {

using app::tool_support::EXIT_BAD_INPUT;
using app::tool_support::EXIT_RUN_FAILED;
using app::tool_support::UsageError;

// Runs a face or hand model over the frames of one input and reports each frame as JSON and, on
// request, as a drawn overlay. main first offers the command to the table in vision_commands.cpp;
// otherwise Parse fills an Arguments and Run looks up its row, checks the model files, opens the
// camera source and builds the row's FrameRunner. For each frame the camera's listener calls the
// runner, which adds its fields to the JSON line and draws on the canvas. The facemesh and hand
// runners carry regions from one frame to the next, so frames must reach them in order.
constexpr float DETECT_SCORE = 0.7f;
// Handed to GetResults together with DETECT_SCORE. The four runners share the pair, so a change
// here moves the plain detections and the starting regions of both trackers.
constexpr float DETECT_IOU = 0.3f;
// A tracked region whose landmark score is below this is given up. The runners test it as a
// negated >=, so a NaN score counts as lost too.
constexpr float LANDMARK_PRESENCE = 0.5f;
// Caps the regions HandRunner takes from the palm detector, and with them the landmark inferences
// per frame.
constexpr std::size_t MAX_HANDS = 2;

// Written by the signal handlers and passed to RunCameraFrames. It is the one thing the handlers
// touch, because little else may be done inside a signal handler.
std::atomic<bool> interrupted{false};

// The command line after Parse. An empty json or overlay means that output was not asked for.
struct Arguments {
    std::string command;
    std::string input;
    // Unset rather than empty when the flag is missing: Run then looks in the streaming assets and
    // leaves the folder in the service options at its default.
    std::optional<std::filesystem::path> modelsDir;
    std::string json;
    std::string overlay;
    int threads = 1;
    // Becomes part of the palm and hand file names, which is why Parse admits just the two
    // spellings.
    std::string variant = "full";
    // Read by the facemesh row and its runner, which must pick the same file from it.
    bool attention = false;
};

using platform::Vector2;
using platform::Vector3;
using visiontool::OverlayCanvas;

// Maps model-input coordinates to pixels of the input picture (origin top-left).
struct Picture {
    // Size in pixels of the camera's frames, not of the model input.
    int width = 0;
    int height = 0;

    // An image point (y down) of a model fitted with `options`.
    Vector2 FromImage(const ml::ResizeOptions& options, Vector2 p) const {
        // x and y of st scale a fraction of the model input, z and w shift it; the result is a
        // fraction of the picture with y up. That is why y is turned over before the step and
        // again after it.
        const platform::Vector4 st = ml::GetTextureST(width, height, options);
        const float u = p.x * st.x + st.z;
        const float v = (1.0f - p.y) * st.y + st.w;
        // With st (1, 2, 0, -0.5) on a 200 by 100 picture, the point (0.25, 0.25) gives u 0.25 and
        // v 0.75 * 2 - 0.5 = 1, so the pixel (50, 0). A point inside the bars lands outside the
        // picture, for y 0.1 at pixel row -30; it is reported unclamped and the canvas clips the
        // drawing.
        return {u * static_cast<float>(width), (1.0f - v) * static_cast<float>(height)};
    }
    // A viewport point (y up), with z in the same pixels as x.
    Vector3 FromViewport(const ml::ResizeOptions& options, Vector3 p) const {
        // FromImage expects y down, so the viewport's y is turned over first.
        const Vector2 xy = FromImage(options, {p.x, 1.0f - p.y});
        const platform::Vector4 st = ml::GetTextureST(width, height, options);
        // Depth takes the scale of x but not its shift, so a z of 0 stays 0. With st.x 1 and a
        // width of 200, a z of 0.1 becomes 20.
        return {xy, p.z * st.x * static_cast<float>(width)};
    }
};

// A NaN or infinite coordinate stays in the array and is written as null by the JSON library, so
// the line remains valid JSON.
nlohmann::json Point(Vector2 p) {
    return nlohmann::json::array({p.x, p.y});
}
nlohmann::json Point(Vector3 p) {
    return nlohmann::json::array({p.x, p.y, p.z});
}

// Box, keypoints and JSON of one detection (face or palm).
template <typename Detection>
nlohmann::json DetectionJson(const Detection& d, const ml::ResizeOptions& options,
        const Picture& picture, OverlayCanvas* canvas, visiontool::Rgb colour) {
    // The detector's rect and keypoints have y down, hence FromImage here and not FromViewport as
    // for the landmarks.
    const Vector2 min = picture.FromImage(options, d.rect.min());
    const Vector2 max = picture.FromImage(options, d.rect.max());
    nlohmann::json keypoints = nlohmann::json::array();
    for (const Vector2& k : d.keypoints) {
        const Vector2 p = picture.FromImage(options, k);
        keypoints.push_back(Point(p));
        // The canvas is null when no overlay is written; the JSON is built either way.
        if (canvas) canvas->Dot(p, 3, {255, 60, 60});
    }
    if (canvas) canvas->Box(min, max, colour);
    // The box is left, top, right, bottom in picture pixels. The outer braces become an object
    // because each entry is a pair starting with a string; the four numbers become an array.
    return {{"score", d.score}, {"box", {min.x, min.y, max.x, max.y}}, {"keypoints", keypoints}};
}

// The per-frame work of one subcommand: its fields of the frame's JSON line, and drawing.
class FrameRunner {
public:
    // Run owns the runner through a pointer to this base, so the destructor has to be virtual for
    // the models in the derived class to be released.
    virtual ~FrameRunner() = default;
    // The line already holds the frame number and time when this is called, and the canvas may be
    // null. An implementation must set found on each call, since the same runner serves the whole
    // input and the flag would otherwise keep the last frame's value.
    virtual void Run(platform::gfx::TextureHandle frame, const Picture& picture,
            nlohmann::json& line, OverlayCanvas* canvas) = 0;
    // True when the frame found what the subcommand looks for.
    bool found = false;
};

// Searches each frame afresh and keeps nothing between frames, unlike FaceMeshRunner.
class FaceRunner final : public FrameRunner {
public:
    // The arguments are unused here but accepted, so that Make can construct every runner in the
    // same way.
    FaceRunner(const Arguments&, const ml::ImageModelServices& services)
            : detect_({"face_detection_short_range.tflite"}, services) {
        // The whole picture is searched, with bars where its aspect differs.
        detect_.resizeOptions.aspectMode = ml::AspectMode::Fit;
    }
    void Run(platform::gfx::TextureHandle frame, const Picture& picture, nlohmann::json& line,
            OverlayCanvas* canvas) override {
        // GetResults takes no frame; it reads what this call left in the detector, so the order
        // matters.
        detect_.Invoke(frame);
        nlohmann::json faces = nlohmann::json::array();
        for (const auto& face : detect_.GetResults(DETECT_SCORE, DETECT_IOU)) {
            faces.push_back(
                    DetectionJson(face, detect_.resizeOptions, picture, canvas, {60, 220, 60}));
        }
        // Taken before the move below, because a moved-from JSON value is null and would read as
        // empty.
        found = !faces.empty();
        line["faces"] = std::move(faces);
    }

private:
    facehand::FaceDetect detect_;
};

// Follows one face. The detector runs when there is no region, and the landmarks of a successful
// frame supply the region for the next one. When the landmark score drops too low, that frame
// reports null and the detector is tried again on the following frame, not on the same one.
class FaceMeshRunner final : public FrameRunner {
public:
    // The choice of file is repeated in the facemesh row of SUBCOMMANDS, which checks that the
    // file is there. The two must agree, or a file is loaded that was not checked.
    FaceMeshRunner(const Arguments& args, const ml::ImageModelServices& services)
            : detect_({"face_detection_short_range.tflite"}, services),
              mesh_({args.attention ? "face_landmark_with_attention.tflite"
                                    : "face_landmark.tflite"},
                      services) {
        detect_.resizeOptions.aspectMode = ml::AspectMode::Fit;
        mesh_.resizeOptions.aspectMode = ml::AspectMode::Fit;
    }
    void Run(platform::gfx::TextureHandle frame, const Picture& picture, nlohmann::json& line,
            OverlayCanvas* canvas) override {
        // Remembered before region_ is filled, since the JSON below reports whether the detector
        // ran.
        const bool detect = !region_;
        if (detect) {
            detect_.Invoke(frame);
            const auto& faces = detect_.GetResults(DETECT_SCORE, DETECT_IOU);
            // The first result is followed and the others are dropped. With no face region_ stays
            // empty, so the detector runs again on the next frame.
            if (!faces.empty()) region_ = faces.front();
        }
        line["detector_ran"] = detect;
        // Set before the early returns, so the key is present in the line even when nothing is
        // found.
        line["facemesh"] = nullptr;
        // Cleared here because both early returns below leave it as it is.
        found = false;
        if (!region_) return;
        mesh_.Invoke(frame, *region_);
        // Not const, because LandmarkToDetection changes the result at the end of this function.
        facehand::FaceMesh::Result& result = mesh_.GetResult();
        if (!(result.score >= LANDMARK_PRESENCE)) {
            // An empty region sends the next frame back to the detector; keeping it would go on
            // cropping where the face no longer is.
            region_.reset();
            return;
        }
        found = true;
        const ml::ResizeOptions& options = mesh_.resizeOptions;
        // Kept in model order, because the triangle list drawn below indexes into it.
        std::vector<Vector3> points;
        nlohmann::json landmarks = nlohmann::json::array();
        // The keypoints have to be read before LandmarkToDetection turns their y over; read after
        // it, they would come out upside down.
        for (const Vector3& k : result.keypoints) {
            points.push_back(picture.FromViewport(options, k));
            landmarks.push_back(Point(points.back()));
        }
        nlohmann::json mesh = {{"score", result.score}, {"landmarks", std::move(landmarks)}};
        // The irises key is left out for the plain model rather than written empty.
        if (mesh_.hasAttention()) {
            nlohmann::json irises = nlohmann::json::array();
            for (const Vector3& k : result.irises) {
                const Vector3 p = picture.FromViewport(options, k);
                irises.push_back(Point(p));
                if (canvas) canvas->Dot(p, 2, {255, 220, 0});
            }
            mesh["irises"] = std::move(irises);
        }
        line["facemesh"] = std::move(mesh);
        if (canvas) {
            const std::vector<int>& triangles = facehand::FaceMeshBuilder::TRIANGLES();
            // The list is flat, three landmark indices to a triangle; the t + 2 bound keeps an
            // incomplete last group from being read.
            for (std::size_t t = 0; t + 2 < triangles.size(); t += 3) {
                // The edges of a triangle are corners 0-1, 1-2 and 2-0; the remainder by 3 closes
                // the loop. An edge shared by two triangles is drawn twice, which changes nothing
                // as the colour is opaque.
                for (int e = 0; e < 3; ++e) {
                    const Vector3& a = points[static_cast<std::size_t>(triangles[t + e])];
                    const Vector3& b = points[static_cast<std::size_t>(triangles[t + (e + 1) % 3])];
                    // Converting to Vector2 drops the depth.
                    canvas->Line(Vector2(a), Vector2(b), {80, 200, 255});
                }
            }
        }
        // The next frame crops from these landmarks (this flips their y in place).
        region_ = facehand::FaceMesh::LandmarkToDetection(result);
    }

private:
    facehand::FaceDetect detect_;
    facehand::FaceMesh mesh_;
    // The crop for the next frame; empty means the detector has to run first.
    std::optional<facehand::FaceDetect::Result> region_;
};

// The palm counterpart of FaceRunner: a fresh search on each frame, with the model file chosen by
// --variant.
class PalmRunner final : public FrameRunner {
public:
    // The palm row of SUBCOMMANDS builds the same name to check for the file, so both have to
    // change together.
    PalmRunner(const Arguments& args, const ml::ImageModelServices& services)
            : detect_({"palm_detection_" + args.variant + ".tflite"}, services) {
        detect_.resizeOptions.aspectMode = ml::AspectMode::Fit;
    }
    void Run(platform::gfx::TextureHandle frame, const Picture& picture, nlohmann::json& line,
            OverlayCanvas* canvas) override {
        detect_.Invoke(frame);
        nlohmann::json palms = nlohmann::json::array();
        for (const auto& palm : detect_.GetResults(DETECT_SCORE, DETECT_IOU)) {
            palms.push_back(
                    DetectionJson(palm, detect_.resizeOptions, picture, canvas, {255, 160, 0}));
        }
        // Like the face runner, this has to be read before palms is moved away.
        found = !palms.empty();
        line["palms"] = std::move(palms);
    }

private:
    facehand::PalmDetect detect_;
};

// Follows up to MAX_HANDS hands with the same hand-over as FaceMeshRunner, but the detector runs
// only when no region is left. If one of two hands is lost, the other is followed alone, and a
// second hand is not looked for until that one is lost as well.
class HandRunner final : public FrameRunner {
public:
    // The palm and the landmark model come from the same variant; the flag cannot mix them.
    HandRunner(const Arguments& args, const ml::ImageModelServices& services)
            : detect_({"palm_detection_" + args.variant + ".tflite"}, services),
              hand_({"hand_landmark_" + args.variant + ".tflite"}, services) {
        detect_.resizeOptions.aspectMode = ml::AspectMode::Fit;
        hand_.resizeOptions.aspectMode = ml::AspectMode::Fit;
    }
    void Run(platform::gfx::TextureHandle frame, const Picture& picture, nlohmann::json& line,
            OverlayCanvas* canvas) override {
        const bool detect = regions_.empty();
        if (detect) {
            detect_.Invoke(frame);
            for (const auto& palm : detect_.GetResults(DETECT_SCORE, DETECT_IOU)) {
                // Results past the limit are dropped in the order the detector gives them.
                if (regions_.size() < MAX_HANDS) regions_.push_back(palm);
            }
        }
        line["detector_ran"] = detect;
        nlohmann::json hands = nlohmann::json::array();
        // Collected apart from regions_, which is being iterated: adding to it inside the loop
        // would invalidate the iteration.
        std::vector<facehand::PalmDetect::Result> next;
        for (const auto& region : regions_) {
            // One landmark model serves the hands in turn, so what is needed from its result is
            // taken before the next region is invoked.
            hand_.Invoke(frame, region);
            const facehand::HandLandmarkDetect::Result& result = hand_.GetResult();
            // A lost hand gets no JSON entry and no region for the next frame.
            if (!(result.score >= LANDMARK_PRESENCE)) continue;
            std::vector<Vector3> joints;
            nlohmann::json landmarks = nlohmann::json::array();
            for (const Vector3& j : result.joints) {
                joints.push_back(picture.FromViewport(hand_.resizeOptions, j));
                landmarks.push_back(Point(joints.back()));
            }
            nlohmann::json hand = {{"score", result.score}, {"landmarks", std::move(landmarks)}};
            // A negative or NaN handedness is written as null, so a reader can tell it from a real
            // value.
            hand["handedness"] = result.handedness >= 0.0f ? nlohmann::json(result.handedness)
                                                           : nlohmann::json(nullptr);
            hands.push_back(std::move(hand));
            if (canvas) {
                const auto& bones = facehand::HandLandmarkDetect::CONNECTIONS;
                // The connections are a flat list of joint indices, two to a bone, so entries 0
                // and 1 are the first line and 2 and 3 the second.
                for (std::size_t b = 0; b + 1 < bones.size(); b += 2) {
                    canvas->Line(Vector2(joints[static_cast<std::size_t>(bones[b])]),
                            Vector2(joints[static_cast<std::size_t>(bones[b + 1])]), {60, 220, 60},
                            3);
                }
                // Drawn after the bones so that the joints lie on top of them.
                for (const Vector3& j : joints) canvas->Dot(Vector2(j), 4, {255, 60, 60});
            }
            next.push_back(hand_.LandmarkToDetection(result));
        }
        // Replaces the old regions in one go. When next is empty the detector runs on the
        // following frame.
        regions_ = std::move(next);
        found = !hands.empty();
        line["hands"] = std::move(hands);
    }

private:
    facehand::PalmDetect detect_;
    facehand::HandLandmarkDetect hand_;
    // Crops for the next frame, at most MAX_HANDS of them, because they come from the capped
    // detector list or from regions already in it.
    std::vector<facehand::PalmDetect::Result> regions_;
};

// One command of this tool. Run uses models to check the files first and make to load them later,
// so a missing file is reported before a GPU device or camera is opened.
struct Subcommand {
    const char* name;
    const char* summary;
    // A plain function pointer, so the lambdas in the table may not capture anything.
    std::vector<std::string> (*models)(const Arguments&);
    std::unique_ptr<FrameRunner> (*make)(const Arguments&, const ml::ImageModelServices&);
};

// Turns a runner's constructor into a function whose address fits the make field; a new runner
// needs the same two constructor parameters.
template <typename Runner>
std::unique_ptr<FrameRunner> Make(const Arguments& args, const ml::ImageModelServices& services) {
    return std::make_unique<Runner>(args, services);
}

// The number in the array type has to equal the number of rows. The files a row lists are those
// its runner's constructor loads.
const std::array<Subcommand, 4> SUBCOMMANDS = {{
        {"face", "faces: score, box and six keypoints",
                [](const Arguments&) {
                    return std::vector<std::string>{"face_detection_short_range.tflite"};
                },
                Make<FaceRunner>},
        {"facemesh", "the 468 face mesh landmarks of the most confident face, tracked",
                [](const Arguments& args) {
                    return std::vector<std::string>{"face_detection_short_range.tflite",
                            args.attention ? "face_landmark_with_attention.tflite"
                                           : "face_landmark.tflite"};
                },
                Make<FaceMeshRunner>},
        {"palm", "palms: score, box and seven keypoints",
                [](const Arguments& args) {
                    // With --variant lite this is palm_detection_lite.tflite.
                    return std::vector<std::string>{"palm_detection_" + args.variant + ".tflite"};
                },
                Make<PalmRunner>},
        {"hand", "the 21 joints of up to two hands, tracked",
                [](const Arguments& args) {
                    return std::vector<std::string>{"palm_detection_" + args.variant + ".tflite",
                            "hand_landmark_" + args.variant + ".tflite"};
                },
                Make<HandRunner>},
}};

// Returns a pointer into the table, valid for the whole run, or null for an unknown name. Parse
// rejects null, which lets Run dereference the result directly.
const Subcommand* FindSubcommand(const std::string& name) {
    for (const Subcommand& s : SUBCOMMANDS) {
        if (name == s.name) return &s;
    }
    return nullptr;
}

// Lists the commands of both tables. The stream is a parameter so that the same text can serve a
// request for help and RunTool.
void PrintUsage(std::ostream& out) {
    out << "usage: orbisnap-vision COMMAND --input PATH [--models-dir DIR] [--json OUT.jsonl]\n"
           "                       [--overlay OUT.png|OUT.mp4] [--threads N]\n"
           "                       [--variant lite|full] [--attention] [--model FILE]\n"
           "                       [--labels FILE] [--mask OUT.png] [--multipose]\n"
           "                       [--style PICTURE] [--style-model FILE] [--output OUT.png]\n"
           "                       [--top N]\n"
           "commands:\n";
    for (const Subcommand& s : SUBCOMMANDS) {
        // The width applies to the next item alone, so it is set again for each name. A name of 12
        // characters or more would touch its summary.
        out << "  " << std::left << std::setw(12) << s.name << s.summary << "\n";
    }
    for (const visiontool::VisionCommand& c : visiontool::VisionCommands()) {
        out << "  " << std::left << std::setw(12) << c.name << c.summary << "\n";
    }
    out << "options:\n"
           "  --input PATH  a PNG/JPEG picture, a video file or a V4L2 device (/dev/videoN)\n"
           "  --models-dir DIR  folder of the model files (default: the streaming assets)\n"
           "  --json OUT.jsonl  write one JSON line per frame, in pixels of the input\n"
           "  --overlay OUT.png|OUT.mp4  write the frames with boxes, keypoints, mesh or skeleton\n"
           "  --threads N  interpreter threads per model, 1 ... 64 (default 1)\n"
           "  --variant lite|full  which palm and hand models to use (default full)\n"
           "  --attention  facemesh with the attention model (refined eyes, lips, irises)\n"
           "  --model FILE  deeplab ... videoclass: the model file in the models folder\n"
           "                (default: the command's own)\n"
           "  --labels FILE  ssd: a label map file (default: the map zipped into the model)\n"
           "  --mask OUT.png  deeplab, selfie: write the mask at the input's size\n"
           "  --multipose  movenet: the multi-pose model (a box and 17 keypoints per person\n"
           "               slot; a model with integer pixels is taken as one anyway)\n"
           "  --style PICTURE  style: the picture whose style is transferred\n"
           "  --style-model FILE  style: the style prediction model (default\n"
           "                      style_predict_quantized_256.tflite; --model is the transfer)\n"
           "  --output OUT.png  style, superres: write the result picture\n"
           "  --top N  videoclass: classes per line (default 3); --labels: the class names\n"
           "           (default kinetics600_label_map.txt in the models folder)\n"
           "  -h, --help  print this help and exit\n";
}

// Reads the flags in any order and throws UsageError for what it cannot accept. A repeated flag
// overwrites the earlier value.
Arguments Parse(int argc, char** argv) {
    Arguments args;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        auto value = [&] { return app::tool_support::FlagValue(argc, argv, i, flag); };
        if (flag == "--help" || flag == "-h") {
            PrintUsage(std::cout);
            // Leaves at once, so arguments after the help flag are not looked at, and nothing has
            // been opened yet that would need closing. A bad argument before the flag is still
            // reported as an error.
            std::exit(0);
        } else if (flag == "--input") {
            args.input = value();
        } else if (flag == "--models-dir") {
            args.modelsDir = value();
        } else if (flag == "--json") {
            args.json = value();
        } else if (flag == "--overlay") {
            args.overlay = value();
        } else if (flag == "--variant") {
            args.variant = value();
            if (args.variant != "lite" && args.variant != "full") {
                throw UsageError("--variant is lite or full, not \"" + args.variant + "\"");
            }
        } else if (flag == "--attention") {
            args.attention = true;
        } else if (flag == "--threads") {
            args.threads = app::tool_support::ParseThreadCount(value());
        } else if (args.command.empty() && flag.rfind("-", 0) != 0) {
            // The first word without a leading dash is the command, wherever it stands. In "face
            // hand" the second word finds the command already set and is refused as unknown.
            args.command = flag;
        } else {
            throw UsageError("unknown argument \"" + flag + "\"");
        }
    }
    // These checks wait until the whole line is read, because the command and the input may come
    // in either order.
    if (args.command.empty()) throw UsageError("a command is required");
    if (!FindSubcommand(args.command)) throw UsageError("unknown command \"" + args.command + "\"");
    if (args.input.empty()) throw UsageError("--input is required");
    return args;
}

// Sets up the services, drives the frame loop and returns the exit code. Locals are destroyed in
// reverse order, so the core goes last, after the device, the camera and the runner that depend on
// it.
int Run(const Arguments& args) {
    // Interruptions end the frame loop, so that the scratch folder is still removed.
    std::signal(SIGINT, [](int) { interrupted = true; });
    std::signal(SIGTERM, [](int) { interrupted = true; });
    const Subcommand& subcommand = *FindSubcommand(args.command);
    auto core = engine::core::CoreRuntime::Create({});
    if (!core.ok()) throw std::runtime_error(core.status().message());
    // Refers into core, which therefore has to live until the end of the function.
    engine::core::CoreRuntime& runtime = **core;

    const std::filesystem::path modelsDir =
            args.modelsDir ? *args.modelsDir : runtime.files().StreamingAssetsPath();
    // Stops at the first missing file, before the heavier setup below.
    for (const std::string& name : subcommand.models(args)) {
        app::tool_support::RequireModel(modelsDir, name);
    }
    app::composition::ModelServices::Options modelOptions;
    // Set only when the flag was given, so the service's own default folder applies otherwise.
    if (args.modelsDir) modelOptions.modelsDir = modelsDir;
    modelOptions.scratchName = "orbisnap_vision_tool";
    modelOptions.threads = args.threads;
    modelOptions.deviceWidth = 64;
    modelOptions.deviceHeight = 64;
    std::unique_ptr<app::composition::ModelServices> models =
            app::composition::ModelServices::Create(
                    &runtime.loop(), &runtime.tasks(), &runtime.files(), modelOptions);
    // Borrowed from models; the camera, the frame reader and the final detach use this same
    // device.
    engine::gfx::gl::GlDevice& gpu = models->device();
    const ml::ImageModelServices services = models->ImageModels();

    const bool isDevice = engine::io::FfmpegCameraSource::IsDevicePath(args.input);
    const bool isPicture = engine::io::FfmpegCameraSource::IsPicturePath(args.input);
    // A device node is not a regular file, so it skips this test and a bad one shows up in Play.
    if (!isDevice && !std::filesystem::is_regular_file(args.input)) {
        throw UsageError("input \"" + args.input + "\" not found");
    }
    // Only a device is asked to run in real time.
    engine::io::FfmpegCameraSource camera({.path = args.input, .realTime = isDevice}, gpu);
    try {
        camera.Play();
    } catch (const platform::CameraError& error) {
        // An input that cannot be opened is the user's mistake rather than a failed run, so it is
        // turned into a usage error.
        throw UsageError(error.what());
    }
    const Picture picture{camera.width(), camera.height()};
    runtime.loop().SetScreenSize(picture.width, picture.height);

    std::unique_ptr<FrameRunner> runner;
    try {
        // The models are loaded here, after the camera has started, and a file that does not suit
        // its runner is reported like a bad argument.
        runner = subcommand.make(args, services);
    } catch (const platform::ModelError& error) {
        throw UsageError(error.what());
    } catch (const std::invalid_argument& error) {
        throw UsageError(error.what());
    }

    std::ofstream json;
    if (!args.json.empty()) {
        // Opening empties an existing file. Doing it after the models have loaded keeps earlier
        // output when a model is refused.
        json.open(args.json);
        if (!json) throw UsageError("cannot write \"" + args.json + "\"");
    }
    std::optional<posetool::FrameFileWriter> overlay;
    if (!args.overlay.empty()) {
        overlay.emplace(
                args.overlay, picture.width, picture.height, camera.frameRate(), !isPicture);
    }

    // Also the index written into the JSON lines, so the first frame is 0.
    long frames = 0;
    long hits = 0;
    const app::tool_support::FrameProgress progress(!isPicture);
    // Captures the locals by reference; they stay alive because RunCameraFrames is called further
    // down in this same function.
    auto runFrame = [&](platform::gfx::TextureHandle frame) {
        nlohmann::json line;
        line["frame"] = frames;
        line["time_s"] = camera.frameTime();
        std::optional<platform::gfx::Image> image;
        std::optional<OverlayCanvas> canvas;
        if (overlay) {
            // Reading the frame back from the GPU is costly, so it is done just for an overlay.
            // The canvas draws straight into this image, which must stay in place until it is
            // written.
            image = platform::gfx::ReadImage(gpu, frame);
            canvas.emplace(*image);
        }
        // The runner gets the texture and the canvas separately, so what is drawn on the image
        // does not reach the model.
        runner->Run(frame, picture, line, canvas ? &*canvas : nullptr);
        hits += runner->found ? 1 : 0;
        // Compact JSON holds no line breaks, which keeps one frame to one line.
        if (json.is_open()) json << line.dump() << "\n";
        if (overlay) overlay->Write(*image);
        // Incremented last, so the frame numbered 0 is counted as the first one.
        progress.Count(++frames);
    };
    camera.textureUpdated.AddListener(runFrame);

    app::tool_support::RunCameraFrames(camera, isDevice, interrupted);
    // Reached only when the loop ends without an exception, an interruption included, so an
    // interrupted video is still completed.
    if (overlay) overlay->Finish();
    overlay.reset();
    // Released before the device is detached from the frame loop, instead of at the end of the
    // scope.
    runner.reset();
    progress.Finish(frames, "found in " + std::to_string(hits));
    gpu.DetachFrameLoop();
    // An input that opened but gave no frame counts as bad input.
    return frames > 0 ? 0 : EXIT_BAD_INPUT;
}

}  // namespace

// Picks between the two command tables by the first argument alone. A command of the other table
// must therefore come first: after "--input PATH" it would reach Parse and be called unknown.
int main(int argc, char** argv) {
    // The other vision models run through their own table of commands.
    if (argc >= 2) {
        for (const visiontool::VisionCommand& command : visiontool::VisionCommands()) {
            if (std::string(argv[1]) != command.name) continue;
            try {
                // Looked for before parsing, so that help works without --input, which the parser
                // demands.
                for (int i = 2; i < argc; ++i) {
                    const std::string flag = argv[i];
                    if (flag == "--help" || flag == "-h") {
                        PrintUsage(std::cout);
                        return 0;
                    }
                }
                // Skips the program name and the command. The parsing happens before the command's
                // own error handling starts, so the catches below report its errors.
                return command.run(visiontool::ParseVisionArguments(
                        std::span<char* const>(argv + 2, static_cast<size_t>(argc - 2))));
            } catch (const UsageError& error) {
                std::cerr << "orbisnap-vision: " << error.what() << "\n";
                return EXIT_BAD_INPUT;
            } catch (const std::exception& error) {
                std::cerr << "orbisnap-vision: " << error.what() << "\n";
                return EXIT_RUN_FAILED;
            }
        }
    }
    // Parse is called inside the lambda, so what it throws is raised within RunTool like the
    // failures of Run.
    return app::tool_support::RunTool(
            "orbisnap-vision", argc, PrintUsage, [&] { return Run(Parse(argc, argv)); });
}
