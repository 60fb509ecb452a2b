// Decoded builtin operator options: one struct per options table, generated at build time from
// model/operator_options.fbs (`fb::Conv2DOptionsT`, fields named as in the file).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "engine/core/status.h"
#include "engine/tflite/kernel_api.h"
#include "engine/tflite/model/operator_options_generated.h"

namespace engine::tflite {

/// One operator's options: `AsCONV_2D()` is the decoded table of a CONV_2D operator and null
/// for an operator of any other code.
using OperatorOptions = fb::OperatorOptionsUnion;

/// Decodes the options table at byte `tablePos` of `buffer` as the table of operator `code`
/// (`tablePos` is nullopt when the operator stores none: every field then holds its default).
/// Codes without an options table decode to an empty value whatever is stored. Fails when the
/// table's fields do not lie inside the buffer.
Expected<OperatorOptions> DecodeOperatorOptions(
        BuiltinOperator code, std::span<const uint8_t> buffer, std::optional<size_t> tablePos);

/// The node's decoded options; an empty value (every As*() null) when it has none.
const OperatorOptions& OptionsOf(const Node& node);

/// `options`, or the defaults of its table when null (a node built without options).
template <typename T>
const T& OrDefaults(const T* options) {
    static const T defaults{};
    return options != nullptr ? *options : defaults;
}

/// The fused activation (as stored) of an ADD, SUB, MUL or DIV node; 0 (none) for other codes.
int8_t BinaryFusedActivation(const Node& node);

}  // namespace engine::tflite
