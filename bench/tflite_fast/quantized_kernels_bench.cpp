// The 8-bit AVX2 kernels in the layer shapes of the quantized classifiers (uint8, 1 and 2
// threads). Counter: multiply-adds per second (this processor's 16-bit pair products peak near
// 45 GMAC/s on one core).

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "bench/isa_context.h"
#include "engine/tflite/fast/omp_thread_pool.h"
#include "engine/tflite/fast/quantized_kernels.h"

namespace engine::tflite::fast {
namespace {

// The generator is seeded and keeps the low byte of each 32-bit draw, so the same seed and size
// give the same bytes on every run. The benchmarks pass seed 1 for weights and seed 2 for
// activations, which keeps the two sequences different.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (uint8_t& x : v) x = static_cast<uint8_t>(rng());
    return v;
}

// Args: input channels, output channels, input height = width, filter size, stride, threads.
void BM_QuantizedConv(benchmark::State& state) {
    // Checked before any kernel call. SkipWithError marks the case as failed in the report, and
    // the return keeps the timing loop from being entered.
    if (!qkernels::Supported()) {
        state.SkipWithError("no AVX2");
        return;
    }
    qkernels::GemmConv c;
    c.batches = 1;
    c.inC = state.range(0);
    c.outC = state.range(1);
    c.inH = c.inW = state.range(2);
    c.filterH = c.filterW = state.range(3);
    c.strideH = c.strideW = state.range(4);
    const int threads = static_cast<int>(state.range(5));
    // The output side is the input side divided by the stride, rounded up: 224 with stride 2 gives
    // (224 + 1) / 2 = 112, and 56 with stride 1 stays 56.
    c.outH = c.outW = (c.inH + c.strideH - 1) / c.strideH;
    // The padding needed for the last filter position to fit: 224 with stride 2 and a 3 x 3 filter
    // needs 111 * 2 + 3 - 224 = 1. Halving rounds down, so padTop is 0 there and the odd row falls
    // at the bottom. The maximum with 0 covers strides larger than the filter, where the
    // difference goes negative.
    const int64_t total = std::max<int64_t>(0, (c.outH - 1) * c.strideH + c.filterH - c.inH);
    c.padTop = c.padLeft = total / 2;
    c.inputZeroPoint = 128;
    const auto weights =
            RandomBytes(static_cast<size_t>(c.outC * c.filterH * c.filterW * c.inC), 1);
    std::vector<int32_t> bias(static_cast<size_t>(c.outC), 100);
    const std::vector<float> scales(static_cast<size_t>(c.outC), 0.001f);
    // The shape, stride and padding fields are all filled in before this call. The thread count
    // given here is the one the pool below is built with, so keep the two equal.
    qkernels::PrepareGemmConv(c, weights.data(), 120, bias.data(), scales, 128, 0, 255, threads);
    const auto input = RandomBytes(static_cast<size_t>(c.inH * c.inW * c.inC), 2);
    std::vector<uint8_t> output(static_cast<size_t>(c.Pixels() * c.outC));
    // Scratch, output and pool are created once ahead of the loop, so allocation and thread
    // start-up stay out of the measured time.
    std::vector<uint8_t> scratch(c.ScratchBytes());
    OmpThreadPool pool(threads);
    for (auto _ : state) {
        qkernels::RunGemmConv(c, input.data(), output.data(), scratch.data(), &pool);
        benchmark::DoNotOptimize(output.data());
    }
    // The value is the work of a single iteration. The invariant-rate flag multiplies it by the
    // iteration count and divides by the elapsed time, and 1e-9 turns the result into billions.
    state.counters["GMAC/s"] =
            benchmark::Counter(static_cast<double>(c.Pixels() * c.outC * c.k) * 1e-9,
                    benchmark::Counter::kIsIterationInvariantRate);
}

// Args: channels, input height = width, stride, threads (3 x 3 filter).
void BM_QuantizedDepthwise(benchmark::State& state) {
    if (!qkernels::Supported()) {
        state.SkipWithError("no AVX2");
        return;
    }
    qkernels::DepthwiseConv c;
    c.batches = 1;
    c.channels = state.range(0);
    c.inH = c.inW = state.range(1);
    c.strideH = c.strideW = state.range(2);
    const int threads = static_cast<int>(state.range(3));
    c.filterH = c.filterW = 3;
    c.outH = c.outW = (c.inH + c.strideH - 1) / c.strideH;
    // Same rule as in the convolution above with the filter fixed at 3: side 112 with stride 1
    // needs 111 + 3 - 112 = 2, one row on each edge, while side 28 with stride 2 needs 13 * 2 + 3
    // - 28 = 1, so padTop is 0.
    const int64_t total = std::max<int64_t>(0, (c.outH - 1) * c.strideH + 3 - c.inH);
    c.padTop = c.padLeft = total / 2;
    c.inputZeroPoint = 128;
    const auto weights = RandomBytes(static_cast<size_t>(9 * c.channels), 1);
    std::vector<int32_t> bias(static_cast<size_t>(c.channels), 100);
    const std::vector<float> scales(static_cast<size_t>(c.channels), 0.001f);
    qkernels::PrepareDepthwiseConv(
            c, weights.data(), 120, bias.data(), scales, 128, 0, 255, threads);
    const auto input = RandomBytes(static_cast<size_t>(c.inH * c.inW * c.channels), 2);
    std::vector<uint8_t> output(static_cast<size_t>(c.outH * c.outW * c.channels));
    OmpThreadPool pool(threads);
    for (auto _ : state) {
        qkernels::RunDepthwiseConv(c, input.data(), output.data(), &pool);
        benchmark::DoNotOptimize(output.data());
    }
    // Each output value takes 9 multiply-adds, one per filter tap, because a channel is filtered
    // on its own: 64 channels at 14 x 14 make 112,896 per iteration.
    state.counters["GMAC/s"] =
            benchmark::Counter(static_cast<double>(c.outH * c.outW * c.channels * 9) * 1e-9,
                    benchmark::Counter::kIsIterationInvariantRate);
}

// mobilenet_v1_0.25 (stem, first and widest pointwise layers), mobilenet_v2 (an expansion).
BENCHMARK(BM_QuantizedConv)
        ->Args({3, 8, 224, 3, 2, 1})
        ->Args({8, 16, 112, 1, 1, 1})
        ->Args({32, 32, 56, 1, 1, 1})
        ->Args({128, 128, 14, 1, 1, 1})
        ->Args({256, 256, 7, 1, 1, 1})
        ->Args({24, 144, 56, 1, 1, 1})
        ->Args({128, 128, 14, 1, 1, 2})
        ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QuantizedDepthwise)
        ->Args({8, 112, 1, 1})
        ->Args({32, 56, 1, 1})
        ->Args({128, 14, 1, 1})
        ->Args({144, 56, 1, 1})
        ->Args({64, 28, 2, 1})
        ->Args({144, 56, 1, 2})
        ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace engine::tflite::fast
BENCHMARK_MAIN();
