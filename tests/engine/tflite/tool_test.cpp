// Tests of the orbisnap-tflite command-line tool: output files, checksum lines, the bench
// summary line and exit code 2 for bad models and inputs.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/tflite/testing/model_builder.h"

namespace engine::tflite {
namespace {

using testing::ModelBuilder;

// Runs the command-line tool as a child process and judges it by its exit code, its printed text
// and the files it writes. The fixture builds a one-node model, y = x * 2 over three floats, with
// good, short and garbage input files in a directory of its own, and removes that after each test.
// RunTool sends the command through the shell, merges both output streams and returns a Result
// without the log's information lines. The exit code -1 stands for a pipe that did not open or a
// process that did not exit normally.
struct Result {
    int exitCode = -1;
    std::string output;
};

// Drops the information lines of the log (a node the fast path leaves to the reference kernel
// says so); the tool's own output is what the tests read.
std::string WithoutInfoLines(const std::string& text) {
    std::string kept;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // The end is one past the newline, or the text's size when the last line has none, so each
        // pass moves forward and the loop stops. For "a\nb" the ends are 2 and 3.
        end = end == std::string::npos ? text.size() : end + 1;
        // The prefix has 7 characters and is compared only at the start of a line, so the same
        // text further along a line is kept.
        if (text.compare(at, 7, "[INFO] ") != 0) kept.append(text, at, end - at);
        at = end;
    }
    return kept;
}

// The arguments reach the shell unquoted, so paths in them must hold no blanks or shell
// characters. Error messages arrive in the same string as normal output because stderr is
// redirected to the pipe.
Result RunTool(const std::string& args) {
    const std::string command = std::string(ORBISNAP_TFLITE_TOOL) + " " + args + " 2>&1";
    Result r;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return r;
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) r.output.append(buffer, n);
    // Close only after reading to the end of the stream: pclose waits for the tool, and closing
    // early could cut off its writing.
    const int status = pclose(pipe);
    // The wait status is not itself the exit code. A tool ended by a signal has none and yields
    // -1, which no test accepts.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.output = WithoutInfoLines(r.output);
    return r;
}

// GoogleTest makes a new fixture object for each test and calls SetUp before it and TearDown after
// it, so files one test writes are not seen by the next.
class ToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // directory.
        dir_ = std::filesystem::temp_directory_path() /
                ("orbisnap_tflite_tool_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        ModelBuilder b;
        const int x = b.AddTensor(ElementType::FLOAT32, {1, 3}, "x");
        // A single value that MUL broadcasts over the three elements of x.
        const int k = b.AddConstant<float>({1}, {2.0f}, "k");
        // The third tensor added, so its index is 2; the compare test depends on that in the name
        // tensor_2.bin.
        const int y = b.AddTensor(ElementType::FLOAT32, {1, 3}, "y");
        b.AddOperator(BuiltinOperator::MUL, {x, k}, {y});
        b.SetInputs({x});
        b.SetOutputs({y});
        b.AddSignature("serving_default", {{"x", x}}, {{"y", y}});
        Write("model.tflite", b.Build());
        const float input[3] = {1.0f, -2.0f, 0.5f};
        Write("input.bin",
                std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(input),
                        reinterpret_cast<const uint8_t*>(input) + sizeof(input)));
        // Eight bytes hold two floats, while the model's input takes three.
        Write("short.bin", std::vector<uint8_t>(8, 0));
        Write("garbage.tflite", std::vector<uint8_t>(64, 0x5A));
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    void Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::ofstream out(dir_ / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
    }
    // Gives the path as text for a command line without checking that it exists; some tests pass
    // names of absent files on purpose.
    std::string P(const std::string& name) const { return (dir_ / name).string(); }

    std::filesystem::path dir_;
};

TEST_F(ToolTest, InfoListsTensorsSignaturesAndOperators) {
    const Result r = RunTool("info " + P("model.tflite"));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("0: tensor 0 \"x\" FLOAT32 [1,3]"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\"serving_default\""), std::string::npos);
    EXPECT_NE(r.output.find("MUL: 1"), std::string::npos);
}

TEST_F(ToolTest, RunWritesOutputsAndChecksums) {
    // The fixture does not create the "out" directory, so reading output_0.bin below also shows
    // that the tool made it.
    const Result r = RunTool("run " + P("model.tflite") + " --input " + P("input.bin") +
            " --output-dir " + P("out") + " --threads 2 --accelerator xnnpack");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const size_t at = r.output.find("shape=[1,3] checksum=");
    ASSERT_NE(at, std::string::npos) << r.output;
    EXPECT_EQ(r.output.compare(0, 9, "output 0:"), 0) << r.output;
    // The text searched for is 21 characters long, so the checksum starts at at + 21. If fewer
    // than 16 characters follow, substr returns a shorter string and the size check fails.
    const std::string sum = r.output.substr(at + 21, 16);
    EXPECT_EQ(sum.find_first_not_of("0123456789abcdef"), std::string::npos) << sum;
    EXPECT_EQ(sum.size(), 16u);
    std::ifstream in(dir_ / "out" / "output_0.bin", std::ios::binary);
    float y[3] = {};
    in.read(reinterpret_cast<char*>(y), sizeof(y));
    // A read that gets fewer than 12 bytes sets the stream's fail state, so a short output file
    // stops the test here.
    ASSERT_TRUE(in);
    // Doubling 1, -2 and 0.5 is exact in floating point, so plain equality is enough.
    EXPECT_EQ(y[0], 2.0f);
    EXPECT_EQ(y[1], -4.0f);
    EXPECT_EQ(y[2], 1.0f);
}

TEST_F(ToolTest, BenchStartsWithTheIsaAndEndsWithTheSummaryLine) {
    const Result r = RunTool("bench " + P("model.tflite") + " --runs 5 --warmup 1 --outputs 0");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ASSERT_FALSE(r.output.empty());
    // With a start position of 0, rfind can match only at the very beginning of the output.
    EXPECT_EQ(r.output.rfind("isa: cpu=", 0), 0u) << r.output;
    // Starting at size - 2 skips the final newline, so the one found is that before the last line.
    // In "a\nb\n" the search starts at 2, finds the newline at 1 and leaves "b\n".
    const size_t lineStart = r.output.rfind('\n', r.output.size() - 2);
    const std::string last = r.output.substr(lineStart == std::string::npos ? 0 : lineStart + 1);
    double median = -1;
    double p99 = -1;
    double maximum = -1;
    double minimum = -1;
    int runs = 0;
    // A result of 5 means that each field was present, in this order and with a number.
    ASSERT_EQ(std::sscanf(last.c_str(), "median_ms=%lf p99_ms=%lf max_ms=%lf min_ms=%lf runs=%d",
                      &median, &p99, &maximum, &minimum, &runs),
            5)
            << last;
    EXPECT_EQ(runs, 5);
    EXPECT_GE(minimum, 0.0);
    EXPECT_GE(median, minimum);
    EXPECT_GE(p99, median);
    EXPECT_EQ(p99, maximum);  // the 99th percentile of 5 runs is the slowest
    // The leading newline makes "cpu:" match only at the start of a line, not inside the "isa:
    // cpu=" line; the + 1 below steps over it.
    const size_t cpuAt = r.output.find("\ncpu: per_invoke_ms=");
    ASSERT_NE(cpuAt, std::string::npos) << r.output;
    double perInvoke = -1;
    double idle = -1;
    int window = 0;
    ASSERT_EQ(std::sscanf(r.output.c_str() + cpuAt + 1,
                      "cpu: per_invoke_ms=%lf idle_ms=%lf idle_window_ms=%d", &perInvoke, &idle,
                      &window),
            3)
            << r.output;
    EXPECT_GE(perInvoke, 0.0);
    EXPECT_GE(idle, 0.0);
    EXPECT_EQ(window, 100);
}

TEST_F(ToolTest, CompareMeasuresEveryTensorAndNamesTheFirstDeparture) {
    const auto floats = [](std::vector<float> v) {
        return std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(v.data()),
                reinterpret_cast<const uint8_t*>(v.data() + v.size()));
    };
    // Write does not create directories, and an ofstream cannot open a file in a missing one, so
    // these come first.
    std::filesystem::create_directories(dir_ / "good");
    std::filesystem::create_directories(dir_ / "bad");
    Write("good/tensor_2.bin", floats({2.0f, -4.0f, 1.0f}));
    // Only the last value differs, by 0.5, which is the max_abs expected in the JSON report.
    Write("bad/tensor_2.bin", floats({2.0f, -4.0f, 1.5f}));
    const std::string base = "compare " + P("model.tflite") + " --input " + P("input.bin");
    const Result good = RunTool(base + " --tensors-dir " + P("good"));
    ASSERT_EQ(good.exitCode, 0) << good.output;
    EXPECT_NE(good.output.find("node 0 MUL -> tensor 2 \"y\" FLOAT32 [1,3]"), std::string::npos)
            << good.output;
    // The tool makes two separate comparisons, one with a float64 re-evaluation and one with the
    // files in --tensors-dir; the good run must pass both.
    EXPECT_NE(
            good.output.find("no tensor departs from its float64 re-evaluation"), std::string::npos)
            << good.output;
    EXPECT_NE(good.output.find("no tensor departs from the reference tensors"), std::string::npos)
            << good.output;

    const Result bad = RunTool(base + " --tensors-dir " + P("bad") + " --json " + P("r.json"));
    // Exit code 1 reports a departure that was found, as distinct from 2 for arguments or files
    // that cannot be used.
    EXPECT_EQ(bad.exitCode, 1) << bad.output;
    EXPECT_NE(bad.output.find("first departing from the reference tensors: node 0 MUL -> tensor 2"),
            std::string::npos)
            << bad.output;
    // RunTool has already waited for the tool to end, so the report is no longer being written.
    std::ifstream json(dir_ / "r.json");
    const std::string text(
            (std::istreambuf_iterator<char>(json)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("\"first_reference_departure\": 2"), std::string::npos) << text;
    EXPECT_NE(text.find("\"max_abs\": 0.5"), std::string::npos) << text;

    const Result help = RunTool("--help");
    EXPECT_EQ(help.exitCode, 0);
    for (const char* flag : {"--tensors-dir DIR", "--json OUT", "--dump-dir DIR", "--steps S"}) {
        EXPECT_NE(help.output.find(flag), std::string::npos) << flag;
    }
    EXPECT_EQ(RunTool("compare " + P("model.tflite")).exitCode, 2);
    EXPECT_EQ(RunTool(base + " --tensors-dir " + P("missing")).exitCode, 2);
}

TEST_F(ToolTest, BadModelsInputsAndArgumentsExitWithTwo) {
    // Between them the cases cover unreadable models, short or absent input, a zero run count, an
    // unknown accelerator, an output index beyond the model's single output 0, a list entry that
    // is no number, and an unknown command.
    const std::vector<std::string> cases = {
            "info " + P("garbage.tflite"),
            "info " + P("missing.tflite"),
            "run " + P("model.tflite") + " --input " + P("short.bin") + " --output-dir " + P("o"),
            "run " + P("model.tflite") + " --output-dir " + P("o"),
            "run " + P("garbage.tflite") + " --input " + P("input.bin") + " --output-dir " + P("o"),
            "bench " + P("model.tflite") + " --runs 0",
            "bench " + P("model.tflite") + " --accelerator tpu",
            "bench " + P("model.tflite") + " --outputs 1",
            "bench " + P("model.tflite") + " --outputs 0,x",
            "frobnicate " + P("model.tflite"),
    };
    for (const std::string& args : cases) {
        const Result r = RunTool(args);
        EXPECT_EQ(r.exitCode, 2) << args << "\n" << r.output;
        // The exit code alone is not enough: the tool must also print a message under its own
        // name.
        EXPECT_NE(r.output.find("orbisnap-tflite: "), std::string::npos) << args;
    }
    const Result shortInput = RunTool(
            "run " + P("model.tflite") + " --input " + P("short.bin") + " --output-dir " + P("o"));
    // Three float32 values of 4 bytes make 12.
    EXPECT_NE(shortInput.output.find("needs 12 bytes"), std::string::npos) << shortInput.output;
}

}  // namespace
}  // namespace engine::tflite
