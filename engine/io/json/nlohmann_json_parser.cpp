// JSON parsing for the platform's object mapper, on nlohmann-json.
#include "engine/io/json/nlohmann_json_parser.h"

#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

namespace engine::io {
namespace {

using Json = nlohmann::json;

// Parses JSON text into an nlohmann tree and lets the platform read it through untyped pointers.
// The document object owns the tree, and its root value pairs the tree's address with one shared,
// stateless backend, which casts each pointer back to a node and hands out child nodes the same
// way. These pointers, and the string views read from nodes, point into the tree, so they are good
// only while the document lives. The readers are noexcept, so they test a node's kind first and
// answer a mismatch with false, zero, an empty view or a null instead of throwing.
const Json& Node(const void* node) {
    return *static_cast<const Json*>(node);
}

class NlohmannBackend final : public platform::JsonBackend {
public:
    platform::JsonType Type(const void* node) const noexcept override {
        switch (Node(node).type()) {
            case Json::value_t::null:
            case Json::value_t::discarded:
                return platform::JsonType::NULL_VALUE;
            case Json::value_t::boolean:
                return platform::JsonType::BOOLEAN;
            case Json::value_t::number_integer:
            case Json::value_t::number_unsigned:
            case Json::value_t::number_float:
                return platform::JsonType::NUMBER;
            case Json::value_t::string:
                return platform::JsonType::STRING;
            case Json::value_t::array:
                return platform::JsonType::ARRAY;
            case Json::value_t::object:
                return platform::JsonType::OBJECT;
            case Json::value_t::binary:
                return platform::JsonType::NULL_VALUE;
        }
        return platform::JsonType::NULL_VALUE;
    }
    bool Bool(const void* node) const noexcept override {
        const Json& json = Node(node);
        return json.is_boolean() && json.get<bool>();
    }
    double Number(const void* node) const noexcept override {
        const Json& json = Node(node);
        return json.is_number() ? json.get<double>() : 0.0;
    }
    bool Integer(const void* node, std::int64_t* value) const noexcept override {
        const Json& json = Node(node);
        // nlohmann's is_number_integer() is true for unsigned numbers too, so they are excluded
        // here and get their own range test below.
        if (json.is_number_integer() && !json.is_number_unsigned()) {
            *value = json.get<std::int64_t>();
            return true;
        }
        if (json.is_number_unsigned()) {
            const auto number = json.get<std::uint64_t>();
            // 9223372036854775808 is one too many for int64 and is refused here; the cast would
            // turn it negative.
            if (number > static_cast<std::uint64_t>(INT64_MAX)) return false;
            *value = static_cast<std::int64_t>(number);
            return true;
        }
        if (json.is_number_float()) {
            // 3.0 counts as an integer; 3.5 and out-of-range values do not.
            const double number = json.get<double>();
            if (!std::isfinite(number) || std::trunc(number) != number) return false;
            // Both bounds are 2^63, which a double holds exactly. The lower one is allowed because
            // -2^63 fits in int64; the upper one is not, as the largest int64 is 2^63 - 1.
            if (number < -9.2233720368547758e18 || number >= 9.2233720368547758e18) return false;
            *value = static_cast<std::int64_t>(number);
            return true;
        }
        return false;
    }
    std::string_view String(const void* node) const noexcept override {
        const Json& json = Node(node);
        if (!json.is_string()) return {};
        return json.get_ref<const std::string&>();
    }
    std::size_t Size(const void* node) const noexcept override {
        const Json& json = Node(node);
        return json.is_array() ? json.size() : 0;
    }
    const void* Element(const void* node, std::size_t index) const noexcept override {
        const Json& json = Node(node);
        // The const operator[] does no range check, so a bad index must stop here. The answer is
        // the address of a shared null node, so the result can be read like any other element.
        if (!json.is_array() || index >= json.size()) return &NullNode();
        return &json[index];
    }
    const void* Member(const void* node, std::string_view key) const noexcept override {
        const Json& json = Node(node);
        if (!json.is_object()) return nullptr;
        auto it = json.find(key);
        // A missing key gives nullptr, while a key stored with the value null gives a pointer to a
        // null node, so callers can tell the two apart.
        return it == json.end() ? nullptr : &*it;
    }

private:
    static const Json& NullNode() {
        static const Json null_node;
        return null_node;
    }
};

const NlohmannBackend& Backend() {
    static const NlohmannBackend backend;
    return backend;
}

class NlohmannDocument final : public platform::JsonDocument {
public:
    explicit NlohmannDocument(Json json) : json_(std::move(json)) {}
    platform::JsonValue root() const override { return {&Backend(), &json_}; }

private:
    Json json_;
};

}  // namespace

std::unique_ptr<platform::JsonDocument> NlohmannJsonParser::Parse(std::string_view text) const {
    Json json;
    try {
        json = Json::parse(text.begin(), text.end());
    } catch (const Json::exception& e) {
        // Translated so that callers meet the platform's error type and need not know nlohmann's.
        throw platform::JsonError(std::string("failed to parse JSON: ") + e.what());
    }
    return std::make_unique<NlohmannDocument>(std::move(json));
}

}  // namespace engine::io
