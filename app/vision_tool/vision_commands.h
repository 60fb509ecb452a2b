// The orbisnap-vision subcommands of the other vision models: deeplab, selfie, ssd, posenet,
// movenet and digit. Each runs its model over a picture, a video file or a V4L2 webcam and
// writes one JSON line per frame.
//
//   orbisnap-vision deeplab|selfie|ssd|posenet|movenet|digit|style|superres|videoclass
//                   --input PATH [--models-dir DIR] [--model FILE] [--labels FILE]
//                   [--mask OUT.png] [--json OUT.jsonl] [--overlay OUT.png|OUT.mp4]
//                   [--threads N] [--multipose] [--style PICTURE] [--style-model FILE]
//                   [--output OUT.png] [--top N]
//
// JSON per frame, coordinates in input pixels with the origin at the top left:
//   deeplab  {"classes": {"person": 0.31, ...}}   fractions of the model's output pixels
//   selfie   {"person_fraction": 0.27}
//   ssd      [{"label": "person", "score": 0.91, "box": [x0, y0, x1, y1]}, ...]  (score >= 0.5)
//   posenet, movenet  [{"score": s, "keypoints": [[x, y, score] × 17]}]  (COCO order)
//   movenet --multipose (or a model with integer pixels) the same per person slot, with
//            "box": [x0, y0, x1, y1], for slots whose score reaches 0.3
//   style    {"output": OUT.png, "width", "height"}  (--style: the style picture)
//   superres {"output": OUT.png, "width", "height", "direct": true when copied as it is}
//   videoclass [{"label": "...", "score": p}, ...]  (the --top N classes, default 3)
//   digit    {"scores": [10 values], "digit": 3}   (input: a drawing, light on dark)
// --mask writes the label colours (deeplab) or the person mask (selfie) at the input's size.
// --overlay writes the input with the result drawn over it: label colours or the person mask
// blended in, boxes, skeletons, or the digit scores as bars (one PNG for a picture, an MP4 or
// numbered PNGs for a stream).
// Exit codes: 0 success, 2 bad arguments, a missing model or an unreadable input, 1 a failure
// while running.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

#include "app/tool_support/usage_error.h"
#include "app/vision_tool/overlay_canvas.h"

namespace visiontool {

/// Bad arguments, a missing model or an input that cannot be read (exit code 2); the tools'
/// UsageError, which the subcommands' shared checks throw, means the same.
class VisionUsageError : public app::tool_support::UsageError {
public:
    using UsageError::UsageError;
};

/// The arguments every subcommand takes.
struct VisionArguments {
    std::string input;
    /// The models folder; the app's streaming-assets folder when absent.
    std::optional<std::filesystem::path> modelsDir;
    /// Model file name inside the models folder; empty = the subcommand's default.
    std::string model;
    /// ssd: a label map file; empty = the map zipped into the model file.
    std::string labels;
    /// deeplab, selfie: the mask picture to write.
    std::string mask;
    /// JSON lines file; empty = standard output.
    std::string json;
    /// The overlay picture or video to write; empty = none.
    std::string overlay;
    /// movenet: the multi-pose model.
    bool multipose = false;
    /// style: the style picture and the style prediction model.
    std::string style;
    std::string styleModel;
    /// style, superres: the result picture to write (a stream leaves its last frame's).
    std::string output;
    /// videoclass: how many classes each line lists.
    int top = 3;
    int threads = 1;
};

/// Parses the flags after the subcommand's name (throws VisionUsageError).
VisionArguments ParseVisionArguments(std::span<char* const> flags);

/// Each runs one subcommand and returns its exit code; errors go to standard error.
int RunDeeplab(const VisionArguments& args);
int RunSelfie(const VisionArguments& args);
int RunSsd(const VisionArguments& args);
int RunPosenet(const VisionArguments& args);
int RunMovenet(const VisionArguments& args);
int RunDigit(const VisionArguments& args);
int RunStyle(const VisionArguments& args);
int RunSuperres(const VisionArguments& args);
int RunVideoclass(const VisionArguments& args);

/// The subcommands, for the tool's table.
struct VisionCommand {
    const char* name;
    int (*run)(const VisionArguments&);
    const char* summary;
};
std::span<const VisionCommand> VisionCommands();

/// The flags' usage text.
const char* VisionUsage();

}  // namespace visiontool
