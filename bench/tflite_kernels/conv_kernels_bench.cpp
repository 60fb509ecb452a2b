// Benchmarks of the reference CONV_2D, DEPTHWISE_CONV_2D and FULLY_CONNECTED kernels on layer
// shapes taken from the model set (float32 and quantized).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/isa_context.h"
#include "engine/tflite/kernel_api.h"
#include "tests/engine/tflite/kernel_test_util.h"

namespace engine::tflite {

// Declared in engine::tflite and outside the unnamed namespace below: inside it they would have
// internal linkage and would not refer to the kernels' external definitions.
const KernelRegistration* Register_Conv2D();
const KernelRegistration* Register_DepthwiseConv2D();
const KernelRegistration* Register_FullyConnected();

namespace {

using testing::KernelTester;
using testing::OptionsBuilder;

// Steps of 7 modulo `mod`. Since 7 shares no factor with the 256 and 100 used here, every value
// from 0 to mod - 1 appears once before the sequence repeats; with 256, index 37 gives 259 % 256 =
// 3. The data is the same on every run.
template <typename T>
std::vector<T> Pattern(int64_t n, int mod) {
    std::vector<T> v(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) v[i] = static_cast<T>((i * 7) % mod);
    return v;
}

// Thirteen repeating values from -0.5 up to 12/13 - 0.5, about 0.42, so both signs occur. Index 2
// gives 14 % 13 = 1, which is 1/13 - 0.5, about -0.42.
std::vector<float> FloatPattern(int64_t n) {
    std::vector<float> v(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) v[i] = static_cast<float>((i * 7) % 13) / 13.0f - 0.5f;
    return v;
}

// args: size, input channels, output channels, kernel, stride, quantized (0 float, 1 uint8)
void BM_Conv2D(benchmark::State& state) {
    const int hw = static_cast<int>(state.range(0)), ci = static_cast<int>(state.range(1));
    const int co = static_cast<int>(state.range(2)), k = static_cast<int>(state.range(3));
    const int stride = static_cast<int>(state.range(4));
    const bool quantized = state.range(5) != 0;
    KernelTester t(Register_Conv2D(), BuiltinOperator::CONV_2D);
    // Both branches add the tensors in the order the operator expects: activations, filter, bias.
    // Filter and bias are constant inputs, as in a model file, so a kernel may treat them as fixed
    // while preparing.
    if (quantized) {
        t.AddInput<uint8_t>({1, hw, hw, ci}, Pattern<uint8_t>(hw * hw * ci, 256),
                testing::QuantParams(0.02f, 128));
        t.AddConstantInput<uint8_t>({co, k, k, ci}, Pattern<uint8_t>(co * k * k * ci, 256),
                testing::QuantParams(0.01f, 120));
        t.AddConstantInput<int32_t>({co}, Pattern<int32_t>(co, 100));
        // No output shape is given in either branch; sizing the output is left to the kernel's
        // Prepare. The scales make the requantization factor 0.02 * 0.01 / 0.05 = 0.004.
        t.AddOutput(ElementType::UINT8, {}, testing::QuantParams(0.05f, 128));
    } else {
        t.AddInput<float>({1, hw, hw, ci}, FloatPattern(hw * hw * ci));
        t.AddConstantInput<float>({co, k, k, ci}, FloatPattern(co * k * k * ci));
        t.AddConstantInput<float>({co}, FloatPattern(co));
        t.AddOutput(ElementType::FLOAT32);
    }
    // The first argument of each call selects an option slot, and the same stride goes into slots
    // 1 and 2. The depthwise benchmark below keeps those two but puts an integer in slot 3 and its
    // enum in slot 4, so the chains are not interchangeable.
    t.SetOptions(OptionsBuilder().Int(1, stride).Int(2, stride).Enum(3, 3));
    if (!t.Prepare().ok()) {
        state.SkipWithError("prepare failed");
        return;
    }
    for (auto _ : state) {
        // DoNotOptimize keeps the returned status alive, and ClobberMemory makes the compiler
        // assume that the output buffer is read, so the writes cannot be dropped.
        benchmark::DoNotOptimize(t.Eval());
        benchmark::ClobberMemory();
    }
    // The division is exact for the registered sizes; keep new sizes a multiple of their stride.
    // For 224 with stride 2 this is 112 * 112 = 12,544 positions, and 3 to 32 channels with a 3 x
    // 3 kernel make 10,838,016 multiply-adds. Starting from a 64-bit value keeps the whole product
    // in 64 bits.
    const int64_t out = (hw / stride) * (hw / stride);
    state.counters["MAC/s"] = benchmark::Counter(static_cast<double>(out * co * k * k * ci),
            benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Conv2D)
        ->Args({112, 32, 64, 1, 1, 0})
        ->Args({56, 64, 64, 3, 1, 0})
        ->Args({224, 3, 32, 3, 2, 0})
        ->Args({112, 32, 64, 1, 1, 1})
        ->Args({56, 64, 64, 3, 1, 1})
        ->Unit(benchmark::kMillisecond);

// args: size, channels, stride, quantized
void BM_DepthwiseConv2D(benchmark::State& state) {
    const int hw = static_cast<int>(state.range(0)), c = static_cast<int>(state.range(1));
    const int stride = static_cast<int>(state.range(2));
    const bool quantized = state.range(3) != 0;
    KernelTester t(Register_DepthwiseConv2D(), BuiltinOperator::DEPTHWISE_CONV_2D);
    if (quantized) {
        t.AddInput<uint8_t>({1, hw, hw, c}, Pattern<uint8_t>(hw * hw * c, 256),
                testing::QuantParams(0.02f, 128));
        // One 3 x 3 filter per channel, so the filter holds 9 * c values and the output has as
        // many channels as the input.
        t.AddConstantInput<uint8_t>(
                {1, 3, 3, c}, Pattern<uint8_t>(9 * c, 256), testing::QuantParams(0.01f, 120));
        t.AddConstantInput<int32_t>({c}, Pattern<int32_t>(c, 100));
        t.AddOutput(ElementType::UINT8, {}, testing::QuantParams(0.05f, 128));
    } else {
        t.AddInput<float>({1, hw, hw, c}, FloatPattern(hw * hw * c));
        t.AddConstantInput<float>({1, 3, 3, c}, FloatPattern(9 * c));
        t.AddConstantInput<float>({c}, FloatPattern(c));
        t.AddOutput(ElementType::FLOAT32);
    }
    t.SetOptions(OptionsBuilder().Int(1, stride).Int(2, stride).Int(3, 1).Enum(4, 3));
    if (!t.Prepare().ok()) {
        state.SkipWithError("prepare failed");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(t.Eval());
        benchmark::ClobberMemory();
    }
}
// No work counter is set for this benchmark, so its cases are compared by time alone.
BENCHMARK(BM_DepthwiseConv2D)
        ->Args({112, 32, 1, 0})
        ->Args({56, 128, 2, 0})
        ->Args({112, 32, 1, 1})
        ->Unit(benchmark::kMillisecond);

// Float only, and the options are left unset. The filter has one row of `depth` weights per
// output, and its element count is widened to 64 bits before the multiplication.
void BM_FullyConnected(benchmark::State& state) {
    const int depth = static_cast<int>(state.range(0)), outputs = static_cast<int>(state.range(1));
    KernelTester t(Register_FullyConnected(), BuiltinOperator::FULLY_CONNECTED);
    t.AddInput<float>({1, depth}, FloatPattern(depth));
    t.AddConstantInput<float>({outputs, depth}, FloatPattern(int64_t{outputs} * depth));
    t.AddConstantInput<float>({outputs}, FloatPattern(outputs));
    t.AddOutput(ElementType::FLOAT32);
    if (!t.Prepare().ok()) {
        state.SkipWithError("prepare failed");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(t.Eval());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FullyConnected)->Args({1152, 63})->Args({1024, 1001})->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace engine::tflite

BENCHMARK_MAIN();
