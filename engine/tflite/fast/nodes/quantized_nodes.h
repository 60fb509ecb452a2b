// What the quantized multiply-accumulate nodes (CONV_2D, DEPTHWISE_CONV_2D, FULLY_CONNECTED on
// uint8 / int8) share: the node's geometry and requantization read once, and a registration that
// sends float nodes to one fast node and quantized ones to another.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/tflite/fast/nodes/nodes.h"
#include "engine/tflite/kernels/mac_quantization.h"

namespace engine::tflite::fast {

enum class MacKind { CONV, DEPTHWISE, FULLY_CONNECTED };

/// A quantized multiply-accumulate node as a convolution: a fully connected layer is a 1x1
/// convolution over `batches` = rows of 1x1 pixels. Filter layout: OHWI (CONV, FC: [O, 1, 1, I])
/// or [1, KH, KW, O] (DEPTHWISE, output channel c * multiplier + m of input channel c).
struct MacGeometry {
    bool u8 = true;  // uint8 activations and weights (else int8)
    uint32_t batches = 0, inH = 0, inW = 0, inC = 0;
    uint32_t outH = 0, outW = 0, outC = 0;
    uint32_t filterH = 1, filterW = 1;
    uint32_t strideH = 1, strideW = 1, dilationH = 1, dilationW = 1;
    uint32_t padTop = 0, padBottom = 0, padLeft = 0, padRight = 0;
    MacQuantization quantization;  // per output channel scales, offsets, clamp range
};

/// The node's geometry when a fast quantized node can run it: 8-bit activations, constant dense
/// weights, constant int32 bias (or none), static shapes, zero points within their type, no
/// grouped convolution and no empty tensors. nullopt otherwise (the reference kernel runs it).
/// Call after the reference prepare succeeded.
std::optional<MacGeometry> ParseQuantizedMac(
        KernelContext& context, const Node& node, MacKind kind);

/// The reference kernel of a kind.
const KernelRegistration* ReferenceMacKernel(MacKind kind);

/// A quantized multiply-accumulate node on one XNNPACK operator (weights packed at Build).
/// Bit-exact with the reference kernels.
class XnnpackQuantizedOp {
public:
    XnnpackQuantizedOp() = default;
    ~XnnpackQuantizedOp();
    XnnpackQuantizedOp(const XnnpackQuantizedOp&) = delete;
    XnnpackQuantizedOp& operator=(const XnnpackQuantizedOp&) = delete;

    /// Creates the operator; false when XNNPACK does not take the node.
    bool Build(KernelContext& context, const Node& node, const MacGeometry& geometry, MacKind kind);
    /// Runs on a pool of the calling thread with the interpreter's thread count.
    Status Run(KernelContext& context, const Node& node);
    void Reset();

private:
    void* op_ = nullptr;  // xnn_operator_t
    bool u8_ = true;
    size_t batches_ = 0, inH_ = 0, inW_ = 0;
};

/// Registration for one operator that runs float nodes on `Choice::FloatNode()` and uint8 /
/// int8 nodes on `Choice::QuantizedNode()`, chosen again at every prepare from the input type.
/// `Choice::NAME` is the operator's name.
template <typename Choice>
struct TypeDispatch {
    void* floatData = nullptr;
    void* quantizedData = nullptr;
    bool quantized = false;

    static Node With(const Node& node, void* data) {
        Node copy = node;
        copy.userData = data;
        return copy;
    }
    static void* Init(KernelContext& context, const Node& node) {
        auto* d = new TypeDispatch();
        const KernelRegistration* f = Choice::FloatNode();
        const KernelRegistration* q = Choice::QuantizedNode();
        if (f->init != nullptr) d->floatData = f->init(context, node);
        if (q->init != nullptr) d->quantizedData = q->init(context, node);
        return d;
    }
    static void Free(void* data) {
        auto* d = static_cast<TypeDispatch*>(data);
        if (d == nullptr) return;
        if (Choice::FloatNode()->free != nullptr) Choice::FloatNode()->free(d->floatData);
        if (Choice::QuantizedNode()->free != nullptr) {
            Choice::QuantizedNode()->free(d->quantizedData);
        }
        delete d;
    }
    static Status Prepare(KernelContext& context, const Node& node) {
        auto* d = static_cast<TypeDispatch*>(node.userData);
        const Tensor* input = context.Input(node, 0);
        d->quantized = input != nullptr &&
                (input->type == ElementType::UINT8 || input->type == ElementType::INT8);
        const KernelRegistration* r = d->quantized ? Choice::QuantizedNode() : Choice::FloatNode();
        if (r->prepare == nullptr) return Status::Ok();
        return r->prepare(context, With(node, d->quantized ? d->quantizedData : d->floatData));
    }
    static Status Eval(KernelContext& context, const Node& node) {
        auto* d = static_cast<TypeDispatch*>(node.userData);
        return d->quantized ? Choice::QuantizedNode()->eval(context, With(node, d->quantizedData))
                            : Choice::FloatNode()->eval(context, With(node, d->floatData));
    }
    static const KernelRegistration* Get() {
        static const KernelRegistration registration{Choice::NAME, Init, Free, Prepare, Eval};
        return &registration;
    }
};

}  // namespace engine::tflite::fast
