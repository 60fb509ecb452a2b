// Writes small model files in code: tensors, constant buffers, a few operators with options,
// signatures. Used by tests (hand-computed results, crafted loader errors), fuzz seeds and
// benchmarks.
//
//     ModelBuilder b;
//     int in = b.AddTensor(ElementType::FLOAT32, {1, 4}, "in");
//     int k = b.AddConstant<float>({1}, {2.f}, "k");
//     int out = b.AddTensor(ElementType::FLOAT32, {1, 4}, "out");
//     b.AddOperator(BuiltinOperator::MUL, {in, k}, {out});
//     b.SetInputs({in});
//     b.SetOutputs({out});
//     std::vector<uint8_t> file = b.Build();
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/tflite/kernel_api.h"
#include "engine/tflite/testing/options_builder.h"
#include "engine/tflite/testing/tensor_values.h"

namespace engine::tflite::testing {

/// Union index of an operator's options table in the file format (0 when it has none).
uint8_t OptionsTypeFor(BuiltinOperator op);

class ModelBuilder {
public:
    /// Adds an activation (or input/output) tensor; returns its index.
    int AddTensor(ElementType type, Shape shape, std::string name = {}, Quantization q = {},
            std::vector<int32_t> shapeSignature = {});
    /// Adds a constant tensor with raw little-endian bytes.
    int AddConstantBytes(ElementType type, Shape shape, std::vector<uint8_t> bytes,
            std::string name = {}, Quantization q = {});
    /// Adds a constant tensor; the element type follows T (uint16_t = FLOAT16 bits) unless given.
    template <typename T>
    int AddConstant(Shape shape, const std::vector<T>& values, std::string name = {},
            Quantization q = {}, std::optional<ElementType> type = std::nullopt) {
        return AddConstantBytes(type.value_or(ElementTypeOf<T>()), shape, ValueBytes(values),
                std::move(name), std::move(q));
    }
    /// Marks a constant as sparse: its bytes are the stored values in traversal order.
    void SetSparsity(int tensor, SparsityParameters sparsity);
    void SetVariable(int tensor, bool variable = true);

    /// Adds a builtin operator. The options union type defaults to the op's own table.
    int AddOperator(BuiltinOperator op, std::vector<int32_t> inputs, std::vector<int32_t> outputs,
            const OptionsBuilder& options = {}, std::optional<uint8_t> optionsType = std::nullopt,
            int32_t version = 1);
    /// Adds a custom operator with raw custom options bytes.
    int AddCustomOperator(std::string name, std::vector<int32_t> inputs,
            std::vector<int32_t> outputs, std::vector<uint8_t> customOptions = {});

    void SetInputs(std::vector<int32_t> inputs) { inputs_ = std::move(inputs); }
    void SetOutputs(std::vector<int32_t> outputs) { outputs_ = std::move(outputs); }
    void AddSignature(std::string key, std::vector<std::pair<std::string, int32_t>> inputs,
            std::vector<std::pair<std::string, int32_t>> outputs);
    void AddMetadata(std::string name, std::vector<uint8_t> bytes);
    void SetDescription(std::string description) { description_ = std::move(description); }
    /// Writes opcodes the way older converters did: only the int8 field, none of the int32.
    void UseLegacyOpcodes(bool legacy) { legacyOpcodes_ = legacy; }
    /// Stores constant data after the flatbuffer, referenced by Buffer.offset / Buffer.size (the
    /// layout of models above 2 GB).
    void UseExternalBuffers(bool external) { externalBuffers_ = external; }

    /// The model file.
    std::vector<uint8_t> Build() const;

private:
    struct TensorEntry {
        ElementType type = ElementType::FLOAT32;
        Shape shape;
        std::string name;
        Quantization quantization;
        std::vector<int32_t> shapeSignature;
        int buffer = 0;  // index into buffers_ + 1; 0 = none
        bool isVariable = false;
        std::optional<SparsityParameters> sparsity;
    };
    struct OperatorEntry {
        int opcode;
        std::vector<int32_t> inputs;
        std::vector<int32_t> outputs;
        uint8_t optionsType;
        OptionsBuilder options;
        std::vector<uint8_t> customOptions;
    };
    struct OpcodeEntry {
        BuiltinOperator code;
        std::string customName;
        int32_t version;
    };
    struct SignatureEntry {
        std::string key;
        std::vector<std::pair<std::string, int32_t>> inputs;
        std::vector<std::pair<std::string, int32_t>> outputs;
    };

    int Opcode(BuiltinOperator code, const std::string& customName, int32_t version);

    std::vector<TensorEntry> tensors_;
    std::vector<std::vector<uint8_t>> buffers_;
    std::vector<OperatorEntry> operators_;
    std::vector<OpcodeEntry> opcodes_;
    std::vector<int32_t> inputs_;
    std::vector<int32_t> outputs_;
    std::vector<SignatureEntry> signatures_;
    std::vector<std::pair<std::string, int>> metadata_;
    std::string description_ = "Orbisnap test model";
    bool legacyOpcodes_ = false;
    bool externalBuffers_ = false;

    // One serialization; `offsets` (when given) are the file offsets of the external buffers.
    std::vector<uint8_t> Serialize(const std::vector<uint64_t>* offsets) const;
    // Writes the parts of the file (model_builder.cpp).
    friend class ModelWriter;
};

}  // namespace engine::tflite::testing
