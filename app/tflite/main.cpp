// orbisnap-tflite: model information, running a model on raw tensor files, and timing it.
//
//   orbisnap-tflite info MODEL
//   orbisnap-tflite run MODEL --input FILE [--input FILE...] --output-dir DIR [--threads N]
//                   [--accelerator none|xnnpack|gpu|nnapi|reference|onednn]
//   orbisnap-tflite bench MODEL [--threads N] [--runs R] [--warmup W] [--accelerator ...]
//
// bench prints the instruction sets in use (first line: the processor's level, our kernels'
// level after ORBISNAP_MAX_ISA, oneDNN's after ONEDNN_MAX_CPU_ISA), the median and minimum of
// the timed invokes (last line) and a memory line: the tensor arena, constants the interpreter
// still holds, the nodes' packed weights, and their sum per byte of the model file.
//
// Exit codes: 0 success, 2 bad arguments, bad model or bad input, 1 failure while running.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/tflite/fast/cpu_isa.h"
#include "engine/tflite/interpreter.h"
#include "engine/tflite/model/model.h"
#include "engine/tflite/platform_interpreter.h"
#include "platform/inference.h"

namespace {

constexpr int EXIT_BAD_INPUT = 2;
constexpr int EXIT_RUN_FAILED = 1;

// Bad arguments, an unreadable or malformed model, or input files of the wrong size.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

void PrintUsage(std::ostream& out) {
    out << "usage:\n"
           "  orbisnap-tflite info MODEL\n"
           "  orbisnap-tflite run MODEL --input FILE [--input FILE...] --output-dir DIR\n"
           "                  [--threads N]\n"
           "                  [--accelerator none|xnnpack|gpu|nnapi|reference|onednn]\n"
           "  orbisnap-tflite bench MODEL [--threads N] [--runs R] [--warmup W]\n"
           "                  [--accelerator none|xnnpack|gpu|nnapi|reference|onednn]\n";
}

std::shared_ptr<const std::vector<uint8_t>> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw UsageError("cannot open \"" + path + "\"");
    // Read at the file's size in one piece where it has one (a growing buffer would hold up to
    // twice the model while it reads); streams without a size are read as they come.
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(path, error);
    std::vector<uint8_t> bytes;
    if (!error && std::filesystem::is_regular_file(path, error)) {
        bytes.resize(static_cast<size_t>(size));
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (in.gcount() != static_cast<std::streamsize>(bytes.size())) {
            throw UsageError("cannot read \"" + path + "\"");
        }
    } else {
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (in.bad()) throw UsageError("cannot read \"" + path + "\"");
    return std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
}

struct Arguments {
    std::string command;
    std::string model;
    std::vector<std::string> inputs;
    std::string outputDir;
    int threads = 1;
    int runs = 20;
    int warmup = 3;
    platform::Accelerator accelerator = platform::Accelerator::NONE;
    engine::tflite::fast::FastEngine engine = engine::tflite::fast::DefaultFastEngine();
};

int ParsePositive(const std::string& flag, const std::string& value, int minimum) {
    try {
        size_t used = 0;
        const int v = std::stoi(value, &used);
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

Arguments Parse(int argc, char** argv) {
    if (argc < 3) throw UsageError("missing command or model");
    Arguments a;
    a.command = argv[1];
    a.model = argv[2];
    if (a.command != "info" && a.command != "run" && a.command != "bench") {
        throw UsageError("unknown command \"" + a.command + "\"");
    }
    for (int i = 3; i < argc; ++i) {
        const std::string flag = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw UsageError(flag + " needs a value");
            return argv[++i];
        };
        if (flag == "--input" && a.command == "run") {
            a.inputs.push_back(value());
        } else if (flag == "--output-dir" && a.command == "run") {
            a.outputDir = value();
        } else if (flag == "--threads" && a.command != "info") {
            a.threads = ParsePositive(flag, value(), 1);
        } else if (flag == "--runs" && a.command == "bench") {
            a.runs = ParsePositive(flag, value(), 1);
        } else if (flag == "--warmup" && a.command == "bench") {
            a.warmup = ParsePositive(flag, value(), 0);
        } else if (flag == "--accelerator" && a.command != "info") {
            // reference / onednn / xnnpack pick the kernel engine; the rest are the app's
            // accelerator settings (which run on this processor's fastest engine).
            const std::string name = value();
            if (auto engine = engine::tflite::fast::ParseFastEngine(name)) {
                a.engine = *engine;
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
    if (a.command == "run" && a.outputDir.empty()) throw UsageError("run needs --output-dir");
    return a;
}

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
    s << std::hex << std::setw(16) << std::setfill('0') << h;
    return s.str();
}

platform::InterpreterOptions Options(const Arguments& a) {
    platform::InterpreterOptions o;
    o.threadCount = a.threads;
    if (a.accelerator != platform::Accelerator::NONE) o.accelerators = {a.accelerator};
    return o;
}

std::unique_ptr<platform::Interpreter> Open(const Arguments& a) {
    engine::tflite::EngineInterpreterFactory factory(a.engine);
    try {
        auto interpreter = factory.CreateInterpreter(ReadFile(a.model), Options(a));
        interpreter->AllocateTensors();
        return interpreter;
    } catch (const platform::ModelError& e) {
        throw UsageError(e.what());
    } catch (const platform::InferenceError& e) {
        throw UsageError(e.what());
    }
}

int Info(const Arguments& a) {
    auto loaded = engine::tflite::Model::Load(ReadFile(a.model));
    if (!loaded.ok()) throw UsageError(loaded.status().message());
    const engine::tflite::Model& model = **loaded;
    const engine::tflite::SubgraphSpec& g = model.subgraphs()[0];
    std::cout << "model: " << a.model << "\n";
    std::cout << "description: " << model.description() << "\n";
    std::cout << "schema version: " << model.version() << ", subgraphs: " << model.subgraphs().size()
              << ", tensors: " << g.tensors.size() << ", operators: " << g.operators.size() << "\n";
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
        std::cout << "  " << i << ": tensor " << g.inputs[i] << " " << describeSpec(g.tensors[g.inputs[i]]) << "\n";
    }
    std::cout << "outputs:\n";
    for (size_t i = 0; i < g.outputs.size(); ++i) {
        std::cout << "  " << i << ": tensor " << g.outputs[i] << " " << describeSpec(g.tensors[g.outputs[i]]) << "\n";
    }
    std::cout << "signatures:" << (model.signatures().empty() ? " none" : "") << "\n";
    for (const auto& s : model.signatures()) {
        std::cout << "  \"" << s.key << "\" (subgraph " << s.subgraphIndex << ")\n";
        for (const auto& t : s.inputs) std::cout << "    input \"" << t.name << "\" -> tensor " << t.tensorIndex << "\n";
        for (const auto& t : s.outputs) std::cout << "    output \"" << t.name << "\" -> tensor " << t.tensorIndex << "\n";
    }
    std::map<std::string, int> histogram;
    for (const auto& op : g.operators) ++histogram[model.operatorCodes()[op.opcodeIndex].Name()];
    std::vector<std::pair<std::string, int>> sorted(histogram.begin(), histogram.end());
    std::stable_sort(sorted.begin(), sorted.end(),
            [](const auto& x, const auto& y) { return x.second > y.second; });
    std::cout << "operators:\n";
    for (const auto& [name, count] : sorted) std::cout << "  " << name << ": " << count << "\n";
    const auto missing = engine::tflite::Interpreter::MissingKernels(
            model, 0, engine::tflite::OpResolver::BuiltinOps());
    if (!missing.empty()) {
        std::cout << "without kernel:\n";
        for (const auto& m : missing) std::cout << "  " << m << "\n";
    }
    return 0;
}

int Run(const Arguments& a) {
    auto interpreter = Open(a);
    if (static_cast<int>(a.inputs.size()) != interpreter->InputCount()) {
        throw UsageError("the model has " + std::to_string(interpreter->InputCount()) +
                " inputs, " + std::to_string(a.inputs.size()) + " --input files given");
    }
    for (int i = 0; i < interpreter->InputCount(); ++i) {
        const auto data = ReadFile(a.inputs[i]);
        const platform::TensorInfo info = interpreter->GetInputTensorInfo(i);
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
                (std::filesystem::path(a.outputDir) / ("output_" + std::to_string(j) + ".bin")).string();
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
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
        std::span<std::byte> bytes = interpreter.InputTensorBytes(i);
        const size_t n = static_cast<size_t>(info.ElementCount());
        switch (info.type) {
        case platform::TensorElementType::FLOAT32: {
            std::uniform_real_distribution<float> d(0.0f, 1.0f);
            for (size_t k = 0; k < n; ++k) {
                const float v = d(rng);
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
            for (size_t k = 0; k < n; ++k) bytes[k] = std::byte(rng() & 1);
            break;
        default:
            for (std::byte& b : bytes) b = std::byte(rng() & 0xFF);
            break;
        }
    }
}

// The memory a plan like the timed one holds: the tensor arena, constants the interpreter
// derived itself (folded weights it still needs) and the nodes' own packed weight copies,
// and their sum per byte of the model file.
std::string MemoryLine(const Arguments& a) {
    const auto bytes = ReadFile(a.model);
    auto model = engine::tflite::Model::Load(bytes);
    if (!model.ok()) throw UsageError(model.status().message());
    platform::InterpreterOptions options = Options(a);
    options.accelerators.clear();  // the timed interpreter already logged about them
    const engine::tflite::InterpreterConfig config =
            engine::tflite::ResolveOptions(options, a.engine);
    auto interpreter = engine::tflite::Interpreter::Create(*model, config);
    if (!interpreter.ok()) throw UsageError(interpreter.status().message());
    const engine::Status status = (*interpreter)->AllocateTensors();
    if (!status.ok()) throw std::runtime_error(status.message());
    const size_t arena = (*interpreter)->ArenaBytes();
    const size_t constants = (*interpreter)->ConstantBytes();
    const size_t packed = (*interpreter)->PackedBytes();
    const double ratio = bytes->empty() ? 0.0
            : static_cast<double>(arena + constants + packed) / static_cast<double>(bytes->size());
    std::ostringstream line;
    line << "memory: model_bytes=" << bytes->size() << " arena_bytes=" << arena
         << " constant_bytes=" << constants << " packed_bytes=" << packed << std::fixed
         << std::setprecision(2) << " total_per_model=" << ratio;
    return line.str();
}

int Bench(const Arguments& a) {
    // Timings mean little without the instruction set they ran on.
    std::cout << "isa: " << engine::tflite::fast::IsaReport() << "\n";
    auto interpreter = Open(a);
    std::mt19937 rng(20261222);
    FillRandom(*interpreter, rng);
    for (int i = 0; i < a.warmup; ++i) interpreter->Invoke();
    std::vector<double> ms;
    ms.reserve(a.runs);
    for (int i = 0; i < a.runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        interpreter->Invoke();
        const auto end = std::chrono::steady_clock::now();
        ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    const size_t n = sorted.size();
    const double median = n % 2 ? sorted[n / 2] : 0.5 * (sorted[n / 2 - 1] + sorted[n / 2]);
    // Measured on a second interpreter built like the timed one, after that one is gone.
    interpreter.reset();
    const std::string memory = MemoryLine(a);
    std::cout << "model: " << a.model << " threads=" << a.threads
              << " accelerator=" << platform::AcceleratorName(a.accelerator)
              << " engine=" << engine::tflite::fast::FastEngineName(a.engine) << "\n";
    std::cout << memory << "\n";
    std::cout << std::fixed << std::setprecision(3) << "median_ms=" << median
              << " min_ms=" << sorted.front() << " runs=" << a.runs << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Arguments args;
    try {
        args = Parse(argc, argv);
    } catch (const UsageError& e) {
        std::cerr << "orbisnap-tflite: " << e.what() << "\n";
        PrintUsage(std::cerr);
        return EXIT_BAD_INPUT;
    }
    try {
        if (args.command == "info") return Info(args);
        if (args.command == "run") return Run(args);
        return Bench(args);
    } catch (const UsageError& e) {
        std::cerr << "orbisnap-tflite: " << e.what() << "\n";
        return EXIT_BAD_INPUT;
    } catch (const std::invalid_argument& e) {
        std::cerr << "orbisnap-tflite: " << e.what() << "\n";
        return EXIT_BAD_INPUT;
    } catch (const std::exception& e) {
        std::cerr << "orbisnap-tflite: " << e.what() << "\n";
        return EXIT_RUN_FAILED;
    }
}
