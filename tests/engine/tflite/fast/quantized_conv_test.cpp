// Quantized convolutions on oneDNN against the reference kernels: every output byte must be the
// same over a table of shapes, strides, paddings, dilations, depthwise multipliers, per-tensor
// and per-channel weights and fused activations, and on a whole quantized model.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/tflite/fast/fast_ops.h"
#include "engine/tflite/interpreter.h"
#include "engine/tflite/model/model.h"
#include "tests/engine/tflite/fast/random_values.h"
#include "tests/engine/tflite/kernel_test_util.h"
#include "tests/support/shared_data.h"

namespace engine::tflite::fast {
namespace {

using testing::KernelTester;
using testing::OptionsBuilder;

// One convolution, run once as uint8 and once as int8. The filter layout depends on depthwise:
// {outputs, height, width, inputs} for a plain convolution, {1, height, width, outputs} for a
// depthwise one, where outputs is input channels times multiplier.
struct QuantCase {
    std::string name;
    bool depthwise;
    Shape input;
    Shape filter;
    bool bias;
    OptionsBuilder options;
    int32_t inputZeroPoint;
    int32_t filterZeroPoint;  // uint8 only
    bool perChannel;          // int8 only
};

// The numbers are the field positions in the CONV_2D options table: padding, the two strides,
// activation, the two dilations. One stride and one dilation serve both directions.
OptionsBuilder Conv(int padding, int stride, int activation, int dilation = 1) {
    return OptionsBuilder()
            .Enum(0, padding)
            .Int(1, stride)
            .Int(2, stride)
            .Enum(3, activation)
            .Int(4, dilation)
            .Int(5, dilation);
}
// DEPTHWISE_CONV_2D has the multiplier at field 3, which moves the activation and dilations one
// place up from where Conv puts them; the two builders can't be swapped.
OptionsBuilder Depthwise(
        int padding, int stride, int multiplier, int activation, int dilation = 1) {
    return OptionsBuilder()
            .Enum(0, padding)
            .Int(1, stride)
            .Int(2, stride)
            .Int(3, multiplier)
            .Enum(4, activation)
            .Int(5, dilation)
            .Int(6, dilation);
}

// Builds a one-node model from the case and runs it on the given engine. All random data comes
// from constant seeds, so two calls that differ only in engine see the same input, weights, scales
// and bias. If the run fails, *ran is false and the result is empty.
template <typename T>
std::vector<T> RunCase(const QuantCase& c, FastEngine engine, bool* ran) {
    constexpr bool U8 = std::is_same_v<T, uint8_t>;
    const BuiltinOperator op =
            c.depthwise ? BuiltinOperator::DEPTHWISE_CONV_2D : BuiltinOperator::CONV_2D;
    // Output channels are the filter's last dimension for depthwise and its first otherwise. The
    // bias length, the number of per-channel scales and quantizedDimension below all have to
    // follow the same choice.
    const int32_t outC = c.filter.Dim(c.depthwise ? 3 : 0);
    KernelTester t(FastOps(engine).FindBuiltin(op), op);
    Quantization in{{0.05f}, {c.inputZeroPoint}, 0};
    Quantization w;
    // Each output channel gets its own scale between 0.002 and 0.02, so a kernel that applied one
    // channel's multiplier to another would give different bytes. The zero points are 0, as TFLite
    // requires for per-channel weights.
    if (!U8 && c.perChannel) {
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> dist(0.002f, 0.02f);
        for (int i = 0; i < outC; ++i) {
            w.scale.push_back(dist(rng));
            w.zeroPoint.push_back(0);
        }
        w.quantizedDimension = c.depthwise ? 3 : 0;
    } else {
        w = Quantization{{0.01f}, {U8 ? c.filterZeroPoint : 0}, 0};
    }
    t.AddInput<T>(c.input, testing::RandomIntegers<T>(c.input.NumElements(), 1), in);
    t.AddConstantInput<T>(c.filter, testing::RandomIntegers<T>(c.filter.NumElements(), 2), w);
    // TFLite reads the bias at input scale times filter scale. With per-tensor weights that is
    // 0.05 * 0.01 = 0.0005, so 20000 stands for 10, or 100 steps of the plain convolution's output
    // scale of 0.1.
    if (c.bias) {
        std::mt19937 rng(3);
        std::uniform_int_distribution<int32_t> dist(-20000, 20000);
        std::vector<int32_t> b(outC);
        for (int32_t& x : b) x = dist(rng);
        t.AddConstantInput<int32_t>(Shape{outC}, b);
    } else {
        t.AddAbsentInput();
    }
    // An output scale that spreads the sums over the whole range and clamps the tails.
    t.AddOutput(U8 ? ElementType::UINT8 : ElementType::INT8, {},
            Quantization{{c.depthwise ? 0.02f : 0.1f}, {U8 ? 120 : -5}, 0});
    t.SetOptions(c.options);
    const Status status = t.Run();
    *ran = status.ok();
    // ASSERT_TRUE can't be used in a function that returns a value, so the failure is recorded
    // here and the caller learns of it through *ran.
    EXPECT_TRUE(status.ok()) << c.name << ": " << status.message();
    if (!status.ok()) return {};
    return t.Output<T>(0);
}

// Both element types run the whole table; uint8 ignores perChannel and int8 ignores
// filterZeroPoint. SAME padding can be uneven: in conv3x3_s2_same_odd, 10 rows at stride 2 give 5
// output rows spanning 4 * 2 + 3 = 11, so one row is padded, after the input. In dw5x5_multiplier,
// 3 input channels times 2 make the filter's 6.
std::vector<QuantCase> Cases() {
    return {
            {"conv3x3_same_relu6", false, {1, 9, 11, 8}, {16, 3, 3, 8}, true, Conv(0, 1, 3), 128,
                    130, false},
            {"conv3x3_s2_same_odd", false, {2, 10, 7, 3}, {8, 3, 3, 3}, true, Conv(0, 2, 1), 7, 0,
                    true},
            {"conv5x5_valid_nobias", false, {1, 12, 9, 4}, {6, 5, 5, 4}, false, Conv(1, 1, 0), 0,
                    255, false},
            {"conv1x1_wide", false, {1, 6, 6, 64}, {32, 1, 1, 64}, true, Conv(0, 1, 0), 100, 3,
                    true},
            {"conv3x3_dilated", false, {1, 13, 13, 5}, {4, 3, 3, 5}, true, Conv(0, 1, 1, 2), 60,
                    128, false},
            {"conv2x2_s2_valid", false, {1, 8, 8, 16}, {16, 2, 2, 16}, true, Conv(1, 2, 3), 0, 90,
                    true},
            {"dw3x3_same_relu6", true, {1, 10, 10, 16}, {1, 3, 3, 16}, true, Depthwise(0, 1, 1, 3),
                    128, 200, true},
            {"dw3x3_s2_same", true, {1, 9, 8, 8}, {1, 3, 3, 8}, true, Depthwise(0, 2, 1, 0), 3, 128,
                    false},
            {"dw5x5_multiplier", true, {2, 7, 7, 3}, {1, 5, 5, 6}, false, Depthwise(0, 1, 2, 1), 77,
                    10, true},
            {"dw3x3_dilated_valid", true, {1, 12, 12, 8}, {1, 3, 3, 8}, true,
                    Depthwise(1, 1, 1, 0, 2), 0, 0, false},
    };
}

template <typename T>
void ExpectBitExact() {
    for (const QuantCase& c : Cases()) {
        bool ranReference = false, ranFast = false;
        const std::vector<T> reference = RunCase<T>(c, FastEngine::REFERENCE, &ranReference);
        const std::vector<T> fast = RunCase<T>(c, FastEngine::ONEDNN, &ranFast);
        // RunCase has already reported the failure, so the remaining cases still get their turn.
        if (!ranReference || !ranFast) continue;
        ASSERT_EQ(reference.size(), fast.size()) << c.name;
        size_t differences = 0, first = 0;
        for (size_t i = 0; i < fast.size(); ++i) {
            // The count goes up only on a mismatch, and the post-increment is 0 just once, so
            // first keeps the earliest differing index.
            if (fast[i] != reference[i] && differences++ == 0) first = i;
        }
        // The int casts print byte values as numbers; 8-bit types would stream as characters.
        EXPECT_EQ(differences, 0u) << c.name << ": first at " << first << " (" << int(fast[first])
                                   << " vs " << int(reference[first]) << ")";
    }
}

TEST(OnednnQuantizedConvTest, Uint8IsBitExactWithTheReference) {
    ExpectBitExact<uint8_t>();
}
TEST(OnednnQuantizedConvTest, Int8IsBitExactWithTheReference) {
    ExpectBitExact<int8_t>();
}

// A file that can't be opened gives an empty vector and no error, so callers check that the file
// exists beforehand or compare the size afterwards.
std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The whole quantized classifier gives the recorded outputs to the last byte on both paths,
// with one and two threads.
TEST(OnednnQuantizedConvTest, QuantizedModelMatchesTheRecordedOutputsExactly) {
    const std::string dir = "models/golden/mobilenet_v1_0.25_224_quant";
    // The golden file names the model, so it has to be found and parsed before the model's own
    // presence can be checked.
    SKIP_IF_NO_SHARED(dir + "/golden.json");
    const nlohmann::json golden =
            nlohmann::json::parse(ReadBytes(testsupport::SharedPath(dir + "/golden.json")));
    const std::string modelFile = "models/" + golden.at("model").get<std::string>();
    SKIP_IF_NO_SHARED(modelFile);
    auto model = Model::Load(std::make_shared<const std::vector<uint8_t>>(
            ReadBytes(testsupport::SharedPath(modelFile))));
    ASSERT_TRUE(model.ok()) << model.status().message();
    // The loaded model is shared by both rounds, while each thread count gets a new interpreter.
    for (int threads : {1, 2}) {
        InterpreterConfig config;
        config.threadCount = threads;
        config.resolver = &FastOps(FastEngine::ONEDNN);
        auto created = Interpreter::Create(*model, config);
        ASSERT_TRUE(created.ok()) << created.status().message();
        Interpreter& interpreter = **created;
        // The tensors need their memory before the loop below copies input bytes into them.
        ASSERT_TRUE(interpreter.AllocateTensors().ok());
        // One interpreter runs all cases in turn, so anything an Invoke left behind that changed a
        // later result would show up as a mismatch.
        for (const auto& c : golden.at("cases")) {
            const std::string id = std::to_string(c.at("id").get<int>());
            const auto& inputs = c.at("inputs");
            for (size_t i = 0; i < inputs.size(); ++i) {
                const auto data = ReadBytes(testsupport::SharedPath(
                        dir + "/" + inputs[i].at("file").get<std::string>()));
                Tensor* t = interpreter.Input(static_cast<int>(i));
                // The copy takes its length from the file, so the size must equal the tensor's: a
                // longer file would write past the tensor, a shorter one would leave old bytes in
                // it.
                ASSERT_EQ(data.size(), t->bytes);
                std::memcpy(t->data, data.data(), data.size());
            }
            ASSERT_TRUE(interpreter.Invoke().ok());
            const auto& outputs = c.at("outputs");
            for (size_t j = 0; j < outputs.size(); ++j) {
                const auto expected = ReadBytes(testsupport::SharedPath(
                        dir + "/" + outputs[j].at("file").get<std::string>()));
                const Tensor* t = interpreter.Output(static_cast<int>(j));
                ASSERT_EQ(t->bytes, expected.size());
                // A mismatch doesn't stop the loop, so one run lists each output that differs,
                // with its case and thread count.
                EXPECT_EQ(std::memcmp(t->data, expected.data(), expected.size()), 0)
                        << "case " << id << " output " << j << " with " << threads << " threads";
            }
        }
    }
}

}  // namespace
}  // namespace engine::tflite::fast
