// Window options from the decoded options table of each windowed operator.

#include "engine/tflite/kernels/window_options.h"

#include "engine/tflite/operator_options.h"

namespace engine::tflite {
namespace {

// Maps the options tables of five windowed operators onto one WindowOptions, so callers need not
// know which table a node carries. ReadWindowOptions picks the table by builtin code and passes it
// to the pool or convolution helper, or copies the fields itself for a transposed convolution.
// Values are handed on unchecked, and what a table lacks keeps its WindowOptions default.
WindowOptions FromPool(const fb::Pool2DOptionsT& o) {
    WindowOptions w;
    w.padding = o.padding;
    w.strideW = o.strideW;
    w.strideH = o.strideH;
    w.filterW = o.filterWidth;
    w.filterH = o.filterHeight;
    w.activation = o.fusedActivationFunction;
    return w;
}

// Convolution tables share these fields by name (not by position).
template <typename T>
WindowOptions FromConvolution(const T& o) {
    WindowOptions w;
    w.padding = o.padding;
    w.strideW = o.strideW;
    w.strideH = o.strideH;
    w.dilationW = o.dilationWFactor;
    w.dilationH = o.dilationHFactor;
    w.activation = o.fusedActivationFunction;
    return w;
}

}  // namespace

WindowOptions ReadWindowOptions(const Node& node) {
    const OperatorOptions& options = OptionsOf(node);
    switch (node.builtinCode) {
        case BuiltinOperator::CONV_2D:
            return FromConvolution(OrDefaults(options.AsCONV_2D()));
        case BuiltinOperator::DEPTHWISE_CONV_2D:
            return FromConvolution(OrDefaults(options.AsDEPTHWISE_CONV_2D()));
        // This table has no dilation factors, so FromConvolution would not compile for it; the
        // dilations stay at 1.
        case BuiltinOperator::TRANSPOSE_CONV: {
            const fb::TransposeConvOptionsT& o = OrDefaults(options.AsTRANSPOSE_CONV());
            WindowOptions w;
            w.padding = o.padding;
            w.strideW = o.strideW;
            w.strideH = o.strideH;
            w.activation = o.fusedActivationFunction;
            return w;
        }
        case BuiltinOperator::AVERAGE_POOL_2D:
            return FromPool(OrDefaults(options.AsAVERAGE_POOL_2D()));
        case BuiltinOperator::MAX_POOL_2D:
            return FromPool(OrDefaults(options.AsMAX_POOL_2D()));
        default:
            // An unexpected code is not reported as an error: the caller gets strides, dilations
            // and filter sizes of 1.
            return {};
    }
}

}  // namespace engine::tflite
