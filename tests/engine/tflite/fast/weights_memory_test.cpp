// Weights held once on the fast path: a folded weight is freed once every running node keeps
// its own packed copy, kept while any reader still needs it, and refolded by a re-plan; results
// stay those of the reference kernels throughout; released interpreters leave no oneDNN primitives
// behind.

#include <malloc.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/tflite/fast/fast_ops.h"
#include "engine/tflite/interpreter.h"
#include "engine/tflite/model/model.h"
#include "engine/tflite/testing/model_builder.h"

namespace engine::tflite::fast {
namespace {

using testing::ModelBuilder;
using testing::OptionsBuilder;

constexpr int DEPTH = 24;
constexpr int UNITS = 10;

// Half-precision bits of values in about ±[1/32, 2) (exponents 10..15 of 31).
std::vector<uint16_t> RandomHalves(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint16_t> v(n);
    for (uint16_t& h : v) {
        const uint32_t sign = rng() & 1u;
        const uint32_t exponent = 10u + rng() % 6u;
        const uint32_t mantissa = rng() & 0x3FFu;
        h = static_cast<uint16_t>(sign << 15 | exponent << 10 | mantissa);
    }
    return v;
}

// A float weight folded from half-precision bits by a DEQUANTIZE node.
int AddFoldedWeight(ModelBuilder& b, Shape shape, uint32_t seed) {
    const int half = b.AddConstant<uint16_t>(shape, RandomHalves(shape.NumElements(), seed));
    const int weight = b.AddTensor(ElementType::FLOAT32, shape);
    b.AddOperator(BuiltinOperator::DEQUANTIZE, {half}, {weight});
    return weight;
}

int AddFullyConnected(ModelBuilder& b, int input, int weight, int bias, int rows) {
    const int out = b.AddTensor(ElementType::FLOAT32, {rows, UNITS});
    b.AddOperator(BuiltinOperator::FULLY_CONNECTED, {input, weight, bias}, {out},
            OptionsBuilder().Enum(0, 1));
    return out;
}

// The graph of one case: its tensors of interest and the model.
struct Graph {
    std::shared_ptr<const Model> model;
    int weight = -1;
    int bias = -1;
};

enum class Sharing {
    /// One FULLY_CONNECTED reads the folded weight.
    ONE_READER,
    /// Two FULLY_CONNECTED nodes read it: both pack it, it goes.
    TWO_PACKING_READERS,
    /// A FULLY_CONNECTED and an ADD (which reads it at every invoke) share it.
    PACKING_AND_PLAIN_READER,
    /// It is also a graph output.
    GRAPH_OUTPUT,
};

Graph BuildGraph(Sharing sharing, int rows) {
    ModelBuilder b;
    Graph g;
    const int x = b.AddTensor(ElementType::FLOAT32, {rows, DEPTH});
    g.weight = AddFoldedWeight(b, {UNITS, DEPTH}, 3);
    g.bias = AddFoldedWeight(b, {UNITS}, 4);
    std::vector<int32_t> inputs{x};
    std::vector<int32_t> outputs{AddFullyConnected(b, x, g.weight, g.bias, rows)};
    if (sharing == Sharing::TWO_PACKING_READERS) {
        const int y = b.AddTensor(ElementType::FLOAT32, {rows, DEPTH});
        inputs.push_back(y);
        outputs.push_back(AddFullyConnected(b, y, g.weight, -1, rows));
    } else if (sharing == Sharing::PACKING_AND_PLAIN_READER) {
        const int z = b.AddTensor(ElementType::FLOAT32, {UNITS, DEPTH});
        const int sum = b.AddTensor(ElementType::FLOAT32, {UNITS, DEPTH});
        b.AddOperator(BuiltinOperator::ADD, {g.weight, z}, {sum});
        inputs.push_back(z);
        outputs.push_back(sum);
    } else if (sharing == Sharing::GRAPH_OUTPUT) {
        outputs.push_back(g.weight);
    }
    b.SetInputs(inputs);
    b.SetOutputs(outputs);
    auto model = Model::Load(std::make_shared<const std::vector<uint8_t>>(b.Build()));
    EXPECT_TRUE(model.ok()) << model.status().message();
    g.model = model.ok() ? *model : nullptr;
    return g;
}

std::unique_ptr<Interpreter> Make(const Graph& g, FastEngine engine) {
    InterpreterConfig config;
    config.resolver = &FastOps(engine);
    config.fuser = FastFuser(engine);
    auto interpreter = Interpreter::Create(g.model, config);
    EXPECT_TRUE(interpreter.ok()) << interpreter.status().message();
    return interpreter.ok() ? std::move(*interpreter) : nullptr;
}

void FillInputs(Interpreter& interpreter, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (int i = 0; i < interpreter.InputCount(); ++i) {
        Tensor* t = interpreter.Input(i);
        for (int64_t k = 0; k < t->NumElements(); ++k) t->Data<float>()[k] = dist(rng);
    }
}

void ExpectSameOutputs(Interpreter& fast, Interpreter& reference, const std::string& where) {
    ASSERT_EQ(fast.OutputCount(), reference.OutputCount());
    for (int o = 0; o < fast.OutputCount(); ++o) {
        const Tensor& a = *fast.Output(o);
        const Tensor& e = *reference.Output(o);
        ASSERT_EQ(a.shape, e.shape) << where << " output " << o;
        for (int64_t k = 0; k < e.NumElements(); ++k) {
            ASSERT_NEAR(a.Data<float>()[k], e.Data<float>()[k],
                    1e-4f * (1.0f + std::fabs(e.Data<float>()[k])))
                    << where << " output " << o << " element " << k;
        }
    }
}

struct SharingCase {
    const char* name;
    Sharing sharing;
    bool weightFreed;
};

class WeightsHeldOnce : public ::testing::TestWithParam<FastEngine> {};

TEST_P(WeightsHeldOnce, FoldedWeightGoesOnlyWhenEveryRunningReaderPackedIt) {
    const SharingCase cases[] = {
            {"one reader", Sharing::ONE_READER, true},
            {"two packing readers", Sharing::TWO_PACKING_READERS, true},
            {"packing and plain reader", Sharing::PACKING_AND_PLAIN_READER, false},
            {"graph output", Sharing::GRAPH_OUTPUT, false},
    };
    for (const SharingCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Graph g = BuildGraph(c.sharing, 3);
        ASSERT_NE(g.model, nullptr);
        auto fast = Make(g, GetParam());
        auto reference = Make(g, FastEngine::REFERENCE);
        ASSERT_NE(fast, nullptr);
        ASSERT_NE(reference, nullptr);
        ASSERT_TRUE(fast->AllocateTensors().ok());
        ASSERT_TRUE(reference->AllocateTensors().ok());

        EXPECT_EQ(fast->TensorAt(g.weight).data == nullptr, c.weightFreed);
        EXPECT_EQ(fast->TensorAt(g.bias).data, nullptr);  // only the first node reads it
        EXPECT_NE(reference->TensorAt(g.weight).data, nullptr);
        const size_t weightBytes = sizeof(float) * UNITS * DEPTH;
        const size_t biasBytes = sizeof(float) * UNITS;
        EXPECT_EQ(reference->ConstantBytes(), weightBytes + biasBytes);
        EXPECT_EQ(reference->PackedBytes(), 0u);
        EXPECT_EQ(fast->ConstantBytes(), c.weightFreed ? 0u : weightBytes);
        const size_t packers = c.sharing == Sharing::TWO_PACKING_READERS ? 2 : 1;
        EXPECT_GE(fast->PackedBytes(), packers * weightBytes + biasBytes);

        FillInputs(*fast, 11);
        FillInputs(*reference, 11);
        ASSERT_TRUE(fast->Invoke().ok());
        ASSERT_TRUE(reference->Invoke().ok());
        ExpectSameOutputs(*fast, *reference, "first plan");
    }
}

TEST_P(WeightsHeldOnce, ResizeRefoldsWhatWasFreedBeforeNodesPrepareAgain) {
    const Graph g = BuildGraph(Sharing::TWO_PACKING_READERS, 3);
    ASSERT_NE(g.model, nullptr);
    auto fast = Make(g, GetParam());
    auto reference = Make(g, FastEngine::REFERENCE);
    ASSERT_NE(fast, nullptr);
    ASSERT_NE(reference, nullptr);
    for (int rows : {3, 7, 1}) {
        SCOPED_TRACE("rows " + std::to_string(rows));
        for (Interpreter* interpreter : {fast.get(), reference.get()}) {
            for (int i = 0; i < interpreter->InputCount(); ++i) {
                ASSERT_TRUE(interpreter->ResizeInput(i, {rows, DEPTH}).ok());
            }
            ASSERT_TRUE(interpreter->AllocateTensors().ok());
        }
        EXPECT_EQ(fast->TensorAt(g.weight).data, nullptr);
        EXPECT_EQ(fast->ConstantBytes(), 0u);
        FillInputs(*fast, 20 + rows);
        FillInputs(*reference, 20 + rows);
        ASSERT_TRUE(fast->Invoke().ok());
        ASSERT_TRUE(reference->Invoke().ok());
        ExpectSameOutputs(*fast, *reference, "after resize");
    }
}

// input [1, 12, 12, 16] -> 3 x 3 convolution to 32 channels (RELU) -> inner product of the
// 144 pixels to 48 units; both weights (4608 and 1536 values) and their biases folded from
// half precision.
Graph HalfWeightGraph() {
    ModelBuilder b;
    Graph g;
    const int in = b.AddTensor(ElementType::FLOAT32, {1, 12, 12, 16});
    const int conv = b.AddTensor(ElementType::FLOAT32, {1, 12, 12, 32});
    g.weight = AddFoldedWeight(b, {32, 3, 3, 16}, 7);
    g.bias = AddFoldedWeight(b, {32}, 8);
    b.AddOperator(BuiltinOperator::CONV_2D, {in, g.weight, g.bias}, {conv},
            OptionsBuilder().Enum(0, 0).Int(1, 1).Int(2, 1).Enum(3, 1));
    const int out = b.AddTensor(ElementType::FLOAT32, {144, 48});
    b.AddOperator(BuiltinOperator::FULLY_CONNECTED,
            {conv, AddFoldedWeight(b, {48, 32}, 9), AddFoldedWeight(b, {48}, 10)}, {out},
            OptionsBuilder().Enum(0, 0));
    b.SetInputs({in});
    b.SetOutputs({out});
    auto model = Model::Load(std::make_shared<const std::vector<uint8_t>>(b.Build()));
    EXPECT_TRUE(model.ok()) << model.status().message();
    g.model = model.ok() ? *model : nullptr;
    return g;
}

// Compact weights: the packed half-precision weights take half the bytes and every output is
// bit for bit what the float copies give, also after a re-plan.
TEST(CompactWeights, HalfPrecisionWeightsTakeHalfTheBytesForTheSameResults) {
    const Graph g = HalfWeightGraph();
    ASSERT_NE(g.model, nullptr);
    std::unique_ptr<Interpreter> interpreters[2];
    for (const bool compact : {false, true}) {
        InterpreterConfig config;
        config.resolver = &FastOps(FastEngine::ONEDNN);
        config.fuser = FastFuser(FastEngine::ONEDNN);
        config.compactWeights = compact;
        auto created = Interpreter::Create(g.model, config);
        ASSERT_TRUE(created.ok()) << created.status().message();
        interpreters[compact ? 1 : 0] = std::move(*created);
    }
    Interpreter& floats = *interpreters[0];
    Interpreter& compact = *interpreters[1];
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "first plan" : "re-plan");
        for (Interpreter* interpreter : {&floats, &compact}) {
            ASSERT_TRUE(interpreter->ResizeInput(0, {1, 12, 12, 16}).ok());
            ASSERT_TRUE(interpreter->AllocateTensors().ok());
            FillInputs(*interpreter, 30 + pass);
            ASSERT_TRUE(interpreter->Invoke().ok());
        }
        // The weights shrink to half, the biases (too small to be worth a pass) stay floats.
        const size_t weightBytes = sizeof(float) * (32 * 9 * 16 + 48 * 32);
        EXPECT_GE(floats.PackedBytes(), weightBytes);
        EXPECT_LE(compact.PackedBytes() + weightBytes / 2, floats.PackedBytes());
        const Tensor& a = *compact.Output(0);
        const Tensor& e = *floats.Output(0);
        ASSERT_EQ(a.bytes, e.bytes);
        EXPECT_EQ(std::memcmp(a.data, e.data, e.bytes), 0);
    }
}

// input [1, size, size, 8] -> 3 x 3 convolution to 16 channels -> inner product to UNITS units.
std::shared_ptr<const Model> ConvGraph(int size) {
    ModelBuilder b;
    std::mt19937 rng(static_cast<uint32_t>(size));
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    const auto values = [&](size_t n) {
        std::vector<float> v(n);
        for (float& x : v) x = dist(rng);
        return v;
    };
    const int in = b.AddTensor(ElementType::FLOAT32, {1, size, size, 8});
    const int conv = b.AddTensor(ElementType::FLOAT32, {1, size, size, 16});
    b.AddOperator(BuiltinOperator::CONV_2D,
            {in, b.AddConstant<float>({16, 3, 3, 8}, values(16 * 9 * 8)),
                    b.AddConstant<float>({16}, values(16))},
            {conv}, OptionsBuilder().Enum(0, 0).Int(1, 1).Int(2, 1).Enum(3, 1));
    const int out = b.AddTensor(ElementType::FLOAT32, {size * size, UNITS});
    b.AddOperator(BuiltinOperator::FULLY_CONNECTED,
            {conv, b.AddConstant<float>({UNITS, 16}, values(UNITS * 16)), -1}, {out},
            OptionsBuilder().Enum(0, 0));
    b.SetInputs({in});
    b.SetOutputs({out});
    auto model = Model::Load(std::make_shared<const std::vector<uint8_t>>(b.Build()));
    EXPECT_TRUE(model.ok()) << model.status().message();
    return model.ok() ? *model : nullptr;
}

size_t HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// oneDNN's primitive cache would keep every released interpreter's primitives (a few tens of
// kilobytes each, and their generated code): models built and dropped one after the other,
// each with new shapes, leave the heap where it was.
TEST(ReleasedInterpreters, LeaveNoPrimitivesBehind) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator keeps freed blocks in quarantine";
#endif
    const auto round = [](int size) {
        const Graph g{ConvGraph(size)};
        ASSERT_NE(g.model, nullptr);
        auto interpreter = Make(g, FastEngine::ONEDNN);
        ASSERT_NE(interpreter, nullptr);
        ASSERT_TRUE(interpreter->AllocateTensors().ok());
        FillInputs(*interpreter, 5);
        ASSERT_TRUE(interpreter->Invoke().ok());
    };
    // First what lives as long as the process: the engine, thread pools, the allocator's
    // per-thread caches, log lines.
    for (int size = 2; size < 6; ++size) round(size);
    const size_t before = HeapInUse();
    for (int size = 6; size < 14; ++size) round(size);
    const size_t after = HeapInUse();
    // With the cache, each round keeps about 90 KB.
    constexpr size_t SLACK = 64 << 10;
    EXPECT_LE(after, before + SLACK) << "heap in use grew from " << before << " to " << after;
}

INSTANTIATE_TEST_SUITE_P(Engines, WeightsHeldOnce,
        ::testing::Values(FastEngine::ONEDNN, FastEngine::XNNPACK),
        [](const ::testing::TestParamInfo<FastEngine>& info) {
            return std::string(FastEngineName(info.param));
        });

}  // namespace
}  // namespace engine::tflite::fast
