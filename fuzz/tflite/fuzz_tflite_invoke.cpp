// Fuzzes preparation and invocation of accepted models: kernels must refuse bad shapes, types
// and options with an error, never crash.

#include <cstddef>
#include <cstdint>

#include "fuzz/tflite/fuzzed_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzing::PrepareAndInvoke(data, size, engine::tflite::InterpreterConfig{});
    return 0;
}
