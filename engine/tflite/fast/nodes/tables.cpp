// The operator tables of each engine.

#include "engine/tflite/fast/nodes/nodes.h"

namespace engine::tflite::fast {

const KernelRegistration* OnednnConv2D();
const KernelRegistration* OnednnDepthwiseConv2D();
const KernelRegistration* OnednnFullyConnected();

const NodeTable& OnednnNodes() {
    static const NodeTable table{
            {BuiltinOperator::CONV_2D, OnednnConv2D()},
            {BuiltinOperator::DEPTHWISE_CONV_2D, OnednnDepthwiseConv2D()},
            {BuiltinOperator::FULLY_CONNECTED, OnednnFullyConnected()},
    };
    return table;
}

const NodeTable& XnnpackNodes() {
    static const NodeTable table{};
    return table;
}

}  // namespace engine::tflite::fast
