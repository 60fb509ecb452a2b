// Fuzzes preparation and invocation of accepted models on the fast path (oneDNN or XNNPACK
// nodes, node fusion, the sparse and pooling kernels): fast nodes must hand anything they do
// not handle to the reference kernels or refuse it with an error, never crash.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/tflite/fast/fast_ops.h"
#include "engine/tflite/interpreter.h"
#include "engine/tflite/model/model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace engine::tflite;
    auto bytes = std::make_shared<const std::vector<uint8_t>>(data, data + size);
    LoadLimits limits;
    limits.maxTensorBytes = size_t{16} << 20;
    auto model = Model::Load(bytes, limits);
    if (!model.ok()) return 0;
    // The input's length picks the engine, so both see every kind of graph.
    const fast::FastEngine engine =
            size % 2 == 0 ? fast::FastEngine::ONEDNN : fast::FastEngine::XNNPACK;
    InterpreterConfig config;
    config.resolver = &fast::FastOps(engine);
    config.fuser = fast::FastFuser(engine);
    config.maxTensorBytes = size_t{1} << 20;
    config.maxArenaBytes = size_t{64} << 20;
    auto interpreter = Interpreter::Create(*model, config);
    if (!interpreter.ok()) return 0;
    if (!(*interpreter)->AllocateTensors().ok()) return 0;
    // As for the reference kernels: only small graphs run.
    if ((*interpreter)->ArenaBytes() <= (size_t{64} << 10)) (void)(*interpreter)->Invoke();
    return 0;
}
