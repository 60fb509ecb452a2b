// Writes the fuzzer's seed corpus: tiny models covering the loader's features (options,
// quantization, float16 and sparse weights, custom options, signatures, legacy opcodes).

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "engine/tflite/testing/model_builder.h"

namespace {

using namespace engine::tflite;
using testing::ModelBuilder;
using testing::OptionsBuilder;

// Builds seven tiny models in memory and writes each to its own file in the directory given on the
// command line. Each builder function adds tensors and constants first, because operators, inputs
// and outputs refer to them by the indices those calls return. Operators are added in the order
// data flows, and Build comes last to give the file's bytes. The declared shapes are worked out by
// hand, so changing a filter, stride or input means recomputing the tensors after it.
std::vector<uint8_t> AddModel() {
    ModelBuilder b;
    const int x = b.AddTensor(ElementType::FLOAT32, {1, 2, 2, 1}, "x");
    const int k = b.AddConstant<float>({1}, {0.5f}, "k");
    const int y = b.AddTensor(ElementType::FLOAT32, {1, 2, 2, 1}, "y");
    b.AddOperator(BuiltinOperator::ADD, {x, k}, {y}, OptionsBuilder().Enum(0, 1));
    b.SetInputs({x});
    b.SetOutputs({y});
    b.AddSignature("serving_default", {{"x", x}}, {{"y", y}});
    return b.Build();
}

std::vector<uint8_t> ConvModel() {
    ModelBuilder b;
    const int x = b.AddTensor(ElementType::FLOAT32, {1, 4, 4, 2}, "x");
    // Three output channels, a 3 x 3 window and two input channels make 54 weights.
    const int w = b.AddConstant<float>({3, 3, 3, 2}, std::vector<float>(54, 0.25f), "w");
    const int bias = b.AddConstant<float>({3}, {0.f, 1.f, -1.f}, "b");
    const int c = b.AddTensor(ElementType::FLOAT32, {1, 2, 2, 3}, "c");
    // One 3 x 3 window for each of the three channels, hence 27 weights.
    const int dw = b.AddConstant<float>({1, 3, 3, 3}, std::vector<float>(27, 0.1f), "dw");
    const int y = b.AddTensor(ElementType::FLOAT32, {1, 2, 2, 3}, "y");
    const int pooled = b.AddTensor(ElementType::FLOAT32, {1, 1, 1, 3}, "pooled");
    // Stride 2 with padded edges takes 4 x 4 to 2 x 2; without padding a 3 x 3 window would leave
    // 1 x 1.
    b.AddOperator(BuiltinOperator::CONV_2D, {x, w, bias}, {c},
            OptionsBuilder().Enum(0, 0).Int(1, 2).Int(2, 2).Enum(3, 3));
    // The -1 stands in the place of the bias, which this operator leaves out.
    b.AddOperator(BuiltinOperator::DEPTHWISE_CONV_2D, {c, dw, -1}, {y},
            OptionsBuilder().Enum(0, 0).Int(1, 1).Int(2, 1).Int(3, 1));
    // The 2 x 2 window covers the whole picture, leaving one value per channel.
    b.AddOperator(BuiltinOperator::AVERAGE_POOL_2D, {y}, {pooled},
            OptionsBuilder().Enum(0, 1).Int(1, 2).Int(2, 2).Int(3, 2).Int(4, 2));
    b.SetInputs({x});
    b.SetOutputs({pooled});
    return b.Build();
}

// A pruned 1 x 1 convolution (a quarter of its weights non-zero, the fast path's sparse kernel)
// summed with its input, then a 2 x 2 max pool.
std::vector<uint8_t> PrunedConvModel() {
    ModelBuilder b;
    const int x = b.AddTensor(ElementType::FLOAT32, {1, 4, 4, 8}, "x");
    std::vector<float> weights(64, 0.0f);
    // Sets 16 of 64 weights. Rows are eight long, so each output channel reads input channels 0
    // and 4 only: a pixel of all ones gives 0.5 + 0.5 + 0.1 = 1.1.
    for (size_t i = 0; i < weights.size(); i += 4) weights[i] = 0.5f;
    const int w = b.AddConstant<float>({8, 1, 1, 8}, weights, "w");
    const int bias = b.AddConstant<float>({8}, std::vector<float>(8, 0.1f), "b");
    const int c = b.AddTensor(ElementType::FLOAT32, {1, 4, 4, 8}, "c");
    const int sum = b.AddTensor(ElementType::FLOAT32, {1, 4, 4, 8}, "sum");
    const int pooled = b.AddTensor(ElementType::FLOAT32, {1, 2, 2, 8}, "pooled");
    b.AddOperator(BuiltinOperator::CONV_2D, {x, w, bias}, {c},
            OptionsBuilder().Enum(0, 0).Int(1, 1).Int(2, 1).Enum(3, 3));
    // The sum needs the convolution to keep the input's shape, which is why it has eight filters
    // and stride 1.
    b.AddOperator(BuiltinOperator::ADD, {c, x}, {sum}, OptionsBuilder().Enum(0, 1));
    b.AddOperator(BuiltinOperator::MAX_POOL_2D, {sum}, {pooled},
            OptionsBuilder().Enum(0, 1).Int(1, 2).Int(2, 2).Int(3, 2).Int(4, 2));
    b.SetInputs({x});
    b.SetOutputs({pooled});
    return b.Build();
}

std::vector<uint8_t> QuantizedModel() {
    ModelBuilder b;
    const int x = b.AddTensor(ElementType::UINT8, {1, 8}, "x", testing::QuantParams(0.5f, 128));
    // One scale for each of the four output rows: a stored 3 means 0.3 in the first row and 1.2 in
    // the last.
    const int w = b.AddConstant<int8_t>({4, 8}, std::vector<int8_t>(32, 3), "w",
            testing::PerChannelParams({0.1f, 0.2f, 0.3f, 0.4f}, {0, 0, 0, 0}, 0));
    const int xi = b.AddTensor(ElementType::INT8, {1, 8}, "xi", testing::QuantParams(0.5f, 0));
    const int fc = b.AddTensor(ElementType::INT8, {1, 4}, "fc", testing::QuantParams(0.25f, -3));
    // Scale 1/256 with zero point -128 spreads the int8 range over 0 to 255/256, which suits
    // probabilities.
    const int sm =
            b.AddTensor(ElementType::INT8, {1, 4}, "sm", testing::QuantParams(1.f / 256, -128));
    // Both sides have scale 0.5, so only the zero point moves: 130 stands for 1.0 and becomes 2.
    b.AddOperator(BuiltinOperator::QUANTIZE, {x}, {xi});
    b.AddOperator(BuiltinOperator::FULLY_CONNECTED, {xi, w, -1}, {fc}, OptionsBuilder().Enum(0, 1));
    b.AddOperator(BuiltinOperator::SOFTMAX, {fc}, {sm}, OptionsBuilder().Float(0, 1.0f));
    b.SetInputs({x});
    b.SetOutputs({sm});
    return b.Build();
}

std::vector<uint8_t> Float16SparseModel() {
    ModelBuilder b;
    SparsityParameters s;
    s.traversalOrder = {0, 1};
    DimensionMetadata dense;
    dense.format = DimensionKind::DENSE;
    dense.denseSize = 2;
    DimensionMetadata csr;
    csr.format = DimensionKind::SPARSE_CSR;
    // Row r owns the entries from segment r up to segment r + 1: row 0 has one, in column 2, and
    // row 1 has two, in columns 0 and 3. The last segment must equal the number of stored values.
    csr.arraySegments = {0, 1, 3};
    csr.arrayIndices = {2, 0, 3};
    s.dimMetadata = {dense, csr};
    // Half floats 1, 2 and -2, stored without the zeros. Expanded, the rows are 0 0 1 0 and 2 0 0
    // -2.
    const int sparse = b.AddConstant<uint16_t>({2, 4}, {0x3C00, 0x4000, 0xC000}, "w16");
    b.SetSparsity(sparse, s);
    const int dense16 = b.AddTensor(ElementType::FLOAT16, {2, 4}, "dense16");
    const int w = b.AddTensor(ElementType::FLOAT32, {2, 4}, "w");
    const int x = b.AddTensor(ElementType::FLOAT32, {2, 4}, "x");
    const int y = b.AddTensor(ElementType::FLOAT32, {2, 4}, "y");
    const int shape = b.AddConstant<int32_t>({2}, {4, 2}, "shape");
    const int z = b.AddTensor(ElementType::FLOAT32, {4, 2}, "z");
    // The weights are expanded while still float16, then widened to float32, before the
    // multiplication can use them.
    b.AddOperator(BuiltinOperator::DENSIFY, {sparse}, {dense16});
    b.AddOperator(BuiltinOperator::DEQUANTIZE, {dense16}, {w});
    b.AddOperator(BuiltinOperator::MUL, {x, w}, {y});
    b.AddOperator(BuiltinOperator::RESHAPE, {y, shape}, {z});
    b.SetInputs({x});
    b.SetOutputs({z});
    b.UseLegacyOpcodes(true);
    return b.Build();
}

std::vector<uint8_t> CustomModel() {
    ModelBuilder b;
    const int x = b.AddTensor(ElementType::FLOAT32, {1, 2, 2, 2}, "x");
    // Each side doubles from 2 to 4 while two channels become one, so the filter holds 1 x 2 x 2 x
    // 2 = 8 weights and the bias a single value.
    const int w = b.AddConstant<float>({1, 2, 2, 2}, std::vector<float>(8, 0.5f), "w");
    const int bias = b.AddConstant<float>({1}, {0.1f}, "b");
    const int y = b.AddTensor(ElementType::FLOAT32, {1, 4, 4, 1}, "y");
    b.AddCustomOperator(
            "Convolution2DTransposeBias", {x, w, bias}, {y}, {1, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0});
    b.SetInputs({x});
    b.SetOutputs({y});
    return b.Build();
}

std::vector<uint8_t> ShapeArithmeticModel() {
    ModelBuilder b;
    // The last list marks the first three dimensions as variable, so the values computed below
    // depend on the size the input really has.
    const int x = b.AddTensor(ElementType::FLOAT32, {1, 3, 3, 1}, "x", {}, {-1, -1, -1, 1});
    const int shape = b.AddTensor(ElementType::INT32, {4}, "shape");
    const int begin = b.AddConstant<int32_t>({1}, {1}, "begin");
    const int end = b.AddConstant<int32_t>({1}, {2}, "end");
    const int strides = b.AddConstant<int32_t>({1}, {1}, "strides");
    const int h = b.AddTensor(ElementType::INT32, {}, "h");
    const int two = b.AddConstant<int32_t>({}, {2}, "two");
    const int m = b.AddTensor(ElementType::INT32, {}, "m");
    const int packed = b.AddTensor(ElementType::INT32, {2}, "packed");
    b.AddOperator(BuiltinOperator::SHAPE, {x}, {shape}, OptionsBuilder().Enum(0, 2));
    // Takes element 1 of the shape, the height. The option drops the sliced axis, so h is a
    // scalar, as PACK needs to give two elements.
    b.AddOperator(BuiltinOperator::STRIDED_SLICE, {shape, begin, end, strides}, {h},
            OptionsBuilder().Int(4, 1));
    b.AddOperator(BuiltinOperator::FLOOR_MOD, {h, two}, {m});
    // For the declared input, h is 3 and m is 3 mod 2 = 1, so the result is 3, 1.
    b.AddOperator(BuiltinOperator::PACK, {h, m}, {packed}, OptionsBuilder().Int(0, 2).Int(1, 0));
    b.SetInputs({x});
    b.SetOutputs({packed});
    return b.Build();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: tflite_fuzz_seeds OUTPUT_DIR\n";
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    // An existing directory is accepted, and files of the same names are overwritten.
    std::filesystem::create_directories(dir);
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> seeds = {
            {"add.tflite", AddModel()}, {"conv.tflite", ConvModel()},
            {"pruned_conv.tflite", PrunedConvModel()}, {"quantized.tflite", QuantizedModel()},
            {"float16_sparse.tflite", Float16SparseModel()}, {"custom.tflite", CustomModel()},
            {"shape_arithmetic.tflite", ShapeArithmeticModel()}};
    for (const auto& [name, bytes] : seeds) {
        // Binary mode keeps the platform from translating bytes that look like line ends.
        std::ofstream out(dir / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            std::cerr << "cannot write " << (dir / name) << "\n";
            return 1;
        }
    }
    return 0;
}
