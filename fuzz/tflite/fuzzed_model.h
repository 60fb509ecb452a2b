// Shared by the invoke fuzzers: loads the input as a model, prepares it with `config` and runs
// small graphs once. Every failure is an error to return, never a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/tflite/interpreter.h"
#include "engine/tflite/model/model.h"

namespace fuzzing {

inline void PrepareAndInvoke(
        const uint8_t* data, size_t size, engine::tflite::InterpreterConfig config) {
    using namespace engine::tflite;
    auto bytes = std::make_shared<const std::vector<uint8_t>>(data, data + size);
    LoadLimits limits;
    limits.maxTensorBytes = size_t{16} << 20;
    auto model = Model::Load(bytes, limits);
    if (!model.ok()) return;
    config.maxTensorBytes = size_t{1} << 20;
    config.maxArenaBytes = size_t{64} << 20;
    auto interpreter = Interpreter::Create(*model, config);
    if (!interpreter.ok()) return;
    if (!(*interpreter)->AllocateTensors().ok()) return;
    // Work grows with the product of tensor sizes (a convolution's output times its filter), so
    // only small graphs run: large legitimate ones are slow, not faulty.
    if ((*interpreter)->ArenaBytes() <= (size_t{64} << 10)) (void)(*interpreter)->Invoke();
}

}  // namespace fuzzing
