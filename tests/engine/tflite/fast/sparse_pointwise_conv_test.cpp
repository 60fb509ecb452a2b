// The sparse 1 × 1 convolution against a plain sum: tile edges, channel chunks, channel counts
// off the vector width, the residual sum, clamps and threads; when it packs and when it refuses;
// and a pruned CONV_2D on the oneDNN table against the reference kernel.

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "engine/tflite/fast/fast_ops.h"
#include "engine/tflite/fast/omp_thread_pool.h"
#include "engine/tflite/fast/sparse_pointwise_conv.h"
#include "tests/engine/tflite/fast/random_values.h"
#include "tests/engine/tflite/kernel_test_util.h"

namespace engine::tflite::fast {
namespace {

std::vector<float> Random(size_t n, uint32_t seed, double density = 1.0) {
    return testing::RandomValues(n, seed, density);
}

struct SparseCase {
    std::string name;
    int64_t inC, outC, pixels;
    bool residual;
    int convActivation, addActivation;
    int threads;
};

void PrintTo(const SparseCase& c, std::ostream* os) {
    *os << c.name;
}

class SparsePointwiseConvTest : public ::testing::TestWithParam<SparseCase> {};

// The operands of a case and the plain double-precision sum the kernel must match.
struct SparseOperands {
    std::vector<float> weights, bias, input, residual;
    ClampRange convClamp, addClamp;

    explicit SparseOperands(const SparseCase& c)
            : weights(Random(c.inC * c.outC, 1, 0.25)),
              bias(Random(c.outC, 2)),
              input(Random(c.pixels * c.inC, 3)),
              residual(Random(c.pixels * c.outC, 4)),
              convClamp(*ClampOfActivation(c.convActivation)),
              addClamp(*ClampOfActivation(c.addActivation)) {}

    std::vector<float> Run(
            const SparseCase& c, const SparsePointwiseConv& conv, KernelThreadPool* pool) const {
        // Odd offset: the kernel aligns its tiles itself.
        std::vector<uint8_t> scratch(conv.ScratchBytes(c.threads) + 4);
        std::vector<float> output(c.pixels * c.outC, -99.0f);
        conv.Run(input.data(), output.data(), c.residual ? residual.data() : nullptr, c.pixels,
                convClamp, addClamp, pool, c.threads, scratch.data() + 4);
        return output;
    }

    double WorstError(const SparseCase& c, const std::vector<float>& output) const {
        double worst = 0.0;
        for (int64_t p = 0; p < c.pixels; ++p) {
            for (int64_t o = 0; o < c.outC; ++o) {
                double sum = bias[o];
                for (int64_t i = 0; i < c.inC; ++i) {
                    sum += static_cast<double>(input[p * c.inC + i]) * weights[o * c.inC + i];
                }
                double expected = std::clamp<double>(sum, convClamp.lo, convClamp.hi);
                if (c.residual) {
                    expected = std::clamp<double>(
                            expected + residual[p * c.outC + o], addClamp.lo, addClamp.hi);
                }
                worst = std::max(worst, std::fabs(expected - output[p * c.outC + o]));
            }
        }
        return worst;
    }
};

// Every instruction-set level this processor runs (under ORBISNAP_MAX_ISA), each against the
// plain sum and against the portable build.
TEST_P(SparsePointwiseConvTest, EveryIsaMatchesPlainSum) {
    const SparseCase& c = GetParam();
    const SparseOperands operands(c);
    OmpThreadPool pool(c.threads);
    std::vector<float> portable;
    for (IsaLevel isa : {IsaLevel::SCALAR, IsaLevel::AVX2, IsaLevel::AVX512}) {
        if (isa > KernelIsa()) break;
        const std::optional<SparsePointwiseConv> conv = SparsePointwiseConv::Pack(
                operands.weights, operands.bias.data(), c.outC, c.inC, isa);
        ASSERT_TRUE(conv.has_value());
        EXPECT_EQ(conv->Isa(), isa);
        EXPECT_EQ(conv->NonZeros(),
                std::count_if(operands.weights.begin(), operands.weights.end(),
                        [](float w) { return w != 0.0f; }));
        const std::vector<float> output = operands.Run(c, *conv, &pool);
        EXPECT_LE(operands.WorstError(c, output), 1e-4) << c.name << " " << IsaName(isa);
        if (isa == IsaLevel::SCALAR) {
            portable = output;
            continue;
        }
        for (size_t i = 0; i < output.size(); ++i) {
            ASSERT_NEAR(output[i], portable[i], 1e-4) << c.name << " " << IsaName(isa) << " " << i;
        }
    }
}

// Runs the parts one after another on the calling thread, the last first: the first part to
// run finds every other part untaken and takes all their items from the back.
class PartsInTurnPool final : public KernelThreadPool {
public:
    explicit PartsInTurnPool(int threads) : threads_(threads) {}
    int ThreadCount() const override { return threads_; }
    void Run(int64_t count, int64_t, void (*fn)(void*, int64_t, int64_t), void* arg) override {
        for (int64_t part = count - 1; part >= 0; --part) fn(arg, part, part + 1);
    }

private:
    int threads_;
};

TEST(SparsePointwiseConvParts, ThreadDoneEarlyTakesTheOtherPartsItems) {
    const SparseCase cases[] = {
            {"pixel_parts", 64, 48, 300, true, 0, 0, 3},
            {"outputs_shared", 128, 64, 49, false, 3, 0, 2},
    };
    for (const SparseCase& c : cases) {
        const SparseOperands operands(c);
        PartsInTurnPool pool(c.threads);
        const auto conv =
                SparsePointwiseConv::Pack(operands.weights, operands.bias.data(), c.outC, c.inC);
        ASSERT_TRUE(conv.has_value());
        EXPECT_LE(operands.WorstError(c, operands.Run(c, *conv, &pool)), 1e-4) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, SparsePointwiseConvTest,
        ::testing::Values(
                // One pixel: a tile of one, the rest padding.
                SparseCase{"single_pixel", 8, 8, 1, false, 0, 0, 1},
                SparseCase{"one_channel_in", 1, 16, 70, false, 0, 0, 1},
                SparseCase{"one_channel_out", 16, 1, 70, true, 0, 0, 1},
                SparseCase{"fifteen_by_seventeen", 15, 17, 129, true, 1, 0, 1},
                SparseCase{"seventeen_by_fifteen", 17, 15, 63, false, 3, 0, 2},
                // 101 = one full tile and a short one with whole groups of eight and a rest.
                SparseCase{"short_tile", 24, 40, 101, false, 3, 0, 1},
                // Channel counts off the vector width take the scalar transposes.
                SparseCase{"odd_channels", 12, 20, 45, true, 0, 1, 1},
                // More input channels than one chunk.
                SparseCase{"chunks", 200, 16, 64, false, 1, 0, 1},
                SparseCase{"many_chunks", 1152, 8, 8, false, 0, 0, 1},
                SparseCase{"residual_relu6", 144, 24, 70, true, 0, 3, 1},
                SparseCase{"residual_n1_to_1", 16, 16, 33, true, 2, 2, 1},
                SparseCase{"two_threads", 96, 48, 200, true, 1, 0, 2},
                // More threads than tiles (the layers below share work between threads only
                // from 2^16 multiply-adds on).
                SparseCase{"threads_over_tiles", 128, 128, 20, false, 0, 0, 4},
                // Narrow tiles sum two or four output rows together (rows of eight non-zeros
                // or more), with a rest of rows; rows of fewer sum one by one.
                SparseCase{"narrow_rows_rest", 64, 15, 10, true, 0, 1, 1},
                SparseCase{"two_groups_rows_rest", 48, 13, 30, false, 1, 0, 1},
                SparseCase{"narrow_short_rows", 24, 15, 10, true, 0, 1, 1},
                // Three pixel parts of unequal length, each a whole tile and a short one.
                SparseCase{"pixel_parts_uneven", 64, 48, 200, true, 0, 0, 3},
                SparseCase{"pixel_parts_short", 96, 64, 65, false, 3, 0, 2},
                // One tile on several threads: its output channels are shared in groups of
                // sixteen, eight (through the 16 and 8 wide transposes), or one.
                SparseCase{"outputs_shared_16", 128, 48, 49, true, 1, 0, 2},
                SparseCase{"outputs_shared_8", 264, 40, 30, true, 0, 3, 2},
                SparseCase{"outputs_shared_odd", 300, 21, 50, false, 0, 0, 2},
                SparseCase{"outputs_shared_three", 200, 64, 64, false, 3, 0, 3}),
        [](const ::testing::TestParamInfo<SparseCase>& info) { return info.param.name; });

TEST(SparsePointwiseConvPack, RefusesDenseWeightsAndBadSizes) {
    const std::vector<float> dense = Random(16 * 16, 5, 1.0);
    EXPECT_FALSE(SparsePointwiseConv::Pack(dense, nullptr, 16, 16).has_value());
    // Exactly half the weights non-zero still packs.
    std::vector<float> half(16 * 16, 0.0f);
    for (size_t i = 0; i < half.size(); i += 2) half[i] = 1.0f;
    EXPECT_TRUE(SparsePointwiseConv::Pack(half, nullptr, 16, 16).has_value());
    EXPECT_FALSE(SparsePointwiseConv::Pack(half, nullptr, 16, 15).has_value());
    EXPECT_FALSE(SparsePointwiseConv::Pack({}, nullptr, 0, 16).has_value());
    EXPECT_EQ(ClampOfActivation(4), std::nullopt);  // TANH is no clamp
}

TEST(SparsePointwiseConvPack, AllZeroWeightsGiveTheBias) {
    const std::vector<float> zeros(8 * 8, 0.0f);
    const std::vector<float> bias = Random(8, 6);
    const auto conv = SparsePointwiseConv::Pack(zeros, bias.data(), 8, 8);
    ASSERT_TRUE(conv.has_value());
    EXPECT_EQ(conv->NonZeros(), 0);
    const std::vector<float> input = Random(3 * 8, 7);
    std::vector<float> output(3 * 8);
    std::vector<uint8_t> scratch(conv->ScratchBytes(1));
    conv->Run(input.data(), output.data(), nullptr, 3, {}, {}, nullptr, 1, scratch.data());
    for (int p = 0; p < 3; ++p) {
        for (int o = 0; o < 8; ++o) EXPECT_EQ(output[p * 8 + o], bias[o]);
    }
}

// A pruned 1 × 1 CONV_2D on each engine's table (which run it sparse) and on the reference.
TEST(SparsePointwiseConvNode, PrunedConvMatchesReference) {
    const Shape input{1, 5, 7, 48};
    const Shape filter{32, 1, 1, 48};
    std::vector<float> results[3];
    const FastEngine engines[3] = {FastEngine::REFERENCE, FastEngine::ONEDNN, FastEngine::XNNPACK};
    for (int k = 0; k < 3; ++k) {
        testing::KernelTester t(FastOps(engines[k]).FindBuiltin(BuiltinOperator::CONV_2D),
                BuiltinOperator::CONV_2D);
        t.AddInput<float>(input, Random(input.NumElements(), 8));
        t.AddConstantInput<float>(filter, Random(filter.NumElements(), 9, 0.25));
        t.AddConstantInput<float>(Shape{32}, Random(32, 10));
        t.AddOutput(ElementType::FLOAT32);
        // padding SAME, stride 1, RELU6.
        t.SetOptions(
                testing::OptionsBuilder().Enum(0, 0).Int(1, 1).Int(2, 1).Enum(3, 3).Int(4, 1).Int(
                        5, 1));
        const Status status = t.Run();
        ASSERT_TRUE(status.ok()) << status.message();
        results[k] = t.Output<float>(0);
    }
    for (int k = 1; k < 3; ++k) {
        ASSERT_EQ(results[0].size(), results[k].size());
        for (size_t i = 0; i < results[0].size(); ++i) {
            EXPECT_NEAR(results[0][i], results[k][i], 1e-5)
                    << FastEngineName(engines[k]) << " " << i;
        }
    }
}

}  // namespace
}  // namespace engine::tflite::fast
