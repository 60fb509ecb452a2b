// Outputs computed in their input's memory: the interpreter gives them one arena buffer only
// when nothing reads the input afterwards, never for graph inputs, and results stay right.

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/tflite/interpreter.h"
#include "engine/tflite/testing/model_builder.h"
#include "tests/engine/tflite/test_kernels.h"

namespace engine::tflite {
namespace {

using testing::ModelBuilder;

// "InPlace": the test kernels' "Scale" (in * 2, or in0 + in1), declaring that its output may
// share the memory of input 0.
Status InPlacePrepare(KernelContext& context, const Node& node) {
    // A failure in the shared preparation returns here, before sharing is declared.
    RETURN_IF_ERROR(testkernels::ScalePrepare(context, node));
    // This is a permission, not an order: the interpreter still decides, and the cases below
    // include refusals.
    context.ShareInputWithOutput(node, 0, 0);
    return Status::Ok();
}

// Both names run the same ScaleEval, so a difference in memory layout comes from the sharing
// declaration alone. The registrations are static because the resolver is given their addresses,
// and the resolver is static because the config points to it.
const OpResolver& SharingResolver() {
    static const KernelRegistration inPlace{
            "InPlace", nullptr, nullptr, InPlacePrepare, testkernels::ScaleEval};
    static const KernelRegistration scale{
            "Scale", nullptr, nullptr, testkernels::ScalePrepare, testkernels::ScaleEval};
    static const OpResolver resolver = [] {
        OpResolver r;
        ENGINE_ASSERT(r.AddCustom("InPlace", &inPlace).ok(), "register");
        ENGINE_ASSERT(r.AddCustom("Scale", &scale).ok(), "register");
        return r;
    }();
    return resolver;
}

// 64 floats are 256 bytes, already a multiple of 64, so expected arena sizes are whole rows
// without padding.
constexpr int N = 64;

// One small graph with the buffer layout, result and arena size it must produce.
struct Case {
    const char* name;
    // Builds the graph on the input tensor; returns the output and the tensors that must (and
    // must not) share a buffer.
    std::function<int(ModelBuilder&, int, std::vector<std::pair<int, int>>&,
            std::vector<std::pair<int, int>>&)>
            build;
    float factor;  // output = factor * input
    // Exact size, so it catches both a sharing that was missed and a buffer that was not needed.
    size_t arenaBytes;
};

TEST(ArenaSharing, OutputTakesItsInputsBufferOnlyWhenNothingReadsItLater) {
    using Pairs = std::vector<std::pair<int, int>>;
    const size_t row = N * sizeof(float);
    const Case cases[] = {
            {"chain: every output after the first shares one buffer",
                    [](ModelBuilder& b, int in, Pairs& same, Pairs& apart) {
                        const int t1 = b.AddTensor(ElementType::FLOAT32, {1, N});
                        const int t2 = b.AddTensor(ElementType::FLOAT32, {1, N});
                        const int out = b.AddTensor(ElementType::FLOAT32, {1, N});
                        b.AddCustomOperator("InPlace", {in}, {t1});
                        b.AddCustomOperator("InPlace", {t1}, {t2});
                        b.AddCustomOperator("InPlace", {t2}, {out});
                        // The first node asks to share too, but its input is the graph input,
                        // which must not be overwritten. That leaves two rows: the input and one
                        // buffer for t1, t2 and out. Three doublings give the factor 8.
                        apart = {{in, t1}};
                        same = {{t1, t2}, {t2, out}};
                        return out;
                    },
                    8.0f, 2 * row},
            {"input read again later keeps its own buffer",
                    [](ModelBuilder& b, int in, Pairs& same, Pairs& apart) {
                        const int t1 = b.AddTensor(ElementType::FLOAT32, {1, N});
                        const int t2 = b.AddTensor(ElementType::FLOAT32, {1, N});
                        const int out = b.AddTensor(ElementType::FLOAT32, {1, N});
                        // Starts with Scale so that t1 is not a graph input; the later read is
                        // then the one reason to refuse sharing.
                        b.AddCustomOperator("Scale", {in}, {t1});
                        b.AddCustomOperator("InPlace", {t1}, {t2});
                        // Adds t1 = 2x and t2 = 4x to give 6x. Had t2 overwritten t1, the sum
                        // would be 8x. The fourth row is the input's, which is not handed on
                        // although its last reader is the first node.
                        b.AddCustomOperator("Scale", {t1, t2}, {out});
                        apart = {{t1, t2}, {t2, out}};
                        (void)same;
                        return out;
                    },
                    6.0f, 4 * row},
            {"input read twice by the node itself",
                    [](ModelBuilder& b, int in, Pairs& same, Pairs& apart) {
                        const int t1 = b.AddTensor(ElementType::FLOAT32, {1, N});
                        const int out = b.AddTensor(ElementType::FLOAT32, {1, N});
                        b.AddCustomOperator("Scale", {in}, {t1});
                        // No later node reads t1, yet sharing is refused because the node reads it
                        // through its second input as well. The result is 2x + 2x = 4x, in three
                        // rows: input, t1 and out.
                        b.AddCustomOperator("InPlace", {t1, t1}, {out});
                        apart = {{t1, out}};
                        (void)same;
                        return out;
                    },
                    4.0f, 3 * row},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelBuilder b;
        const int in = b.AddTensor(ElementType::FLOAT32, {1, N});
        std::vector<std::pair<int, int>> same, apart;
        const int out = c.build(b, in, same, apart);
        b.SetInputs({in});
        b.SetOutputs({out});
        auto model = Model::Load(std::make_shared<const std::vector<uint8_t>>(b.Build()));
        ASSERT_TRUE(model.ok()) << model.status().message();
        InterpreterConfig config;
        config.resolver = &SharingResolver();
        auto created = Interpreter::Create(*model, config);
        ASSERT_TRUE(created.ok()) << created.status().message();
        Interpreter& interpreter = **created;
        // Buffers are assigned here, so the data pointers can be compared only afterwards.
        ASSERT_TRUE(interpreter.AllocateTensors().ok());
        for (const auto& [x, y] : same) {
            EXPECT_EQ(interpreter.TensorAt(x).data, interpreter.TensorAt(y).data) << x << " " << y;
        }
        for (const auto& [x, y] : apart) {
            EXPECT_NE(interpreter.TensorAt(x).data, interpreter.TensorAt(y).data) << x << " " << y;
        }
        EXPECT_EQ(interpreter.ArenaBytes(), c.arenaBytes);
        // The second round shifts the inputs by 7, so results left over from the first would not
        // pass. The input is filled again each time.
        for (int round = 0; round < 2; ++round) {
            float* input = interpreter.Input(0)->Data<float>();
            for (int i = 0; i < N; ++i) input[i] = static_cast<float>(i - 7 * round);
            ASSERT_TRUE(interpreter.Invoke().ok());
            const float* output = interpreter.Output(0)->Data<float>();
            for (int i = 0; i < N; ++i) {
                // Exact comparison holds because the values are small integers, which floats
                // double and add without rounding: the largest is 63 * 8 = 504.
                ASSERT_EQ(output[i], c.factor * static_cast<float>(i - 7 * round)) << i;
            }
        }
    }
}

}  // namespace
}  // namespace engine::tflite
