// UNIDIRECTIONAL_SEQUENCE_LSTM against LSTM steps written out by hand, one cell at a time.
#include <cmath>
#include <vector>

#include "tests/engine/tflite/kernels_misc/misc_test_util.h"

namespace engine::tflite {
namespace {

using misctest::KernelTester;
using misctest::OptionsBuilder;

// Runs the sequence LSTM kernel with one input, one cell and one output, so each weight is a
// single number and the expected results can be computed with scalar gate equations. A scalar
// model description is turned into a kernel node, the node is run, and a loop carrying h and c
// from step to step recomputes each output. The 8-bit test instead compares a quantized node with
// a float node built from the same model. Inputs are positional, so the order in which tensors are
// added must not change.
float Sigmoid(float x) {
    return 1.0f / (1.0f + std::exp(-x));
}

// One input, one cell, one output: every weight is a single number.
struct ScalarLstm {
    // Per gate (input, forget, cell, output): input weight, recurrent weight, bias.
    float w[4], r[4], b[4];
    // Peepholes of the input, forget and output gates (0 = none).
    float peephole[3] = {0, 0, 0};
    // When set, the gate 0 tensors are left out and the input gate becomes 1 - forget gate; w[0],
    // r[0] and b[0] are then ignored.
    bool cifg = false;
};

// Builds the node over a [1, steps, 1] sequence; the states are variable tensors.
struct LstmNode {
    // Adds the inputs in positional order: sequence, four input weights, four recurrent weights,
    // three peepholes, four biases, two projection tensors, output state, cell state. Optional
    // tensors that are not used still take a slot, otherwise later ones would shift to the wrong
    // position.
    LstmNode(const ScalarLstm& m, const std::vector<float>& sequence)
            : tester(Register_UnidirectionalSequenceLstm(),
                      BuiltinOperator::UNIDIRECTIONAL_SEQUENCE_LSTM) {
        tester.AddInput<float>({1, static_cast<int>(sequence.size()), 1}, sequence);
        for (int gate = 0; gate < 4; ++gate) {
            if (m.cifg && gate == 0)
                tester.AddAbsentInput();
            else
                tester.AddConstantInput<float>({1, 1}, {m.w[gate]});
        }
        for (int gate = 0; gate < 4; ++gate) {
            if (m.cifg && gate == 0)
                tester.AddAbsentInput();
            else
                tester.AddConstantInput<float>({1, 1}, {m.r[gate]});
        }
        for (float p : m.peephole) {
            // A zero peephole adds nothing to its gate, so leaving the tensor out gives the same
            // equations while exercising the path without peepholes.
            if (p == 0.0f)
                tester.AddAbsentInput();
            else
                tester.AddConstantInput<float>({1}, {p});
        }
        for (int gate = 0; gate < 4; ++gate) {
            if (m.cifg && gate == 0)
                tester.AddAbsentInput();
            else
                tester.AddConstantInput<float>({1}, {m.b[gate]});
        }
        tester.AddAbsentInput();  // projection weights
        tester.AddAbsentInput();  // projection bias
        // Both states are shaped batch by cells and start at zero. Their indices are kept so that
        // tests can read them after a run.
        outputState = tester.AddInput<float>({1, 1}, {0.0f});
        cellState = tester.AddInput<float>({1, 1}, {0.0f});
        // The kernel writes these inputs back, which is how state lasts from one evaluation to the
        // next. They are marked here, before any test can run the node.
        tester.GetTensor(outputState)->isVariable = true;
        tester.GetTensor(cellState)->isVariable = true;
        tester.AddOutput(ElementType::FLOAT32);
        // With tanh selected, the references apply it both to the cell candidate and to the cell
        // state when forming the output.
        tester.SetOptions(OptionsBuilder().Enum(0, 4 /*TANH*/));
    }
    // Reads just the first element, which is the whole state for one batch and one cell.
    float State(int index) { return *tester.GetTensor(index)->Data<float>(); }

    KernelTester tester;
    int outputState = 0;
    int cellState = 0;
};

TEST(SequenceLstmTest, TwoStepsMatchTheGateEquations) {
    const ScalarLstm m{
            {0.5f, -0.3f, 0.8f, 0.2f}, {0.1f, 0.4f, -0.6f, 0.7f}, {0.05f, 1.0f, -0.1f, 0.3f}};
    const std::vector<float> x = {1.5f, -0.7f};
    LstmNode node(m, x);
    ASSERT_TRUE(node.tester.Run().ok());
    const std::vector<float> out = node.tester.Output<float>(0);
    // Stops the test before the loop below indexes out.
    ASSERT_EQ(out.size(), 2u);

    float h = 0.0f, c = 0.0f;
    for (int t = 0; t < 2; ++t) {
        // All four gates read the h of the previous step, so h may change only after the last of
        // them. At step 0, h is 0 and the input gate is Sigmoid(0.5 * 1.5 + 0.05) = Sigmoid(0.8),
        // about 0.690.
        const float i = Sigmoid(m.w[0] * x[t] + m.r[0] * h + m.b[0]);
        const float f = Sigmoid(m.w[1] * x[t] + m.r[1] * h + m.b[1]);
        const float g = std::tanh(m.w[2] * x[t] + m.r[2] * h + m.b[2]);
        const float o = Sigmoid(m.w[3] * x[t] + m.r[3] * h + m.b[3]);
        // The cell is updated before the output, because h is taken from the new c. At step 0 c is
        // about 0.690 * 0.800 = 0.552, and h about 0.646 * tanh(0.552) = 0.324.
        c = f * c + i * g;
        h = o * std::tanh(c);
        EXPECT_NEAR(out[t], h, 1e-6f) << "step " << t;
    }
    // The variable states hold the last step, and the next run starts from them.
    EXPECT_NEAR(node.State(node.outputState), h, 1e-6f);
    EXPECT_NEAR(node.State(node.cellState), c, 1e-6f);
    // Evaluates the same sequence without resetting the states. Starting from non-zero h and c,
    // the first output must differ from that of the first run.
    ASSERT_TRUE(node.tester.Eval().ok());
    EXPECT_NE(node.tester.Output<float>(0)[0], out[0]);
}

TEST(SequenceLstmTest, CoupledInputGateWithPeepholes) {
    // The leading zeros are placeholders for the input gate, whose tensors are not added.
    ScalarLstm m{{0, 0.6f, -0.4f, 0.9f}, {0, 0.2f, 0.3f, -0.5f}, {0, 0.5f, 0.2f, -0.2f}};
    m.cifg = true;
    m.peephole[1] = 0.25f;   // forget gate
    m.peephole[2] = -0.75f;  // output gate
    const std::vector<float> x = {0.8f, 1.2f};
    LstmNode node(m, x);
    ASSERT_TRUE(node.tester.Run().ok());
    const std::vector<float> out = node.tester.Output<float>(0);
    float h = 0.0f, c = 0.0f;
    for (int t = 0; t < 2; ++t) {
        // The forget peephole looks at the cell state from before this step's update.
        const float f = Sigmoid(m.w[1] * x[t] + m.r[1] * h + m.peephole[1] * c + m.b[1]);
        // The coupled input gate: whatever share of the old state is kept, the rest is taken from
        // the candidate.
        const float i = 1.0f - f;
        const float g = std::tanh(m.w[2] * x[t] + m.r[2] * h + m.b[2]);
        c = f * c + i * g;
        // The output peephole looks at the updated cell state, so this line must follow the update
        // of c. Computed earlier, its peephole term would be zero at step 0.
        const float o = Sigmoid(m.w[3] * x[t] + m.r[3] * h + m.peephole[2] * c + m.b[3]);
        h = o * std::tanh(c);
        EXPECT_NEAR(out[t], h, 1e-6f) << "step " << t;
    }
}

// The 8-bit form: int8 sequence, weights, output state and output, int32 biases, int16 cell
// state. It follows the float steps within the states' quantization.
TEST(SequenceLstmTest, EightBitFormFollowsTheFloatSteps) {
    const ScalarLstm m{
            {0.5f, -0.3f, 0.8f, 0.2f}, {0.1f, 0.4f, -0.6f, 0.7f}, {0.05f, 1.0f, -0.1f, 0.3f}};
    const std::vector<float> x = {0.9f, -0.7f, 0.3f};
    // All zero points are 0. A weight scale of 1/127 covers magnitudes up to 1, so 0.8 is stored
    // as 102; an input scale of 1/128 stores 0.9 as 115.
    const float inScale = 1.0f / 128.0f, wScale = 1.0f / 127.0f, hScale = 1.0f / 128.0f;
    // int16 at 1/4096 covers cell values from -8 to just under 8.
    const float cScale = 1.0f / 4096.0f;
    // Does not saturate, so v / scale must round to a value that fits int8_t. The model's weights
    // and inputs do.
    auto q8 = [](float v, float scale) { return static_cast<int8_t>(std::lround(v / scale)); };
    KernelTester t(
            Register_UnidirectionalSequenceLstm(), BuiltinOperator::UNIDIRECTIONAL_SEQUENCE_LSTM);
    std::vector<int8_t> xq;
    for (float v : x) xq.push_back(q8(v, inScale));
    t.AddInput<int8_t>({1, 3, 1}, xq, {{inScale}, {0}});
    // All input weights go in before the recurrent ones, in the same positional order as LstmNode
    // uses.
    for (const float* w : {m.w, m.r}) {
        for (int gate = 0; gate < 4; ++gate) {
            t.AddConstantInput<int8_t>({1, 1}, {q8(w[gate], wScale)}, {{wScale}, {0}});
        }
    }
    for (int i = 0; i < 3; ++i) t.AddAbsentInput();
    for (int gate = 0; gate < 4; ++gate) {
        // A bias is added to raw input times weight products, so it shares their scale, 1 / (128 *
        // 127). The forget bias 1.0 is stored as 16256, far beyond int8 but well within int32.
        const float biasScale = inScale * wScale;
        t.AddConstantInput<int32_t>({1}, {static_cast<int32_t>(std::lround(m.b[gate] / biasScale))},
                {{biasScale}, {0}});
    }
    t.AddAbsentInput();
    t.AddAbsentInput();
    // Raw 0 with zero point 0 is real 0, so both nodes start from the same state.
    const int h = t.AddInput<int8_t>({1, 1}, {0}, {{hScale}, {0}});
    const int c = t.AddInput<int16_t>({1, 1}, {0}, {{cScale}, {0}});
    t.GetTensor(h)->isVariable = true;
    t.GetTensor(c)->isVariable = true;
    t.AddOutput(ElementType::INT8, {}, {{hScale}, {0}});
    ASSERT_TRUE(t.Run().ok());
    const std::vector<int8_t> out = t.Output<int8_t>(0);
    ASSERT_EQ(out.size(), 3u);

    LstmNode reference(m, x);
    ASSERT_TRUE(reference.tester.Run().ok());
    const std::vector<float> expected = reference.tester.Output<float>(0);
    for (int step = 0; step < 3; ++step) {
        // Allows three output steps, about 0.023, since rounding errors feed back through the
        // recurrent state.
        EXPECT_NEAR(out[step] * hScale, expected[step], 3 * hScale) << "step " << step;
    }
    // The cell state is compared after the last step; 0.02 is about 82 of its own steps.
    EXPECT_NEAR(
            *t.GetTensor(c)->Data<int16_t>() * cScale, reference.State(reference.cellState), 0.02f);
}

TEST(SequenceLstmTest, RejectsWeightsOfAnotherSize) {
    KernelTester t(
            Register_UnidirectionalSequenceLstm(), BuiltinOperator::UNIDIRECTIONAL_SEQUENCE_LSTM);
    // One batch of two steps with three features each. The remaining tensors describe two cells
    // and agree with one another, so the input weights are the only mismatch.
    t.AddInput<float>({1, 2, 3}, std::vector<float>(6, 0.0f));
    for (int gate = 0; gate < 4; ++gate) {
        t.AddConstantInput<float>({2, 2}, std::vector<float>(4, 0.0f));  // 3 inputs expected
    }
    for (int gate = 0; gate < 4; ++gate) {
        t.AddConstantInput<float>({2, 2}, std::vector<float>(4, 0.0f));
    }
    for (int i = 0; i < 3; ++i) t.AddAbsentInput();
    for (int gate = 0; gate < 4; ++gate) t.AddConstantInput<float>({2}, {0.0f, 0.0f});
    t.AddAbsentInput();
    t.AddAbsentInput();
    t.AddInput<float>({1, 2}, {0.0f, 0.0f});
    t.AddInput<float>({1, 2}, {0.0f, 0.0f});
    t.AddOutput(ElementType::FLOAT32);
    // Stops at preparation: sizes are known by then, so the mismatch has to be reported before
    // anything is evaluated.
    const Status status = t.Prepare();
    EXPECT_FALSE(status.ok());
    // Looks for the tensor's name in the message, so that a failure for some other reason does not
    // pass.
    EXPECT_NE(status.message().find("input weights"), std::string::npos) << status.message();
}

}  // namespace
}  // namespace engine::tflite
