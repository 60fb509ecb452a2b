/*
 * Feeds each recorded case to an interpreter and measures how far its outputs land from the
 * recorded bytes. CheckGoldenCases copies the inputs in, invokes, and hands each needed output to
 * CheckOutput, which picks the comparison from the recorded dtype. An output outside its allowance
 * is not an error status: it is an OutputCheck whose Passed() is false, so callers have to test
 * each entry. An error status means that a case could not be run at all.
 */
#include "tests/engine/tflite/golden/golden_check.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

namespace engine::tflite::golden {
namespace {

// Relies on CheckOutput having matched the byte sizes, since the element count comes from the
// recorded bytes alone. `spread` plays no part for real pictures.
void CheckFloat(OutputCheck& check, const GoldenCase& gc, const Tensor& actual, double spread) {
    const size_t count = gc.outputs[check.output].size() / sizeof(float);
    std::vector<float> a(count), e(count);
    std::memcpy(a.data(), actual.data, count * sizeof(float));
    std::memcpy(e.data(), gc.outputs[check.output].data(), count * sizeof(float));
    // Outputs smaller than 1 are judged on an absolute scale. For a real picture, maxAbs 0.2 gives
    // scale 1 and allows 0.001, while maxAbs 500 allows 0.5.
    const double scale = std::max(1.0, gc.maxAbs[check.output]);
    if (gc.realPicture) {
        check.rule = "real picture";
        check.allowed = REAL_PICTURE_TOLERANCE * scale;
    } else {
        check.rule = "spread";
        // A spread of 1.5 allows 12; a spread of 0 leaves the floor, about 9.5e-7 at scale 1.
        check.allowed = std::max(SPREAD_FACTOR * spread, FLOAT_FLOOR * scale);
    }
    for (size_t k = 0; k < count; ++k) {
        const double d = std::fabs(static_cast<double>(a[k]) - e[k]);
        // The negated test is also true for NaN, which `d > check.error` would skip. NaN is stored
        // as infinity, so a later finite difference cannot replace it.
        if (!(d <= check.error)) {
            check.error = std::isnan(d) ? INFINITY : d;
            check.element = k;
        }
    }
    if (count > 0) {
        check.actual = a[check.element];
        check.expected = e[check.element];
    }
}

// Compares raw stored integers, so `allowed` counts quantization steps: 200 against 201 is an
// error of 1. Widening to double first keeps the difference of two distant int32 values from
// overflowing.
template <typename T>
void CheckSteps(OutputCheck& check, const GoldenCase& gc, const Tensor& actual, double allowed) {
    const auto& expected = gc.outputs[check.output];
    const size_t count = expected.size() / sizeof(T);
    for (size_t k = 0; k < count; ++k) {
        T x, y;
        std::memcpy(&x, static_cast<const uint8_t*>(actual.data) + k * sizeof(T), sizeof(T));
        std::memcpy(&y, expected.data() + k * sizeof(T), sizeof(T));
        const double d = std::fabs(static_cast<double>(x) - static_cast<double>(y));
        if (d > check.error) {
            check.error = d;
            check.element = k;
            check.actual = static_cast<double>(x);
            check.expected = static_cast<double>(y);
        }
    }
    check.allowed = allowed;
}

OutputCheck CheckOutput(
        const GoldenSet& set, size_t c, size_t j, const Tensor& actual, double spread) {
    const GoldenCase& gc = set.cases[c];
    OutputCheck check;
    check.caseIndex = c;
    check.caseId = gc.id;
    check.output = j;
    const GoldenOutput& spec = set.outputs[j];
    // The shape says nothing about element width, so the byte counts are compared too: shape {4}
    // is 16 bytes as float32 but 4 as int8. The comparisons below read both buffers up to that
    // common size.
    check.shapeMatches = std::vector<int>(actual.shape.begin(), actual.shape.end()) == spec.shape &&
            actual.bytes == gc.outputs[j].size();
    if (!check.shapeMatches) return check;
    if (spec.dtype == "float32") {
        CheckFloat(check, gc, actual, spread);
    } else if (spec.dtype == "uint8") {
        check.rule = "one step";
        CheckSteps<uint8_t>(check, gc, actual, 1.0);
    } else if (spec.dtype == "int8") {
        check.rule = "one step";
        CheckSteps<int8_t>(check, gc, actual, 1.0);
    } else if (spec.dtype == "int32") {
        check.rule = "exact";
        CheckSteps<int32_t>(check, gc, actual, 0.0);
    } else {
        // Types without a rule of their own are compared byte by byte, so `element` is then a byte
        // offset and the values are single bytes.
        check.rule = "exact";
        CheckSteps<uint8_t>(check, gc, actual, 0.0);
    }
    return check;
}

}  // namespace

std::string OutputCheck::Describe(const GoldenSet& set) const {
    std::ostringstream text;
    text << set.stem << " case " << caseId << " output " << output << " ("
         << set.outputs[output].name << "): ";
    if (!shapeMatches) {
        text << "shape or size differs from the recorded output";
        return text.str();
    }
    text << "error " << error << (Passed() ? " <= " : " > ") << "allowed " << allowed << " ("
         << rule << ")";
    if (error > 0.0) {
        // Nine significant digits tell any two different floats apart. The error and the allowance
        // above keep the stream's default precision.
        text.precision(9);
        text << " at element " << element << ": got " << actual << ", expected " << expected;
    }
    return text.str();
}

// `spread` needs a row for each case and an entry for each output, non-float ones included,
// because it is indexed before the dtype is looked at.
Expected<std::vector<OutputCheck>> CheckGoldenCases(Interpreter& interpreter, const GoldenSet& set,
        const std::vector<std::vector<double>>& spread) {
    std::vector<OutputCheck> checks;
    for (size_t c = 0; c < set.cases.size(); ++c) {
        const GoldenCase& gc = set.cases[c];
        if (static_cast<int>(gc.inputs.size()) != interpreter.InputCount() ||
                static_cast<int>(set.outputs.size()) != interpreter.OutputCount()) {
            return InvalidArgument(set.stem + ": the recorded case does not fit the model");
        }
        for (size_t i = 0; i < gc.inputs.size(); ++i) {
            Tensor* t = interpreter.Input(static_cast<int>(i));
            // The copy below takes its length from the tensor, so a shorter recording would be
            // read past its end.
            if (t->bytes != gc.inputs[i].size()) {
                return InvalidArgument(set.stem + " case " + std::to_string(gc.id) + " input " +
                        std::to_string(i) + ": " + std::to_string(gc.inputs[i].size()) +
                        " bytes recorded, the model takes " + std::to_string(t->bytes));
            }
            std::memcpy(t->data, gc.inputs[i].data(), t->bytes);
        }
        Status status = interpreter.Invoke();
        if (!status.ok()) {
            return Status(status.code(),
                    set.stem + " case " + std::to_string(gc.id) + ": " + status.message());
        }
        for (size_t j = 0; j < set.outputs.size(); ++j) {
            // Skipped outputs leave no entry, so a result's position does not give its output
            // number; use its caseIndex and output fields.
            if (!interpreter.IsOutputNeeded(static_cast<int>(j))) continue;
            checks.push_back(
                    CheckOutput(set, c, j, *interpreter.Output(static_cast<int>(j)), spread[c][j]));
        }
    }
    return checks;
}

}  // namespace engine::tflite::golden
