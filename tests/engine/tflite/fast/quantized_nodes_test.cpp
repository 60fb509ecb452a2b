// The 8-bit CONV_2D, DEPTHWISE_CONV_2D, FULLY_CONNECTED, ADD, SUB and MUL nodes and the
// QUANTIZE, DEQUANTIZE, CAST and int8 RESIZE_BILINEAR of every engine against the reference
// kernels: every output byte must be the same, with one and two threads, over a table of shapes
// (strides, paddings, dilations, depthwise multipliers, odd and wide channel counts, fully
// connected rows, broadcasts), per-tensor and per-channel weights, extreme zero points and fused
// activations; and the quantized models end to end.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/tflite/fast/fast_ops.h"
#include "engine/tflite/fast/omp_thread_pool.h"
#include "engine/tflite/interpreter.h"
#include "engine/tflite/model/model.h"
#include "engine/tflite/thread_pool.h"
#include "tests/engine/tflite/fast/random_values.h"
#include "tests/engine/tflite/kernel_test_util.h"
#include "tests/support/shared_data.h"

namespace engine::tflite::fast {
namespace {

using testing::KernelTester;
using testing::OptionsBuilder;

// Selects the builtin operator in RunCase and the filter axis that counts output channels.
enum class Op { CONV, DEPTHWISE, FC };

// One convolution-like node, written once and run as both uint8 and int8. RunCase adapts the
// quantization to the type, so some fields matter for one of the two.
struct MacCase {
    std::string name;
    Op op;
    Shape input;
    Shape filter;  // OHWI, [1, KH, KW, C * M] or [O, I]
    OptionsBuilder options;
    // Written in uint8 terms. IntoRange subtracts 128 for int8, so 128 becomes 0 and 255 becomes
    // 127.
    int32_t inputZeroPoint;   // clamped into the type's range
    // The int8 run ignores this and uses 0, since int8 filters are symmetric in TFLite.
    int32_t filterZeroPoint;  // uint8 only
    // The uint8 run ignores this and keeps a single filter scale of 0.01.
    bool perChannel;          // int8 only
    bool bias = true;
    // Biases are drawn from -biasMagnitude to +biasMagnitude. The int32 maximum is still a legal
    // value, because its negation fits too.
    int32_t biasMagnitude = 20000;
};

// Values of the schema's activation and padding enums, so they can go into the options as they
// are.
constexpr int NONE = 0, RELU = 1, RELU_N1_TO_1 = 2, RELU6 = 3;
constexpr int SAME = 0, VALID = 1;

// The first argument of each builder call is the field's slot in the schema's options table. The
// stride and the dilation each go into two slots, one for the width and one for the height.
OptionsBuilder Conv(int padding, int stride, int activation, int dilation = 1) {
    return OptionsBuilder()
            .Enum(0, padding)
            .Int(1, stride)
            .Int(2, stride)
            .Enum(3, activation)
            .Int(4, dilation)
            .Int(5, dilation);
}
// The schema stores the width stride before the height stride, so strideW goes to slot 1 although
// the parameters here come height first. Swapping them would go unnoticed in cases with equal
// strides.
OptionsBuilder ConvHW(int padding, int strideH, int strideW, int activation) {
    return OptionsBuilder()
            .Enum(0, padding)
            .Int(1, strideW)
            .Int(2, strideH)
            .Enum(3, activation)
            .Int(4, 1)
            .Int(5, 1);
}
// The multiplier takes slot 3 here and moves the activation and dilations one slot up from where
// Conv has them.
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
// Slot 1 is the weights format, with 0 for the default layout. keepNumDims makes the output keep
// the input's leading dimensions instead of flattening them to rows.
OptionsBuilder FullyConnected(int activation, bool keepNumDims = false) {
    return OptionsBuilder().Enum(0, activation).Enum(1, 0).Bool(2, keepNumDims);
}

// The shapes must agree by hand. A depthwise filter's last dimension is input channels times
// multiplier, as in dw3x3_multiplier2 with 3 * 2 = 6. A fully connected filter's second dimension
// is the row length, so fc_keep_dims reads its {2, 3, 24} input as 6 rows of 24.
std::vector<MacCase> Cases() {
    return {
            // Dense convolutions: the gathered-window GEMM.
            {"conv3x3_s2_stem", Op::CONV, {1, 17, 19, 3}, {8, 3, 3, 3}, Conv(SAME, 2, RELU6), 128,
                    130, false},
            {"conv3x3_same_wide", Op::CONV, {1, 9, 11, 24}, {40, 3, 3, 24}, Conv(SAME, 1, NONE), 3,
                    255, true},
            {"conv5x5_valid_nobias", Op::CONV, {2, 12, 9, 4}, {6, 5, 5, 4}, Conv(VALID, 1, NONE), 0,
                    0, false, false},
            {"conv3x3_dilated", Op::CONV, {1, 13, 13, 5}, {21, 3, 3, 5}, Conv(SAME, 1, RELU, 2),
                    255, 128, true},
            {"conv2x1_strides", Op::CONV, {1, 10, 9, 7}, {13, 2, 1, 7}, ConvHW(SAME, 2, 1, NONE),
                    60, 77, false},
            {"conv1x1_s2", Op::CONV, {1, 9, 9, 32}, {16, 1, 1, 32}, Conv(VALID, 2, RELU_N1_TO_1),
                    128, 3, true},
            {"conv1x1_many_pixels", Op::CONV, {1, 40, 37, 16}, {33, 1, 1, 16}, Conv(SAME, 1, RELU6),
                    128, 255, true},
            {"conv1x1_deep", Op::CONV, {1, 5, 7, 300}, {24, 1, 1, 300}, Conv(SAME, 1, NONE), 200, 0,
                    false},
            {"conv1x1_odd_depth", Op::CONV, {1, 6, 5, 3}, {17, 1, 1, 3}, Conv(SAME, 1, NONE), 1,
                    250, true},
            {"conv1x1_wrapping_bias", Op::CONV, {1, 4, 4, 16}, {16, 1, 1, 16}, Conv(SAME, 1, NONE),
                    10, 128, true, true, std::numeric_limits<int32_t>::max()},
            // Depthwise: the AVX2 kernel's 16-, 8- and single-channel paths, and multipliers.
            {"dw3x3_same_relu6", Op::DEPTHWISE, {1, 10, 10, 16}, {1, 3, 3, 16},
                    Depthwise(SAME, 1, 1, RELU6), 128, 200, true},
            {"dw3x3_s2_channels_29", Op::DEPTHWISE, {1, 9, 8, 29}, {1, 3, 3, 29},
                    Depthwise(SAME, 2, 1, NONE), 3, 128, false},
            {"dw3x3_channels_8", Op::DEPTHWISE, {2, 7, 6, 8}, {1, 3, 3, 8},
                    Depthwise(SAME, 1, 1, RELU), 255, 255, true, false},
            {"dw3x3_rows_split", Op::DEPTHWISE, {1, 40, 40, 32}, {1, 3, 3, 32},
                    Depthwise(SAME, 1, 1, RELU6), 120, 140, true},
            {"dw3x3_dilated_24", Op::DEPTHWISE, {1, 11, 12, 24}, {1, 3, 3, 24},
                    Depthwise(SAME, 1, 1, RELU6, 2), 128, 60, true},
            {"dw5x5_valid_dilated", Op::DEPTHWISE, {1, 14, 12, 40}, {1, 5, 5, 40},
                    Depthwise(VALID, 1, 1, NONE, 2), 0, 255, true},
            {"dw2x2_s2", Op::DEPTHWISE, {1, 8, 9, 5}, {1, 2, 2, 5}, Depthwise(SAME, 2, 1, RELU), 77,
                    10, false},
            {"dw3x3_multiplier2", Op::DEPTHWISE, {1, 7, 7, 3}, {1, 3, 3, 6},
                    Depthwise(SAME, 1, 2, RELU6), 90, 100, true},
            // Fully connected: one row (a vector; wide enough for the threads to split its
            // channels) and several.
            {"fc_vector", Op::FC, {1, 300}, {37, 300}, FullyConnected(NONE), 128, 120, true},
            {"fc_vector_channels_split", Op::FC, {1, 640}, {520, 640}, FullyConnected(NONE), 128,
                    128, true},
            {"fc_rows", Op::FC, {7, 64}, {50, 64}, FullyConnected(RELU), 5, 0, false},
            {"fc_keep_dims", Op::FC, {2, 3, 24}, {16, 24}, FullyConnected(RELU6, true), 128, 255,
                    true},
    };
}

// Shifting by 128 keeps a zero point at the same distance from the ends of the range, so an
// extreme uint8 case stays extreme as int8.
int32_t IntoRange(int32_t v, bool u8) {
    return u8 ? v : v - 128;
}

// Null means running on the calling thread. For more threads the oneDNN engine gets the OpenMP
// pool and the other engines the interpreter's own. The caller owns the pool and must keep it
// alive while the node runs.
std::unique_ptr<KernelThreadPool> PoolFor(FastEngine engine, int threads) {
    if (threads <= 1) return nullptr;
    if (engine == FastEngine::ONEDNN) return std::make_unique<OmpThreadPool>(threads);
    return std::make_unique<InterpreterThreadPool>(threads);
}

// Builds a one-node graph, runs it and returns the output values, or an empty vector after
// recording a failure. All inputs come from fixed seeds, so calls that differ just in engine or
// thread count see identical data; the comparison in ExpectBitExact rests on that.
template <typename T>
std::vector<T> RunCase(const MacCase& c, FastEngine engine, int threads, float outScale) {
    constexpr bool U8 = std::is_same_v<T, uint8_t>;
    const BuiltinOperator op = c.op == Op::CONV ? BuiltinOperator::CONV_2D
            : c.op == Op::DEPTHWISE             ? BuiltinOperator::DEPTHWISE_CONV_2D
                                                : BuiltinOperator::FULLY_CONNECTED;
    // Depthwise filters are [1, KH, KW, C * M] and count their outputs in the last dimension; the
    // other two operators have them in the first.
    const int32_t outC = c.filter.Dim(c.op == Op::DEPTHWISE ? 3 : 0);
    KernelTester t(FastOps(engine).FindBuiltin(op), op);
    auto pool = PoolFor(engine, threads);
    // The tester receives a plain pointer, so the pool has to stay in scope until after Run.
    t.SetThreadPool(pool.get());
    const Quantization in{{0.05f}, {IntoRange(c.inputZeroPoint, U8)}, 0};
    Quantization w;
    if (!U8 && c.perChannel) {
        // The generator is seeded anew in each call. A generator kept across calls would give the
        // reference and the tested engine different filter scales.
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> dist(0.002f, 0.02f);
        for (int i = 0; i < outC; ++i) {
            w.scale.push_back(dist(rng));
            // One zero point is pushed per scale, so both lists end up with outC entries.
            w.zeroPoint.push_back(0);
        }
        // Must name the same axis that outC was read from, or the number of scales would not match
        // the dimension.
        w.quantizedDimension = c.op == Op::DEPTHWISE ? 3 : 0;
    } else {
        w = Quantization{{0.01f}, {U8 ? c.filterZeroPoint : 0}, 0};
    }
    // Inputs are added in the order the operators expect them: data, filter, bias.
    t.AddInput<T>(c.input, testing::RandomIntegers<T>(c.input.NumElements(), 1), in);
    t.AddConstantInput<T>(c.filter, testing::RandomIntegers<T>(c.filter.NumElements(), 2), w);
    if (c.bias) {
        std::mt19937 rng(3);
        // The distribution includes both ends. With the int32 maximum the bias alone nearly fills
        // the accumulator, so adding the products can wrap.
        std::uniform_int_distribution<int32_t> dist(-c.biasMagnitude, c.biasMagnitude);
        std::vector<int32_t> b(static_cast<size_t>(outC));
        for (int32_t& x : b) x = dist(rng);
        t.AddConstantInput<int32_t>(Shape{outC}, b);
    } else {
        // An absent bias still takes its place in the input list, so the node sees an omitted
        // optional input.
        t.AddAbsentInput();
    }
    // The shape is left empty for the node to set. The output zero points lie off the middle of
    // the range, 120 for uint8 and -5 for int8.
    t.AddOutput(U8 ? ElementType::UINT8 : ElementType::INT8, {},
            Quantization{{outScale}, {U8 ? 120 : -5}, 0});
    t.SetOptions(c.options);
    const Status status = t.Run();
    // EXPECT and an explicit return are needed here, since the ASSERT macros work just in
    // functions that return void. Callers take the empty vector as failure.
    EXPECT_TRUE(status.ok()) << c.name << " on " << FastEngineName(engine) << ": "
                             << status.message();
    if (!status.ok()) return {};
    return t.Output<T>(0);
}

template <typename T>
size_t DistinctValues(const std::vector<T>& values) {
    // One flag per byte value. The cast to uint8_t turns a negative int8 into a valid index: -1
    // goes to 255.
    std::vector<bool> seen(256, false);
    size_t distinct = 0;
    for (T v : values) {
        if (!seen[static_cast<uint8_t>(v)]) ++distinct;
        seen[static_cast<uint8_t>(v)] = true;
    }
    return distinct;
}

// Runs on the reference first, to choose an output scale and fix the expected values, then repeats
// each case on the engine under test at that scale.
template <typename T>
void ExpectBitExact(FastEngine engine) {
    for (const MacCase& c : Cases()) {
        // The output scale that spreads the reference's outputs the most: saturated outputs
        // would say little.
        float outScale = 0.0f;
        std::vector<T> reference;
        size_t distinct = 0;
        // Tries eight scales from 64 down by factors of four: 64, 16, 4, 1, 0.25, 0.0625, 0.015625
        // and 0.00390625. Large ones squeeze the outputs together around the zero point, small
        // ones clamp them at the ends of the range.
        for (float scale = 64.0f; scale > 1e-3f; scale /= 4.0f) {
            std::vector<T> out = RunCase<T>(c, FastEngine::REFERENCE, 1, scale);
            ASSERT_FALSE(out.empty()) << c.name;
            // The strict comparison keeps the larger scale on a tie. The count has to be taken
            // before out is moved from below.
            if (DistinctValues(out) > distinct) {
                distinct = DistinctValues(out);
                reference = std::move(out);
                outScale = scale;
            }
        }
        // A bias at the int32 limit saturates by design (it checks that sums wrap alike).
        EXPECT_GE(distinct, c.biasMagnitude == std::numeric_limits<int32_t>::max() ? 2u : 8u)
                << c.name;
        for (int threads : {1, 2}) {
            const std::vector<T> fast = RunCase<T>(c, engine, threads, outScale);
            // Also stops the case when the engine failed and returned nothing, which keeps the
            // indexing below within both vectors.
            ASSERT_EQ(reference.size(), fast.size()) << c.name;
            size_t differences = 0, first = 0;
            for (size_t i = 0; i < fast.size(); ++i) {
                // The increment runs just on a mismatch because && stops early. So differences
                // counts all of them, while first keeps the index of the earliest.
                if (fast[i] != reference[i] && differences++ == 0) first = i;
            }
            EXPECT_EQ(differences, 0u)
                    << c.name << " on " << FastEngineName(engine) << " with " << threads
                    << " threads: first at " << first << " (" << int(fast[first]) << " vs "
                    << int(reference[first]) << ")";
        }
    }
}

// The parameter is the engine under test. The reference engine is what each test compares with, so
// it is not a parameter itself.
class QuantizedNodesTest : public ::testing::TestWithParam<FastEngine> {};

TEST_P(QuantizedNodesTest, Uint8IsBitExactWithTheReference) {
    ExpectBitExact<uint8_t>(GetParam());
}
TEST_P(QuantizedNodesTest, Int8IsBitExactWithTheReference) {
    ExpectBitExact<int8_t>(GetParam());
}

// One elementwise node. Unlike MacCase, its quantizations are already built for one type, because
// BinaryCases receives the type as a flag.
struct BinaryCase {
    std::string name;
    BuiltinOperator op;
    Shape a, b;
    Quantization qa, qb, qOut;
    int activation;
};

std::vector<BinaryCase> BinaryCases(bool u8) {
    // Zero points below are written as offsets from the bottom of the range, so z + 140 is 140 for
    // uint8 and 12 for int8 and the represented real values stay the same.
    const int32_t z = u8 ? 0 : -128;
    const Quantization qa{{0.05f}, {z + 140}, 0}, qb{{0.02f}, {z + 3}, 0};
    const Quantization narrow{{0.004f}, {z + 100}, 0}, wide{{0.09f}, {z + 128}, 0};
    const Quantization tiny{{0.0001f}, {z + 120}, 0}, coarse{{0.2f}, {z + 128}, 0};
    // 1 * 70 * 80 * 24 = 134400 elements.
    const Shape big{1, 70, 80, 24};  // enough elements to split over threads
    // The shapes cover equal operands, a scalar on either side and broadcasts of inner and outer
    // dimensions. sub_scalar_first puts the {1} operand on the left, where swapping the operands
    // to simplify a broadcast would change the sign. add_broadcast_rows stretches {1, 4, 1} over
    // the first and last dimension of {3, 4, 9}.
    return {
            {"add_same", BuiltinOperator::ADD, big, big, qa, qb, wide, NONE},
            {"add_relu6_small", BuiltinOperator::ADD, {2, 5, 7}, {2, 5, 7}, qa, qb, wide, RELU6},
            {"add_scalar", BuiltinOperator::ADD, big, {1}, qa, qb, wide, RELU},
            {"add_broadcast_rows", BuiltinOperator::ADD, {3, 4, 9}, {1, 4, 1}, qb, qa, wide, NONE},
            {"sub_same", BuiltinOperator::SUB, big, big, qa, qb, wide, NONE},
            {"sub_scalar_first", BuiltinOperator::SUB, {1}, {4, 33}, qb, qa, wide, RELU},
            {"mul_same", BuiltinOperator::MUL, big, big, qa, qb, narrow, NONE},
            {"mul_broadcast_channels", BuiltinOperator::MUL, {1, 6, 5, 16}, {16}, qa, wide, qb,
                    RELU_N1_TO_1},
            // Both operands broadcast, rows split over threads (the pose decoder's offsets).
            {"sub_broadcast_both_big", BuiltinOperator::SUB, {1, 17}, {48, 48, 17}, qa, qb, wide,
                    NONE},
            // Scale ratios outside the single-rounding range: the two-rounding table.
            {"add_two_roundings", BuiltinOperator::ADD, big, {1, 80, 1}, tiny, qb, coarse, NONE},
    };
}

// Counterpart of RunCase for two variable inputs. The operands use different fixed seeds, so
// add_same and its like do not simply combine a tensor with itself.
template <typename T>
std::vector<T> RunBinary(const BinaryCase& c, FastEngine engine, int threads) {
    KernelTester t(FastOps(engine).FindBuiltin(c.op), c.op);
    auto pool = PoolFor(engine, threads);
    t.SetThreadPool(pool.get());
    t.AddInput<T>(c.a, testing::RandomIntegers<T>(c.a.NumElements(), 5), c.qa);
    t.AddInput<T>(c.b, testing::RandomIntegers<T>(c.b.NumElements(), 6), c.qb);
    t.AddOutput(std::is_same_v<T, uint8_t> ? ElementType::UINT8 : ElementType::INT8, {}, c.qOut);
    // ADD and SUB carry the activation in slot 0; MUL too.
    t.SetOptions(OptionsBuilder().Enum(0, static_cast<int8_t>(c.activation)));
    const Status status = t.Run();
    EXPECT_TRUE(status.ok()) << c.name << ": " << status.message();
    if (!status.ok()) return {};
    return t.Output<T>(0);
}

// The output scales are fixed in the table, so there is no search as in ExpectBitExact; a case
// whose scale left too few distinct values fails on the reference check.
template <typename T>
void ExpectBinaryBitExact(FastEngine engine) {
    for (const BinaryCase& c : BinaryCases(std::is_same_v<T, uint8_t>)) {
        const std::vector<T> reference = RunBinary<T>(c, FastEngine::REFERENCE, 1);
        ASSERT_FALSE(reference.empty()) << c.name;
        EXPECT_GE(DistinctValues(reference), 8u) << c.name;
        for (int threads : {1, 2}) {
            // Whole vectors are compared, so an empty result from a failed run counts as a
            // difference too.
            EXPECT_TRUE(RunBinary<T>(c, engine, threads) == reference)
                    << c.name << " on " << FastEngineName(engine) << " with " << threads
                    << " threads";
        }
    }
}

TEST_P(QuantizedNodesTest, ElementwiseUint8IsBitExactWithTheReference) {
    ExpectBinaryBitExact<uint8_t>(GetParam());
}
TEST_P(QuantizedNodesTest, ElementwiseInt8IsBitExactWithTheReference) {
    ExpectBinaryBitExact<int8_t>(GetParam());
}

// QUANTIZE, DEQUANTIZE and CAST around the 8-bit layers: float inputs with ties, NaN and
// infinities, and every input byte.
struct ConversionCase {
    std::string name;
    BuiltinOperator op;
    ElementType in, out;
    Quantization qIn, qOut;
};

// Returns n elements of the type as raw bytes. Types other than float are taken to be one byte
// wide, so adding a wider input type to the cases needs a branch here.
std::vector<uint8_t> ConversionInput(ElementType type, int64_t n) {
    if (type != ElementType::FLOAT32) {
        std::vector<uint8_t> bytes(n);
        // 7 and 256 share no factor, so the low byte of i * 7 takes all 256 values in each run of
        // 256 elements.
        for (int64_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7);
        return bytes;
    }
    std::vector<float> values(n);
    constexpr float NAN_VALUE = std::numeric_limits<float>::quiet_NaN();
    constexpr float INF = std::numeric_limits<float>::infinity();
    // At scale 0.5 the entries 0.25 and 0.75 become 0.5 and 1.5, both ties. The first tells
    // rounding away from zero (1) from rounding to even (0), and the negative twins test the other
    // side.
    const float special[] = {NAN_VALUE, INF, -INF, 0.25f, -0.25f, 0.75f, -0.75f, 1e30f, -0.0f};
    for (int64_t i = 0; i < n; ++i) {
        // The three kinds of values alternate element by element, so one vector register holds
        // special values next to ordinary ones.
        switch (i % 3) {
            case 0:  // quarters: x / 0.5 lands on ties half of the time
                // Runs from -250 to 250 in quarters. For example i = 999 gives -0.25, which is
                // -0.5 after division by 0.5.
                values[i] = static_cast<float>(i % 2001 - 1000) * 0.25f;
                break;
            case 1:
                // i / 3 counts the elements of this kind, so the nine values come round once every
                // 27 elements.
                values[i] = special[(i / 3) % 9];
                break;
            default:  // spread over the range and past it
                // Covers -185 to 185. At scale 0.5 that reaches 370 steps from zero, well past
                // what int8 can hold.
                values[i] = static_cast<float>((i * 37) % 1001 - 500) * 0.37f;
                break;
        }
    }
    std::vector<uint8_t> bytes(n * 4);
    // Copying the bytes keeps the NaN and the sign of -0.0 exactly as they are.
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

std::vector<uint8_t> RunConversion(const ConversionCase& c, FastEngine engine, int threads) {
    // 48 * 48 * 17 = 39168 elements, so ConversionInput goes through its byte values and special
    // floats many times.
    const Shape shape{1, 48, 48, 17};
    KernelTester t(FastOps(engine).FindBuiltin(c.op), c.op);
    auto pool = PoolFor(engine, threads);
    t.SetThreadPool(pool.get());
    t.AddRawInput(c.in, shape, ConversionInput(c.in, shape.NumElements()), c.qIn);
    t.AddOutput(c.out, {}, c.qOut);
    const Status status = t.Run();
    EXPECT_TRUE(status.ok()) << c.name << ": " << status.message();
    if (!status.ok()) return {};
    const Tensor& out = t.OutputTensor(0);
    const auto* data = static_cast<const uint8_t*>(out.data);
    // Copies the bytes out before the tester is destroyed. Comparing bytes makes float outputs
    // match bit for bit, where a float comparison would take 0.0 and -0.0 as equal.
    return {data, data + out.bytes};
}

TEST_P(QuantizedNodesTest, ConversionsAreBitExactWithTheReference) {
    using E = ElementType;
    // The scale of half is a power of two, so dividing the quarter steps of ConversionInput by it
    // is exact and really lands on ties.
    const Quantization half{{0.5f}, {3}, 0}, u8{{0.07f}, {131}, 0}, s8{{0.011f}, {-9}, 0};
    // Empty quantizations stand on the float sides and on both sides of CAST, which converts the
    // stored numbers without a scale.
    const ConversionCase cases[] = {
            {"quantize_float_to_int8", BuiltinOperator::QUANTIZE, E::FLOAT32, E::INT8, {}, half},
            {"quantize_float_to_uint8", BuiltinOperator::QUANTIZE, E::FLOAT32, E::UINT8, {}, u8},
            {"requantize_int8", BuiltinOperator::QUANTIZE, E::INT8, E::INT8, s8, half},
            {"requantize_uint8_to_int8", BuiltinOperator::QUANTIZE, E::UINT8, E::INT8, u8, s8},
            {"dequantize_int8", BuiltinOperator::DEQUANTIZE, E::INT8, E::FLOAT32, s8, {}},
            {"dequantize_uint8", BuiltinOperator::DEQUANTIZE, E::UINT8, E::FLOAT32, u8, {}},
            {"cast_uint8_to_float", BuiltinOperator::CAST, E::UINT8, E::FLOAT32, {}, {}},
            {"cast_int8_to_int32", BuiltinOperator::CAST, E::INT8, E::INT32, {}, {}},
    };
    for (const ConversionCase& c : cases) {
        const std::vector<uint8_t> reference = RunConversion(c, FastEngine::REFERENCE, 1);
        ASSERT_FALSE(reference.empty()) << c.name;
        for (int threads : {1, 2}) {
            EXPECT_TRUE(RunConversion(c, GetParam(), threads) == reference)
                    << c.name << " on " << FastEngineName(GetParam()) << " with " << threads
                    << " threads";
        }
    }
}

// int8 bilinear resize in every coordinate mode, up and down, split over threads: the
// reference's bytes (uint8 stays on the reference, which resamples it in float).
TEST_P(QuantizedNodesTest, Int8ResizeBilinearIsBitExactWithTheReference) {
    struct Case {
        Shape input;
        int32_t outH, outW;
        bool alignCorners, halfPixel;
    };
    // The second case grows the height from 7 to 20 while it shrinks the width from 9 to 5, and
    // has two batches. No case sets both flags, as they are two different coordinate mappings.
    const Case cases[] = {{{1, 12, 12, 64}, 24, 24, false, true},
            {{2, 7, 9, 3}, 20, 5, true, false}, {{1, 24, 24, 32}, 48, 48, false, false},
            {{1, 9, 9, 17}, 4, 3, false, true}};
    // Input and output share one quantization, since resizing interpolates the stored values and
    // does not rescale them.
    const Quantization q{{0.1f}, {-3}, 0};
    for (const Case& c : cases) {
        auto run = [&](FastEngine engine, int threads) {
            KernelTester t(FastOps(engine).FindBuiltin(BuiltinOperator::RESIZE_BILINEAR),
                    BuiltinOperator::RESIZE_BILINEAR);
            auto pool = PoolFor(engine, threads);
            t.SetThreadPool(pool.get());
            t.AddInput<int8_t>(
                    c.input, testing::RandomIntegers<int8_t>(c.input.NumElements(), 4), q);
            // The target size is an int32 tensor with the height first, not an option.
            t.AddConstantInput<int32_t>({2}, {c.outH, c.outW});
            t.AddOutput(ElementType::INT8, {}, q);
            // Slots 0 and 1 belong to the old height and width fields of the schema and stay
            // unset.
            t.SetOptions(OptionsBuilder().Bool(2, c.alignCorners).Bool(3, c.halfPixel));
            const Status status = t.Run();
            EXPECT_TRUE(status.ok()) << status.message();
            return status.ok() ? t.Output<int8_t>(0) : std::vector<int8_t>{};
        };
        const std::vector<int8_t> reference = run(FastEngine::REFERENCE, 1);
        ASSERT_FALSE(reference.empty());
        for (int threads : {1, 2}) {
            EXPECT_TRUE(run(GetParam(), threads) == reference)
                    << c.input.ToString() << " -> " << c.outH << "x" << c.outW << " with "
                    << threads << " threads";
        }
    }
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators read the file unformatted, so whitespace bytes are kept. A file that
    // cannot be opened gives an empty vector.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs a model on random inputs and returns every output's bytes.
std::vector<std::vector<uint8_t>> RunModel(
        const std::shared_ptr<const Model>& model, FastEngine engine, int threads) {
    InterpreterConfig config;
    config.threadCount = threads;
    config.resolver = &FastOps(engine);
    // The fuser is chosen per engine like the kernels, so any node fusion the engine does takes
    // part in the comparison.
    config.fuser = FastFuser(engine);
    // The other engines get no pool here and have just threadCount to go by.
    if (engine == FastEngine::ONEDNN && threads > 1) {
        config.threadPool = std::make_shared<OmpThreadPool>(threads);
    }
    auto created = Interpreter::Create(model, config);
    EXPECT_TRUE(created.ok()) << created.status().message();
    if (!created.ok()) return {};
    Interpreter& interpreter = **created;
    EXPECT_TRUE(interpreter.AllocateTensors().ok());
    // A fixed seed and the same input order give each engine and thread count the same bytes.
    std::mt19937 rng(11);
    for (int i = 0; i < interpreter.InputCount(); ++i) {
        Tensor* t = interpreter.Input(i);
        for (size_t k = 0; k < t->bytes; ++k) t->Data<uint8_t>()[k] = static_cast<uint8_t>(rng());
    }
    const Status status = interpreter.Invoke();
    EXPECT_TRUE(status.ok()) << status.message();
    std::vector<std::vector<uint8_t>> outputs;
    for (int j = 0; j < interpreter.OutputCount(); ++j) {
        const Tensor* t = interpreter.Output(j);
        const auto* data = static_cast<const uint8_t*>(t->data);
        // Output tensors belong to the interpreter, which is gone when this function returns, so
        // their bytes are copied.
        outputs.emplace_back(data, data + t->bytes);
    }
    return outputs;
}

// Every 8-bit model gives the reference kernels' bytes on the engine, with one and two threads.
TEST_P(QuantizedNodesTest, QuantizedModelsMatchTheReferenceKernelsExactly) {
    for (const char* file :
            {"mobilenet_v1_0.25_224_quant.tflite", "mobilenet_v2_1.0_224_quant.tflite",
                    "coco_ssd_mobilenet_v1_1.0_quant_2018_06_29.tflite",
                    "movenet_singlepose_lightning_int8.tflite"}) {
        const std::string path = std::string("models/") + file;
        SKIP_IF_NO_SHARED(path);
        auto model = Model::Load(std::make_shared<const std::vector<uint8_t>>(
                ReadBytes(testsupport::SharedPath(path))));
        ASSERT_TRUE(model.ok()) << model.status().message();
        // The reference runs once per model on one thread, and both thread counts of the engine
        // are held against that result.
        const auto reference = RunModel(*model, FastEngine::REFERENCE, 1);
        ASSERT_FALSE(reference.empty()) << file;
        for (int threads : {1, 2}) {
            const auto fast = RunModel(*model, GetParam(), threads);
            // Stops before reference[j] could be read out of range, and catches a failed run that
            // returned no outputs.
            ASSERT_EQ(fast.size(), reference.size()) << file;
            for (size_t j = 0; j < fast.size(); ++j) {
                EXPECT_TRUE(fast[j] == reference[j])
                        << file << " output " << j << " differs with " << threads << " threads";
            }
        }
    }
}

// The engine names end up in the test names, so FastEngineName has to give text that GoogleTest
// accepts there: letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Engines, QuantizedNodesTest,
        ::testing::Values(FastEngine::ONEDNN, FastEngine::XNNPACK),
        [](const ::testing::TestParamInfo<FastEngine>& info) {
            return std::string(FastEngineName(info.param));
        });

}  // namespace
}  // namespace engine::tflite::fast
