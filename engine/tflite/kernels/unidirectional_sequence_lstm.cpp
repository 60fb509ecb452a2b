// UNIDIRECTIONAL_SEQUENCE_LSTM: an LSTM layer run over every step of a sequence, with optional
// input gate (CIFG when absent), peepholes, layer normalisation, projection and clipping. The
// output and cell states are variable tensors that carry over between invokes.
//
// Two forms: float32 throughout, and the 8-bit one (int8 sequence, output and output state,
// int8 weights, int32 biases, int16 cell state). The 8-bit form is evaluated in float from the
// dequantized values; the states are quantized back after every step, as they are stored.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "engine/tflite/kernel_api.h"
#include "engine/tflite/kernels/op_data.h"
#include "engine/tflite/kernels/quantization_util.h"
#include "engine/tflite/operator_options.h"

namespace engine::tflite {
namespace {

// Input slots of the operator.
constexpr int INPUT = 0;
constexpr int INPUT_TO_GATE = 1;      // input, forget, cell, output: [cells, inputs]
constexpr int RECURRENT_TO_GATE = 5;  // input, forget, cell, output: [cells, outputs]
constexpr int CELL_TO_GATE = 9;       // peepholes input, forget, output: [cells]
constexpr int GATE_BIAS = 12;         // input, forget, cell, output: [cells]
constexpr int PROJECTION_WEIGHTS = 16;
constexpr int PROJECTION_BIAS = 17;
constexpr int OUTPUT_STATE = 18;
constexpr int CELL_STATE = 19;
constexpr int LAYER_NORM = 20;  // input, forget, cell, output: [cells]
constexpr int MIN_INPUTS = 20;

enum Gate { INPUT_GATE = 0, FORGET_GATE = 1, CELL_GATE = 2, OUTPUT_GATE = 3 };

// Input slots that hold weights or biases (dequantized once for the 8-bit form).
constexpr int PARAMETER_SLOTS[] = {
        1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 20, 21, 22, 23};

struct OpData {
    bool quantized = false;
    // Float copies of the parameters of the 8-bit form, by input slot (empty when absent).
    std::vector<std::vector<float>> parameters;
    FusedActivation activation = FusedActivation::TANH;
    float cellClip = 0.0f;
    float projectionClip = 0.0f;
    bool timeMajor = false;
    int steps = 0;
    int batches = 0;
    int inputs = 0;
    int cells = 0;
    int outputs = 0;
    // Working memory, sized at Prepare so that Eval does not allocate: gate values, the cell
    // output, and for the 8-bit form float copies of the sequence, states and output.
    std::vector<float> gates, cellOutput, sequence, hiddenValues, cellValues, outputValues;
};

float Sigmoid(float x) {
    return 1.0f / (1.0f + std::exp(-x));
}

float Activate(FusedActivation activation, float x) {
    switch (activation) {
        case FusedActivation::NONE:
            return x;
        case FusedActivation::RELU:
            return std::max(0.0f, x);
        case FusedActivation::RELU_N1_TO_1:
            return std::clamp(x, -1.0f, 1.0f);
        case FusedActivation::RELU6:
            return std::clamp(x, 0.0f, 6.0f);
        default:
            return std::tanh(x);
    }
}

const Tensor* Optional(KernelContext& context, const Node& node, int slot) {
    return context.Input(node, slot);
}

bool IsParameterType(const Tensor& t, bool quantized) {
    if (!quantized) return t.type == ElementType::FLOAT32;
    return t.type == ElementType::INT8 || t.type == ElementType::INT16 ||
            t.type == ElementType::INT32;
}

Status CheckVector(
        const Node& node, const Tensor* t, int length, const char* what, bool quantized) {
    if (t == nullptr) return Status::Ok();
    if (!IsParameterType(*t, quantized) || t->NumElements() != length) {
        return NodeError(node, "prepare",
                std::string(what) + " " + t->shape.ToString() + " is not " +
                        std::to_string(length) + " values of the sequence's form");
    }
    return Status::Ok();
}

Status CheckMatrix(const Node& node, const Tensor* t, int rows, int columns, const char* what,
        bool quantized) {
    if (t == nullptr) return Status::Ok();
    if (!IsParameterType(*t, quantized) || t->Rank() != 2 || t->Dim(0) != rows ||
            t->Dim(1) != columns) {
        return NodeUnsupported(node, "prepare",
                std::string(what) + " " + t->shape.ToString() + " is not a [" +
                        std::to_string(rows) + ", " + std::to_string(columns) + "] matrix");
    }
    return Status::Ok();
}

// Reads the options and the sequence's dimensions (steps, batches, inputs, cells, outputs).
Status ReadOptionsAndSizes(KernelContext& context, const Node& node, const Tensor* input,
        const Tensor* forgetWeights, OpData& data) {
    TFLITE_ENSURE(node, input->Rank() == 3, "input must be 3-D");
    const fb::UnidirectionalSequenceLSTMOptionsT& options =
            OrDefaults(OptionsOf(node).AsUNIDIRECTIONAL_SEQUENCE_LSTM());
    auto activation = ToFusedActivation(options.fusedActivationFunction);
    if (!activation.ok()) return NodeError(node, "prepare", activation.status().message());
    data.activation = *activation;
    data.cellClip = options.cellClip;
    data.projectionClip = options.projClip;
    data.timeMajor = options.timeMajor;
    data.steps = data.timeMajor ? input->Dim(0) : input->Dim(1);
    data.batches = data.timeMajor ? input->Dim(1) : input->Dim(0);
    data.inputs = input->Dim(2);
    TFLITE_ENSURE(node, forgetWeights->Rank() == 2, "input weights must be 2-D");
    data.cells = forgetWeights->Dim(0);
    const Tensor* projection = Optional(context, node, PROJECTION_WEIGHTS);
    data.outputs = projection != nullptr ? projection->Dim(0) : data.cells;
    return Status::Ok();
}

// Every gate's weights, bias and layer norm, the peepholes, the projection and the states must
// have the sizes the dimensions call for.
Status CheckParameterShapes(KernelContext& context, const Node& node, const Tensor* outputState,
        const Tensor* cellState, const OpData& data) {
    const bool cifg = Optional(context, node, INPUT_TO_GATE + INPUT_GATE) == nullptr;
    for (int gate = 0; gate < 4; ++gate) {
        if (cifg && gate == INPUT_GATE) continue;
        RETURN_IF_ERROR(CheckMatrix(node, context.Input(node, INPUT_TO_GATE + gate), data.cells,
                data.inputs, "input weights", data.quantized));
        RETURN_IF_ERROR(CheckMatrix(node, context.Input(node, RECURRENT_TO_GATE + gate), data.cells,
                data.outputs, "recurrent weights", data.quantized));
        RETURN_IF_ERROR(CheckVector(node, context.Input(node, GATE_BIAS + gate), data.cells,
                "gate bias", data.quantized));
        RETURN_IF_ERROR(CheckVector(node, context.Input(node, LAYER_NORM + gate), data.cells,
                "layer norm coefficients", data.quantized));
        TFLITE_ENSURE(node,
                context.Input(node, INPUT_TO_GATE + gate) != nullptr &&
                        context.Input(node, RECURRENT_TO_GATE + gate) != nullptr &&
                        context.Input(node, GATE_BIAS + gate) != nullptr,
                "every gate needs input weights, recurrent weights and a bias");
    }
    for (int peephole = 0; peephole < 3; ++peephole) {
        RETURN_IF_ERROR(CheckVector(node, context.Input(node, CELL_TO_GATE + peephole), data.cells,
                "peephole weights", data.quantized));
    }
    const Tensor* projection = Optional(context, node, PROJECTION_WEIGHTS);
    RETURN_IF_ERROR(
            CheckMatrix(node, projection, data.outputs, data.cells, "projection", data.quantized));
    RETURN_IF_ERROR(CheckVector(node, Optional(context, node, PROJECTION_BIAS), data.outputs,
            "projection bias", data.quantized));
    TFLITE_ENSURE(node, outputState->NumElements() == data.batches * data.outputs,
            "output state does not match batches × outputs");
    TFLITE_ENSURE(node, cellState->NumElements() == data.batches * data.cells,
            "cell state does not match batches × cells");
    return Status::Ok();
}

// Float copies of the 8-bit form's weights and biases, by input slot.
void DequantizeParameters(KernelContext& context, const Node& node, OpData& data) {
    data.parameters.assign(node.inputs.size(), {});
    for (int slot : PARAMETER_SLOTS) {
        const Tensor* t = context.Input(node, slot);
        if (t == nullptr) continue;
        // Symmetric weights and biases: scale × value (a zero point, if any, is honoured).
        const float scale = t->IsQuantized() ? t->quantization.Scale() : 1.0f;
        const auto zero = static_cast<float>(t->quantization.ZeroPoint());
        std::vector<float>& values = data.parameters[static_cast<std::size_t>(slot)];
        values.resize(static_cast<std::size_t>(t->NumElements()));
        for (std::size_t i = 0; i < values.size(); ++i) {
            const float q = t->type == ElementType::INT8 ? t->Data<int8_t>()[i]
                    : t->type == ElementType::INT16      ? t->Data<int16_t>()[i]
                                                    : static_cast<float>(t->Data<int32_t>()[i]);
            values[i] = scale * (q - zero);
        }
    }
}

void SizeWorkingMemory(
        const Tensor& input, const Tensor& outputState, const Tensor& cellState, OpData& data) {
    data.gates.assign(static_cast<std::size_t>(data.cells) * 4, 0.0f);
    data.cellOutput.assign(static_cast<std::size_t>(data.cells), 0.0f);
    if (data.quantized) {
        data.sequence.resize(static_cast<std::size_t>(input.NumElements()));
        data.hiddenValues.resize(static_cast<std::size_t>(outputState.NumElements()));
        data.cellValues.resize(static_cast<std::size_t>(cellState.NumElements()));
        data.outputValues.resize(
                static_cast<std::size_t>(data.steps) * data.batches * data.outputs);
    }
}

Status Prepare(KernelContext& context, const Node& node) {
    auto& data = misc::GetOpData<OpData>(node);
    data = OpData{};
    TFLITE_ENSURE(node, node.inputs.size() >= MIN_INPUTS && node.inputs.size() <= 24,
            "expects 20 to 24 inputs");
    TFLITE_ENSURE(node, node.outputs.size() == 1, "expects 1 output");
    const Tensor* input = context.Input(node, INPUT);
    const Tensor* forgetWeights = context.Input(node, INPUT_TO_GATE + FORGET_GATE);
    const Tensor* recurrentForget = context.Input(node, RECURRENT_TO_GATE + FORGET_GATE);
    Tensor* outputState = context.Input(node, OUTPUT_STATE);
    Tensor* cellState = context.Input(node, CELL_STATE);
    Tensor* output = context.Output(node, 0);
    TFLITE_ENSURE(node,
            input != nullptr && forgetWeights != nullptr && recurrentForget != nullptr &&
                    outputState != nullptr && cellState != nullptr && output != nullptr,
            "input, weights, states and output are required");
    const bool isFloat = input->type == ElementType::FLOAT32 &&
            output->type == ElementType::FLOAT32 && outputState->type == ElementType::FLOAT32 &&
            cellState->type == ElementType::FLOAT32;
    data.quantized = input->type == ElementType::INT8 && output->type == ElementType::INT8 &&
            outputState->type == ElementType::INT8 && cellState->type == ElementType::INT16 &&
            input->IsQuantized() && output->IsQuantized() && outputState->IsQuantized() &&
            cellState->IsQuantized();
    if (!isFloat && !data.quantized) {
        return NodeUnsupported(node, "prepare",
                "float32 sequences, or int8 sequences with an int16 cell state, are supported");
    }
    RETURN_IF_ERROR(ReadOptionsAndSizes(context, node, input, forgetWeights, data));
    RETURN_IF_ERROR(CheckParameterShapes(context, node, outputState, cellState, data));
    if (data.quantized) DequantizeParameters(context, node, data);
    SizeWorkingMemory(*input, *outputState, *cellState, data);
    Shape shape = input->shape;
    shape[2] = data.outputs;
    return context.ResizeOutput(node.outputs[0], shape);
}

// out[r] += Σ_c matrix[r][c] · vector[c].
void MultiplyAccumulate(
        const float* matrix, int rows, int columns, const float* vector, float* out) {
    for (int r = 0; r < rows; ++r) {
        const float* row = matrix + static_cast<int64_t>(r) * columns;
        float sum = 0.0f;
        for (int c = 0; c < columns; ++c) sum += row[c] * vector[c];
        out[r] += sum;
    }
}

void LayerNormalise(float* values, int count, const float* coefficients) {
    float mean = 0.0f;
    for (int i = 0; i < count; ++i) mean += values[i];
    mean /= static_cast<float>(count);
    float variance = 0.0f;
    for (int i = 0; i < count; ++i) variance += (values[i] - mean) * (values[i] - mean);
    variance /= static_cast<float>(count);
    const float inverse = 1.0f / std::sqrt(variance + 1e-8f);
    for (int i = 0; i < count; ++i) values[i] = (values[i] - mean) * inverse * coefficients[i];
}

// One tensor's values as floats: quantized ones dequantized into `out`.
template <typename T>
void Dequantize(const Tensor& t, std::vector<float>& out) {
    const float scale = t.quantization.Scale();
    const auto zero = static_cast<float>(t.quantization.ZeroPoint());
    out.resize(static_cast<std::size_t>(t.NumElements()));
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = scale * (t.Data<T>()[i] - zero);
}

template <typename T>
void Quantize(const float* values, int64_t count, const Tensor& t, T* out) {
    const float scale = t.quantization.Scale();
    const int32_t zero = t.quantization.ZeroPoint();
    for (int64_t i = 0; i < count; ++i) {
        const long q = std::lround(values[i] / scale) + zero;
        out[i] = static_cast<T>(
                std::clamp<long>(q, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
    }
}

// The float values of every weight and bias (null when absent): the tensors' own for the float
// form, the copies made at Prepare for the 8-bit form.
struct Parameters {
    const float* weights[4] = {};
    const float* recurrent[4] = {};
    const float* bias[4] = {};
    const float* norm[4] = {};
    const float* peephole[3] = {};
    const float* projection = nullptr;
    const float* projectionBias = nullptr;
    bool cifg = false;
};

Parameters GatherParameters(KernelContext& context, const Node& node, const OpData& data) {
    auto FloatsOf = [&](int slot) -> const float* {
        const Tensor* t = context.Input(node, slot);
        if (t == nullptr) return nullptr;
        return data.quantized ? data.parameters[static_cast<std::size_t>(slot)].data()
                              : t->Data<float>();
    };
    Parameters p;
    for (int gate = 0; gate < 4; ++gate) {
        p.weights[gate] = FloatsOf(INPUT_TO_GATE + gate);
        p.recurrent[gate] = FloatsOf(RECURRENT_TO_GATE + gate);
        p.bias[gate] = FloatsOf(GATE_BIAS + gate);
        p.norm[gate] = FloatsOf(LAYER_NORM + gate);
    }
    for (int i = 0; i < 3; ++i) p.peephole[i] = FloatsOf(CELL_TO_GATE + i);
    p.projection = FloatsOf(PROJECTION_WEIGHTS);
    p.projectionBias = FloatsOf(PROJECTION_BIAS);
    p.cifg = p.weights[INPUT_GATE] == nullptr;
    return p;
}

// The float views Eval works on: the tensors themselves for the float form, float copies of the
// sequence and the states for the 8-bit form.
struct Values {
    const float* in = nullptr;
    float* hidden = nullptr;
    float* cell = nullptr;
    float* result = nullptr;
};

Values ViewValues(
        const Tensor& input, Tensor& outputState, Tensor& cellState, Tensor& output, OpData& data) {
    if (data.quantized) {
        Dequantize<int8_t>(input, data.sequence);
        Dequantize<int8_t>(outputState, data.hiddenValues);
        Dequantize<int16_t>(cellState, data.cellValues);
        return {data.sequence.data(), data.hiddenValues.data(), data.cellValues.data(),
                data.outputValues.data()};
    }
    return {input.Data<float>(), outputState.Data<float>(), cellState.Data<float>(),
            output.Data<float>()};
}

// Pre-activations of all gates from input x, hidden state h and cell state c; the input, forget
// and cell gates are activated, the output gate waits for the updated cell state.
void ComputeGates(const OpData& data, const Parameters& p, const float* x, const float* h,
        const float* c, float* gates) {
    const int cells = data.cells;
    for (int gate = 0; gate < 4; ++gate) {
        if (p.cifg && gate == INPUT_GATE) continue;
        float* g = gates + static_cast<int64_t>(gate) * cells;
        std::fill(g, g + cells, 0.0f);
        MultiplyAccumulate(p.weights[gate], cells, data.inputs, x, g);
        MultiplyAccumulate(p.recurrent[gate], cells, data.outputs, h, g);
        // Peepholes of the input and forget gates look at the previous cell state.
        const float* peephole = gate == INPUT_GATE ? p.peephole[0]
                : gate == FORGET_GATE              ? p.peephole[1]
                                                   : nullptr;
        if (peephole != nullptr) {
            for (int i = 0; i < cells; ++i) g[i] += peephole[i] * c[i];
        }
        if (gate == OUTPUT_GATE) continue;  // finished after the cell update
        if (p.norm[gate] != nullptr) LayerNormalise(g, cells, p.norm[gate]);
        for (int i = 0; i < cells; ++i) {
            g[i] = gate == CELL_GATE ? Activate(data.activation, g[i] + p.bias[gate][i])
                                     : Sigmoid(g[i] + p.bias[gate][i]);
        }
    }
}

void UpdateCellState(const OpData& data, bool cifg, float* gates, float* c) {
    const int cells = data.cells;
    const float* forget = gates + static_cast<int64_t>(FORGET_GATE) * cells;
    const float* candidate = gates + static_cast<int64_t>(CELL_GATE) * cells;
    float* inputGate = gates + static_cast<int64_t>(INPUT_GATE) * cells;
    if (cifg) {
        for (int i = 0; i < cells; ++i) inputGate[i] = 1.0f - forget[i];
    }
    for (int i = 0; i < cells; ++i) {
        c[i] = forget[i] * c[i] + inputGate[i] * candidate[i];
        if (data.cellClip > 0.0f) c[i] = std::clamp(c[i], -data.cellClip, data.cellClip);
    }
}

// Finishes the output gate on the updated cell state and gates the activated cell with it.
void ComputeCellOutput(
        const OpData& data, const Parameters& p, float* gates, const float* c, float* cellOutput) {
    const int cells = data.cells;
    float* out = gates + static_cast<int64_t>(OUTPUT_GATE) * cells;
    if (p.peephole[2] != nullptr) {
        for (int i = 0; i < cells; ++i) out[i] += p.peephole[2][i] * c[i];
    }
    if (p.norm[OUTPUT_GATE] != nullptr) LayerNormalise(out, cells, p.norm[OUTPUT_GATE]);
    for (int i = 0; i < cells; ++i) {
        cellOutput[i] = Sigmoid(out[i] + p.bias[OUTPUT_GATE][i]) * Activate(data.activation, c[i]);
    }
}

// The new hidden state: the cell output, projected (and clipped) when there is a projection.
void ProjectHiddenState(const OpData& data, const Parameters& p, float* h) {
    if (p.projection == nullptr) {
        std::copy(data.cellOutput.begin(), data.cellOutput.end(), h);
        return;
    }
    for (int o = 0; o < data.outputs; ++o) {
        h[o] = p.projectionBias != nullptr ? p.projectionBias[o] : 0.0f;
    }
    MultiplyAccumulate(p.projection, data.outputs, data.cells, data.cellOutput.data(), h);
    if (data.projectionClip > 0.0f) {
        for (int o = 0; o < data.outputs; ++o) {
            h[o] = std::clamp(h[o], -data.projectionClip, data.projectionClip);
        }
    }
}

// Stores batch b's states in their 8-bit tensors and carries on with what those can hold.
void StoreQuantizedStates(
        const OpData& data, int b, Tensor& outputState, Tensor& cellState, float* h, float* c) {
    const int cells = data.cells;
    Quantize(h, data.outputs, outputState,
            outputState.Data<int8_t>() + static_cast<int64_t>(b) * data.outputs);
    Quantize(c, cells, cellState, cellState.Data<int16_t>() + static_cast<int64_t>(b) * cells);
    for (int o = 0; o < data.outputs; ++o) {
        h[o] = outputState.quantization.Scale() *
                static_cast<float>(outputState.Data<int8_t>()[b * data.outputs + o] -
                        outputState.quantization.ZeroPoint());
    }
    for (int i = 0; i < cells; ++i) {
        c[i] = cellState.quantization.Scale() *
                static_cast<float>(cellState.Data<int16_t>()[b * cells + i] -
                        cellState.quantization.ZeroPoint());
    }
}

Status Eval(KernelContext& context, const Node& node) {
    auto& data = misc::GetOpData<OpData>(node);
    const Tensor& input = *context.Input(node, INPUT);
    Tensor& output = *context.Output(node, 0);
    Tensor& outputState = *context.Input(node, OUTPUT_STATE);
    Tensor& cellState = *context.Input(node, CELL_STATE);
    const Values v = ViewValues(input, outputState, cellState, output, data);
    const Parameters p = GatherParameters(context, node, data);
    for (int t = 0; t < data.steps; ++t) {
        for (int b = 0; b < data.batches; ++b) {
            const int64_t row = data.timeMajor ? static_cast<int64_t>(t) * data.batches + b
                                               : static_cast<int64_t>(b) * data.steps + t;
            const float* x = v.in + row * data.inputs;
            float* h = v.hidden + static_cast<int64_t>(b) * data.outputs;
            float* c = v.cell + static_cast<int64_t>(b) * data.cells;
            ComputeGates(data, p, x, h, c, data.gates.data());
            UpdateCellState(data, p.cifg, data.gates.data(), c);
            ComputeCellOutput(data, p, data.gates.data(), c, data.cellOutput.data());
            ProjectHiddenState(data, p, h);
            if (data.quantized) StoreQuantizedStates(data, b, outputState, cellState, h, c);
            std::copy(h, h + data.outputs, v.result + row * data.outputs);
        }
    }
    if (data.quantized) {
        Quantize(v.result, output.NumElements(), output, output.Data<int8_t>());
    }
    return Status::Ok();
}

}  // namespace

ENGINE_TFLITE_REGISTRATION(UnidirectionalSequenceLstm, "UNIDIRECTIONAL_SEQUENCE_LSTM")

}  // namespace engine::tflite
