// Tests for the node-by-node comparison: a kernel that computes wrongly is the first node to
// depart from its float64 re-evaluation, reference tensors are measured in steps, and the
// float64 evaluation itself follows the operator (padding, bias, saturation).

#include "engine/tflite/inspect/node_comparison.h"

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "engine/tflite/inspect/float64_evaluator.h"
#include "engine/tflite/op_resolver.h"
#include "engine/tflite/testing/model_builder.h"

namespace engine::tflite::inspect {
namespace {

using testing::ModelBuilder;
using testing::OptionsBuilder;

Quantization PerTensor(float scale, int64_t zeroPoint) {
    Quantization q;
    q.scale = {scale};
    q.zeroPoint = {zeroPoint};
    return q;
}

std::shared_ptr<const Model> Load(const ModelBuilder& b) {
    auto model = Model::Load(std::make_shared<const std::vector<uint8_t>>(b.Build()));
    EXPECT_TRUE(model.ok()) << model.status().message();
    return model.ok() ? *model : nullptr;
}

template <typename T>
std::vector<uint8_t> Bytes(const std::vector<T>& values) {
    std::vector<uint8_t> bytes(values.size() * sizeof(T));
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// float in -> QUANTIZE (int8, step 0.5) -> ADD 1.0 -> DEQUANTIZE -> float out.
struct QuantizedChain {
    ModelBuilder b;
    int in, quantized, sum, out;
    QuantizedChain() {
        in = b.AddTensor(ElementType::FLOAT32, {4}, "in");
        quantized = b.AddTensor(ElementType::INT8, {4}, "quantized", PerTensor(0.5f, 0));
        const int one = b.AddConstant<int8_t>({1}, {2}, "one", PerTensor(0.5f, 0));
        sum = b.AddTensor(ElementType::INT8, {4}, "sum", PerTensor(0.5f, 0));
        out = b.AddTensor(ElementType::FLOAT32, {4}, "out");
        b.AddOperator(BuiltinOperator::QUANTIZE, {in}, {quantized});
        b.AddOperator(BuiltinOperator::ADD, {quantized, one}, {sum});
        b.AddOperator(BuiltinOperator::DEQUANTIZE, {sum}, {out});
        b.SetInputs({in});
        b.SetOutputs({out});
    }
};

// ADD that lands two steps high on its second element.
Status BrokenAddEval(KernelContext& context, const Node& node) {
    const KernelRegistration* add = OpResolver::BuiltinOps().FindBuiltin(BuiltinOperator::ADD);
    RETURN_IF_ERROR(add->eval(context, node));
    context.Output(node, 0)->Data<int8_t>()[1] += 2;
    return Status::Ok();
}

TEST(NodeComparisonTest, FirstDepartureIsTheNodeThatComputesWrongly) {
    QuantizedChain chain;
    const KernelRegistration* real = OpResolver::BuiltinOps().FindBuiltin(BuiltinOperator::ADD);
    const KernelRegistration broken{"ADD", real->init, real->free, real->prepare, BrokenAddEval};
    OpResolver resolver;
    for (BuiltinOperator op : {BuiltinOperator::QUANTIZE, BuiltinOperator::DEQUANTIZE}) {
        ASSERT_TRUE(resolver.AddBuiltin(op, OpResolver::BuiltinOps().FindBuiltin(op)).ok());
    }
    ASSERT_TRUE(resolver.AddBuiltin(BuiltinOperator::ADD, &broken).ok());
    InterpreterConfig config;
    config.resolver = &resolver;
    const std::vector<std::vector<uint8_t>> inputs = {Bytes<float>({0.5f, 1.0f, -2.0f, 3.0f})};
    auto report = CompareNodes(Load(chain.b), config, inputs, {});
    ASSERT_TRUE(report.ok()) << report.status().message();
    ASSERT_EQ(report->tensors.size(), 3u);
    ASSERT_GE(report->firstFloat64Departure, 0);
    const TensorReport& add = report->tensors[report->firstFloat64Departure];
    EXPECT_EQ(add.tensor, chain.sum);
    EXPECT_EQ(add.op, "ADD");
    EXPECT_DOUBLE_EQ(add.float64.steps, 2.0);
    EXPECT_EQ(add.float64.over, 1);
    EXPECT_EQ(add.float64.worstIndex, 1);
    // The nodes after it compute right from what they got.
    EXPECT_FALSE(report->tensors[2].float64.Departs());
    EXPECT_TRUE(report->tensors[2].float64.compared);
}

TEST(NodeComparisonTest, ReferenceTensorsAreMeasuredInTheirSteps) {
    QuantizedChain chain;
    const std::vector<std::vector<uint8_t>> inputs = {Bytes<float>({0.5f, 1.0f, -2.0f, 3.0f})};
    std::map<int32_t, std::vector<uint8_t>> references;
    // The true outputs are 1.5, 2, -1, 4; the last element here is one step (0.5) off, which
    // a DEQUANTIZE of a 0.5-step tensor may be, and the third two steps off, which it may not.
    references[chain.out] = Bytes<float>({1.5f, 2.0f, 0.0f, 4.5f});
    references[chain.in] = Bytes<float>({0.0f});  // not written by a node: ignored
    references[chain.sum] = Bytes<int8_t>({3});   // wrong size: reported, not compared
    ComparisonTolerance tolerance;
    tolerance.keepData = true;
    auto report = CompareNodes(Load(chain.b), InterpreterConfig{}, inputs, references, tolerance);
    ASSERT_TRUE(report.ok()) << report.status().message();
    EXPECT_EQ(report->firstFloat64Departure, -1);
    ASSERT_EQ(report->tensors.size(), 3u);
    const TensorReport& sum = report->tensors[1];
    EXPECT_FALSE(sum.reference.compared);
    EXPECT_NE(sum.reference.note.find("bytes"), std::string::npos);
    const TensorReport& out = report->tensors[2];
    ASSERT_TRUE(out.reference.compared);
    EXPECT_DOUBLE_EQ(out.step, 0.5);
    EXPECT_DOUBLE_EQ(out.reference.maxAbs, 1.0);
    EXPECT_DOUBLE_EQ(out.reference.steps, 2.0);
    EXPECT_EQ(out.reference.over, 1);
    EXPECT_EQ(out.reference.worstIndex, 2);
    EXPECT_EQ(report->firstReferenceDeparture, 2);
    EXPECT_EQ(report->data.at(chain.sum), Bytes<int8_t>({3, 4, -2, 8}));
}

TEST(NodeComparisonTest, Float64ConvolutionPadsBiasesAndSaturates) {
    // 3x3 input 1..9, 3x3 filter of ones, stride 2 SAME: one pixel of padding on every side,
    // so each output sums a 2x2 corner: 12, 16, 24, 28, plus the bias 0.5.
    ModelBuilder b;
    const int in = b.AddTensor(ElementType::FLOAT32, {1, 3, 3, 1}, "in");
    const int filter = b.AddConstant<float>({1, 3, 3, 1}, std::vector<float>(9, 1.0f), "filter");
    const int bias = b.AddConstant<float>({1}, {0.5f}, "bias");
    const int out = b.AddTensor(ElementType::FLOAT32, {1, 2, 2, 1}, "out");
    b.AddOperator(BuiltinOperator::CONV_2D, {in, filter, bias}, {out},
            OptionsBuilder().Enum(0, 0).Int(1, 2).Int(2, 2));
    b.SetInputs({in});
    b.SetOutputs({out});
    auto model = Load(b);
    ASSERT_NE(model, nullptr);
    ComparisonTolerance tolerance;
    tolerance.keepData = true;
    const std::vector<std::vector<uint8_t>> inputs = {Bytes<float>({1, 2, 3, 4, 5, 6, 7, 8, 9})};
    auto report = CompareNodes(model, InterpreterConfig{}, inputs, {}, tolerance);
    ASSERT_TRUE(report.ok()) << report.status().message();
    ASSERT_EQ(report->tensors.size(), 1u);
    EXPECT_TRUE(report->tensors[0].float64.compared);
    EXPECT_LT(report->tensors[0].float64.maxAbs, 1e-6);
    EXPECT_EQ(report->data.at(out), Bytes<float>({12.5f, 16.5f, 24.5f, 28.5f}));

    // The same node evaluated for an int8 output of step 0.1 saturates at 12.7.
    RealTensor x, w, c;
    x.present = w.present = c.present = true;
    x.shape = Shape{1, 3, 3, 1};
    x.values = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    w.shape = Shape{1, 3, 3, 1};
    w.values.assign(9, 1.0);
    c.shape = Shape{1};
    c.values = {0.5};
    Tensor quantizedOut;
    quantizedOut.type = ElementType::INT8;
    quantizedOut.shape = Shape{1, 2, 2, 1};
    quantizedOut.quantization = PerTensor(0.1f, 0);
    const SubgraphSpec& g = model->subgraphs()[0];
    Node conv;
    conv.builtinCode = BuiltinOperator::CONV_2D;
    conv.options = &g.operators[0].options;
    const std::vector<RealTensor> realInputs = {x, w, c};
    const Tensor* outputs[] = {&quantizedOut};
    auto evaluated = EvaluateFloat64(conv, realInputs, outputs);
    ASSERT_TRUE(evaluated.ok()) << evaluated.status().message();
    const std::vector<double>& v = (*evaluated)[0].values;
    ASSERT_EQ(v.size(), 4u);
    EXPECT_DOUBLE_EQ(v[0], 12.5);
    EXPECT_NEAR(v[1], 12.7, 1e-6);
    EXPECT_NEAR(v[3], 12.7, 1e-6);
}

TEST(NodeComparisonTest, InputsOfTheWrongSizeAreRefused) {
    QuantizedChain chain;
    const std::vector<std::vector<uint8_t>> inputs = {Bytes<float>({1.0f})};
    auto report = CompareNodes(Load(chain.b), InterpreterConfig{}, inputs, {});
    ASSERT_FALSE(report.ok());
    EXPECT_NE(report.status().message().find("needs 16 bytes"), std::string::npos);
}

}  // namespace
}  // namespace engine::tflite::inspect
