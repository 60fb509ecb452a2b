// Builtin options decoding: the generated verifier and unpacker, keyed by operator code.

#include "engine/tflite/operator_options.h"

#include <string>
#include <vector>

namespace engine::tflite {
namespace {

// The union member of an operator code (see operator_options.fbs), or NONE.
fb::OperatorOptions MemberOf(BuiltinOperator code) {
    // Union members are numbered one above the operator codes because 0 is NONE: code 3 selects
    // member 4, and code -1 becomes 0 and is turned away below.
    const int32_t value = static_cast<int32_t>(code) + 1;
    if (value <= 0 || value > static_cast<int32_t>(fb::OperatorOptions::MAX)) {
        return fb::OperatorOptions::NONE;
    }
    const auto member = static_cast<fb::OperatorOptions>(value);
    // Values between the members have no name.
    return *fb::EnumNameOperatorOptions(member) != '\0' ? member : fb::OperatorOptions::NONE;
}

// A complete flatbuffer holding one empty table: every field of it reads as its default.
std::span<const uint8_t> EmptyTable() {
    // Built once and kept for the life of the program, so the returned span never dangles. The
    // bytes are copied out because the builder frees its buffer when the lambda ends.
    static const std::vector<uint8_t> bytes = [] {
        flatbuffers::FlatBufferBuilder fbb;
        fbb.Finish(flatbuffers::Offset<void>(fbb.EndTable(fbb.StartTable())));
        return std::vector<uint8_t>(fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize());
    }();
    return bytes;
}

}  // namespace

Expected<OperatorOptions> DecodeOperatorOptions(
        BuiltinOperator code, std::span<const uint8_t> buffer, std::optional<size_t> tablePos) {
    OperatorOptions options;
    const fb::OperatorOptions member = MemberOf(code);
    // Returns before tablePos is looked at, so a bad position is no error for a code without
    // options.
    if (member == fb::OperatorOptions::NONE) return options;
    if (!tablePos) {
        buffer = EmptyTable();
        // A finished flatbuffer begins with the offset of its root table, which is the position
        // needed here.
        tablePos = flatbuffers::ReadScalar<flatbuffers::uoffset_t>(buffer.data());
    }
    // Must precede the pointer arithmetic; a position equal to the size is refused too.
    if (*tablePos >= buffer.size()) {
        return Status(DataLoss("options table at byte " + std::to_string(*tablePos) +
                " lies outside the " + std::to_string(buffer.size()) + " bytes"));
    }
    const uint8_t* table = buffer.data() + *tablePos;
    flatbuffers::Verifier::Options verifierOptions;
    verifierOptions.check_alignment = true;
    flatbuffers::Verifier verifier(buffer.data(), buffer.size(), verifierOptions);
    // UnPack follows offsets without checking them, so verification has to come first.
    if (!fb::VerifyOperatorOptions(verifier, table, member)) {
        return Status(DataLoss(std::string("the ") + fb::EnumNameOperatorOptions(member) +
                " options table is malformed (a field lies outside the file)"));
    }
    // The type tag tells the union how to read and free value, so the two are set together.
    options.type = member;
    options.value = OperatorOptions::UnPack(table, member, nullptr);
    return options;
}

const OperatorOptions& OptionsOf(const Node& node) {
    static const OperatorOptions none;
    return node.options != nullptr ? *node.options : none;
}

int8_t BinaryFusedActivation(const Node& node) {
    const OperatorOptions& options = OptionsOf(node);
    switch (node.builtinCode) {
        case BuiltinOperator::ADD:
            // A node without options gives null here, and OrDefaults then supplies the table's
            // default activation.
            return OrDefaults(options.AsADD()).fusedActivationFunction;
        case BuiltinOperator::SUB:
            return OrDefaults(options.AsSUB()).fusedActivationFunction;
        case BuiltinOperator::MUL:
            return OrDefaults(options.AsMUL()).fusedActivationFunction;
        case BuiltinOperator::DIV:
            return OrDefaults(options.AsDIV()).fusedActivationFunction;
        default:
            return 0;
    }
}

}  // namespace engine::tflite
