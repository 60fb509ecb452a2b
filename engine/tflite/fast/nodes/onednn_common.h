// oneDNN helpers shared by the oneDNN nodes: the CPU engine, fused activations as post-ops,
// the per-call thread count and user-managed scratchpads planned in the interpreter's arena.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include <oneapi/dnnl/dnnl.hpp>

#include "engine/tflite/kernel_api.h"

namespace engine::tflite::fast::onednn {

/// The process-wide CPU engine (created on first use; oneDNN engines are thread-safe). Its
/// creation turns the library's primitive cache off unless the environment sizes it.
const dnnl::engine& CpuEngine();

/// Appends the model's fused activation (TFLite ActivationFunctionType code) to `ops`; false
/// for an activation oneDNN cannot express (SIGN_BIT, unknown codes).
bool AppendActivation(dnnl::post_ops& ops, int activation);

/// Sets the thread count for primitives run from the calling thread (oneDNN's OpenMP runtime
/// keeps it per calling thread, so interpreters on different threads do not interfere).
void UseThreads(int threads);

/// A primitive with its argument memories: the handles of activations and scratch are
/// replaced before every run. Runs through the C interface from an argument array kept here,
/// so our side allocates nothing per run (the first run sizes the array).
struct BoundPrimitive {
    dnnl::primitive primitive;
    dnnl::stream stream;
    std::unordered_map<int, dnnl::memory> args;
    int scratchId = -1;

    /// Sets the handle of argument `arg` (which must be in `args`).
    void Bind(int arg, const void* data) { args.at(arg).set_data_handle(const_cast<void*>(data)); }
    /// Binds the scratchpad, runs and waits.
    Status Run(KernelContext& context, const Node& node);

private:
    std::vector<dnnl_exec_arg_t> execArgs_;
};

/// Attributes every node's primitive is created with: `ops` as post-ops and a scratchpad the
/// node hands in at each run (planned in the interpreter's arena, so the library allocates none).
dnnl::primitive_attr UserScratchpadAttr(const dnnl::post_ops& ops = dnnl::post_ops());

/// Copies constant weights from their model layout into the layout the primitive chose.
/// Throws dnnl::error (callers build inside a try).
dnnl::memory ReorderWeights(
        const dnnl::memory::desc& from, const void* data, const dnnl::memory::desc& to);

/// A library-owned copy of a constant vector (a bias), so the model's tensor can be released.
/// Throws dnnl::error.
dnnl::memory CopyConstant(const dnnl::memory::desc& desc, const void* data);

/// A primitive of a node that reads input 0 and writes output 0, with its own copies of the
/// node's constant weights (input 1) and bias (input 2, optional): the model's tensors are
/// released once the copies exist. When the context asks for compact weights, weights that are
/// all half-precision numbers (a model's FLOAT16 weights) are kept in half precision and
/// widened into arena scratch before each run: half their memory, the same floats, one more
/// pass over them per run.
struct WeightedPrimitive {
    BoundPrimitive bound;
    dnnl::memory weights;
    dnnl::memory bias;
    /// The packed weights in half precision (empty: `weights` holds them as floats).
    std::vector<uint16_t> halfWeights;
    int widenedId = -1;

    /// Binds `primitive` with the weights reordered from `modelWeights` at `weightsData` into
    /// the layout of `pd` and the bias (when `biasData` is not null) copied, reserves the
    /// scratchpad in the node's arena scratch and releases the model's tensors. Source and
    /// destination are bound per run. Throws dnnl::error (callers build inside a try).
    template <typename PrimitiveDesc>
    Status Bind(KernelContext& context, const Node& node, const PrimitiveDesc& pd,
            dnnl::primitive primitive, const dnnl::memory::desc& modelWeights,
            const void* weightsData, const dnnl::memory::desc& biasDesc, const void* biasData) {
        const dnnl::engine& engine = CpuEngine();
        weights = ReorderWeights(modelWeights, weightsData, pd.weights_desc());
        bias = biasData != nullptr ? CopyConstant(biasDesc, biasData) : dnnl::memory();
        bound = {};
        bound.primitive = std::move(primitive);
        bound.stream = dnnl::stream(engine);
        bound.args[DNNL_ARG_SRC] = dnnl::memory(pd.src_desc(), engine, DNNL_MEMORY_NONE);
        bound.args[DNNL_ARG_DST] = dnnl::memory(pd.dst_desc(), engine, DNNL_MEMORY_NONE);
        bound.args[DNNL_ARG_WEIGHTS] = weights;
        if (biasData != nullptr) bound.args[DNNL_ARG_BIAS] = bias;
        RETURN_IF_ERROR(HoldWeightsInHalf(context));
        RETURN_IF_ERROR(ReserveScratchpad(context, pd.scratchpad_desc()));
        ReleaseCopiedConstants(context, node);
        return Status::Ok();
    }

    /// Runs on the node's input 0 and output 0 (other arguments bound by the caller).
    Status Run(KernelContext& context, const Node& node);

private:
    Status HoldWeightsInHalf(KernelContext& context);
    Status ReserveScratchpad(KernelContext& context, const dnnl::memory::desc& scratchpad);
    void ReleaseCopiedConstants(KernelContext& context, const Node& node);
};

}  // namespace engine::tflite::fast::onednn
