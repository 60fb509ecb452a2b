// orbisnap-text as a user runs it: JSON on standard output, exit code 2 for bad arguments.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include <sys/wait.h>
#include <nlohmann/json.hpp>

#include "tests/support/shared_data.h"

namespace {

// The -1 stays when the pipe can't be opened, so a failed start can't pass for exit code 0 or 2.
struct ToolRun {
    int exitCode = -1;
    std::string out;
};

// The command goes through the shell, so callers must quote arguments with spaces or special
// characters. Standard error is discarded, which leaves just standard output in `out` for the JSON
// parser.
ToolRun RunTool(const std::string& arguments) {
    const std::string command = std::string(ORBISNAP_TEXT_TOOL) + " " + arguments + " 2>/dev/null";
    ToolRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    std::array<char, 4096> buffer{};
    size_t n = 0;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) run.out.append(buffer.data(), n);
    // The output is read to its end before this call, which closes the pipe and waits for the
    // tool. The result is a wait status and not the exit code itself, so it has to be unpacked. A
    // tool killed by a signal reports -1.
    const int status = pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The single quotes keep a path with spaces together as one shell argument.
std::string Shared(const std::string& relative) {
    return "'" + testsupport::SharedPath(relative).string() + "'";
}

TEST(TextToolTest, TokenizeAndClassifyPrintJson) {
    SKIP_IF_NO_SHARED("labels/mobilebert_vocab.txt");
    SKIP_IF_NO_SHARED("models/movie_review.tflite");
    ToolRun tokens = RunTool("tokenize --vocab " + Shared("labels/mobilebert_vocab.txt") +
            " --text 'Hello, World!'");
    // An assertion rather than an expectation, because parsing the output of a failed run would
    // throw.
    ASSERT_EQ(tokens.exitCode, 0);
    // A braced list of plain strings becomes a JSON array, so the order of the tokens is compared
    // too.
    EXPECT_EQ(nlohmann::json::parse(tokens.out), nlohmann::json({"hello", ",", "world", "!"}));
    ToolRun ids = RunTool("tokenize --ids --vocab " + Shared("labels/mobilebert_vocab.txt") +
            " --text 'Hello, World!'");
    ASSERT_EQ(ids.exitCode, 0);
    // The ids stand in the order of the tokens above: 7592 is "hello" and 999 is "!".
    EXPECT_EQ(nlohmann::json::parse(ids.out), nlohmann::json({7592, 1010, 2088, 999}));

    ToolRun classified = RunTool("classify --model " + Shared("models/movie_review.tflite") +
            " --vocab " + Shared("labels/movie_review_vocab.txt") + " --labels " +
            Shared("labels/movie_review_labels.txt") +
            " --text 'A wonderful film with brilliant acting'");
    ASSERT_EQ(classified.exitCode, 0);
    const auto json = nlohmann::json::parse(classified.out);
    // Compares the two scores with each other, so the test does not depend on the model's exact
    // numbers. A missing label makes at() throw.
    EXPECT_GT(json.at("Positive").get<double>(), json.at("Negative").get<double>());
}

TEST(TextToolTest, HelpAndBadArguments) {
    ToolRun help = RunTool("--help");
    EXPECT_EQ(help.exitCode, 0);
    for (const char* flag : {"--vocab", "--text", "--file", "--ids", "--model", "--labels",
                 "--context", "--context-file", "--question"}) {
        EXPECT_NE(help.out.find(flag), std::string::npos) << flag;
    }
    // Leaves out --vocab; the next call names an unknown command.
    EXPECT_EQ(RunTool("tokenize --text hi").exitCode, 2);
    EXPECT_EQ(RunTool("frobnicate").exitCode, 2);
    // Here the options are complete but the files don't exist, and the tool must answer with the
    // same code 2.
    EXPECT_EQ(RunTool("classify --model /nonexistent --vocab /nonexistent --labels /x --text a")
                      .exitCode,
            2);
}

}  // namespace
