// Per-node time of one model on the fast path: the median over many invokes of the time from
// one node's end to the next one's, with each node's multiply-adds, G MAC/s and share of the
// invoke, so the layers that run far below the core's peak stand out.
//
//   tflite_layer_profile MODEL [--threads N] [--runs R] [--outputs 0,1,4]
//                        [--engine onednn|xnnpack|reference] [--min-share PERCENT]
//
// MODEL is a path or a file name under the shared models folder.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/tflite_fast/core_peak.h"
#include "bench/tflite_fast/model_work.h"
#include "engine/tflite/fast/cpu_isa.h"
#include "engine/tflite/fast/fast_ops.h"
#include "engine/tflite/interpreter.h"
#include "engine/tflite/model/model.h"

namespace {

using namespace engine::tflite;
using Clock = std::chrono::steady_clock;

// Runs one model many times and prints where its time goes, node by node and by operator. Profile
// parses the flags, builds an interpreter on the chosen engine and gives it a NodeTimer as
// observer. The timer collects one sample per node and invoke, together with a label and a
// multiply-add count taken on the first invoke. Afterwards the samples are reduced to medians and
// set against the core's measured peak. StartInvoke has to come before each Invoke, since it
// rewinds the timer to the first node.
struct NodeTimes {
    std::string label;
    double macs = 0.0;
    std::vector<double> seconds;
};

// Builds the node's label from the operator name, the first input's shape, the kernel size for
// convolutions and the first output's shape. The operator name must stay the first word, because
// Profile cuts it out of the label again for the totals by operator.
std::string Describe(KernelContext& context, const Node& node) {
    std::ostringstream out;
    out << node.OpName();
    const Tensor* in = node.inputs.empty() ? nullptr : context.Input(node, 0);
    const Tensor* filter = node.inputs.size() > 1 ? context.Input(node, 1) : nullptr;
    const Tensor* result = node.outputs.empty() ? nullptr : context.Output(node, 0);
    if (in != nullptr) out << " " << in->shape.ToString();
    // Dimensions 1 and 2 of a convolution filter are its height and width, so a 3 × 3 filter
    // prints as k3x3.
    if (filter != nullptr && filter->Rank() == 4 &&
            (node.builtinCode == BuiltinOperator::CONV_2D ||
                    node.builtinCode == BuiltinOperator::DEPTHWISE_CONV_2D)) {
        out << " k" << filter->Dim(1) << "x" << filter->Dim(2);
    }
    // A TFLite convolution has input, filter and an optional bias; a node with a fourth input is
    // marked.
    if (node.inputs.size() > 3 && node.builtinCode == BuiltinOperator::CONV_2D) out << " +res";
    if (node.inputs.size() > 3 && node.builtinCode == BuiltinOperator::DEPTHWISE_CONV_2D) {
        out << " +res";
    }
    if (result != nullptr) out << " -> " << result->shape.ToString();
    return out.str();
}

// Times each node from the end of the one before (the first from the invoke's start).
class NodeTimer final : public NodeObserver {
public:
    void StartInvoke() {
        position_ = 0;
        last_ = Clock::now();
    }
    // Nodes are matched by their position in the invoke, not by index, so every invoke must run
    // the same nodes in the same order. The list grows during the first invoke; later ones only
    // add a sample to the entry at the same position.
    void AfterNode(KernelContext& context, const Node& node) override {
        // The clock is read before anything else, so building the label is not charged to the node
        // that just ended.
        const Clock::time_point now = Clock::now();
        if (position_ == nodes_.size()) {
            NodeTimes t;
            t.label = "#" + std::to_string(node.index) + " " + Describe(context, node);
            // Three shapes suffice: OperatorMacs looks no further than the third input, which
            // holds the activations of TRANSPOSE_CONV. Absent inputs stay null.
            const Shape* shapes[3] = {};
            for (size_t i = 0; i < 3 && i < node.inputs.size(); ++i) {
                const Tensor* input = context.Input(node, static_cast<int>(i));
                shapes[i] = input != nullptr ? &input->shape : nullptr;
            }
            if (!node.outputs.empty()) {
                t.macs = bench::OperatorMacs(
                        node.builtinCode, shapes, context.Output(node, 0)->shape);
            }
            nodes_.push_back(std::move(t));
        }
        nodes_[position_++].seconds.push_back(std::chrono::duration<double>(now - last_).count());
        // Reuses the earlier reading, so the observer's own work counts towards the next node.
        // That matters on the first invoke, where labels are built, and those samples are dropped
        // later.
        last_ = now;
    }
    std::vector<NodeTimes>& nodes() { return nodes_; }

private:
    std::vector<NodeTimes> nodes_;
    size_t position_ = 0;
    Clock::time_point last_;
};

// Takes a copy because sorting would disturb the caller's order. For an even count it returns the
// upper of the two middle values: 1, 2, 3, 10 gives 3.
double Median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::filesystem::path ModelPath(const std::string& name) {
    // A path that exists as given wins; otherwise the name is looked up in the shared models
    // folder.
    if (std::filesystem::exists(name)) return name;
    const char* dir = std::getenv("ORBISNAP_SHARED_DIR");
    return std::filesystem::path(dir != nullptr ? dir : ORBISNAP_SHARED_DIR_DEFAULT) / "models" /
            name;
}

// Turns "0,1,4" into 0, 1 and 4. An item that does not start with a number makes std::stoi throw,
// which ends in main's handler.
std::vector<int> ParseList(const std::string& text) {
    std::vector<int> values;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) values.push_back(std::stoi(item));
    return values;
}

int Profile(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                "usage: tflite_layer_profile MODEL [--threads N] [--runs R] [--outputs LIST] "
                "[--engine NAME] [--min-share PERCENT]\n");
        return 2;
    }
    std::string modelName = argv[1];
    int threads = 1, runs = 50;
    double minShare = 0.0;
    std::vector<int> outputs;
    fast::FastEngine engineKind = fast::FastEngine::ONEDNN;
    // Arguments after the model come in pairs of flag and value, hence the step of two.
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string flag = argv[i], value = argv[i + 1];
        if (flag == "--threads") {
            threads = std::stoi(value);
        } else if (flag == "--runs") {
            runs = std::stoi(value);
        } else if (flag == "--outputs") {
            outputs = ParseList(value);
        } else if (flag == "--min-share") {
            minShare = std::stod(value);
        } else if (flag == "--engine") {
            const auto parsed = fast::ParseFastEngine(value);
            if (!parsed) {
                std::fprintf(stderr, "unknown engine %s\n", value.c_str());
                return 2;
            }
            engineKind = *parsed;
        } else {
            std::fprintf(stderr, "unknown flag %s\n", flag.c_str());
            return 2;
        }
    }
    std::ifstream in(ModelPath(modelName), std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "model %s not found\n", modelName.c_str());
        return 2;
    }
    auto bytes = std::make_shared<const std::vector<uint8_t>>(
            (std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto model = Model::Load(bytes);
    if (!model.ok()) {
        std::fprintf(stderr, "%s\n", model.status().message().c_str());
        return 2;
    }
    // Declared before the interpreter, whose configuration holds its address, so it is destroyed
    // after it.
    NodeTimer timer;
    InterpreterConfig config;
    config.threadCount = threads;
    // The resolver, the fuser and the thread pool all come from the same engine and must be
    // changed together.
    config.resolver = &fast::FastOps(engineKind);
    config.fuser = fast::FastFuser(engineKind);
    config.threadPool = fast::EngineThreadPool(engineKind, threads);
    config.observer = &timer;
    auto interpreter = Interpreter::Create(*model, config);
    if (!interpreter.ok()) {
        std::fprintf(stderr, "%s\n", interpreter.status().message().c_str());
        return 1;
    }
    Interpreter& interp = **interpreter;
    // An empty list skips the call and leaves the interpreter's default in place.
    if (!outputs.empty() && !interp.SetOutputsNeeded(outputs).ok()) {
        std::fprintf(stderr, "bad --outputs\n");
        return 2;
    }
    if (!interp.AllocateTensors().ok()) {
        std::fprintf(stderr, "cannot prepare the model\n");
        return 1;
    }
    // The fixed seed makes runs repeatable. Floats lie between -1 and 1; other types get random
    // bytes over their full size.
    std::mt19937 rng(7);
    for (int i = 0; i < interp.InputCount(); ++i) {
        Tensor* t = interp.Input(i);
        if (t->type == ElementType::FLOAT32) {
            std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
            for (int64_t k = 0; k < t->NumElements(); ++k) t->Data<float>()[k] = dist(rng);
        } else {
            for (size_t k = 0; k < t->bytes; ++k)
                t->Data<uint8_t>()[k] = static_cast<uint8_t>(rng());
        }
    }
    std::vector<double> totals;
    // Three extra invokes come first as a warm-up, so 50 runs mean 53 invokes and 50 totals. The
    // same three are removed from the node samples below, and the two numbers must stay equal.
    for (int r = 0; r < runs + 3; ++r) {
        timer.StartInvoke();
        const Clock::time_point start = Clock::now();
        if (!interp.Invoke().ok()) {
            std::fprintf(stderr, "invoke failed\n");
            return 1;
        }
        if (r >= 3) totals.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    const bench::CorePeak& peak = bench::MeasuredCorePeak();
    // The single-core peak times the thread count, which assumes that every thread could reach it.
    const double corePeak = peak.Fp32ForKernels() * threads;
    double sum = 0.0, macs = 0.0;
    std::vector<double> medians;
    for (NodeTimes& t : timer.nodes()) {
        // The minimum guards the erase for nodes with fewer than three samples, such as with a
        // negative run count.
        t.seconds.erase(
                t.seconds.begin(), t.seconds.begin() + std::min<size_t>(3, t.seconds.size()));
        medians.push_back(Median(t.seconds));
        // Shares are taken of this sum rather than of the invoke median. The two differ, because
        // medians of parts do not add up to the median of the whole.
        sum += medians.back();
        macs += t.macs;
    }
    std::printf("%s  threads=%d  %s  peak(fp32 x threads)=%.1f GMAC/s\n", modelName.c_str(),
            threads, fast::IsaReport().c_str(), corePeak);
    std::printf("invoke median %.3f ms, node medians sum %.3f ms, %.1f MMAC, %.1f GMAC/s\n",
            Median(totals) * 1e3, sum * 1e3, macs * 1e-6, macs / Median(totals) * 1e-9);
    std::printf("%8s %6s %8s %7s %6s  %s\n", "us", "share", "MMAC", "GMAC/s", "peak", "node");
    std::map<std::string, double> byOperator;
    for (size_t k = 0; k < medians.size(); ++k) {
        const NodeTimes& t = timer.nodes()[k];
        const double share = 100.0 * medians[k] / sum;
        // Cuts out the second word of the label. In "#12 CONV_2D ..." the spaces are at 3 and 11,
        // so 7 characters from position 4 give CONV_2D. Without a second space the length wraps to
        // a huge number and substr stops at the end of the label.
        byOperator[t.label.substr(t.label.find(' ') + 1,
                t.label.find(' ', t.label.find(' ') + 1) - t.label.find(' ') - 1)] += medians[k];
        // Comes after the sum by operator, so hidden nodes still count in the totals below.
        if (share < minShare) continue;
        // For example, 2.7 million multiply-adds in 50 µs are 54 G MAC/s. Nodes without a count
        // show 0.
        const double gmacs = medians[k] > 0.0 ? t.macs / medians[k] * 1e-9 : 0.0;
        std::printf("%8.1f %5.1f%% %8.2f %7.1f %5.0f%%  %s\n", medians[k] * 1e6, share,
                t.macs * 1e-6, gmacs, corePeak > 0.0 ? 100.0 * gmacs / corePeak : 0.0,
                t.label.c_str());
    }
    std::printf("by operator:\n");
    // The map orders the lines by operator name, not by time.
    for (const auto& [op, seconds] : byOperator) {
        std::printf("%8.1f %5.1f%%  %s\n", seconds * 1e6, 100.0 * seconds / sum, op.c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        // Turns exceptions, such as a flag value that is not a number, into a message and exit
        // code 2.
        return Profile(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
}
