// Maps operator codes and custom operator names to kernel registrations.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/core/status.h"
#include "engine/tflite/kernel_api.h"

namespace engine::tflite {

/// Kernel lookup by builtin code or custom name. The builtin set (every kernel in
/// engine/tflite/kernels) is immutable and shared; tests may build their own resolver.
/// Registrations are borrowed and must outlive the resolver (kernels return static records).
class OpResolver {
public:
    OpResolver() = default;

    /// Every kernel of this runtime (builtin table plus custom operators).
    static const OpResolver& BuiltinOps();

    /// Null when the code or name has no kernel.
    const KernelRegistration* FindBuiltin(BuiltinOperator code) const;
    const KernelRegistration* FindCustom(std::string_view name) const;

    /// Adds a kernel; fails when the code (or custom name) is already registered.
    Status AddBuiltin(BuiltinOperator code, const KernelRegistration* registration);
    Status AddCustom(std::string_view name, const KernelRegistration* registration);

    /// Builtin codes and custom names that have kernels (for tool listings).
    std::vector<BuiltinOperator> BuiltinCodes() const;
    std::vector<std::string> CustomNames() const;

private:
    std::unordered_map<int32_t, const KernelRegistration*> builtins_;
    std::unordered_map<std::string, const KernelRegistration*> customs_;
};

}  // namespace engine::tflite
