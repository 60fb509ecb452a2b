// orbisnap-pose: the body pose pipeline over a picture, a video file or a V4L2 webcam, with
// per-frame JSON lines and an overlay picture or video.
//
//   orbisnap-pose --input PATH [--model lite|full|heavy] [--models-dir DIR] [--async]
//                 [--segmentation] [--json OUT.jsonl] [--overlay OUT.png|OUT.mp4]
//                 [--threads N]
//
// Exit codes: 0 success, 2 bad arguments, a missing model or an unreadable input, 1 a failure
// while running.

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <nlohmann/json.hpp>

#include "app/composition/model_services.h"
#include "app/pose_tool/frame_file_writer.h"
#include "app/tool_support/arguments.h"
#include "app/tool_support/camera_frames.h"
#include "app/tool_support/frame_progress.h"
#include "app/tool_support/tool_main.h"
#include "app/tool_support/usage_error.h"
#include "engine/core/core_runtime.h"
#include "engine/core/local_files.h"
#include "engine/gfx/gl/gl_device.h"
#include "engine/gfx/gpu_image_to_tensor_converter.h"
#include "engine/io/camera/ffmpeg_camera_source.h"
#include "engine/io/codecs/image_codecs.h"
#include "engine/io/video/ffmpeg_video_encoder.h"
#include "engine/render/mesh_primitive_drawer.h"
#include "engine/tflite/platform_interpreter.h"
#include "platform/gfx/image_codec.h"
#include "pose/blaze_pose.h"
#include "pose/blaze_pose_drawer.h"

namespace {

using app::tool_support::EXIT_BAD_INPUT;
using app::tool_support::UsageError;

// Lives at namespace scope because the signal handlers in Run are captureless lambdas, which can
// only reach globals; atomic, so that a handler may set it while the frame loop reads it.
std::atomic<bool> interrupted{false};

void PrintUsage(std::ostream& out) {
    out << "usage: orbisnap-pose --input PATH [--model lite|full|heavy] [--models-dir DIR]\n"
           "                     [--async] [--segmentation] [--json OUT.jsonl]\n"
           "                     [--overlay OUT.png|OUT.mp4] [--threads N]\n"
           "Tracks one person's body pose: detector, landmark model and smoothing filters.\n"
           "  --input PATH       a PNG/JPEG picture, a video file or a V4L2 device (/dev/videoN)\n"
           "  --model NAME       the landmark model: lite, full or heavy (default full)\n"
           "  --models-dir DIR   folder with pose_detection.tflite and pose_landmark_NAME.tflite\n"
           "                     (default: the streaming-assets folder of the settings)\n"
           "  --async            run the models on a worker thread, as the app's screen does\n"
           "  --segmentation     build the person mask and tint it in the overlay\n"
           "  --json FILE        write one JSON line per frame: frame, time_s, detector_ran,\n"
           "                     pose_score, landmark_score and 33 landmarks with x, y, z\n"
           "                     (viewport, y up), px, py (picture pixels, y down), visibility\n"
           "                     (the model's logit) and visibility_sigmoid (its sigmoid, 0 ... "
           "1)\n"
           "  --overlay FILE     write the frames with skeleton, keypoints, crop outline and\n"
           "                     mask: a PNG for a picture, an MP4 (or numbered PNGs) for video\n"
           "  --threads N        interpreter threads, 1 ... 64 (default 1)\n"
           "  -h, --help         print this help and exit\n"
           "Exit codes: 0 success, 2 bad arguments, a missing model or an unreadable input,\n"
           "1 a failure while running.\n";
}

// An empty json or overlay means that this output is not wanted. modelsDir is optional so that Run
// can tell an absent flag from a given folder.
struct Arguments {
    std::string input;
    std::string model = "full";
    std::optional<std::filesystem::path> modelsDir;
    bool async = false;
    bool segmentation = false;
    std::string json;
    std::string overlay;
    int threads = 1;
};

// Reads the flags from left to right; a repeated flag overwrites its earlier value. Throws
// UsageError on a bad value or an unknown flag.
Arguments Parse(int argc, char** argv) {
    Arguments args;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        // Holds i by reference: the loop itself steps over the flag only, so moving past the
        // flag's value is left to FlagValue.
        auto value = [&] { return app::tool_support::FlagValue(argc, argv, i, flag); };
        if (flag == "--input") {
            args.input = value();
        } else if (flag == "--model") {
            args.model = value();
            // Checked here because the name becomes part of a file name in Run: "heavy" leads to
            // pose_landmark_heavy.tflite.
            if (args.model != "lite" && args.model != "full" && args.model != "heavy") {
                throw UsageError("--model is lite, full or heavy, not \"" + args.model + "\"");
            }
        } else if (flag == "--models-dir") {
            args.modelsDir = value();
        } else if (flag == "--async") {
            args.async = true;
        } else if (flag == "--segmentation") {
            args.segmentation = true;
        } else if (flag == "--json") {
            args.json = value();
        } else if (flag == "--overlay") {
            args.overlay = value();
        } else if (flag == "--threads") {
            args.threads = app::tool_support::ParseThreadCount(value());
        } else if (flag == "--help" || flag == "-h") {
            PrintUsage(std::cout);
            // Leaves at once, so flags after --help are not looked at and --input is not demanded.
            // An unknown flag before it has already thrown.
            std::exit(0);
        } else {
            throw UsageError("unknown argument \"" + flag + "\"");
        }
    }
    // Tested after the loop, so the flags may come in any order; an explicitly empty --input value
    // is refused too.
    if (args.input.empty()) throw UsageError("--input is required");
    return args;
}

// Draws frames with the skeleton, keypoints, crop outline and mask, and writes them.
class OverlayWriter {
public:
    // The device is kept by reference and must outlive this object. Width and height must be those
    // of the frames given to Write, and height must not be 0, since the world width is divided by
    // it.
    OverlayWriter(engine::gfx::gl::GlDevice& device, const platform::FrameLoop& screen,
            std::string path, int width, int height, double frameRate, bool video,
            ml::AspectMode mode)
            : device_(device), frames_(std::move(path), width, height, frameRate, video) {
        target_ = device.CreateTexture(platform::gfx::TextureDesc::Target(width, height));
        platform::gfx::Camera camera;
        // Ten world units across the picture's height: cubes of 0.2 and lines of 0.05 read
        // well at any resolution.
        const float worldWidth = 10.0f * static_cast<float>(width) / static_cast<float>(height);
        // For 1920 x 1080 the world is 17.78 units wide, so one unit is 108 px both ways: a cube
        // of 0.2 covers about 22 px and a line of 0.05 about 5 px.
        camera.projection = glm::ortho(0.0f, worldWidth, 0.0f, 10.0f, -100.0f, 100.0f);
        camera.target = target_;
        // Write copies the frame into the target before anything is drawn; a clearing camera would
        // wipe that picture.
        camera.clear = platform::gfx::CameraClear::NOTHING;
        drawer_ = std::make_unique<pose::BlazePoseDrawer>(
                std::make_unique<engine::render::MeshPrimitiveDrawer>(device), camera, nullptr,
                &screen);
        drawer_->aspectMode = mode;
    }
    // The drawer's camera refers to the target, so the drawer goes first. Members are destroyed
    // only after this body, hence the explicit reset.
    ~OverlayWriter() {
        drawer_.reset();
        device_.DestroyTexture(target_);
    }

    // Builds one output frame in layers: picture, mask tint, then crop outline and skeleton, and
    // reads the target back for the file writer. With a null result the bare picture is written,
    // so the overlay keeps one frame per input frame.
    void Write(platform::gfx::TextureHandle frame, pose::BlazePose& pipeline,
            const pose::PoseLandmarkDetect::Result* result) {
        device_.Blit(frame, target_);
        // Must come before the drawing below, otherwise the tint would also colour the lines and
        // keypoints.
        if (result && result->SegmentationTexture.valid()) BlendMask(result->SegmentationTexture);
        if (result) {
            if (pipeline.LastRegion()) drawer_->DrawPoseResult(&*pipeline.LastRegion());
            drawer_->DrawCropMatrix(pipeline.CropMatrix());
            drawer_->DrawLandmarkResult(result, 0.5f, 0.0f);
        }
        frames_.Write(platform::gfx::ReadImage(device_, target_));
    }

    // Call once after the last Write; an MP4 is completed only here, while PNG output needs no
    // completion.
    void Finish() { frames_.Finish(); }

private:
    // Tints the person teal, half strength where the mask is full.
    void BlendMask(platform::gfx::TextureHandle mask) {
        // The blend runs on the CPU: both textures are read back, mixed pixel by pixel, and the
        // picture is uploaded again.
        platform::gfx::Image picture = platform::gfx::ReadImage(device_, target_);
        const platform::gfx::Image m = platform::gfx::ReadImage(device_, mask);
        // One index walks both pixel arrays, so a mask of another size would be read at the wrong
        // place or past its end; the frame then stays untinted.
        if (m.width != picture.width || m.height != picture.height) return;
        // Steps by one pixel of four bytes. The mask's strength is its first channel, and the
        // picture's alpha is left alone.
        for (std::size_t i = 0; i < picture.pixels.size(); i += 4) {
            const float a = static_cast<float>(m.pixels[i]) / 255.0f * 0.5f;
            const float tint[3] = {0.0f, 200.0f, 180.0f};
            for (int c = 0; c < 3; ++c) {
                const float v = static_cast<float>(picture.pixels[i + c]);
                // Moves the colour towards the tint by a, which lies in 0 ... 0.5. With a full
                // mask (255) grey 100, 100, 100 becomes 50, 150, 140; with mask 0 it stays. The
                // result lies between two byte values, so the cast cannot overflow.
                picture.pixels[i + c] = static_cast<std::uint8_t>(v + (tint[c] - v) * a);
            }
        }
        device_.WritePixels(target_, std::as_bytes(std::span(picture.pixels)));
    }

    engine::gfx::gl::GlDevice& device_;
    platform::gfx::TextureHandle target_;
    std::unique_ptr<pose::BlazePoseDrawer> drawer_;
    posetool::FrameFileWriter frames_;
};

// Maps any logit into 0 ... 1: 0 gives 0.5, 2 gives about 0.88 and -2 about 0.12.
double Sigmoid(float logit) {
    return 1.0 / (1.0 + std::exp(-static_cast<double>(logit)));
}

// Builds one output line from the result and the pipeline's state, so it must be called after the
// pipeline has run on this frame and before the next one. Each line has the same keys; what is not
// known is null.
nlohmann::json FrameJson(long frame, double time, const pose::BlazePose& pipeline,
        const pose::PoseLandmarkDetect::Result* result, int width, int height) {
    nlohmann::json line;
    line["frame"] = frame;
    line["time_s"] = time;
    line["detector_ran"] = pipeline.DetectorRan();
    // Independent of the result: a frame may have a region score but no landmarks. Both branches
    // are wrapped in json because the conditional needs one common type.
    line["pose_score"] = pipeline.LastRegion() ? nlohmann::json(pipeline.LastRegion()->score)
                                               : nlohmann::json(nullptr);
    if (!result) {
        line["landmark_score"] = nullptr;
        line["landmarks"] = nullptr;
        return line;
    }
    line["landmark_score"] = result->score;
    nlohmann::json landmarks = nlohmann::json::array();
    // Viewport y points up and picture y down, hence 1 - y: in a 640 x 480 picture x 0.25, y 0.75
    // gives px 160, py 120. Nothing is clamped, so a landmark outside the picture gets pixels
    // outside it.
    for (const platform::Vector4& l : result->viewportLandmarks) {
        // The landmark model gives visibility as a logit; "visibility" stays that raw value.
        landmarks.push_back({{"x", l.x}, {"y", l.y}, {"z", l.z}, {"visibility", l.w},
                {"visibility_sigmoid", Sigmoid(l.w)}, {"px", l.x * static_cast<float>(width)},
                {"py", (1.0f - l.y) * static_cast<float>(height)}});
    }
    line["landmarks"] = std::move(landmarks);
    return line;
}

// Sets up runtime, models, camera, pipeline and outputs in that order, then handles each frame in
// a camera callback. Setup problems that the user can mend are thrown as UsageError.
int Run(const Arguments& args) {
    // Interruptions end the frame loop, so that the scratch folder is still removed.
    std::signal(SIGINT, [](int) { interrupted = true; });
    std::signal(SIGTERM, [](int) { interrupted = true; });
    auto core = engine::core::CoreRuntime::Create({});
    if (!core.ok()) throw std::runtime_error(core.status().message());
    // A borrowed reference: core owns the runtime and is declared before everything that uses it,
    // so it is destroyed after them.
    engine::core::CoreRuntime& runtime = **core;

    const std::filesystem::path modelsDir =
            args.modelsDir ? *args.modelsDir : runtime.files().StreamingAssetsPath();
    const std::string detectModel = "pose_detection.tflite";
    const std::string landmarkModel = "pose_landmark_" + args.model + ".tflite";
    // Looks for both files before the device, camera and pipeline are created, so a missing model
    // is reported early and by name.
    for (const std::string& name : {detectModel, landmarkModel}) {
        app::tool_support::RequireModel(modelsDir, name);
    }
    app::composition::ModelServices::Options modelOptions;
    // Set only for an explicit folder; otherwise ModelServices keeps its own default.
    if (args.modelsDir) modelOptions.modelsDir = modelsDir;
    modelOptions.scratchName = "orbisnap_pose_tool";
    modelOptions.threads = args.threads;
    modelOptions.deviceWidth = 64;
    modelOptions.deviceHeight = 64;
    std::unique_ptr<app::composition::ModelServices> models =
            app::composition::ModelServices::Create(
                    &runtime.loop(), &runtime.tasks(), &runtime.files(), modelOptions);
    engine::gfx::gl::GlDevice& gpu = models->device();

    const bool isDevice = engine::io::FfmpegCameraSource::IsDevicePath(args.input);
    const bool isPicture = engine::io::FfmpegCameraSource::IsPicturePath(args.input);
    // A device node is not a regular file, so it is exempt from this test; a folder given as input
    // is refused here.
    if (!isDevice && !std::filesystem::is_regular_file(args.input)) {
        throw UsageError("input \"" + args.input + "\" not found");
    }
    engine::io::FfmpegCameraSource camera({.path = args.input, .realTime = isDevice}, gpu);
    try {
        camera.Play();
    } catch (const platform::CameraError& error) {
        throw UsageError(error.what());
    }
    const int width = camera.width(), height = camera.height();
    // The picture fills the screen.
    runtime.loop().SetScreenSize(width, height);

    pose::BlazePose::Options options;
    // Bare file names: the folder is the business of ModelServices, which supplies the models
    // below.
    options.detect.modelPath = detectModel;
    options.landmark.modelPath = landmarkModel;
    options.landmark.enableSegmentation = args.segmentation;
    // Optional, so that it can be constructed inside the try block, outlive it, and be released
    // explicitly at the end.
    std::optional<pose::BlazePose> pipeline;
    try {
        pipeline.emplace(options, runtime.loop(), models->ImageModels());
    } catch (const platform::ModelError& error) {
        throw UsageError(error.what());
    } catch (const std::invalid_argument& error) {
        throw UsageError(error.what());
    }

    std::ofstream json;
    if (!args.json.empty()) {
        // Opening truncates the file. As this comes after the models and the input have been
        // opened, a failure there leaves an earlier output untouched.
        json.open(args.json);
        if (!json) throw UsageError("cannot write \"" + args.json + "\"");
    }
    std::optional<OverlayWriter> overlay;
    if (!args.overlay.empty()) {
        overlay.emplace(gpu, runtime.loop(), args.overlay, width, height, camera.frameRate(),
                !isPicture, options.detect.aspectMode);
    }

    long frames = 0;
    long people = 0;
    const app::tool_support::FrameProgress progress(!isPicture);
    // Runs once per camera texture. It refers to the locals above, so no texture may arrive once
    // overlay and pipeline are reset.
    auto runFrame = [&](platform::gfx::TextureHandle frame) {
        const pose::PoseLandmarkDetect::Result* result = nullptr;
        if (args.async) {
            // Waits here while ticking the loop, so the frame is finished before the callback
            // returns; frames stay in order and one at a time even with --async.
            auto handle = runtime.tasks().Start(pipeline->InvokeAsync(frame, {}));
            while (!handle.IsDone()) runtime.loop().TickRealTime();
            result = handle.Result();
        } else {
            result = pipeline->Invoke(frame);
        }
        people += result ? 1 : 0;
        if (json.is_open()) {
            // frames is still the zero-based index here and is raised only at the end of the
            // callback. dump() without an indent keeps the object on a single line.
            json << FrameJson(frames, camera.frameTime(), *pipeline, result, width, height).dump()
                 << "\n";
        }
        if (overlay) overlay->Write(frame, *pipeline, result);
        progress.Count(++frames);
    };
    // Registered before the frames are run, so that the first one is counted too.
    camera.textureUpdated.AddListener(runFrame);

    // After this returns, by the end of the input or by an interruption, the steps below still run
    // and complete the MP4.
    app::tool_support::RunCameraFrames(camera, isDevice, interrupted);
    if (overlay) overlay->Finish();
    overlay.reset();
    pipeline.reset();
    progress.Finish(frames, "a person in " + std::to_string(people));
    gpu.DetachFrameLoop();
    // An input that opened but gave no frame counts as unreadable.
    return frames > 0 ? 0 : EXIT_BAD_INPUT;
}

}  // namespace

int main(int argc, char** argv) {
    // Parse is called inside the callback, so its UsageError passes through RunTool just like
    // those thrown by Run.
    return app::tool_support::RunTool(
            "orbisnap-pose", argc, PrintUsage, [&] { return Run(Parse(argc, argv)); });
}
