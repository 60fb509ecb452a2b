// Model loading: flatbuffer verification, then semantic checks on every table used.

#include "engine/tflite/model/model.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/tflite/model/schema_generated.h"

namespace engine::tflite {

// Turns the bytes of a TFLite flatbuffer into a Model, or into a Status that names the place that
// failed. Load and LoadFile create the Model, make it hold on to its bytes and run a ModelDecoder
// over it. The decoder verifies the flatbuffer structure once, then walks the tables and checks
// the values the verifier knows nothing about, such as indices, sizes and enum codes. Large data
// is not copied: constants, custom options and metadata are views into the file bytes. The first
// error ends the load and the partly filled Model is dropped.
std::string OperatorCodeSpec::Name() const {
    if (code == BuiltinOperator::CUSTOM) return customName;
    return BuiltinOperatorName(code);
}

// Linear search that returns a pointer into the model's own list, so it must not outlive the
// Model. Loading does not reject duplicate keys; the first match wins. Null means no such
// signature.
const SignatureSpec* Model::FindSignature(std::string_view key) const {
    for (const SignatureSpec& s : signatures_) {
        if (s.key == key) return &s;
    }
    return nullptr;
}

namespace {

Status LoadError(const std::string& where, const std::string& what) {
    return DataLoss("failed to load model: " + where + ": " + what);
}

// An absent string and an empty one both come back empty, so callers cannot tell them apart. The
// check for unnamed custom operators relies on this.
std::string Str(const flatbuffers::String* s) {
    return s == nullptr ? std::string() : s->str();
}

// Copies the raw little-endian elements: the verifier only guarantees 4-byte alignment of a
// vector, so 8-byte elements may be misaligned in a hostile file.
template <typename T>
std::vector<T> ToVector(const flatbuffers::Vector<T>* v) {
    // An absent vector reads as an empty one; callers that need to tell the two apart must test
    // the pointer themselves.
    if (v == nullptr) return {};
    std::vector<T> out(v->size());
    // The guard matters because data() of an empty vector may be null, which memcpy does not allow
    // even for zero bytes. Copying raw bytes gives the right values on a little-endian host only.
    if (!out.empty()) std::memcpy(out.data(), v->Data(), out.size() * sizeof(T));
    return out;
}

std::string DimsToString(std::span<const int32_t> dims) {
    std::string s = "[";
    for (size_t i = 0; i < dims.size(); ++i) {
        if (i > 0) s += ',';
        s += std::to_string(dims[i]);
    }
    return s + "]";
}

}  // namespace

// Meant for a single Decode on a fresh Model: the stages append to the model's lists and add to
// running totals, so a second run would duplicate entries. The model and the limits are held by
// reference and must outlive the decoder.
class ModelDecoder {
public:
    ModelDecoder(Model& model, const LoadLimits& limits) : model_(model), limits_(limits) {}

    Status Decode() {
        const std::span<const uint8_t> bytes = model_.bytes_;
        // A flatbuffer opens with a 4-byte root offset and a 4-byte identifier. This test has to
        // come before the memcmp below, which reads bytes 4 to 7.
        if (bytes.size() < 8) return LoadError("file", "shorter than a model header (8 bytes)");
        if (bytes.size() > limits_.maxFileBytes) {
            return LoadError("file", std::to_string(bytes.size()) + " bytes is above the limit");
        }
        if (std::memcmp(bytes.data() + 4, "TFL3", 4) != 0) {
            return LoadError("file header", "file identifier is not \"TFL3\"");
        }
        // Every table starts 4-aligned; the verifier checks alignment relative to the buffer.
        flatbuffers::Verifier::Options options;
        // The verifier recurses through nested tables and may reach a shared table more than once.
        // The depth limit bounds its stack use and the table limit its total work, whatever the
        // offsets in the file say.
        options.max_depth = 64;
        options.max_tables = 50'000'000;
        options.check_alignment = true;
        flatbuffers::Verifier verifier(bytes.data(), bytes.size(), options);
        if (!fb::VerifyModelBuffer(verifier)) {
            return LoadError("file",
                    "the flatbuffer structure is malformed or truncated "
                    "(an offset, vector or string is out of bounds)");
        }
        // The generated accessors do no bounds checks of their own, so root_ is set only once the
        // verifier has accepted the buffer. Anything read through it still needs its value
        // checked.
        root_ = fb::GetModel(bytes.data());
        model_.version_ = root_->version();
        model_.description_ = Str(root_->description());

        // The order is fixed by what each stage looks up: tensors and metadata index buffers_,
        // operators index the operator codes, and signatures need the tensor counts of the decoded
        // subgraphs.
        RETURN_IF_ERROR(DecodeBuffers());
        RETURN_IF_ERROR(DecodeOperatorCodes());
        RETURN_IF_ERROR(DecodeSubgraphs());
        RETURN_IF_ERROR(DecodeSignatures());
        RETURN_IF_ERROR(DecodeMetadata());
        return Status::Ok();
    }

private:
    const uint8_t* base() const { return model_.bytes_.data(); }
    size_t size() const { return model_.bytes_.size(); }

    // Fills buffers_ with one view per table entry, at the same index, so that tensors and
    // metadata can refer to it by number. A null entry or one without data keeps its slot as an
    // empty view.
    Status DecodeBuffers() {
        const auto* buffers = root_->buffers();
        if (buffers == nullptr) return Status::Ok();
        if (buffers->size() > limits_.maxBuffers) {
            return LoadError(
                    "buffers", std::to_string(buffers->size()) + " buffers is above the limit");
        }
        buffers_.resize(buffers->size());
        for (uint32_t i = 0; i < buffers->size(); ++i) {
            const fb::Buffer* b = buffers->Get(i);
            if (b == nullptr) continue;
            const std::string where = "buffer " + std::to_string(i);
            // Offsets 0 and 1 both count as no external data. Only a larger one selects the bytes
            // stored outside the flatbuffer, and then inline data as well is refused, as it would
            // be unclear which to use.
            if (b->offset() > 1) {
                const uint64_t offset = b->offset();
                const uint64_t length = b->size();
                if (b->data() != nullptr && b->data()->size() > 0) {
                    return LoadError(where, "has both inline data and an external offset");
                }
                // Compares by subtraction because offset + length can wrap around 64 bits. In a
                // 100-byte file, offset 90 with length 20 fails as 20 > 10; offset 90 with length
                // 2^64 - 80 would add up to 10 and pass a plain sum test. The first comparison
                // keeps the subtraction from going below zero.
                if (offset > size() || length > size() - offset) {
                    return LoadError(where,
                            "external data at offset " + std::to_string(offset) + " with " +
                                    std::to_string(length) + " bytes lies outside the file");
                }
                buffers_[i] = {base() + offset, static_cast<size_t>(length)};
            } else if (b->data() != nullptr) {
                buffers_[i] = {b->data()->data(), b->data()->size()};
            }
        }
        return Status::Ok();
    }

    Status DecodeOperatorCodes() {
        const auto* codes = root_->operator_codes();
        if (codes == nullptr) return Status::Ok();
        for (uint32_t i = 0; i < codes->size(); ++i) {
            const fb::OperatorCode* c = codes->Get(i);
            OperatorCodeSpec spec;
            if (c != nullptr) {
                // The deprecated field is 8 bits wide and cannot hold codes above 127, so the
                // larger of the two fields is the real code: 0 and 3 give 3, while 150 and 127
                // give 150.
                const int32_t code =
                        std::max<int32_t>(c->builtin_code(), c->deprecated_builtin_code());
                if (code < 0) {
                    return LoadError("operator code " + std::to_string(i),
                            "negative builtin code " + std::to_string(code));
                }
                spec.code = static_cast<BuiltinOperator>(code);
                spec.customName = Str(c->custom_code());
                spec.version = c->version();
                // A custom operator is identified by its name alone, so an empty one could not be
                // matched to anything.
                if (spec.code == BuiltinOperator::CUSTOM && spec.customName.empty()) {
                    return LoadError(
                            "operator code " + std::to_string(i), "custom operator without a name");
                }
            }
            // A null entry still adds a default spec. Skipping it would shift the later codes, and
            // operators refer to them by position.
            model_.operatorCodes_.push_back(std::move(spec));
        }
        return Status::Ok();
    }

    Status DecodeSubgraphs() {
        const auto* subgraphs = root_->subgraphs();
        // Unlike the other top-level lists, this one may not be absent or empty.
        if (subgraphs == nullptr || subgraphs->size() == 0) {
            return LoadError("model", "has no subgraph");
        }
        if (subgraphs->size() > limits_.maxSubgraphs) {
            return LoadError(
                    "model", std::to_string(subgraphs->size()) + " subgraphs is above the limit");
        }
        for (uint32_t s = 0; s < subgraphs->size(); ++s) {
            SubgraphSpec spec;
            RETURN_IF_ERROR(DecodeSubgraph(s, subgraphs->Get(s), spec));
            model_.subgraphs_.push_back(std::move(spec));
        }
        return Status::Ok();
    }

    Status DecodeSubgraph(uint32_t s, const fb::SubGraph* g, SubgraphSpec& spec) {
        const std::string where = "subgraph " + std::to_string(s);
        if (g == nullptr) return LoadError(where, "missing");
        spec.name = Str(g->name());
        const auto* tensors = g->tensors();
        const size_t tensorCount = tensors == nullptr ? 0 : tensors->size();
        // The total runs across all subgraphs, so many small ones cannot get past the limit
        // together. It is tested before this subgraph's tensors are decoded.
        totalTensors_ += tensorCount;
        if (totalTensors_ > limits_.maxTensors) {
            return LoadError(where, "tensor count is above the limit");
        }
        for (uint32_t t = 0; t < tensorCount; ++t) {
            TensorSpec ts;
            RETURN_IF_ERROR(
                    DecodeTensor(where + ", tensor " + std::to_string(t), tensors->Get(t), ts));
            spec.tensors.push_back(std::move(ts));
        }
        const int32_t count = static_cast<int32_t>(tensorCount);
        // Copies an index list and checks each entry against this subgraph's tensor count, so
        // later code can index spec.tensors directly. With 5 tensors, 0 to 4 pass. ABSENT_TENSOR
        // passes only where allowAbsent is set, which is for operator inputs, where it marks an
        // optional input left out.
        auto checkIndices = [&](const flatbuffers::Vector<int32_t>* v, const std::string& what,
                                    bool allowAbsent, std::vector<int32_t>& out) -> Status {
            out = ToVector(v);
            for (size_t i = 0; i < out.size(); ++i) {
                const int32_t idx = out[i];
                if ((idx == ABSENT_TENSOR && allowAbsent) || (idx >= 0 && idx < count)) continue;
                return LoadError(what,
                        "entry " + std::to_string(i) + " refers to tensor " + std::to_string(idx) +
                                " of " + std::to_string(count));
            }
            return Status::Ok();
        };
        RETURN_IF_ERROR(checkIndices(g->inputs(), where + " inputs", false, spec.inputs));
        RETURN_IF_ERROR(checkIndices(g->outputs(), where + " outputs", false, spec.outputs));

        const auto* ops = g->operators();
        const size_t opCount = ops == nullptr ? 0 : ops->size();
        totalOperators_ += opCount;
        if (totalOperators_ > limits_.maxOperators) {
            return LoadError(where, "operator count is above the limit");
        }
        for (uint32_t o = 0; o < opCount; ++o) {
            const std::string opWhere = where + ", operator " + std::to_string(o);
            const fb::Operator* op = ops->Get(o);
            if (op == nullptr) return LoadError(opWhere, "missing");
            OperatorSpec os;
            os.opcodeIndex = op->opcode_index();
            // Checked here because the code at this index is looked up below to decode the
            // options.
            if (os.opcodeIndex >= model_.operatorCodes_.size()) {
                return LoadError(opWhere,
                        "opcode index " + std::to_string(os.opcodeIndex) + " is past the " +
                                std::to_string(model_.operatorCodes_.size()) + " operator codes");
            }
            RETURN_IF_ERROR(checkIndices(op->inputs(), opWhere + " inputs", true, os.inputs));
            RETURN_IF_ERROR(checkIndices(op->outputs(), opWhere + " outputs", false, os.outputs));
            os.optionsType = op->builtin_options_type();
            std::optional<size_t> optionsPos;
            // The options table is handed on as a byte position from the start of the file, not as
            // a pointer. Without a table the position stays empty and the decoder is still called.
            if (const fb::AnyTable* table = op->builtin_options()) {
                optionsPos = reinterpret_cast<const uint8_t*>(table) - base();
            }
            // The operator's builtin code decides how the options are read; the options type
            // stored in the file is kept in the spec but not passed in.
            auto options = DecodeOperatorOptions(
                    model_.operatorCodes_[os.opcodeIndex].code, {base(), size()}, optionsPos);
            if (!options.ok()) return LoadError(opWhere, options.status().message());
            os.options = std::move(*options);
            // Inline custom options take precedence. The external range is looked at only when
            // there are none, with the same rule as for buffers: offsets 0 and 1 mean absent, and
            // the bounds test avoids a sum that could wrap.
            if (op->custom_options() != nullptr) {
                os.customOptions = {op->custom_options()->data(), op->custom_options()->size()};
            } else if (op->large_custom_options_offset() > 1) {
                const uint64_t offset = op->large_custom_options_offset();
                const uint64_t length = op->large_custom_options_size();
                if (offset > size() || length > size() - offset) {
                    return LoadError(opWhere, "custom options lie outside the file");
                }
                os.customOptions = {base() + offset, static_cast<size_t>(length)};
            }
            spec.operators.push_back(std::move(os));
        }
        return Status::Ok();
    }

    // Works in dependency order: type and shape first, then the byte size they imply, then
    // quantization, which is checked against the shape, and last the data, which is checked
    // against the size or the sparsity layout.
    Status DecodeTensor(const std::string& where, const fb::Tensor* t, TensorSpec& spec) {
        if (t == nullptr) return LoadError(where, "missing");
        spec.name = Str(t->name());
        const int type = t->type();
        // Tested on the plain integer, before the cast, so that no ElementType with an unknown
        // value reaches ElementSize or ElementTypeName.
        if (!IsKnownElementType(type)) {
            return LoadError(where, "unknown element type " + std::to_string(type));
        }
        spec.type = static_cast<ElementType>(type);
        const std::vector<int32_t> dims = ToVector(t->shape());
        // Has to precede the construction of the Shape below, which is limited to MAX_RANK
        // dimensions.
        if (dims.size() > static_cast<size_t>(Shape::MAX_RANK)) {
            return LoadError(where,
                    "rank " + std::to_string(dims.size()) + " is above " +
                            std::to_string(Shape::MAX_RANK));
        }
        for (int32_t d : dims) {
            if (d < 0) return LoadError(where, "negative dimension in shape " + DimsToString(dims));
        }
        spec.shape = Shape(std::span<const int32_t>(dims));
        spec.shapeSignature = ToVector(t->shape_signature());
        // The signature is optional. When present it parallels the shape, with -1 for a dimension
        // whose size is not fixed, which is why -1 passes the next check and smaller values do
        // not.
        if (!spec.shapeSignature.empty() && spec.shapeSignature.size() != dims.size()) {
            return LoadError(where, "shape signature rank differs from the shape");
        }
        for (int32_t d : spec.shapeSignature) {
            if (d < -1)
                return LoadError(where, "bad shape signature " + DimsToString(spec.shapeSignature));
        }
        spec.isVariable = t->is_variable();

        // Element count and byte size with overflow checks.
        const size_t elementSize = ElementSize(spec.type);
        uint64_t elements = 1;
        for (int32_t d : dims) {
            // Divides before multiplying so that the product cannot overflow. With a limit of
            // 1000, shape [20, 60] stops at the second dimension because 20 > 1000 / 60 = 16. A
            // zero dimension skips the division and makes the count 0; a scalar has no dimensions
            // and keeps the count 1.
            if (d != 0 && elements > limits_.maxTensorBytes / static_cast<uint64_t>(d)) {
                return LoadError(where, "shape " + DimsToString(dims) + " is too large");
            }
            elements *= static_cast<uint64_t>(d);
        }
        // Same test for the byte size, which makes the product below fit. A type whose ElementSize
        // is 0 skips it and gets 0 bytes; constants of such a type are refused further down.
        if (elementSize > 0 && elements > limits_.maxTensorBytes / elementSize) {
            return LoadError(where, "shape " + DimsToString(dims) + " is too large");
        }
        const uint64_t bytes = elements * elementSize;

        RETURN_IF_ERROR(DecodeQuantization(where, t->quantization(), spec));

        spec.buffer = t->buffer();
        // Buffer 0 stands for no data. It is accepted even when the file has no buffers at all and
        // is not looked up, so such a tensor keeps an empty data view.
        if (spec.buffer >= buffers_.size() && spec.buffer != 0) {
            return LoadError(where,
                    "buffer index " + std::to_string(spec.buffer) + " is past the " +
                            std::to_string(buffers_.size()) + " buffers");
        }
        if (spec.buffer != 0) spec.data = buffers_[spec.buffer];

        // A sparse tensor stores fewer values than its shape has elements, so its buffer is not
        // compared with the dense byte size; DecodeSparsity works out the expected size from the
        // levels instead.
        if (t->sparsity() != nullptr) {
            if (!spec.HasData()) return LoadError(where, "sparse tensor without data");
            RETURN_IF_ERROR(DecodeSparsity(where, t->sparsity(), elementSize, spec));
        } else if (spec.HasData()) {
            if (elementSize == 0) {
                return LoadError(where,
                        std::string("constant of unsupported element type ") +
                                ElementTypeName(spec.type));
            }
            // The match must be exact, neither shorter nor longer: a FLOAT32 tensor of shape [2,
            // 3] needs 24 bytes. Tensors without data, such as those filled at run time, do not
            // get here.
            if (spec.data.size() != bytes) {
                return LoadError(where,
                        "shape " + DimsToString(dims) + " of " + ElementTypeName(spec.type) +
                                " needs " + std::to_string(bytes) + " bytes but buffer " +
                                std::to_string(spec.buffer) + " holds " +
                                std::to_string(spec.data.size()));
            }
        }
        return Status::Ok();
    }

    Status DecodeQuantization(
            const std::string& where, const fb::QuantizationParameters* q, TensorSpec& spec) {
        // Without scales the tensor counts as not quantized, and the other quantization fields are
        // ignored.
        if (q == nullptr || q->scale() == nullptr || q->scale()->size() == 0) return Status::Ok();
        Quantization& out = spec.quantization;
        out.scale = ToVector(q->scale());
        out.zeroPoint = ToVector(q->zero_point());
        out.quantizedDimension = q->quantized_dimension();
        // Missing zero points mean 0 for each scale, so after this both lists have one entry per
        // scale: three scales and no zero points become {0, 0, 0}.
        if (out.zeroPoint.empty()) out.zeroPoint.assign(out.scale.size(), 0);
        if (out.zeroPoint.size() != out.scale.size()) {
            return LoadError(where,
                    std::to_string(out.scale.size()) + " scales but " +
                            std::to_string(out.zeroPoint.size()) + " zero points");
        }
        for (float s : out.scale) {
            // Written as a negated >= so that NaN fails too, since comparisons with NaN are false;
            // s < 0 would let it through. A scale of exactly 0 is accepted.
            if (!(s >= 0.0f) || s == std::numeric_limits<float>::infinity()) {
                return LoadError(where,
                        "quantization scale " + std::to_string(s) +
                                " is not a finite non-negative number");
            }
        }
        // One scale covers the whole tensor, and the quantized dimension is then not checked.
        // Several scales are per channel and need one for each index of that dimension: 16 scales
        // fit dimension 0 of [16, 3, 3, 8] but not dimension 3.
        if (out.scale.size() > 1) {
            const int dim = out.quantizedDimension;
            if (dim < 0 || dim >= spec.shape.Rank()) {
                return LoadError(where,
                        "quantized dimension " + std::to_string(dim) + " is outside shape " +
                                spec.shape.ToString());
            }
            if (static_cast<int64_t>(out.scale.size()) != spec.shape[dim]) {
                return LoadError(where,
                        std::to_string(out.scale.size()) + " per-channel scales for dimension " +
                                std::to_string(dim) + " of shape " + spec.shape.ToString());
            }
        }
        return Status::Ok();
    }

    // Widens the three index encodings to int32. False means that the table or its values are
    // absent; a vector that is present but empty succeeds. 32-bit values may be negative, so the
    // callers check signs and ranges.
    static bool ReadIndexVector(
            fb::SparseIndexVector type, const void* table, std::vector<int32_t>& out) {
        if (table == nullptr) return false;
        switch (type) {
            case fb::SparseIndexVector::Int32Vector: {
                const auto* v = static_cast<const fb::Int32Vector*>(table)->values();
                out = ToVector(v);
                return v != nullptr;
            }
            case fb::SparseIndexVector::Uint16Vector: {
                const auto* v = static_cast<const fb::Uint16Vector*>(table)->values();
                if (v == nullptr) return false;
                out.assign(v->begin(), v->end());
                return true;
            }
            case fb::SparseIndexVector::Uint8Vector: {
                const auto* v = static_cast<const fb::Uint8Vector*>(table)->values();
                if (v == nullptr) return false;
                out.assign(v->begin(), v->end());
                return true;
            }
            case fb::SparseIndexVector::NONE:
                return false;
        }
        return false;
    }

    // A sparse tensor is stored as a tree with one level per dimension plus one per block
    // dimension. The helpers run in an order that lets each rely on the one before, and the result
    // is attached to the spec only after all checks pass.
    Status DecodeSparsity(const std::string& where, const fb::SparsityParameters* sp,
            size_t elementSize, TensorSpec& spec) {
        const std::string sw = where + " sparsity";
        if (elementSize == 0) return LoadError(sw, "unsupported element type");
        auto out = std::make_shared<SparsityParameters>();
        out->traversalOrder = ToVector(sp->traversal_order());
        out->blockMap = ToVector(sp->block_map());
        const int n = spec.shape.Rank();
        const size_t k = out->blockMap.size();
        const size_t levels = n + k;
        // The three lists are tied to one length here, so the loops in the helpers can index them
        // by level without further tests. An 8 × 4 matrix in blocks of 4 rows has a block map of
        // {0} and therefore 3 levels.
        if (out->traversalOrder.size() != levels || sp->dim_metadata() == nullptr ||
                sp->dim_metadata()->size() != levels || levels > 2 * Shape::MAX_RANK) {
            return LoadError(sw,
                    "traversal order, block map and dimension metadata do not fit "
                    "rank " +
                            std::to_string(n));
        }
        RETURN_IF_ERROR(CheckTraversalOrder(sw, *out, n));
        uint64_t positions = 0;
        RETURN_IF_ERROR(DecodeLevels(sw, sp, *out, positions));
        RETURN_IF_ERROR(CheckLevelIndices(sw, spec.shape, *out));
        // positions is the number of values at the deepest level, which is what the buffer holds.
        // Three stored FLOAT32 values need exactly 12 bytes.
        if (positions * elementSize != spec.data.size()) {
            return LoadError(sw,
                    "stores " + std::to_string(positions) + " values but buffer " +
                            std::to_string(spec.buffer) + " holds " +
                            std::to_string(spec.data.size()) + " bytes");
        }
        spec.sparsity = std::move(out);
        return Status::Ok();
    }

    // Traversal order: a permutation of 0..n-1 followed by the block dims n..n+k-1; the block
    // map names existing dimensions.
    static Status CheckTraversalOrder(const std::string& sw, const SparsityParameters& out, int n) {
        const size_t levels = out.traversalOrder.size();
        std::vector<bool> seen(levels, false);
        for (size_t l = 0; l < levels; ++l) {
            const int32_t d = out.traversalOrder[l];
            const bool ok = l < static_cast<size_t>(n)
                    ? (d >= 0 && d < n)
                    : (d >= n && d < static_cast<int32_t>(levels));
            // The range test must come first, as it keeps seen[d] inside the vector. With two
            // dimensions and one block dimension, {1, 0, 2} passes, {0, 2, 1} fails because the
            // block dimension is not last, and {0, 0, 2} fails as a repeat.
            if (!ok || seen[d]) return LoadError(sw, "traversal order is not a valid permutation");
            seen[d] = true;
        }
        for (int32_t b : out.blockMap) {
            if (b < 0 || b >= n) return LoadError(sw, "block map refers to a missing dimension");
        }
        return Status::Ok();
    }

    // Each level's storage: dense sizes, or ascending segments covering the indices. `positions`
    // is the number of stored values.
    Status DecodeLevels(const std::string& sw, const fb::SparsityParameters* sp,
            SparsityParameters& out, uint64_t& positions) const {
        const size_t levels = out.traversalOrder.size();
        // Starts from the single root and is updated level by level. For a matrix with 3 dense
        // rows and sparse columns with segments {0, 2, 2, 3}, it goes from 1 to 3 after the rows
        // and then to the 3 stored indices.
        positions = 1;  // positions at the current level
        for (size_t l = 0; l < levels; ++l) {
            const fb::DimensionMetadata* m = sp->dim_metadata()->Get(static_cast<uint32_t>(l));
            if (m == nullptr) return LoadError(sw, "missing dimension metadata");
            DimensionMetadata dm;
            if (m->format() != 0 && m->format() != 1) {
                return LoadError(sw, "unknown dimension format " + std::to_string(m->format()));
            }
            dm.format = static_cast<DimensionKind>(m->format());
            dm.denseSize = m->dense_size();
            if (dm.format == DimensionKind::DENSE) {
                if (dm.denseSize < 0) return LoadError(sw, "negative dense size");
                // Same overflow guard as for the tensor's elements. Negative sizes are already
                // refused, so the conversion to unsigned is harmless, and a size of 0 skips the
                // division.
                if (dm.denseSize != 0 && positions > limits_.maxTensorBytes / dm.denseSize) {
                    return LoadError(sw, "dense levels are too large");
                }
                positions *= static_cast<uint64_t>(dm.denseSize);
            } else {
                if (!ReadIndexVector(
                            m->array_segments_type(), m->array_segments(), dm.arraySegments) ||
                        !ReadIndexVector(
                                m->array_indices_type(), m->array_indices(), dm.arrayIndices)) {
                    return LoadError(sw,
                            "sparse level " + std::to_string(l) + " lacks its segments or indices");
                }
                // Each parent position owns the range between two neighbouring segments, hence one
                // entry more than there are parents. The size is compared first, which makes sure
                // that entry 0 exists when it is read.
                if (dm.arraySegments.size() != positions + 1 || dm.arraySegments[0] != 0) {
                    return LoadError(sw,
                            "sparse level " + std::to_string(l) + " has " +
                                    std::to_string(dm.arraySegments.size()) +
                                    " segment entries for " + std::to_string(positions) +
                                    " parents");
                }
                for (size_t i = 1; i < dm.arraySegments.size(); ++i) {
                    // Equal neighbours are fine and mean a parent with no stored children. As the
                    // first entry is 0, this check also rules out negative segments, which the
                    // cast below depends on.
                    if (dm.arraySegments[i] < dm.arraySegments[i - 1]) {
                        return LoadError(sw, "segments are not ascending");
                    }
                }
                if (static_cast<size_t>(dm.arraySegments.back()) != dm.arrayIndices.size()) {
                    return LoadError(sw, "segments do not cover the indices");
                }
                // The children of this level are the parents of the next, so a following sparse
                // level must have one segment entry more than there are indices here.
                positions = dm.arrayIndices.size();
            }
            out.dimMetadata.push_back(std::move(dm));
        }
        return Status::Ok();
    }

    // Coordinate ranges: each level indexes its dimension (block dims by their block size).
    static Status CheckLevelIndices(
            const std::string& sw, const Shape& shape, SparsityParameters& out) {
        const int n = shape.Rank();
        const size_t k = out.blockMap.size();
        const size_t levels = out.traversalOrder.size();
        for (size_t l = 0; l < levels; ++l) {
            const int32_t dim = out.traversalOrder[l];
            DimensionMetadata& dm = out.dimMetadata[l];
            // The number of coordinates this level may use. For a tensor dimension that is its
            // size divided by its block size: a dimension of 8 in blocks of 4 leaves 2, so only
            // indices 0 and 1 are valid.
            int64_t extent = 0;
            if (dim < n) {
                extent = shape[dim];
                for (size_t b = 0; b < k; ++b) {
                    if (out.blockMap[b] != dim) continue;
                    // The block level of this dim is the one whose traversal entry is n + b.
                    int32_t blockSize = 0;
                    // Finds the block dimension's own level to read its size. The traversal order
                    // is known to be a permutation by now, so exactly one level matches.
                    for (size_t l2 = 0; l2 < levels; ++l2) {
                        if (out.traversalOrder[l2] == n + static_cast<int32_t>(b)) {
                            blockSize = out.dimMetadata[l2].denseSize;
                        }
                    }
                    // The sign test comes first because it also guards the remainder against a
                    // zero divisor. If two block dimensions map to one dimension, each divides in
                    // turn: 16 with blocks of 2 and 4 ends at 2.
                    if (blockSize <= 0 || extent % blockSize != 0) {
                        return LoadError(
                                sw, "block size does not divide dimension " + std::to_string(dim));
                    }
                    extent /= blockSize;
                }
            } else {
                extent = out.dimMetadata[l].denseSize;
                // A block level's extent is its own dense size, so the comparison below holds by
                // itself. What has to be enforced is that the level is dense, since its size was
                // used above as the block size.
                if (dm.format != DimensionKind::DENSE) {
                    return LoadError(sw, "block levels must be dense");
                }
            }
            if (dm.format == DimensionKind::DENSE) {
                if (dm.denseSize != extent) {
                    return LoadError(sw,
                            "dense level " + std::to_string(l) + " size " +
                                    std::to_string(dm.denseSize) + " differs from dimension size " +
                                    std::to_string(extent));
                }
            } else {
                // After this check a reader can turn stored indices into coordinates without
                // testing them against the shape again.
                for (int32_t idx : dm.arrayIndices) {
                    if (idx < 0 || idx >= extent) {
                        return LoadError(sw,
                                "index " + std::to_string(idx) + " is outside dimension size " +
                                        std::to_string(extent));
                    }
                }
            }
        }
        return Status::Ok();
    }

    Status DecodeSignatures() {
        const auto* defs = root_->signature_defs();
        if (defs == nullptr) return Status::Ok();
        for (uint32_t i = 0; i < defs->size(); ++i) {
            const std::string where = "signature " + std::to_string(i);
            const fb::SignatureDef* d = defs->Get(i);
            if (d == nullptr) return LoadError(where, "missing");
            SignatureSpec spec;
            spec.key = Str(d->signature_key());
            spec.subgraphIndex = d->subgraph_index();
            // Must pass before the next step, which reads the tensor count of that subgraph.
            if (spec.subgraphIndex >= model_.subgraphs_.size()) {
                return LoadError(where,
                        "subgraph index " + std::to_string(spec.subgraphIndex) + " is past the " +
                                std::to_string(model_.subgraphs_.size()) + " subgraphs");
            }
            const size_t tensorCount = model_.subgraphs_[spec.subgraphIndex].tensors.size();
            // Used for both the inputs and the outputs. An absent list leaves the signature with
            // no entries, while an entry that is null or points past the subgraph's tensors fails
            // the load.
            auto decodeMaps =
                    [&](const flatbuffers::Vector<flatbuffers::Offset<fb::TensorMap>>* maps,
                            std::vector<SignatureTensor>& out) -> Status {
                if (maps == nullptr) return Status::Ok();
                for (uint32_t m = 0; m < maps->size(); ++m) {
                    const fb::TensorMap* map = maps->Get(m);
                    if (map == nullptr || map->tensor_index() >= tensorCount) {
                        return LoadError(where,
                                "entry " + std::to_string(m) + " refers to a missing tensor");
                    }
                    out.push_back({Str(map->name()), static_cast<int32_t>(map->tensor_index())});
                }
                return Status::Ok();
            };
            RETURN_IF_ERROR(decodeMaps(d->inputs(), spec.inputs));
            RETURN_IF_ERROR(decodeMaps(d->outputs(), spec.outputs));
            model_.signatures_.push_back(std::move(spec));
        }
        return Status::Ok();
    }

    Status DecodeMetadata() {
        const auto* entries = root_->metadata();
        if (entries == nullptr) return Status::Ok();
        for (uint32_t i = 0; i < entries->size(); ++i) {
            const fb::Metadata* m = entries->Get(i);
            // A null entry is skipped, whereas a null signature is an error.
            if (m == nullptr) continue;
            // Buffer 0 gets no special treatment here, unlike for tensors: it has to exist in the
            // file like any other index.
            if (m->buffer() >= buffers_.size()) {
                return LoadError("metadata " + std::to_string(i),
                        "buffer index " + std::to_string(m->buffer()) + " is out of range");
            }
            model_.metadata_.push_back({Str(m->name()), buffers_[m->buffer()]});
        }
        return Status::Ok();
    }

    Model& model_;
    const LoadLimits& limits_;
    // Points into the model's bytes and stays null until Decode has verified them.
    const fb::Model* root_ = nullptr;
    // Views by buffer index. The views are copied into tensor specs and metadata, so this list can
    // go away with the decoder while the bytes stay with the Model.
    std::vector<std::span<const uint8_t>> buffers_;
    size_t totalTensors_ = 0;
    size_t totalOperators_ = 0;
};

Expected<std::shared_ptr<const Model>> Model::Load(
        std::shared_ptr<const std::vector<uint8_t>> bytes, const LoadLimits& limits) {
    if (bytes == nullptr) return Status(InvalidArgument("failed to load model: no bytes given"));
    std::shared_ptr<Model> model(new Model());
    // The view is taken before the next line moves the pointer away, after which bytes is null.
    // Moving a shared pointer leaves the vector where it is, so the view stays valid, and
    // ownedBytes_ keeps it alive. The vector must not be changed while the Model exists.
    model->bytes_ = *bytes;
    model->ownedBytes_ = std::move(bytes);
    ModelDecoder decoder(*model, limits);
    RETURN_IF_ERROR(decoder.Decode());
    return std::shared_ptr<const Model>(std::move(model));
}

Expected<std::shared_ptr<const Model>> Model::LoadFile(
        std::shared_ptr<const ModelFile> file, const LoadLimits& limits) {
    if (file == nullptr) return Status(InvalidArgument("failed to load model: no file given"));
    std::shared_ptr<Model> model(new Model());
    // Same order as in Load: the view is read from the file before its pointer is moved into the
    // Model, which then keeps the file, and with it the viewed bytes, alive.
    model->bytes_ = file->bytes();
    model->file_ = std::move(file);
    ModelDecoder decoder(*model, limits);
    RETURN_IF_ERROR(decoder.Decode());
    return std::shared_ptr<const Model>(std::move(model));
}

}  // namespace engine::tflite
