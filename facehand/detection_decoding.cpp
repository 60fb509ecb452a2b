// Anchor layout choice and rectangle normalisation of the detectors.
#include "facehand/detection_decoding.h"

#include <mutex>
#include <set>
#include <stdexcept>

#include "platform/log.h"

namespace facehand {

namespace {

// Matches a model's output shapes to a known anchor layout, so that each output row can be decoded
// against its own anchor. FindDetectorTensors yields the row count that ChooseAnchorLayout
// compares with the number of anchors a layout really generates. Both log and throw when nothing
// fits, so a caller that gets a value can rely on the counts agreeing.
std::size_t AnchorCount(const geometry::SsdAnchorsCalculator::Options& options) {
    return geometry::SsdAnchorsCalculator::Generate(options).size();
}

// Logs the choice of a layout other than the preferred one once per detector and layout.
void LogChoiceOnce(
        const std::string& detector, const AnchorLayout& layout, int width, int height, int rows) {
    // Shared by all detectors in the process; the lock covers the lookup, the insertion and the
    // log call.
    static std::mutex mutex;
    static std::set<std::string> logged;
    std::lock_guard lock(mutex);
    if (!logged.insert(detector + "|" + layout.name).second) return;
    platform::LogInfo(detector + ": the model takes " + std::to_string(width) + "x" +
            std::to_string(height) + " and gives " + std::to_string(rows) +
            " rows; using the anchor layout " + layout.name);
}

}  // namespace

AnchorLayout ChooseAnchorLayout(const std::string& detector, const AnchorLayout& preferred,
        const std::vector<AnchorLayout>& others, int width, int height, int rows) {
    const auto count = static_cast<std::size_t>(rows);
    // Only the anchor count is compared here, not the input size. Requiring rows above 0 stops a
    // layout without anchors from matching an empty output.
    if (rows > 0 && AnchorCount(preferred.options) == count) return preferred;
    for (const AnchorLayout& layout : others) {
        // The sizes are tested first, so anchors are generated only for layouts that could still
        // fit.
        if (layout.options.inputSizeWidth == width && layout.options.inputSizeHeight == height &&
                AnchorCount(layout.options) == count) {
            LogChoiceOnce(detector, layout, width, height, rows);
            return layout;
        }
    }
    const std::string message = detector + ": a model of " + std::to_string(width) + "x" +
            std::to_string(height) + " input with " + std::to_string(rows) +
            " output rows matches no known anchor layout";
    platform::LogError(message);
    throw std::invalid_argument(message);
}

namespace {

std::string ShapeText(const std::vector<int>& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i > 0) text += ",";
        text += std::to_string(shape[i]);
    }
    return text + "]";
}

// Rows of a [1, n, columns] float tensor, or 0 when it is not one ([1, n] counts as one
// column).
int RowsOf(const platform::TensorInfo& info, int columns) {
    // The empty check must come before shape[0] is read. For 16 columns, [1,896,16] gives 896 and
    // [1,896] gives 0; for one column, [1,896] gives 896.
    if (info.type != platform::TensorElementType::FLOAT32 || info.shape.empty()) return 0;
    if (info.shape[0] != 1) return 0;
    if (info.shape.size() == 3 && info.shape[2] == columns) return info.shape[1];
    if (info.shape.size() == 2 && columns == 1) return info.shape[1];
    return 0;
}

}  // namespace

DetectorTensors FindDetectorTensors(
        const platform::Interpreter& interpreter, int rowLength, const std::string& modelPath) {
    if (interpreter.OutputCount() >= 2) {
        const platform::TensorInfo first = interpreter.GetOutputTensorInfo(0);
        const platform::TensorInfo second = interpreter.GetOutputTensorInfo(1);
        // Tries output 0 as the rows first, then output 1. With a row length of 16, outputs
        // [1,896,1] and [1,896,16] fail the first pass and return {1, 0, 896} on the second.
        // Outputs after the first two are not candidates.
        for (int rowsOutput : {0, 1}) {
            const platform::TensorInfo& rows = rowsOutput == 0 ? first : second;
            const platform::TensorInfo& logits = rowsOutput == 0 ? second : first;
            const int n = RowsOf(rows, rowLength);
            // Without n > 0, two unsuitable outputs would agree at 0 rows and be accepted.
            if (n > 0 && RowsOf(logits, 1) == n) return {rowsOutput, 1 - rowsOutput, n};
        }
    }
    // Lists every output's shape for the error message, including those not tried above.
    std::string found;
    for (int i = 0; i < interpreter.OutputCount(); ++i) {
        found += (i > 0 ? " and " : "") + ShapeText(interpreter.GetOutputTensorInfo(i).shape);
    }
    const std::string message = "outputs of " + modelPath + " are " +
            (found.empty() ? std::string("none") : found) + ", expected [1,n," +
            std::to_string(rowLength) + "] and [1,n,1] floats";
    platform::LogError(message);
    throw std::invalid_argument(message);
}

}  // namespace facehand
