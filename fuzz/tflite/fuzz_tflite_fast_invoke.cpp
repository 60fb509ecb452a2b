// Fuzzes preparation and invocation of accepted models on the fast path (oneDNN or XNNPACK
// nodes, node fusion, the sparse and pooling kernels): fast nodes must hand anything they do
// not handle to the reference kernels or refuse it with an error, never crash.

#include <cstddef>
#include <cstdint>

#include "engine/tflite/fast/fast_ops.h"
#include "fuzz/tflite/fuzzed_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace engine::tflite;
    // The input's length picks the engine, so both see every kind of graph.
    const fast::FastEngine engine =
            size % 2 == 0 ? fast::FastEngine::ONEDNN : fast::FastEngine::XNNPACK;
    InterpreterConfig config;
    config.resolver = &fast::FastOps(engine);
    config.fuser = fast::FastFuser(engine);
    fuzzing::PrepareAndInvoke(data, size, config);
    return 0;
}
