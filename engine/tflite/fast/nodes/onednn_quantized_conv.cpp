// Quantized CONV_2D and DEPTHWISE_CONV_2D (uint8 and int8 activations) on oneDNN's int8
// convolutions, bit-exact with the reference kernels.
//
// oneDNN accumulates u8/s8 activations times s8 weights in int32, with the input zero point
// as a runtime attribute (padded taps contribute nothing, as in the model). The model's
// weights minus their zero point span up to [-255, 255], and on processors without VNNI the
// u8 x s8 products are summed pairwise in saturating int16, so each weight is split into P
// parts that are small enough for the processor's int8 instructions: the primitive computes
// P * C output channels in int32, and our requantization pass adds the parts, the int32 bias,
// and requantizes in float exactly as the reference kernels do (float(acc) * scale, clamp,
// round to nearest even, output zero point). The sums are exact integers, so the result is
// the reference's bit for bit. Wide weight ranges off zero are first centred per output
// channel (an extra all-ones output channel supplies the input sum the offset multiplies),
// which often saves a part. With a single part and sums small enough for float to hold
// exactly, oneDNN's own output stage requantizes and writes the output directly.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "engine/tflite/fast/nodes/nodes.h"
#include "engine/tflite/fast/nodes/onednn_common.h"
#include "engine/tflite/kernels/quantization_util.h"

// Clang cannot multiversion function templates; its builds (the fuzzers) take the plain loop.
#if defined(__x86_64__) && !defined(__clang__)
#define REQUANTIZE_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define REQUANTIZE_CLONES
#endif

namespace engine::tflite::fast {

const KernelRegistration* OnednnConv2D();
const KernelRegistration* OnednnDepthwiseConv2D();

namespace {

using dnnl::memory;
using Dims = memory::dims;
using Tag = memory::format_tag;
using DataType = memory::data_type;

// The largest weight magnitude the processor's int8 dot products take without saturation.
int WeightPartLimit() {
    static const int limit = [] {
        const auto isa = static_cast<unsigned>(dnnl::get_effective_cpu_isa());
        const auto avx2Vnni = static_cast<unsigned>(dnnl::cpu_isa::avx2_vnni);
        const auto avx512Vnni = static_cast<unsigned>(dnnl::cpu_isa::avx512_core_vnni);
        const bool vnni = (isa & avx2Vnni) == avx2Vnni || (isa & avx512Vnni) == avx512Vnni;
        // Without VNNI two u8 * s8 products are added in int16: 255 * (64 + 64) <= 32767.
        return vnni ? 127 : 64;
    }();
    return limit;
}

// Padding before and after along one axis so that oneDNN's output size equals the model's.
void AxisPadding(int64_t in, int64_t out, int64_t filter, int64_t stride, int64_t dilation,
        int64_t& before, int64_t& after) {
    const int64_t effective = (filter - 1) * dilation + 1;
    const int64_t total = std::max<int64_t>(0, (out - 1) * stride + effective - in);
    before = total / 2;
    after = std::max<int64_t>(0, (out - 1) * stride + effective - in - before);
}

// Part p of P of a weight w: the parts sum to w and each lies within ceil(|w| / P).
int8_t WeightPart(int32_t w, int parts, int p) {
    const int32_t q = w / parts;
    const int32_t r = w - q * parts;
    const int32_t extra = p < std::abs(r) ? (r > 0 ? 1 : -1) : 0;
    return static_cast<int8_t>(q + extra);
}

template <bool DEPTHWISE>
struct OnednnQuantizedConv : FastNodeBase {
    static const KernelRegistration* ReferenceKernel() {
        return OpResolver::BuiltinOps().FindBuiltin(
                DEPTHWISE ? BuiltinOperator::DEPTHWISE_CONV_2D : BuiltinOperator::CONV_2D);
    }

    // Dense: one primitive computing P * C channels. Depthwise: one primitive per part (oneDNN's
    // fast depthwise kernels take one output per group), each into its own accumulator plane.
    std::vector<onednn::BoundPrimitive> bound;
    std::vector<memory> weights;
    memory zeroPoint;
    int32_t inputZeroPoint = 0;
    int32_t outputZeroPoint = 0;
    QuantizedRange range;
    std::vector<float> scales;
    std::vector<int32_t> bias;  // zeros when the model has none
    int64_t pixels = 0;
    int64_t channels = 0;
    int parts = 1;
    int64_t pixelStride = 0;  // accumulator element (pixel, channel, part) at
    int64_t partStride = 0;   // pixel * pixelStride + part * partStride + channel
    // Convolutions whose weights span a wide but off-centre range: each output channel's
    // weights are stored minus an offset, and one extra output channel with weights 1 gives
    // the input sum that the offset multiplies (at `sumChannel` of every pixel; -1 = none).
    std::vector<int32_t> offsets;
    int64_t sumChannel = -1;
    // One part and every |accumulator + bias| below 2^24: float(acc) + float(bias) is then
    // exact, so oneDNN's own output stage (scales, clamp, round to nearest even, zero point)
    // writes the reference's bytes and no requantization pass is needed.
    bool fusedOutput = false;
    memory outputZero;
    int accumulatorId = -1;
    // int8 activations are shifted to uint8 (x + 128, zero point + 128) before the primitive:
    // oneDNN halves s8 x s8 weights on processors without VNNI, which is not exact.
    int shiftedId = -1;
    int64_t inputBytes = 0;
    bool u8 = true;

    Expected<bool> Build(KernelContext& context, const Node& node) {
        const Tensor* input = context.Input(node, 0);
        const Tensor* filter = context.Input(node, 1);
        const Tensor* biasTensor = context.Input(node, 2);
        const Tensor* output = context.Output(node, 0);
        if (input == nullptr || filter == nullptr || output == nullptr) return false;
        if (input->type != ElementType::UINT8 && input->type != ElementType::INT8) return false;
        if (filter->type != input->type || output->type != input->type) return false;
        if (!filter->isConstant || filter->data == nullptr || filter->sparsity != nullptr ||
                input->isDynamic || output->isDynamic || input->Rank() != 4 ||
                output->Rank() != 4 || filter->Rank() != 4) {
            return false;
        }
        if (biasTensor != nullptr &&
                (!biasTensor->isConstant || biasTensor->data == nullptr ||
                        biasTensor->type != ElementType::INT32)) {
            return false;
        }
        u8 = input->type == ElementType::UINT8;
        const int64_t batches = input->Dim(0), inH = input->Dim(1), inW = input->Dim(2),
                      inC = input->Dim(3);
        const int64_t outH = output->Dim(1), outW = output->Dim(2), outC = output->Dim(3);
        const int64_t filterH = filter->Dim(1), filterW = filter->Dim(2);
        const int64_t strideW = node.options.GetInt(1, 1), strideH = node.options.GetInt(2, 1);
        int64_t dilationW = 1, dilationH = 1;
        int activationRaw = 0;
        if constexpr (DEPTHWISE) {
            dilationW = node.options.GetInt(5, 1);
            dilationH = node.options.GetInt(6, 1);
            activationRaw = node.options.GetEnum(4, 0);
            if (filter->Dim(0) != 1 || filter->Dim(3) != outC || inC == 0 || outC % inC != 0) {
                return false;
            }
        } else {
            dilationW = node.options.GetInt(4, 1);
            dilationH = node.options.GetInt(5, 1);
            activationRaw = node.options.GetEnum(3, 0);
            if (filter->Dim(0) != outC || filter->Dim(3) != inC) return false;  // grouped
        }
        if (batches * outH * outW * outC == 0 || inH * inW * inC == 0) return false;

        // Requantization exactly as the reference kernels do it.
        const Quantization& fq = filter->quantization;
        if (!input->IsQuantized() || !output->IsQuantized() || !fq.IsQuantized()) return false;
        if (fq.IsPerChannel() && fq.quantizedDimension != (DEPTHWISE ? 3 : 0)) return false;
        auto activation = ToFusedActivation(activationRaw);
        if (!activation.ok()) return false;
        auto channelScales = ComputePerChannelScales(input->quantization.Scale(), fq.scale,
                output->quantization.Scale(), static_cast<int>(outC));
        if (!channelScales.ok()) return false;
        scales = std::move(*channelScales);
        inputZeroPoint = input->quantization.ZeroPoint() + (u8 ? 0 : 128);
        inputBytes = input->NumElements();
        outputZeroPoint = output->quantization.ZeroPoint();
        auto outRange = u8 ? ComputeQuantizedActivationRange<uint8_t>(*activation,
                                     output->quantization.Scale(), outputZeroPoint)
                           : ComputeQuantizedActivationRange<int8_t>(*activation,
                                     output->quantization.Scale(), outputZeroPoint);
        if (!outRange.ok()) return false;
        range = *outRange;
        bias.assign(static_cast<size_t>(outC), 0);
        if (biasTensor != nullptr) {
            if (biasTensor->NumElements() != outC) return false;
            std::memcpy(bias.data(), biasTensor->data, bias.size() * sizeof(int32_t));
        }

        // Weights minus their zero point (per channel for int8), and the split into parts.
        const int64_t filterElements = filter->NumElements();
        std::vector<int32_t> centered(static_cast<size_t>(filterElements));
        int32_t largest = 0;
        for (int64_t i = 0; i < filterElements; ++i) {
            // Output channel of element i: outermost (conv) or innermost (depthwise) axis.
            const int64_t oc = DEPTHWISE ? i % outC : i / (filterElements / outC);
            int32_t zp = 0;
            if (!fq.zeroPoint.empty()) {
                zp = static_cast<int32_t>(fq.zeroPoint[fq.zeroPoint.size() > 1 ? oc : 0]);
            }
            const int32_t w = u8 ? static_cast<int32_t>(filter->Data<uint8_t>()[i])
                                 : static_cast<int32_t>(filter->Data<int8_t>()[i]);
            centered[static_cast<size_t>(i)] = w - zp;
            largest = std::max(largest, std::abs(w - zp));
        }
        // Depthwise int8 kernels multiply in int32 and take any s8 weight.
        const int limit = DEPTHWISE ? 127 : WeightPartLimit();
        parts = std::max(1, (largest + limit - 1) / limit);
        const int64_t perChannel = filterElements / outC;
        offsets.clear();
        sumChannel = -1;
        if (!DEPTHWISE && parts > 1) {
            std::vector<int32_t> channelOffsets(static_cast<size_t>(outC));
            int32_t residual = 0;
            for (int64_t oc = 0; oc < outC; ++oc) {
                const auto first = centered.begin() + oc * perChannel;
                const auto [lo, hi] = std::minmax_element(first, first + perChannel);
                const int32_t offset = (*lo + *hi) >> 1;
                channelOffsets[static_cast<size_t>(oc)] = offset;
                residual = std::max({residual, std::abs(*lo - offset), std::abs(*hi - offset)});
            }
            const int centredParts = std::max(1, (residual + limit - 1) / limit);
            if (centredParts < parts) {
                parts = centredParts;
                for (int64_t i = 0; i < filterElements; ++i) {
                    centered[static_cast<size_t>(i)] -=
                            channelOffsets[static_cast<size_t>(i / perChannel)];
                }
                offsets = std::move(channelOffsets);
                sumChannel = outC * parts;
            }
        }
        channels = outC;
        pixels = batches * outH * outW;
        fusedOutput = false;
        if (parts == 1 && sumChannel < 0) {
            std::vector<int64_t> magnitude(static_cast<size_t>(outC), 0);
            for (int64_t i = 0; i < filterElements; ++i) {
                const int64_t oc = DEPTHWISE ? i % outC : i / perChannel;
                magnitude[static_cast<size_t>(oc)] += std::abs(centered[static_cast<size_t>(i)]);
            }
            const int64_t zpIn = input->quantization.ZeroPoint() + (u8 ? 0 : 128);
            const int64_t largestInput = std::max<int64_t>(zpIn, 255 - zpIn);
            fusedOutput = true;
            for (int64_t oc = 0; oc < outC; ++oc) {
                const int64_t b = std::abs(static_cast<int64_t>(bias[static_cast<size_t>(oc)]));
                if (magnitude[static_cast<size_t>(oc)] * largestInput + b >= (int64_t{1} << 24)) {
                    fusedOutput = false;
                }
            }
        }
        pixelStride = DEPTHWISE ? channels : channels * parts + (sumChannel >= 0 ? 1 : 0);
        partStride = DEPTHWISE ? pixels * channels : channels;

        int64_t padTop = 0, padBottom = 0, padLeft = 0, padRight = 0;
        AxisPadding(inH, outH, filterH, strideH, dilationH, padTop, padBottom);
        AxisPadding(inW, outW, filterW, strideW, dilationW, padLeft, padRight);

        onednn::UseThreads(context.ThreadCount());
        bound.clear();
        weights.clear();
        try {
            const dnnl::engine& engine = onednn::CpuEngine();
            const memory::desc src({batches, inC, inH, inW}, DataType::u8, Tag::nhwc);
            const int primitives = DEPTHWISE ? parts : 1;
            const int64_t dstChannels = DEPTHWISE ? outC : pixelStride;
            const DataType outType = !fusedOutput ? DataType::s32
                    : u8                          ? DataType::u8
                                                  : DataType::s8;
            const memory::desc dst({batches, dstChannels, outH, outW}, outType, Tag::nhwc);
            const memory::desc biasDesc({outC}, DataType::s32, Tag::x);
            memory::desc plainWeights;
            memory::desc anyWeights;
            if constexpr (DEPTHWISE) {
                // Model layout [1, KH, KW, C * M]: group c, output m of the group at c * M + m.
                const int64_t m = outC / inC;
                const Dims dims{inC, m, 1, filterH, filterW};
                plainWeights = memory::desc(
                        dims, DataType::s8, Dims{m, 1, 1, filterW * outC, outC});
                anyWeights = memory::desc(dims, DataType::s8, Tag::any);
            } else {
                // Part p of output channel oc at p * outC + oc, model layout OHWI.
                const Dims dims{dstChannels, inC, filterH, filterW};
                plainWeights = memory::desc(dims, DataType::s8, Tag::ohwi);
                anyWeights = memory::desc(dims, DataType::s8, Tag::any);
            }
            const dnnl::convolution_forward::desc desc = fusedOutput
                    ? dnnl::convolution_forward::desc(dnnl::prop_kind::forward_inference,
                              dnnl::algorithm::convolution_direct, src, anyWeights, biasDesc,
                              dst, Dims{strideH, strideW}, Dims{dilationH - 1, dilationW - 1},
                              Dims{padTop, padLeft}, Dims{padBottom, padRight})
                    : dnnl::convolution_forward::desc(dnnl::prop_kind::forward_inference,
                              dnnl::algorithm::convolution_direct, src, anyWeights, dst,
                              Dims{strideH, strideW}, Dims{dilationH - 1, dilationW - 1},
                              Dims{padTop, padLeft}, Dims{padBottom, padRight});
            dnnl::primitive_attr attr;
            if (fusedOutput) {
                attr.set_output_scales(1 << 1, scales);
                // Clamping the scaled value to whole bounds before rounding equals the
                // reference's clamp; the zero point is added last.
                dnnl::post_ops ops;
                ops.append_eltwise(1.0f, dnnl::algorithm::eltwise_clip,
                        static_cast<float>(range.min - outputZeroPoint),
                        static_cast<float>(range.max - outputZeroPoint));
                attr.set_post_ops(ops);
                if (outputZeroPoint != 0) {
                    attr.set_zero_points(DNNL_ARG_DST, 0, {DNNL_RUNTIME_S32_VAL});
                }
            }
            if (inputZeroPoint != 0) attr.set_zero_points(DNNL_ARG_SRC, 0, {DNNL_RUNTIME_S32_VAL});
            attr.set_scratchpad_mode(dnnl::scratchpad_mode::user);
            const dnnl::convolution_forward::primitive_desc pd(desc, attr, engine);
            // oneDNN's reference loops are slower than our own reference kernels.
            if (std::string(pd.impl_info_str()).find("ref") != std::string::npos) return false;
            if (pd.dst_desc() != dst || pd.src_desc() != src) return false;
            if (inputZeroPoint != 0) {
                zeroPoint = memory(memory::desc({1}, DataType::s32, Tag::x), engine);
                *static_cast<int32_t*>(zeroPoint.get_data_handle()) = inputZeroPoint;
            }
            const int64_t partElements = DEPTHWISE ? filterElements : filterElements * parts;
            // The input-sum channel, when there is one, follows the parts with weights 1.
            std::vector<int8_t> split(static_cast<size_t>(
                    partElements + (sumChannel >= 0 ? perChannel : 0)), 1);
            for (int k = 0; k < primitives; ++k) {
                for (int64_t i = 0; i < partElements; ++i) {
                    const int p = DEPTHWISE ? k : static_cast<int>(i / filterElements);
                    split[static_cast<size_t>(i)] = WeightPart(
                            centered[static_cast<size_t>(i % filterElements)], parts, p);
                }
                weights.push_back(
                        onednn::ReorderWeights(plainWeights, split.data(), pd.weights_desc()));
                onednn::BoundPrimitive& b = bound.emplace_back();
                b.primitive = dnnl::convolution_forward(pd);
                b.stream = dnnl::stream(engine);
                b.args[DNNL_ARG_SRC] = memory(pd.src_desc(), engine, DNNL_MEMORY_NONE);
                b.args[DNNL_ARG_DST] = memory(pd.dst_desc(), engine, DNNL_MEMORY_NONE);
                b.args[DNNL_ARG_WEIGHTS] = weights.back();
                if (inputZeroPoint != 0) {
                    b.args[DNNL_ARG_ATTR_ZERO_POINTS | DNNL_ARG_SRC] = zeroPoint;
                }
                if (fusedOutput) {
                    b.args[DNNL_ARG_BIAS] = memory(biasDesc, engine, bias.data());
                    if (outputZeroPoint != 0) {
                        outputZero = memory(memory::desc({1}, DataType::s32, Tag::x), engine);
                        *static_cast<int32_t*>(outputZero.get_data_handle()) = outputZeroPoint;
                        b.args[DNNL_ARG_ATTR_ZERO_POINTS | DNNL_ARG_DST] = outputZero;
                    }
                }
                RETURN_IF_ERROR(onednn::ReserveScratchpad(context, pd.scratchpad_desc(), b));
            }
        } catch (const dnnl::error&) {
            return false;
        }
        if (!u8) {
            ASSIGN_OR_RETURN(shiftedId, context.RequestScratch(static_cast<size_t>(inputBytes)));
        }
        accumulatorId = -1;
        if (fusedOutput) return true;
        ASSIGN_OR_RETURN(accumulatorId, context.RequestScratch(static_cast<size_t>(
                DEPTHWISE ? pixels * channels * parts : pixels * pixelStride) * sizeof(int32_t)));
        return true;
    }

    // Output channel oc of a pixel: the sum of its parts plus the bias, requantized. Every
    // value lives in a local so that the byte stores (which may alias anything) do not force
    // reloads, and the channel loop vectorises.
    template <typename T>
    REQUANTIZE_CLONES void Requantize(int32_t* acc, T* out, int64_t begin, int64_t end) const {
        const int64_t c = channels;
        const int64_t partCount = parts;
        const int64_t pixelStep = pixelStride;
        const int64_t partStep = partStride;
        const float* __restrict s = scales.data();
        const int32_t* __restrict b = bias.data();
        const int32_t zp = outputZeroPoint;
        const auto lo = static_cast<float>(range.min - zp);
        const auto hi = static_cast<float>(range.max - zp);
        constexpr float MAGIC = 12582912.0f;  // 1.5 * 2^23: rounds to nearest even
        for (int64_t px = begin; px < end; ++px) {
            int32_t* __restrict a = acc + px * pixelStep;
            for (int64_t p = 1; p < partCount; ++p) {
                const int32_t* __restrict part = acc + px * pixelStep + p * partStep;
                for (int64_t oc = 0; oc < c; ++oc) a[oc] = AccumulateAdd(a[oc], part[oc]);
            }
            if (sumChannel >= 0) {
                const auto sum = static_cast<uint32_t>(acc[px * pixelStep + sumChannel]);
                const int32_t* __restrict off = offsets.data();
                for (int64_t oc = 0; oc < c; ++oc) {
                    a[oc] = AccumulateAdd(
                            a[oc], static_cast<int32_t>(static_cast<uint32_t>(off[oc]) * sum));
                }
            }
            T* __restrict o = out + px * c;
            for (int64_t oc = 0; oc < c; ++oc) {
                const int32_t v = AccumulateAdd(b[oc], a[oc]);
                // As RequantizeFloat: float product, clamp, round, zero point.
                float f = static_cast<float>(v) * s[oc];
                f = f < lo ? lo : (f > hi ? hi : f);
                o[oc] = static_cast<T>(static_cast<int32_t>((f + MAGIC) - MAGIC) + zp);
            }
        }
    }

    template <typename T>
    void RequantizeAll(int32_t* acc, T* out, int threads) const {
        const int64_t work = pixels * channels;
        const int team = work >= 16384 ? threads : 1;
#pragma omp parallel num_threads(team) if (team > 1)
        {
#ifdef _OPENMP
            const int64_t id = omp_get_thread_num(), count = omp_get_num_threads();
#else
            const int64_t id = 0, count = 1;
#endif
            const int64_t begin = pixels * id / count, end = pixels * (id + 1) / count;
            Requantize<T>(acc, out, begin, end);
        }
    }

    Status Run(KernelContext& context, const Node& node) {
        Tensor* output = context.Output(node, 0);
        auto* acc = fusedOutput ? nullptr
                                : static_cast<int32_t*>(context.GetScratch(accumulatorId));
        if (acc == nullptr && !fusedOutput) {
            return NodeError(node, "evaluate", "accumulator scratch is missing");
        }
        const void* source = context.Input(node, 0)->data;
        if (!u8) {
            auto* shifted = static_cast<uint8_t*>(context.GetScratch(shiftedId));
            if (shifted == nullptr) return NodeError(node, "evaluate", "input scratch is missing");
            const auto* in = static_cast<const uint8_t*>(source);
            for (int64_t i = 0; i < inputBytes; ++i) shifted[i] = in[i] ^ 0x80u;
            source = shifted;
        }
        for (size_t k = 0; k < bound.size(); ++k) {
            bound[k].Bind(DNNL_ARG_SRC, source);
            if (fusedOutput) {
                bound[k].Bind(DNNL_ARG_DST, output->data);
            } else {
                bound[k].Bind(DNNL_ARG_DST, acc + static_cast<int64_t>(k) * partStride);
            }
            RETURN_IF_ERROR(bound[k].Run(context, node));
        }
        if (fusedOutput) return Status::Ok();
        if (u8) {
            RequantizeAll(acc, output->Data<uint8_t>(), context.ThreadCount());
        } else {
            RequantizeAll(acc, output->Data<int8_t>(), context.ThreadCount());
        }
        return Status::Ok();
    }
};

// One registration per operator: quantized nodes on the int8 primitives, everything else on
// the float node. The choice is made at every prepare from the input's type.
template <bool DEPTHWISE>
struct TypeDispatch {
    const KernelRegistration* floatNode = nullptr;
    const KernelRegistration* quantizedNode = nullptr;
    void* floatData = nullptr;
    void* quantizedData = nullptr;
    bool quantized = false;

    static const KernelRegistration* FloatNode() {
        return DEPTHWISE ? OnednnDepthwiseConv2D() : OnednnConv2D();
    }
    static const KernelRegistration* QuantizedNode() {
        constexpr BuiltinOperator code =
                DEPTHWISE ? BuiltinOperator::DEPTHWISE_CONV_2D : BuiltinOperator::CONV_2D;
        return FastNodeRegistration<OnednnQuantizedConv<DEPTHWISE>, code>::Get(
                DEPTHWISE ? "DEPTHWISE_CONV_2D" : "CONV_2D");
    }
    static Node With(const Node& node, void* data) {
        Node copy = node;
        copy.userData = data;
        return copy;
    }

    static void* Init(KernelContext& context, const Node& node) {
        auto* d = new TypeDispatch();
        d->floatNode = FloatNode();
        d->quantizedNode = QuantizedNode();
        d->floatData = d->floatNode->init(context, node);
        d->quantizedData = d->quantizedNode->init(context, node);
        return d;
    }
    static void Free(void* data) {
        auto* d = static_cast<TypeDispatch*>(data);
        if (d == nullptr) return;
        d->floatNode->free(d->floatData);
        d->quantizedNode->free(d->quantizedData);
        delete d;
    }
    static Status Prepare(KernelContext& context, const Node& node) {
        auto* d = static_cast<TypeDispatch*>(node.userData);
        const Tensor* input = context.Input(node, 0);
        d->quantized = input != nullptr &&
                (input->type == ElementType::UINT8 || input->type == ElementType::INT8);
        return d->quantized ? d->quantizedNode->prepare(context, With(node, d->quantizedData))
                            : d->floatNode->prepare(context, With(node, d->floatData));
    }
    static Status Eval(KernelContext& context, const Node& node) {
        auto* d = static_cast<TypeDispatch*>(node.userData);
        return d->quantized ? d->quantizedNode->eval(context, With(node, d->quantizedData))
                            : d->floatNode->eval(context, With(node, d->floatData));
    }
    static const KernelRegistration* Get() {
        static const KernelRegistration registration{
                DEPTHWISE ? "DEPTHWISE_CONV_2D" : "CONV_2D", Init, Free, Prepare, Eval};
        return &registration;
    }
};

}  // namespace

const KernelRegistration* OnednnConv2DAnyType() { return TypeDispatch<false>::Get(); }
const KernelRegistration* OnednnDepthwiseConv2DAnyType() { return TypeDispatch<true>::Get(); }

}  // namespace engine::tflite::fast
