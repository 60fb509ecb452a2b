// The vision subcommands: argument parsing, the services a model needs on the desktop, the
// frame loop over the input and each model's JSON.
#include "app/vision_tool/vision_commands.h"

#include <array>
#include <atomic>
#include <csignal>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <numeric>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/composition/model_services.h"
#include "app/pose_tool/frame_file_writer.h"
#include "app/tool_support/arguments.h"
#include "app/tool_support/camera_frames.h"
#include "engine/core/core_runtime.h"
#include "engine/core/local_files.h"
#include "engine/gfx/gl/gl_device.h"
#include "engine/gfx/gpu_image_to_tensor_converter.h"
#include "engine/io/camera/ffmpeg_camera_source.h"
#include "engine/io/codecs/image_codecs.h"
#include "engine/tflite/platform_interpreter.h"
#include "platform/gfx/image_codec.h"
#include "vision/deep_lab.h"
#include "vision/digit_recognizer.h"
#include "vision/label_map.h"
#include "vision/move_net.h"
#include "vision/picture_map.h"
#include "vision/pose_net.h"
#include "vision/selfie_segmentation.h"
#include "vision/ssd.h"
#include "vision/style_transfer.h"
#include "vision/super_resolution.h"
#include "vision/video_classification.h"

namespace visiontool {

namespace {

using app::tool_support::EXIT_BAD_INPUT;
using app::tool_support::EXIT_RUN_FAILED;
// Runs one of nine vision models over an input and prints a JSON value per frame.
// ParseVisionArguments turns the flags into a VisionArguments, and the table from VisionCommands
// leads to a Run function. Each of these works inside Guarded: it creates a ToolServices, then its
// model, and passes RunFrames a handler that invokes the model, converts the result to picture
// pixels where it has positions, draws and returns the JSON. The services are created before the
// model and so outlive it, and handlers run on one frame at a time.
constexpr float SSD_SCORE_THRESHOLD = 0.5f;
// Keypoints drawn on the overlay: the demo screens' thresholds.
constexpr float POSENET_THRESHOLD = 0.5f;
// Serves RunMovenet twice: for single keypoints on the overlay and for whole people of the
// multi-pose model, whose weaker slots are left out of the JSON too.
constexpr float MOVENET_THRESHOLD = 0.3f;
// The most a mask covers the picture; Blend multiplies it by the pixel's weight.
constexpr float MASK_OPACITY = 0.55f;
constexpr Rgb PERSON_COLOUR = {255, 40, 200};
constexpr Rgb BOX_COLOUR = {60, 220, 60};
constexpr Rgb JOINT_COLOUR = {255, 60, 60};

// Belongs to this file alone; main.cpp has a flag of the same name in its own unnamed namespace
// for its own frame loop.
std::atomic<bool> interrupted{false};

// What the models need on the desktop: the engine core and the model services (files, the
// headless GPU device, the picture-to-tensor converter, the codec and an interpreter factory on
// the chosen thread count).
class ToolServices {
public:
    explicit ToolServices(const VisionArguments& args) {
        auto core = engine::core::CoreRuntime::Create({});
        if (!core.ok()) throw std::runtime_error(core.status().message());
        // Stored before the model services are made, because they are given pointers to the core's
        // loop, tasks and files.
        core_ = std::move(core).value();
        app::composition::ModelServices::Options options;
        // Without the flag the options keep their default folder.
        if (args.modelsDir) options.modelsDir = *args.modelsDir;
        options.scratchName = "orbisnap_vision_tool";
        options.threads = args.threads;
        options.deviceWidth = 64;
        options.deviceHeight = 64;
        models_ = app::composition::ModelServices::Create(
                &core_->loop(), &core_->tasks(), &core_->files(), options);
    }

    /// The model file's name, after checking that it is there.
    std::string Model(const std::string& name) const {
        // Called before a model is constructed, so a missing file is reported by name.
        return app::tool_support::RequireModel(models_->modelsDir(), name);
    }
    const std::filesystem::path& modelsDir() const { return models_->modelsDir(); }
    engine::gfx::gl::GlDevice& device() { return models_->device(); }
    platform::Files& files() { return models_->files(); }
    platform::InterpreterFactory& interpreters() { return models_->interpreters(); }
    ml::ImageModelServices ImageModels() { return models_->ImageModels(); }
    platform::gfx::ImageCodec& codec() { return models_->codec(); }

private:
    // Declared before models_ so that it is destroyed after it; the model services point into the
    // core.
    std::unique_ptr<engine::core::CoreRuntime> core_;
    std::unique_ptr<app::composition::ModelServices> models_;
};

// One frame's work: its JSON, and its drawing on `overlay` (null when no overlay is written).
using FrameHandler = std::function<nlohmann::json(
        platform::gfx::TextureHandle, int width, int height, OverlayCanvas* overlay)>;

// Feeds every frame of the input to `handler` and writes its JSON, one line per frame, and
// the overlay frames when one is asked for.
int RunFrames(ToolServices& services, const VisionArguments& args, const FrameHandler& handler) {
    // A device node would fail the regular-file test, so it is exempt, and a bad one is reported
    // by Play.
    const bool isDevice = engine::io::FfmpegCameraSource::IsDevicePath(args.input);
    if (!isDevice && !std::filesystem::is_regular_file(args.input)) {
        throw VisionUsageError("input \"" + args.input + "\" not found");
    }
    std::ofstream file;
    if (!args.json.empty()) {
        file.open(args.json);
        if (!file) throw VisionUsageError("cannot write \"" + args.json + "\"");
    }
    // Without --json the lines go to standard output. The reference is bound once, so file has to
    // stay in scope for the whole loop.
    std::ostream& out = args.json.empty() ? std::cout : file;
    engine::io::FfmpegCameraSource camera(
            {.path = args.input, .realTime = isDevice}, services.device());
    try {
        camera.Play();
    } catch (const platform::CameraError& error) {
        // Turned into a usage error, so an input that cannot be opened ends with the bad-input
        // code.
        throw VisionUsageError(error.what());
    }
    std::optional<posetool::FrameFileWriter> overlay;
    if (!args.overlay.empty()) {
        overlay.emplace(args.overlay, camera.width(), camera.height(), camera.frameRate(),
                !engine::io::FfmpegCameraSource::IsPicturePath(args.input));
    }
    long frames = 0;
    // The lambda refers to locals of this function, which is sound because the frames are
    // delivered before it returns.
    camera.textureUpdated.AddListener([&](platform::gfx::TextureHandle frame) {
        std::optional<platform::gfx::Image> picture;
        std::optional<OverlayCanvas> canvas;
        // Without an overlay the frame is not read back from the GPU, and the handler gets a null
        // canvas.
        if (overlay) {
            picture = platform::gfx::ReadImage(services.device(), frame);
            canvas.emplace(*picture);
        }
        // The handler draws while it makes the JSON, so it must finish before the picture is
        // written below.
        out << handler(frame, camera.width(), camera.height(), canvas ? &*canvas : nullptr).dump()
            << "\n";
        if (overlay) overlay->Write(*picture);
        ++frames;
    });
    std::signal(SIGINT, [](int) { interrupted = true; });
    app::tool_support::RunCameraFrames(camera, isDevice, interrupted);
    // Skipped when a handler throws; the exception then travels up to Guarded.
    if (overlay) overlay->Finish();
    out.flush();
    // An input that opened but delivered no frame is treated as bad input.
    return frames > 0 ? 0 : EXIT_BAD_INPUT;
}

// Runs `body`, turning failures into messages and exit codes.
int Guarded(const char* command, const std::function<int()>& body) {
    // The order of the handlers matters: std::exception is the base of std::invalid_argument and
    // would take it if it stood first. Errors thrown while frames are handled arrive here as well,
    // since RunFrames is called inside body.
    try {
        return body();
    } catch (const app::tool_support::UsageError& error) {
        std::cerr << "orbisnap-vision " << command << ": " << error.what() << "\n";
        return EXIT_BAD_INPUT;
    } catch (const platform::ModelError& error) {
        std::cerr << "orbisnap-vision " << command << ": " << error.what() << "\n";
        // A model that cannot be used counts as a wrong choice of file, not as a failure while
        // running.
        return EXIT_BAD_INPUT;
    } catch (const std::invalid_argument& error) {
        std::cerr << "orbisnap-vision " << command << ": " << error.what() << "\n";
        // Some model classes here throw this for a file that does not suit them, as RunPosenet and
        // RunMovenet rely on.
        return EXIT_BAD_INPUT;
    } catch (const std::exception& error) {
        std::cerr << "orbisnap-vision " << command << ": " << error.what() << "\n";
        // What is left over, such as an output picture that cannot be written, is a failure of the
        // run.
        return EXIT_RUN_FAILED;
    }
}

// A point of the model input (fractions, y down) in input pixels (top-left origin).
std::array<float, 2> ToPicture(
        float x, float yDown, const ml::ResizeOptions& options, int width, int height) {
    // The same arithmetic as Picture::FromImage in main.cpp. With st (2, 1, -0.5, 0) on a 100 by
    // 200 picture, the point (0.25, 0.5) gives u 0 and v 0.5, so the pixel (0, 100). Results are
    // not clamped, so they can lie outside the picture.
    const platform::Vector4 st = ml::GetTextureST(width, height, options);
    const float u = x * st.x + st.z;
    const float v = (1.0f - yDown) * st.y + st.w;
    return {u * static_cast<float>(width), (1.0f - v) * static_cast<float>(height)};
}

// Writes an RGBA picture (rows bottom to top).
void WriteImage(const std::string& path, const platform::gfx::Image& image) {
    // Encoded in memory first, so a failed encoding does not empty an existing file.
    auto png = engine::io::EncodePng(image);
    if (!png.ok()) throw std::runtime_error(png.status().message());
    std::ofstream out(path, std::ios::binary);
    out.write(
            reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
    // One test covers both a file that could not be opened and a write that failed, as the stream
    // keeps its error state.
    if (!out) throw std::runtime_error("cannot write \"" + path + "\"");
}

// Writes an RGBA picture given with its rows from the top.
void WritePicture(const std::string& path, int width, int height,
        const std::vector<std::uint8_t>& rgbaTopDown) {
    // The model maps start with the top row, but images are stored from the bottom, so the rows
    // are turned over on the way.
    WriteImage(path, vision::ImageFromTopRows(width, height, rgbaTopDown));
}

// The label colours of `labels` (one class per pixel, rows from the top).
void WriteLabelPicture(
        const std::string& path, int width, int height, const std::vector<std::uint8_t>& labels) {
    std::vector<std::uint8_t> rgba(labels.size() * 4);
    for (std::size_t i = 0; i < labels.size(); ++i) {
        // The label is used as an index without a test, so it has to be a class of the colour
        // table.
        const vision::Color32 c = vision::DeepLab::ToColor(vision::DeepLab::COLOR_TABLE[labels[i]]);
        // Four bytes to a pixel: the pixel at index 2 fills bytes 8 to 11.
        rgba[i * 4] = c.r;
        rgba[i * 4 + 1] = c.g;
        rgba[i * 4 + 2] = c.b;
        rgba[i * 4 + 3] = c.a;
    }
    WritePicture(path, width, height, rgba);
}

// The person probability (rows from the top) as grey.
void WriteMaskPicture(
        const std::string& path, int width, int height, const std::vector<float>& mask) {
    // Filled with 255 so that alpha is already opaque; the loop sets the three colour bytes.
    std::vector<std::uint8_t> rgba(mask.size() * 4, 255);
    for (std::size_t i = 0; i < mask.size(); ++i) {
        // Expects a probability of 0 ... 1, which maps to a byte: 0.5 is 127.5 and rounds to 128.
        const auto v = static_cast<std::uint8_t>(std::lround(255.0f * mask[i]));
        rgba[i * 4] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = v;
    }
    WritePicture(path, width, height, rgba);
}

// A texture of a picture file (the caller destroys it).
platform::gfx::TextureHandle LoadPicture(ToolServices& services, const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw VisionUsageError("picture \"" + path + "\" not found");
    // The extra parentheses around the first iterator keep this from being read as a function
    // declaration.
    const std::vector<std::uint8_t> bytes(
            (std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    try {
        // The texture belongs to the caller, and RunStyle destroys it once the style has been
        // computed.
        return platform::gfx::LoadImage(services.device(), services.codec(), bytes);
    } catch (const platform::gfx::ImageDecodeError& error) {
        throw VisionUsageError("picture \"" + path + "\": " + error.what());
    }
}

// Chooses a name without looking at the disk; the callers pass the result to ToolServices::Model
// for that.
std::string ModelOr(const VisionArguments& args, const char* fallback) {
    return args.model.empty() ? fallback : args.model;
}

// Wraps one person in an array, so that single-pose and multi-pose lines have the same form. The
// score is the mean over all body parts, weak ones included, and no keypoint is left out;
// thresholds apply to the drawing.
nlohmann::json Keypoints(const std::array<std::array<float, 3>, vision::BODY_PART_COUNT>& points) {
    nlohmann::json keypoints = nlohmann::json::array();
    float sum = 0.0f;
    for (const auto& p : points) {
        keypoints.push_back({p[0], p[1], p[2]});
        sum += p[2];
    }
    return nlohmann::json::array(
            {{{"score", sum / vision::BODY_PART_COUNT}, {"keypoints", std::move(keypoints)}}});
}

// The classes' colours over the picture; the background (class 0) stays as it is.
void DrawLabels(OverlayCanvas& overlay, const std::vector<std::uint8_t>& labels) {
    // The labels must already be at the picture's size, since Blend does nothing when the counts
    // differ.
    std::vector<Rgb> colours(labels.size());
    std::vector<float> weights(labels.size());
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const vision::Color32 c = vision::DeepLab::ToColor(vision::DeepLab::COLOR_TABLE[labels[i]]);
        colours[i] = {c.r, c.g, c.b};
        // A weight of 0 makes Blend pass over the pixel, so the background keeps the picture's own
        // colours.
        weights[i] = labels[i] == 0 ? 0.0f : 1.0f;
    }
    overlay.Blend(colours, weights, MASK_OPACITY);
}

// The bones whose two keypoints reach `threshold`, and those keypoints.
void DrawPose(OverlayCanvas& overlay,
        const std::array<std::array<float, 3>, vision::BODY_PART_COUNT>& points, float threshold) {
    std::array<platform::Vector2, vision::BODY_PART_COUNT> xy{};
    std::array<bool, vision::BODY_PART_COUNT> shown{};
    for (std::size_t i = 0; i < points.size(); ++i) {
        xy[i] = {points[i][0], points[i][1]};
        // A score equal to the threshold is shown, while a NaN score is not.
        shown[i] = points[i][2] >= threshold;
    }
    std::array<std::pair<int, int>, vision::BODY_CONNECTIONS.size()> bones{};
    for (std::size_t b = 0; b < bones.size(); ++b) {
        // Skeleton takes pairs of plain integers, so both ends of the connection are converted.
        bones[b] = {static_cast<int>(vision::BODY_CONNECTIONS[b].first),
                static_cast<int>(vision::BODY_CONNECTIONS[b].second)};
    }
    // A bone needs both its ends shown, so one weak joint removes the bones that meet there.
    overlay.Skeleton(xy, bones, BOX_COLOUR, JOINT_COLOUR, shown);
}

// Ten bars along the top edge, as high as each digit's score; the recognised digit's in green.
void DrawScores(OverlayCanvas& overlay, std::span<const float> scores, int digit) {
    // On a 200 by 200 picture a bar is 20 wide and at most 50 high. A score of 0.8 puts its top at
    // 50 * 0.2 = 10, so it fills rows 10 to 50.
    const float width = static_cast<float>(overlay.width()) / 10.0f;
    const float height = static_cast<float>(overlay.height()) * 0.25f;
    for (std::size_t i = 0; i < scores.size() && i < 10; ++i) {
        const float x = width * static_cast<float>(i);
        const float top = height * (1.0f - std::clamp(scores[i], 0.0f, 1.0f));
        // One pixel is left free on either side, which keeps neighbouring bars apart.
        overlay.FillBox({x + 1.0f, top}, {x + width - 1.0f, height},
                static_cast<int>(i) == digit ? BOX_COLOUR : Rgb{200, 200, 200}, 0.8f);
    }
}

// The value of an integer flag, `min` ... `max`.
int IntegerFlag(const std::string& flag, const std::string& text, int min, int max) {
    try {
        std::size_t used = 0;
        const int value = std::stoi(text, &used);
        // Comparing used with the length refuses trailing text: for "3x" the conversion stops
        // after one character. Text that is no number, or too large for an int, throws instead and
        // ends in the same message below.
        if (used == text.size() && value >= min && value <= max) return value;
    } catch (const std::exception&) {
    }
    throw VisionUsageError(flag + " needs an integer " + std::to_string(min) + " ... " +
            std::to_string(max) + ", got \"" + text + "\"");
}

}  // namespace

// Takes the flags after the command name and throws VisionUsageError for what it cannot accept.
// The flags are shared by the commands, so what a single command requires, such as --output for
// style, is checked in its own function.
VisionArguments ParseVisionArguments(std::span<char* const> flags) {
    VisionArguments args;
    for (std::size_t i = 0; i < flags.size(); ++i) {
        const std::string flag = flags[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= flags.size()) throw VisionUsageError(flag + " needs a value");
            // Moves i onto the value, so the loop goes on behind it. The value is taken as it
            // stands, even when it begins with a dash.
            return flags[++i];
        };
        if (flag == "--input") {
            args.input = value();
        } else if (flag == "--models-dir") {
            args.modelsDir = value();
        } else if (flag == "--model" || flag == "--style-model") {
            // Both flags name a model file, so the reference lets them share the check below.
            std::string& name = flag == "--model" ? args.model : args.styleModel;
            name = value();
            // A file name inside the models folder, never a path out of it.
            if (name.empty() || name.find('/') != std::string::npos || name == "." ||
                    name == "..") {
                throw VisionUsageError(flag + " is a file name in the models folder");
            }
        } else if (flag == "--multipose") {
            args.multipose = true;
        } else if (flag == "--style") {
            args.style = value();
        } else if (flag == "--output") {
            args.output = value();
        } else if (flag == "--top") {
            // 0 is allowed and gives an empty list for each frame.
            args.top = IntegerFlag(flag, value(), 0, 1000);
        } else if (flag == "--labels") {
            args.labels = value();
        } else if (flag == "--mask") {
            args.mask = value();
        } else if (flag == "--json") {
            args.json = value();
        } else if (flag == "--overlay") {
            args.overlay = value();
        } else if (flag == "--threads") {
            args.threads = app::tool_support::ParseThreadCount(value());
        } else {
            throw VisionUsageError("unknown argument \"" + flag + "\"");
        }
    }
    // Checked after the loop because the flags may come in any order.
    if (args.input.empty()) throw VisionUsageError("--input is required");
    return args;
}

// Labels the pixels by class and reports the share of each class present. The model's label map is
// brought to the picture's size only for the overlay or the mask file.
int RunDeeplab(const VisionArguments& args) {
    return Guarded("deeplab", [&] {
        ToolServices services(args);
        vision::DeepLab deepLab({.modelFile = services.Model(ModelOr(args, "deeplabv3.tflite")),
                                        .accelerator = platform::Accelerator::GPU},
                services.ImageModels());
        return RunFrames(services, args,
                [&](platform::gfx::TextureHandle frame, int w, int h, OverlayCanvas* overlay) {
                    deepLab.Invoke(frame);
                    const std::vector<std::uint8_t>& labels = deepLab.GetLabels();
                    std::array<long, vision::DeepLab::CLASS_COUNT> counts{};
                    // A label is used directly as an index, so it must be below CLASS_COUNT.
                    for (std::uint8_t label : labels) ++counts[label];
                    nlohmann::json classes = nlohmann::json::object();
                    for (int c = 0; c < vision::DeepLab::CLASS_COUNT; ++c) {
                        if (counts[c] == 0) continue;
                        // The share is of the model's output map, not of the picture: 25 of 100
                        // labels give 0.25. Classes that do not occur are left out.
                        classes[vision::DeepLab::LABELS[c]] =
                                static_cast<double>(counts[c]) / static_cast<double>(labels.size());
                    }
                    if (!args.mask.empty() || overlay) {
                        // The last argument is class 0, the background, which DrawLabels leaves
                        // undrawn.
                        const std::vector<std::uint8_t> picture = vision::MapToPicture(labels,
                                deepLab.outputWidth(), deepLab.outputHeight(),
                                deepLab.resizeOptions, w, h, std::uint8_t{0});
                        if (overlay) DrawLabels(*overlay, picture);
                        // The same path is written for each frame, so after a video it holds the
                        // mask of the last one.
                        if (!args.mask.empty()) WriteLabelPicture(args.mask, w, h, picture);
                    }
                    return nlohmann::json{{"classes", std::move(classes)}};
                });
    });
}

// Like RunDeeplab, but with a probability per pixel instead of a class.
int RunSelfie(const VisionArguments& args) {
    return Guarded("selfie", [&] {
        ToolServices services(args);
        const vision::SelfieSegmentation::Options options{
                .modelFile = services.Model(ModelOr(args, "selfie_segmentation.tflite"))};
        vision::SelfieSegmentation selfie(options, services.ImageModels());
        return RunFrames(services, args,
                [&](platform::gfx::TextureHandle frame, int w, int h, OverlayCanvas* overlay) {
                    selfie.Invoke(frame);
                    const std::vector<float>& mask = selfie.GetMask();
                    // The JSON counts a pixel as person above one half, while the overlay and the
                    // mask file use the probability itself.
                    const auto person = std::count_if(
                            mask.begin(), mask.end(), [](float v) { return v > 0.5f; });
                    if (!args.mask.empty() || overlay) {
                        const std::vector<float> picture =
                                vision::MapToPicture(mask, selfie.outputWidth(),
                                        selfie.outputHeight(), selfie.resizeOptions, w, h, 0.0f);
                        if (overlay) {
                            const std::vector<Rgb> colours(picture.size(), PERSON_COLOUR);
                            // The mask serves as the weights: a probability of 0.5 covers the
                            // picture with 0.55 * 0.5 = 0.275 of the colour, so unsure edges fade
                            // out.
                            overlay->Blend(colours, picture, MASK_OPACITY);
                        }
                        if (!args.mask.empty()) WriteMaskPicture(args.mask, w, h, picture);
                    }
                    return nlohmann::json{{"person_fraction",
                            static_cast<double>(person) / static_cast<double>(mask.size())}};
                });
    });
}

// Lists the detected objects with their names. The JSON line is a bare array, which is empty when
// nothing reaches the threshold.
int RunSsd(const VisionArguments& args) {
    return Guarded("ssd", [&] {
        ToolServices services(args);
        const std::string model =
                services.Model(ModelOr(args, "coco_ssd_mobilenet_v1_1.0_quant_2018_06_29.tflite"));
        std::vector<std::string> labels;
        // A label file given by the user replaces the map carried inside the model file; the
        // labels are read once, before the frames.
        if (!args.labels.empty()) {
            std::ifstream in(args.labels, std::ios::binary);
            if (!in) throw VisionUsageError("label map \"" + args.labels + "\" not found");
            labels = vision::SplitLabelMap(std::string(
                    (std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
        } else {
            labels = vision::ReadModelLabelMap(
                    services.files().ReadBytes(services.files().StreamingAssetsPath() / model));
        }
        vision::SSD ssd({.modelPath = model}, services.ImageModels());
        return RunFrames(services, args,
                [&](platform::gfx::TextureHandle frame, int w, int h, OverlayCanvas* overlay) {
                    ssd.Invoke(frame);
                    nlohmann::json detections = nlohmann::json::array();
                    for (const vision::SSD::Result& r : ssd.GetResults()) {
                        // Weak results are skipped for the JSON as well as for the drawing.
                        if (r.score < SSD_SCORE_THRESHOLD) continue;
                        // rect is y up: its top edge at rect.y.
                        const auto a =
                                ToPicture(r.rect.x, 1.0f - r.rect.y, ssd.resizeOptions, w, h);
                        // The bottom edge lies below the top by the height, and y grows downwards
                        // after the turn. With rect.y 0.8 and a height of 0.3, the top is at 0.2
                        // and the bottom at 0.5.
                        const auto b = ToPicture(r.rect.x + r.rect.width,
                                1.0f - r.rect.y + r.rect.height, ssd.resizeOptions, w, h);
                        if (overlay) overlay->Box({a[0], a[1]}, {b[0], b[1]}, BOX_COLOUR, 3);
                        detections.push_back({{"label", vision::GetLabelName(labels, r.classID)},
                                {"score", r.score}, {"box", {a[0], a[1], b[0], b[1]}}});
                    }
                    return detections;
                });
    });
}

// Reports one person's keypoints, with a model of either pixel type.
int RunPosenet(const VisionArguments& args) {
    return Guarded("posenet", [&] {
        ToolServices services(args);
        const std::string model =
                services.Model(ModelOr(args, "posenet_mobilenet_v1_075_353_481_quant.tflite"));
        // The published model takes 8-bit pixels; a float model is taken as well.
        std::unique_ptr<vision::QuantizedPoseNet> quantized;
        // After the try below exactly one of the two pointers is set, and the frame handler picks
        // its branch by testing quantized.
        std::unique_ptr<vision::PoseNet> floating;
        try {
            quantized = std::make_unique<vision::QuantizedPoseNet>(model, services.ImageModels());
        } catch (const std::invalid_argument&) {
            // Tried only when the first class refuses the file. If this one throws too, Guarded
            // reports it.
            floating = std::make_unique<vision::PoseNet>(model, services.ImageModels());
        }
        return RunFrames(services, args,
                [&](platform::gfx::TextureHandle frame, int w, int h, OverlayCanvas* overlay) {
                    if (quantized)
                        quantized->Invoke(frame);
                    else
                        floating->Invoke(frame);
                    // Both classes give the same result type, so the rest of the handler need not
                    // know which model ran.
                    const auto& results =
                            quantized ? quantized->GetResults() : floating->GetResults();
                    const ml::ResizeOptions& options =
                            quantized ? quantized->resizeOptions : floating->resizeOptions;
                    std::array<std::array<float, 3>, vision::BODY_PART_COUNT> points{};
                    for (int i = 0; i < vision::BODY_PART_COUNT; ++i) {
                        const auto p = ToPicture(results[i].x, results[i].y, options, w, h);
                        // The third number is the confidence, unchanged; DrawPose compares it with
                        // the threshold and Keypoints averages it.
                        points[i] = {p[0], p[1], results[i].confidence};
                    }
                    if (overlay) DrawPose(*overlay, points, POSENET_THRESHOLD);
                    return Keypoints(points);
                });
    });
}

// Reports one person or several. --multipose asks for the multi-pose class directly; without it
// that class is still used when the single-pose one refuses the file.
int RunMovenet(const VisionArguments& args) {
    return Guarded("movenet", [&] {
        ToolServices services(args);
        const std::string model = services.Model(ModelOr(args,
                args.multipose ? "movenet_multipose_lightning.tflite"
                               : "movenet_singlepose_lightning_int8.tflite"));
        // The single-pose models take 8-bit pixels, the multi-pose ones 32-bit integers.
        std::unique_ptr<vision::MoveNetSinglePose> single;
        // One of the two is set once setup is over; the handler tests single and otherwise uses
        // multi.
        std::unique_ptr<vision::MoveNetMultiPose> multi;
        if (args.multipose) {
            multi = std::make_unique<vision::MoveNetMultiPose>(
                    vision::MoveNetMultiPose::Options{.modelPath = model}, services.ImageModels());
        } else {
            try {
                single = std::make_unique<vision::MoveNetSinglePose>(
                        vision::MoveNetSinglePose::Options{.modelPath = model},
                        services.ImageModels());
            } catch (const std::invalid_argument&) {
                // No try surrounds this second attempt, so a file that neither class accepts ends
                // in Guarded.
                multi = std::make_unique<vision::MoveNetMultiPose>(
                        vision::MoveNetMultiPose::Options{.modelPath = model},
                        services.ImageModels());
            }
        }
        // Shared by both kinds of model. The resize options are passed in because each model has
        // its own.
        auto inPicture = [&](const vision::MoveNetPose& pose, const ml::ResizeOptions& options,
                                 int w, int h) {
            std::array<std::array<float, 3>, vision::BODY_PART_COUNT> points{};
            for (int i = 0; i < vision::BODY_PART_COUNT; ++i) {
                const auto p = ToPicture(pose[i].x, pose[i].y, options, w, h);
                points[i] = {p[0], p[1], pose[i].score};
            }
            return points;
        };
        return RunFrames(services, args,
                [&](platform::gfx::TextureHandle frame, int w, int h, OverlayCanvas* overlay) {
                    if (single) {
                        single->Invoke(frame);
                        // The single pose is reported whatever its score, since it passes no
                        // threshold before the JSON.
                        const auto points =
                                inPicture(single->GetResult(), single->resizeOptions, w, h);
                        if (overlay) DrawPose(*overlay, points, MOVENET_THRESHOLD);
                        return Keypoints(points);
                    }
                    multi->Invoke(frame);
                    nlohmann::json people = nlohmann::json::array();
                    for (const vision::MoveNetPoseWithBoundingBox& pose : multi->GetResults()) {
                        // Weak or empty slots are left out, as the screen leaves them undrawn.
                        if (!(pose.score >= MOVENET_THRESHOLD)) continue;
                        const auto points = inPicture(pose, multi->resizeOptions, w, h);
                        const platform::Rect& box = pose.boundingBox;
                        // This box has y down, so it goes to ToPicture as it is, without the turn
                        // that RunSsd needs.
                        const auto a = ToPicture(box.x, box.y, multi->resizeOptions, w, h);
                        const auto b =
                                ToPicture(box.max().x, box.max().y, multi->resizeOptions, w, h);
                        if (overlay) {
                            DrawPose(*overlay, points, MOVENET_THRESHOLD);
                            overlay->Box({a[0], a[1]}, {b[0], b[1]}, Rgb{60, 120, 255});
                        }
                        // Keypoints returns an array of one person; the entry is taken out to be
                        // extended and collected here.
                        nlohmann::json person = Keypoints(points)[0];
                        // Replaces the mean of the keypoint scores with the model's own score for
                        // the person.
                        person["score"] = pose.score;
                        person["box"] = {a[0], a[1], b[0], b[1]};
                        people.push_back(std::move(person));
                    }
                    return people;
                });
    });
}

// Recognises a digit in each frame. The recogniser works on a picture in memory, not on a texture,
// so it takes the files and interpreters directly and the frame is read back even without an
// overlay.
int RunDigit(const VisionArguments& args) {
    return Guarded("digit", [&] {
        ToolServices services(args);
        vision::DigitRecognizer recognizer(services.files(), services.interpreters(),
                services.Model(ModelOr(args, "mnist_lstm_float.tflite")));
        return RunFrames(services, args,
                [&](platform::gfx::TextureHandle frame, int, int, OverlayCanvas* overlay) {
                    const auto& scores =
                            recognizer.Invoke(platform::gfx::ReadImage(services.device(), frame));
                    // Digit() takes no scores; it answers for the frame just invoked, so it has to
                    // follow Invoke.
                    if (overlay) DrawScores(*overlay, scores, recognizer.Digit());
                    return nlohmann::json{{"scores", scores}, {"digit", recognizer.Digit()}};
                });
    });
}

// Works in two stages: one model condenses the style picture into a vector, then a second applies
// that vector to each frame.
int RunStyle(const VisionArguments& args) {
    return Guarded("style", [&] {
        // Both flags are checked before the services exist, so a forgotten one is reported without
        // starting the engine.
        if (args.style.empty()) throw VisionUsageError("style needs --style PICTURE");
        if (args.output.empty()) throw VisionUsageError("style needs --output OUT.png");
        ToolServices services(args);
        const std::string predictModel = services.Model(
                args.styleModel.empty() ? "style_predict_quantized_256.tflite" : args.styleModel);
        const std::string transferModel =
                services.Model(ModelOr(args, "style_transfer_quantized_dynamic.tflite"));
        // Owned by this function until DestroyTexture below.
        const platform::gfx::TextureHandle style = LoadPicture(services, args.style);
        std::vector<float> bottleneck;
        {
            // The style is computed once; the vector outlives its model.
            vision::StylePredict predict(predictModel, services.ImageModels());
            predict.Invoke(style);
            // Stored outside the block, so the prediction model can be released before the
            // transfer model is loaded.
            bottleneck = predict.GetStyleBottleneck();
        }
        // The style texture is no longer needed, because the vector now holds what the transfer
        // takes from it.
        services.device().DestroyTexture(style);
        vision::StyleTransfer transfer(
                transferModel, std::move(bottleneck), {}, services.ImageModels());
        return RunFrames(
                services, args, [&](platform::gfx::TextureHandle frame, int, int, OverlayCanvas*) {
                    transfer.Invoke(frame);
                    // Written anew for each frame, so a video leaves its last result. With
                    // --overlay the frames are still written, but nothing is drawn on them.
                    WriteImage(args.output, transfer.GetResultImage());
                    return nlohmann::json{{"output", args.output},
                            {"width", transfer.outputWidth()}, {"height", transfer.outputHeight()}};
                });
    });
}

// Enlarges each frame and writes the result to --output, replacing the one before it.
int RunSuperres(const VisionArguments& args) {
    return Guarded("superres", [&] {
        if (args.output.empty()) throw VisionUsageError("superres needs --output OUT.png");
        ToolServices services(args);
        vision::SuperResolution sr(
                services.Model(ModelOr(args, "esrgan.tflite")), {}, services.ImageModels());
        return RunFrames(
                services, args, [&](platform::gfx::TextureHandle frame, int, int, OverlayCanvas*) {
                    // A picture file of the model's size is copied as it is; camera frames are
                    // render targets and go through the conversion.
                    sr.Invoke(frame);
                    WriteImage(args.output, sr.GetResultImage());
                    // The size is that of the result, and direct tells which of the two ways the
                    // frame took into the model.
                    return nlohmann::json{{"output", args.output}, {"width", sr.outputWidth()},
                            {"height", sr.outputHeight()}, {"direct", sr.lastInvokeWasDirect()}};
                });
    });
}

// Names the likeliest actions for each frame. The classifier is created once and sees the frames
// in their order.
int RunVideoclass(const VisionArguments& args) {
    return Guarded("videoclass", [&] {
        ToolServices services(args);
        const std::string model = services.Model(ModelOr(args, "movinet_a0_stream.tflite"));
        // The default list is looked for in the models folder, while a path from --labels is used
        // as given.
        const std::filesystem::path labels = args.labels.empty()
                ? services.modelsDir() / "kinetics600_label_map.txt"
                : std::filesystem::path(args.labels);
        std::ifstream in(labels, std::ios::binary);
        if (!in) throw VisionUsageError("label list \"" + labels.string() + "\" not found");
        vision::VideoClassification classify(
                {.modelPath = model,
                        .labels = std::string((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>())},
                services.ImageModels());
        return RunFrames(
                services, args, [&](platform::gfx::TextureHandle frame, int, int, OverlayCanvas*) {
                    classify.Invoke(frame);
                    const auto& categories = classify.GetResults();
                    nlohmann::json top = nlohmann::json::array();
                    // Ends at whichever comes first, --top or the number of categories, so a large
                    // --top does no harm and 0 gives an empty array.
                    for (std::size_t i = 0;
                            i < categories.size() && i < static_cast<std::size_t>(args.top); ++i) {
                        top.push_back({{"label", classify.GetLabel(categories[i].label)},
                                {"score", categories[i].score}});
                    }
                    return top;
                });
    });
}

// The table that main searches and the help text lists, in this order. It is static because the
// returned span refers to it and must stay valid after the call.
std::span<const VisionCommand> VisionCommands() {
    static const VisionCommand commands[] = {
            {"deeplab", RunDeeplab, "semantic segmentation, 21 classes"},
            {"selfie", RunSelfie, "person mask"},
            {"ssd", RunSsd, "object detection"},
            {"posenet", RunPosenet, "one person's 17 keypoints (PoseNet)"},
            {"movenet", RunMovenet,
                    "one person's 17 keypoints, or with --multipose several people's (MoveNet)"},
            {"digit", RunDigit, "handwritten digit of a drawing"},
            {"style", RunStyle, "the input in the style of the --style picture"},
            {"superres", RunSuperres, "the input enlarged (50 x 50 to 200 x 200)"},
            {"videoclass", RunVideoclass, "the actions seen in a stream, from 600 classes"},
    };
    return commands;
}

// The flags here have to be kept in step with those ParseVisionArguments accepts.
const char* VisionUsage() {
    return "  --input PATH [--models-dir DIR] [--model FILE] [--labels FILE] [--mask OUT.png]\n"
           "  [--json OUT.jsonl] [--overlay OUT.png|OUT.mp4] [--threads N] [--multipose]\n"
           "  [--style PICTURE] [--style-model FILE] [--output OUT.png] [--top N]\n"
           "  PATH: a PNG/JPEG picture, a video file or a V4L2 device (/dev/videoN)\n";
}

}  // namespace visiontool
