// The digit recognizer: a drawing shrunk into a 28 × 28 tensor and a classifier's ten scores.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/gfx/graphics_types.h"
#include "platform/inference.h"

namespace vision {

/// Recognizes a handwritten digit. Drives the interpreter directly (two threads): input 0 is
/// 28 × 28 floats ([1, 28, 28] or [1, 28, 28, 1]) or quantized 8-bit values of them, output 0
/// ten scores (dequantized when 8-bit) shown as the model returns them. A recurrent model's state
/// is cleared before every drawing, so that one drawing always gives the same scores.
///
/// The drawing is read as light strokes on a dark canvas, like the model's training digits:
/// ink = the brightest channel / 255; the ink's bounding box is fitted into the middle
/// 20 × 20 (aspect kept), averaged down and shifted by whole cells so that its centre of mass
/// is the tensor's middle. An empty canvas gives an all-zero tensor.
///
/// Threading: main thread. Construction throws for a missing model or an input of another
/// size.
///
///     vision::DigitRecognizer digits(files, interpreters, "mnist_lstm_float.tflite");
///     if (const auto* scores = digits.OnDrawTexture(drawing)) show(digits.text());
class DigitRecognizer {
public:
    static constexpr int SIZE = 28;
    static constexpr int DIGITS = 10;

    DigitRecognizer(platform::Files& files, platform::InterpreterFactory& interpreters,
            const std::string& fileName = "mnist.tflite");

    /// Ignores the drawing while one is being processed (null); else `Invoke`.
    const std::array<float, DIGITS>* OnDrawTexture(const platform::gfx::Image& drawing);
    /// Processes one drawing: shrinks it, runs the model, builds the text.
    const std::array<float, DIGITS>& Invoke(const platform::gfx::Image& drawing);

    /// The drawing as the 28 × 28 tensor (row 0 = the drawing's top).
    static void ToTensor(const platform::gfx::Image& drawing, std::array<float, SIZE * SIZE>& out);
    /// "Process time:  0.00123 sec", "---", then "0:  0.97" ... "9:  0.00", one per line.
    static std::string FormatResult(double seconds, const std::array<float, DIGITS>& scores);

    /// The index of the highest score (the first among equal ones).
    int Digit() const;
    const std::string& text() const { return text_; }
    const std::array<float, SIZE * SIZE>& inputs() const { return inputs_; }
    const std::array<float, DIGITS>& outputs() const { return outputs_; }

private:
    platform::InterpreterFactory& interpreters_;
    std::shared_ptr<const std::vector<std::uint8_t>> model_;
    platform::InterpreterOptions options_;
    std::unique_ptr<platform::Interpreter> interpreter_;
    bool isProcessing_ = false;
    std::array<float, SIZE * SIZE> inputs_{};
    std::array<float, DIGITS> outputs_{};
    // 8-bit inputs: the tensor's quantization, and the quantized copy of `inputs_`.
    float inputScale_ = 1.0f;
    float inputZeroPoint_ = 0.0f;
    std::vector<std::uint8_t> quantizedInputs_;
    std::vector<float> scratch_;
    std::string text_;
};

}  // namespace vision
