// The timing loop the convolution benchmarks share: one oneDNN convolution with a fused ReLU6
// on buffers of its own, run and waited for in every iteration.
#pragma once

#include <string>
#include <unordered_map>

#include <benchmark/benchmark.h>
#include <oneapi/dnnl/dnnl.hpp>

namespace bench {

/// Times the convolution `desc` (bias `bias`) on the CPU engine; returns the name of the
/// implementation oneDNN chose.
inline std::string TimeOnednnConvolution(benchmark::State& state,
        const dnnl::convolution_forward::desc& desc, const dnnl::memory::desc& bias) {
    const dnnl::engine engine(dnnl::engine::kind::cpu, 0);
    dnnl::stream stream(engine);
    dnnl::post_ops ops;
    ops.append_eltwise(1.0f, dnnl::algorithm::eltwise_clip, 0.0f, 6.0f);
    dnnl::primitive_attr attr;
    attr.set_post_ops(ops);
    const dnnl::convolution_forward::primitive_desc pd(desc, attr, engine);
    const dnnl::convolution_forward conv(pd);
    std::unordered_map<int, dnnl::memory> args{{DNNL_ARG_SRC, dnnl::memory(pd.src_desc(), engine)},
            {DNNL_ARG_DST, dnnl::memory(pd.dst_desc(), engine)},
            {DNNL_ARG_WEIGHTS, dnnl::memory(pd.weights_desc(), engine)},
            {DNNL_ARG_BIAS, dnnl::memory(bias, engine)}};
    for (auto _ : state) {
        conv.execute(stream, args);
        stream.wait();
    }
    return pd.impl_info_str();
}

}  // namespace bench
