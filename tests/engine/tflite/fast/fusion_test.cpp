// Fused oneDNN convolutions (zero PAD folded into the padding, residual ADD as post-ops) give
// the reference kernels' results, and nodes that must stay apart are not merged.

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/tflite/fast/fast_ops.h"
#include "engine/tflite/interpreter.h"
#include "engine/tflite/model/model.h"
#include "engine/tflite/testing/model_builder.h"
#include "tests/engine/tflite/fast/random_values.h"
#include "tests/support/shared_data.h"

namespace engine::tflite::fast {
namespace {

using testing::ModelBuilder;
using testing::OptionsBuilder;

// Builds small TFLite graphs in memory, runs each with the reference kernels and with oneDNN, and
// compares node counts and output values. Cases() supplies named graph builders with the number of
// merges expected; the parameterized test feeds each one through ModelBuilder, Model::Load and
// Execute. AddConv, AddPad and AddAdd append nodes and hand back tensor indices, so builders chain
// them by passing one result to the next. Output shapes are computed here by hand and must agree
// with what the operators produce. Two further tests cover resizing an interpreter and counting
// merges in a real model.
constexpr int8_t SAME = 0;
constexpr int8_t VALID = 1;
// Activation codes of the TFLite schema; a plain 0 in the calls below means no activation.
constexpr int8_t RELU = 1;
constexpr int8_t RELU6 = 3;

std::vector<float> Random(size_t n, uint32_t seed) {
    return testing::RandomValues(n, seed);
}

// The first argument of each setter is the option's field slot in the operator's table: padding,
// both strides, then activation.
OptionsBuilder ConvOptions(int8_t padding, int stride, int8_t activation) {
    return OptionsBuilder().Enum(0, padding).Int(1, stride).Int(2, stride).Enum(3, activation);
}

// Slot 3 holds the depth multiplier here, fixed at 1 so that output channels equal input channels;
// this moves the activation to slot 4.
OptionsBuilder DepthwiseOptions(int8_t padding, int stride, int8_t activation) {
    return OptionsBuilder()
            .Enum(0, padding)
            .Int(1, stride)
            .Int(2, stride)
            .Int(3, 1)
            .Enum(4, activation);
}

// Adds a convolution (3x3, or depthwise 3x3) from `in` [1,h,w,c] to a new tensor of `outC`
// channels and returns the output tensor.
int AddConv(ModelBuilder& b, bool depthwise, int in, Shape inShape, int outC, int8_t padding,
        int stride, int8_t activation, uint32_t seed) {
    const int c = inShape[3];
    const int k = 3;
    // SAME gives the size divided by the stride, rounded up; VALID counts only the positions where
    // the whole kernel fits. With stride 2, SAME turns 11 into (11 + 1) / 2 = 6, and VALID turns
    // 13 into (13 - 3) / 2 + 1 = 6.
    auto outSize = [&](int n) {
        return padding == SAME ? (n + stride - 1) / stride : (n - k) / stride + 1;
    };
    // A depthwise convolution keeps the input's channels and ignores outC, so callers may pass 0
    // for it.
    const Shape outShape{1, outSize(inShape[1]), outSize(inShape[2]), depthwise ? c : outC};
    const int out = b.AddTensor(ElementType::FLOAT32, outShape);
    const int channels = depthwise ? c : outC;
    // The channel count stands last in a depthwise filter, while a normal filter has one 3x3xc
    // block per output channel. From 8 channels to 6 that is 6 * 9 * 8 = 432 weights, against 8 *
    // 9 = 72 for depthwise.
    const Shape filterShape = depthwise ? Shape{1, k, k, c} : Shape{outC, k, k, c};
    const int filter = b.AddConstant<float>(
            filterShape, Random(static_cast<size_t>(channels) * k * k * (depthwise ? 1 : c), seed));
    const int bias = b.AddConstant<float>({channels}, Random(channels, seed + 1));
    if (depthwise) {
        b.AddOperator(BuiltinOperator::DEPTHWISE_CONV_2D, {in, filter, bias}, {out},
                DepthwiseOptions(padding, stride, activation));
    } else {
        b.AddOperator(BuiltinOperator::CONV_2D, {in, filter, bias}, {out},
                ConvOptions(padding, stride, activation));
    }
    return out;
}

// One graph to test. The name labels failures through SCOPED_TRACE, and the tensors that build
// returns become the graph outputs in that order.
struct Case {
    std::string name;
    // Builds the graph after the input tensor (index 0, `inputShape`); returns the outputs.
    std::function<std::vector<int32_t>(ModelBuilder&, int)> build;
    int fused;  // nodes expected to be merged away
};

// Height and width differ, so swapping the two axes would change the shapes.
const Shape INPUT{1, 9, 10, 8};

// Pads H/W of `in` (shape INPUT) by {top, bottom, left, right} (and optionally channels).
int AddPad(
        ModelBuilder& b, int in, std::vector<int32_t> pads, bool v2 = false, float value = 0.0f) {
    // The pads are the flattened 4x2 paddings tensor, a before/after pair for each of batch,
    // height, width and channels. Entries 0 and 1 do not enter the shape, so they must stay 0.
    const Shape out{1, INPUT[1] + pads[2] + pads[3], INPUT[2] + pads[4] + pads[5],
            INPUT[3] + pads[6] + pads[7]};
    const int paddings = b.AddConstant<int32_t>({4, 2}, pads);
    const int result = b.AddTensor(ElementType::FLOAT32, out);
    // PADV2 takes the fill value as a third input; for plain PAD the value argument is ignored and
    // the border is zero.
    if (v2) {
        const int v = b.AddConstant<float>({1}, {value});
        b.AddOperator(BuiltinOperator::PADV2, {in, paddings, v}, {result});
    } else {
        b.AddOperator(BuiltinOperator::PAD, {in, paddings}, {result});
    }
    return result;
}

// Repeats the shape arithmetic of AddPad, because that returns only a tensor index while AddConv
// needs the shape too. The two must change together. Pads {0,0, 1,1, 1,1, 0,2} give [1,11,12,10].
Shape PaddedShape(std::vector<int32_t> pads) {
    return {1, INPUT[1] + pads[2] + pads[3], INPUT[2] + pads[4] + pads[5],
            INPUT[3] + pads[6] + pads[7]};
}

// The shape is that of the result; when one operand is broadcast, pass the shape of the larger
// one.
int AddAdd(ModelBuilder& b, int x, int y, Shape shape, int8_t activation) {
    const int out = b.AddTensor(ElementType::FLOAT32, shape);
    b.AddOperator(BuiltinOperator::ADD, {x, y}, {out}, OptionsBuilder().Enum(0, activation));
    return out;
}

std::vector<Case> Cases() {
    std::vector<Case> cases;
    // PAD folding.
    for (bool depthwise : {false, true}) {
        for (int stride : {1, 2}) {
            // All four sides but the top get a border, and left and right differ, so a mix-up of
            // sides shows in the values. The padded size is 10x13, which at stride 2 gives a 4x6
            // output.
            const std::vector<int32_t> pads{0, 0, 0, 1, 1, 2, 0, 0};
            // The builder captures by copy because it runs after Cases() has returned, when the
            // loop variables and pads are gone.
            cases.push_back({std::string(depthwise ? "PadDepthwise" : "PadConv") + "Stride" +
                            std::to_string(stride),
                    [=](ModelBuilder& b, int in) -> std::vector<int32_t> {
                        const int p = AddPad(b, in, pads);
                        return {AddConv(
                                b, depthwise, p, PaddedShape(pads), 6, VALID, stride, RELU6, 7)};
                    },
                    1});
        }
    }
    // The explicit border has to be added to the one SAME brings itself. Padded to 12x11, stride 2
    // needs 1 more row at the bottom and 1 column on each side, so the merged padding is 2 top, 2
    // bottom, 1 left and 2 right, and the output stays 6x6.
    cases.push_back({"PadV2ZeroIntoSameConv",
            [](ModelBuilder& b, int in) -> std::vector<int32_t> {
                const std::vector<int32_t> pads{0, 0, 2, 1, 0, 1, 0, 0};
                const int p = AddPad(b, in, pads, true, 0.0f);
                return {AddConv(b, false, p, PaddedShape(pads), 5, SAME, 2, 0, 9)};
            },
            1});
    // Residual ADD fusion.
    for (bool depthwise : {false, true}) {
        // The loops cross both convolution kinds, both activations on either node and both operand
        // orders: 16 cases. The convolution's activation applies before the sum and the ADD's
        // after it, so a merge must keep them in that order.
        for (int8_t convActivation : {int8_t{0}, RELU}) {
            for (int8_t addActivation : {int8_t{0}, RELU6}) {
                for (bool convFirst : {false, true}) {
                    cases.push_back({std::string(depthwise ? "Depthwise" : "Conv") + "Act" +
                                    std::to_string(convActivation) + "AddAct" +
                                    std::to_string(addActivation) +
                                    (convFirst ? "ConvLhs" : "ConvRhs"),
                            [=](ModelBuilder& b, int in) -> std::vector<int32_t> {
                                // SAME at stride 1 with as many output as input channels keeps the
                                // shape of the input, so the ADD needs no broadcasting.
                                const int c = AddConv(b, depthwise, in, INPUT, INPUT[3], SAME, 1,
                                        convActivation, 11);
                                return {convFirst ? AddAdd(b, c, in, INPUT, addActivation)
                                                  : AddAdd(b, in, c, INPUT, addActivation)};
                            },
                            1});
                }
            }
        }
    }
    // PAD -> depthwise -> conv -> ADD: both merges, the residual made in between.
    cases.push_back({"PadThenResidualChain",
            [](ModelBuilder& b, int in) -> std::vector<int32_t> {
                const std::vector<int32_t> pads{0, 0, 1, 1, 1, 1, 0, 0};
                const int p = AddPad(b, in, pads);
                // The border of 1 turns 9x10 into 11x12, and the VALID 3x3 kernel brings it back
                // to 9x10, so the result has shape INPUT again and can serve as the residual.
                const int d = AddConv(b, true, p, PaddedShape(pads), 0, VALID, 1, 0, 3);
                const int c = AddConv(b, false, d, INPUT, INPUT[3], SAME, 1, RELU, 4);
                // The depthwise result has two readers, the convolution and this ADD, so the ADD
                // can only merge into the convolution. With the PAD going into the depthwise node,
                // two of four nodes disappear.
                return {AddAdd(b, c, d, INPUT, RELU)};
            },
            2});
    // Must stay apart.
    cases.push_back({"ConvOutputReadTwice",
            [](ModelBuilder& b, int in) -> std::vector<int32_t> {
                const int c = AddConv(b, false, in, INPUT, INPUT[3], SAME, 1, 0, 5);
                const int a = AddAdd(b, c, in, INPUT, 0);
                // The second ADD reads the plain convolution result on both sides. Merging the
                // first ADD into the convolution would leave that value nowhere.
                return {a, AddAdd(b, c, c, INPUT, 0)};
            },
            0});
    cases.push_back({"ConvOutputIsAGraphOutput",
            [](ModelBuilder& b, int in) -> std::vector<int32_t> {
                const int c = AddConv(b, false, in, INPUT, INPUT[3], SAME, 1, 0, 5);
                // The caller sees the convolution's own values as output 0, so they must exist
                // without the sum added.
                return {c, AddAdd(b, c, in, INPUT, 0)};
            },
            0});
    cases.push_back({"BroadcastAdd",
            [](ModelBuilder& b, int in) -> std::vector<int32_t> {
                const int c = AddConv(b, false, in, INPUT, INPUT[3], SAME, 1, 0, 5);
                // One value per channel, repeated over all 9x10 pixels: the operand is smaller
                // than the convolution's output.
                const int row = b.AddConstant<float>({1, 1, 1, INPUT[3]}, Random(INPUT[3], 6));
                return {AddAdd(b, c, row, INPUT, 0)};
            },
            0});
    cases.push_back({"PadV2NonZeroValue",
            [](ModelBuilder& b, int in) -> std::vector<int32_t> {
                const std::vector<int32_t> pads{0, 0, 1, 1, 1, 1, 0, 0};
                // A convolution's own padding acts as zeros, so a border of 0.5 cannot be
                // expressed by it.
                const int p = AddPad(b, in, pads, true, 0.5f);
                return {AddConv(b, false, p, PaddedShape(pads), 4, VALID, 1, 0, 8)};
            },
            0});
    cases.push_back({"PadOfChannels",
            [](ModelBuilder& b, int in) -> std::vector<int32_t> {
                // The convolution sees 8 + 2 = 10 channels, and its padding covers only height and
                // width.
                const std::vector<int32_t> pads{0, 0, 1, 1, 1, 1, 0, 2};
                const int p = AddPad(b, in, pads);
                return {AddConv(b, false, p, PaddedShape(pads), 4, VALID, 1, 0, 8)};
            },
            0});
    cases.push_back({"PadReadTwice",
            [](ModelBuilder& b, int in) -> std::vector<int32_t> {
                const std::vector<int32_t> pads{0, 0, 1, 1, 1, 1, 0, 0};
                const int p = AddPad(b, in, pads);
                // Besides the convolution, the graph output list uses the padded tensor, so the
                // PAD must still write it.
                return {AddConv(b, false, p, PaddedShape(pads), 4, VALID, 1, 0, 8), p};
            },
            0});
    return cases;
}

// Outputs are copies of the last pass. The node counts tell how many nodes were merged away and
// how many remain to run.
struct RunResult {
    std::vector<std::vector<float>> outputs;
    int fused = 0;
    int planned = 0;
};

// Runs the model on one engine. Since it returns a value, the fatal ASSERT macros cannot be used
// here; a failed creation is recorded as a test failure and gives an empty result.
RunResult Execute(const std::shared_ptr<const Model>& model, FastEngine engine, int threads,
        const std::vector<float>& input) {
    InterpreterConfig config;
    config.threadCount = threads;
    config.resolver = &FastOps(engine);
    config.fuser = FastFuser(engine);
    auto created = Interpreter::Create(model, config);
    EXPECT_TRUE(created.ok()) << created.status().message();
    if (!created.ok()) return {};
    Interpreter& interpreter = **created;
    EXPECT_TRUE(interpreter.AllocateTensors().ok());
    RunResult run;
    // Twice: a second invoke must not depend on what the first left in the arena.
    for (int pass = 0; pass < 2; ++pass) {
        // The input is written before each pass, so the second run does not rely on the first
        // leaving the input tensor untouched.
        std::memcpy(interpreter.Input(0)->data, input.data(), input.size() * sizeof(float));
        const Status status = interpreter.Invoke();
        EXPECT_TRUE(status.ok()) << status.message();
        run.outputs.clear();
        for (int i = 0; i < interpreter.OutputCount(); ++i) {
            const Tensor* t = interpreter.Output(i);
            const float* p = t->Data<float>();
            // The floats are copied because the tensors belong to the interpreter, which is
            // destroyed when this function returns.
            run.outputs.emplace_back(p, p + t->NumElements());
        }
    }
    run.fused = interpreter.FusedNodeCount();
    run.planned = interpreter.PlannedNodeCount();
    return run;
}

// The parameter is the thread count of the oneDNN run; the reference run stays at one thread.
class FusionTest : public ::testing::TestWithParam<int> {};

TEST_P(FusionTest, FusedGraphsMatchTheReferenceKernels) {
    const int threads = GetParam();
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        ModelBuilder b;
        const int in = b.AddTensor(ElementType::FLOAT32, INPUT, "in");
        const std::vector<int32_t> outs = c.build(b, in);
        b.SetInputs({in});
        b.SetOutputs(outs);
        auto model = Model::Load(std::make_shared<const std::vector<uint8_t>>(b.Build()));
        // A failed ASSERT ends the whole test, so the cases after it are not run, while the EXPECT
        // checks on the counts let the value comparison go on.
        ASSERT_TRUE(model.ok()) << model.status().message();
        const std::vector<float> input = Random(INPUT.NumElements(), 1);
        const RunResult reference = Execute(*model, FastEngine::REFERENCE, 1, input);
        const RunResult fast = Execute(*model, FastEngine::ONEDNN, threads, input);
        EXPECT_EQ(reference.fused, 0);
        EXPECT_EQ(fast.fused, c.fused);
        // Each node is either still planned or merged into another, so nothing is lost or counted
        // twice. For PadThenResidualChain this is 2 + 2 = 4.
        EXPECT_EQ(fast.planned + fast.fused, reference.planned);
        ASSERT_EQ(fast.outputs.size(), reference.outputs.size());
        for (size_t o = 0; o < fast.outputs.size(); ++o) {
            ASSERT_EQ(fast.outputs[o].size(), reference.outputs[o].size());
            for (size_t i = 0; i < fast.outputs[o].size(); ++i) {
                // The tolerance is absolute near zero and grows with the value: 1e-4 at 0, but
                // 1e-3 at a reference value of 9.
                ASSERT_NEAR(fast.outputs[o][i], reference.outputs[o][i],
                        1e-4f * (1.0f + std::fabs(reference.outputs[o][i])))
                        << "output " << o << " element " << i;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Threads, FusionTest, ::testing::Values(1, 2));

// A new input shape re-plans: the fusions are made again for the new shapes (the padded
// depthwise convolution keeps the ADD apart: one merge per convolution).
TEST(FusionReplanTest, ResizedInputFusesAgainAndStillMatches) {
    ModelBuilder b;
    const Shape shape{1, 6, 6, 4};
    const int in = b.AddTensor(ElementType::FLOAT32, shape, "in");
    const int filter = b.AddConstant<float>({1, 3, 3, 4}, Random(36, 2));
    const int bias = b.AddConstant<float>({4}, Random(4, 3));
    const int pads = b.AddConstant<int32_t>({4, 2}, {0, 0, 1, 1, 1, 1, 0, 0});
    // These shapes fit only the 6x6 input. At size 11 the padded tensor has to become 13x13 and
    // the other two 11x11, so the second round fails if stale shapes are used.
    const int padded = b.AddTensor(ElementType::FLOAT32, {1, 8, 8, 4});
    const int conv = b.AddTensor(ElementType::FLOAT32, shape);
    const int out = b.AddTensor(ElementType::FLOAT32, shape);
    b.AddOperator(BuiltinOperator::PAD, {in, pads}, {padded});
    b.AddOperator(BuiltinOperator::DEPTHWISE_CONV_2D, {padded, filter, bias}, {conv},
            DepthwiseOptions(VALID, 1, 0));
    b.AddOperator(BuiltinOperator::ADD, {conv, in}, {out}, OptionsBuilder().Enum(0, RELU));
    b.SetInputs({in});
    b.SetOutputs({out});
    auto model = Model::Load(std::make_shared<const std::vector<uint8_t>>(b.Build()));
    ASSERT_TRUE(model.ok()) << model.status().message();
    // Index 0 holds the reference results and index 1 those of oneDNN, one entry per input size.
    std::vector<std::vector<float>> results[2];
    for (FastEngine engine : {FastEngine::REFERENCE, FastEngine::ONEDNN}) {
        InterpreterConfig config;
        config.resolver = &FastOps(engine);
        config.fuser = FastFuser(engine);
        auto created = Interpreter::Create(*model, config);
        ASSERT_TRUE(created.ok()) << created.status().message();
        Interpreter& interpreter = **created;
        // Both sizes go through the same interpreter, so the second round replaces an existing
        // plan instead of starting fresh.
        for (int size : {6, 11}) {
            ASSERT_TRUE(interpreter.ResizeInput(0, {1, size, size, 4}).ok());
            // Must come after the resize and before the node count and the input pointer are read,
            // as both depend on the new plan.
            ASSERT_TRUE(interpreter.AllocateTensors().ok());
            EXPECT_EQ(interpreter.FusedNodeCount(), engine == FastEngine::ONEDNN ? 1 : 0);
            // Seeding with the size gives both engines the same values for a given size.
            const std::vector<float> input = Random(static_cast<size_t>(size) * size * 4, size);
            std::memcpy(interpreter.Input(0)->data, input.data(), input.size() * sizeof(float));
            ASSERT_TRUE(interpreter.Invoke().ok());
            const Tensor* t = interpreter.Output(0);
            ASSERT_EQ(t->NumElements(), size * size * 4);
            // The comparison converts to 0 or 1 and picks the engine's slot.
            results[engine == FastEngine::ONEDNN].emplace_back(
                    t->Data<float>(), t->Data<float>() + t->NumElements());
        }
    }
    // Here r counts the rounds, 0 for 6x6 and 1 for 11x11, and the failure message prints that
    // index.
    for (size_t r = 0; r < results[0].size(); ++r) {
        for (size_t i = 0; i < results[0][r].size(); ++i) {
            ASSERT_NEAR(results[1][r][i], results[0][r][i], 1e-4f) << "size " << r << " at " << i;
        }
    }
}

// The detector's PAD -> depthwise chains and residual sums are merged.
TEST(FusionModelTest, DetectorMergesPadsAndResiduals) {
    SKIP_IF_NO_SHARED("models/pose_detection.tflite");
    std::ifstream file(testsupport::SharedPath("models/pose_detection.tflite"), std::ios::binary);
    // Stream buffer iterators copy the bytes raw, without the whitespace skipping of formatted
    // reads.
    auto bytes = std::make_shared<std::vector<uint8_t>>(
            std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    auto model = Model::Load(bytes);
    ASSERT_TRUE(model.ok()) << model.status().message();
    InterpreterConfig config;
    config.resolver = &FastOps(FastEngine::ONEDNN);
    config.fuser = FastFuser(FastEngine::ONEDNN);
    auto created = Interpreter::Create(*model, config);
    ASSERT_TRUE(created.ok()) << created.status().message();
    // Allocation is enough to obtain the node counts; the model is never invoked, so this test
    // checks merging and not values.
    ASSERT_TRUE((*created)->AllocateTensors().ok());
    // Only a lower bound is checked; the exact counts go into the test report through
    // RecordProperty.
    EXPECT_GT((*created)->FusedNodeCount(), 10);
    RecordProperty("fused_nodes", (*created)->FusedNodeCount());
    RecordProperty("planned_nodes", (*created)->PlannedNodeCount());
}

}  // namespace
}  // namespace engine::tflite::fast
