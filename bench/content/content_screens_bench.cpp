// The content screens on a 1080 × 1920 headless screen, signed in against the sample content
// service on loopback: the frame time of each screen (scene, canvas, the device's work finished)
// and the time from start-up to the first frame of the sign-in screen.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/content_server/content_server.h"
#include "app/package_generator/sample_content.h"
#include "app/scenes/content/headless_flow.h"

namespace {

struct FlowTimes {
    std::map<std::string, std::vector<double>> frames;  // ms, by screen
    double firstFrameMs = 0.0;
    int exitCode = -1;
};

double Median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One sign-in → catalogue → preview run, its frames timed.
FlowTimes RunFlow(const std::string& baseUrl, const std::filesystem::path& scratch) {
    FlowTimes times;
    app::content::HeadlessContentOptions options;
    options.baseUrl = baseUrl;
    options.email = tools::DEMO_EMAIL;
    options.password = tools::DEMO_PASSWORD;
    options.openAsset = 0;
    options.screensDir = scratch / "screens";  // the screens render on the GL device
    options.dataFolder = scratch / "app-data";
    const auto start = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> first;
    options.frameTimes = [&](const std::string& screen, double ms) {
        if (!first) first = std::chrono::steady_clock::now();
        times.frames[screen].push_back(ms);
    };
    std::ostringstream out, err;
    times.exitCode = app::content::RunHeadlessContentFlow(options, out, err);
    if (first) {
        times.firstFrameMs = std::chrono::duration<double, std::milli>(*first - start).count();
    }
    return times;
}

void BM_ContentScreens(benchmark::State& state) {
    const auto scratch = std::filesystem::temp_directory_path() /
            ("orbisnap-content-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(scratch);
    tools::WriteSampleContent(scratch / "content");
    tools::ContentServer::Options serverOptions;
    serverOptions.root = scratch / "content";
    tools::ContentServer server(serverOptions);
    server.Start();

    std::map<std::string, std::vector<double>> medians;
    std::vector<double> firstFrames;
    for (auto _ : state) {
        const FlowTimes times = RunFlow(server.BaseAddress(), scratch);
        if (times.exitCode != 0) {
            state.SkipWithError("the headless flow failed (no GL device or no preview)");
            break;
        }
        for (const auto& [screen, frames] : times.frames) medians[screen].push_back(Median(frames));
        firstFrames.push_back(times.firstFrameMs);
    }
    for (const auto& [screen, values] : medians) {
        // "Scenes/Main" → "Main_ms"
        const std::string name = screen.substr(screen.find('/') + 1) + "_ms";
        state.counters[name] = Median(values);
    }
    state.counters["first_frame_ms"] = Median(firstFrames);
    server.Stop();
    std::filesystem::remove_all(scratch);
}
BENCHMARK(BM_ContentScreens)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
