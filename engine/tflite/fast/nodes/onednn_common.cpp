// oneDNN engine, post-ops, threads, scratchpads and weight reorders.

#include "engine/tflite/fast/nodes/onednn_common.h"

#include <omp.h>

#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <utility>

#include "engine/tflite/fast/half_precision.h"

namespace engine::tflite::fast::onednn {

// The initializer runs once even when several threads make the first call, and it sets the cache
// capacity before the engine exists, so before any primitive built on it. Either variable being
// present, whatever its value, keeps the library's setting.
const dnnl::engine& CpuEngine() {
    static const dnnl::engine engine = [] {
        // Every node keeps its own primitives, so the library's cache of them would only keep
        // those of released interpreters (and their generated code, 5.5 MB for the full pose
        // landmark model) alive after them. A capacity the environment sets is kept.
        if (std::getenv("ONEDNN_PRIMITIVE_CACHE_CAPACITY") == nullptr &&
                std::getenv("DNNL_PRIMITIVE_CACHE_CAPACITY") == nullptr) {
            dnnl::set_primitive_cache_capacity(0);
        }
        return dnnl::engine(dnnl::engine::kind::cpu, 0);
    }();
    return engine;
}

// Post-ops apply in the order they were appended, so a caller that fuses a sum must append it
// before the activation that follows it. Code 0 succeeds without adding anything, and a false
// return leaves `ops` unchanged.
bool AppendActivation(dnnl::post_ops& ops, int activation) {
    switch (activation) {
        case 0:
            return true;
        case 1:
            ops.append_eltwise(1.0f, dnnl::algorithm::eltwise_relu, 0.0f, 0.0f);
            return true;
        case 2:
            // For clip the last two arguments are the lower and upper bounds: -3 becomes -1 here,
            // and 7.5 becomes 6 in the next case.
            ops.append_eltwise(1.0f, dnnl::algorithm::eltwise_clip, -1.0f, 1.0f);
            return true;
        case 3:
            ops.append_eltwise(1.0f, dnnl::algorithm::eltwise_clip, 0.0f, 6.0f);
            return true;
        case 4:
            ops.append_eltwise(1.0f, dnnl::algorithm::eltwise_tanh, 0.0f, 0.0f);
            return true;
        default:
            return false;
    }
}

void UseThreads(int threads) {
    if (omp_get_max_threads() != threads) omp_set_num_threads(threads);
}

Status BoundPrimitive::Run(KernelContext& context, const Node& node) {
    if (scratchId >= 0) {
        void* scratch = context.GetScratch(scratchId);
        if (scratch == nullptr) return NodeError(node, "evaluate", "scratchpad is missing");
        // `at` throws if the scratchpad argument is absent, so `scratchId` and that entry must be
        // set together, as ReserveScratchpad does.
        args.at(DNNL_ARG_SCRATCHPAD).set_data_handle(scratch);
    }
    // The C++ interface would build a fresh argument vector on every call.
    execArgs_.resize(args.size());
    // The map's order is arbitrary, which is fine because each entry carries its argument index.
    // The raw handles are borrowed from `args` and collected again on each run, so a replaced
    // memory object is picked up.
    size_t n = 0;
    for (const auto& [arg, memory] : args) execArgs_[n++] = {arg, memory.get()};
    UseThreads(context.ThreadCount());
    dnnl_status_t status = dnnl_primitive_execute(
            primitive.get(), stream.get(), static_cast<int>(execArgs_.size()), execArgs_.data());
    // The wait happens only after a successful submit, and its status replaces the first, so a
    // failure of either step is reported.
    if (status == dnnl_success) status = dnnl_stream_wait(stream.get());
    if (status != dnnl_success) {
        return NodeError(node, "evaluate",
                "oneDNN primitive failed with status " + std::to_string(static_cast<int>(status)),
                StatusCode::INTERNAL);
    }
    return Status::Ok();
}

// User mode makes the primitive descriptor report its scratchpad size, which ReserveScratchpad
// then requests from the context.
dnnl::primitive_attr UserScratchpadAttr(const dnnl::post_ops& ops) {
    dnnl::primitive_attr attr;
    attr.set_post_ops(ops);
    attr.set_scratchpad_mode(dnnl::scratchpad_mode::user);
    return attr;
}

dnnl::memory ReorderWeights(
        const dnnl::memory::desc& from, const void* data, const dnnl::memory::desc& to) {
    dnnl::memory source(from, CpuEngine(), const_cast<void*>(data));
    dnnl::memory target(to, CpuEngine());
    dnnl::stream stream(CpuEngine());
    dnnl::reorder(source, target).execute(stream, source, target);
    // `source` only wraps the caller's data, so the reorder must finish before this returns and
    // that data may be released.
    stream.wait();
    return target;
}

// The bytes are copied as they are, so `data` must already have the layout of `desc` and hold
// `desc.get_size()` bytes.
dnnl::memory CopyConstant(const dnnl::memory::desc& desc, const void* data) {
    dnnl::memory copy(desc, CpuEngine());
    std::memcpy(copy.get_data_handle(), data, desc.get_size());
    return copy;
}

Status WeightedPrimitive::Run(KernelContext& context, const Node& node) {
    if (widenedId >= 0) {
        void* widened = context.GetScratch(widenedId);
        if (widened == nullptr) return NodeError(node, "evaluate", "weights scratch is missing");
        // One pass on the calling thread: it is bound by memory, a second thread adds nothing.
        WidenHalf(halfWeights, {static_cast<float*>(widened), halfWeights.size()});
        // Copies of a dnnl::memory share one underlying object, so setting the handle here also
        // changes the weights entry in `bound.args`.
        weights.set_data_handle(widened);
    }
    bound.Bind(DNNL_ARG_SRC, context.Input(node, 0)->data);
    bound.Bind(DNNL_ARG_DST, context.Output(node, 0)->data);
    return bound.Run(context, node);
}

// Each early Ok return leaves the weights as floats with `widenedId` at -1, which makes Run skip
// the widening.
Status WeightedPrimitive::HoldWeightsInHalf(KernelContext& context) {
    halfWeights.clear();
    widenedId = -1;
    if (!context.CompactWeights()) return Status::Ok();
    // Small weights are not worth a widening pass per run.
    constexpr size_t MIN_HALF_WEIGHTS = 1024;
    const size_t bytes = weights.get_desc().get_size();
    const size_t count = bytes / sizeof(float);
    // The count covers the packed layout, including any padding: 4096 bytes are 1024 floats and
    // qualify, 1023 floats do not.
    if (count < MIN_HALF_WEIGHTS) return Status::Ok();
    std::vector<uint16_t> halves(count);
    const std::span<const float> packed(
            static_cast<const float*>(weights.get_data_handle()), count);
    // A single value that half precision cannot hold exactly, such as 0.1f, keeps the whole tensor
    // in floats.
    if (!NarrowExactlyToHalf(packed, halves)) return Status::Ok();
    ASSIGN_OR_RETURN(int id, context.RequestScratch(bytes));
    widenedId = id;
    halfWeights = std::move(halves);
    // The float buffer is freed only when both references to it are gone, so `weights` and the
    // entry in `bound.args` are replaced together by a memory without a buffer.
    weights = dnnl::memory(weights.get_desc(), CpuEngine(), DNNL_MEMORY_NONE);
    bound.args[DNNL_ARG_WEIGHTS] = weights;
    return Status::Ok();
}

Status WeightedPrimitive::ReserveScratchpad(
        KernelContext& context, const dnnl::memory::desc& scratchpad) {
    bound.scratchId = -1;
    const size_t bytes = scratchpad.get_size();
    // With no scratchpad needed, `scratchId` stays -1 and BoundPrimitive::Run binds none.
    if (bytes == 0) return Status::Ok();
    ASSIGN_OR_RETURN(int id, context.RequestScratch(bytes));
    bound.scratchId = id;
    bound.args[DNNL_ARG_SCRATCHPAD] = dnnl::memory(scratchpad, CpuEngine(), DNNL_MEMORY_NONE);
    return Status::Ok();
}

// Bind calls this last, so an error in an earlier step leaves the model's tensors unreleased. For
// 4096 packed floats it counts 16384 bytes, or 8192 when they are held as halves.
void WeightedPrimitive::ReleaseCopiedConstants(KernelContext& context, const Node& node) {
    context.ReleaseConstantInput(node, 1);
    context.AddPackedBytes(halfWeights.empty() ? weights.get_desc().get_size()
                                               : halfWeights.size() * sizeof(uint16_t));
    if (bias) {
        context.ReleaseConstantInput(node, 2);
        context.AddPackedBytes(bias.get_desc().get_size());
    }
}

}  // namespace engine::tflite::fast::onednn
