// orbisnap-tflite: model information, running a model on raw tensor files, and timing it.
//
//   orbisnap-tflite info MODEL
//   orbisnap-tflite run MODEL --input FILE [--input FILE...] --output-dir DIR [--threads N]
//                   [--accelerator none|xnnpack|gpu|nnapi|reference|onednn]
//   orbisnap-tflite bench MODEL [--threads N] [--runs R] [--warmup W] [--outputs LIST]
//                   [--accelerator ...] [--compact-weights]
//   orbisnap-tflite compare MODEL --input FILE [--input FILE...] [--tensors-dir DIR]
//                   [--json OUT] [--steps S] [--accelerator ...] [--threads N]
//
// bench prints the instruction sets in use (first line: the processor's level, our kernels'
// level after ORBISNAP_MAX_ISA, oneDNN's after ONEDNN_MAX_CPU_ISA), the median, 99th
// percentile, maximum and minimum of the timed invokes (last line), the process's CPU time per
// invoke and while it idles afterwards (the worker threads' spin), and a memory line: the tensor
// arena, constants the interpreter still holds, the nodes' packed weights, and their sum per byte
// of the model file.
//
// compare runs the graph once, node by node, re-evaluates every node in float64 from the
// inputs it actually got, and prints per output tensor how far it lies from that evaluation
// (and from a reference tensor file where one exists), then the first node that departs.
//
// Exit codes: 0 success, 2 bad arguments, bad model or bad input, 1 failure while running.

#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/tool_support/arguments.h"
#include "app/tool_support/usage_error.h"
#include "engine/tflite/fast/cpu_isa.h"
#include "engine/tflite/inspect/float64_evaluator.h"
#include "engine/tflite/inspect/node_comparison.h"
#include "engine/tflite/interpreter.h"
#include "engine/tflite/model/model.h"
#include "engine/tflite/model/model_file.h"
#include "engine/tflite/platform_interpreter.h"
#include "platform/files.h"
#include "platform/inference.h"

namespace {

using app::tool_support::EXIT_BAD_INPUT;
using app::tool_support::EXIT_RUN_FAILED;
using app::tool_support::UsageError;

// Goes to std::cout for help and to std::cerr after an argument error. The operator list at the
// end is fetched from the evaluator at print time, so it follows that list without an edit here.
void PrintUsage(std::ostream& out) {
    out << "usage:\n"
           "  orbisnap-tflite info MODEL\n"
           "  orbisnap-tflite run MODEL --input FILE [--input FILE...] --output-dir DIR\n"
           "                  [--threads N] [--accelerator NAME]\n"
           "  orbisnap-tflite bench MODEL [--threads N] [--runs R] [--warmup W]\n"
           "                  [--outputs LIST]\n"
           "                  [--accelerator NAME] [--compact-weights]\n"
           "  orbisnap-tflite compare MODEL --input FILE [--input FILE...] [--tensors-dir DIR]\n"
           "                  [--json OUT] [--dump-dir DIR] [--steps S] [--accelerator NAME]\n"
           "                  [--threads N]\n"
           "\n"
           "commands:\n"
           "  info     tensors, signatures and operators of MODEL\n"
           "  run      runs MODEL once on raw input files, writes output_J.bin files\n"
           "  bench    times invokes on seeded random inputs (median, p99, max, CPU, memory)\n"
           "  compare  runs MODEL node by node and re-evaluates each node in float64 from\n"
           "           the inputs it got; reports per tensor the distance to that evaluation\n"
           "           and to reference tensors, and the first node that departs\n"
           "\n"
           "flags:\n"
           "  --input FILE        raw little-endian data of one graph input, in input order\n"
           "                      (repeat for each input; the size must match exactly)\n"
           "  --output-dir DIR    run: folder for output_J.bin (created if missing)\n"
           "  --threads N         kernel threads (default 1)\n"
           "  --accelerator NAME  reference | onednn | xnnpack pick the kernel engine;\n"
           "                      none | gpu | nnapi are the app's settings (fastest engine);\n"
           "                      compare defaults to reference\n"
           "  --runs R            bench: timed invokes (default 20)\n"
           "  --warmup W          bench: untimed invokes first (default 3)\n"
           "  --outputs LIST      bench: comma-separated output indices to compute (default\n"
           "                      all); nodes only other outputs need are not run\n"
           "  --compact-weights   bench: half-precision weights stay half the size (the\n"
           "                      app's memory-over-speed setting)\n"
           "  --tensors-dir DIR   compare: reference tensors, tensor_<index>.bin raw in the\n"
           "                      tensor's type (listed in DIR/tensors.json when present)\n"
           "  --json OUT          compare: also write the full report as JSON to OUT\n"
           "  --dump-dir DIR      compare: writes every tensor a node wrote as\n"
           "                      DIR/tensor_<index>.bin (raw, its own type)\n"
           "  --steps S           compare: allowed distance of 8-bit tensors in quantization\n"
           "                      steps (default 1); float tensors: 1e-4 x max(1, max|value|)\n"
           "                      against float64, 1e-3 x max(1, max|reference|) against\n"
           "                      reference tensors; integer tensors must match exactly\n"
           "  -h, --help          print this help and exit\n"
           "\n"
           "exit codes: 0 success (compare: no tensor departs), 2 bad arguments or input,\n"
           "1 failure while running (compare: some tensor departs)\n"
           "\n"
           "compare re-evaluates these operators in float64 (others are listed as not\n"
           "re-evaluated; their outputs are still compared with reference tensors):\n";
    std::string line = " ";
    for (const std::string& op : engine::tflite::inspect::Float64Operators()) {
        // Wraps at 78 columns, counting the separating space. With 70 characters in the line, a
        // 7-letter operator makes 78 and stays, while an 8-letter one makes 79 and starts a new
        // line. Each line begins with one space and every name adds another, which gives the
        // two-space indent.
        if (line.size() + op.size() + 1 > 78) {
            out << line << "\n";
            line = " ";
        }
        line += " " + op;
    }
    out << line << "\n";
}

// Used for models, input tensors, reference tensors and the JSON listing alike. Failures are
// UsageErrors, so an unreadable file exits with code 2. The buffer is shared and const: callers
// that need a vector of their own copy it with *ReadFile(path).
std::shared_ptr<const std::vector<uint8_t>> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw UsageError("cannot open \"" + path + "\"");
    // Read at the file's size in one piece where it has one (a growing buffer would hold up to
    // twice the model while it reads); streams without a size are read as they come.
    std::error_code error;
    // The overload with an error code does not throw. A path without a size sets error, and the
    // test below then sends it to the branch that reads to the end of the stream.
    const uintmax_t size = std::filesystem::file_size(path, error);
    std::vector<uint8_t> bytes;
    if (!error && std::filesystem::is_regular_file(path, error)) {
        bytes.resize(static_cast<size_t>(size));
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // A file that yields fewer bytes than its size said, for instance because it shrank
        // meanwhile, is refused rather than left with a tail of zeros from resize.
        if (in.gcount() != static_cast<std::streamsize>(bytes.size())) {
            throw UsageError("cannot read \"" + path + "\"");
        }
    } else {
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (in.bad()) throw UsageError("cannot read \"" + path + "\"");
    return std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
}

// Parse fills this once and the commands only read it. The defaults here are the ones the usage
// text quotes, except that Parse switches compare to the reference engine when no --accelerator is
// given.
struct Arguments {
    std::string command;
    std::string model;
    std::vector<std::string> inputs;
    std::string outputDir;
    std::string tensorsDir;
    std::string jsonPath;
    std::string dumpDir;
    // Allowed distance of 8-bit tensors in quantization steps; Compare hands it to the comparison
    // as part of its tolerance.
    double steps = 1.0;
    // Set by any --accelerator value, "none" included. It lets Parse tell a chosen engine from the
    // default one, which it replaces for compare.
    bool engineGiven = false;
    int threads = 1;
    int runs = 20;
    int warmup = 3;
    bool compactWeights = false;
    /// bench --outputs; empty = every output.
    std::vector<int> outputs;
    // NONE means that Options passes on an empty accelerator list. The kernel engine is chosen
    // separately, by the engine field.
    platform::Accelerator accelerator = platform::Accelerator::NONE;
    engine::tflite::fast::FastEngine engine = engine::tflite::fast::DefaultFastEngine();
};

// Accepts a whole number of at least minimum, so zero passes where the caller allows it (--warmup
// and --outputs use 0).
int ParsePositive(const std::string& flag, const std::string& value, int minimum) {
    try {
        size_t used = 0;
        const int v = std::stoi(value, &used);
        // stoi stops at the first character it cannot use, so "4x" parses as 4 with used = 1;
        // comparing used with the length of 2 rejects it. The exception thrown here is caught just
        // below, as are stoi's own for text without digits or values beyond int, and all leave as
        // one UsageError.
        if (used != value.size() || v < minimum) throw std::invalid_argument(value);
        return v;
    } catch (const std::exception&) {
        throw UsageError(flag + " needs an integer >= " + std::to_string(minimum) + ", got \"" +
                value + "\"");
    }
}

platform::Accelerator ParseAccelerator(const std::string& value) {
    if (value == "none") return platform::Accelerator::NONE;
    if (value == "xnnpack") return platform::Accelerator::XNNPACK;
    if (value == "gpu") return platform::Accelerator::GPU;
    if (value == "nnapi") return platform::Accelerator::NNAPI;
    throw UsageError("unknown accelerator \"" + value + "\" (none, xnnpack, gpu, nnapi)");
}

double ParseSteps(const std::string& flag, const std::string& value) {
    try {
        size_t used = 0;
        const double v = std::stod(value, &used);
        // Written as !(v >= 0) because comparisons with NaN are false: "nan", which stod accepts,
        // is refused along with negative numbers. isfinite refuses "inf". Zero is allowed and
        // demands exact agreement in steps.
        if (used != value.size() || !(v >= 0) || !std::isfinite(v)) {
            throw std::invalid_argument(value);
        }
        return v;
    } catch (const std::exception&) {
        throw UsageError(flag + " needs a number >= 0, got \"" + value + "\"");
    }
}

// Turns the command line into an Arguments that the commands can rely on: a known command, a model
// path, and flags that belong to that command. What depends on the model itself, such as the
// number of inputs, is checked later by the command.
Arguments Parse(int argc, char** argv) {
    Arguments a;
    for (int i = 1; i < argc; ++i) {
        // Help wins over everything else, so this search runs before the argument count is
        // checked. "help" is a marker for main and is not among the commands accepted below.
        if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
            a.command = "help";
            return a;
        }
    }
    if (argc < 3) throw UsageError("missing command or model");
    a.command = argv[1];
    a.model = argv[2];
    if (a.command != "info" && a.command != "run" && a.command != "bench" &&
            a.command != "compare") {
        throw UsageError("unknown command \"" + a.command + "\"");
    }
    for (int i = 3; i < argc; ++i) {
        const std::string flag = argv[i];
        // Called only inside the branches that take a value, so --compact-weights and unknown
        // options do not consume the next argument. The loop index is captured by reference, so
        // the helper works on the loop's own position.
        auto value = [&] { return app::tool_support::FlagValue(argc, argv, i, flag); };
        const bool compare = a.command == "compare";
        // Every branch also tests the command. A flag that belongs to another command therefore
        // falls through to the last branch: "info MODEL --threads 2" reports an unknown option for
        // info.
        if (flag == "--input" && (a.command == "run" || compare)) {
            a.inputs.push_back(value());
        } else if (flag == "--tensors-dir" && compare) {
            a.tensorsDir = value();
        } else if (flag == "--json" && compare) {
            a.jsonPath = value();
        } else if (flag == "--dump-dir" && compare) {
            a.dumpDir = value();
        } else if (flag == "--steps" && compare) {
            a.steps = ParseSteps(flag, value());
        } else if (flag == "--output-dir" && a.command == "run") {
            a.outputDir = value();
        } else if (flag == "--threads" && a.command != "info") {
            a.threads = ParsePositive(flag, value(), 1);
        } else if (flag == "--runs" && a.command == "bench") {
            a.runs = ParsePositive(flag, value(), 1);
        } else if (flag == "--warmup" && a.command == "bench") {
            a.warmup = ParsePositive(flag, value(), 0);
        } else if (flag == "--compact-weights" && a.command == "bench") {
            a.compactWeights = true;
        } else if (flag == "--outputs" && a.command == "bench") {
            std::stringstream list(value());
            // "0,2" adds 0 and 2. An empty item, as in "0,,2", fails in ParsePositive, while a
            // single trailing comma adds nothing. Repeating --outputs appends to the list. The
            // upper bound is not known here; Bench learns it from the interpreter.
            for (std::string item; std::getline(list, item, ',');) {
                a.outputs.push_back(ParsePositive(flag, item, 0));
            }
        } else if (flag == "--accelerator" && a.command != "info") {
            // reference / onednn / xnnpack pick the kernel engine; the rest are the app's
            // accelerator settings (which run on this processor's fastest engine).
            const std::string name = value();
            a.engineGiven = true;
            // Engine names are tried first and the accelerator settings after them. The local
            // variable hides the namespace only as a plain name: in engine::tflite, lookup before
            // the :: ignores variables.
            if (auto engine = engine::tflite::fast::ParseFastEngine(name)) {
                a.engine = *engine;
                // XNNPACK is both an engine and an accelerator setting, so both fields are set for
                // it; the other engine names leave the accelerator as it was.
                if (*engine == engine::tflite::fast::FastEngine::XNNPACK) {
                    a.accelerator = platform::Accelerator::XNNPACK;
                }
            } else {
                a.accelerator = ParseAccelerator(name);
            }
        } else {
            throw UsageError("unknown option \"" + flag + "\" for " + a.command);
        }
    }
    // Checked after the loop, because the flags may come in any order.
    if (a.command == "run" && a.outputDir.empty()) throw UsageError("run needs --output-dir");
    if (a.command == "compare" && a.inputs.empty()) throw UsageError("compare needs --input");
    // Without --accelerator, compare examines the reference kernels instead of this processor's
    // fastest engine. "--accelerator none" counts as a choice and keeps the fastest one.
    if (a.command == "compare" && !a.engineGiven) {
        a.engine = engine::tflite::fast::FastEngine::REFERENCE;
    }
    return a;
}

// Gives "[1,224,224,3]" for a four-dimensional shape and "[]" for a scalar.
std::string ShapeText(const std::vector<int>& shape) {
    std::string s = "[";
    for (size_t i = 0; i < shape.size(); ++i) s += (i ? "," : "") + std::to_string(shape[i]);
    return s + "]";
}

std::string QuantText(const platform::TensorQuantization& q) {
    if (!q.isQuantized()) return "";
    std::ostringstream s;
    if (q.scales.size() == 1) {
        s << " scale=" << q.scales[0] << " zero_point=" << q.zeroPoints[0];
    } else {
        s << " per-channel(" << q.scales.size() << ", dim " << q.quantizedDimension << ")";
    }
    return s.str();
}

std::string Describe(const platform::TensorInfo& t) {
    return "\"" + t.name + "\" " + platform::TensorElementTypeName(t.type) + " " +
            ShapeText(t.shape) + QuantText(t.quantization);
}

// 64-bit FNV-1a of the bytes, as 16 hex digits.
std::string Checksum(std::span<const std::byte> bytes) {
    uint64_t h = 1469598103934665603ULL;
    for (std::byte b : bytes) {
        h ^= static_cast<uint8_t>(b);
        h *= 1099511628211ULL;
    }
    std::ostringstream s;
    // The fill keeps leading zeros, so a small value such as 0xff prints as 00000000000000ff and
    // checksums can be compared as text.
    s << std::hex << std::setw(16) << std::setfill('0') << h;
    return s.str();
}

// Carries over the settings that the interpreter options know. The engine is not among them:
// callers pass a.engine separately, to the factory or to ResolveOptions.
platform::InterpreterOptions Options(const Arguments& a) {
    platform::InterpreterOptions o;
    o.threadCount = a.threads;
    o.compactWeights = a.compactWeights;
    if (a.accelerator != platform::Accelerator::NONE) o.accelerators = {a.accelerator};
    return o;
}

// Used by Run and Bench. Creating the interpreter and allocating its tensors share one try block,
// so a model that loads but cannot be planned also counts as bad input (exit code 2). Errors
// raised later, by Invoke, are not translated here. The factory ends with this function while the
// interpreter lives on in the caller, so the interpreter must not refer back to it.
std::unique_ptr<platform::Interpreter> Open(const Arguments& a) {
    engine::tflite::EngineInterpreterFactory factory(a.engine);
    try {
        auto interpreter = factory.CreateInterpreterFromFile(a.model, Options(a));
        interpreter->AllocateTensors();
        return interpreter;
    } catch (const platform::FileError& e) {
        throw UsageError(e.what());
    } catch (const platform::ModelError& e) {
        throw UsageError(e.what());
    } catch (const platform::InferenceError& e) {
        throw UsageError(e.what());
    }
}

// Works from the parsed model alone and builds no interpreter, so a model whose operators lack
// kernels can still be described. Tensors, inputs, outputs and operators come from subgraph 0;
// signatures are listed for the whole model, each with its own subgraph number.
int Info(const Arguments& a) {
    auto loaded = engine::tflite::Model::Load(ReadFile(a.model));
    if (!loaded.ok()) throw UsageError(loaded.status().message());
    // The first * opens the result and the second follows the pointer inside it. The reference is
    // valid only while loaded lives.
    const engine::tflite::Model& model = **loaded;
    const engine::tflite::SubgraphSpec& g = model.subgraphs()[0];
    std::cout << "model: " << a.model << "\n";
    std::cout << "description: " << model.description() << "\n";
    std::cout << "schema version: " << model.version()
              << ", subgraphs: " << model.subgraphs().size() << ", tensors: " << g.tensors.size()
              << ", operators: " << g.operators.size() << "\n";
    // Copies a spec into a bare Tensor, without data, so that the stored model's tensors go
    // through the same Describe text as those of a running interpreter.
    auto describeSpec = [](const engine::tflite::TensorSpec& t) {
        engine::tflite::Tensor tensor;
        tensor.name = t.name;
        tensor.type = t.type;
        tensor.shape = t.shape;
        tensor.quantization = t.quantization;
        return Describe(engine::tflite::DescribeTensor(tensor));
    };
    std::cout << "inputs:\n";
    for (size_t i = 0; i < g.inputs.size(); ++i) {
        // Two numbers are printed: the position and the tensor's index in the graph. The position
        // is the order --input files follow in run, and in the outputs list below it is the number
        // bench --outputs takes; the tensor index is what compare's tensor files are named by.
        std::cout << "  " << i << ": tensor " << g.inputs[i] << " "
                  << describeSpec(g.tensors[g.inputs[i]]) << "\n";
    }
    std::cout << "outputs:\n";
    for (size_t i = 0; i < g.outputs.size(); ++i) {
        std::cout << "  " << i << ": tensor " << g.outputs[i] << " "
                  << describeSpec(g.tensors[g.outputs[i]]) << "\n";
    }
    std::cout << "signatures:" << (model.signatures().empty() ? " none" : "") << "\n";
    for (const auto& s : model.signatures()) {
        std::cout << "  \"" << s.key << "\" (subgraph " << s.subgraphIndex << ")\n";
        for (const auto& t : s.inputs)
            std::cout << "    input \"" << t.name << "\" -> tensor " << t.tensorIndex << "\n";
        for (const auto& t : s.outputs)
            std::cout << "    output \"" << t.name << "\" -> tensor " << t.tensorIndex << "\n";
    }
    // The map leaves the names in alphabetical order, and the stable sort by count keeps that
    // order among equals: ADD 3, CONV_2D 10, MUL 3 prints as CONV_2D, ADD, MUL.
    std::map<std::string, int> histogram;
    for (const auto& op : g.operators) ++histogram[model.operatorCodes()[op.opcodeIndex].Name()];
    std::vector<std::pair<std::string, int>> sorted(histogram.begin(), histogram.end());
    std::stable_sort(sorted.begin(), sorted.end(),
            [](const auto& x, const auto& y) { return x.second > y.second; });
    std::cout << "operators:\n";
    for (const auto& [name, count] : sorted) std::cout << "  " << name << ": " << count << "\n";
    // Missing kernels are reported for subgraph 0 as information; the command still returns 0.
    const auto missing = engine::tflite::Interpreter::MissingKernels(
            model, 0, engine::tflite::OpResolver::BuiltinOps());
    if (!missing.empty()) {
        std::cout << "without kernel:\n";
        for (const auto& m : missing) std::cout << "  " << m << "\n";
    }
    return 0;
}

// All inputs are checked and set before the single Invoke, and the output folder is created only
// after it, so a wrong input or a failed invoke leaves no new folder behind.
int Run(const Arguments& a) {
    auto interpreter = Open(a);
    // Parse cannot make this check, since the count is known only once the model is open. It also
    // keeps a.inputs[i] below within range.
    if (static_cast<int>(a.inputs.size()) != interpreter->InputCount()) {
        throw UsageError("the model has " + std::to_string(interpreter->InputCount()) +
                " inputs, " + std::to_string(a.inputs.size()) + " --input files given");
    }
    for (int i = 0; i < interpreter->InputCount(); ++i) {
        const auto data = ReadFile(a.inputs[i]);
        const platform::TensorInfo info = interpreter->GetInputTensorInfo(i);
        // The files have no header, so the byte count is the one thing that can reveal a wrong
        // shape or type. A float32 input of shape [1,224,224,3] needs 4 x 150528 = 602112 bytes.
        if (data->size() != info.bytes) {
            throw UsageError("input " + std::to_string(i) + " (" + Describe(info) + ") needs " +
                    std::to_string(info.bytes) + " bytes, \"" + a.inputs[i] + "\" has " +
                    std::to_string(data->size()));
        }
        interpreter->SetInputTensorData(i, std::as_bytes(std::span<const uint8_t>(*data)));
    }
    interpreter->Invoke();
    std::filesystem::create_directories(a.outputDir);
    for (int j = 0; j < interpreter->OutputCount(); ++j) {
        const platform::TensorInfo info = interpreter->GetOutputTensorInfo(j);
        const auto bytes = interpreter->OutputTensorBytes(j);
        const std::string path =
                (std::filesystem::path(a.outputDir) / ("output_" + std::to_string(j) + ".bin"))
                        .string();
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
        if (!out) throw std::runtime_error("cannot write \"" + path + "\"");
        std::cout << "output " << j << ": " << Describe(info) << " shape=" << ShapeText(info.shape)
                  << " checksum=" << Checksum(bytes) << "\n";
    }
    return 0;
}

// Seeded inputs in each type's usual range: floats in [0, 1], bytes over their range, integer
// ids small enough for embedding tables.
void FillRandom(platform::Interpreter& interpreter, std::mt19937& rng) {
    for (int i = 0; i < interpreter.InputCount(); ++i) {
        const platform::TensorInfo info = interpreter.GetInputTensorInfo(i);
        // A writable view of the interpreter's own input memory: the values are written in place,
        // without a SetInputTensorData call.
        std::span<std::byte> bytes = interpreter.InputTensorBytes(i);
        const size_t n = static_cast<size_t>(info.ElementCount());
        switch (info.type) {
            case platform::TensorElementType::FLOAT32: {
                std::uniform_real_distribution<float> d(0.0f, 1.0f);
                for (size_t k = 0; k < n; ++k) {
                    const float v = d(rng);
                    // memcpy stores the value's bytes without treating the byte buffer as an array
                    // of floats; the factor 4 is the element size, as 8 is for INT64 below.
                    std::memcpy(bytes.data() + 4 * k, &v, 4);
                }
                break;
            }
            case platform::TensorElementType::INT32: {
                std::uniform_int_distribution<int32_t> d(0, 999);
                for (size_t k = 0; k < n; ++k) {
                    const int32_t v = d(rng);
                    std::memcpy(bytes.data() + 4 * k, &v, 4);
                }
                break;
            }
            case platform::TensorElementType::INT64: {
                std::uniform_int_distribution<int64_t> d(0, 999);
                for (size_t k = 0; k < n; ++k) {
                    const int64_t v = d(rng);
                    std::memcpy(bytes.data() + 8 * k, &v, 8);
                }
                break;
            }
            case platform::TensorElementType::BOOL:
                // One byte per element, limited to 0 or 1, the two valid values of a bool.
                for (size_t k = 0; k < n; ++k) bytes[k] = std::byte(rng() & 1);
                break;
            default:
                // Fills the whole span rather than n elements, so it needs no element size. Types
                // wider than a byte that land here get random bit patterns.
                for (std::byte& b : bytes) b = std::byte(rng() & 0xFF);
                break;
        }
    }
}

// The memory a plan like the timed one holds: the tensor arena, constants the interpreter
// derived itself (folded weights it still needs) and the nodes' own packed weight copies,
// and their sum per byte of the model file.
std::string MemoryLine(const Arguments& a) {
    auto file = engine::tflite::ModelFile::Open(a.model);
    if (!file.ok()) throw UsageError(file.status().message());
    // Taken before the next statement moves the file into the model, after which *file must not be
    // used. From here on just the span's length is needed.
    const std::span<const uint8_t> bytes = (*file)->bytes();
    auto model = engine::tflite::Model::LoadFile(std::move(*file));
    if (!model.ok()) throw UsageError(model.status().message());
    platform::InterpreterOptions options = Options(a);
    options.accelerators.clear();  // the timed interpreter already logged about them
    const engine::tflite::InterpreterConfig config =
            engine::tflite::ResolveOptions(options, a.engine);
    auto interpreter = engine::tflite::Interpreter::Create(*model, config);
    if (!interpreter.ok()) throw UsageError(interpreter.status().message());
    // The timed interpreter got the same list. Without it, nodes that the timed run skipped would
    // count in the figures.
    if (!a.outputs.empty()) {
        const engine::Status needed = (*interpreter)->SetOutputsNeeded(a.outputs);
        if (!needed.ok()) throw UsageError(needed.message());
    }
    const engine::Status status = (*interpreter)->AllocateTensors();
    // A plain runtime_error, which gives exit code 1, whereas the failures above are UsageErrors
    // and give 2.
    if (!status.ok()) throw std::runtime_error(status.message());
    const size_t arena = (*interpreter)->ArenaBytes();
    const size_t constants = (*interpreter)->ConstantBytes();
    const size_t packed = (*interpreter)->PackedBytes();
    // With an arena of 6 MB, 1 MB of constants and 5 MB of packed weights, a 4 MB model gives 12 /
    // 4 = 3.00. An empty file gives 0 instead of a division by zero.
    const double ratio = bytes.empty()
            ? 0.0
            : static_cast<double>(arena + constants + packed) / static_cast<double>(bytes.size());
    std::ostringstream line;
    // std::fixed and the precision change how the ratio prints; the sizes before it are integers
    // and unaffected.
    line << "memory: model_bytes=" << bytes.size() << " arena_bytes=" << arena
         << " constant_bytes=" << constants << " packed_bytes=" << packed << std::fixed
         << std::setprecision(2) << " total_per_model=" << ratio;
    return line.str();
}

// How long bench watches the idle process after the timed invokes.
constexpr std::chrono::milliseconds IDLE_WINDOW(100);

// CPU time of every thread of the process so far.
double ProcessCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

// The order of steps matters: warm-up before the clocks start, the idle measurement directly after
// the last timed invoke, and the memory plan once the timed interpreter is gone. Results are
// printed at the end, so printing does not fall into a timed section.
int Bench(const Arguments& a) {
    // Timings mean little without the instruction set they ran on.
    std::cout << "isa: " << engine::tflite::fast::IsaReport() << "\n";
    auto interpreter = Open(a);
    if (!a.outputs.empty()) {
        // An index beyond the model's outputs is a mistake in the arguments, so it becomes a
        // UsageError and exits with 2; the general handler in main would return 1.
        try {
            interpreter->SetOutputsNeeded(a.outputs);
        } catch (const std::out_of_range& e) {
            throw UsageError(std::string("--outputs: ") + e.what());
        }
    }
    // The seed is constant, so repeated runs of the same program on one model get the same inputs,
    // and a change of engine or thread count is timed on equal data.
    std::mt19937 rng(20261222);
    FillRandom(*interpreter, rng);
    // First invokes can include one-time work such as cold caches and page faults, so they run
    // before both the CPU reading and the timed loop.
    for (int i = 0; i < a.warmup; ++i) interpreter->Invoke();
    std::vector<double> ms;
    // Reserved up front, so the vector does not reallocate between timed invokes, which would add
    // to the CPU reading around the loop.
    ms.reserve(a.runs);
    const double cpuBefore = ProcessCpuMs();
    for (int i = 0; i < a.runs; ++i) {
        // steady_clock does not jump when the system time is adjusted, so no difference can come
        // out negative.
        const auto start = std::chrono::steady_clock::now();
        interpreter->Invoke();
        const auto end = std::chrono::steady_clock::now();
        ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    // Spans the whole loop, the clock reads included, and sums all threads; with several threads
    // it can exceed the median wall time. a.runs is at least 1, as Parse demands.
    const double cpuPerInvoke = (ProcessCpuMs() - cpuBefore) / a.runs;
    // What the worker threads burn once the work is done (their spin before they sleep).
    const double idleBefore = ProcessCpuMs();
    std::this_thread::sleep_for(IDLE_WINDOW);
    const double idleCpu = ProcessCpuMs() - idleBefore;
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    // At least 1, which the index arithmetic below needs. For the default 20 runs the p99 index is
    // (1980 + 99) / 100 - 1 = 19, the maximum itself; for 200 runs it is 197, the third largest.
    // Up to 99 runs, p99 and the maximum are the same value.
    const size_t n = sorted.size();
    // An odd count has one middle element, an even one the mean of the two around the middle: 20
    // runs average sorted[9] and sorted[10].
    const double median = n % 2 ? sorted[n / 2] : 0.5 * (sorted[n / 2 - 1] + sorted[n / 2]);
    // Nearest rank: the smallest time that at least 99 % of the invokes did not exceed.
    const double p99 = sorted[(99 * n + 99) / 100 - 1];
    // Measured on a second interpreter built like the timed one, after that one is gone.
    interpreter.reset();
    // Give the freed heap back, so the second plan's peak does not stack on the first's.
    malloc_trim(0);
    // Fetched before the result lines are printed, so a failure here ends the command without a
    // partial report.
    const std::string memory = MemoryLine(a);
    std::cout << "model: " << a.model << " threads=" << a.threads
              << " accelerator=" << platform::AcceleratorName(a.accelerator)
              << " engine=" << engine::tflite::fast::FastEngineName(a.engine) << "\n";
    std::cout << memory << "\n";
    // The fixed format with three decimals stays set on std::cout, so the timing line that follows
    // uses it as well.
    std::cout << std::fixed << std::setprecision(3) << "cpu: per_invoke_ms=" << cpuPerInvoke
              << " idle_ms=" << idleCpu << " idle_window_ms=" << IDLE_WINDOW.count() << "\n";
    std::cout << "median_ms=" << median << " p99_ms=" << p99 << " max_ms=" << sorted.back()
              << " min_ms=" << sorted.front() << " runs=" << a.runs << "\n";
    return 0;
}

// Reference tensors of a --tensors-dir: the files tensors.json lists, or else every
// tensor_<index>.bin in the folder.
std::map<int32_t, std::vector<uint8_t>> ReadReferenceTensors(const std::string& dir) {
    std::map<int32_t, std::vector<uint8_t>> tensors;
    if (dir.empty()) return tensors;
    const std::filesystem::path root(dir);
    std::error_code error;
    if (!std::filesystem::is_directory(root, error)) {
        throw UsageError("--tensors-dir \"" + dir + "\" is not a folder");
    }
    const std::filesystem::path listing = root / "tensors.json";
    // When the listing exists it alone decides: other tensor files in the folder are ignored, and
    // a listed file that cannot be read is an error.
    if (std::filesystem::exists(listing, error)) {
        const auto bytes = ReadFile(listing.string());
        // The last argument turns parse exceptions off, so malformed text yields a discarded value
        // that the next test catches. contains must come before the [] there, because [] on a
        // const object is undefined for a missing key.
        const nlohmann::json json =
                nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
        if (json.is_discarded() || !json.contains("tensors") || !json["tensors"].is_array()) {
            throw UsageError("\"" + listing.string() + "\" is not a tensor list");
        }
        for (const auto& entry : json["tensors"]) {
            // The types are checked before get<>, which would otherwise throw the library's own
            // exception instead of a UsageError that names the listing.
            if (!entry.is_object() || !entry.contains("tensor_index") ||
                    !entry["tensor_index"].is_number_integer() || !entry.contains("file") ||
                    !entry["file"].is_string()) {
                throw UsageError("\"" + listing.string() +
                        "\" has an entry without "
                        "tensor_index and file");
            }
            // A name such as "sub/a.bin" has a parent path and is refused; ".." and "." have none,
            // which is why they are compared by name.
            const std::filesystem::path file(entry["file"].get<std::string>());
            // Only plain names inside the folder: the list never points elsewhere.
            if (file.has_parent_path() || file.is_absolute() || file == ".." || file == ".") {
                throw UsageError("\"" + listing.string() + "\" names a file outside the folder");
            }
            // If an index is listed twice, the later entry replaces the earlier one.
            tensors[entry["tensor_index"].get<int32_t>()] = *ReadFile((root / file).string());
        }
        return tensors;
    }
    for (const auto& item : std::filesystem::directory_iterator(root)) {
        const std::string name = item.path().filename().string();
        // rfind with start position 0 can match only at the beginning, so this tests for the
        // prefix.
        if (name.rfind("tensor_", 0) != 0 || item.path().extension() != ".bin") continue;
        // Cuts off the 7 characters of "tensor_" and the 4 of ".bin": "tensor_42.bin" has 13
        // characters, which leaves 13 - 11 = 2, the "42". The checks above guarantee at least 11
        // characters, so the subtraction cannot wrap around.
        const std::string number = name.substr(7, name.size() - 11);
        // Names without a plain number are skipped, not reported. Nine digits reach 999999999 at
        // most, which fits an int, so stoi below cannot overflow.
        if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos ||
                number.size() > 9) {
            continue;
        }
        tensors[std::stoi(number)] = *ReadFile(item.path().string());
    }
    return tensors;
}

// A comparison that was not made gives its note in parentheses, or "-" without one. Otherwise a
// maximum of 0.5 that equals 2 steps, with 3 elements over a tolerance of 0.25, reads "max 0.5 = 2
// steps, 3 over 0.25". The part about steps appears for quantized tensors only, the last part only
// when something is over.
std::string DistanceText(const engine::tflite::inspect::Distance& d, bool quantized) {
    if (!d.compared) return d.note.empty() ? "-" : "(" + d.note + ")";
    std::ostringstream s;
    s << std::setprecision(4) << "max " << d.maxAbs;
    if (quantized) s << " = " << std::setprecision(3) << d.steps << " steps";
    if (d.over > 0) s << ", " << d.over << " over " << std::setprecision(3) << d.tolerance;
    return s.str();
}

// The keys depend on "compared": when it is false there is just the note, otherwise the figures
// without a note. A reader of the report has to look at "compared" first.
nlohmann::json DistanceJson(const engine::tflite::inspect::Distance& d) {
    nlohmann::json j;
    j["compared"] = d.compared;
    if (!d.compared) {
        j["note"] = d.note;
        return j;
    }
    j["max_abs"] = d.maxAbs;
    j["steps"] = d.steps;
    j["over"] = d.over;
    j["worst_index"] = d.worstIndex;
    j["tolerance"] = d.tolerance;
    j["departs"] = d.Departs();
    return j;
}

// Shared by the per-tensor lines and the "first departing" lines, so the same tensor reads the
// same in both places.
std::string TensorLine(const engine::tflite::inspect::TensorReport& r) {
    std::ostringstream s;
    s << "node " << r.node << " " << r.op << " -> tensor " << r.tensor << " \"" << r.name << "\" "
      << engine::tflite::ElementTypeName(r.type) << " " << r.shape.ToString();
    return s.str();
}

// Reads all files first, lets CompareNodes do the run and the evaluation, then works purely from
// its report: console text, then the JSON file, then the dump. The exit code comes last, so the
// files are written even when tensors depart.
int Compare(const Arguments& a) {
    auto loaded = engine::tflite::Model::Load(ReadFile(a.model));
    if (!loaded.ok()) throw UsageError(loaded.status().message());
    std::vector<std::vector<uint8_t>> inputs;
    for (const std::string& path : a.inputs) inputs.push_back(*ReadFile(path));
    const auto references = ReadReferenceTensors(a.tensorsDir);
    engine::tflite::InterpreterConfig config = engine::tflite::ResolveOptions(Options(a), a.engine);
    engine::tflite::inspect::ComparisonTolerance tolerance;
    tolerance.steps = a.steps;
    // Tensor contents are kept in the report only when they will be dumped; otherwise they would
    // take up memory for nothing.
    tolerance.keepData = !a.dumpDir.empty();
    // The model is moved out of loaded, which must not be used afterwards.
    auto compared = engine::tflite::inspect::CompareNodes(
            std::shared_ptr<const engine::tflite::Model>(std::move(*loaded)), config, inputs,
            references, tolerance);
    if (!compared.ok()) {
        // An INTERNAL status is a failure while running (exit code 1); other codes are put down to
        // the model or the inputs (exit code 2).
        if (compared.status().code() == engine::StatusCode::INTERNAL) {
            throw std::runtime_error(compared.status().message());
        }
        throw UsageError(compared.status().message());
    }
    const engine::tflite::inspect::ComparisonReport& report = *compared;

    std::cout << "model: " << a.model
              << " engine=" << engine::tflite::fast::FastEngineName(a.engine)
              << " threads=" << a.threads << " reference tensors=" << references.size() << "\n";
    std::cout << "columns: node, operator, output tensor; distance to the float64 "
                 "re-evaluation from the node's own inputs; distance to the reference tensor\n";
    for (const auto& r : report.tensors) {
        // A positive step marks a quantized tensor; for the others, distances are printed without
        // a step count.
        const bool quantized = r.step > 0;
        const bool departs = r.float64.Departs() || r.reference.Departs();
        // The mark stands for a departure from either comparison, the float64 evaluation or the
        // reference tensor.
        std::cout << (departs ? "! " : "  ") << TensorLine(r) << (quantized ? " step " : "");
        if (quantized) std::cout << std::setprecision(4) << r.step;
        std::cout << "\n      float64: " << DistanceText(r.float64, quantized);
        // Without a comparison and without a note there is nothing to say about a reference, so
        // the line is left out rather than printed as "-".
        if (r.reference.compared || !r.reference.note.empty()) {
            std::cout << "\n      reference: " << DistanceText(r.reference, quantized);
        }
        std::cout << "\n";
    }
    if (!report.notEvaluated.empty()) {
        std::cout << "not re-evaluated (no float64 evaluation):";
        for (const auto& op : report.notEvaluated) std::cout << " " << op;
        std::cout << "\n";
    }
    // The index is a position in report.tensors, not a tensor number of the graph, and a negative
    // one means that no tensor departs.
    auto first = [&](int index, const char* what) {
        if (index < 0) {
            std::cout << "no tensor departs from " << what << "\n";
            return;
        }
        std::cout << "first departing from " << what << ": " << TensorLine(report.tensors[index])
                  << "\n";
    };
    first(report.firstFloat64Departure, "its float64 re-evaluation");
    // Without reference tensors a "no tensor departs" line would suggest a check that was not
    // made.
    if (!references.empty()) first(report.firstReferenceDeparture, "the reference tensors");

    if (!a.jsonPath.empty()) {
        nlohmann::json j;
        j["model"] = a.model;
        j["engine"] = engine::tflite::fast::FastEngineName(a.engine);
        j["threads"] = a.threads;
        j["steps_tolerance"] = a.steps;
        j["float64_operators"] = engine::tflite::inspect::Float64Operators();
        j["not_evaluated"] = report.notEvaluated;
        // Null when no tensor departs. Otherwise the position in the report is translated to the
        // tensor's index in the graph, the number the file names use. Both branches are spelled as
        // json values because ?: needs one common type.
        j["first_float64_departure"] = report.firstFloat64Departure < 0
                ? nlohmann::json()
                : nlohmann::json(report.tensors[report.firstFloat64Departure].tensor);
        j["first_reference_departure"] = report.firstReferenceDeparture < 0
                ? nlohmann::json()
                : nlohmann::json(report.tensors[report.firstReferenceDeparture].tensor);
        // The assignment returns the element stored in j, so the entries pushed through this
        // reference land in the report itself.
        nlohmann::json& tensors = j["tensors"] = nlohmann::json::array();
        for (const auto& r : report.tensors) {
            nlohmann::json t;
            t["node"] = r.node;
            t["op"] = r.op;
            t["tensor"] = r.tensor;
            t["name"] = r.name;
            t["type"] = engine::tflite::ElementTypeName(r.type);
            t["shape"] = std::vector<int32_t>(r.shape.begin(), r.shape.end());
            t["step"] = r.step;
            t["float64"] = DistanceJson(r.float64);
            // The same condition as for the console line, so "reference" is absent, not null,
            // where there is nothing to compare with.
            if (r.reference.compared || !r.reference.note.empty()) {
                t["reference"] = DistanceJson(r.reference);
            }
            tensors.push_back(std::move(t));
        }
        std::ofstream out(a.jsonPath);
        out << j.dump(1) << "\n";
        if (!out) throw std::runtime_error("cannot write \"" + a.jsonPath + "\"");
    }
    if (!a.dumpDir.empty()) {
        std::filesystem::create_directories(a.dumpDir);
        for (const auto& [index, bytes] : report.data) {
            // These are the names ReadReferenceTensors looks for, so the dump of one engine's run
            // can serve as --tensors-dir for a run with another engine.
            const std::string path = (std::filesystem::path(a.dumpDir) /
                    ("tensor_" + std::to_string(index) + ".bin"))
                                             .string();
            std::ofstream out(path, std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes.data()),
                    static_cast<std::streamsize>(bytes.size()));
            if (!out) throw std::runtime_error("cannot write \"" + path + "\"");
        }
    }
    // A departure from either comparison makes the command return 1, the same code as a failure
    // while running; scripts have to tell the two apart by the output.
    const bool departs = report.firstFloat64Departure >= 0 || report.firstReferenceDeparture >= 0;
    return departs ? EXIT_RUN_FAILED : 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Declared outside the try block because the second block uses it too. Parsing has a block of
    // its own so that argument errors print the usage text, while errors from the commands print
    // just their message.
    Arguments args;
    try {
        args = Parse(argc, argv);
    } catch (const UsageError& e) {
        std::cerr << "orbisnap-tflite: " << e.what() << "\n";
        PrintUsage(std::cerr);
        return EXIT_BAD_INPUT;
    }
    try {
        if (args.command == "help") {
            PrintUsage(std::cout);
            return 0;
        }
        if (args.command == "info") return Info(args);
        if (args.command == "compare") return Compare(args);
        if (args.command == "run") return Run(args);
        // Parse admits four commands besides the help marker, so what is left here is bench. A new
        // command needs its own line above as well as an entry in Parse.
        return Bench(args);
    } catch (const UsageError& e) {
        std::cerr << "orbisnap-tflite: " << e.what() << "\n";
        // Bad files, models and inputs arrive here as UsageErrors from the commands. The handlers
        // run from specific to general, so std::exception takes what the ones before it did not
        // and returns the run-failure code.
        return EXIT_BAD_INPUT;
    } catch (const std::invalid_argument& e) {
        std::cerr << "orbisnap-tflite: " << e.what() << "\n";
        return EXIT_BAD_INPUT;
    } catch (const std::exception& e) {
        std::cerr << "orbisnap-tflite: " << e.what() << "\n";
        return EXIT_RUN_FAILED;
    }
}
