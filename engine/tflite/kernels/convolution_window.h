// The walk of a dilated 2-D convolution over an NHWC input: every output pixel, and those of its
// filter taps that fall inside the input.
#pragma once

#include <cstdint>

// The kernels that use this walk build their loops with GCC's full cost model (O3); the walk
// must be built alike, or GCC does not inline their per-tap loops into it.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC push_options
#pragma GCC optimize("O3")
#endif

namespace engine::tflite {

/// For every output pixel of `g` (a WindowGeometry with dilationH and dilationW): the outC
/// accumulators `acc` start from `init` (zero when null), tap(in, ky, kx) adds input pixel `in`
/// (inC values) under filter tap (ky, kx) for each tap inside the input (padded taps add
/// nothing), then finish(at, oc, sum) writes each output element. `g` is taken by value so the
/// compiler knows the accumulators never alias it.
template <typename G, typename TIn, typename TAcc, typename Tap, typename Finish>
void ForEachConvolutionWindow(
        const G g, const TIn* input, const TAcc* init, TAcc* acc, Tap&& tap, Finish&& finish) {
    for (int b = 0; b < g.batches; ++b) {
        for (int oy = 0; oy < g.outH; ++oy) {
            const int inY0 = oy * g.strideH - g.padH;
            for (int ox = 0; ox < g.outW; ++ox) {
                const int inX0 = ox * g.strideW - g.padW;
                for (int oc = 0; oc < g.outC; ++oc) acc[oc] = init != nullptr ? init[oc] : TAcc{};
                for (int ky = 0; ky < g.filterH; ++ky) {
                    const int iy = inY0 + ky * g.dilationH;
                    if (iy < 0 || iy >= g.inH) continue;
                    for (int kx = 0; kx < g.filterW; ++kx) {
                        const int ix = inX0 + kx * g.dilationW;
                        if (ix < 0 || ix >= g.inW) continue;
                        tap(input + ((static_cast<int64_t>(b) * g.inH + iy) * g.inW + ix) * g.inC,
                                ky, kx);
                    }
                }
                const int64_t outBase =
                        ((static_cast<int64_t>(b) * g.outH + oy) * g.outW + ox) * g.outC;
                for (int oc = 0; oc < g.outC; ++oc) finish(outBase + oc, oc, acc[oc]);
            }
        }
    }
}

}  // namespace engine::tflite

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC pop_options
#endif
