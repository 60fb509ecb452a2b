// The sparse 1 x 1 convolution in the layer shapes of the pruned pose detector (a quarter of the
// weights non-zero). Counters: multiply-adds per second on the non-zero weights, and the dense
// work the layer stands for (compare with oneDNN's dense 1 x 1 layers, 40-49 GMAC/s here).

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "bench/isa_context.h"
#include "engine/tflite/fast/omp_thread_pool.h"
#include "engine/tflite/fast/sparse_pointwise_conv.h"

namespace engine::tflite::fast {
namespace {

// Args: input channels, output channels, height = width, threads.
void BM_SparsePointwise(benchmark::State& state) {
    const int64_t inC = state.range(0), outC = state.range(1), side = state.range(2);
    const int threads = static_cast<int>(state.range(3));
    const int64_t pixels = side * side;
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> weights(inC * outC), bias(outC), input(pixels * inC), output(pixels * outC);
    for (float& w : weights) w = rng() % 4 == 0 ? value(rng) : 0.0f;
    for (float& x : input) x = value(rng);
    const auto conv = SparsePointwiseConv::Pack(weights, bias.data(), outC, inC);
    if (!conv) {
        state.SkipWithError("weights too dense");
        return;
    }
    OmpThreadPool pool(threads);
    std::vector<uint8_t> scratch(conv->ScratchBytes(threads));
    const ClampRange relu6{0.0f, 6.0f};
    for (auto _ : state) {
        conv->Run(input.data(), output.data(), nullptr, pixels, relu6, {}, &pool, threads,
                scratch.data());
        benchmark::DoNotOptimize(output.data());
    }
    const double nonZeroMacs = static_cast<double>(conv->NonZeros()) * pixels;
    state.counters["nonzero_GMAC/s"] =
            benchmark::Counter(nonZeroMacs * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["dense_GMAC/s"] =
            benchmark::Counter(static_cast<double>(inC * outC) * pixels * 1e-9,
                    benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_SparsePointwise)
        ->Args({1152, 192, 14, 1})
        ->Args({192, 1152, 14, 1})
        ->Args({1152, 192, 7, 1})
        ->Args({16, 64, 112, 1})
        ->Args({144, 24, 56, 1})
        ->Args({672, 112, 14, 1})
        ->Args({24, 144, 56, 1})
        ->Args({1152, 192, 14, 2})
        ->Args({1152, 192, 7, 2})
        ->Args({192, 1152, 7, 2})
        ->Args({16, 64, 112, 2})
        ->Args({24, 144, 56, 2})
        ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace engine::tflite::fast
BENCHMARK_MAIN();
