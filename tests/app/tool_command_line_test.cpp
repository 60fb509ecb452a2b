// The command-line tools run as processes: help texts that explain every flag, and the content
// server's start-up errors.
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/content_server/content_server.h"
#include "app/package_generator/sample_content.h"
#include "tests/support/run_command.h"

namespace {

// Runs the built tools as child processes and judges their exit code, standard output and standard
// error, which RunTool gathers in an Outcome. For the help texts, Tools reads the build's list,
// FlagsParsedBy collects the flags from each tool's sources, and Explains looks for a matching
// line in the printed help. A flag added to a source without a help line therefore fails the test.
// The content server's errors are checked through Serve, which adds a sample tree as the root.
struct Outcome {
    int exitCode = -1;
    std::string out;
    std::string err;
};

std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs `command` (a tool path and fixed words) through the shell, with a time limit so that
// a tool that starts when it should not cannot hang the test.
Outcome RunTool(const std::string& command) {
    // The name is the same for each call in this process, so calls must follow one another; the
    // file is read and removed before RunTool returns.
    const auto errPath = std::filesystem::temp_directory_path() /
            ("orbisnap-tool-err-" + std::to_string(::getpid()));
    // Standard error goes to its own file so that the tests can judge the two streams apart.
    // Standard input is empty, so a tool that reads it sees the end at once. A run cut off by
    // timeout exits with 124, which none of the tests accept.
    const testsupport::CommandOutcome run = testsupport::RunCommand(
            "timeout 60 " + command + " 2>" + errPath.string() + " </dev/null");
    Outcome outcome{run.exitCode, run.output, ReadAll(errPath)};
    std::filesystem::remove(errPath);
    return outcome;
}

struct Tool {
    std::string path;
    std::vector<std::filesystem::path> sources;
};

// Every tool the build makes, from the list that the build writes ("FILE|SOURCE;SOURCE").
std::vector<Tool> Tools() {
    std::vector<Tool> tools;
    std::istringstream lines(ReadAll(ORBISNAP_TOOL_LIST));
    for (std::string line; std::getline(lines, line);) {
        // A line "bin/a|x.cpp;y.cpp" gives the path "bin/a" and two sources; a line without a bar,
        // such as a blank one, is skipped.
        const std::size_t bar = line.find('|');
        if (bar == std::string::npos) continue;
        Tool tool{line.substr(0, bar), {}};
        std::istringstream sources(line.substr(bar + 1));
        for (std::string source; std::getline(sources, source, ';');)
            tool.sources.push_back(source);
        tools.push_back(std::move(tool));
    }
    return tools;
}

// Every string literal in the tool's sources that is exactly a flag ("--name").
std::set<std::string> FlagsParsedBy(const Tool& tool) {
    std::set<std::string> flags;
    // The quotes on both sides are part of the match: "--port" counts, while a usage text that
    // merely mentions --port inside a longer literal does not. Group 1 is the flag without its
    // quotes.
    const std::regex literal("\"(--[a-z][a-z0-9-]*)\"");
    for (const auto& source : tool.sources) {
        const std::string text = ReadAll(source);
        // An unreadable source would yield no flags and so hide missing explanations; it is
        // reported here.
        EXPECT_FALSE(text.empty()) << source;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), literal);
                it != std::sregex_iterator(); ++it) {
            flags.insert((*it)[1].str());
        }
    }
    return flags;
}

// True when a help line starts with the flag (after indentation and an optional short form),
// its value's name, a gap of two or more spaces, and an explanation of three words or more.
bool Explains(const std::string& help, const std::string& flag) {
    // For "  --port PORT  the port to listen on" the optional group takes " PORT", the two spaces
    // are the gap, and "the port to" supplies the three words. The first word must start with a
    // small letter or a bracket. multiline lets ^ match at each line of the help, not just at its
    // start.
    const std::regex line(
            "^ +(-[a-z], )?" + flag + "( [A-Za-z0-9._|]+)?  +[a-z(][^ \n]*( [^ \n]+){2}",
            std::regex::multiline);
    return std::regex_search(help, line);
}

TEST(ToolCommandLineTest, HelpExplainsEveryFlagAndPrintsNothingElse) {
    const std::vector<Tool> tools = Tools();
    std::set<std::string> names;
    for (const Tool& tool : tools) names.insert(std::filesystem::path(tool.path).filename());
    // With an empty tool list the loop below would pass without checking anything, so the expected
    // names are required first.
    for (const char* name : {"orbisnap", "orbisnap-content-server", "orbisnap-package-generator",
                 "orbisnap-tflite", "orbisnap-pose"}) {
        EXPECT_TRUE(names.count(name)) << name << " is missing from " << ORBISNAP_TOOL_LIST;
    }
    for (const Tool& tool : tools) {
        SCOPED_TRACE(tool.path);
        const std::set<std::string> flags = FlagsParsedBy(tool);
        EXPECT_TRUE(flags.count("--help"));
        const Outcome run = RunTool(tool.path + " --help");
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "") << "nothing but the usage text";
        // rfind with position 0 matches only at the very start, so output printed before the usage
        // text fails.
        EXPECT_EQ(run.out.rfind("usage:", 0), 0u) << run.out;
        for (const std::string& flag : flags) {
            EXPECT_TRUE(Explains(run.out, flag)) << flag << " is not explained in\n" << run.out;
        }
    }
}

TEST(ToolCommandLineTest, TheCheckFindsAFlagWithoutAnExplanation) {
    EXPECT_TRUE(Explains("usage: x\n  --port PORT  the port to listen on\n", "--port"));
    EXPECT_TRUE(Explains("usage: x\n  -h, --help   print this help and exit\n", "--help"));
    EXPECT_TRUE(
            Explains("usage: x\n  --overlay OUT.mp4  the frames with the outline\n", "--overlay"));
    EXPECT_FALSE(Explains("usage: x [--port PORT]\n", "--port"));
    EXPECT_FALSE(Explains("usage: x\n  --port PORT\n", "--port"));
    // One word after the gap is too few.
    EXPECT_FALSE(Explains("usage: x\n  --port PORT  port\n", "--port"));
    // A longer flag must not stand in for a shorter one: after "--port" the pattern needs a space,
    // and "al" follows here.
    EXPECT_FALSE(Explains("usage: x\n  --portal DIR  the portal to listen on\n", "--port"));
}

class ContentServerToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = std::filesystem::temp_directory_path() /
                ("orbisnap-server-tool-" + std::to_string(::getpid()));
        std::filesystem::remove_all(root_);
        tools::WriteSampleContent(root_);
    }
    void TearDown() override { std::filesystem::remove_all(root_); }
    Outcome Serve(const std::string& arguments) const {
        return RunTool(std::string(ORBISNAP_CONTENT_SERVER) + " --root " + root_.string() + " " +
                arguments);
    }
    std::filesystem::path root_;
};

TEST_F(ContentServerToolTest, PortsOutOfRangeAndPortsInUseExitWithTwo) {
    tools::ContentServer::Options options;
    options.root = root_;
    tools::ContentServer running(options);
    // This server lives in the test process until the test ends, so its port stays busy for the
    // last case.
    const int busy = running.Start();
    struct Case {
        std::string arguments;
        std::string message;
    };
    // Each message must name the cause: the rejected word in quotes, the limit 65535, or the
    // missing value. Serve puts the arguments last, so a bare "--port" really has nothing after
    // it. "80x" shows that a number with trailing letters is not read as 80.
    const std::vector<Case> cases = {{"--port 99999", "\"99999\""}, {"--port 65536", "65535"},
            {"--port -1", "\"-1\""}, {"--port 80x", "\"80x\""}, {"--port", "needs a value"},
            {"--port " + std::to_string(busy), "in use"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const Outcome run = Serve(c.arguments);
        EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // The address line on standard output would mean that the server had started in spite of
        // the error.
        EXPECT_EQ(run.out.find("content server at"), std::string::npos) << run.out;
    }
}

}  // namespace
