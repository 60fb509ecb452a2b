// Element type tables, shapes, the bounds-checked options view and node error messages.

#include "engine/tflite/kernel_api.h"

#include <limits>

namespace engine::tflite {

// Takes the raw int so that a file's code can be tested before it is narrowed to the int8_t enum:
// 256 is rejected here, but would become 0 (FLOAT32) after a cast.
bool IsKnownElementType(int code) {
    // One range test is enough because the enumerators run from 0 to 22 without gaps. A new type
    // has to raise this bound and gain a case in both switches below.
    return code >= 0 && code <= 22;
}

// A result of 0 means that no byte count per element exists, so callers that multiply or divide by
// it must handle that case first.
size_t ElementSize(ElementType type) {
    switch (type) {
        case ElementType::FLOAT32:
            return 4;
        case ElementType::FLOAT16:
            return 2;
        case ElementType::INT32:
            return 4;
        case ElementType::UINT8:
            return 1;
        case ElementType::INT64:
            return 8;
        case ElementType::STRING:
            return 0;
        case ElementType::BOOL:
            return 1;
        case ElementType::INT16:
            return 2;
        case ElementType::COMPLEX64:
            return 8;
        case ElementType::INT8:
            return 1;
        case ElementType::FLOAT64:
            return 8;
        case ElementType::COMPLEX128:
            return 16;
        case ElementType::UINT64:
            return 8;
        case ElementType::RESOURCE:
            return 0;
        case ElementType::VARIANT:
            return 0;
        case ElementType::UINT32:
            return 4;
        case ElementType::UINT16:
            return 2;
        case ElementType::INT4:
            return 0;
        case ElementType::BFLOAT16:
            return 2;
        case ElementType::INT2:
            return 0;
        case ElementType::UINT4:
            return 0;
        case ElementType::FLOAT8_E4M3FN:
            return 1;
        case ElementType::FLOAT8_E5M2:
            return 1;
    }
    // Reached for values that match no enumerator, such as 23, which the int8_t underlying type
    // can still hold.
    return 0;
}

// Returns string literals, so the pointer stays valid for the whole program and the caller never
// frees it.
const char* ElementTypeName(ElementType type) {
    switch (type) {
        case ElementType::FLOAT32:
            return "FLOAT32";
        case ElementType::FLOAT16:
            return "FLOAT16";
        case ElementType::INT32:
            return "INT32";
        case ElementType::UINT8:
            return "UINT8";
        case ElementType::INT64:
            return "INT64";
        case ElementType::STRING:
            return "STRING";
        case ElementType::BOOL:
            return "BOOL";
        case ElementType::INT16:
            return "INT16";
        case ElementType::COMPLEX64:
            return "COMPLEX64";
        case ElementType::INT8:
            return "INT8";
        case ElementType::FLOAT64:
            return "FLOAT64";
        case ElementType::COMPLEX128:
            return "COMPLEX128";
        case ElementType::UINT64:
            return "UINT64";
        case ElementType::RESOURCE:
            return "RESOURCE";
        case ElementType::VARIANT:
            return "VARIANT";
        case ElementType::UINT32:
            return "UINT32";
        case ElementType::UINT16:
            return "UINT16";
        case ElementType::INT4:
            return "INT4";
        case ElementType::BFLOAT16:
            return "BFLOAT16";
        case ElementType::INT2:
            return "INT2";
        case ElementType::UINT4:
            return "UINT4";
        case ElementType::FLOAT8_E4M3FN:
            return "FLOAT8_E4M3FN";
        case ElementType::FLOAT8_E5M2:
            return "FLOAT8_E5M2";
    }
    return "UNKNOWN";
}

// The operator list is expanded a second time here, so names and enum values come from one source.
// X(CONV_2D, 3) becomes "case 3: return "CONV_2D";", and two entries with the same code would fail
// to compile as duplicate cases.
std::string BuiltinOperatorName(BuiltinOperator op) {
    switch (static_cast<int32_t>(op)) {
#define ENGINE_TFLITE_NAME_ENTRY(name, code) \
    case code:                               \
        return #name;
        ENGINE_TFLITE_BUILTIN_OPERATORS(ENGINE_TFLITE_NAME_ENTRY)
#undef ENGINE_TFLITE_NAME_ENTRY
        default:
            break;
    }
    // Keeps an unlisted code identifiable in messages: 200 gives "BUILTIN_200".
    return "BUILTIN_" + std::to_string(static_cast<int32_t>(op));
}

// ---------------------------------------------------------------------------------------------

Shape::Shape(std::initializer_list<int32_t> dims) : Shape(std::span<const int32_t>(dims)) {}

// Only the rank is asserted; negative dimensions are stored as given, which is why FromDims tests
// them before it comes here.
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
    // Zero passes, giving a shape with no elements.
    for (int32_t d : dims) {
        if (d < 0)
            return InvalidArgument(
                    "failed to build shape: negative dimension " + std::to_string(d));
    }
    return Shape(dims);
}

// Appends one dimension at a time, since each must be narrowed. The rank test comes first so that
// PushBack's assertion cannot fire on a long list.
Expected<Shape> Shape::FromDims(std::span<const int64_t> dims) {
    if (dims.size() > static_cast<size_t>(MAX_RANK)) {
        return InvalidArgument("failed to build shape: rank " + std::to_string(dims.size()) +
                " is above the maximum of " + std::to_string(MAX_RANK));
    }
    Shape shape;
    for (int64_t d : dims) {
        // The test is made on the 64-bit value: 4294967297 would otherwise narrow to 1 and look
        // valid.
        if (d < 0 || d > std::numeric_limits<int32_t>::max()) {
            return InvalidArgument(
                    "failed to build shape: dimension " + std::to_string(d) + " out of range");
        }
        shape.PushBack(static_cast<int32_t>(d));
    }
    return shape;
}

void Shape::Resize(int rank) {
    ENGINE_ASSERT(rank >= 0 && rank <= MAX_RANK, "shape rank out of range");
    // Starts at the old rank, so it must run before rank_ is updated. Growing [2,3] to rank 4
    // gives [2,3,1,1]; when shrinking, the loop does nothing and the leading dimensions stay.
    for (int i = rank_; i < rank; ++i) dims_[i] = 1;
    rank_ = rank;
}

void Shape::PushBack(int32_t dim) {
    ENGINE_ASSERT(rank_ < MAX_RANK, "shape rank above MAX_RANK");
    dims_[rank_++] = dim;
}

// The 64-bit accumulator widens each product, so [65536,65536] gives 4294967296. Any zero
// dimension makes the result 0.
int64_t Shape::NumElements() const {
    int64_t n = 1;
    for (int i = 0; i < rank_; ++i) n *= dims_[i];
    return n;
}

// A scalar prints as "[]".
std::string Shape::ToString() const {
    std::string s = "[";
    for (int i = 0; i < rank_; ++i) {
        if (i > 0) s += ',';
        s += std::to_string(dims_[i]);
    }
    s += ']';
    return s;
}

// Compares only the first rank_ entries, because values left behind by a shrinking Resize may
// remain after them. Ranks must match too: [3] and [3,1] differ.
bool Shape::operator==(const Shape& other) const {
    if (rank_ != other.rank_) return false;
    for (int i = 0; i < rank_; ++i) {
        if (dims_[i] != other.dims_[i]) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------

std::string Node::OpName() const {
    // Every custom operator shares one builtin code, so only customName tells them apart. The view
    // is copied into a string that the caller owns.
    if (builtinCode == BuiltinOperator::CUSTOM) return std::string(customName);
    return BuiltinOperatorName(builtinCode);
}

// With verb "prepare", a CONV_2D node at index 3 and reason "bad rank", the message is "failed to
// prepare CONV_2D node 3: bad rank". TFLITE_ENSURE also comes through here, with the text of the
// failed condition added to the reason.
Status NodeError(
        const Node& node, std::string_view verb, std::string_view reason, StatusCode code) {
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

// Differs from NodeError only in the status code, which lets callers tell an unsupported feature
// from an invalid argument without parsing the text.
Status NodeUnsupported(const Node& node, std::string_view verb, std::string_view reason) {
    return NodeError(node, verb, reason, StatusCode::UNSUPPORTED);
}

}  // namespace engine::tflite
