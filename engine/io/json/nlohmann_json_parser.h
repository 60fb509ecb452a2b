// JSON parsing for the platform's object mapper, on nlohmann-json.
#pragma once

#include <memory>
#include <string_view>

#include "platform/json.h"

namespace engine::io {

/// `platform::JsonParser` on nlohmann-json. Strict RFC 8259 parsing (no comments, no trailing
/// commas); invalid UTF-8 in strings is a parse failure. Thread-safe.
class NlohmannJsonParser final : public platform::JsonParser {
public:
    std::unique_ptr<platform::JsonDocument> Parse(std::string_view text) const override;
};

}  // namespace engine::io
