// Fuzzes preparation and invocation of accepted models: kernels must refuse bad shapes, types
// and options with an error, never crash.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/tflite/interpreter.h"
#include "engine/tflite/model/model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace engine::tflite;
    auto bytes = std::make_shared<const std::vector<uint8_t>>(data, data + size);
    LoadLimits limits;
    limits.maxTensorBytes = size_t{16} << 20;
    auto model = Model::Load(bytes, limits);
    if (!model.ok()) return 0;
    InterpreterConfig config;
    config.maxTensorBytes = size_t{1} << 20;
    config.maxArenaBytes = size_t{64} << 20;
    auto interpreter = Interpreter::Create(*model, config);
    if (!interpreter.ok()) return 0;
    if (!(*interpreter)->AllocateTensors().ok()) return 0;
    // Work grows with the product of tensor sizes (a convolution's output times its filter), so
    // only small graphs run: large legitimate ones are slow, not faulty.
    if ((*interpreter)->ArenaBytes() <= (size_t{64} << 10)) (void)(*interpreter)->Invoke();
    return 0;
}
