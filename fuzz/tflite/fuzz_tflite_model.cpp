// Fuzzes the model loader and interpreter construction: any bytes must give a model or a clear
// error, never a crash, hang or huge allocation.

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
    // Touch what the loader promised is in bounds.
    size_t sum = 0;
    for (const SubgraphSpec& g : (*model)->subgraphs()) {
        for (const TensorSpec& t : g.tensors) {
            for (uint8_t b : t.data) sum += b;
        }
        for (const OperatorSpec& op : g.operators) {
            // The options were decoded at load: copying them reads every field.
            const OperatorOptions copy = op.options;
            sum += static_cast<size_t>(copy.type);
            if (const fb::ReshapeOptionsT* reshape = copy.AsRESHAPE()) {
                sum += reshape->newShape.size();
            }
            for (uint8_t b : op.customOptions) sum += b;
        }
    }
    volatile size_t sink = sum;
    (void)sink;
    InterpreterConfig config;
    config.maxTensorBytes = size_t{16} << 20;
    config.maxArenaBytes = size_t{64} << 20;
    auto interpreter = Interpreter::Create(*model, config);
    return 0;
}
