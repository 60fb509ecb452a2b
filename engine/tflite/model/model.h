// A verified, decoded model file: operator codes, subgraphs, tensors, buffers, signatures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/status.h"
#include "engine/tflite/kernel_api.h"
#include "engine/tflite/model/model_file.h"
#include "engine/tflite/operator_options.h"

namespace engine::tflite {

/// Caps that keep a hostile file from asking for huge amounts of memory or time.
struct LoadLimits {
    size_t maxFileBytes = size_t{1} << 31;
    /// Bytes of any single tensor (from its shape and element type).
    size_t maxTensorBytes = size_t{1} << 30;
    size_t maxTensors = size_t{1} << 20;
    size_t maxOperators = size_t{1} << 20;
    size_t maxSubgraphs = 1024;
    size_t maxBuffers = size_t{1} << 20;
};

struct TensorSpec {
    std::string name;
    ElementType type = ElementType::FLOAT32;
    Shape shape;
    /// Like shape, -1 for dimensions that may change; empty when the file has none.
    std::vector<int32_t> shapeSignature;
    uint32_t buffer = 0;
    /// The constant bytes (empty for activations); borrowed from the model bytes, unaligned.
    std::span<const uint8_t> data;
    Quantization quantization;
    bool isVariable = false;
    /// Set for sparse constants (validated against shape and data).
    std::shared_ptr<const SparsityParameters> sparsity;

    bool HasData() const { return !data.empty(); }
};

struct OperatorSpec {
    uint32_t opcodeIndex = 0;
    std::vector<int32_t> inputs;
    std::vector<int32_t> outputs;
    uint8_t optionsType = 0;
    /// Decoded by the operator's code.
    OperatorOptions options;
    std::span<const uint8_t> customOptions;
};

struct OperatorCodeSpec {
    BuiltinOperator code = BuiltinOperator::ADD;
    std::string customName;
    int32_t version = 1;

    /// "CONV_2D" or the custom name.
    std::string Name() const;
};

struct SubgraphSpec {
    std::string name;
    std::vector<TensorSpec> tensors;
    std::vector<int32_t> inputs;
    std::vector<int32_t> outputs;
    std::vector<OperatorSpec> operators;
};

struct SignatureTensor {
    std::string name;
    int32_t tensorIndex = 0;
};

struct SignatureSpec {
    std::string key;
    uint32_t subgraphIndex = 0;
    std::vector<SignatureTensor> inputs;
    std::vector<SignatureTensor> outputs;
};

struct MetadataSpec {
    std::string name;
    std::span<const uint8_t> data;
};

/// An immutable model. Everything in it has been checked: offsets, vectors and strings are in
/// bounds, indices point at existing entries, constant buffers match their tensors' shapes,
/// quantization and sparsity parameters are consistent. Shared by every interpreter built from
/// it (any thread may read it).
class Model {
public:
    /// Verifies and decodes a model file. Failures are DATA_LOSS / INVALID_ARGUMENT statuses
    /// reading "failed to load model: <where>: <what>".
    static Expected<std::shared_ptr<const Model>> Load(
            std::shared_ptr<const std::vector<uint8_t>> bytes, const LoadLimits& limits = {});
    /// The same for an opened file (mapped, not copied); the model keeps `file` alive.
    static Expected<std::shared_ptr<const Model>> LoadFile(
            std::shared_ptr<const ModelFile> file, const LoadLimits& limits = {});

    uint32_t version() const { return version_; }
    const std::string& description() const { return description_; }
    const std::vector<OperatorCodeSpec>& operatorCodes() const { return operatorCodes_; }
    const std::vector<SubgraphSpec>& subgraphs() const { return subgraphs_; }
    const std::vector<SignatureSpec>& signatures() const { return signatures_; }
    const std::vector<MetadataSpec>& metadata() const { return metadata_; }
    std::span<const uint8_t> bytes() const { return bytes_; }
    /// The mapped file behind the bytes; null when they came from memory.
    const ModelFile* file() const { return file_.get(); }
    /// Null when no signature has that key.
    const SignatureSpec* FindSignature(std::string_view key) const;

private:
    Model() = default;

    // Keeps the bytes alive: one of the two is set.
    std::shared_ptr<const std::vector<uint8_t>> ownedBytes_;
    std::shared_ptr<const ModelFile> file_;
    std::span<const uint8_t> bytes_;
    uint32_t version_ = 0;
    std::string description_;
    std::vector<OperatorCodeSpec> operatorCodes_;
    std::vector<SubgraphSpec> subgraphs_;
    std::vector<SignatureSpec> signatures_;
    std::vector<MetadataSpec> metadata_;

    friend class ModelDecoder;
};

}  // namespace engine::tflite
