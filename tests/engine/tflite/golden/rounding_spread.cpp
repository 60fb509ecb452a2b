/*
 * Estimates how sensitive each float output is to rounding by running a case plainly, then again
 * with tiny noise on the node outputs, and keeping the largest deviation. The noise enters through
 * the observing kernels: Perturb runs after each node, so later nodes compute from already
 * disturbed values. Seeds depend on the case and run numbers alone, which makes the noise
 * repeatable.
 */
#include "tests/engine/tflite/golden/rounding_spread.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/tflite/interpreter.h"
#include "tests/engine/tflite/golden/node_observer.h"

namespace engine::tflite::golden {
namespace {

// xorshift32: cheap, and the same stream on every machine.
class NoiseSource {
public:
    // Xorshift maps 0 to 0 forever, so a zero seed is replaced.
    explicit NoiseSource(uint32_t seed) : state_(seed == 0 ? 1 : seed) {}
    // Uniform in [-1, 1).
    double Next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        // The state is never 0, so 1 gives just above -1, 2^31 gives 0 and 2^32 - 1 gives just
        // below 1.
        return static_cast<double>(state_) * 0x1p-31 - 1.0;
    }

private:
    uint32_t state_;
};

// Absent optional inputs are ignored, and a node without inputs counts as constant. A convolution
// with constant weights still has its varying input, so it is perturbed.
bool ReadsOnlyConstants(KernelContext& context, const Node& node) {
    for (size_t i = 0; i < node.inputs.size(); ++i) {
        const Tensor* t = context.Input(node, static_cast<int>(i));
        if (t != nullptr && !t->isConstant) return false;
    }
    return true;
}

void Perturb(KernelContext& context, const Node& node, NoiseSource& noise) {
    if (ReadsOnlyConstants(context, node)) return;
    for (size_t o = 0; o < node.outputs.size(); ++o) {
        Tensor* t = context.Output(node, static_cast<int>(o));
        if (t == nullptr || t->type != ElementType::FLOAT32 || t->data == nullptr) continue;
        float* v = t->Data<float>();
        for (int64_t k = 0; k < t->NumElements(); ++k) {
            // The product is formed in double because 1 + 2^-24 * u would mostly round away in
            // float. Rounding back moves a value by at most one float step: 1.5 moves when |u|
            // exceeds 2/3, and 0 stays 0.
            v[k] = static_cast<float>(v[k] * (1.0 + ROUNDING_NOISE * noise.Next()));
        }
    }
}

// Copies the values, since the next invoke overwrites the tensor. Other types give an empty
// vector, which leaves their spread at 0.
std::vector<float> FloatOutput(const Tensor& t) {
    std::vector<float> values(t.type == ElementType::FLOAT32 ? t.bytes / sizeof(float) : 0);
    if (!values.empty()) std::memcpy(values.data(), t.data, values.size() * sizeof(float));
    return values;
}

}  // namespace

Expected<std::vector<std::vector<double>>> MeasureRoundingSpread(const GoldenSet& set, int runs) {
    InterpreterConfig config;
    config.resolver = &ObservedBuiltinOps();
    ASSIGN_OR_RETURN(auto interpreter, Interpreter::Create(set.model, config));
    RETURN_IF_ERROR(interpreter->AllocateTensors());
    std::vector<std::vector<double>> spread;
    for (size_t c = 0; c < set.cases.size(); ++c) {
        const GoldenCase& gc = set.cases[c];
        for (size_t i = 0; i < gc.inputs.size(); ++i) {
            Tensor* t = interpreter->Input(static_cast<int>(i));
            if (t->bytes != gc.inputs[i].size()) {
                return InvalidArgument("case " + std::to_string(gc.id) + " input " +
                        std::to_string(i) + " has the wrong size");
            }
            // Written once per case; the plain and the perturbed runs all rely on invokes leaving
            // the inputs intact.
            std::memcpy(t->data, gc.inputs[i].data(), t->bytes);
        }
        RETURN_IF_ERROR(interpreter->Invoke());
        std::vector<std::vector<float>> plain;
        for (int j = 0; j < interpreter->OutputCount(); ++j) {
            plain.push_back(FloatOutput(*interpreter->Output(j)));
        }
        std::vector<double> worst(plain.size(), 0.0);
        for (int r = 0; r < runs; ++r) {
            // The odd multiplier maps different numbers to different 32-bit seeds. Case 0 run 0
            // uses 1 and case 1 run 0 uses 132, so cases do not share seeds up to 131 runs.
            NoiseSource noise(static_cast<uint32_t>(0x9e3779b9u * (c * 131 + r + 1)));
            {
                // Limited to this one invoke, since the lambda refers to `noise`; an early return
                // removes it as well.
                ScopedNodeObserver observer([&](KernelContext& context, const Node& node) {
                    Perturb(context, node, noise);
                });
                RETURN_IF_ERROR(interpreter->Invoke());
            }
            for (size_t j = 0; j < plain.size(); ++j) {
                const std::vector<float> moved = FloatOutput(*interpreter->Output(int(j)));
                for (size_t k = 0; k < plain[j].size() && k < moved.size(); ++k) {
                    const double d = std::fabs(static_cast<double>(moved[k]) - plain[j][k]);
                    // std::max(worst[j], NaN) would return worst[j] and lose the NaN, so it is
                    // recorded as infinity, which later runs cannot lower.
                    worst[j] = std::isnan(d) ? INFINITY : std::max(worst[j], d);
                }
            }
        }
        spread.push_back(std::move(worst));
    }
    return spread;
}

}  // namespace engine::tflite::golden
