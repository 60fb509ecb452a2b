// The low-channel convolution kernel against oneDNN (NHWC, as the fast nodes run it) on the
// pose landmark models' layer shapes, each shape on both in turn: the figures behind
// LowChannelConv::Pays. Counter: multiply-adds per second. Threads: the last argument.

#include <benchmark/benchmark.h>

#include <omp.h>
#include <oneapi/dnnl/dnnl.hpp>

#include <random>
#include <vector>

#include "bench/isa_context.h"
#include "bench/tflite_fast/onednn_conv_timing.h"
#include "engine/tflite/fast/fast_ops.h"
#include "engine/tflite/fast/low_channel_conv.h"

namespace engine::tflite::fast {
namespace {

using dnnl::memory;
using Tag = memory::format_tag;

// Times the same convolution shapes on two implementations, so that their speeds can be compared
// shape by shape. Shapes registers the argument lists, and ShapeOf turns one list back into a full
// convolution shape with its padding and thread count. BM_OnednnConv describes that shape to
// oneDNN and leaves the timing to a shared helper, while BM_LowChannelConv packs random weights
// and times Run itself. Both report the same multiply-add counter, computed from the shape.
struct BenchShape {
    LowChannelConvShape shape;
    int threads;
};

// Args: input side, input channels, output channels, kernel, stride, depthwise, threads.
BenchShape ShapeOf(const benchmark::State& state) {
    LowChannelConvShape s;
    const int64_t side = state.range(0), k = state.range(3), stride = state.range(4);
    s.inH = s.inW = side;
    s.inC = state.range(1);
    s.outC = state.range(2);
    s.filterH = s.filterW = k;
    s.strideH = s.strideW = stride;
    // The output side is the input side over the stride, rounded up, as in SAME padding: 256 at
    // stride 2 gives (256 + 1) / 2 = 128.
    s.outH = s.outW = (side + stride - 1) / stride;
    s.depthwise = state.range(5) != 0;
    // Padding needed for the last window to fit. Side 64, kernel 5, stride 2 gives 31 × 2 + 5 - 64
    // = 3; the clamp covers kernels smaller than the stride.
    const int64_t total = std::max<int64_t>(0, (s.outH - 1) * stride + k - side);
    // An odd total leaves the extra row and column at the end: of 3, one goes before and two
    // after.
    s.padTop = s.padLeft = total / 2;
    return {s, static_cast<int>(state.range(6))};
}

// The fixed seed gives every call the same sequence, so inputs do not vary between runs.
std::vector<float> Random(int64_t n) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(static_cast<size_t>(n));
    for (float& x : v) x = dist(rng);
    return v;
}

void Counters(benchmark::State& state, const LowChannelConvShape& s) {
    // The count is for one iteration; this flag multiplies it by the iterations and divides by the
    // time. The factor 1e-9 matches the unit in the counter's name.
    state.counters["GMAC/s"] = benchmark::Counter(
            static_cast<double>(s.Macs()) * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_OnednnConv(benchmark::State& state) {
    const auto [s, threads] = ShapeOf(state);
    // The model benchmarks' set-up: oneDNN's OpenMP team at the thread count.
    const auto pool = EngineThreadPool(FastEngine::ONEDNN, threads);
    omp_set_num_threads(threads);
    const memory::desc src({1, s.inC, s.inH, s.inW}, memory::data_type::f32, Tag::nhwc);
    const memory::desc dst({1, s.outC, s.outH, s.outW}, memory::data_type::f32, Tag::nhwc);
    // oneDNN expects grouped weights as groups, outputs per group, inputs per group, height and
    // width. Depthwise means one group per channel, with one output and one input each.
    const memory::dims weightDims = s.depthwise ? memory::dims{s.inC, 1, 1, s.filterH, s.filterW}
                                                : memory::dims{s.outC, s.inC, s.filterH, s.filterW};
    // Lets oneDNN choose the weight layout that suits its implementation; the activations stay
    // fixed to NHWC.
    const memory::desc weights(weightDims, memory::data_type::f32, Tag::any);
    const memory::desc bias({s.outC}, memory::data_type::f32, Tag::x);
    // The rest of the padding after padTop: in the example of 3 with 1 before, 31 × 2 + 5 - 64 - 1
    // = 2. One value serves both axes because the shapes are square.
    const int64_t padAfter =
            std::max<int64_t>(0, (s.outH - 1) * s.strideH + s.filterH - s.inH - s.padTop);
    const dnnl::convolution_forward::desc desc(dnnl::prop_kind::forward_inference,
            dnnl::algorithm::convolution_direct, src, weights, bias, dst, {s.strideH, s.strideW},
            {0, 0}, {s.padTop, s.padLeft}, {padAfter, padAfter});
    const std::string implementation = bench::TimeOnednnConvolution(state, desc, bias);
    Counters(state, s);
    // Set after timing, since the helper returns the name of the implementation it ran.
    state.SetLabel(implementation);
}

void BM_LowChannelConv(benchmark::State& state) {
    const auto [s, threads] = ShapeOf(state);
    const auto pool = EngineThreadPool(FastEngine::ONEDNN, threads);
    omp_set_num_threads(threads);
    const int64_t taps = s.filterH * s.filterW;
    // A depthwise filter has one plane per output channel, a normal one a plane per pair of input
    // and output. A 3 × 3 depthwise filter over 24 channels needs 216 weights, a 1 × 1 filter from
    // 24 to 16 needs 384.
    const std::vector<float> weights = Random(taps * s.outC * (s.depthwise ? 1 : s.inC));
    const std::vector<float> bias = Random(s.outC);
    const std::vector<float> input = Random(s.inH * s.inW * s.inC);
    std::vector<float> output(static_cast<size_t>(s.outH * s.outW * s.outC));
    // Packing happens once, outside the timed loop. An empty result means the kernel does not take
    // this shape, and the benchmark is skipped.
    const std::optional<LowChannelConv> conv = LowChannelConv::Pack(s, weights, bias.data());
    if (!conv) {
        state.SkipWithError("shape not supported");
        return;
    }
    for (auto _ : state) {
        conv->Run(input.data(), output.data(), nullptr, {0.0f, 6.0f}, {}, pool.get(), threads);
    }
    Counters(state, s);
    // Shows the verdict of Pays beside the measured speed, so a wrong choice can be spotted
    // against the oneDNN run of the same shape.
    state.SetLabel(LowChannelConv::Pays(s) ? "pays" : "library");
}

// Both kernels per shape: side, in, out, kernel, stride, depthwise, then 1 and 2 threads.
void Shapes(benchmark::internal::Benchmark* b) {
    // The columns follow the order ShapeOf reads. Depthwise rows need equal input and output
    // channels, because the weights are sized from one or the other.
    const int64_t shapes[][6] = {
            {256, 3, 24, 3, 2, 0},
            {128, 24, 24, 3, 1, 1},
            {128, 24, 16, 1, 1, 0},
            {128, 16, 64, 1, 1, 0},
            {128, 24, 8, 1, 1, 0},
            {128, 8, 32, 1, 1, 0},
            {128, 64, 64, 3, 2, 1},
            {128, 32, 32, 3, 2, 1},
            {64, 144, 144, 3, 1, 1},
            {64, 96, 96, 3, 1, 1},
            {64, 144, 144, 5, 2, 1},
            {64, 64, 24, 1, 1, 0},
            {64, 32, 16, 1, 1, 0},
            {64, 16, 96, 1, 1, 0},
            {32, 192, 192, 5, 1, 1},
            {16, 384, 384, 3, 1, 1},
            {128, 8, 8, 3, 1, 1},
            {256, 8, 8, 3, 1, 1},
            {256, 8, 8, 1, 1, 0},
            {256, 8, 1, 3, 1, 0},
    };
    for (const auto& s : shapes) {
        // The thread count becomes the seventh argument, so 20 shapes make 40 runs per benchmark.
        for (int64_t threads : {1, 2}) b->Args({s[0], s[1], s[2], s[3], s[4], s[5], threads});
    }
}

// Wall-clock time is used because the CPU time of the calling thread would miss work done by other
// threads, and the rate counter would then be off.
BENCHMARK(BM_OnednnConv)->Apply(Shapes)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_LowChannelConv)->Apply(Shapes)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace engine::tflite::fast
BENCHMARK_MAIN();
