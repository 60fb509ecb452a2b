// The operator tables of each engine.

#include "engine/tflite/fast/nodes/nodes.h"

namespace engine::tflite::fast {

const KernelRegistration* OnednnConv2DAnyType();
const KernelRegistration* OnednnDepthwiseConv2DAnyType();
const KernelRegistration* OnednnFullyConnected();
const KernelRegistration* XnnpackConv2D();
const KernelRegistration* XnnpackDepthwiseConv2D();
const KernelRegistration* XnnpackFullyConnected();
const KernelRegistration* OnednnTransposeConvBias();
const KernelRegistration* FastAddNode();
const KernelRegistration* FastPreluNode();
const KernelRegistration* FastMulNode();
const KernelRegistration* FastReluNode();
const KernelRegistration* FastRelu6Node();
const KernelRegistration* FastHardSwishNode();
const KernelRegistration* FastResizeBilinearNode();
const KernelRegistration* FastMaxPool2D();
const KernelRegistration* FastAveragePool2D();

const NodeTable& OnednnNodes() {
    static const NodeTable table{
            {BuiltinOperator::CONV_2D, OnednnConv2DAnyType()},
            {BuiltinOperator::DEPTHWISE_CONV_2D, OnednnDepthwiseConv2DAnyType()},
            {BuiltinOperator::FULLY_CONNECTED, OnednnFullyConnected()},
            {BuiltinOperator::ADD, FastAddNode()},
            {BuiltinOperator::PRELU, FastPreluNode()},
            {BuiltinOperator::MUL, FastMulNode()},
            {BuiltinOperator::RELU, FastReluNode()},
            {BuiltinOperator::RELU6, FastRelu6Node()},
            {BuiltinOperator::HARD_SWISH, FastHardSwishNode()},
            {BuiltinOperator::RESIZE_BILINEAR, FastResizeBilinearNode()},
            {BuiltinOperator::MAX_POOL_2D, FastMaxPool2D()},
            {BuiltinOperator::AVERAGE_POOL_2D, FastAveragePool2D()},
    };
    return table;
}

const CustomNodeTable& OnednnCustomNodes() {
    static const CustomNodeTable table{
            {"Convolution2DTransposeBias", OnednnTransposeConvBias()},
    };
    return table;
}

const NodeTable& XnnpackNodes() {
    static const NodeTable table{
            {BuiltinOperator::CONV_2D, XnnpackConv2D()},
            {BuiltinOperator::DEPTHWISE_CONV_2D, XnnpackDepthwiseConv2D()},
            {BuiltinOperator::FULLY_CONNECTED, XnnpackFullyConnected()},
            {BuiltinOperator::ADD, FastAddNode()},
            {BuiltinOperator::PRELU, FastPreluNode()},
            {BuiltinOperator::MUL, FastMulNode()},
            {BuiltinOperator::RELU, FastReluNode()},
            {BuiltinOperator::RELU6, FastRelu6Node()},
            {BuiltinOperator::HARD_SWISH, FastHardSwishNode()},
            {BuiltinOperator::RESIZE_BILINEAR, FastResizeBilinearNode()},
            {BuiltinOperator::MAX_POOL_2D, FastMaxPool2D()},
            {BuiltinOperator::AVERAGE_POOL_2D, FastAveragePool2D()},
    };
    return table;
}

}  // namespace engine::tflite::fast
