// The operator tables of each engine.

#include "engine/tflite/fast/nodes/nodes.h"
#include "engine/tflite/fast/nodes/quantized_nodes.h"

namespace engine::tflite::fast {

// Maps operator codes and custom names to kernel registrations, separately for the two engines.
// Where an operator has a float and an 8-bit form, a small choice struct names the two nodes and
// TypeDispatch makes one registration of them that picks a side at prepare. WithOwnKernels appends
// the shared kernels to an engine's three convolution and fully connected entries. The
// preprocessor switch selects which definitions of the four public table functions are built. The
// tables are function-local statics, built on first use and returned by reference.
const KernelRegistration* OnednnFullyConnected();
const KernelRegistration* OnednnConv2D();
const KernelRegistration* OnednnDepthwiseConv2D();
const KernelRegistration* XnnpackConv2D();
const KernelRegistration* XnnpackDepthwiseConv2D();
const KernelRegistration* XnnpackFullyConnected();
const KernelRegistration* XnnpackQuantizedConv2D();
const KernelRegistration* XnnpackQuantizedDepthwiseConv2D();
const KernelRegistration* XnnpackQuantizedFullyConnected();
const KernelRegistration* NativeQuantizedConv2D();
const KernelRegistration* NativeQuantizedDepthwiseConv2D();
const KernelRegistration* NativeQuantizedFullyConnected();
const KernelRegistration* QuantizedAddNode();
const KernelRegistration* QuantizedSubNode();
const KernelRegistration* QuantizedMulNode();
const KernelRegistration* FastQuantizeNode();
const KernelRegistration* FastDequantizeNode();
const KernelRegistration* FastCastNode();
const KernelRegistration* QuantizedResizeBilinearNode();
const KernelRegistration* OnednnTransposeConvBias();
const KernelRegistration* XnnpackTransposeConvBias();
const KernelRegistration* FastAddNode();
const KernelRegistration* FastPreluNode();
const KernelRegistration* FastMulNode();
const KernelRegistration* FastReluNode();
const KernelRegistration* FastRelu6Node();
const KernelRegistration* FastHardSwishNode();
const KernelRegistration* FastLogisticNode();
const KernelRegistration* FastResizeBilinearNode();
const KernelRegistration* FastMaxPool2D();
const KernelRegistration* FastAveragePool2D();

namespace {

// The XNNPACK engine: float and quantized nodes each on their own XNNPACK operators.
struct XnnpackConvChoice {
    // TypeDispatch::Get puts this name into the registration. The two functions below are called
    // again at init, prepare, eval and free, so they must keep returning the same registrations.
    static constexpr const char* NAME = "CONV_2D";
    static const KernelRegistration* FloatNode() { return XnnpackConv2D(); }
    static const KernelRegistration* QuantizedNode() { return XnnpackQuantizedConv2D(); }
};
// Needs a type of its own because TypeDispatch keeps one static registration per choice; reusing
// the convolution's choice would return the convolution's registration.
struct XnnpackDepthwiseChoice {
    static constexpr const char* NAME = "DEPTHWISE_CONV_2D";
    static const KernelRegistration* FloatNode() { return XnnpackDepthwiseConv2D(); }
    static const KernelRegistration* QuantizedNode() { return XnnpackQuantizedDepthwiseConv2D(); }
};
// A uint8 or int8 first input selects the quantized node; other types, and a missing first input,
// go to the float node.
struct XnnpackFullyConnectedChoice {
    static constexpr const char* NAME = "FULLY_CONNECTED";
    static const KernelRegistration* FloatNode() { return XnnpackFullyConnected(); }
    static const KernelRegistration* QuantizedNode() { return XnnpackQuantizedFullyConnected(); }
};

// The oneDNN engine: float nodes on oneDNN, quantized nodes on the fastest exact library.
struct OnednnConvChoice {
    static constexpr const char* NAME = "CONV_2D";
    static const KernelRegistration* FloatNode() { return OnednnConv2D(); }
    static const KernelRegistration* QuantizedNode() { return NativeQuantizedConv2D(); }
};
// The quantized node is the one OwnDepthwiseChoice also uses, so a change to it reaches both
// builds.
struct OnednnDepthwiseChoice {
    static constexpr const char* NAME = "DEPTHWISE_CONV_2D";
    static const KernelRegistration* FloatNode() { return OnednnDepthwiseConv2D(); }
    static const KernelRegistration* QuantizedNode() { return NativeQuantizedDepthwiseConv2D(); }
};
// TypeDispatch runs the init of both nodes, whichever side is used later, and keeps their user
// data apart.
struct OnednnFullyConnectedChoice {
    static constexpr const char* NAME = "FULLY_CONNECTED";
    static const KernelRegistration* FloatNode() { return OnednnFullyConnected(); }
    static const KernelRegistration* QuantizedNode() { return NativeQuantizedFullyConnected(); }
};

// 8-bit ADD, SUB and MUL on lookup tables in both engines.
struct AddChoice {
    // The float side really means "not 8-bit": an int32 ADD also arrives at FastAddNode.
    static constexpr const char* NAME = "ADD";
    static const KernelRegistration* FloatNode() { return FastAddNode(); }
    static const KernelRegistration* QuantizedNode() { return QuantizedAddNode(); }
};
struct SubChoice {
    static constexpr const char* NAME = "SUB";
    static const KernelRegistration* FloatNode() {
        // Float SUB runs on the reference kernel. TypeDispatch dereferences this result without a
        // null check, so SUB must be registered among the builtins.
        return OpResolver::BuiltinOps().FindBuiltin(BuiltinOperator::SUB);
    }
    static const KernelRegistration* QuantizedNode() { return QuantizedSubNode(); }
};
struct MulChoice {
    static constexpr const char* NAME = "MUL";
    static const KernelRegistration* FloatNode() { return FastMulNode(); }
    static const KernelRegistration* QuantizedNode() { return QuantizedMulNode(); }
};

// The dispatch sends both 8-bit types to the quantized node, which runs int8 itself and falls back
// for uint8.
struct ResizeBilinearChoice {
    static constexpr const char* NAME = "RESIZE_BILINEAR";
    static const KernelRegistration* FloatNode() { return FastResizeBilinearNode(); }
    static const KernelRegistration* QuantizedNode() { return QuantizedResizeBilinearNode(); }
};

// The engine's library nodes followed by our own kernels, the same on every engine (they run on
// the engine's worker team).
NodeTable WithOwnKernels(NodeTable table) {
    // The table arrives by value, so the caller's three entries are extended here and stay in
    // front, 17 in the end. None of the 14 operators added repeats one of those three.
    table.insert(table.end(),
            {
                    {BuiltinOperator::ADD, TypeDispatch<AddChoice>::Get()},
                    {BuiltinOperator::SUB, TypeDispatch<SubChoice>::Get()},
                    {BuiltinOperator::PRELU, FastPreluNode()},
                    {BuiltinOperator::MUL, TypeDispatch<MulChoice>::Get()},
                    {BuiltinOperator::RELU, FastReluNode()},
                    {BuiltinOperator::RELU6, FastRelu6Node()},
                    {BuiltinOperator::HARD_SWISH, FastHardSwishNode()},
                    {BuiltinOperator::LOGISTIC, FastLogisticNode()},
                    {BuiltinOperator::RESIZE_BILINEAR, TypeDispatch<ResizeBilinearChoice>::Get()},
                    {BuiltinOperator::MAX_POOL_2D, FastMaxPool2D()},
                    {BuiltinOperator::AVERAGE_POOL_2D, FastAveragePool2D()},
                    {BuiltinOperator::QUANTIZE, FastQuantizeNode()},
                    {BuiltinOperator::DEQUANTIZE, FastDequantizeNode()},
                    {BuiltinOperator::CAST, FastCastNode()},
            });
    return table;
}

}  // namespace

#if defined(ORBISNAP_WITHOUT_KERNEL_LIBRARIES)
// Without the kernel libraries every engine's table is our own kernels: 8-bit convolutions on
// ours, float convolutions on the reference kernels.
namespace {

// TypeDispatch uses the result unchecked, so pass only codes that the resolver knows.
const KernelRegistration* ReferenceKernel(BuiltinOperator code) {
    return OpResolver::BuiltinOps().FindBuiltin(code);
}

struct OwnConvChoice {
    static constexpr const char* NAME = "CONV_2D";
    static const KernelRegistration* FloatNode() {
        // The dispatch calls the reference kernel's own init, prepare, eval and free, with user
        // data separate from the 8-bit node's.
        return ReferenceKernel(BuiltinOperator::CONV_2D);
    }
    static const KernelRegistration* QuantizedNode() { return NativeQuantizedConv2D(); }
};
struct OwnDepthwiseChoice {
    static constexpr const char* NAME = "DEPTHWISE_CONV_2D";
    static const KernelRegistration* FloatNode() {
        return ReferenceKernel(BuiltinOperator::DEPTHWISE_CONV_2D);
    }
    static const KernelRegistration* QuantizedNode() { return NativeQuantizedDepthwiseConv2D(); }
};
struct OwnFullyConnectedChoice {
    static constexpr const char* NAME = "FULLY_CONNECTED";
    static const KernelRegistration* FloatNode() {
        return ReferenceKernel(BuiltinOperator::FULLY_CONNECTED);
    }
    static const KernelRegistration* QuantizedNode() { return NativeQuantizedFullyConnected(); }
};

const NodeTable& OwnNodes() {
    // Built once, on the first call from either engine, and C++ makes that initialisation
    // thread-safe. Both engines then refer to the same object.
    static const NodeTable table = WithOwnKernels({
            {BuiltinOperator::CONV_2D, TypeDispatch<OwnConvChoice>::Get()},
            {BuiltinOperator::DEPTHWISE_CONV_2D, TypeDispatch<OwnDepthwiseChoice>::Get()},
            {BuiltinOperator::FULLY_CONNECTED, TypeDispatch<OwnFullyConnectedChoice>::Get()},
    });
    return table;
}

const CustomNodeTable& NoCustomNodes() {
    // Stays empty, so Convolution2DTransposeBias has no entry in this build.
    static const CustomNodeTable table;
    return table;
}

}  // namespace

const NodeTable& OnednnNodes() {
    return OwnNodes();
}

const NodeTable& XnnpackNodes() {
    // The same object that OnednnNodes returns: an entry changed in OwnNodes changes for both
    // engines.
    return OwnNodes();
}

const CustomNodeTable& OnednnCustomNodes() {
    return NoCustomNodes();
}

const CustomNodeTable& XnnpackCustomNodes() {
    return NoCustomNodes();
}

#else

const NodeTable& OnednnNodes() {
    // The braces hold just the operators whose nodes depend on the engine; shared ones belong in
    // WithOwnKernels.
    static const NodeTable table = WithOwnKernels({
            {BuiltinOperator::CONV_2D, TypeDispatch<OnednnConvChoice>::Get()},
            {BuiltinOperator::DEPTHWISE_CONV_2D, TypeDispatch<OnednnDepthwiseChoice>::Get()},
            {BuiltinOperator::FULLY_CONNECTED, TypeDispatch<OnednnFullyConnectedChoice>::Get()},
    });
    return table;
}

const CustomNodeTable& XnnpackCustomNodes() {
    // The key is the string that the node also registers under and finds its reference kernel by,
    // so these places must change together.
    static const CustomNodeTable table{
            {"Convolution2DTransposeBias", XnnpackTransposeConvBias()},
    };
    return table;
}

const CustomNodeTable& OnednnCustomNodes() {
    // Uses the same key as the XNNPACK table, so one custom name leads to either engine's node.
    static const CustomNodeTable table{
            {"Convolution2DTransposeBias", OnednnTransposeConvBias()},
    };
    return table;
}

const NodeTable& XnnpackNodes() {
    // The same three operators as in OnednnNodes, here with XNNPACK nodes on both the float and
    // the quantized side.
    static const NodeTable table = WithOwnKernels({
            {BuiltinOperator::CONV_2D, TypeDispatch<XnnpackConvChoice>::Get()},
            {BuiltinOperator::DEPTHWISE_CONV_2D, TypeDispatch<XnnpackDepthwiseChoice>::Get()},
            {BuiltinOperator::FULLY_CONNECTED, TypeDispatch<XnnpackFullyConnectedChoice>::Get()},
    });
    return table;
}

#endif  // ORBISNAP_WITHOUT_KERNEL_LIBRARIES

}  // namespace engine::tflite::fast
