// Node-by-node comparison against float64 re-evaluation and reference tensors.

#include "engine/tflite/inspect/node_comparison.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "engine/tflite/inspect/float64_evaluator.h"
#include "engine/tflite/inspect/real_tensor.h"

namespace engine::tflite::inspect {
namespace {

// A copy of a tensor as it was right after its producer ran.
struct Snapshot {
    Tensor tensor;
    std::vector<uint8_t> bytes;
};

// The copied tensor's data pointer is redirected into the snapshot's own byte vector. Returning or
// moving a Snapshot keeps that pointer good, because moving the vector hands over its heap buffer.
// Copying a Snapshot would not: the copy's tensor would still point into the source's bytes.
Snapshot Take(const Tensor& t) {
    Snapshot s;
    s.tensor = t;
    if (t.data != nullptr) {
        s.bytes.assign(
                static_cast<const uint8_t*>(t.data), static_cast<const uint8_t*>(t.data) + t.bytes);
    }
    s.tensor.data = s.bytes.empty() ? nullptr : s.bytes.data();
    return s;
}

bool IsFloat(ElementType type) {
    return type == ElementType::FLOAT32 || type == ElementType::FLOAT16 ||
            type == ElementType::FLOAT64;
}

// Compares element by element in real units. A size mismatch returns early with a note and without
// setting `compared`. `step` only scales the reported distance, while `tolerance` alone decides
// which elements count as over.
Distance Measure(
        const RealTensor& actual, const RealTensor& expected, double step, double tolerance) {
    Distance d;
    if (actual.NumElements() != expected.NumElements()) {
        d.note = "sizes differ: " + std::to_string(actual.NumElements()) + " against " +
                std::to_string(expected.NumElements());
        return d;
    }
    d.compared = true;
    d.tolerance = tolerance;
    for (int64_t i = 0; i < actual.NumElements(); ++i) {
        const double a = actual.values[i], e = expected.values[i];
        double diff = std::fabs(a - e);
        // NaN on one side only counts as an infinite distance, since a plain NaN difference would
        // fail every comparison below and go unnoticed. NaN on both sides counts as agreement.
        if (std::isnan(a) != std::isnan(e)) diff = std::numeric_limits<double>::infinity();
        if (std::isnan(a) && std::isnan(e)) diff = 0;
        if (a == e) diff = 0;  // equal infinities
        // While worstIndex is negative the first element is taken even at distance 0, so a perfect
        // match of a non-empty tensor reports index 0. After that only a strictly larger distance
        // replaces it, so ties keep the earliest index.
        if (diff > d.maxAbs || d.worstIndex < 0) {
            if (diff > d.maxAbs) d.maxAbs = diff;
            if (diff >= d.maxAbs) d.worstIndex = i;
        }
        // A hair above the bound still passes: the bound is in the tensor's own units.
        if (diff > tolerance * (1 + 1e-9) + 1e-12) ++d.over;
    }
    // For example, a largest distance of 0.03 with a step of 0.02 gives 1.5 steps. Without a step
    // the value stays 0, whatever maxAbs is.
    d.steps = step > 0 ? d.maxAbs / step : 0.0;
    return d;
}

// Infinities and NaN are skipped, because a single infinity would make a relative bound infinite
// and let every element pass. An empty tensor gives 0.
double MaxAbs(const RealTensor& t) {
    double m = 0;
    for (double v : t.values) {
        if (std::isfinite(v)) m = std::max(m, std::fabs(v));
    }
    return m;
}

// Holds references to the caller's map, tolerance and report, so all three must outlive it.
// Snapshots are keyed by tensor index and hold the latest value seen for each.
class Recorder final : public NodeObserver {
public:
    Recorder(const std::map<int32_t, std::vector<uint8_t>>& references,
            const ComparisonTolerance& tolerance, ComparisonReport& report)
            : references_(references), tolerance_(tolerance), report_(report) {}

    void Keep(const Tensor& t, int32_t index) { snapshots_[index] = Take(t); }

    // Inputs are converted before the outputs are snapshotted. If a node writes to a tensor it
    // also reads, the evaluation therefore still gets the value from before the node ran.
    void AfterNode(KernelContext& context, const Node& node) override {
        std::vector<RealTensor> inputs;
        std::string inputNote;
        for (int32_t index : node.inputs) {
            if (index == ABSENT_TENSOR) {
                // An empty entry keeps the positions in `inputs` lined up with node.inputs.
                inputs.emplace_back();
                continue;
            }
            // The snapshot is preferred because the live buffer may have been overwritten since
            // its producer ran. Tensors that were never recorded, such as constants, are read from
            // the context.
            const auto it = snapshots_.find(index);
            const Tensor* t =
                    it != snapshots_.end() ? &it->second.tensor : context.GetTensor(index);
            auto real = t != nullptr ? ToReal(*t)
                                     : Expected<RealTensor>(InvalidArgument("no such tensor"));
            if (!real.ok()) {
                inputNote = "input " + std::to_string(index) + ": " + real.status().message();
                inputs.emplace_back();
            } else {
                inputs.push_back(std::move(*real));
            }
        }
        std::vector<const Tensor*> outputs;
        for (int32_t index : node.outputs) {
            const Tensor* t = context.GetTensor(index);
            // The pointers collected here stay valid while more snapshots are added, since
            // std::map does not move its elements on insertion.
            if (t != nullptr) snapshots_[index] = Take(*t);
            outputs.push_back(t != nullptr ? &snapshots_[index].tensor : nullptr);
        }
        // This initial status never reaches a report: the cases that leave it in place are caught
        // by the two earlier branches that fill in the note.
        Expected<std::vector<RealTensor>> expected = Unsupported("not evaluated");
        const bool evaluable = CanEvaluateFloat64(node.builtinCode) && node.customName.empty();
        if (!evaluable) {
            notEvaluated_.insert(node.OpName());
        } else if (inputNote.empty()) {
            expected = EvaluateFloat64(node, inputs, outputs);
        }
        for (size_t k = 0; k < node.outputs.size(); ++k) {
            if (outputs[k] == nullptr) continue;
            const Tensor& out = *outputs[k];
            TensorReport r;
            r.node = node.index;
            r.op = node.OpName();
            r.tensor = node.outputs[k];
            r.name = out.name;
            r.type = out.type;
            r.shape = out.shape;
            r.step = QuantizationStep(out);
            // A float DEQUANTIZE output has no step of its own, so its distance is expressed in
            // steps of the quantized input.
            if (r.step == 0 && node.builtinCode == BuiltinOperator::DEQUANTIZE &&
                    !node.inputs.empty() && inputs[0].present) {
                const auto it = snapshots_.find(node.inputs[0]);
                const Tensor* in = it != snapshots_.end() ? &it->second.tensor
                                                          : context.GetTensor(node.inputs[0]);
                if (in != nullptr) r.step = QuantizationStep(*in);
            }
            auto actual = ToReal(out);
            if (!actual.ok()) {
                r.float64.note = actual.status().message();
                r.reference.note = r.float64.note;
                report_.tensors.push_back(std::move(r));
                continue;
            }
            if (!evaluable) {
                r.float64.note = "no float64 evaluation for " + r.op;
            } else if (!inputNote.empty()) {
                r.float64.note = inputNote;
            } else if (!expected.ok()) {
                r.float64.note = expected.status().message();
            } else {
                const RealTensor& e = (*expected)[k];
                // The output's own step is used here, not r.step, so a DEQUANTIZE result in float
                // is held to the relative bound. With a relative tolerance of 1e-5 and a largest
                // expected value of 200 the bound is 0.002; below 1.0 the magnitude is taken as
                // 1.0. Types with neither a step nor a float format get a bound of 0.
                const double own = QuantizationStep(out);
                const double bound = own > 0 ? tolerance_.steps * own
                        : IsFloat(out.type)  ? tolerance_.float64Relative * std::max(1.0, MaxAbs(e))
                                             : 0.0;
                r.float64 = Measure(*actual, e, r.step, bound);
            }
            CompareReference(r, out, *actual);
            report_.tensors.push_back(std::move(r));
        }
    }

    /// Moves out the data of every tensor a node wrote (graph inputs left out).
    std::map<int32_t, std::vector<uint8_t>> TakeData(std::span<const int32_t> graphInputs) {
        // Empties the snapshots, so it has to come after the last node has run.
        std::map<int32_t, std::vector<uint8_t>> data;
        for (auto& [index, snapshot] : snapshots_) {
            if (std::find(graphInputs.begin(), graphInputs.end(), index) != graphInputs.end()) {
                continue;
            }
            data[index] = std::move(snapshot.bytes);
        }
        snapshots_.clear();
        return data;
    }

    std::vector<std::string> NotEvaluated() const {
        return {notEvaluated_.begin(), notEvaluated_.end()};
    }

private:
    // Leaves r.reference untouched when no reference was given for the tensor.
    void CompareReference(TensorReport& r, const Tensor& out, const RealTensor& actual) {
        const auto it = references_.find(r.tensor);
        if (it == references_.end()) return;
        const size_t bytes = static_cast<size_t>(out.NumElements()) * ElementSize(out.type);
        if (it->second.size() != bytes) {
            r.reference.note = "reference has " + std::to_string(it->second.size()) +
                    " bytes, the tensor " + std::to_string(bytes);
            return;
        }
        // The reference bytes are read with the output's type, shape and quantization, so they
        // must be stored in that same format.
        Tensor ref = out;
        ref.data = const_cast<uint8_t*>(it->second.data());
        ref.bytes = it->second.size();
        auto expected = ToReal(ref);
        if (!expected.ok()) {
            r.reference.note = expected.status().message();
            return;
        }
        // The larger bound wins for floats. A DEQUANTIZE output with a borrowed step of 0.1, a
        // tolerance of 1 step and a relative part of 0.004 is allowed 0.1.
        double bound = 0.0;
        if (r.step > 0) bound = tolerance_.steps * r.step;
        if (IsFloat(out.type)) {
            bound = std::max(
                    bound, tolerance_.referenceRelative * std::max(1.0, MaxAbs(*expected)));
        }
        r.reference = Measure(actual, *expected, r.step, bound);
    }

    const std::map<int32_t, std::vector<uint8_t>>& references_;
    const ComparisonTolerance& tolerance_;
    ComparisonReport& report_;
    std::map<int32_t, Snapshot> snapshots_;
    std::set<std::string> notEvaluated_;
};

}  // namespace

Expected<ComparisonReport> CompareNodes(std::shared_ptr<const Model> model,
        InterpreterConfig config, std::span<const std::vector<uint8_t>> inputs,
        const std::map<int32_t, std::vector<uint8_t>>& references,
        const ComparisonTolerance& tolerance) {
    ComparisonReport report;
    // Declared before the interpreter so that it is destroyed after it, as the interpreter's
    // config points to it. Any observer the caller had set in `config` is replaced.
    Recorder recorder(references, tolerance, report);
    config.observer = &recorder;
    ASSIGN_OR_RETURN(std::unique_ptr<Interpreter> interpreter,
            Interpreter::Create(std::move(model), config));
    RETURN_IF_ERROR(interpreter->AllocateTensors());
    if (static_cast<int>(inputs.size()) != interpreter->InputCount()) {
        return InvalidArgument("failed to set inputs: the model has " +
                std::to_string(interpreter->InputCount()) + ", " + std::to_string(inputs.size()) +
                " given");
    }
    for (int i = 0; i < interpreter->InputCount(); ++i) {
        Tensor* t = interpreter->Input(i);
        if (t->bytes != inputs[i].size()) {
            return InvalidArgument("failed to set input " + std::to_string(i) + " (\"" + t->name +
                    "\" " + t->shape.ToString() + "): needs " + std::to_string(t->bytes) +
                    " bytes, got " + std::to_string(inputs[i].size()));
        }
        if (!inputs[i].empty()) std::memcpy(t->data, inputs[i].data(), inputs[i].size());
        // Recorded before Invoke, so nodes reading a graph input are evaluated on the bytes
        // supplied here even if the run reuses the buffer.
        recorder.Keep(*t, interpreter->InputTensorIndex(i));
    }
    RETURN_IF_ERROR(interpreter->Invoke());
    report.notEvaluated = recorder.NotEvaluated();
    if (tolerance.keepData) report.data = recorder.TakeData(interpreter->subgraph().inputs);
    // Reports are in the order the nodes ran, so the lowest index marks where a departure first
    // shows up. Each index is set only while still negative, and the two are tracked
    // independently.
    for (size_t i = 0; i < report.tensors.size(); ++i) {
        const TensorReport& r = report.tensors[i];
        if (report.firstFloat64Departure < 0 && r.float64.Departs()) {
            report.firstFloat64Departure = static_cast<int>(i);
        }
        if (report.firstReferenceDeparture < 0 && r.reference.Departs()) {
            report.firstReferenceDeparture = static_cast<int>(i);
        }
    }
    return report;
}

}  // namespace engine::tflite::inspect
