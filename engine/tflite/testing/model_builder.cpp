// Serializes ModelBuilder contents with the schema's generated builders.

#include "engine/tflite/testing/model_builder.h"

#include "engine/tflite/model/schema_generated.h"

namespace engine::tflite::testing {

// Collects tensors, buffers, operators and signatures in plain vectors, then turns them into the
// bytes of a model file. The Add methods only append entries and return their position, and those
// positions are the indices the file itself uses, so entries must keep their order. Build runs
// Serialize once, or twice when constant data goes behind the flatbuffer. Serialize creates a
// ModelWriter, which reads the builder's private entries and writes each part bottom-up, children
// before the table that refers to them. Building changes nothing in the builder, so it can be
// repeated.
uint8_t OptionsTypeFor(BuiltinOperator op) {
    switch (op) {
        case BuiltinOperator::CONV_2D:
            return 1;
        case BuiltinOperator::DEPTHWISE_CONV_2D:
            return 2;
        // The three pooling operators share one options table, so they share its index; the
        // reductions and MAXIMUM/MINIMUM below are grouped for the same reason.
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
        // Operators without a case here, CUSTOM among them, get 0. A caller that needs a table for
        // such an operator passes optionsType to AddOperator.
        default:
            return 0;
    }
}

// Appends the entry with buffer 0, meaning no data of its own. AddConstantBytes builds on this and
// sets the buffer afterwards.
int ModelBuilder::AddTensor(ElementType type, Shape shape, std::string name, Quantization q,
        std::vector<int32_t> shapeSignature) {
    TensorEntry t;
    t.type = type;
    t.shape = shape;
    t.name = std::move(name);
    t.quantization = std::move(q);
    t.shapeSignature = std::move(shapeSignature);
    // The name is made before the push, so the number equals the index returned: an unnamed fourth
    // tensor becomes "tensor_3".
    if (t.name.empty()) t.name = "tensor_" + std::to_string(tensors_.size());
    tensors_.push_back(std::move(t));
    return static_cast<int>(tensors_.size() - 1);
}

int ModelBuilder::AddConstantBytes(ElementType type, Shape shape, std::vector<uint8_t> bytes,
        std::string name, Quantization q) {
    const int index = AddTensor(type, shape, std::move(name), std::move(q));
    buffers_.push_back(std::move(bytes));
    // The size is read after the push, which gives the position plus one: the first buffer is
    // number 1. Number 0 belongs to the empty sentinel that ModelWriter::Buffers writes first, so
    // the push and this line must stay in this order.
    tensors_[index].buffer = static_cast<int>(buffers_.size());
    return index;
}

// The tensor must be an index returned by AddTensor or AddConstantBytes, as it is used directly on
// tensors_. A second call replaces the earlier parameters.
void ModelBuilder::SetSparsity(int tensor, SparsityParameters sparsity) {
    tensors_[tensor].sparsity = std::move(sparsity);
}

void ModelBuilder::SetVariable(int tensor, bool variable) {
    tensors_[tensor].isVariable = variable;
}

// Finds or adds the entry for an operator kind and returns its index. Code, custom name and
// version must all match: two ADD operators of version 1 share one entry, while an ADD of version
// 2 gets another.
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
    // The options type is stored even when the options are empty, but ModelWriter::Operator then
    // writes neither of them.
    operators_.push_back({Opcode(op, {}, version), std::move(inputs), std::move(outputs),
            optionsType.value_or(OptionsTypeFor(op)), options, {}});
    return static_cast<int>(operators_.size() - 1);
}

int ModelBuilder::AddCustomOperator(std::string name, std::vector<int32_t> inputs,
        std::vector<int32_t> outputs, std::vector<uint8_t> customOptions) {
    // Custom operators all share the code CUSTOM and are told apart by name in the opcode table.
    // They carry raw bytes instead of a builtin table, hence type 0 and empty options.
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
    // Metadata bytes go into the same list as tensor constants, so they take the next buffer
    // number, again counted from 1, and are also moved behind the flatbuffer when external buffers
    // are on.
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
    // The placeholders must not be 0: a flatbuffer omits a scalar that equals its default, so
    // zeros would make this pass smaller than the final one and the data would start too early.
    const size_t size = Serialize(&offsets).size();
    // Rounds up to a multiple of 16. With a flatbuffer of 1000 bytes the data starts at 1008; a
    // first buffer of 20 bytes takes up 32, so the second one starts at 1040.
    uint64_t at = (size + 15) / 16 * 16;
    for (size_t i = 0; i < buffers_.size(); ++i) {
        offsets[i] = at;
        at += (buffers_[i].size() + 15) / 16 * 16;
    }
    std::vector<uint8_t> file = Serialize(&offsets);
    for (size_t i = 0; i < buffers_.size(); ++i) {
        // Fills the gap up to the buffer's offset with zeros. Offsets grow in list order and each
        // lies at or after the end of the previous data, so this never cuts bytes off. In the
        // example above, the first buffer ends at 1028 and 12 zeros follow.
        file.resize(offsets[i], 0);
        file.insert(file.end(), buffers_[i].begin(), buffers_[i].end());
    }
    return file;
}

// Writes the parts of one model file into a flatbuffer, each from the builder's entries.
class ModelWriter {
public:
    using TensorEntry = ModelBuilder::TensorEntry;
    using OperatorEntry = ModelBuilder::OperatorEntry;
    template <typename T>
    using Offsets = std::vector<flatbuffers::Offset<T>>;

    // Keeps references only, so the builder and the FlatBufferBuilder must outlive the writer.
    ModelWriter(const ModelBuilder& builder, flatbuffers::FlatBufferBuilder& fbb)
            : b_(builder), fbb_(fbb) {}

    // The empty sentinel, then each buffer: inline (16-byte aligned) or at `offsets`.
    Offsets<fb::Buffer> Buffers(const std::vector<uint64_t>* offsets) {
        Offsets<fb::Buffer> buffers;
        // Takes position 0, so that a tensor with buffer 0 refers to an empty buffer and the
        // numbers handed out by the builder match positions in this list.
        buffers.push_back(fb::CreateBuffer(fbb_));
        for (size_t i = 0; i < b_.buffers_.size(); ++i) {
            const auto& bytes = b_.buffers_[i];
            if (offsets != nullptr) {
                // The data field stays null; the offset counts from the start of the file, not of
                // the flatbuffer's data. The size is the true length without padding.
                buffers.push_back(fb::CreateBuffer(fbb_, 0, (*offsets)[i], bytes.size()));
                continue;
            }
            // Must come right before CreateVector with the same length: a flatbuffer grows from
            // back to front, so the padding that aligns the first byte depends on how many bytes
            // follow it.
            fbb_.ForceVectorAlignment(bytes.size(), 1, 16);
            auto data = fbb_.CreateVector(bytes);
            buffers.push_back(fb::CreateBuffer(fbb_, data));
        }
        return buffers;
    }

    // Writes one DimensionMetadata per level, in the order given. A dense level stores just its
    // size; any other format stores size 0 and two index vectors, segments and indices.
    flatbuffers::Offset<fb::SparsityParameters> Sparsity(const SparsityParameters& sparsity) {
        Offsets<fb::DimensionMetadata> levels;
        for (const DimensionMetadata& dm : sparsity.dimMetadata) {
            if (dm.format == DimensionKind::DENSE) {
                levels.push_back(fb::CreateDimensionMetadata(fbb_, 0, dm.denseSize));
            } else {
                auto segments = WriteIndexVector(fbb_, dm.arraySegments);
                auto indices = WriteIndexVector(fbb_, dm.arrayIndices);
                levels.push_back(
                        fb::CreateDimensionMetadata(fbb_, 1, 0, fb::SparseIndexVector::Int32Vector,
                                segments, fb::SparseIndexVector::Int32Vector, indices));
            }
        }
        return fb::CreateSparsityParameters(fbb_, fbb_.CreateVector(sparsity.traversalOrder),
                fbb_.CreateVector(sparsity.blockMap), fbb_.CreateVector(levels));
    }

    flatbuffers::Offset<fb::Tensor> Tensor(const TensorEntry& t) {
        flatbuffers::Offset<fb::QuantizationParameters> quant;
        // Without quantization the offset stays null and the field is left out of the tensor
        // altogether.
        if (t.quantization.IsQuantized()) {
            quant = fb::CreateQuantizationParameters(fbb_, 0, 0,
                    fbb_.CreateVector(t.quantization.scale),
                    fbb_.CreateVector(t.quantization.zeroPoint), 0, 0,
                    t.quantization.quantizedDimension);
        }
        flatbuffers::Offset<fb::SparsityParameters> sparsity;
        if (t.sparsity) sparsity = Sparsity(*t.sparsity);
        auto shape = fbb_.CreateVector(std::vector<int32_t>(t.shape.begin(), t.shape.end()));
        auto name = fbb_.CreateString(t.name);
        flatbuffers::Offset<flatbuffers::Vector<int32_t>> signature;
        // An empty signature is treated as not given, so the field is absent rather than an empty
        // vector.
        if (!t.shapeSignature.empty()) signature = fbb_.CreateVector(t.shapeSignature);
        // From here to Finish no other string, vector or table may be created, because a
        // flatbuffer cannot nest them. That is why every child above is written first and only its
        // offset is added below.
        fb::TensorBuilder tb(fbb_);
        tb.add_shape(shape);
        tb.add_type(static_cast<int8_t>(t.type));
        // Already the number in the file, sentinel included; 0 for tensors without constant data.
        tb.add_buffer(static_cast<uint32_t>(t.buffer));
        tb.add_name(name);
        if (!quant.IsNull()) tb.add_quantization(quant);
        if (t.isVariable) tb.add_is_variable(true);
        if (!sparsity.IsNull()) tb.add_sparsity(sparsity);
        if (!signature.IsNull()) tb.add_shape_signature(signature);
        return tb.Finish();
    }

    flatbuffers::Offset<fb::Operator> Operator(const OperatorEntry& op) {
        auto inputs = fbb_.CreateVector(op.inputs);
        auto outputs = fbb_.CreateVector(op.outputs);
        flatbuffers::Offset<void> options;
        // Runs before the OperatorBuilder starts, since WriteTo opens a table of its own.
        if (!op.options.empty()) options = op.options.WriteTo(fbb_);
        flatbuffers::Offset<flatbuffers::Vector<uint8_t>> custom;
        if (!op.customOptions.empty()) custom = fbb_.CreateVector(op.customOptions);
        fb::OperatorBuilder ob(fbb_);
        ob.add_opcode_index(static_cast<uint32_t>(op.opcode));
        ob.add_inputs(inputs);
        ob.add_outputs(outputs);
        // Type and table are written together or not at all, so an options type passed with empty
        // options does not reach the file.
        if (!options.IsNull()) {
            ob.add_builtin_options_type(op.optionsType);
            // The table was built field by field and has no generated C++ type here. Only the raw
            // offset is carried over; the options type above tells a reader which table it is.
            ob.add_builtin_options(flatbuffers::Offset<fb::AnyTable>(options.o));
        }
        if (!custom.IsNull()) ob.add_custom_options(custom);
        return ob.Finish();
    }

    // Tensors and operators are written in the order they were added, which keeps the indices held
    // by operators, inputs, outputs and signatures valid.
    flatbuffers::Offset<fb::SubGraph> Subgraph() {
        Offsets<fb::Tensor> tensors;
        for (const TensorEntry& t : b_.tensors_) tensors.push_back(Tensor(t));
        Offsets<fb::Operator> operators;
        for (const OperatorEntry& op : b_.operators_) operators.push_back(Operator(op));
        return fb::CreateSubGraph(fbb_, fbb_.CreateVector(tensors), fbb_.CreateVector(b_.inputs_),
                fbb_.CreateVector(b_.outputs_), fbb_.CreateVector(operators),
                fbb_.CreateString("main"));
    }

    Offsets<fb::OperatorCode> OperatorCodes() {
        Offsets<fb::OperatorCode> codes;
        for (const ModelBuilder::OpcodeEntry& c : b_.opcodes_) {
            const int32_t code = static_cast<int32_t>(c.code);
            // The int8 field cannot hold codes above 127, so larger ones are written as 127 and
            // the int32 field has the real value: code 150 gives 127 and 150, code 9 gives 9 and
            // 9.
            const int8_t legacy = static_cast<int8_t>(code < 127 ? code : 127);
            flatbuffers::Offset<flatbuffers::String> custom;
            if (!c.customName.empty()) custom = fbb_.CreateString(c.customName);
            // In legacy mode the int32 field becomes 0 for codes below 127: code 9 gives 9 and 0.
            // Codes from 127 up keep it even then, as the int8 field alone could not identify
            // them.
            codes.push_back(fb::CreateOperatorCode(
                    fbb_, legacy, custom, c.version, b_.legacyOpcodes_ && code < 127 ? 0 : code));
        }
        return codes;
    }

    Offsets<fb::SignatureDef> Signatures() {
        Offsets<fb::SignatureDef> signatures;
        // Turns name and tensor index pairs into a vector of TensorMap tables. The tables are
        // finished before the vector starts, and the order of the pairs is kept.
        auto maps = [&](const std::vector<std::pair<std::string, int32_t>>& entries) {
            Offsets<fb::TensorMap> out;
            for (const auto& [n, index] : entries) {
                out.push_back(fb::CreateTensorMap(
                        fbb_, fbb_.CreateString(n), static_cast<uint32_t>(index)));
            }
            return fbb_.CreateVector(out);
        };
        for (const ModelBuilder::SignatureEntry& s : b_.signatures_) {
            // Both vectors must be complete before the SignatureDef that refers to them is
            // created.
            auto in = maps(s.inputs);
            auto out = maps(s.outputs);
            signatures.push_back(fb::CreateSignatureDef(fbb_, in, out, fbb_.CreateString(s.key)));
        }
        return signatures;
    }

    // The buffer numbers were fixed in AddMetadata and already count the sentinel, so they are
    // written unchanged.
    Offsets<fb::Metadata> Metadata() {
        Offsets<fb::Metadata> metadata;
        for (const auto& [n, buffer] : b_.metadata_) {
            metadata.push_back(
                    fb::CreateMetadata(fbb_, fbb_.CreateString(n), static_cast<uint32_t>(buffer)));
        }
        return metadata;
    }

private:
    const ModelBuilder& b_;
    flatbuffers::FlatBufferBuilder& fbb_;
};

// With null offsets the constant data is stored inline; otherwise there must be one offset per
// entry of buffers_, and only offsets and sizes are written.
std::vector<uint8_t> ModelBuilder::Serialize(const std::vector<uint64_t>* offsets) const {
    flatbuffers::FlatBufferBuilder fbb;
    ModelWriter writer(*this, fbb);
    // Written in the order the file has always had, so files stay byte for byte the same.
    const auto buffers = writer.Buffers(offsets);
    const std::vector<flatbuffers::Offset<fb::SubGraph>> subgraphs = {writer.Subgraph()};
    const auto codes = writer.OperatorCodes();
    const auto signatures = writer.Signatures();
    const auto metadata = writer.Metadata();
    // Metadata and signatures are left out when their lists are empty, while the other vectors are
    // written in any case.
    auto model = fb::CreateModel(fbb, 3, fbb.CreateVector(codes), fbb.CreateVector(subgraphs),
            fbb.CreateString(description_), fbb.CreateVector(buffers), 0,
            metadata.empty() ? 0 : fbb.CreateVector(metadata),
            signatures.empty() ? 0 : fbb.CreateVector(signatures));
    fb::FinishModelBuffer(fbb, model);
    // Copies the finished bytes out, because the FlatBufferBuilder frees its memory when this
    // function returns.
    return {fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize()};
}

}  // namespace engine::tflite::testing
