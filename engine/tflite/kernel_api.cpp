// Element type tables, shapes, the bounds-checked options view and node error messages.

#include "engine/tflite/kernel_api.h"

#include <cstring>
#include <limits>

namespace engine::tflite {

bool IsKnownElementType(int code) { return code >= 0 && code <= 22; }

size_t ElementSize(ElementType type) {
    switch (type) {
    case ElementType::FLOAT32: return 4;
    case ElementType::FLOAT16: return 2;
    case ElementType::INT32: return 4;
    case ElementType::UINT8: return 1;
    case ElementType::INT64: return 8;
    case ElementType::STRING: return 0;
    case ElementType::BOOL: return 1;
    case ElementType::INT16: return 2;
    case ElementType::COMPLEX64: return 8;
    case ElementType::INT8: return 1;
    case ElementType::FLOAT64: return 8;
    case ElementType::COMPLEX128: return 16;
    case ElementType::UINT64: return 8;
    case ElementType::RESOURCE: return 0;
    case ElementType::VARIANT: return 0;
    case ElementType::UINT32: return 4;
    case ElementType::UINT16: return 2;
    case ElementType::INT4: return 0;
    case ElementType::BFLOAT16: return 2;
    case ElementType::INT2: return 0;
    case ElementType::UINT4: return 0;
    case ElementType::FLOAT8_E4M3FN: return 1;
    case ElementType::FLOAT8_E5M2: return 1;
    }
    return 0;
}

const char* ElementTypeName(ElementType type) {
    switch (type) {
    case ElementType::FLOAT32: return "FLOAT32";
    case ElementType::FLOAT16: return "FLOAT16";
    case ElementType::INT32: return "INT32";
    case ElementType::UINT8: return "UINT8";
    case ElementType::INT64: return "INT64";
    case ElementType::STRING: return "STRING";
    case ElementType::BOOL: return "BOOL";
    case ElementType::INT16: return "INT16";
    case ElementType::COMPLEX64: return "COMPLEX64";
    case ElementType::INT8: return "INT8";
    case ElementType::FLOAT64: return "FLOAT64";
    case ElementType::COMPLEX128: return "COMPLEX128";
    case ElementType::UINT64: return "UINT64";
    case ElementType::RESOURCE: return "RESOURCE";
    case ElementType::VARIANT: return "VARIANT";
    case ElementType::UINT32: return "UINT32";
    case ElementType::UINT16: return "UINT16";
    case ElementType::INT4: return "INT4";
    case ElementType::BFLOAT16: return "BFLOAT16";
    case ElementType::INT2: return "INT2";
    case ElementType::UINT4: return "UINT4";
    case ElementType::FLOAT8_E4M3FN: return "FLOAT8_E4M3FN";
    case ElementType::FLOAT8_E5M2: return "FLOAT8_E5M2";
    }
    return "UNKNOWN";
}

std::string BuiltinOperatorName(BuiltinOperator op) {
    switch (static_cast<int32_t>(op)) {
#define ENGINE_TFLITE_NAME_ENTRY(name, code) \
    case code: return #name;
        ENGINE_TFLITE_BUILTIN_OPERATORS(ENGINE_TFLITE_NAME_ENTRY)
#undef ENGINE_TFLITE_NAME_ENTRY
    default: break;
    }
    return "BUILTIN_" + std::to_string(static_cast<int32_t>(op));
}

// ---------------------------------------------------------------------------------------------

Shape::Shape(std::initializer_list<int32_t> dims) : Shape(std::span<const int32_t>(dims)) {}

Shape::Shape(std::span<const int32_t> dims) {
    ENGINE_ASSERT(dims.size() <= static_cast<size_t>(MAX_RANK), "shape rank above MAX_RANK");
    rank_ = static_cast<int>(dims.size());
    for (int i = 0; i < rank_; ++i) dims_[i] = dims[i];
}

Expected<Shape> Shape::FromDims(std::span<const int32_t> dims) {
    if (dims.size() > static_cast<size_t>(MAX_RANK)) {
        return InvalidArgument("failed to build shape: rank " + std::to_string(dims.size()) +
                " is above the maximum of " + std::to_string(MAX_RANK));
    }
    for (int32_t d : dims) {
        if (d < 0) return InvalidArgument("failed to build shape: negative dimension " +
                    std::to_string(d));
    }
    return Shape(dims);
}

Expected<Shape> Shape::FromDims(std::span<const int64_t> dims) {
    if (dims.size() > static_cast<size_t>(MAX_RANK)) {
        return InvalidArgument("failed to build shape: rank " + std::to_string(dims.size()) +
                " is above the maximum of " + std::to_string(MAX_RANK));
    }
    Shape shape;
    for (int64_t d : dims) {
        if (d < 0 || d > std::numeric_limits<int32_t>::max()) {
            return InvalidArgument("failed to build shape: dimension " + std::to_string(d) +
                    " out of range");
        }
        shape.PushBack(static_cast<int32_t>(d));
    }
    return shape;
}

void Shape::Resize(int rank) {
    ENGINE_ASSERT(rank >= 0 && rank <= MAX_RANK, "shape rank out of range");
    for (int i = rank_; i < rank; ++i) dims_[i] = 1;
    rank_ = rank;
}

void Shape::PushBack(int32_t dim) {
    ENGINE_ASSERT(rank_ < MAX_RANK, "shape rank above MAX_RANK");
    dims_[rank_++] = dim;
}

int64_t Shape::NumElements() const {
    int64_t n = 1;
    for (int i = 0; i < rank_; ++i) n *= dims_[i];
    return n;
}

std::string Shape::ToString() const {
    std::string s = "[";
    for (int i = 0; i < rank_; ++i) {
        if (i > 0) s += ',';
        s += std::to_string(dims_[i]);
    }
    s += ']';
    return s;
}

bool Shape::operator==(const Shape& other) const {
    if (rank_ != other.rank_) return false;
    for (int i = 0; i < rank_; ++i) {
        if (dims_[i] != other.dims_[i]) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------

namespace {

template <typename T>
bool ReadAt(std::span<const uint8_t> buffer, size_t pos, T* out) {
    if (pos > buffer.size() || buffer.size() - pos < sizeof(T)) return false;
    std::memcpy(out, buffer.data() + pos, sizeof(T));
    return true;
}

}  // namespace

Expected<OptionsTable> OptionsTable::Open(std::span<const uint8_t> buffer, size_t tablePos) {
    int32_t soffset = 0;
    if (tablePos % 4 != 0 || !ReadAt(buffer, tablePos, &soffset)) {
        return InvalidArgument("failed to read options table: table at byte " +
                std::to_string(tablePos) + " is out of bounds or misaligned");
    }
    const int64_t vtable = static_cast<int64_t>(tablePos) - soffset;
    uint16_t vtableSize = 0;
    uint16_t inlineSize = 0;
    if (vtable < 0 || vtable % 2 != 0 || !ReadAt(buffer, static_cast<size_t>(vtable), &vtableSize) ||
            !ReadAt(buffer, static_cast<size_t>(vtable) + 2, &inlineSize)) {
        return InvalidArgument("failed to read options table: vtable of the table at byte " +
                std::to_string(tablePos) + " is out of bounds");
    }
    if (vtableSize < 4 || vtableSize % 2 != 0 ||
            static_cast<size_t>(vtable) + vtableSize > buffer.size() || inlineSize < 4 ||
            tablePos + inlineSize > buffer.size()) {
        return InvalidArgument("failed to read options table: malformed vtable for the table at "
                "byte " + std::to_string(tablePos));
    }
    OptionsTable t;
    t.buffer_ = buffer;
    t.table_ = tablePos;
    t.vtable_ = static_cast<size_t>(vtable);
    t.vtableSize_ = vtableSize;
    t.inlineSize_ = inlineSize;
    return t;
}

Expected<OptionsTable> OptionsTable::FromRoot(std::span<const uint8_t> buffer) {
    uint32_t root = 0;
    if (!ReadAt(buffer, 0, &root)) {
        return InvalidArgument("failed to read options table: buffer shorter than 4 bytes");
    }
    return Open(buffer, root);
}

size_t OptionsTable::FieldPos(int slot, size_t width) const {
    if (buffer_.empty() || slot < 0) return SIZE_MAX;
    const size_t entry = 4 + 2 * static_cast<size_t>(slot);
    if (entry + 2 > vtableSize_) return SIZE_MAX;
    uint16_t offset = 0;
    if (!ReadAt(buffer_, vtable_ + entry, &offset) || offset == 0) return SIZE_MAX;
    if (offset < 4 || offset + width > inlineSize_) return SIZE_MAX;
    return table_ + offset;
}

bool OptionsTable::Has(int slot) const { return FieldPos(slot, 1) != SIZE_MAX; }

int32_t OptionsTable::GetInt(int slot, int32_t defaultValue) const {
    int32_t v = defaultValue;
    const size_t pos = FieldPos(slot, sizeof(v));
    return pos != SIZE_MAX && ReadAt(buffer_, pos, &v) ? v : defaultValue;
}

int64_t OptionsTable::GetInt64(int slot, int64_t defaultValue) const {
    int64_t v = defaultValue;
    const size_t pos = FieldPos(slot, sizeof(v));
    return pos != SIZE_MAX && ReadAt(buffer_, pos, &v) ? v : defaultValue;
}

float OptionsTable::GetFloat(int slot, float defaultValue) const {
    float v = defaultValue;
    const size_t pos = FieldPos(slot, sizeof(v));
    return pos != SIZE_MAX && ReadAt(buffer_, pos, &v) ? v : defaultValue;
}

bool OptionsTable::GetBool(int slot, bool defaultValue) const {
    uint8_t v = 0;
    const size_t pos = FieldPos(slot, sizeof(v));
    return pos != SIZE_MAX && ReadAt(buffer_, pos, &v) ? v != 0 : defaultValue;
}

int32_t OptionsTable::GetEnum(int slot, int32_t defaultValue) const {
    int8_t v = 0;
    const size_t pos = FieldPos(slot, sizeof(v));
    return pos != SIZE_MAX && ReadAt(buffer_, pos, &v) ? v : defaultValue;
}

std::vector<int32_t> OptionsTable::GetIntVector(int slot) const {
    const size_t pos = FieldPos(slot, sizeof(uint32_t));
    uint32_t rel = 0;
    if (pos == SIZE_MAX || !ReadAt(buffer_, pos, &rel)) return {};
    const size_t vec = pos + rel;
    uint32_t count = 0;
    if (vec < pos || !ReadAt(buffer_, vec, &count)) return {};
    const size_t available = (buffer_.size() - vec - 4) / sizeof(int32_t);
    if (count > available) return {};
    std::vector<int32_t> out(count);
    if (count > 0) std::memcpy(out.data(), buffer_.data() + vec + 4, count * sizeof(int32_t));
    return out;
}

// ---------------------------------------------------------------------------------------------

std::string Node::OpName() const {
    if (builtinCode == BuiltinOperator::CUSTOM) return std::string(customName);
    return BuiltinOperatorName(builtinCode);
}

Status NodeError(const Node& node, std::string_view verb, std::string_view reason,
        StatusCode code) {
    std::string message = "failed to ";
    message += verb;
    message += ' ';
    message += node.OpName();
    message += " node ";
    message += std::to_string(node.index);
    message += ": ";
    message += reason;
    return {code, std::move(message)};
}

Status NodeUnsupported(const Node& node, std::string_view verb, std::string_view reason) {
    return NodeError(node, verb, reason, StatusCode::UNSUPPORTED);
}

}  // namespace engine::tflite
