// JSON object mapper: fills plain records from a JSON text by exact key name.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace platform {

/// A text that could not be read as the JSON document the caller wanted.
class JsonError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class JsonType { NULL_VALUE, BOOLEAN, NUMBER, STRING, ARRAY, OBJECT };

/// Node access of a parsed document; implemented by the parser behind `JsonParser`.
/// Every call takes a node of the document that handed it out and never throws.
class JsonBackend {
public:
    virtual ~JsonBackend() = default;
    virtual JsonType Type(const void* node) const noexcept = 0;
    virtual bool Bool(const void* node) const noexcept = 0;
    /// The number as a double (integers that do not fit are rounded).
    virtual double Number(const void* node) const noexcept = 0;
    /// True and the value when the number is an integer that fits in 64 bits.
    virtual bool Integer(const void* node, std::int64_t* value) const noexcept = 0;
    /// The decoded text of a string node (escapes already resolved, UTF-8).
    virtual std::string_view String(const void* node) const noexcept = 0;
    /// Number of elements of an array node (0 for other nodes).
    virtual std::size_t Size(const void* node) const noexcept = 0;
    virtual const void* Element(const void* node, std::size_t index) const noexcept = 0;
    /// The member of an object node with exactly this key, or null.
    virtual const void* Member(const void* node, std::string_view key) const noexcept = 0;
};

/// A read-only view of one value of a parsed document; valid while the document lives.
class JsonValue {
public:
    JsonValue(const JsonBackend* backend, const void* node) : backend_(backend), node_(node) {}

    JsonType type() const { return backend_->Type(node_); }
    bool IsNull() const { return type() == JsonType::NULL_VALUE; }
    bool AsBool() const { return backend_->Bool(node_); }
    double AsNumber() const { return backend_->Number(node_); }
    bool AsInteger(std::int64_t* value) const { return backend_->Integer(node_, value); }
    std::string_view AsString() const { return backend_->String(node_); }
    std::size_t size() const { return backend_->Size(node_); }
    JsonValue operator[](std::size_t index) const {
        return {backend_, backend_->Element(node_, index)};
    }
    /// Member by exact key; false when absent or when this is not an object.
    bool Find(std::string_view key, JsonValue* member) const {
        const void* found = backend_->Member(node_, key);
        if (!found) return false;
        *member = JsonValue(backend_, found);
        return true;
    }

private:
    const JsonBackend* backend_;
    const void* node_;
};

/// A parsed document; owns every node its values point at.
class JsonDocument {
public:
    virtual ~JsonDocument() = default;
    virtual JsonValue root() const = 0;
};

/// Parses JSON texts. Thread-safe (parsing keeps no shared state).
///
///     platform::JsonParser& parser = services.json;  // given by the composition root
///     MemberData answer = platform::ReadJsonObject<MemberData>(parser, body);
class JsonParser {
public:
    virtual ~JsonParser() = default;
    /// Parses a complete JSON text; throws `JsonError` with the parser's reason when the text
    /// is not JSON.
    virtual std::unique_ptr<JsonDocument> Parse(std::string_view text) const = 0;
};

// Records take part in the mapping by declaring, next to the type, a function found by
// argument-dependent lookup that hands every field to the visitor under its exact key:
//
//     struct UserImage { std::string src; };
//     template <typename Visitor>
//     void VisitJsonFields(Visitor&& visit, UserImage& record) { visit("src", record.src); }
//
// Field types: bool, integers, floating point, std::string, std::vector of any of these, and
// other records. Reading rules:
//   - keys are matched by exact name; keys that no field bears are ignored, at any depth;
//   - an absent or null key, or a value of the wrong JSON type, leaves the field as it is (so a
//     default-constructed record keeps its defaults; a nested record is never missing);
//   - an integer field keeps its value when the number is not an integer in its range;
//   - an array element of the wrong type becomes a default element (indices are kept).

template <typename T>
struct IsJsonVector : std::false_type {};
template <typename T, typename A>
struct IsJsonVector<std::vector<T, A>> : std::true_type {};

template <typename T>
void ReadJsonValue(const JsonValue& value, T& field);

namespace json_detail {

template <typename Record>
struct FieldReader {
    const JsonValue& object;
    template <typename Field>
    void operator()(std::string_view key, Field& field) const {
        JsonValue member = object;
        if (object.Find(key, &member) && !member.IsNull()) ReadJsonValue(member, field);
    }
};

}  // namespace json_detail

/// Fills `field` from `value` by the reading rules above.
template <typename T>
void ReadJsonValue(const JsonValue& value, T& field) {
    const JsonType type = value.type();
    if constexpr (std::is_same_v<T, bool>) {
        if (type == JsonType::BOOLEAN) field = value.AsBool();
    } else if constexpr (std::is_integral_v<T>) {
        std::int64_t number = 0;
        if (type == JsonType::NUMBER && value.AsInteger(&number)) {
            if constexpr (std::is_unsigned_v<T>) {
                if (number >= 0 &&
                        static_cast<std::uint64_t>(number) <=
                                static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
                    field = static_cast<T>(number);
                }
            } else {
                if (number >= std::numeric_limits<T>::min() &&
                        number <= std::numeric_limits<T>::max()) {
                    field = static_cast<T>(number);
                }
            }
        }
    } else if constexpr (std::is_floating_point_v<T>) {
        if (type == JsonType::NUMBER) field = static_cast<T>(value.AsNumber());
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (type == JsonType::STRING) field = std::string(value.AsString());
    } else if constexpr (IsJsonVector<T>::value) {
        if (type != JsonType::ARRAY) return;
        const std::size_t count = value.size();
        T elements;
        elements.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            typename T::value_type element{};
            ReadJsonValue(value[i], element);
            elements.push_back(std::move(element));
        }
        field = std::move(elements);
    } else {
        if (type != JsonType::OBJECT) return;
        VisitJsonFields(json_detail::FieldReader<T>{value}, field);
    }
}

/// Reads a JSON text into a fresh `Record`. Throws `JsonError` when the text is not JSON or
/// its root is not an object; otherwise never fails (see the reading rules).
template <typename Record>
Record ReadJsonObject(const JsonParser& parser, std::string_view text) {
    std::unique_ptr<JsonDocument> document = parser.Parse(text);
    JsonValue root = document->root();
    if (root.type() != JsonType::OBJECT) {
        throw JsonError("failed to read JSON document: the root is not an object");
    }
    Record record{};
    ReadJsonValue(root, record);
    return record;
}

}  // namespace platform
