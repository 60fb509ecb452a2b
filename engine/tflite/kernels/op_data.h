// Per-node state of a kernel (init/free/get) and the registration records built from it.
#pragma once

#include "engine/tflite/kernel_api.h"

namespace engine::tflite::misc {

/// Standard Init/Free for a kernel whose per-node state is `T`.
template <typename T>
void* NewOpData(KernelContext&, const Node&) {
    return new T();
}
template <typename T>
void DeleteOpData(void* p) {
    delete static_cast<T*>(p);
}
template <typename T>
T& GetOpData(const Node& node) {
    return *static_cast<T*>(node.userData);
}

/// Declares the registration record of a kernel whose per-node state is `OpData`.
#define ENGINE_TFLITE_REGISTRATION(Name, NAME_STRING)                                             \
    const KernelRegistration* Register_##Name() {                                                 \
        static const KernelRegistration registration{                                             \
                NAME_STRING, misc::NewOpData<OpData>, misc::DeleteOpData<OpData>, Prepare, Eval}; \
        return &registration;                                                                     \
    }

/// Declares the registration record of a kernel without per-node state.
#define ENGINE_TFLITE_STATELESS_REGISTRATION(Name, NAME_STRING) \
    const KernelRegistration* Register_##Name() {               \
        static const KernelRegistration registration{           \
                NAME_STRING, nullptr, nullptr, Prepare, Eval};  \
        return &registration;                                   \
    }

}  // namespace engine::tflite::misc
