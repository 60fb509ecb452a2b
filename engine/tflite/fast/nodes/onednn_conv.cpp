// CONV_2D and DEPTHWISE_CONV_2D on oneDNN: float32 activations in NHWC, weights reordered
// once into the primitive's blocked layout, bias and the fused activation as post-ops.
// The fuser folds a preceding zero PAD into the convolution's padding and a following residual
// ADD (with its activation) into post-ops.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

#include "engine/tflite/fast/nodes/low_channel_conv_path.h"
#include "engine/tflite/fast/nodes/nodes.h"
#include "engine/tflite/fast/nodes/onednn_common.h"
#include "engine/tflite/fast/nodes/sparse_conv_path.h"
#include "engine/tflite/interpreter.h"
#include "engine/tflite/kernels/padding.h"
#include "engine/tflite/kernels/window_options.h"
#include "engine/tflite/operator_options.h"

namespace engine::tflite::fast {
namespace {

using dnnl::memory;
using Dims = memory::dims;
using Tag = memory::format_tag;
using DataType = memory::data_type;

// Runs float convolutions through a sparse kernel, a low-channel kernel or a oneDNN primitive, and
// merges a neighbouring PAD or ADD node into them. The fuser matches a pair of nodes, creates an
// OnednnConv with its ConvFusion filled in, and passes it on as the fused node's userData. Prepare
// then calls Build, which checks the tensors, settles on one of the three kernels and records in
// residualMode how the residual reaches a primitive. Run branches on that recorded state, so it
// needs a Build that succeeded.
struct ConvGeometry {
    int64_t batches = 0, inH = 0, inW = 0, inC = 0, outH = 0, outW = 0, outC = 0;
    int64_t filterH = 0, filterW = 0;
    int64_t strideH = 1, strideW = 1, dilationH = 1, dilationW = 1;
    int activation = 0;
};

// What a fused convolution does besides its own work. Its node's inputs are
// {input, filter, bias, residual}: the input before a folded PAD, the residual (absent without
// an ADD) added after the convolution's own activation, then `addActivation`.
struct ConvFusion {
    // Counted in pixels on top of the convolution's own padding; all zero when no PAD was folded.
    int64_t padTop = 0, padBottom = 0, padLeft = 0, padRight = 0;
    bool residual = false;
    // ChoosePrimitive appends this one only when `residual` is set; the convolution's own
    // activation travels separately in ConvGeometry.
    int addActivation = 0;
};

// BINARY reads the residual from its own buffer, bound at each run. SUM reads it from the output
// buffer, which must therefore hold the residual before the primitive executes.
enum class ResidualMode { NONE, BINARY, SUM };

// DEPTHWISE settles at compile time how the filter shape is checked, how its weights are described
// and whether the sparse kernel is tried.
template <bool DEPTHWISE>
struct OnednnConv : FastNodeBase {
    onednn::WeightedPrimitive primitive;
    // The defaults describe a plain convolution. MakeFusedConv sets this before Prepare, and Build
    // and Run only read it.
    ConvFusion fusion;
    ResidualMode residualMode = ResidualMode::NONE;
    // Active when the weights are mostly zero: the node runs the sparse kernel instead.
    SparseConvPath sparse;
    // Active for few channels at a large resolution: the node runs our direct kernel.
    LowChannelConvPath lowChannel;

    // Tries the sparse kernel, the low-channel kernel and oneDNN in that order; the first to
    // accept ends the build. A geometry that cannot be handled comes back as a FallBack outcome,
    // while real errors leave through the status macros.
    Expected<BuildOutcome> Build(KernelContext& context, const Node& node) {
        // Run branches on the mode, so a repeated Build must not inherit the one chosen for
        // earlier shapes.
        residualMode = ResidualMode::NONE;
        residualArg = 0;
        ConvGeometry g;
        if (const BuildOutcome accepted = ReadGeometry(context, node, g); !accepted.RunsFast()) {
            return accepted;
        }
        const Tensor* filter = context.Input(node, 1);
        const Tensor* biasTensor = context.Input(node, 2);
        // Only the ordinary convolution has a sparse variant. It is told merely whether a PAD was
        // folded, whereas the low-channel kernel below receives the four amounts.
        if constexpr (!DEPTHWISE) {
            const bool padded = fusion.padTop != 0 || fusion.padBottom != 0 ||
                    fusion.padLeft != 0 || fusion.padRight != 0;
            ASSIGN_OR_RETURN(bool sparseBuilt,
                    sparse.Build(context, node, g.activation, fusion.addActivation, padded));
            if (sparseBuilt) return RUNS_FAST;
        }
        ASSIGN_OR_RETURN(bool lowChannelBuilt,
                lowChannel.Build(context, node, DEPTHWISE,
                        {fusion.padTop, fusion.padBottom, fusion.padLeft, fusion.padRight},
                        fusion.addActivation));
        if (lowChannelBuilt) return RUNS_FAST;

        // A folded PAD widened the input the convolution's own padding is computed from.
        const AxisPadding padH = SplitPadding(g.inH + fusion.padTop + fusion.padBottom, g.outH,
                g.filterH, g.strideH, g.dilationH);
        const AxisPadding padW = SplitPadding(g.inW + fusion.padLeft + fusion.padRight, g.outW,
                g.filterW, g.strideW, g.dilationW);
        // Both paddings are zeros, so one border of their combined width gives the same sums. With
        // a PAD of 1 on each side, a height of 224 becomes 226; a filter of 3 at stride 2 with 112
        // outputs spans (112 - 1) * 2 + 3 = 225 rows, so the convolution needs no padding of its
        // own and the folded 1 and 1 remain.
        const int64_t padTop = padH.before + fusion.padTop;
        const int64_t padBottom = padH.after + fusion.padBottom;
        const int64_t padLeft = padW.before + fusion.padLeft;
        const int64_t padRight = padW.after + fusion.padRight;

        // Primitives split their work for the thread count in force when they are created.
        onednn::UseThreads(context.ThreadCount());
        // The oneDNN C++ API reports failure by throwing; the handler below turns that into a
        // fallback, so the exception does not reach the interpreter.
        try {
            const dnnl::engine& engine = onednn::CpuEngine();
            // oneDNN lists dimensions in the logical order N, C, H, W whatever the memory order
            // is; the nhwc tag alone says that channels are stored innermost.
            const memory::desc src({g.batches, g.inC, g.inH, g.inW}, DataType::f32, Tag::nhwc);
            const memory::desc dst({g.batches, g.outC, g.outH, g.outW}, DataType::f32, Tag::nhwc);
            const WeightDescs weightDescs = DescribeWeights(g);
            const memory::desc& modelWeights = weightDescs.model;
            const memory::desc& anyWeights = weightDescs.any;
            const memory::desc biasDesc({g.outC}, DataType::f32, Tag::x);
            const Dims strides{g.strideH, g.strideW};
            // oneDNN counts the gaps between filter elements, so a dense filter has dilation 0
            // here: the model's 1 becomes 0 and its 2 becomes 1.
            const Dims dilations{g.dilationH - 1, g.dilationW - 1};
            // In oneDNN "left" means the start of each axis and "right" its end, so the pairs are
            // top with left and bottom with right.
            const Dims padL{padTop, padLeft};
            const Dims padR{padBottom, padRight};
            // A missing bias needs the overload without a bias descriptor, so the primitive does
            // not expect that argument.
            const dnnl::convolution_forward::desc desc = biasTensor != nullptr
                    ? dnnl::convolution_forward::desc(dnnl::prop_kind::forward_inference,
                              dnnl::algorithm::convolution_direct, src, anyWeights, biasDesc, dst,
                              strides, dilations, padL, padR)
                    : dnnl::convolution_forward::desc(dnnl::prop_kind::forward_inference,
                              dnnl::algorithm::convolution_direct, src, anyWeights, dst, strides,
                              dilations, padL, padR);
            dnnl::convolution_forward::primitive_desc pd;
            const BuildOutcome chosen = ChoosePrimitive(desc, dst, g.activation, engine, pd);
            if (!chosen.RunsFast()) return chosen;
            // The model's weights are described in their stored layout, while `pd` by now knows
            // the layout it wants, which is what the reorder needs.
            RETURN_IF_ERROR(primitive.Bind(context, node, pd, dnnl::convolution_forward(pd),
                    modelWeights, filter->data, biasDesc,
                    biasTensor != nullptr ? biasTensor->data : nullptr));
            // Follows Bind because it adds one more entry to the arguments of the bound primitive.
            BindResidual(dst, g.activation);
        } catch (const dnnl::error&) {
            return FallBack("oneDNN failed to create the convolution");
        }
        // The sum post-op accumulates into the output: it may be the residual's own memory.
        if (residualMode == ResidualMode::SUM) context.ShareInputWithOutput(node, 3, 0);
        return RUNS_FAST;
    }

    // RUNS_FAST when oneDNN takes the tensors' types and shapes (filled into `g`).
    BuildOutcome ReadGeometry(KernelContext& context, const Node& node, ConvGeometry& g) const {
        const Tensor* input = context.Input(node, 0);
        const Tensor* filter = context.Input(node, 1);
        const Tensor* biasTensor = context.Input(node, 2);
        const Tensor* output = context.Output(node, 0);
        // The null tests come first because the later terms dereference the tensors. Static shapes
        // and constant weights are required since the primitive is created for fixed sizes and the
        // weights are reordered ahead of the runs.
        if (input == nullptr || output == nullptr || input->type != ElementType::FLOAT32 ||
                output->type != ElementType::FLOAT32 || input->Rank() != 4 || output->Rank() != 4 ||
                !IsFloatConstant(filter) || filter->Rank() != 4 || input->isDynamic ||
                output->isDynamic) {
            return FallBack("operands are not static 4-D float32 tensors with constant weights");
        }
        // A bias is optional; only one that is present has to be a constant.
        if (biasTensor != nullptr && !IsFloatConstant(biasTensor)) {
            return FallBack("the bias is not a float32 constant");
        }
        g.batches = input->Dim(0);
        g.inH = input->Dim(1);
        g.inW = input->Dim(2);
        g.inC = input->Dim(3);
        g.outH = output->Dim(1);
        g.outW = output->Dim(2);
        g.outC = output->Dim(3);
        g.filterH = filter->Dim(1);
        g.filterW = filter->Dim(2);
        const WindowOptions window = ReadWindowOptions(node);
        g.strideW = window.strideW;
        g.strideH = window.strideH;
        g.dilationW = window.dilationW;
        g.dilationH = window.dilationH;
        g.activation = window.activation;
        // The filter is [1, H, W, outC], and each input channel yields outC / inC outputs. With 32
        // input channels, 64 outputs pass with a multiplier of 2, while 48 are refused. Testing
        // inC for zero first keeps the remainder from dividing by zero.
        if constexpr (DEPTHWISE) {
            if (filter->Dim(0) != 1 || filter->Dim(3) != g.outC || g.inC == 0 ||
                    g.outC % g.inC != 0) {
                return FallBack(
                        "the depthwise filter does not match the input and output channels");
            }
        } else {
            // Grouped convolutions (filter depth below the input depth) stay on the reference.
            if (filter->Dim(0) != g.outC || filter->Dim(3) != g.inC) {
                return FallBack("grouped convolution");
            }
        }
        if (biasTensor != nullptr && biasTensor->NumElements() != g.outC) {
            return FallBack("the bias size differs from the output channels");
        }
        if (g.batches * g.outH * g.outW * g.outC == 0 || g.inH * g.inW * g.inC == 0) {
            return FallBack("empty input or output");
        }
        // Input 3 exists only in a fused node with an ADD. Its shape must equal the output's
        // exactly: SUM copies it over the whole output buffer and BINARY describes it with the
        // output's descriptor, so neither can broadcast.
        const Tensor* residual = fusion.residual ? context.Input(node, 3) : nullptr;
        if (fusion.residual &&
                (residual == nullptr || residual->type != ElementType::FLOAT32 ||
                        residual->shape != output->shape || residual->isDynamic)) {
            return FallBack("the residual is not a static float32 tensor of the output's shape");
        }
        return RUNS_FAST;
    }

    struct WeightDescs {
        memory::desc model;  // the weights as the model stores them
        memory::desc any;    // the layout oneDNN chooses
    };

    // Returns two descriptors with the same logical dimensions: one fixes how the model's bytes
    // are laid out, the other leaves the layout to oneDNN.
    static WeightDescs DescribeWeights(const ConvGeometry& g) {
        WeightDescs d;
        if constexpr (DEPTHWISE) {
            // Model layout [1, H, W, C * M]: group c, output m of the group at c * M + m.
            const int64_t m = g.outC / g.inC;
            // Grouped weights are ordered groups, outputs per group, inputs per group, height,
            // width. The strides count floats. For 32 inputs, 64 outputs and a 3 x 3 filter they
            // are {2, 1, 1, 192, 64}, so group 5, output 1, row 2, column 1 lies at 10 + 1 + 384 +
            // 64 = 459, the model's own position for channel 11.
            const Dims dims{g.inC, m, 1, g.filterH, g.filterW};
            const Dims strides{m, 1, 1, g.filterW * g.outC, g.outC};
            d.model = memory::desc(dims, DataType::f32, strides);
            d.any = memory::desc(dims, DataType::f32, Tag::any);
        } else {
            // The dimensions are in logical order, outputs before inputs; the ohwi tag carries the
            // model's actual order, with input channels innermost.
            const Dims dims{g.outC, g.inC, g.filterH, g.filterW};
            d.model = memory::desc(dims, DataType::f32, Tag::ohwi);
            d.any = memory::desc(dims, DataType::f32, Tag::any);
        }
        return d;
    }

    // The primitive with the activation and residual as post-ops; sets residualMode.
    BuildOutcome ChoosePrimitive(const dnnl::convolution_forward::desc& desc,
            const memory::desc& dst, int activation, const dnnl::engine& engine,
            dnnl::convolution_forward::primitive_desc& pd) {
        // The residual goes in as a sum post-op into an output that holds it already (the
        // interpreter places the output in the residual's memory when nothing reads the
        // residual later, else Run copies it there); where the library has no optimised
        // kernel for that, as a binary post-op reading the other tensor.
        const ResidualMode modes[] = {
                fusion.residual ? ResidualMode::SUM : ResidualMode::NONE, ResidualMode::BINARY};
        // Marks a convolution that absorbed another node. A plain one is accepted below on
        // whatever implementation oneDNN offers.
        const bool fused = fusion.residual || fusion.padTop != 0 || fusion.padBottom != 0 ||
                fusion.padLeft != 0 || fusion.padRight != 0;
        // Without a residual the first entry is NONE, and each path through the body then returns,
        // so BINARY is reached only after SUM has been turned down.
        for (ResidualMode mode : modes) {
            // Built afresh for each mode, so that a rejected sum does not stay in the chain.
            dnnl::post_ops ops;
            // Post-ops apply in the order they are appended: the convolution's activation, the
            // residual, then the ADD's activation. BindResidual derives the residual's index from
            // this order.
            if (!onednn::AppendActivation(ops, activation)) {
                return FallBack("the fused activation has no oneDNN post-op");
            }
            // The output's descriptor also fits the second operand, as ReadGeometry required equal
            // shapes and types.
            if (mode == ResidualMode::BINARY) ops.append_binary(dnnl::algorithm::binary_add, dst);
            if (mode == ResidualMode::SUM) ops.append_sum(1.0f);
            if (fusion.residual && !onednn::AppendActivation(ops, fusion.addActivation)) {
                return FallBack("the residual sum's activation has no oneDNN post-op");
            }
            // Creating the descriptor is also the test for support: oneDNN throws when no
            // implementation takes this combination.
            try {
                pd = dnnl::convolution_forward::primitive_desc(
                        desc, onednn::UserScratchpadAttr(ops), engine);
            } catch (const dnnl::error&) {
                if (mode == ResidualMode::NONE) {
                    return FallBack("oneDNN has no convolution for this geometry");
                }
                continue;
            }
            // A fusion that lands on a reference implementation is slower than none.
            if (fused && std::strstr(pd.impl_info_str(), "ref") != nullptr) {
                // A folded PAD alone has no other mode to try, so it gives up here; a rejected sum
                // moves on to the binary form.
                if (mode == ResidualMode::NONE) {
                    return FallBack("oneDNN runs this fusion only on its reference implementation");
                }
                continue;
            }
            residualMode = mode;
            return RUNS_FAST;
        }
        return FallBack("oneDNN has no convolution for this geometry and fusion");
    }

    // The residual read by a binary post-op is bound per run.
    void BindResidual(const memory::desc& dst, int activation) {
        // In SUM mode there is nothing to bind, since the residual is read through the output
        // argument.
        if (residualMode == ResidualMode::BINARY) {
            // The binary post-op follows the convolution's own activation, if any.
            const int index = activation != 0 ? 1 : 0;
            // DNNL_MEMORY_NONE creates the memory object without a buffer; Run supplies the
            // residual's pointer before executing. The index is 1 behind a convolution activation
            // and 0 without one.
            primitive.bound.args[DNNL_ARG_ATTR_MULTIPLE_POST_OP(index) | DNNL_ARG_SRC_1] =
                    memory(dst, onednn::CpuEngine(), DNNL_MEMORY_NONE);
            residualArg = DNNL_ARG_ATTR_MULTIPLE_POST_OP(index) | DNNL_ARG_SRC_1;
        }
    }

    // Checks the kernels in the order Build tried them. The residual's address is looked up at
    // each run rather than kept from Build.
    Status Run(KernelContext& context, const Node& node) {
        Tensor* output = context.Output(node, 0);
        if (sparse.active()) {
            return sparse.Run(context, node,
                    fusion.residual ? context.Input(node, 3)->Data<float>() : nullptr);
        }
        if (lowChannel.active()) {
            return lowChannel.Run(context, node,
                    fusion.residual ? context.Input(node, 3)->Data<float>() : nullptr);
        }
        if (residualMode == ResidualMode::BINARY) {
            primitive.bound.Bind(residualArg, context.Input(node, 3)->data);
        } else if (residualMode == ResidualMode::SUM) {
            const Tensor* residual = context.Input(node, 3);
            // Equal pointers mean the interpreter placed both tensors in the same memory, so the
            // output already holds the residual. Otherwise the copy seeds it; without that the sum
            // would add stale contents. The output's byte count fits both, as their shapes and
            // types agree.
            if (output->data != residual->data) {
                std::memcpy(output->data, residual->data, output->bytes);
            }
        }
        return primitive.Run(context, node);
    }

    // Meaningful only in BINARY mode: the oneDNN argument key under which Run binds the residual.
    int residualArg = 0;
};

// The registration of fused convolutions: the fuser creates the node state with its fusion;
// prepare fails when the library cannot run it (the interpreter then keeps both nodes).
template <bool DEPTHWISE>
struct FusedConvRegistration {
    // Releases the state that MakeFusedConv allocated. The cast is valid because that function
    // pairs each registration with the matching DEPTHWISE instance.
    static void Free(void* data) { delete static_cast<OnednnConv<DEPTHWISE>*>(data); }
    static Status Prepare(KernelContext& context, const Node& node) {
        auto* impl = static_cast<OnednnConv<DEPTHWISE>*>(node.userData);
        // Cleared first, so a failing prepare does not leave the flag set from an earlier success.
        impl->useFast = false;
        Expected<BuildOutcome> built = impl->Build(context, node);
        if (!built.ok()) return built.status();
        // A fallback outcome has to become an error here, because that is how the interpreter
        // learns to keep the two separate nodes.
        if (!built->RunsFast()) return Unsupported("the fused convolution does not run on oneDNN");
        impl->useFast = true;
        return Status::Ok();
    }
    static Status Eval(KernelContext& context, const Node& node) {
        return static_cast<OnednnConv<DEPTHWISE>*>(node.userData)->Run(context, node);
    }
    static const KernelRegistration* Get() {
        // One static object per DEPTHWISE value, so the returned pointer stays valid until the
        // program ends.
        static const KernelRegistration registration{
                DEPTHWISE ? "DEPTHWISE_CONV_2D" : "CONV_2D", nullptr, Free, Prepare, Eval};
        return &registration;
    }
};

bool IsConv(BuiltinOperator code) {
    return code == BuiltinOperator::CONV_2D || code == BuiltinOperator::DEPTHWISE_CONV_2D;
}

bool IsFloat4D(const Tensor* t) {
    return t != nullptr && t->type == ElementType::FLOAT32 && t->Rank() == 4 && !t->isDynamic;
}

// Ownership of the new state passes to the returned node as a raw pointer, to be released by the
// registration's Free.
FusedNode MakeFusedConv(BuiltinOperator code, const ConvFusion& fusion) {
    FusedNode fused;
    if (code == BuiltinOperator::DEPTHWISE_CONV_2D) {
        auto* impl = new OnednnConv<true>();
        impl->fusion = fusion;
        fused.registration = FusedConvRegistration<true>::Get();
        fused.userData = impl;
    } else {
        auto* impl = new OnednnConv<false>();
        impl->fusion = fusion;
        fused.registration = FusedConvRegistration<false>::Get();
        fused.userData = impl;
    }
    return fused;
}

// Constant zero padding of height and width only: {top, bottom, left, right}.
std::optional<ConvFusion> ZeroSpatialPadding(KernelContext& context, const Node& pad) {
    if (pad.inputs.size() < 2) return std::nullopt;
    const Tensor* paddings = context.Input(pad, 1);
    // The amounts are read while fusing, before anything runs, so they must be constants. Eight
    // elements are a before and after pair for each of four dimensions.
    if (paddings == nullptr || !paddings->isConstant || paddings->data == nullptr ||
            paddings->NumElements() != 8) {
        return std::nullopt;
    }
    // Ordered as pairs for batch, height, width and channels. {0, 0, 1, 1, 2, 2, 0, 0} gives top
    // 1, bottom 1, left 2 and right 2.
    int64_t p[8];
    for (int i = 0; i < 8; ++i) {
        if (paddings->type == ElementType::INT32) {
            p[i] = paddings->Data<int32_t>()[i];
        } else if (paddings->type == ElementType::INT64) {
            p[i] = paddings->Data<int64_t>()[i];
        } else {
            return std::nullopt;
        }
        if (p[i] < 0) return std::nullopt;
    }
    // Convolution padding widens only height and width, so a PAD that touches batch or channels
    // cannot be folded.
    if (p[0] != 0 || p[1] != 0 || p[6] != 0 || p[7] != 0) return std::nullopt;
    // The convolution pads with zeros, so an explicit fill value must be a constant zero. An
    // absent one is taken as zero.
    if (pad.builtinCode == BuiltinOperator::PADV2 && pad.inputs.size() >= 3 &&
            pad.inputs[2] != ABSENT_TENSOR) {
        const Tensor* value = context.Input(pad, 2);
        if (value == nullptr || !value->isConstant || value->type != ElementType::FLOAT32 ||
                value->NumElements() != 1 || value->Data<float>()[0] != 0.0f) {
            return std::nullopt;
        }
    }
    ConvFusion fusion;
    fusion.padTop = p[2];
    fusion.padBottom = p[3];
    fusion.padLeft = p[4];
    fusion.padRight = p[5];
    return fusion;
}

class OnednnFuser final : public NodeFuser {
public:
    // `link` is the index of the tensor that joins the two nodes. An empty result means that the
    // pair is not fused.
    std::optional<FusedNode> Fuse(KernelContext& context, const Node& first, const Node& second,
            int32_t link) const override {
        const bool isPad = first.builtinCode == BuiltinOperator::PAD ||
                first.builtinCode == BuiltinOperator::PADV2;
        if (isPad && IsConv(second.builtinCode)) return FusePad(context, first, second, link);
        if (IsConv(first.builtinCode) && second.builtinCode == BuiltinOperator::ADD) {
            return FuseAdd(context, first, second, link);
        }
        return std::nullopt;
    }

private:
    static std::optional<FusedNode> FusePad(
            KernelContext& context, const Node& pad, const Node& conv, int32_t link) {
        // The padded tensor must be the convolution's activation input; as a filter or bias it
        // would not correspond to spatial padding.
        if (conv.inputs.size() < 2 || conv.inputs[0] != link || pad.inputs.empty()) {
            return std::nullopt;
        }
        if (!IsFloat4D(context.Input(pad, 0)) || !IsFloat4D(context.GetTensor(link))) {
            return std::nullopt;
        }
        std::optional<ConvFusion> fusion = ZeroSpatialPadding(context, pad);
        if (!fusion) return std::nullopt;
        // Allocates the node state, so it comes after the last check: an early return below this
        // point would leak it.
        FusedNode fused = MakeFusedConv(conv.builtinCode, *fusion);
        // The fused node reads the tensor from before the PAD. An absent bias keeps its slot, as
        // Build addresses inputs by position.
        fused.inputs = {pad.inputs[0], conv.inputs[1],
                conv.inputs.size() > 2 ? conv.inputs[2] : ABSENT_TENSOR};
        fused.outputs = {conv.outputs.begin(), conv.outputs.end()};
        // False here and true in FuseAdd: in both cases the flag picks the convolution out of the
        // pair.
        fused.likeFirst = false;
        return fused;
    }

    static std::optional<FusedNode> FuseAdd(
            KernelContext& context, const Node& conv, const Node& add, int32_t link) {
        if (add.inputs.size() != 2 || add.outputs.size() != 1 || conv.inputs.size() < 2) {
            return std::nullopt;
        }
        // ADD is commutative, so the convolution's result may be either operand. With inputs {7,
        // 9} and link 9, the residual is 7.
        const int32_t other = add.inputs[0] == link ? add.inputs[1] : add.inputs[0];
        // Adding the convolution's result to itself is refused, because the fused node no longer
        // produces that tensor and could not read it as a residual.
        if (other == link || (add.inputs[0] != link && add.inputs[1] != link)) return std::nullopt;
        const Tensor* linkTensor = context.GetTensor(link);
        const Tensor* otherTensor = context.GetTensor(other);
        const Tensor* outTensor = context.Output(add, 0);
        // Equal shapes rule out a broadcasting ADD, which the residual post-ops are not set up
        // for.
        if (!IsFloat4D(linkTensor) || !IsFloat4D(otherTensor) || !IsFloat4D(outTensor) ||
                otherTensor->shape != linkTensor->shape || outTensor->shape != linkTensor->shape) {
            return std::nullopt;
        }
        ConvFusion fusion;
        fusion.residual = true;
        fusion.addActivation = BinaryFusedActivation(add);
        FusedNode fused = MakeFusedConv(conv.builtinCode, fusion);
        // The residual must land at index 3, so a missing bias is filled with a placeholder
        // instead of being left out.
        fused.inputs = {conv.inputs[0], conv.inputs[1],
                conv.inputs.size() > 2 ? conv.inputs[2] : ABSENT_TENSOR, other};
        fused.outputs = {add.outputs[0]};
        fused.likeFirst = true;
        return fused;
    }
};

}  // namespace

// The fuser has no state of its own, so one shared instance serves all callers.
const NodeFuser& OnednnNodeFuser() {
    static const OnednnFuser fuser;
    return fuser;
}

// Registers the node for convolutions that were not fused; it shares Build and Run with the fused
// ones, with `fusion` left at its defaults.
const KernelRegistration* OnednnConv2D() {
    return FastNodeRegistration<OnednnConv<false>, BuiltinOperator::CONV_2D>::Get("CONV_2D");
}

const KernelRegistration* OnednnDepthwiseConv2D() {
    return FastNodeRegistration<OnednnConv<true>, BuiltinOperator::DEPTHWISE_CONV_2D>::Get(
            "DEPTHWISE_CONV_2D");
}

}  // namespace engine::tflite::fast
