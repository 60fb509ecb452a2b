// Multiply-add counts per operator from the tensor shapes; the density of a 1 × 1 filter from
// its constant (float32, float16 or 8-bit, dense or sparse, behind DEQUANTIZE and DENSIFY).

#include "bench/tflite_fast/model_work.h"

#include <cstring>
#include <vector>

#include "engine/tflite/fast/sparse_pointwise_conv.h"
#include "engine/tflite/kernels/half_float.h"

namespace bench {
namespace {

using engine::tflite::BuiltinOperator;
using engine::tflite::ElementType;
using engine::tflite::Shape;
using engine::tflite::SubgraphSpec;
using engine::tflite::TensorSpec;

// Estimates how much arithmetic a model needs, both as if all filters were dense and with sparse 1
// × 1 filters counted by their non-zero share. CountModelWork first notes which tensors come from
// DEQUANTIZE or DENSIFY, then marks the operators that the wanted outputs depend on. For each of
// those it asks OperatorMacs for the dense count and, where it applies, scales it by the density
// of the constant behind the filter. Dimensions that are zero or negative count as 1, and so does
// a scalar.
double Elements(const Shape& shape) {
    double n = 1.0;
    for (int32_t d : shape) n *= d > 0 ? d : 1;
    return n;
}

// The constant behind a filter input: itself, or what the DEQUANTIZE / DENSIFY ops that make
// it start from.
const TensorSpec* ConstantOf(
        const SubgraphSpec& g, int32_t tensor, const std::vector<int32_t>& madeFrom) {
    // Looks at the filter itself and at most two operators back, which covers a DENSIFY followed
    // by a DEQUANTIZE. An index of -1 means no such operator made the tensor and ends the walk.
    for (int step = 0; step < 3 && tensor >= 0; ++step) {
        if (g.tensors[tensor].HasData()) return &g.tensors[tensor];
        tensor = madeFrom[tensor];
    }
    return nullptr;
}

// Share of non-zero values of a constant; 1 when the type is not one we read. A sparse
// constant stores only some values: their non-zeros over the dense element count.
double DensityOf(const TensorSpec& t) {
    const double dense = Elements(t.shape);
    size_t n = static_cast<size_t>(dense);
    // A sparse constant holds fewer values than its shape suggests, so the count comes from the
    // stored bytes: 400 bytes of float16 are 200 values.
    if (t.sparsity != nullptr) {
        const size_t size = t.type == ElementType::FLOAT32 ? 4
                : t.type == ElementType::FLOAT16           ? 2
                                                           : 1;
        n = t.data.size() / size;
    }
    // With nothing stored there is nothing to measure, so the constant counts as dense.
    if (n == 0) return 1.0;
    size_t nonZero = 0;
    switch (t.type) {
        case ElementType::FLOAT32:
            // Too little data for the shape also counts as dense, which keeps the reads below
            // within the buffer.
            if (t.data.size() < n * 4) return 1.0;
            for (size_t i = 0; i < n; ++i) {
                float v;
                // Copied rather than cast, because the model's bytes need not be aligned for a
                // float.
                std::memcpy(&v, t.data.data() + 4 * i, 4);
                nonZero += v != 0.0f;
            }
            break;
        case ElementType::FLOAT16:
            if (t.data.size() < n * 2) return 1.0;
            for (size_t i = 0; i < n; ++i) {
                uint16_t h;
                std::memcpy(&h, t.data.data() + 2 * i, 2);
                // Converted before comparing, so negative zero counts as zero too.
                nonZero += engine::tflite::misc::HalfToFloat(h) != 0.0f;
            }
            break;
        case ElementType::INT8:
        case ElementType::UINT8: {
            if (t.data.size() < n) return 1.0;
            // In quantized data the real value zero is stored as the zero point. It is reduced to
            // its low byte for the comparison, so -3 is compared as 253.
            const auto zero = static_cast<uint8_t>(t.quantization.ZeroPoint());
            for (size_t i = 0; i < n; ++i) nonZero += t.data[i] != zero;
            break;
        }
        default:
            return 1.0;
    }
    // Divides by the dense count even for sparse storage: 190 non-zeros among 200 stored values of
    // a 1000-element filter give 0.19.
    return static_cast<double>(nonZero) / dense;
}

// Per operator of `g`: whether a needed graph output depends on it (walked from the back).
std::vector<bool> NeededOperators(const SubgraphSpec& g, std::span<const int> neededOutputs) {
    // An empty list means that all outputs are wanted, so everything starts as needed.
    std::vector<bool> tensorNeeded(g.tensors.size(), neededOutputs.empty());
    for (int i : neededOutputs) {
        // The numbers are positions in the graph's output list, not tensor indices; those out of
        // range are ignored.
        if (i >= 0 && i < static_cast<int>(g.outputs.size()) && g.outputs[i] >= 0) {
            tensorNeeded[g.outputs[i]] = true;
        }
    }
    std::vector<bool> needed(g.operators.size(), neededOutputs.empty());
    if (neededOutputs.empty()) return needed;
    // Walking backwards marks a tensor's readers before its producer is reached, which relies on
    // operators being listed after those they depend on. The decrement inside the condition lets
    // the unsigned index reach 0 without wrapping in the body.
    for (size_t k = g.operators.size(); k-- > 0;) {
        const auto& op = g.operators[k];
        for (int32_t t : op.outputs) needed[k] = needed[k] || (t >= 0 && tensorNeeded[t]);
        if (!needed[k]) continue;
        for (int32_t t : op.inputs) {
            if (t >= 0) tensorNeeded[t] = true;
        }
    }
    return needed;
}

}  // namespace

double OperatorMacs(
        BuiltinOperator code, std::span<const Shape* const> inputs, const Shape& output) {
    // Operators with fewer than two inputs, or with either of the first two absent, count as no
    // multiply-adds.
    if (inputs.size() < 2 || inputs[0] == nullptr || inputs[1] == nullptr) return 0.0;
    const Shape& in = *inputs[0];
    const Shape& filter = *inputs[1];
    switch (code) {
        case BuiltinOperator::CONV_2D:
            if (filter.Rank() != 4) return 0.0;
            // Each output element sums over the filter's height, width and input depth. An output
            // of 1 × 112 × 112 × 8 with a 3 × 3 × 3 filter gives 100352 × 27 = 2709504.
            return Elements(output) * filter[1] * filter[2] * filter[3];
        case BuiltinOperator::DEPTHWISE_CONV_2D:
            if (filter.Rank() != 4) return 0.0;
            // Each output channel reads a single input channel, so the depth drops out: the same
            // output with a 3 × 3 filter needs 100352 × 9 = 903168.
            return Elements(output) * filter[1] * filter[2];
        case BuiltinOperator::FULLY_CONNECTED:
            if (filter.Rank() != 2) return 0.0;
            // The second filter dimension is the input depth: 10 outputs from 128 inputs give
            // 1280.
            return Elements(output) * filter[1];
        case BuiltinOperator::TRANSPOSE_CONV:
            // Inputs: output shape, weights [O, KH, KW, I], activations.
            if (inputs.size() < 3 || inputs[2] == nullptr || filter.Rank() != 4) return 0.0;
            // Here each input element is spread over a whole kernel for every output channel, so
            // the count starts from the activations rather than the output.
            return Elements(*inputs[2]) * filter[0] * filter[1] * filter[2];
        case BuiltinOperator::BATCH_MATMUL:
            if (in.Rank() < 2) return 0.0;
            return Elements(output) * in.Dim(-1);
        default:
            return 0.0;
    }
}

ModelWork CountModelWork(const engine::tflite::Model& model, std::span<const int> neededOutputs) {
    ModelWork work;
    if (model.subgraphs().empty()) return work;
    // Only the first subgraph is counted.
    const SubgraphSpec& g = model.subgraphs()[0];
    // For each tensor, the input of the DEQUANTIZE or DENSIFY that produces it, or -1. It is
    // filled for the whole graph before ConstantOf follows it.
    std::vector<int32_t> madeFrom(g.tensors.size(), -1);
    for (const auto& op : g.operators) {
        const BuiltinOperator code = model.operatorCodes()[op.opcodeIndex].code;
        if ((code == BuiltinOperator::DEQUANTIZE || code == BuiltinOperator::DENSIFY) &&
                !op.inputs.empty() && !op.outputs.empty() && op.outputs[0] >= 0) {
            madeFrom[op.outputs[0]] = op.inputs[0];
        }
    }
    const std::vector<bool> needed = NeededOperators(g, neededOutputs);
    for (size_t k = 0; k < g.operators.size(); ++k) {
        const auto& op = g.operators[k];
        const BuiltinOperator code = model.operatorCodes()[op.opcodeIndex].code;
        // Skips operators nothing wanted depends on, and checks the indices before they are used
        // to look up tensors.
        if (!needed[k] || op.inputs.size() < 2 || op.outputs.empty() || op.outputs[0] < 0 ||
                op.inputs[0] < 0 || op.inputs[1] < 0) {
            continue;
        }
        const TensorSpec& in = g.tensors[op.inputs[0]];
        const TensorSpec& filter = g.tensors[op.inputs[1]];
        const Shape* shapes[3] = {&in.shape, &filter.shape,
                op.inputs.size() > 2 && op.inputs[2] >= 0 ? &g.tensors[op.inputs[2]].shape
                                                          : nullptr};
        const double macs = OperatorMacs(code, shapes, g.tensors[op.outputs[0]].shape);
        double executed = macs;
        if (code == BuiltinOperator::CONV_2D && filter.shape.Rank() == 4) {
            const TensorSpec* constant = ConstantOf(g, op.inputs[1], madeFrom);
            // The reduction applies to float 1 × 1 convolutions whose filter leads back to a
            // constant; other operators keep the dense count.
            if (filter.shape[1] == 1 && filter.shape[2] == 1 && constant != nullptr &&
                    in.type == ElementType::FLOAT32) {
                const double density = DensityOf(*constant);
                // Above the sparse kernel's limit the dense count stands, as if every weight were
                // multiplied. Below it, a million multiply-adds at density 0.2 count as 200000.
                if (density <= engine::tflite::fast::SparsePointwiseConv::MAX_DENSITY) {
                    executed = macs * density;
                }
            }
            // One convolution with 8-bit input is enough to mark the whole model as quantized.
            if (in.type == ElementType::INT8 || in.type == ElementType::UINT8) {
                work.quantized = true;
            }
        }
        work.denseMacs += macs;
        work.executedMacs += executed;
    }
    return work;
}

}  // namespace bench
