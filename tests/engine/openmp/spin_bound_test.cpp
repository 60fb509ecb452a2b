// The OpenMP spin bound: what getenv answers, and that every executable of the build hands it
// to libgomp (libgomp prints the spin count it took with OMP_DISPLAY_ENV=verbose).
#include "engine/openmp/spin_bound.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/run_command.h"

namespace engine::openmp {
namespace {

// Environment variables by name; nullopt for an unset one.
using Settings = std::map<std::string, std::optional<std::string>>;

// Applies settings for one test, and restores the old ones.
class ScopedEnvironment {
public:
    explicit ScopedEnvironment(const Settings& values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name.c_str());
            // The made-up spin count is no value of the environment's.
            saved_[name] = old != nullptr && old != SPIN_COUNT ? std::optional<std::string>(old)
                                                               : std::nullopt;
            Apply(name, value);
        }
    }
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_) Apply(name, value);
    }

private:
    static void Apply(const std::string& name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
    Settings saved_;
};

struct LookupCase {
    const char* what;
    std::optional<std::string> spinCount;
    std::optional<std::string> waitPolicy;
    const char* name;
    std::optional<std::string> expected;
};

TEST(SpinBoundTest, GetenvAddsTheBoundOnlyWhereTheEnvironmentSaysNothing) {
    const std::vector<LookupCase> cases = {
            {"neither set", std::nullopt, std::nullopt, "GOMP_SPINCOUNT", SPIN_COUNT},
            {"the user's spin count", "1234", std::nullopt, "GOMP_SPINCOUNT", "1234"},
            {"an empty spin count is the user's", "", std::nullopt, "GOMP_SPINCOUNT", ""},
            {"a wait policy implies its own count", std::nullopt, "active", "GOMP_SPINCOUNT",
                    std::nullopt},
            {"the wait policy itself", std::nullopt, "passive", "OMP_WAIT_POLICY", "passive"},
            {"no made-up wait policy", std::nullopt, std::nullopt, "OMP_WAIT_POLICY", std::nullopt},
            {"a prefix of a name is no match", std::nullopt, std::nullopt, "GOMP_SPIN",
                    std::nullopt},
            {"the empty name", std::nullopt, std::nullopt, "", std::nullopt},
    };
    for (const LookupCase& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedEnvironment environment(
                Settings{{"GOMP_SPINCOUNT", c.spinCount}, {"OMP_WAIT_POLICY", c.waitPolicy}});
        const char* value = std::getenv(c.name);
        ASSERT_EQ(value != nullptr, c.expected.has_value()) << (value ? value : "(null)");
        if (c.expected) {
            EXPECT_EQ(std::string(value), *c.expected);
        }
    }
}

TEST(SpinBoundTest, GetenvFindsWhatSetenvWrote) {
    ScopedEnvironment environment(Settings{{"ORBISNAP_SPIN_BOUND_TEST", "a=b"}});
    ASSERT_NE(std::getenv("ORBISNAP_SPIN_BOUND_TEST"), nullptr);
    EXPECT_EQ(std::string(std::getenv("ORBISNAP_SPIN_BOUND_TEST")), "a=b");
    ::unsetenv("ORBISNAP_SPIN_BOUND_TEST");
    EXPECT_EQ(std::getenv("ORBISNAP_SPIN_BOUND_TEST"), nullptr);
}

struct Executable {
    std::string path;
    std::string kind;
};

// Every executable of the build, from the list the build writes ("FILE|KIND").
std::vector<Executable> Executables() {
    std::vector<Executable> list;
    std::ifstream in(ORBISNAP_EXECUTABLE_LIST);
    for (std::string line; std::getline(in, line);) {
        const size_t bar = line.find('|');
        if (bar != std::string::npos) list.push_back({line.substr(0, bar), line.substr(bar + 1)});
    }
    return list;
}

// Arguments that make an executable of `kind` list or explain itself and exit; empty for the
// kinds whose arguments mean work.
std::string QuietArguments(const std::string& kind) {
    if (kind == "test") return "--gtest_list_tests";
    if (kind == "bench") return "--benchmark_list_tests=true";
    if (kind == "fuzzer") return "-help=1";
    if (kind == "tool") return "--help";
    return "";
}

// What libgomp reports on start-up in `path` run with `arguments` and `environment` (words
// for env(1)); empty when the program never loads libgomp.
std::string OpenmpReport(
        const std::string& path, const std::string& arguments, const std::string& environment) {
    const testsupport::CommandOutcome run = testsupport::RunCommand(
            "env -u GOMP_SPINCOUNT -u OMP_WAIT_POLICY OMP_DISPLAY_ENV=verbose " + environment +
            " timeout 120 '" + path + "' " + arguments + " 2>&1 >/dev/null </dev/null");
    const size_t begin = run.output.find("OPENMP DISPLAY ENVIRONMENT BEGIN");
    const size_t end = run.output.find("OPENMP DISPLAY ENVIRONMENT END");
    if (begin == std::string::npos || end == std::string::npos) return "";
    return run.output.substr(begin, end - begin);
}

std::string SpinCountLine(const std::string& value) {
    return "GOMP_SPINCOUNT = '" + value + "'";
}

TEST(SpinBoundTest, EveryExecutableDefinesGetenv) {
    const std::vector<Executable> executables = Executables();
    ASSERT_FALSE(executables.empty()) << ORBISNAP_EXECUTABLE_LIST;
    for (const Executable& e : executables) {
        ASSERT_EQ(e.path.find('\''), std::string::npos) << e.path;
        const testsupport::CommandOutcome symbols =
                testsupport::RunCommand("nm -D --defined-only '" + e.path + "' 2>&1");
        ASSERT_EQ(symbols.exitCode, 0) << e.path << ": " << symbols.output;
        EXPECT_NE(symbols.output.find(" T getenv\n"), std::string::npos) << e.path;
    }
}

TEST(SpinBoundTest, EveryKindOfExecutableStartsLibgompWithTheBound) {
    std::set<std::string> kindsRun;
    std::set<std::string> kindsWithOpenmp;
    for (const Executable& e : Executables()) {
        const std::string arguments = QuietArguments(e.kind);
        if (arguments.empty()) continue;
        kindsRun.insert(e.kind);
        const std::string report = OpenmpReport(e.path, arguments, "");
        if (report.empty()) continue;
        kindsWithOpenmp.insert(e.kind);
        EXPECT_NE(report.find(SpinCountLine(SPIN_COUNT)), std::string::npos) << e.path << ":\n"
                                                                             << report;
    }
    // Each kind has programs on the oneDNN engine; a kind without any would prove nothing.
    for (const std::string& kind : kindsRun) {
        if (kind != "fuzzer") {
            EXPECT_TRUE(kindsWithOpenmp.count(kind)) << kind;
        }
    }
    EXPECT_TRUE(kindsRun.count("test") && kindsRun.count("tool"));
}

TEST(SpinBoundTest, TheUsersSettingsReachLibgomp) {
    std::string probe;
    for (const Executable& e : Executables()) {
        if (e.kind == "tool" && !OpenmpReport(e.path, "--help", "").empty()) {
            probe = e.path;
            break;
        }
    }
    ASSERT_FALSE(probe.empty()) << "no tool loads libgomp";
    struct Case {
        const char* environment;
        const char* spinCount;
    };
    // libgomp's own counts for its wait policies: 30000000000 active, 0 passive.
    for (const Case& c :
            {Case{"GOMP_SPINCOUNT=1234", "1234"}, Case{"OMP_WAIT_POLICY=active", "30000000000"},
                    Case{"OMP_WAIT_POLICY=passive", "0"}}) {
        const std::string report = OpenmpReport(probe, "--help", c.environment);
        EXPECT_NE(report.find(SpinCountLine(c.spinCount)), std::string::npos)
                << c.environment << ":\n"
                << report;
    }
}

}  // namespace
}  // namespace engine::openmp
