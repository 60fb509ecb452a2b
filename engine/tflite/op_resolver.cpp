// The builtin kernel table, generated from the two kernel lists.

#include "engine/tflite/op_resolver.h"

#include <algorithm>

namespace engine::tflite {

// Turns the kernel lists into declarations and then into one lookup table. The first expansion
// declares a Register_ function per entry; the second calls it and stores the returned pointer
// under a builtin code or a custom name. The table is built on first request and then shared
// read-only. Lookups give null for a missing kernel, while adding refuses a duplicate or a record
// without an eval function.
#define TFLITE_BUILTIN(code, Name) const KernelRegistration* Register_##Name();
#define TFLITE_CUSTOM(customName, Name) const KernelRegistration* Register_##Name();
#include "engine/tflite/kernels/conv_ops.inc"
#include "engine/tflite/kernels/misc_ops.inc"
#undef TFLITE_BUILTIN
#undef TFLITE_CUSTOM

namespace {

OpResolver MakeBuiltinResolver() {
    OpResolver resolver;
// The registration call is itself the argument of ENGINE_ASSERT, so the table is filled only if
// that macro evaluates its condition.
#define TFLITE_BUILTIN(code, Name)                                                    \
    ENGINE_ASSERT(resolver.AddBuiltin(BuiltinOperator::code, Register_##Name()).ok(), \
            "builtin kernel registered twice: " #code);
// customName has to be a string literal in the lists, because it is joined to the message by
// literal concatenation.
#define TFLITE_CUSTOM(customName, Name)                                   \
    ENGINE_ASSERT(resolver.AddCustom(customName, Register_##Name()).ok(), \
            "custom kernel registered twice: " customName);
#include "engine/tflite/kernels/conv_ops.inc"
#include "engine/tflite/kernels/misc_ops.inc"
#undef TFLITE_BUILTIN
#undef TFLITE_CUSTOM
    return resolver;
}

}  // namespace

const OpResolver& OpResolver::BuiltinOps() {
    // A function-local static is initialized once even when several threads make the first call
    // together.
    static const OpResolver resolver = MakeBuiltinResolver();
    return resolver;
}

const KernelRegistration* OpResolver::FindBuiltin(BuiltinOperator code) const {
    auto it = builtins_.find(static_cast<int32_t>(code));
    return it == builtins_.end() ? nullptr : it->second;
}

const KernelRegistration* OpResolver::FindCustom(std::string_view name) const {
    // The map is keyed by std::string and has no lookup by view, hence the temporary copy.
    auto it = customs_.find(std::string(name));
    return it == customs_.end() ? nullptr : it->second;
}

Status OpResolver::AddBuiltin(BuiltinOperator code, const KernelRegistration* registration) {
    if (registration == nullptr || registration->eval == nullptr) {
        return InvalidArgument("failed to register " + BuiltinOperatorName(code) +
                ": the registration has no eval function");
    }
    // emplace leaves an existing entry untouched and reports false, so the first registration of a
    // code wins.
    if (!builtins_.emplace(static_cast<int32_t>(code), registration).second) {
        return InvalidArgument(
                "failed to register " + BuiltinOperatorName(code) + ": already registered");
    }
    return Status::Ok();
}

Status OpResolver::AddCustom(std::string_view name, const KernelRegistration* registration) {
    if (registration == nullptr || registration->eval == nullptr) {
        return InvalidArgument("failed to register custom operator \"" + std::string(name) +
                "\": the registration has no eval function");
    }
    if (!customs_.emplace(std::string(name), registration).second) {
        return InvalidArgument("failed to register custom operator \"" + std::string(name) +
                "\": already registered");
    }
    return Status::Ok();
}

std::vector<BuiltinOperator> OpResolver::BuiltinCodes() const {
    std::vector<BuiltinOperator> codes;
    for (const auto& [code, registration] : builtins_) codes.push_back(BuiltinOperator(code));
    // Hash map order is unspecified; sorting keeps listings the same from run to run.
    std::sort(codes.begin(), codes.end());
    return codes;
}

std::vector<std::string> OpResolver::CustomNames() const {
    std::vector<std::string> names;
    for (const auto& [name, registration] : customs_) names.push_back(name);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace engine::tflite
