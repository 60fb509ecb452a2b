// Tests for the model loader: decoding, and clear refusals of malformed or hostile files.

#include "engine/tflite/model/model.h"

#include <gtest/gtest.h>

#include <random>

#include "engine/tflite/interpreter.h"
#include "engine/tflite/testing/model_builder.h"
#include "tests/engine/tflite/test_kernels.h"

namespace engine::tflite {
namespace {

using testing::ModelBuilder;
using testing::OptionsBuilder;

// Copies the bytes into a shared buffer for the model, so a test may change or shorten its own
// vector afterwards without touching a model already loaded.
Expected<std::shared_ptr<const Model>> Load(const std::vector<uint8_t>& bytes) {
    return Model::Load(std::make_shared<const std::vector<uint8_t>>(bytes));
}

// Packs many features into one small model: per-tensor and per-channel quantization, a shape
// signature, an absent operator input, builtin and custom options, a signature and metadata.
// Tensor indices are input 0, weights 1 and output 2, and the decoding test uses them directly.
std::vector<uint8_t> SampleModel() {
    ModelBuilder b;
    const int in = b.AddTensor(ElementType::UINT8, {1, 4}, "input", testing::QuantParams(0.5f, 3));
    // The two scales match dimension 0 of the weights, which has size 2. With another count the
    // loader would refuse the model, as the "scale count" case below shows.
    const int w = b.AddConstant<int8_t>({2, 1, 1, 4}, {1, 2, 3, 4, 5, 6, 7, 8}, "weights",
            testing::PerChannelParams({0.1f, 0.2f}, {0, 0}, 0));
    const int out = b.AddTensor(ElementType::FLOAT32, {1, 4}, "output", {}, {-1, 4});
    // The third input is left out and comes back as -1 in the decoded input list. The option slots
    // are padding 0, stride width 1 and stride height 2, so the height decodes as 3, and the
    // dilations are left to their defaults.
    b.AddOperator(BuiltinOperator::CONV_2D, {in, w, ABSENT_TENSOR}, {out},
            OptionsBuilder().Enum(0, 1).Int(1, 2).Int(2, 3));
    // Reading and writing the same tensor is accepted by the loader.
    b.AddCustomOperator("Scale", {out}, {out}, {1, 2, 3});
    b.SetInputs({in});
    b.SetOutputs({out});
    b.AddSignature("serving_default", {{"image", in}}, {{"scores", out}});
    b.AddMetadata("min_runtime_version", {'1', '.', '0', 0});
    return b.Build();
}

TEST(ModelTest, DecodesTensorsOperatorsSignaturesAndMetadata) {
    auto model = Load(SampleModel());
    ASSERT_TRUE(model.ok()) << model.status().message();
    const Model& m = **model;
    EXPECT_EQ(m.version(), 3u);
    ASSERT_EQ(m.subgraphs().size(), 1u);
    const SubgraphSpec& g = m.subgraphs()[0];
    ASSERT_EQ(g.tensors.size(), 3u);
    EXPECT_EQ(g.tensors[0].name, "input");
    EXPECT_EQ(g.tensors[0].type, ElementType::UINT8);
    EXPECT_FLOAT_EQ(g.tensors[0].quantization.Scale(), 0.5f);
    EXPECT_EQ(g.tensors[0].quantization.ZeroPoint(), 3);
    // A tensor that is computed or fed at run time has no bytes in the file, unlike the weights
    // below with their eight int8 values.
    EXPECT_FALSE(g.tensors[0].HasData());
    EXPECT_EQ(g.tensors[1].shape, (Shape{2, 1, 1, 4}));
    EXPECT_EQ(g.tensors[1].data.size(), 8u);
    EXPECT_EQ(g.tensors[1].quantization.scale.size(), 2u);
    // The signature keeps -1 for the dimension that may change, while the tensor's shape was given
    // as {1, 4}.
    EXPECT_EQ(g.tensors[2].shapeSignature, (std::vector<int32_t>{-1, 4}));
    ASSERT_EQ(g.operators.size(), 2u);
    const OperatorSpec& conv = g.operators[0];
    // An operator doesn't hold its code itself; opcodeIndex points into a table shared by the
    // whole model.
    EXPECT_EQ(m.operatorCodes()[conv.opcodeIndex].code, BuiltinOperator::CONV_2D);
    EXPECT_EQ(conv.inputs, (std::vector<int32_t>{0, 1, -1}));
    EXPECT_EQ(conv.optionsType, 1);
    const fb::Conv2DOptionsT* convOptions = conv.options.AsCONV_2D();
    ASSERT_NE(convOptions, nullptr);
    EXPECT_EQ(convOptions->padding, 1);
    EXPECT_EQ(convOptions->strideH, 3);
    EXPECT_EQ(convOptions->dilationWFactor, 1);  // absent: default
    const OperatorSpec& custom = g.operators[1];
    EXPECT_EQ(m.operatorCodes()[custom.opcodeIndex].Name(), "Scale");
    EXPECT_EQ(std::vector<uint8_t>(custom.customOptions.begin(), custom.customOptions.end()),
            (std::vector<uint8_t>{1, 2, 3}));
    const SignatureSpec* sig = m.FindSignature("serving_default");
    ASSERT_NE(sig, nullptr);
    EXPECT_EQ(sig->inputs[0].name, "image");
    EXPECT_EQ(sig->outputs[0].tensorIndex, 2);
    // An unknown signature key gives null, so callers have to check the result before using it.
    EXPECT_EQ(m.FindSignature("other"), nullptr);
    ASSERT_EQ(m.metadata().size(), 1u);
    EXPECT_EQ(m.metadata()[0].name, "min_runtime_version");
}

// LOGISTIC is 14 and HARD_SWISH is 117. Both fit the signed byte of the legacy field, which ends
// at 127, so the loader can recover them without the newer, wider field.
TEST(ModelTest, LegacyOpcodeFieldGivesTheOperator) {
    ModelBuilder b;
    const int in = b.AddTensor(ElementType::FLOAT32, {2}, "in");
    const int out = b.AddTensor(ElementType::FLOAT32, {2}, "out");
    b.AddOperator(BuiltinOperator::LOGISTIC, {in}, {out});
    b.AddOperator(BuiltinOperator::HARD_SWISH, {out}, {out});
    b.SetInputs({in});
    b.SetOutputs({out});
    b.UseLegacyOpcodes(true);
    auto model = Load(b.Build());
    ASSERT_TRUE(model.ok()) << model.status().message();
    EXPECT_EQ((*model)->operatorCodes()[0].code, BuiltinOperator::LOGISTIC);
    EXPECT_EQ((*model)->operatorCodes()[1].code, BuiltinOperator::HARD_SWISH);
}

// The constant's three floats are stored behind the flatbuffer and found by offset. The test first
// reads them through that offset, then shortens the file to check that the range is tested against
// the real file size.
TEST(ModelTest, ExternalBuffersAfterTheFlatbuffer) {
    ModelBuilder b;
    const int in = b.AddTensor(ElementType::FLOAT32, {3}, "in");
    const int k = b.AddConstant<float>({3}, {1.5f, -2.0f, 4.0f}, "k");
    const int out = b.AddTensor(ElementType::FLOAT32, {3}, "out");
    b.AddCustomOperator("Scale", {in, k}, {out});
    b.SetInputs({in});
    b.SetOutputs({out});
    b.UseExternalBuffers(true);
    std::vector<uint8_t> bytes = b.Build();
    auto model = Load(bytes);
    ASSERT_TRUE(model.ok()) << model.status().message();
    const TensorSpec& spec = (*model)->subgraphs()[0].tensors[k];
    ASSERT_EQ(spec.data.size(), 12u);
    float values[3];
    // Three floats of four bytes make the 12 bytes checked above; the middle one is -2.
    std::memcpy(values, spec.data.data(), 12);
    EXPECT_EQ(values[1], -2.0f);
    // Cutting the appended data leaves the offset pointing outside the file.
    bytes.resize(bytes.size() - 4);
    auto cut = Load(bytes);
    ASSERT_FALSE(cut.ok());
    EXPECT_NE(cut.status().message().find("buffer 1: external data at offset"), std::string::npos)
            << cut.status().message();
}

// One way to spoil a model. build edits an empty ModelBuilder, and message is a piece of the
// expected error text, so the wording around it can change without breaking the test.
struct BadModelCase {
    const char* name;
    std::function<void(ModelBuilder&)> build;
    const char* message;
};

// Each case is meant to break a single rule, and the error must hold both the general loader
// prefix and the place and values at fault. When adding a case, keep the rest of the model
// consistent, or another check may answer first.
TEST(ModelTest, RefusesInconsistentModelsWithWhereAndWhat) {
    const std::vector<BadModelCase> cases = {
            {"buffer size",
                    [](ModelBuilder& b) {
                        // A 2 by 2 float tensor needs 4 * 4 = 16 bytes, and 12 are given.
                        b.AddConstantBytes(ElementType::FLOAT32, {2, 2}, std::vector<uint8_t>(12));
                    },
                    "tensor 0: shape [2,2] of FLOAT32 needs 16 bytes but buffer 1 holds 12"},
            {"negative dim",
                    [](ModelBuilder& b) {
                        b.AddTensor(ElementType::FLOAT32, {1, -3});
                    },
                    "tensor 0: negative dimension"},
            {"huge shape",
                    [](ModelBuilder& b) {
                        // 2^60 elements of four bytes make 2^62 bytes. The tensor has no data, so
                        // the refusal has to come from the shape alone.
                        b.AddTensor(ElementType::FLOAT32, {1 << 20, 1 << 20, 1 << 20});
                    },
                    "is too large"},
            {"operator tensor index",
                    [](ModelBuilder& b) {
                        const int t = b.AddTensor(ElementType::FLOAT32, {1});
                        // With one tensor in the graph, index 0 is the sole valid one. Entry 0 is
                        // fine and entry 1 is the one reported.
                        b.AddCustomOperator("Scale", {t, 7}, {t});
                    },
                    "operator 0 inputs: entry 1 refers to tensor 7 of 1"},
            {"absent output",
                    [](ModelBuilder& b) {
                        const int t = b.AddTensor(ElementType::FLOAT32, {1});
                        // Index -1 marks an absent tensor and is accepted among inputs, as in
                        // SampleModel, but an output has to name a real tensor.
                        b.AddCustomOperator("Scale", {t}, {-1});
                    },
                    "operator 0 outputs: entry 0 refers to tensor -1"},
            {"graph input index",
                    [](ModelBuilder& b) {
                        b.AddTensor(ElementType::FLOAT32, {1});
                        b.SetInputs({3});
                    },
                    "subgraph 0 inputs: entry 0 refers to tensor 3"},
            {"scale count",
                    [](ModelBuilder& b) {
                        // Dimension 0 has size 3, so two scales leave one channel without a scale.
                        b.AddTensor(ElementType::INT8, {3, 2}, "",
                                testing::PerChannelParams({0.1f, 0.2f}, {0, 0}, 0));
                    },
                    "2 per-channel scales for dimension 0 of shape [3,2]"},
            {"zero point count",
                    [](ModelBuilder& b) {
                        // The scales fit the shape here, which leaves the single zero point as the
                        // mismatch.
                        b.AddTensor(ElementType::INT8, {2}, "",
                                testing::PerChannelParams({0.1f, 0.2f}, {0}, 0));
                    },
                    "2 scales but 1 zero points"},
            {"quantized dimension",
                    [](ModelBuilder& b) {
                        // The shape has one dimension, so 0 is the only valid quantized dimension.
                        b.AddTensor(ElementType::INT8, {2}, "",
                                testing::PerChannelParams({0.1f, 0.2f}, {0, 0}, 4));
                    },
                    "quantized dimension 4 is outside shape [2]"},
            {"negative scale",
                    [](ModelBuilder& b) {
                        b.AddTensor(ElementType::INT8, {2}, "", testing::QuantParams(-1.0f, 0));
                    },
                    "is not a finite non-negative number"},
            {"signature tensor",
                    [](ModelBuilder& b) {
                        b.AddTensor(ElementType::FLOAT32, {1});
                        // The name "x" is bound to tensor 5 while the graph holds one tensor.
                        b.AddSignature("s", {{"x", 5}}, {});
                    },
                    "signature 0: entry 0 refers to a missing tensor"},
    };
    for (const BadModelCase& c : cases) {
        ModelBuilder b;
        c.build(b);
        auto model = Load(b.Build());
        ASSERT_FALSE(model.ok()) << c.name;
        EXPECT_NE(model.status().message().find("failed to load model: "), std::string::npos)
                << c.name;
        EXPECT_NE(model.status().message().find(c.message), std::string::npos)
                << c.name << ": " << model.status().message();
    }
}

// Describes a matrix with dense rows and compressed columns. Row r owns the stored values from
// segments[r] up to but not including segments[r + 1], and indices gives their columns. With
// segments {0, 2, 3} and indices {0, 3, 1}, row 0 has values in columns 0 and 3, and row 1 has one
// in column 1.
SparsityParameters CsrRows(std::vector<int32_t> segments, std::vector<int32_t> indices, int rows) {
    SparsityParameters s;
    s.traversalOrder = {0, 1};
    DimensionMetadata dense;
    dense.format = DimensionKind::DENSE;
    dense.denseSize = rows;
    DimensionMetadata csr;
    csr.format = DimensionKind::SPARSE_CSR;
    csr.arraySegments = std::move(segments);
    csr.arrayIndices = std::move(indices);
    s.dimMetadata = {dense, csr};
    return s;
}

TEST(ModelTest, ChecksSparsityAgainstShapeAndValues) {
    // values is the number of floats put in the buffer, chosen apart from the sparsity so that the
    // two can disagree.
    struct Case {
        const char* name;
        SparsityParameters sparsity;
        size_t values;
        const char* error;  // null = valid
    };
    // The tensor is 2 by 4, so valid columns are 0 to 3 and two rows need three segment entries.
    // That makes column 4, the two-entry list {0, 3} and the three-row dense size wrong. In the
    // last case the segments promise one value but no column is listed for it.
    const std::vector<Case> cases = {
            {"valid", CsrRows({0, 2, 3}, {0, 3, 1}, 2), 3, nullptr},
            {"value count", CsrRows({0, 2, 3}, {0, 3, 1}, 2), 4, "stores 3 values"},
            {"index range", CsrRows({0, 2, 3}, {0, 4, 1}, 2), 3, "index 4 is outside"},
            {"segment count", CsrRows({0, 3}, {0, 1, 2}, 2), 3, "segment entries"},
            {"descending", CsrRows({0, 3, 2}, {0, 1, 2}, 2), 2, "not ascending"},
            {"dense size", CsrRows({0, 1, 2, 3}, {0, 1, 2}, 3), 3, "differs from dimension"},
            {"missing indices", CsrRows({0, 1, 1}, {}, 2), 1, "lacks its segments or indices"},
    };
    for (const Case& c : cases) {
        ModelBuilder b;
        // A dense 2 by 4 tensor would need eight floats. With sparsity set, the buffer holds just
        // the stored values, so its size has to be checked against the sparsity data instead of
        // the shape.
        const int t = b.AddConstant<float>({2, 4}, std::vector<float>(c.values, 1.0f));
        b.SetSparsity(t, c.sparsity);
        auto model = Load(b.Build());
        if (c.error == nullptr) {
            ASSERT_TRUE(model.ok()) << c.name << ": " << model.status().message();
            const TensorSpec& spec = (*model)->subgraphs()[0].tensors[0];
            ASSERT_NE(spec.sparsity, nullptr);
            EXPECT_EQ(spec.sparsity->dimMetadata[1].arrayIndices, (std::vector<int32_t>{0, 3, 1}));
        } else {
            ASSERT_FALSE(model.ok()) << c.name;
            EXPECT_NE(model.status().message().find(c.error), std::string::npos)
                    << c.name << ": " << model.status().message();
        }
    }
}

TEST(ModelTest, RefusesWrongIdentifierAndTinyFiles) {
    std::vector<uint8_t> bytes = SampleModel();
    // Bytes 4 to 7 of the file hold the identifier, right after the four-byte root offset.
    bytes[4] = 'X';
    auto model = Load(bytes);
    ASSERT_FALSE(model.ok());
    EXPECT_NE(model.status().message().find("\"TFL3\""), std::string::npos);
    EXPECT_FALSE(Load({}).ok());
    // Seven bytes are one short of the root offset plus identifier, so the loader has to check the
    // length before it looks at the identifier.
    EXPECT_FALSE(Load({1, 2, 3, 4, 'T', 'F', 'L'}).ok());
    EXPECT_FALSE(Model::Load(nullptr).ok());
}

TEST(ModelTest, EveryTruncationFailsCleanly) {
    const std::vector<uint8_t> bytes = SampleModel();
    // The lengths run from zero to one byte less than the full file.
    for (size_t n = 0; n < bytes.size(); ++n) {
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + n);
        auto model = Load(cut);
        // The file may still parse when only trailing padding is cut; it must never crash.
        if (!model.ok()) {
            EXPECT_NE(model.status().message().find("failed to load model"), std::string::npos);
        }
    }
}

// Only test kernels, so that corrupted variants get as far as planning and running.
std::vector<uint8_t> RunnableModel() {
    // Chains three operators: w is scaled into w2, in and w2 give mid, and mid is reshaped from
    // {2, 3} to {3, 2} using the constant shape tensor. The first one depends on constants alone,
    // and the last takes its target shape from file bytes, so corruption can reach both kinds of
    // input.
    ModelBuilder b;
    const int in = b.AddTensor(ElementType::FLOAT32, {2, 3}, "in");
    const int w = b.AddConstant<float>({2, 3}, {1, 2, 3, 4, 5, 6}, "w");
    const int w2 = b.AddTensor(ElementType::FLOAT32, {2, 3}, "w2");
    const int shape = b.AddConstant<int32_t>({2}, {3, 2}, "shape");
    const int mid = b.AddTensor(ElementType::FLOAT32, {2, 3}, "mid");
    const int out = b.AddTensor(ElementType::FLOAT32, {3, 2}, "out");
    b.AddCustomOperator("Scale", {w}, {w2});
    b.AddCustomOperator("Scale", {in, w2}, {mid});
    b.AddCustomOperator("Reshape", {mid, shape}, {out});
    b.SetInputs({in});
    b.SetOutputs({out});
    return b.Build();
}

TEST(ModelTest, CorruptedBytesNeverCrashLoadingOrPlanning) {
    const std::vector<uint8_t> bytes = RunnableModel();
    // The fixed seed gives the same sequence of corruptions on each run, so a crash can be
    // reproduced.
    std::mt19937 rng(1234);
    InterpreterConfig config;
    config.resolver = &testkernels::TestResolver();
    // The caps are 64 MiB for the arena and 16 MiB for a tensor. They keep a corrupted dimension
    // from turning into a huge allocation that would stop the test for the wrong reason.
    config.maxArenaBytes = size_t{1} << 26;
    config.maxTensorBytes = size_t{1} << 24;
    for (int trial = 0; trial < 3000; ++trial) {
        std::vector<uint8_t> corrupted = bytes;
        // One to four positions are overwritten. A position may be drawn twice, or get the value
        // it already had, so some trials change fewer bytes.
        const int flips = 1 + static_cast<int>(rng() % 4);
        for (int f = 0; f < flips; ++f) {
            corrupted[rng() % corrupted.size()] = static_cast<uint8_t>(rng());
        }
        LoadLimits limits;
        // The loader gets the same 16 MiB tensor limit as the interpreter.
        limits.maxTensorBytes = size_t{1} << 24;
        auto model = Model::Load(std::make_shared<const std::vector<uint8_t>>(corrupted), limits);
        // A refusal at any stage is a good outcome and ends the trial. What is tested is that no
        // stage crashes, so nothing is asserted about results.
        if (!model.ok()) continue;
        auto interpreter = Interpreter::Create(*model, config);
        if (!interpreter.ok()) continue;
        // Invoke runs only after a successful allocation, and its own result is ignored because
        // corrupted values may rightly fail or give odd numbers.
        if ((*interpreter)->AllocateTensors().ok()) (void)(*interpreter)->Invoke();
    }
}

}  // namespace
}  // namespace engine::tflite
