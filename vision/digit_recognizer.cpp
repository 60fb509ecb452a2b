// The digit recognizer: shrinking the drawing, the timed run and the result text.
#include "vision/digit_recognizer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "vision/tensor_output.h"

namespace vision {

namespace {

// Turns a drawing into a 28 × 28 tensor, times one run of a classifier over it and keeps ten
// scores and a result text. The constructor loads the model bytes once and uses a first
// interpreter only to check the tensor shapes and pick float or 8-bit input. Invoke then passes
// each drawing through ToTensor, a fresh interpreter and FormatResult, while OnDrawTexture puts a
// busy check in front of it. The returned scores refer to a member array, so the next run
// overwrites them.
constexpr int INK_BOX = 20;

// Ink of pixel (x, y), y counted from the top.
float Ink(const platform::gfx::Image& image, int x, int y) {
    // At most three bytes are compared, so a fourth one, alpha in RGBA8, never counts as ink.
    const std::size_t bpp = platform::gfx::BytesPerPixel(image.format);
    // Image rows are stored bottom to top, so y = 0 reads the last stored row.
    const std::uint8_t* p = image.pixels.data() +
            image.RowBytes() * static_cast<std::size_t>(image.height - 1 - y) + bpp * x;
    std::uint8_t v = p[0];
    for (std::size_t c = 1; c < std::min<std::size_t>(bpp, 3); ++c) v = std::max(v, p[c]);
    return static_cast<float>(v) / 255.0f;
}

}  // namespace

DigitRecognizer::DigitRecognizer(platform::Files& files, platform::InterpreterFactory& interpreters,
        const std::string& fileName)
        : interpreters_(interpreters),
          model_(std::make_shared<const std::vector<std::uint8_t>>(
                  files.ReadBytes(files.StreamingAssetsPath() / fileName))) {
    // The options and the shared model bytes stay as members because Invoke builds an interpreter
    // from them for every drawing, without reading the file again.
    options_.threadCount = 2;
    interpreter_ = interpreters_.CreateInterpreter(model_, options_);
    const platform::TensorInfo input = interpreter_->GetInputTensorInfo(0);
    const bool eightBit =
            input.type == platform::TensorElementType::UINT8 && input.quantization.isQuantized();
    // Only the element count is compared, so [1, 28, 28] and [1, 28, 28, 1] both pass. A UINT8
    // input without quantization is refused, since there would be no scale to convert the ink
    // with.
    if ((input.type != platform::TensorElementType::FLOAT32 && !eightBit) ||
            input.ElementCount() != SIZE * SIZE) {
        throw std::invalid_argument(fileName + ": input 0 is not 28 × 28 floats or 8-bit values");
    }
    if (eightBit) {
        inputScale_ = input.quantization.scale();
        inputZeroPoint_ = static_cast<float>(input.quantization.zeroPoint());
        quantizedInputs_.resize(SIZE * SIZE);
    }
    interpreter_->AllocateTensors();
    if (interpreter_->GetOutputTensorInfo(0).ElementCount() != DIGITS) {
        throw std::invalid_argument(fileName + ": output 0 is not ten scores");
    }
}

const std::array<float, DigitRecognizer::DIGITS>* DigitRecognizer::OnDrawTexture(
        const platform::gfx::Image& drawing) {
    // Only this entry looks at the flag; a direct call to Invoke runs regardless.
    if (isProcessing_) return nullptr;
    return &Invoke(drawing);
}

const std::array<float, DigitRecognizer::DIGITS>& DigitRecognizer::Invoke(
        const platform::gfx::Image& drawing) {
    isProcessing_ = true;
    // Clears the flag on every way out, exceptions included. Otherwise one failed run would make
    // OnDrawTexture return null from then on.
    struct Clear {
        bool& flag;
        ~Clear() { flag = false; }
    } clear{isProcessing_};
    ToTensor(drawing, inputs_);
    // A new interpreter starts the variable (recurrent state) tensors from zero.
    interpreter_ = interpreters_.CreateInterpreter(model_, options_);
    interpreter_->AllocateTensors();
    // The clock starts after the interpreter is built, so the time shown covers filling the input,
    // inference and reading the output, but not the set-up or ToTensor.
    const auto start = std::chrono::steady_clock::now();
    // An empty quantizedInputs_ marks a float model; the constructor sizes it only for 8-bit
    // input.
    if (quantizedInputs_.empty()) {
        interpreter_->SetInputTensorData<float>(0, inputs_);
    } else {
        for (std::size_t i = 0; i < inputs_.size(); ++i) {
            // Inverts real = scale × (q − zero point). With scale 1/256 and zero point 0, full ink
            // 1.0 gives 256 and is clamped to 255; without the clamp the cast would wrap it to 0.
            quantizedInputs_[i] = static_cast<std::uint8_t>(
                    std::clamp(std::lround(inputs_[i] / inputScale_ + inputZeroPoint_), 0L, 255L));
        }
        interpreter_->SetInputTensorData<std::uint8_t>(0, quantizedInputs_);
    }
    interpreter_->Invoke();
    ReadOutputAsFloats(*interpreter_, 0, scratch_);
    const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::copy_n(scratch_.begin(), DIGITS, outputs_.begin());
    text_ = FormatResult(seconds, outputs_);
    return outputs_;
}

void DigitRecognizer::ToTensor(
        const platform::gfx::Image& drawing, std::array<float, SIZE * SIZE>& out) {
    out.fill(0.0f);
    const std::size_t bpp = platform::gfx::BytesPerPixel(drawing.format);
    // A drawing without size or with too few bytes leaves the tensor all zero, and Ink never reads
    // past the pixels.
    if (drawing.width < 1 || drawing.height < 1 || bpp == 0 ||
            drawing.pixels.size() < drawing.RowBytes() * static_cast<std::size_t>(drawing.height)) {
        return;
    }
    // The bounds start inverted, so the first inked pixel sets all four, and x1 stays -1 when
    // there is none.
    int x0 = drawing.width, y0 = drawing.height, x1 = -1, y1 = -1;
    for (int y = 0; y < drawing.height; ++y) {
        for (int x = 0; x < drawing.width; ++x) {
            // The threshold only shapes the box: a brightest channel of 26 counts (0.102), 25 does
            // not (0.098). Fainter pixels still add to the averages below.
            if (Ink(drawing, x, y) < 0.1f) continue;
            x0 = std::min(x0, x);
            x1 = std::max(x1, x);
            y0 = std::min(y0, y);
            y1 = std::max(y1, y);
        }
    }
    if (x1 < 0) return;
    const float boxW = static_cast<float>(x1 - x0 + 1), boxH = static_cast<float>(y1 - y0 + 1);
    // Source pixels per tensor cell; the larger side of the ink box spans INK_BOX cells.
    const float scale = std::max(boxW, boxH) / static_cast<float>(INK_BOX);
    // Puts the box centre at the tensor's middle. Ink 100 × 50 pixels starting at x0 = 30 gives
    // scale 5, so the tensor spans 140 pixels and originX is 80 − 70 = 10.
    const float originX = (static_cast<float>(x0) + boxW * 0.5f) - scale * SIZE * 0.5f;
    const float originY = (static_cast<float>(y0) + boxH * 0.5f) - scale * SIZE * 0.5f;
    constexpr int SAMPLES = 6;
    for (int ty = 0; ty < SIZE; ++ty) {
        for (int tx = 0; tx < SIZE; ++tx) {
            float sum = 0.0f;
            for (int sy = 0; sy < SAMPLES; ++sy) {
                for (int sx = 0; sx < SAMPLES; ++sx) {
                    const float fx = originX + scale * (tx + (sx + 0.5f) / SAMPLES);
                    const float fy = originY + scale * (ty + (sy + 0.5f) / SAMPLES);
                    const int px = static_cast<int>(std::floor(fx));
                    const int py = static_cast<int>(std::floor(fy));
                    // Samples off the canvas add nothing but still count in the divisor, so they
                    // act as dark background.
                    if (px < 0 || py < 0 || px >= drawing.width || py >= drawing.height) continue;
                    sum += Ink(drawing, px, py);
                }
            }
            out[static_cast<std::size_t>(ty) * SIZE + tx] = sum / (SAMPLES * SAMPLES);
        }
    }
    // The training digits sit with their centre of mass in the middle: shift by whole cells.
    float mass = 0.0f, mx = 0.0f, my = 0.0f;
    for (int y = 0; y < SIZE; ++y) {
        for (int x = 0; x < SIZE; ++x) {
            const float v = out[static_cast<std::size_t>(y) * SIZE + x];
            mass += v;
            mx += v * (static_cast<float>(x) + 0.5f);
            my += v * (static_cast<float>(y) + 0.5f);
        }
    }
    if (mass <= 0.0f) return;
    // Cell centres lie at x + 0.5, so the middle is 14. A centre of mass at 12.3 gives 1.7,
    // rounded to a shift of 2 cells to the right.
    const int dx = static_cast<int>(std::lround(SIZE * 0.5f - mx / mass));
    const int dy = static_cast<int>(std::lround(SIZE * 0.5f - my / mass));
    if (dx == 0 && dy == 0) return;
    // The shift reads from a copy, because moving cells in place would overwrite some before they
    // are read.
    const std::array<float, SIZE* SIZE> centred = out;
    out.fill(0.0f);
    for (int y = 0; y < SIZE; ++y) {
        for (int x = 0; x < SIZE; ++x) {
            const int sx = x - dx, sy = y - dy;
            if (sx < 0 || sy < 0 || sx >= SIZE || sy >= SIZE) continue;
            out[static_cast<std::size_t>(y) * SIZE + x] =
                    centred[static_cast<std::size_t>(sy) * SIZE + sx];
        }
    }
}

std::string DigitRecognizer::FormatResult(double seconds, const std::array<float, DIGITS>& scores) {
    char line[64];
    std::snprintf(line, sizeof line, "Process time:  %.5f sec\n---\n", seconds);
    std::string text = line;
    for (int i = 0; i < DIGITS; ++i) {
        std::snprintf(line, sizeof line, "%d:  %.2f\n", i, static_cast<double>(scores[i]));
        text += line;
    }
    return text;
}

// Before the first run the scores are all zero, so this returns 0.
int DigitRecognizer::Digit() const {
    return static_cast<int>(std::max_element(outputs_.begin(), outputs_.end()) - outputs_.begin());
}

}  // namespace vision
