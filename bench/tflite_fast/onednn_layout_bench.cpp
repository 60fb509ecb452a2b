// oneDNN convolutions of the camera models' layer shapes with activations in NHWC (the
// interpreter's layout, what the fast nodes use) and in oneDNN's 8-channel blocked layout
// (nChw8c): the figures behind keeping NHWC between library nodes, where no reorder is needed
// at the edges of a run. Counter: multiply-adds per second.

#include <benchmark/benchmark.h>

#include <oneapi/dnnl/dnnl.hpp>

#include "bench/isa_context.h"
#include "bench/tflite_fast/onednn_conv_timing.h"

namespace {

using dnnl::memory;
using Tag = memory::format_tag;

// Args: input channels, output channels, input side, kernel, stride, depthwise, blocked.
void BM_OnednnConvLayout(benchmark::State& state) {
    const int64_t ic = state.range(0), oc = state.range(1), side = state.range(2);
    const int64_t k = state.range(3), stride = state.range(4);
    const bool depthwise = state.range(5) != 0;
    const Tag tag = state.range(6) != 0 ? Tag::nChw8c : Tag::nhwc;
    const int64_t out = (side + stride - 1) / stride, pad = k / 2;
    const memory::desc src({1, ic, side, side}, memory::data_type::f32, tag);
    const memory::desc dst({1, oc, out, out}, memory::data_type::f32, tag);
    const memory::dims weightDims =
            depthwise ? memory::dims{ic, 1, 1, k, k} : memory::dims{oc, ic, k, k};
    const memory::desc weights(weightDims, memory::data_type::f32, Tag::any);
    const memory::desc bias({oc}, memory::data_type::f32, Tag::x);
    const dnnl::convolution_forward::desc desc(dnnl::prop_kind::forward_inference,
            dnnl::algorithm::convolution_direct, src, weights, bias, dst, {stride, stride}, {0, 0},
            {pad, pad}, {pad, pad});
    const std::string implementation = bench::TimeOnednnConvolution(state, desc, bias);
    const double macs = static_cast<double>(oc) * (depthwise ? 1 : ic) * out * out * k * k;
    state.counters["GMAC/s"] =
            benchmark::Counter(macs * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel(implementation);
}

// Each shape twice: NHWC, then blocked.
#define LAYOUT_PAIR(ic, oc, side, k, stride, dw) \
    ->Args({ic, oc, side, k, stride, dw, 0})->Args({ic, oc, side, k, stride, dw, 1})

BENCHMARK(BM_OnednnConvLayout)
LAYOUT_PAIR(1152, 192, 14, 1, 1, 0)
LAYOUT_PAIR(16, 64, 112, 1, 1, 0)
LAYOUT_PAIR(144, 24, 56, 1, 1, 0)
LAYOUT_PAIR(88, 528, 16, 1, 1, 0)
LAYOUT_PAIR(528, 88, 16, 1, 1, 0)
LAYOUT_PAIR(864, 144, 8, 1, 1, 0)
LAYOUT_PAIR(144, 144, 56, 3, 1, 1)
LAYOUT_PAIR(144, 144, 56, 5, 2, 1)
LAYOUT_PAIR(24, 24, 128, 3, 1, 1)
LAYOUT_PAIR(528, 528, 16, 5, 1, 1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
