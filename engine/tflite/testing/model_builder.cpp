// Serializes ModelBuilder contents with the schema's generated builders.

#include "engine/tflite/testing/model_builder.h"

#include "engine/tflite/model/schema_generated.h"

namespace engine::tflite::testing {

uint8_t OptionsTypeFor(BuiltinOperator op) {
    switch (op) {
        case BuiltinOperator::CONV_2D:
            return 1;
        case BuiltinOperator::DEPTHWISE_CONV_2D:
            return 2;
        case BuiltinOperator::AVERAGE_POOL_2D:
        case BuiltinOperator::MAX_POOL_2D:
        case BuiltinOperator::L2_POOL_2D:
            return 5;
        case BuiltinOperator::FULLY_CONNECTED:
            return 8;
        case BuiltinOperator::SOFTMAX:
            return 9;
        case BuiltinOperator::CONCATENATION:
            return 10;
        case BuiltinOperator::ADD:
            return 11;
        case BuiltinOperator::RESIZE_BILINEAR:
            return 15;
        case BuiltinOperator::RESHAPE:
            return 17;
        case BuiltinOperator::SPACE_TO_DEPTH:
            return 19;
        case BuiltinOperator::MUL:
            return 21;
        case BuiltinOperator::PAD:
            return 22;
        case BuiltinOperator::GATHER:
            return 23;
        case BuiltinOperator::BATCH_TO_SPACE_ND:
            return 24;
        case BuiltinOperator::SPACE_TO_BATCH_ND:
            return 25;
        case BuiltinOperator::TRANSPOSE:
            return 26;
        case BuiltinOperator::MEAN:
        case BuiltinOperator::SUM:
        case BuiltinOperator::REDUCE_MAX:
        case BuiltinOperator::REDUCE_MIN:
        case BuiltinOperator::REDUCE_PROD:
            return 27;
        case BuiltinOperator::SUB:
            return 28;
        case BuiltinOperator::DIV:
            return 29;
        case BuiltinOperator::SQUEEZE:
            return 30;
        case BuiltinOperator::STRIDED_SLICE:
            return 32;
        case BuiltinOperator::EXP:
            return 33;
        case BuiltinOperator::SPLIT:
            return 35;
        case BuiltinOperator::CAST:
            return 37;
        case BuiltinOperator::DEQUANTIZE:
            return 38;
        case BuiltinOperator::MAXIMUM:
        case BuiltinOperator::MINIMUM:
            return 39;
        case BuiltinOperator::ARG_MAX:
            return 40;
        case BuiltinOperator::PADV2:
            return 43;
        case BuiltinOperator::SLICE:
            return 48;
        case BuiltinOperator::TRANSPOSE_CONV:
            return 49;
        case BuiltinOperator::EXPAND_DIMS:
            return 52;
        case BuiltinOperator::SHAPE:
            return 55;
        case BuiltinOperator::POW:
            return 56;
        case BuiltinOperator::ARG_MIN:
            return 57;
        case BuiltinOperator::PACK:
            return 59;
        case BuiltinOperator::UNPACK:
            return 64;
        case BuiltinOperator::FLOOR_DIV:
            return 65;
        case BuiltinOperator::FLOOR_MOD:
            return 72;
        case BuiltinOperator::RESIZE_NEAREST_NEIGHBOR:
            return 74;
        case BuiltinOperator::LEAKY_RELU:
            return 75;
        case BuiltinOperator::SQUARED_DIFFERENCE:
            return 76;
        case BuiltinOperator::MIRROR_PAD:
            return 77;
        case BuiltinOperator::SPLIT_V:
            return 79;
        case BuiltinOperator::GATHER_ND:
            return 83;
        case BuiltinOperator::QUANTIZE:
            return 89;
        case BuiltinOperator::HARD_SWISH:
            return 91;
        case BuiltinOperator::DEPTH_TO_SPACE:
            return 94;
        case BuiltinOperator::DENSIFY:
            return 99;
        case BuiltinOperator::BATCH_MATMUL:
            return 101;
        case BuiltinOperator::GELU:
            return 116;
        default:
            return 0;
    }
}

int ModelBuilder::AddTensor(ElementType type, Shape shape, std::string name, Quantization q,
        std::vector<int32_t> shapeSignature) {
    TensorEntry t;
    t.type = type;
    t.shape = shape;
    t.name = std::move(name);
    t.quantization = std::move(q);
    t.shapeSignature = std::move(shapeSignature);
    if (t.name.empty()) t.name = "tensor_" + std::to_string(tensors_.size());
    tensors_.push_back(std::move(t));
    return static_cast<int>(tensors_.size() - 1);
}

int ModelBuilder::AddConstantBytes(ElementType type, Shape shape, std::vector<uint8_t> bytes,
        std::string name, Quantization q) {
    const int index = AddTensor(type, shape, std::move(name), std::move(q));
    buffers_.push_back(std::move(bytes));
    tensors_[index].buffer = static_cast<int>(buffers_.size());
    return index;
}

void ModelBuilder::SetSparsity(int tensor, SparsityParameters sparsity) {
    tensors_[tensor].sparsity = std::move(sparsity);
}

void ModelBuilder::SetVariable(int tensor, bool variable) {
    tensors_[tensor].isVariable = variable;
}

int ModelBuilder::Opcode(BuiltinOperator code, const std::string& customName, int32_t version) {
    for (size_t i = 0; i < opcodes_.size(); ++i) {
        if (opcodes_[i].code == code && opcodes_[i].customName == customName &&
                opcodes_[i].version == version) {
            return static_cast<int>(i);
        }
    }
    opcodes_.push_back({code, customName, version});
    return static_cast<int>(opcodes_.size() - 1);
}

int ModelBuilder::AddOperator(BuiltinOperator op, std::vector<int32_t> inputs,
        std::vector<int32_t> outputs, const OptionsBuilder& options,
        std::optional<uint8_t> optionsType, int32_t version) {
    operators_.push_back({Opcode(op, {}, version), std::move(inputs), std::move(outputs),
            optionsType.value_or(OptionsTypeFor(op)), options, {}});
    return static_cast<int>(operators_.size() - 1);
}

int ModelBuilder::AddCustomOperator(std::string name, std::vector<int32_t> inputs,
        std::vector<int32_t> outputs, std::vector<uint8_t> customOptions) {
    operators_.push_back({Opcode(BuiltinOperator::CUSTOM, name, 1), std::move(inputs),
            std::move(outputs), 0, {}, std::move(customOptions)});
    return static_cast<int>(operators_.size() - 1);
}

void ModelBuilder::AddSignature(std::string key,
        std::vector<std::pair<std::string, int32_t>> inputs,
        std::vector<std::pair<std::string, int32_t>> outputs) {
    signatures_.push_back({std::move(key), std::move(inputs), std::move(outputs)});
}

void ModelBuilder::AddMetadata(std::string name, std::vector<uint8_t> bytes) {
    buffers_.push_back(std::move(bytes));
    metadata_.push_back({std::move(name), static_cast<int>(buffers_.size())});
}

namespace {

// An empty list is written as a missing table (its union type still set), as crafted files do.
flatbuffers::Offset<void> WriteIndexVector(
        flatbuffers::FlatBufferBuilder& fbb, const std::vector<int32_t>& values) {
    if (values.empty()) return 0;
    return fb::CreateInt32Vector(fbb, fbb.CreateVector(values)).Union();
}

}  // namespace

std::vector<uint8_t> ModelBuilder::Build() const {
    if (!externalBuffers_) return Serialize(nullptr);
    // The flatbuffer's size does not depend on the offset values (fixed-size fields), so a first
    // pass with placeholders gives the place where the data starts.
    std::vector<uint64_t> offsets(buffers_.size(), 2);
    const size_t size = Serialize(&offsets).size();
    uint64_t at = (size + 15) / 16 * 16;
    for (size_t i = 0; i < buffers_.size(); ++i) {
        offsets[i] = at;
        at += (buffers_[i].size() + 15) / 16 * 16;
    }
    std::vector<uint8_t> file = Serialize(&offsets);
    for (size_t i = 0; i < buffers_.size(); ++i) {
        file.resize(offsets[i], 0);
        file.insert(file.end(), buffers_[i].begin(), buffers_[i].end());
    }
    return file;
}

std::vector<uint8_t> ModelBuilder::Serialize(const std::vector<uint64_t>* offsets) const {
    flatbuffers::FlatBufferBuilder fbb;

    std::vector<flatbuffers::Offset<fb::Buffer>> buffers;
    buffers.push_back(fb::CreateBuffer(fbb));  // the empty sentinel
    for (size_t i = 0; i < buffers_.size(); ++i) {
        const auto& bytes = buffers_[i];
        if (offsets != nullptr) {
            buffers.push_back(fb::CreateBuffer(fbb, 0, (*offsets)[i], bytes.size()));
            continue;
        }
        fbb.ForceVectorAlignment(bytes.size(), 1, 16);
        auto data = fbb.CreateVector(bytes);
        buffers.push_back(fb::CreateBuffer(fbb, data));
    }

    std::vector<flatbuffers::Offset<fb::Tensor>> tensors;
    for (const TensorEntry& t : tensors_) {
        flatbuffers::Offset<fb::QuantizationParameters> quant;
        if (t.quantization.IsQuantized()) {
            quant = fb::CreateQuantizationParameters(fbb, 0, 0,
                    fbb.CreateVector(t.quantization.scale),
                    fbb.CreateVector(t.quantization.zeroPoint), 0, 0,
                    t.quantization.quantizedDimension);
        }
        flatbuffers::Offset<fb::SparsityParameters> sparsity;
        if (t.sparsity) {
            std::vector<flatbuffers::Offset<fb::DimensionMetadata>> levels;
            for (const DimensionMetadata& dm : t.sparsity->dimMetadata) {
                if (dm.format == DimensionKind::DENSE) {
                    levels.push_back(fb::CreateDimensionMetadata(fbb, 0, dm.denseSize));
                } else {
                    auto segments = WriteIndexVector(fbb, dm.arraySegments);
                    auto indices = WriteIndexVector(fbb, dm.arrayIndices);
                    levels.push_back(fb::CreateDimensionMetadata(fbb, 1, 0,
                            fb::SparseIndexVector::Int32Vector, segments,
                            fb::SparseIndexVector::Int32Vector, indices));
                }
            }
            sparsity =
                    fb::CreateSparsityParameters(fbb, fbb.CreateVector(t.sparsity->traversalOrder),
                            fbb.CreateVector(t.sparsity->blockMap), fbb.CreateVector(levels));
        }
        auto shape = fbb.CreateVector(std::vector<int32_t>(t.shape.begin(), t.shape.end()));
        auto name = fbb.CreateString(t.name);
        flatbuffers::Offset<flatbuffers::Vector<int32_t>> signature;
        if (!t.shapeSignature.empty()) signature = fbb.CreateVector(t.shapeSignature);
        fb::TensorBuilder tb(fbb);
        tb.add_shape(shape);
        tb.add_type(static_cast<int8_t>(t.type));
        tb.add_buffer(static_cast<uint32_t>(t.buffer));
        tb.add_name(name);
        if (!quant.IsNull()) tb.add_quantization(quant);
        if (t.isVariable) tb.add_is_variable(true);
        if (!sparsity.IsNull()) tb.add_sparsity(sparsity);
        if (!signature.IsNull()) tb.add_shape_signature(signature);
        tensors.push_back(tb.Finish());
    }

    std::vector<flatbuffers::Offset<fb::Operator>> operators;
    for (const OperatorEntry& op : operators_) {
        auto inputs = fbb.CreateVector(op.inputs);
        auto outputs = fbb.CreateVector(op.outputs);
        flatbuffers::Offset<void> options;
        if (!op.options.empty()) options = op.options.WriteTo(fbb);
        flatbuffers::Offset<flatbuffers::Vector<uint8_t>> custom;
        if (!op.customOptions.empty()) custom = fbb.CreateVector(op.customOptions);
        fb::OperatorBuilder ob(fbb);
        ob.add_opcode_index(static_cast<uint32_t>(op.opcode));
        ob.add_inputs(inputs);
        ob.add_outputs(outputs);
        if (!options.IsNull()) {
            ob.add_builtin_options_type(op.optionsType);
            ob.add_builtin_options(flatbuffers::Offset<fb::AnyTable>(options.o));
        }
        if (!custom.IsNull()) ob.add_custom_options(custom);
        operators.push_back(ob.Finish());
    }

    auto subgraph = fb::CreateSubGraph(fbb, fbb.CreateVector(tensors), fbb.CreateVector(inputs_),
            fbb.CreateVector(outputs_), fbb.CreateVector(operators), fbb.CreateString("main"));

    std::vector<flatbuffers::Offset<fb::OperatorCode>> codes;
    for (const OpcodeEntry& c : opcodes_) {
        const int32_t code = static_cast<int32_t>(c.code);
        const int8_t legacy = static_cast<int8_t>(code < 127 ? code : 127);
        flatbuffers::Offset<flatbuffers::String> custom;
        if (!c.customName.empty()) custom = fbb.CreateString(c.customName);
        codes.push_back(fb::CreateOperatorCode(
                fbb, legacy, custom, c.version, legacyOpcodes_ && code < 127 ? 0 : code));
    }

    std::vector<flatbuffers::Offset<fb::SignatureDef>> signatures;
    for (const SignatureEntry& s : signatures_) {
        auto maps = [&](const std::vector<std::pair<std::string, int32_t>>& entries) {
            std::vector<flatbuffers::Offset<fb::TensorMap>> out;
            for (const auto& [n, index] : entries) {
                out.push_back(fb::CreateTensorMap(
                        fbb, fbb.CreateString(n), static_cast<uint32_t>(index)));
            }
            return fbb.CreateVector(out);
        };
        auto in = maps(s.inputs);
        auto out = maps(s.outputs);
        signatures.push_back(fb::CreateSignatureDef(fbb, in, out, fbb.CreateString(s.key)));
    }
    std::vector<flatbuffers::Offset<fb::Metadata>> metadata;
    for (const auto& [n, buffer] : metadata_) {
        metadata.push_back(
                fb::CreateMetadata(fbb, fbb.CreateString(n), static_cast<uint32_t>(buffer)));
    }

    std::vector<flatbuffers::Offset<fb::SubGraph>> subgraphs = {subgraph};
    auto model = fb::CreateModel(fbb, 3, fbb.CreateVector(codes), fbb.CreateVector(subgraphs),
            fbb.CreateString(description_), fbb.CreateVector(buffers), 0,
            metadata.empty() ? 0 : fbb.CreateVector(metadata),
            signatures.empty() ? 0 : fbb.CreateVector(signatures));
    fb::FinishModelBuffer(fbb, model);
    return {fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize()};
}

}  // namespace engine::tflite::testing
